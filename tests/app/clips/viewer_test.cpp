// The trimming preview's importer mode with its worker: frames asked for are fetched once,
// presented upright and reported by value on the GUI thread; a clip that claims more frames
// than it holds shows its real last frame, found without fetching frame by frame; openings
// that cannot work fail whole; closing mid-search returns without finishing it; reports still
// queued at close are dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "TrimmingDialog.h"
#include "TrimmingRun.h"
#include "Viewer.h"
#include "fake_movie.h"
#include "fake_player.h"
#include "model_test_util.h"
#include "platform/ui/modal.h"
#include "platform/ui/queue.h"
#include "platform/ui/timers.h"

namespace {

using clips::CViewer1;
using clips_test::MakeMovie;
using clips_test::MovieShape;
using clips_test::PlayerShape;

// Waits (bounded) until `done` holds.
template <class Done>
bool WaitFor(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A clip record naming a player, 48 x 32 at 29.97 fps.
std::unique_ptr<SourceClip> PlayerClip() {
    auto clip = std::make_unique<SourceClip>();
    clip->Clear();
    SetClipPath(clip->vid.path, &clip->vid.name_ofs, u"/media/clip.mp4", 15);
    clip->vid.guid2 = GUID{0x1234, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    clip->vid.width = 48;
    clip->vid.height = 32;
    clip->vid.frate = {30000, 1001};
    clip->vid.duration = {90 * 1001, 30000};
    clip->vid.out_p = 90 * 4004;
    return clip;
}

// Waits (bounded) until the surface shows `serial` pictures, then runs the GUI queue.
bool WaitShown(const nolui::VideoSurface& surface, uint64_t serial) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        auto shown = surface.Shown();
        if (shown && shown->serial >= serial) break;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    nolui::GuiQueue().Pump();
    return true;
}

// The frame number painted into a picture (see fake_movie.h), and its top and bottom reds.
LONG NumberOf(const nolui::Picture& p) {
    return LONG(p.At(0, 1) & 0xFF) | LONG((p.At(0, 1) >> 8) & 0xFF) << 8;
}
int TopRed(const nolui::Picture& p) { return (p.At(3, 0) >> 16) & 0xFF; }
int BottomRed(const nolui::Picture& p) { return (p.At(3, p.height - 1) >> 16) & 0xFF; }

class Preview : public testing::Test {
  protected:
    Preview() : before_clock_(nolui::SetClock(&clock)) {
        nolui::GuiQueue().Pump();
        viewer.SetShownHandler([this](const FrameInfo& info) { reports.push_back(info); });
    }
    ~Preview() override {
        viewer.Close();
        nolui::GuiQueue().Pump();
        nolui::SetClock(before_clock_);
    }
    // The report of a picture reaches the GUI queue just after the picture is shown: waits
    // (bounded) until `n` reports have come, running the queue.
    bool WaitReports(size_t n) {
        return WaitFor([&] {
            nolui::GuiQueue().Pump();
            return reports.size() >= n;
        });
    }

    nolui::ManualClock clock{1000};
    clips::HeadlessPreviewWindows windows;
    CViewer1 viewer{windows};
    std::vector<FrameInfo> reports;

  private:
    nolui::Clock* before_clock_;
};

TEST_F(Preview, RequestedFramesAreShownUprightAndReported) {
    const std::vector<std::pair<PixelFormat, ImageOrigin>> cases = {
        {PF_RGB24, BottomLeft}, {PF_RGB24, TopLeft}, {PF_RGB32, BottomLeft}, {PF_RGB32, TopLeft}};
    for (const auto& [format, origin] : cases) {
        SCOPED_TRACE(testing::Message() << "format " << format << " origin " << origin);
        MovieShape shape;
        shape.format = format;
        shape.origin = origin;
        auto movie = MakeMovie(shape);
        reports.clear();
        ASSERT_EQ(viewer.OpenImporter(movie.get(), 4, u"clip.avi"), S_OK);
        EXPECT_EQ(windows.Caption(), u"clip.avi");
        EXPECT_EQ(windows.Current()->Width(), 32);
        EXPECT_EQ(viewer.FrameCount(), 100);
        EXPECT_EQ(viewer.InitialTc().h, 1);
        for (LONG frame : {7, 0, 42}) {
            const uint64_t serial =
                windows.Current()->Shown() ? windows.Current()->Shown()->serial : 0;
            ASSERT_TRUE(viewer.RequestFrame(frame));
            ASSERT_TRUE(WaitShown(*windows.Current(), serial + 1));
            auto shown = windows.Current()->Shown();
            EXPECT_EQ(NumberOf(*shown), frame);
            EXPECT_EQ(TopRed(*shown), 255);
            EXPECT_EQ(BottomRed(*shown), 128);
        }
        ASSERT_TRUE(WaitReports(3));
        ASSERT_EQ(reports.size(), 3u);
        EXPECT_EQ(reports[2].idx, 42);
        EXPECT_EQ(reports[2].scale, 30000);
        viewer.Close();
        EXPECT_EQ(windows.Current(), nullptr);
    }
}

TEST_F(Preview, TheFrameShownIsNotFetchedAgainAndRepeatsWithin20MsAreDropped) {
    auto movie = MakeMovie({});
    ASSERT_EQ(viewer.OpenImporter(movie.get(), 4, u""), S_OK);
    ASSERT_TRUE(viewer.RequestFrame(5));
    ASSERT_TRUE(WaitShown(*windows.Current(), 1));
    EXPECT_FALSE(viewer.RequestFrame(5));  // same frame, same moment
    clock.Advance(21);
    EXPECT_TRUE(viewer.RequestFrame(5));  // taken, but the frame is already shown
    ASSERT_TRUE(viewer.RequestFrame(6));
    ASSERT_TRUE(WaitShown(*windows.Current(), 2));
    EXPECT_EQ(movie->Fetched(), (std::vector<LONG>{5, 6}));
}

TEST_F(Preview, AClipClaimingMoreFramesShowsItsRealLastFrame) {
    MovieShape shape;
    shape.claimed = 1 << 20;
    shape.delivered = 37;
    auto movie = MakeMovie(shape);
    ASSERT_EQ(viewer.OpenImporter(movie.get(), 4, u""), S_OK);
    ASSERT_TRUE(viewer.RequestFrame(500000));
    ASSERT_TRUE(WaitShown(*windows.Current(), 1));
    EXPECT_EQ(NumberOf(*windows.Current()->Shown()), 36);
    EXPECT_EQ(viewer.FrameCount(), 37);
    ASSERT_TRUE(WaitReports(1));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].idx, 36);
    // Halving: a few dozen fetches, not one per missing frame.
    EXPECT_LT(movie->Fetched().size(), 30u);

