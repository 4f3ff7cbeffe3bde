// TrimmingRun.h - trimming one clip of the edit list: the preview is opened over the clip's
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

// Creates the clip's importer, opens it, opens the preview over it with the item's frame rate
// and runs the trimming dialog. IDOK when the clip was changed; IDCANCEL when the dialog was
// cancelled; otherwise the failing HRESULT, after `warn` was told what failed.
HRESULT RunTrimming(HWND owner, JobItem& item, SourceClip& clip,
                    const std::function<void(const std::u16string&)>& warn);
// The same over an importer already opened on the clip (closed here at the end).
HRESULT RunTrimmingOver(HWND owner, JobItem& item, SourceClip& clip, INolImp* importer,
                        const std::function<void(const std::u16string&)>& warn);

}  // namespace clips
