// ToolLaunch.cpp - one launch of an analysis tool: the item's times, the source list and its
// viewer, the tool's window and its local loop with the requests it routes.
#include "ToolLaunch.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "FieldViewer.h"
#include "FrameViewer.h"
#include "platform/text.h"
#include "platform/ui/queue.h"

namespace analysis {
namespace {

// Without windows nobody can answer a tool: it is not shown, and a line says so.
class NoWindows final : public ToolWindows {
  public:
    bool Open(nolui::DialogModel& tool, HWND) override {
        const std::string line =
            Utf16ToUtf8(tool.Caption()) + ": no one can answer here; not shown.\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        return false;
    }
    void Activate(nolui::DialogModel&) override {}
    void Close(nolui::DialogModel&) override {}
    void EnableOwner(HWND, bool) override {}
    bool RunUntil(const std::function<bool()>& done) override { return done(); }
    std::unique_ptr<Viewer> ShowViewer(ToolViewer&, HWND) override { return nullptr; }
};

NoWindows g_no_windows;
ToolWindows* g_windows = nullptr;

// The frame-rate index a tool's viewer opens at: the item's own for the VBR and pulldown
// windows, and for the others only when the item converts its rate.
int ViewerRate(ToolKind kind, const JobItem& item) {
    if (kind == ToolKind::kVbr || kind == ToolKind::kPulldown) return item.ve_frate_idx;
    return item.ve_rate_conv ? item.ve_frate_idx : 0;
}

// The loop of one launch: the launched tool, the picture and chapter windows it opened on
// request, and the routing of requests by the launched tool's kind.
class LaunchLoop {
  public:
    LaunchLoop(const ToolSet& tools, ToolWindows& windows, ToolContext context, HWND owner)
        : tools_(tools), windows_(windows), context_(std::move(context)), owner_(owner) {}

    std::unique_ptr<nolui::DialogModel> main;

    // A request from a running tool (GUI thread).
    void Route(UINT request, int frame) {
        Tidy();
        const ToolKind kind = context_.kind;
        if (request == kOpenPictureAt && kind == ToolKind::kVbr) {
            OpenAt(ToolKind::kPicture, frame);
        } else if (request == kOpenChapterAt &&
                   (kind == ToolKind::kVbr || kind == ToolKind::kPulldown ||
                    kind == ToolKind::kPicture)) {
            OpenAt(ToolKind::kChapter, frame);
        }
        // Anything else reaches the setting dialog, which does not handle it.
    }

    // Windows opened on request that have closed are let go; in the VBR loop the chapter list
    // lives only while the picture window does.
    void Tidy() {
        for (auto* slot : {&picture_, &chapter_}) {
            if (*slot && (*slot)->Ended()) {
                windows_.Close(**slot);
                slot->reset();
            }
        }
        if (context_.kind == ToolKind::kVbr && !picture_ && chapter_) {
            windows_.Close(*chapter_);
            chapter_.reset();
        }
    }

    // After the loop: the windows opened on request, then the launched tool.
    void CloseAll() {
        for (auto* slot : {&picture_, &chapter_}) {
            if (*slot) windows_.Close(**slot);
            slot->reset();
        }
        if (main) windows_.Close(*main);
    }

  private:
    void OpenAt(ToolKind kind, int frame) {
        auto& slot = kind == ToolKind::kPicture ? picture_ : chapter_;
        if (slot) {
            windows_.Activate(*slot);
            return;
        }
        const ToolFactory& make = tools_.Of(kind);
        if (!make) return;
        ToolContext context = context_;
        context.kind = kind;
        context.start = SyncToolItem(*context.item, frame);
        slot = make(context);
        // The setting dialog is disabled already: nothing more to disable.
        if (slot && !windows_.Open(*slot, owner_)) slot.reset();
    }