    // Past the (now known) end again: the last frame is already shown, nothing is fetched.
    const size_t fetched = movie->Fetched().size();
    ASSERT_TRUE(viewer.RequestFrame(90));
    ASSERT_TRUE(viewer.RequestFrame(36));
    ASSERT_TRUE(viewer.RequestFrame(10));
    ASSERT_TRUE(WaitShown(*windows.Current(), 2));
    EXPECT_EQ(NumberOf(*windows.Current()->Shown()), 10);
    EXPECT_LE(movie->Fetched().size(), fetched + 3);
}

TEST_F(Preview, OpeningsThatCannotWorkFailWhole) {
    struct Case {
        const char* name;
        MovieShape shape;
        int frate_idx;
    };
    MovieShape no_frames_by_index;
    no_frames_by_index.ex2 = false;
    MovieShape no_video;
    no_video.open_video = E_FAIL;
    MovieShape no_size;
    no_size.width = 0;
    MovieShape odd_packed;
    odd_packed.format = PF_YUY2;
    odd_packed.width = 33;
    const std::vector<Case> cases = {
        {"no frames by index", no_frames_by_index, 4}, {"video does not open", no_video, 4},
        {"rate index refused", MovieShape{}, 7},       {"no picture size", no_size, 4},
        {"packed 4:2:2 of odd width", odd_packed, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto movie = MakeMovie(c.shape);
        EXPECT_TRUE(FAILED(viewer.OpenImporter(movie.get(), c.frate_idx, u"")));
        EXPECT_FALSE(viewer.IsOpen());
        EXPECT_EQ(viewer.ImpEx(), nullptr);
        EXPECT_EQ(windows.Current(), nullptr);
    }
    EXPECT_EQ(windows.Opened(), 0);
}

TEST_F(Preview, FramesAndTicksConvertThroughTheImporter) {
    auto movie = MakeMovie({});
    ASSERT_EQ(viewer.OpenImporter(movie.get(), 4, u""), S_OK);
    uint64_t ticks = 0;
    ASSERT_EQ(viewer.FrameToTime(30, &ticks), S_OK);
    EXPECT_EQ(ticks, 120120u);  // 30 x 1001 / 30000 s
    LONG frame = 0;
    ASSERT_EQ(viewer.TimeToFrame(120120, &frame), S_OK);
    EXPECT_EQ(frame, 30);
    viewer.Close();

    // A clip without a rate gives no time (never a division by its zero scale).
    MovieShape no_rate;
    no_rate.frate = {0, 0};
    auto still = MakeMovie(no_rate);
    ASSERT_EQ(viewer.OpenImporter(still.get(), 4, u""), S_OK);
    ticks = 77;
    EXPECT_TRUE(FAILED(viewer.FrameToTime(30, &ticks)));
    EXPECT_EQ(ticks, 77u);
    EXPECT_TRUE(FAILED(viewer.TimeToFrame(120120, &frame)));
}

TEST_F(Preview, ClosingStopsASearchMidWayAndDropsQueuedReports) {
    MovieShape shape;
    shape.claimed = 1 << 30;
    shape.delivered = 10;
    shape.fetch_ms = 10;
    auto movie = MakeMovie(shape);
    ASSERT_EQ(viewer.OpenImporter(movie.get(), 4, u""), S_OK);
    ASSERT_TRUE(viewer.RequestFrame(1 << 29));
    while (movie->Fetched().size() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    viewer.Close();
    // A whole search would take about 30 fetches; the close stopped it after a few.
    EXPECT_LT(movie->Fetched().size(), 12u);
    EXPECT_FALSE(viewer.IsOpen());

    auto quick = MakeMovie({});
    ASSERT_EQ(viewer.OpenImporter(quick.get(), 4, u""), S_OK);
    ASSERT_TRUE(viewer.RequestFrame(3));
    ASSERT_TRUE(WaitShown(*windows.Current(), 1));
    reports.clear();
    ASSERT_TRUE(viewer.RequestFrame(4));
    while (quick->Fetched().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    viewer.Close();  // the report of frame 4 may be queued: it must not arrive
    nolui::GuiQueue().Pump();
    EXPECT_TRUE(reports.empty());
}

// Player mode: the player gets the window's surface and the clip's path, its caps and frame count
// are read, requests reach it from the preview's worker (again for the same frame once 20 ms
// have passed), its position reports reach the GUI thread only through the queue (copied: the
// player's entry may change at once), and the window's timers and events reach its hook.
TEST_F(Preview, PlayerModeDrivesThePlayerAndMarshalsItsPositions) {
    auto clip = PlayerClip();
    auto player = clips_test::MakePlayer();
    ASSERT_EQ(viewer.OpenPlayerOver(player.get(), clip->vid, u""), S_OK);
    EXPECT_EQ(viewer.Player(), player.get());
    EXPECT_EQ(viewer.Caps(), 765);
    EXPECT_EQ(viewer.FrameCount(), 90);
    EXPECT_EQ(windows.Current()->Width(), 48);
    EXPECT_EQ(player->OpenedPath(), u"/media/clip.mp4");
    EXPECT_EQ(player->Sinks(), 1u);
    uint64_t ticks = 0;
    ASSERT_EQ(viewer.FrameToTime(30, &ticks), S_OK);
    EXPECT_EQ(ticks, 30u * 4004);

    ASSERT_TRUE(viewer.RequestFrame(12));
    ASSERT_TRUE(WaitFor([&] { return player->Frames().size() == 1; }));
    EXPECT_TRUE(player->AskedOffTheGuiThread());
    EXPECT_TRUE(reports.empty());  // nothing reaches the dialog off the GUI thread
    ASSERT_TRUE(WaitFor([&] {
        nolui::GuiQueue().Pump();
        return !reports.empty();
    }));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].idx, 12);
    EXPECT_EQ(reports[0].scale, 30000);

    EXPECT_FALSE(viewer.RequestFrame(12));
    clock.Advance(21);
    EXPECT_TRUE(viewer.RequestFrame(12));
    ASSERT_TRUE(WaitFor([&] { return player->Frames().size() == 2; }));
    EXPECT_EQ(player->Frames(), (std::vector<LONG>{12, 12}));

    nolui::VideoSurface* surface = viewer.Surface();
    surface->Deliver(nolui::WM_TIMER, 123, 0);
    surface->Deliver(nolui::WM_SIZE, nolui::SIZE_MAXIMIZED, nolui::SizeParam(640, 480));
    auto hooks = player->Hooks();
    ASSERT_EQ(hooks.size(), 2u);
    EXPECT_EQ(hooks[0].message, nolui::WM_TIMER);
    EXPECT_EQ(hooks[0].wparam, 123u);
    EXPECT_EQ(nolui::SurfaceFrom(hooks[0].handle), surface);
    EXPECT_EQ(hooks[1].message, nolui::WM_SIZE);

    // Closing: the player is closed, sees the window go, loses its sink; queued reports (the
    // second frame 12 and frame 40) drop.
    player->Report(40);
    viewer.Close();
    nolui::GuiQueue().Pump();
    EXPECT_EQ(reports.size(), 1u);
    const auto calls = player->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "Close");
    hooks = player->Hooks();
    EXPECT_EQ(hooks.back().message, nolui::WM_DESTROY);
    EXPECT_EQ(player->Sinks(), 0u);
    EXPECT_EQ(player->RefCount(), 1u);
    EXPECT_EQ(viewer.Player(), nullptr);
    EXPECT_EQ(windows.Current(), nullptr);
}

