// ToolLaunch.h - how the setting dialogs run their analysis tools (VBR window, inverse pulldown
// window, picture settings, chapter list). A launch brings the item's times up to date, opens
// the item's source list with a frame viewer on it, shows the tool modeless over the setting
// dialog, disables the dialog and runs a local loop until the tool has closed. While it runs, a
// tool may ask for the picture or chapter window at an item frame; the loop opens it (or
// activates the one open) as its routing says. Afterwards the windows the loop opened, the
// viewer and the source list are closed and the dialog is enabled again.
//
// Windows are reached through ToolWindows (the Qt views install theirs; without one, tools are
// not shown), the source list through ToolSource. Nothing here includes Qt.
// May call: the job model, the dialog model and GUI queue of platform/ui, FrameViewer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "JobItem.h"
#include "ToolViewer.h"
#include "platform/ui/dialog.h"

class ViewerSource;
struct INolImp;
struct INolTrace;

namespace analysis {

// What a running tool asks its loop for, with an item frame (from the item's first frame).
inline constexpr UINT kOpenPictureAt = 0x8070;  // WM_APP + 0x70: the picture settings
inline constexpr UINT kOpenChapterAt = 0x8072;  // WM_APP + 0x72: the chapter list

enum class ToolKind { kVbr, kPulldown, kPicture, kChapter };

// The tool of a setting dialog button: 1111 VBR, 1116 pulldown, 1125 picture, 1129 chapters.
std::optional<ToolKind> ToolOfButton(int button);

// What a tool window is made with.
struct ToolContext {
    JobItem* item = nullptr;
    ToolKind kind = ToolKind::kPicture;
    // The encoder setting dialog's tool (false: the template setting dialog's picture window,
    // which has no list, no viewer and no requests).
    bool encoder = true;
    // The item time the tool opens at: the first frame's, or the frame asked for.
    uint64_t start = 0;
    // The viewer on the item's source list (the field viewer in the pulldown loop); null when
    // the source list or the viewer could not be opened.
    ToolViewer* viewer = nullptr;
    bool pulldown_file = false;  // pulldown: "Pulldown info file" is ticked
    // Asks the running loop for another tool (kOpenPictureAt, kOpenChapterAt) at an item frame.
    // GUI thread; served after the current event, ignored when no loop routes it.
    std::function<void(UINT request, int frame)> ask;
};

using ToolFactory = std::function<std::unique_ptr<nolui::DialogModel>(const ToolContext&)>;

// The tools a launch can make; a missing factory leaves its button without effect.
struct ToolSet {
    ToolFactory vbr, pulldown, picture, chapter;
    // Runs before the VBR window opens (the video information file); false: nothing opens.
    std::function<bool(JobItem& item)> before_vbr;
    // The application's tracer, for the tools' trace lines (null: none).
    std::function<INolTrace*()> log;
    const ToolFactory& Of(ToolKind kind) const;
};

// The windows of the tools and the viewer, and the GUI loop. GUI thread.
class ToolWindows {
  public:
    virtual ~ToolWindows() = default;
    // Makes the modeless window of `tool` over `owner` and shows it; the tool's Begin runs.
    // False when no window could be made (the tool does not run then).
    virtual bool Open(nolui::DialogModel& tool, HWND owner) = 0;
    virtual void Activate(nolui::DialogModel& tool) = 0;
    // Removes the window of a tool opened here; a tool still open is ended with IDCANCEL first.
    // The tool's Finish runs.
    virtual void Close(nolui::DialogModel& tool) = 0;
    virtual void EnableOwner(HWND owner, bool enabled) = 0;
    // Runs the GUI thread's events until `done` answers true (asked after each event);
    // false when the application quits meanwhile.
    virtual bool RunUntil(const std::function<bool()>& done) = 0;

    // The window(s) of a viewer, shown over `owner` while the object lives.
    class Viewer {
      public:
        virtual ~Viewer() = default;
        // The viewer has new pictures (GUI thread).
        virtual void Refresh() = 0;
    };
    virtual std::unique_ptr<Viewer> ShowViewer(ToolViewer& viewer, HWND owner) = 0;
};

// The item's source list as a launch uses it.
class ToolSource {
  public:
    virtual ~ToolSource() = default;
    // Opens the importers of the clips; false: the tool opens without pictures.
    virtual bool Open() = 0;
    // Opens the video for a viewer (24-bit pictures) at a frame-rate index, setting the rate
    // even for index 0 when `always_set_rate`; null when the video cannot be opened.
    virtual ViewerSource* OpenVideo(int frate_idx, bool always_set_rate) = 0;
    // Closes the video and the importers.
    virtual void Close() = 0;
};
using ToolSourceOpener = std::function<std::unique_ptr<ToolSource>(JobItem& item)>;

// The item's source list as a launch opens it (its INolImp and INolImpX); `seek` places the list
// at a frame (the encoder server's SeekVideo). Null without a source list.
using SourceSeek = std::function<HRESULT(INolImp* list, LONG frame)>;
std::unique_ptr<ToolSource> ItemSource(JobItem& item, SourceSeek seek);

// A viewer over an opened video; `shown` runs on its worker thread after each new picture.
using ToolViewerMaker = std::function<std::unique_ptr<ToolViewer>(
    ToolKind kind, ViewerSource& source, const JobItem& item, std::function<void()> shown)>;

// The item's times for a tool opening at `frame`: the first frame's time (the reference offset
// plus the first clip's in point), xe_TCi and xe_TCo from it and the clips' total duration, the
// base picture setting's timecode := xe_TCi. Returns the item time of `frame`. The item's
// ve_frate_idx is taken as the dialog's current frame rate.
uint64_t SyncToolItem(JobItem& item, int frame);

// Runs one tool to its end.
class ToolLauncher {
  public:
    ToolLauncher(const ToolSet& tools, ToolWindows& windows, ToolSourceOpener source,
                 ToolViewerMaker viewer);
    // The tool `kind` on `item` over the setting dialog window `owner`. `encoder`: the encoder
    // setting dialog's launch (viewer and routing); else the template dialog's (neither).
    void Run(ToolKind kind, JobItem& item, HWND owner, bool encoder, bool pulldown_file = false);

  private:
    const ToolSet& tools_;
    ToolWindows& windows_;
    ToolSourceOpener source_;
    ToolViewerMaker viewer_;
};

// The process's tools and windows: the models' libraries register their factories at start, the
// Qt views install their windows (without them, a launch shows nothing and says so).
ToolSet& Tools();
ToolWindows* SetToolWindows(ToolWindows* windows);  // null: none; returns the one before
ToolWindows& Windows();

}  // namespace analysis