    const ToolSet& tools_;
    ToolWindows& windows_;
    ToolContext context_;
    HWND owner_;
    std::unique_ptr<nolui::DialogModel> picture_, chapter_;
};

// The pulldown window's viewer has a field window; the others show frames.
std::unique_ptr<ToolViewer> MakeViewer(ToolKind kind, ViewerSource& source, const JobItem& item,
                                       std::function<void()> shown) {
    if (kind == ToolKind::kPulldown)
        return std::make_unique<FieldViewer>(source, item.ve_ofs_lines, std::move(shown));
    return std::make_unique<FrameViewer>(source, std::move(shown));
}

}  // namespace

std::optional<ToolKind> ToolOfButton(int button) {
    switch (button) {
        case 1111:
            return ToolKind::kVbr;
        case 1116:
            return ToolKind::kPulldown;
        case 1125:
            return ToolKind::kPicture;
        case 1129:
            return ToolKind::kChapter;
        default:
            return std::nullopt;
    }
}

const ToolFactory& ToolSet::Of(ToolKind kind) const {
    switch (kind) {
        case ToolKind::kVbr:
            return vbr;
        case ToolKind::kPulldown:
            return pulldown;
        case ToolKind::kPicture:
            return picture;
        case ToolKind::kChapter:
            break;
    }
    return chapter;
}

uint64_t SyncToolItem(JobItem& item, int frame) {
    const std::vector<SourceClip>* clips = item.Clips();
    const uint64_t first_in = clips && !clips->empty() ? clips->front().vid.in_p : 0;
    const uint64_t start = uint64_t(RefTimeOffset(item)) + first_in;
    const uint64_t total = item.src_list ? SumClipDurations(item.src_list) : 0;
    const TimeConverter& conv = TimeConverterFor(item, item.ve_frate_idx);
    item.xe_TCi = TimeCodeFromWord(conv.TimeToTimeCode(start));
    item.xe_TCo = TimeCodeFromWord(conv.TimeToTimeCode(start + total));
    item.pic0.tc = item.xe_TCi;
    return conv.FramesToTime(uint32_t(std::max(frame, 0))) + start;
}

ToolLauncher::ToolLauncher(const ToolSet& tools, ToolWindows& windows, ToolSourceOpener source,
                           ToolViewerMaker viewer)
    : tools_(tools),
      windows_(windows),
      source_(std::move(source)),
      viewer_(viewer ? std::move(viewer) : ToolViewerMaker(MakeViewer)) {}

void ToolLauncher::Run(ToolKind kind, JobItem& item, HWND owner, bool encoder, bool pulldown_file) {
    const ToolFactory& make = tools_.Of(kind);
    if (!make) return;
    if (encoder && kind == ToolKind::kVbr && tools_.before_vbr && !tools_.before_vbr(item)) return;

    ToolContext context;
    context.item = &item;
    context.kind = kind;
    context.encoder = encoder;
    context.pulldown_file = pulldown_file;
    if (encoder) context.start = SyncToolItem(item, 0);

    // The source list and its viewer; a tool opens without pictures when either fails.
    std::unique_ptr<ToolSource> source;
    std::unique_ptr<ToolViewer> viewer;
    std::unique_ptr<ToolWindows::Viewer> viewer_window;
    // Pictures announced by the worker reach the window through the GUI queue while this
    // launch holds the window.
    auto painter = std::make_shared<ToolWindows::Viewer*>(nullptr);
    if (encoder && source_) {
        source = source_(item);
        if (source && !source->Open()) source.reset();
        ViewerSource* video =
            source ? source->OpenVideo(ViewerRate(kind, item), kind == ToolKind::kPulldown)
                   : nullptr;
        if (video) {
            std::weak_ptr<ToolWindows::Viewer*> weak = painter;
            viewer = viewer_(kind, *video, item, [weak] {
                nolui::PostToGui([weak] {
                    if (auto p = weak.lock(); p && *p) (*p)->Refresh();
                });
            });
        }
    }
    context.viewer = viewer.get();

    // Requests reach the loop only while it runs.
    auto routing = std::make_shared<LaunchLoop*>(nullptr);
    if (encoder) {
        std::weak_ptr<LaunchLoop*> weak = routing;
        context.ask = [weak](UINT request, int frame) {
            nolui::PostToGui([weak, request, frame] {
                if (auto p = weak.lock(); p && *p) (*p)->Route(request, frame);
            });
        };
    }
    LaunchLoop loop(tools_, windows_, context, owner);
    *routing = &loop;
    loop.main = make(context);
    if (loop.main && windows_.Open(*loop.main, owner)) {
        // The pictures belong to the tool's window (kept above it) and open beside it, where
        // they cover none of its controls; they show what the viewer has decoded meanwhile.
        if (viewer) {
            HWND tool_window = loop.main->Window();
            viewer_window = windows_.ShowViewer(*viewer, tool_window ? tool_window : owner);
            *painter = viewer_window.get();
        }
        windows_.EnableOwner(owner, false);
        windows_.RunUntil([&loop] {
            loop.Tidy();
            return loop.main->Ended();
        });
        windows_.EnableOwner(owner, true);
        loop.CloseAll();
    }
    routing.reset();
    painter.reset();
    viewer.reset();  // the worker stops before its window and its source go
    viewer_window.reset();
    if (source) source->Close();
}

ToolSet& Tools() {
    static ToolSet tools;
    return tools;
}

ToolWindows* SetToolWindows(ToolWindows* windows) {
    ToolWindows* before = g_windows;
    g_windows = windows;
    return before;
}

ToolWindows& Windows() { return g_windows ? *g_windows : g_no_windows; }

}  // namespace analysis
