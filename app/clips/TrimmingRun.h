// TrimmingRun.h - trimming one clip of the edit list: the preview is opened over the clip's
// preview player (when movie play is on and the clip has one that opens) or else over the clip's
// importer, the trimming dialog runs modally over it, the preview is closed again.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "JobItem.h"
#include "SourceClip.h"
#include "Viewer.h"

namespace clips {

// Where previews open their windows. The Qt views install theirs; without them previews are
// headless.
using PreviewWindowsMaker = std::function<std::unique_ptr<PreviewWindows>()>;
void SetPreviewWindowsMaker(PreviewWindowsMaker maker);
std::unique_ptr<PreviewWindows> MakePreviewWindows();

// With `movie_play`, first opens the preview over the clip's player; when that is off or fails,
// creates the clip's importer, opens it and opens the preview over it with the item's frame rate.
// Then runs the trimming dialog. IDOK when the clip was changed; IDCANCEL when the dialog was
// cancelled; otherwise the failing HRESULT, after `warn` was told what failed.
HRESULT RunTrimming(HWND owner, JobItem& item, SourceClip& clip, bool movie_play,
                    const std::function<void(const std::u16string&)>& warn);
// The trimming dialog over a preview already open (in either mode); the preview stays open.
int RunTrimmingDialog(HWND owner, JobItem& item, SourceClip& clip, CViewer1& viewer);
// The same over an importer already opened on the clip (closed here at the end).
HRESULT RunTrimmingOver(HWND owner, JobItem& item, SourceClip& clip, INolImp* importer,
                        const std::function<void(const std::u16string&)>& warn);

}  // namespace clips
