// The tool launcher without windows: a recording window port that runs the GUI queue, fake tools
// that ask for other tools through their loop, and a fake source list. The journal of what was
// opened, disabled, closed and in which order judges each launch.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FrameViewer.h"
#include "ToolLaunch.h"
#include "analysis_test_util.h"
#include "platform/text.h"
#include "platform/ui/queue.h"

namespace {

using analysis::ToolContext;
using analysis::ToolKind;
using nolui::DialogModel;

// A made-up handle that is only compared, so a window or owner call made with a different handle
// shows in the journal as " (other owner)".
HWND const kOwner = reinterpret_cast<HWND>(0x1007);

// Windows as a list of lines; each tool's script runs when its window opens.
class Windows final : public analysis::ToolWindows {
  public:
    // Shared with the source: Run hands this vector to Source by reference, so window events and
    // source events stand in one list in the order they happened.
    std::vector<std::string> log;
    // Keyed by the tool's caption in UTF-8. A script runs inside Open, before the launcher shows
    // the viewer, disables the owner or starts its loop, so what it wants done during the loop has
    // to be posted.
    std::map<std::string, std::function<void(DialogModel&)>> on_open;
    // Makes Open fail after its journal line but before Begin, so the tool's script does not run
    // either.
    bool refuse = false;
    int refreshes = 0;
    std::function<void()> on_refresh;

    bool Open(DialogModel& tool, HWND owner) override {
        const std::string name = Utf16ToUtf8(tool.Caption());
        log.push_back("open " + name + (owner == kOwner ? "" : " (other owner)"));
        if (refuse) return false;
        tool.Begin(owner);
        // The second test covers an entry set to nullptr, which stays in the map as an empty
        // function and would throw if called.
        if (auto it = on_open.find(name); it != on_open.end() && it->second) it->second(tool);
        return true;
    }
    void Activate(DialogModel& tool) override {
        log.push_back("activate " + Utf16ToUtf8(tool.Caption()));
    }
    void Close(DialogModel& tool) override {
        // " open" marks a tool that had not ended by itself and was closed by the launcher, which
        // tells the two ways of closing apart in the expected journals.
        log.push_back("close " + Utf16ToUtf8(tool.Caption()) + (tool.Ended() ? "" : " open"));
        // An unfinished dialog is ended as cancelled first, so Finish runs on a dialog that has a
        // result.
        if (!tool.Ended()) tool.EndDialog(IDCANCEL);
        tool.Finish();
    }
    void EnableOwner(HWND owner, bool enabled) override {
        log.push_back(std::string(enabled ? "enable" : "disable") +
                      (owner == kOwner ? "" : " (other owner)"));
    }
    // Stands in for the modal loop: posted steps run here until the launcher's condition holds.
    // The 20-second limit turns a tool that nobody ends into a test failure instead of a hang.
    bool RunUntil(const std::function<bool()>& done) override {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the tool never closed";
                return false;
            }
            // Waits only when the pump reports no work, and for 20 ms at most, so that both the
            // condition and the deadline are looked at again.
            if (nolui::GuiQueue().Pump() == 0)
                nolui::GuiQueue().Wait(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Its destructor writes to the journal, which shows when the launcher lets go of the viewer
    // relative to closing the tools and the source. It keeps a reference to Windows, which must
    // outlive it.
    class ViewerWindow final : public Viewer {
      public:
        explicit ViewerWindow(Windows& w) : w_(w) {}
        ~ViewerWindow() override { w_.log.push_back("viewer closed"); }
        void Refresh() override {
            ++w_.refreshes;
            if (w_.on_refresh) w_.on_refresh();
        }

      private:
        Windows& w_;
    };
    std::unique_ptr<Viewer> ShowViewer(ToolViewer&, HWND owner) override {
        log.push_back(std::string("viewer") + (owner == kOwner ? "" : " (other owner)"));
        return std::make_unique<ViewerWindow>(*this);
    }
};

// A source list of 200 frames of 64 x 48 whose bytes carry their number.
class Source final : public analysis::ToolSource, public ViewerSource {
  public:
    // The two flags decide which step fails: the list itself in Open, or its pictures in
    // OpenVideo.
    Source(std::vector<std::string>& log, bool open_ok, bool video_ok)
        : log_(log), open_ok_(open_ok), video_ok_(video_ok) {}
    bool Open() override {
        log_.push_back("source open");
        return open_ok_;
    }
    // Returns this object itself as the viewer's source, so the pointer is good only while the
    // Source lives. The journal line carries the frame-rate index, with " set" added when `always`
    // is true.
    ViewerSource* OpenVideo(int frate_idx, bool always) override {
        log_.push_back("video at " + std::to_string(frate_idx) + (always ? " set" : ""));
        return video_ok_ ? this : nullptr;
    }
    void Close() override { log_.push_back("source close"); }
    // Fills the 64 x 3 x 48 = 9216 picture bytes with the frame number and steps on to the next;
    // numbers stop at 199, so they fit in a byte. From 200 on it returns S_FALSE and writes
    // nothing.
    HRESULT NextFrame(uint8_t*, uint8_t* picture, VideoInfo* info) override {
        if (next_ >= 200) return S_FALSE;
        std::memset(picture, next_++, 64 * 3 * 48);
        *info = LargestFrame();
        info->origin = TopLeft;
        return S_OK;
    }
    // Fails on purpose: pictures come from this source through Seek followed by NextFrame.
    HRESULT FrameAt(uint64_t, int*, uint8_t*, uint8_t*, VideoInfo*) override { return E_FAIL; }
    // Sets the number that the next NextFrame writes into its bytes: after Seek(3) the picture is
    // full of 3s. The index is not checked against the range.
    HRESULT Seek(int index) override {
        next_ = index;
        return S_OK;
    }
    VideoInfo LargestFrame() override {
        VideoInfo v{};
        v.width = 64;
        v.height = 48;
        v.step = 128;
        return v;
    }

