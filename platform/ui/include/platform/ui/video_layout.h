// Platform layer, user interface: the surface layout of a picture an importer delivers
// (VideoInfo of the importer records). Header only: the user interface library itself does not
// depend on the importer records; the players and previews that present importer pictures do.
#pragma once

#include "NolTypes.h"
#include "platform/ui/video_surface.h"

namespace nolui {

// The layout of the importer's picture; a pixel format the surface cannot show gives width 0,
// which RowBytes refuses.
inline FrameLayout LayoutOf(const VideoInfo& video) {
    FrameLayout layout;
    layout.width = video.width;
    layout.height = video.height;
    layout.stride = video.step;
    layout.bottom_up = video.origin == BottomLeft || video.origin == BottomRight;
    switch (video.format) {
        case PF_RGB24:
            layout.pixels = FramePixels::kBgr24;
            break;
        case PF_RGB32:
            layout.pixels = FramePixels::kBgrx32;
            break;
        case PF_YUY2:
            layout.pixels = FramePixels::kYuy2;
            break;
        default:
            layout.width = 0;
    }
    return layout;
}

}  // namespace nolui