// Openings that cannot work in player mode fail whole: no window, no worker, no sink, the player
// let go; a clip without a player class fails before anything is created.
TEST_F(Preview, PlayerOpeningsThatCannotWorkFailWhole) {
    auto clip = PlayerClip();
    clip->vid.guid2 = GUID{};
    clip->vid.guid2.Data4[7] = 1;  // only the last bytes set: still no player
    EXPECT_EQ(viewer.OpenPlayer(clip->vid, u""), E_FAIL);
    EXPECT_EQ(windows.Opened(), 0);

    clip = PlayerClip();
    struct Case {
        const char* name;
        PlayerShape shape;
    };
    PlayerShape open_fails, caps_fail, no_imp_ex, no_frames;
    open_fails.open = E_FAIL;
    caps_fail.caps_result = E_NOTIMPL;
    no_imp_ex.has_imp_ex = false;
    no_frames.frames = 0;
    for (const Case& c : {Case{"Open fails", open_fails}, Case{"GetCaps fails", caps_fail},
                          Case{"no INolImpEx", no_imp_ex}, Case{"no frames", no_frames}}) {
        SCOPED_TRACE(c.name);
        auto player = clips_test::MakePlayer(c.shape);
        EXPECT_TRUE(FAILED(viewer.OpenPlayerOver(player.get(), clip->vid, u"")));
        EXPECT_FALSE(viewer.IsOpen());
        EXPECT_EQ(viewer.Player(), nullptr);
        EXPECT_EQ(windows.Current(), nullptr);
        EXPECT_EQ(player->Sinks(), 0u);
        EXPECT_EQ(player->RefCount(), 1u);
        EXPECT_EQ(viewer.Caps(), 0);
    }
    // A player without position reports still opens; importer mode opens after it.
    PlayerShape silent;
    silent.has_positions = false;
    auto player = clips_test::MakePlayer(silent);
    ASSERT_EQ(viewer.OpenPlayerOver(player.get(), clip->vid, u""), S_OK);
    viewer.Close();
    auto movie = MakeMovie({});
    EXPECT_EQ(viewer.OpenImporter(movie.get(), 4, u"clip.avi"), S_OK);
    EXPECT_EQ(viewer.Player(), nullptr);
    EXPECT_EQ(viewer.Caps(), 0);
}

}  // namespace

