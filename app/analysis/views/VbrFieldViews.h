// VbrFieldViews.h - the timecode fields of the bit allocation window in Qt: the four edits of
// each field in one box that takes timecodes dropped under the fields' private drag type (and
// nothing else) or pasted from the application's timecode clipboard, the arrow and page keys
// stepping a typed field through the window, every field dragging and copying its timecode,
// and the rows of fields, moves and named positions.
#pragma once

#include <QBoxLayout>
#include <QMimeData>
#include <cstdint>
#include <optional>

#include "VbrTool.h"
#include "platform/ui/qt/view.h"

namespace analysis::views {

// The rows below the graph's slider: Pos, Set and Prev with their moves and the status; In and
// Out with theirs; the named positions.
QBoxLayout* VbrFieldRows(nolui::qt::DialogWindow& w, VbrTool& tool);
// The first and last pictures of the graph, left and right under it.
QBoxLayout* VbrGraphEnds(nolui::qt::DialogWindow& w);

// The timecode that dropped data carries (nothing unless it has the fields' private type).
std::optional<uint32_t> DroppedTimecode(const QMimeData* data);
// What a drag from a field carries (null without the fields' drag type).
QMimeData* FieldDragData(uint32_t tc);

}  // namespace analysis::views