  private:
    std::vector<std::string>& log_;
    bool open_ok_, video_ok_;
    int next_ = 0;
};

constexpr uint64_t kFrame = 4004;  // 29.97 frames a second

// Frame 0 is labelled 00:00:00:01; clip 1 holds source frames 100 .. 300, clip 2 50 .. 150.
std::unique_ptr<JobItem> TwoClipItem() {
    // TimeCode lists frames first, so {1, 0, 0, 0} is one frame, while PackTimeCode takes hours
    // first. The 4 is the frame-rate index that the journal later shows as "video at 4".
    auto item = MakeItem(4, false, TimeCode{1, 0, 0, 0});
    item->ve_rate_conv = 0;
    FakeClipList* list = FakeClipList::Make();
    SourceClip& a = list->Add();
    // Positions are frame numbers times kFrame. The clips hold 300 - 100 = 200 and 150 - 50 = 100
    // frames, so the item is 300 frames long.
    a.vid.in_p = 100 * kFrame;
    a.vid.out_p = 300 * kFrame;
    SourceClip& b = list->Add();
    b.vid.in_p = 50 * kFrame;
    b.vid.out_p = 150 * kFrame;
    item->SetSourceList(list);
    return item;
}

// A dialog with two buttons and no behaviour of its own; the scripts in on_open decide what it
// asks for and when it ends.
class Tool final : public DialogModel {
  public:
    Tool(const char16_t* caption, const ToolContext& c) : DialogModel(caption), context(c) {
        Add(IDOK, nolui::ControlKind::kPushButton, u"OK");
        Add(IDCANCEL, nolui::ControlKind::kPushButton, u"Cancel");
    }
    ToolContext context;
};

// Launches with fake tools; each made tool's context is kept.
class Launch : public ::testing::Test {
  protected:
    // Fills the tool set with makers that note what the launcher passes and then hand the new tool
    // over to it.
    Launch() {
        const auto maker = [this](const char16_t* caption) {
            return [this, caption](const ToolContext& c) {
                // Recorded before the tool's window opens, so inside a tool's on_open script
                // made.back() is that tool's own context.
                made.push_back(c);
                auto tool = std::make_unique<Tool>(caption, c);
                // A plain pointer to a tool the launcher owns from here on. It is valid while that
                // tool is alive, and a second tool with the same caption replaces it.
                tools[Utf16ToUtf8(caption)] = tool.get();
                return tool;
            };
        };
        set.vbr = maker(u"VBR");
        set.pulldown = maker(u"Pulldown");
        set.picture = maker(u"Picture");
        set.chapter = maker(u"Chapters");
    }

    // Builds a new launcher for the one launch and destroys it on return. Changes to the tool set,
    // the flags and the item must therefore be made before the call.
    void Run(ToolKind kind, bool encoder = true) {
        analysis::ToolLauncher launcher(
            set, windows,
            [this](JobItem&) {
                return std::make_unique<Source>(windows.log, source_opens, video_opens);
            },
            nullptr);
        launcher.Run(kind, *item, kOwner, encoder, true);
    }