// The trimming dialog over a player: the transport buttons drive the player and the positions it
// reports move the dialog's current frame.
TEST(TrimmingRun, TheDialogDrivesAPlayerAndFollowsItsPositions) {
    JobItem item;
    item.ve_frate_idx = 4;
    item.ve_rate_conv = 0;
    SelectTimeConverter(item);
    auto clip = PlayerClip();
    clips::HeadlessPreviewWindows windows;
    CViewer1 viewer(windows);
    auto player = clips_test::MakePlayer();
    ASSERT_EQ(viewer.OpenPlayerOver(player.get(), clip->vid, u""), S_OK);

    nolui::ScriptedRunner runner;
    runner.Then([&](nolui::DialogModel& d) {
        using D = clips::TrimmingDialog;
        d.Click(D::kFirstTransport + int(clips::TransportButton::kPlayForward));
        // A playing player reports again and again; the report of the first frame the dialog
        // asked for may still be on its way and must not be the last word.
        ASSERT_TRUE(WaitFor([&] {
            player->Report(33);
            nolui::GuiQueue().Pump();
            return d.Text(D::kCurrent) == u"33";
        }));
        d.Click(IDCANCEL);
    });
    EXPECT_EQ(clips::RunTrimmingDialog(nullptr, item, *clip, viewer), IDCANCEL);
    EXPECT_EQ(runner.Pending(), 0u);
    const auto calls = player->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Play"), calls.end());
    viewer.Close();
}

