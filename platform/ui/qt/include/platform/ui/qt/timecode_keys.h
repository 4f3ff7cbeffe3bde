// The keys of a timecode field: the step each one gives the part it acts on.
#pragma once

#include <Qt>
#include <cstdint>

namespace nolui::qt {

// The step of a key in part `part` (0 hours .. 3 frames) of a timecode: up and down one unit,
// page up and down five, as four signed bytes with the frames in the low one; 0 for any other key.
inline uint32_t TimecodeKeyStep(int part, int key) {
    uint32_t step = 0;
    switch (key) {
        case Qt::Key_Up:
            step = 1;
            break;
        case Qt::Key_Down:
            step = 0xFF;
            break;
        case Qt::Key_PageUp:
            step = 5;
            break;
        case Qt::Key_PageDown:
            step = 0xFB;
            break;
        default:
            return 0;
    }
    return step << (8 * (3 - part));
}

}  // namespace nolui::qt