    // Runs `step` after everything posted so far.
    static void Later(std::function<void()> step) { nolui::PostToGui(std::move(step)); }
    // Posted instead of done at once, because scripts call it while the window is still opening.
    // The tool is looked up when the step runs, and requests posted earlier are served before the
    // tool ends.
    void End(const std::string& tool) {
        Later([this, tool] { tools.at(tool)->EndDialog(IDOK); });
    }

    std::unique_ptr<JobItem> item = TwoClipItem();
    analysis::ToolSet set;
    Windows windows;
    std::vector<ToolContext> made;
    std::map<std::string, DialogModel*> tools;  // the last tool made of each name
    // Read when the launcher asks for a source, so a test can change them between two launches.
    bool source_opens = true, video_opens = true;
};

TEST_F(Launch, EachToolRunsOverItsSourceAndViewerWithTheDialogDisabled) {
    struct Case {
        ToolKind kind;
        bool rate_conv;
        const char* video;  // the viewer's frame-rate index
        const char* name;
    };
    // Picture and chapter tools get index 0 without rate conversion and the item's index 4 with
    // it. VBR and pulldown get 4 even though conversion is off, and pulldown alone also passes the
    // `always` flag.
    const Case cases[] = {
        {ToolKind::kPicture, false, "video at 0", "Picture"},
        {ToolKind::kPicture, true, "video at 4", "Picture"},
        {ToolKind::kChapter, false, "video at 0", "Chapters"},
        {ToolKind::kChapter, true, "video at 4", "Chapters"},
        {ToolKind::kVbr, false, "video at 4", "VBR"},
        {ToolKind::kPulldown, false, "video at 4 set", "Pulldown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(c.rate_conv ? " with rate conversion" : ""));
        windows.log.clear();
        made.clear();
        item->ve_rate_conv = c.rate_conv ? 1 : 0;
        // Cleared so that the times checked below come from this launch and not from the previous
        // row.
        item->xe_TCi = item->xe_TCo = item->pic0.tc = TimeCode{};
        windows.on_open[c.name] = [&](DialogModel&) { End(c.name); };
        Run(c.kind);
        const std::string open = std::string("open ") + c.name;
        // The owner is enabled before the tool closes: on Windows, closing a modal window over a
        // disabled owner can hand activation to another application. The viewer goes before the
        // source it reads from.
        EXPECT_EQ(windows.log,
                  (std::vector<std::string>{"source open", c.video, open, "viewer", "disable",
                                            "enable", std::string("close ") + c.name,
                                            "viewer closed", "source close"}));
        ASSERT_EQ(made.size(), 1u);
        EXPECT_NE(made[0].viewer, nullptr);
        EXPECT_TRUE(made[0].encoder);
        EXPECT_TRUE(made[0].ask);
        EXPECT_EQ(made[0].pulldown_file, true);
        // The first frame is source frame 100 of clip 1 with the reference offset of one frame;
        // the item ends 300 frames later.
        EXPECT_EQ(made[0].start, 101 * kFrame);
        // The start is frame 101 = 3 x 30 + 11, hence 00:00:03:11; the end is 101 + 300 = 401 = 13
        // x 30 + 11, hence 00:00:13:11.
        EXPECT_EQ(TimeCodeToWord(item->xe_TCi), PackTimeCode(0, 0, 3, 11));
        EXPECT_EQ(TimeCodeToWord(item->xe_TCo), PackTimeCode(0, 0, 13, 11));
        EXPECT_EQ(TimeCodeToWord(item->pic0.tc), PackTimeCode(0, 0, 3, 11));
    }
}

TEST_F(Launch, RequestsOpenTheToolsTheirLoopRoutes) {
    struct Case {
        ToolKind loop;
        const char* name;
        UINT request;
        const char* opened;  // null: the request goes nowhere
    };
    // A null row expects the request to be dropped without a window: a picture tool does not open
    // a second picture tool, for example, and an unknown request number does nothing.
    const Case cases[] = {
        {ToolKind::kVbr, "VBR", analysis::kOpenPictureAt, "Picture"},
        {ToolKind::kPulldown, "Pulldown", analysis::kOpenChapterAt, "Chapters"},
        {ToolKind::kPulldown, "Pulldown", analysis::kOpenPictureAt, nullptr},
        {ToolKind::kPicture, "Picture", analysis::kOpenChapterAt, "Chapters"},
        {ToolKind::kPicture, "Picture", analysis::kOpenPictureAt, nullptr},
        {ToolKind::kChapter, "Chapters", analysis::kOpenChapterAt, nullptr},
        {ToolKind::kChapter, "Chapters", analysis::kOpenPictureAt, nullptr},
        {ToolKind::kPicture, "Picture", 0x8071, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " asked for " + std::to_string(c.request));
        windows.log.clear();
        // A script kept from an earlier row would run again if its tool were opened here as the
        // second window.
        windows.on_open.clear();
        made.clear();
        windows.on_open[c.name] = [&](DialogModel&) {
            // Asked for while the window opens but served by the loop, which is why the second
            // "open" is expected after "disable". End is posted after it, so the second tool opens
            // before the first one ends.
            made.back().ask(c.request, 30);
            End(c.name);
        };
        Run(c.loop);
        std::vector<std::string> expected = {"source open", "video at 0",
                                             std::string("open ") + c.name, "viewer", "disable"};
        // The list starts with the picture and chapter value; VBR and pulldown open their video
        // differently.
        if (c.loop == ToolKind::kVbr || c.loop == ToolKind::kPulldown)
            expected[1] = c.loop == ToolKind::kVbr ? "video at 4" : "video at 4 set";
        if (c.opened) expected.push_back(std::string("open ") + c.opened);
        expected.push_back("enable");
        // The second tool has no script to end it, so the launcher has to close it, and does so
        // before the tool that was launched.
        if (c.opened) expected.push_back(std::string("close ") + c.opened + " open");
        expected.insert(expected.end(),
                        {std::string("close ") + c.name, "viewer closed", "source close"});
        EXPECT_EQ(windows.log, expected);
        if (c.opened) {
            ASSERT_EQ(made.size(), 2u);
            // At frame 30 of the item, with the launched tool's viewer and loop.
            EXPECT_EQ(made[1].start, (101 + 30) * kFrame);
            // The same viewer object is shared, not a second one over the same source.
            EXPECT_EQ(made[1].viewer, made[0].viewer);
            EXPECT_TRUE(made[1].ask);
        } else {
            EXPECT_EQ(made.size(), 1u);
        }
    }
}

// The scripts only post steps, so the queue decides the order: picture at 10, picture at 20,
// chapter list, end of the picture window, then the step that opens the picture again and ends
// VBR.
TEST_F(Launch, TheVbrLoopKeepsOnePictureWindowAndItsChapterListLivesOnlyWithIt) {
    windows.on_open["VBR"] = [&](DialogModel&) {
        made.back().ask(analysis::kOpenPictureAt, 10);
        made.back().ask(analysis::kOpenPictureAt, 20);  // activates the open one
    };
    windows.on_open["Picture"] = [&](DialogModel&) {
        // made.back() is the picture tool's context here, so the request comes from the picture
        // window although the VBR loop serves it.
        made.back().ask(analysis::kOpenChapterAt, 5);
        End("Picture");  // the chapter list goes with it
        Later([&] {
            // Opened again: a new picture window, without a chapter list.
            made.front().ask(analysis::kOpenPictureAt, 40);
            // Takes effect before the request just posted is served, so the reopened picture
            // window runs no script. With the script kept, it would ask for another chapter list
            // and end itself again.
            windows.on_open["Picture"] = nullptr;
            End("VBR");
        });
    };
    Run(ToolKind::kVbr);
    EXPECT_EQ(windows.log,
              (std::vector<std::string>{"source open", "video at 4", "open VBR", "viewer",
                                        "disable", "open Picture", "activate Picture",
                                        "open Chapters", "close Picture", "close Chapters open",
                                        "open Picture", "enable", "close Picture open", "close VBR",
                                        "viewer closed", "source close"}));
    // VBR, picture, chapter list and the second picture window. The request at frame 20 made no
    // tool, since it activated the open one.
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(made[1].start, (101 + 10) * kFrame);
    EXPECT_EQ(made[2].start, (101 + 5) * kFrame);
    EXPECT_EQ(made[3].start, (101 + 40) * kFrame);
    // A request after the loop has ended reaches nobody.
    const auto ask = made[0].ask;
    windows.log.clear();
    // The launcher is already gone when this copy is called. Pumping afterwards would run anything
    // the call had posted, so the empty journal covers late steps too.
    ask(analysis::kOpenPictureAt, 3);
    nolui::GuiQueue().Pump();
    EXPECT_TRUE(windows.log.empty());
}

TEST_F(Launch, FailuresLeaveTheToolWithoutPicturesOrNotOpenAtAll) {
    windows.on_open["Picture"] = [&](DialogModel&) { End("Picture"); };
    // The source list does not open: no viewer, nothing to close.
    source_opens = false;
    Run(ToolKind::kPicture);
    // No "source close", because the open failed; the tool still opens, without a viewer.
    EXPECT_EQ(windows.log, (std::vector<std::string>{"source open", "open Picture", "disable",
                                                     "enable", "close Picture"}));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].viewer, nullptr);
    // Its video does not open: no viewer, the list is closed.
    source_opens = true;
    video_opens = false;
    windows.log.clear();
    made.clear();
    Run(ToolKind::kPicture);
    // Here the list did open, so it must be closed even though no viewer was made, and after the
    // tool.
    EXPECT_EQ(windows.log,
              (std::vector<std::string>{"source open", "video at 0", "open Picture", "disable",
                                        "enable", "close Picture", "source close"}));
    EXPECT_EQ(made.at(0).viewer, nullptr);
    // No window: the dialog is never disabled, no loop runs, everything opened is closed.
    video_opens = true;
    windows.refuse = true;
    windows.log.clear();
    Run(ToolKind::kChapter);
    // "viewer" is missing as well: the viewer window is shown only after the tool's own window has
    // opened.
    EXPECT_EQ(windows.log, (std::vector<std::string>{"source open", "video at 0", "open Chapters",
                                                     "source close"}));
    // The VBR window's preparation fails: nothing opens and the item keeps its times.
    windows.refuse = false;
    windows.log.clear();
    made.clear();
    // A marker value that the launch would overwrite if it got as far as writing the item's start
    // time.
    item->xe_TCi = TimeCode{9, 9, 9, 9};
    // A false result has to stop the launch before the source is opened, as the empty journal
    // shows.
    set.before_vbr = [](JobItem&) { return false; };
    Run(ToolKind::kVbr);
    EXPECT_TRUE(windows.log.empty());
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(TimeCodeToWord(item->xe_TCi), PackTimeCode(9, 9, 9, 9));
    // A tool nobody registered does nothing.
    set.chapter = nullptr;
    // The journal is still empty from the launch before, so this also shows that no source is
    // opened for a missing tool.
    Run(ToolKind::kChapter);
    EXPECT_TRUE(windows.log.empty());
}

TEST_F(Launch, TheTemplateDialogsPictureWindowHasNoSourceViewerOrRequests) {
    item->xe_TCi = TimeCode{9, 9, 9, 9};
    windows.on_open["Picture"] = [&](DialogModel&) { End("Picture"); };
    // The false says that the launch does not come from the encoder's dialog: no source is opened,
    // the tool gets no way to ask for others, and the item's times stay as they are.
    Run(ToolKind::kPicture, false);
    EXPECT_EQ(windows.log,
              (std::vector<std::string>{"open Picture", "disable", "enable", "close Picture"}));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_FALSE(made[0].encoder);
    EXPECT_EQ(made[0].viewer, nullptr);
    EXPECT_FALSE(made[0].ask);
    EXPECT_EQ(TimeCodeToWord(item->xe_TCi), PackTimeCode(9, 9, 9, 9));
}

TEST_F(Launch, PicturesTheToolAsksForReachTheViewerWindow) {
    ToolContext* context = nullptr;
    windows.on_open["Chapters"] = [&](DialogModel&) {
        // Points into the `made` vector, which holds as long as no further tool is made; this test
        // opens just one.
        context = &made.back();
        // Asked for before the viewer window exists, so the refresh counted below has to arrive
        // after that window has been made.
        context->viewer->ShowFrame(3);
    };
    windows.on_refresh = [&] {
        const std::vector<ViewerPicture> pictures = context->viewer->Pictures();
        // If this fails, the lambda returns before ending the tool, and the launch then runs into
        // the 20-second limit as well.
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0].index, 3);
        EXPECT_EQ(pictures[0].title, u"3");
        EXPECT_EQ(pictures[0].bgr.at(100), 3);  // the frame's own bytes
        EXPECT_FALSE(pictures[0].bottom_up);
        tools.at("Chapters")->EndDialog(IDOK);
    };
    Run(ToolKind::kChapter);
    EXPECT_EQ(windows.refreshes, 1);
    EXPECT_EQ(windows.log.back(), "source close");
}

}  // namespace