// Trimming a clip of the edit list: the preview opens over the importer, the dialog runs over it,
// OK writes the points; what cannot open is reported and leaves the clip as it was.
TEST(TrimmingRun, TheDialogRunsOverTheImportersPreviewAndFailuresAreReported) {
    ScopedRegistryDir registry;
    JobItem item;
    item.ve_frate_idx = 4;
    item.ve_rate_conv = 0;
    SelectTimeConverter(item);
    auto clip = std::make_unique<SourceClip>();
    clip->Clear();
    SetClipPath(clip->vid.path, &clip->vid.name_ofs, u"/media/clip.avi", 15);
    clip->vid.frate = {30000, 1001};
    clip->vid.duration = {100 * 1001, 30000};
    clip->vid.out_p = 100 * 4004;
    std::vector<std::u16string> warnings;
    const auto warn = [&](const std::u16string& text) { warnings.push_back(text); };

    nolui::ScriptedRunner runner;
    bool in_frame_shown = false;
    runner.Then([&](nolui::DialogModel& d) {
        using D = clips::TrimmingDialog;
        // The preview shows the In frame first.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!in_frame_shown && std::chrono::steady_clock::now() < deadline) {
            nolui::GuiQueue().Pump();
            in_frame_shown = d.Text(D::kTime) != u"00:00:00.0000" || d.Text(D::kDuration) == u"33";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        d.Type(D::kOutputIn, u"40");
        d.LeaveFocus(D::kOutputIn);
        d.Type(D::kOutputOut, u"10");
        d.LeaveFocus(D::kOutputOut);
        d.Click(IDOK);
    });
    auto movie = MakeMovie({});
    EXPECT_EQ(clips::RunTrimmingOver(nullptr, item, *clip, movie.get(), warn), IDOK);
    EXPECT_TRUE(in_frame_shown);
    EXPECT_EQ(clip->vid.in_p, 10u * 4004);
    EXPECT_EQ(clip->vid.out_p, 40u * 4004);
    EXPECT_TRUE(warnings.empty());

    MovieShape no_frames_by_index;
    no_frames_by_index.ex2 = false;
    auto old = MakeMovie(no_frames_by_index);
    EXPECT_TRUE(FAILED(clips::RunTrimmingOver(nullptr, item, *clip, old.get(), warn)));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind(u"m_vwr.Open failed: 0x", 0), 0u);

    clip->vid.guid = GUID{0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    EXPECT_TRUE(FAILED(clips::RunTrimming(nullptr, item, *clip, false, warn)));
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(clip->vid.in_p, 10u * 4004);
    EXPECT_EQ(runner.Pending(), 0u);
}
