// The preview players, created as the application creates them (the class registered under
// Players\<ext>), on clips ffmpeg makes whose frames carry their number in their red level:
// frames asked for are shown and reported, the frame due at a driven clock is shown while
// playing (forward, fast with the slow-down near the end, backward), transport steps, the end
// of the clip stops the timer, and what cannot be played fails instead of opening half-way.
// Closing stops the timer and the worker; a tick or a request after it does nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "avi_test_support.h"
#include "platform/registry.h"
#include "platform/ui/timers.h"
#include "platform/ui/video_surface.h"

using namespace avitest;

namespace {

constexpr int kFrames = 40;  // at 25 fps
constexpr int kRedStep = 6;  // frame n has red n * 6

// The clip `name` (its extension picks the format): 64 x 48, 25 fps, frame n red n * 6.
std::string MakeClip(const ScratchDir& dir, const std::string& name) {
    const std::string path = dir / name;
    const std::string source = "-f lavfi -i color=c=black:s=64x48:r=25 -frames:v " +
                               std::to_string(kFrames) +
                               " -vf \"format=rgb24,geq=r='N*6':g='100':b='60'\" ";
    const std::string codec = name.ends_with(".avi") ? "-c:v rawvideo -pix_fmt bgr24"
                                                     : "-c:v mpeg4 -q:v 1 -pix_fmt yuv420p";
    EXPECT_TRUE(Ffmpeg(source + codec + " '" + path + "'")) << name;
    return path;
}

// The number a shown picture carries (from the red level in its middle).
LONG NumberShown(const nolui::VideoSurface& surface) {
    auto p = surface.Shown();
    if (!p) return -1;
    const int red = (p->At(p->width / 2, p->height / 2) >> 16) & 0xFF;
    return (red + kRedStep / 2) / kRedStep;
}

// Records the positions a player reports, from whichever thread reports them.
class PositionLog final : public ComObject<PositionLog, _INolPlayEvents> {
  public:
    void* GetInterface(REFIID riid) {
        return riid == DIID__INolPlayEvents ? static_cast<_INolPlayEvents*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE CurrentPos(FrameInfo* info) override {
        std::lock_guard<std::mutex> g(m_);
        seen_.push_back(*info);
        cv_.notify_all();
        return S_OK;
    }
    // The next report (bounded wait); idx -1 when none came.
    FrameInfo Next(int ms = 20000) {
        std::unique_lock<std::mutex> g(m_);
        FrameInfo f{};
        f.idx = -1;
        if (!cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return read_ < seen_.size(); }))
            return f;
        return seen_[read_++];
    }
    bool Quiet(int ms = 150) { return Next(ms).idx == -1; }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<FrameInfo> seen_;
    size_t read_ = 0;
};

struct Kind {
    const char* file;
    LONG caps;
    bool reverse;  // RPlay / FastRewind work
};
const Kind kKinds[] = {{"clip.avi", 765, false}, {"clip.mp4", 1023, true}};

// One player opened on one clip, with a driven clock and a headless window.
class Playing {
  public:
    Playing(const ScratchDir& dir, const Kind& kind) : before_(nolui::SetClock(&clock)) {
        path = MakeClip(dir, kind.file);
        const std::string ext = path.substr(path.rfind('.') + 1);
        std::string text;
        EXPECT_EQ(RegGetString(HKEY_LOCAL_MACHINE,
                               ("SOFTWARE\\Orvane\\Veltrane Encoder\\Players\\" + ext).c_str(), "",
                               &text),
                  ERROR_SUCCESS);
        CLSID clsid{};
        EXPECT_TRUE(GuidFromString(text, &clsid));
        EXPECT_EQ(
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_INolPlay, player.put_void()),
            S_OK);
        ComPtr<IConnectionPointContainer> c;
        player->QueryInterface(IID_IConnectionPointContainer, c.put_void());
        c->FindConnectionPoint(DIID__INolPlayEvents, point.put());
        point->Advise(log->GetUnknown(), &cookie_);
    }
    ~Playing() {
        player->Close();
        point->Unadvise(cookie_);
        nolui::SetClock(before_);
    }
    HRESULT Open() {
        Bstr b(path);
        return player->Open(nolui::HandleOf(&surface), b.get());
    }
    void Tick() {
        UINT w = 123;
        ULONG l = 0;
        player->EventHook(nolui::HandleOf(&surface), nolui::WM_TIMER, &w, &l);
    }
    // Shows frame n and takes its report.
    void Goto(LONG n) {
        ASSERT_EQ(player->GetFrame(n), S_OK);
        ASSERT_EQ(log->Next().idx, n);
    }
    double Speed() {
        double s = -99;
        player->GetSpeed(&s);
        return s;
    }

    nolui::ManualClock clock{5000};
    nolui::HeadlessSurface surface{64, 48};
    std::string path;
    ComPtr<INolPlay> player;
    ComPtr<IConnectionPoint> point;
    ComPtr<PositionLog> log = MakeComObject<PositionLog>();

  private:
    nolui::Clock* before_;
    DWORD cookie_ = 0;
};

}  // namespace

TEST(PreviewPlayer, FramesAskedForAreShownAndReported) {
    ScratchDir dir;
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.file);
        Playing p(dir, kind);
        ASSERT_EQ(p.Open(), S_OK);
        LONG caps = 0, count = 0;
        EXPECT_EQ(p.player->GetCaps(&caps), S_OK);
        EXPECT_EQ(caps, kind.caps);
        ComPtr<INolImpEx> ex;
        ASSERT_EQ(p.player->QueryInterface(IID_INolImpEx, ex.put_void()), S_OK);
        EXPECT_EQ(ex->GetFrameCount(&count), S_OK);
        EXPECT_EQ(count, kFrames);
        LONGLONG time = 0;
        LONG scale = 0, frame = 0;
        ASSERT_EQ(ex->FrameToTime(10, &time, &scale), S_OK);
        EXPECT_EQ(time * 25, LONGLONG(scale) * 10);  // 0.4 s
        ASSERT_EQ(ex->TimeToFrame(48000, 120000, &frame), S_OK);
        EXPECT_EQ(frame, 10);
        EXPECT_EQ(p.Speed(), 0.0);

        for (LONG n : {0, 17, 39, 3}) {
            SCOPED_TRACE(n);
            ASSERT_EQ(p.player->GetFrame(n), S_OK);
            const FrameInfo f = p.log->Next();
            EXPECT_EQ(f.idx, n);
            ASSERT_GT(f.scale, 0);
            EXPECT_EQ(f.time * 25, LONGLONG(f.scale) * n);
            EXPECT_EQ(NumberShown(p.surface), n);
        }
        // Past the end: the AVI player shows the last frame, the movie player nothing.
        p.player->GetFrame(kFrames + 5);
        if (kind.caps == 765) {
            EXPECT_EQ(p.log->Next().idx, kFrames - 1);
        } else {
            EXPECT_TRUE(p.log->Quiet());
            EXPECT_EQ(NumberShown(p.surface), 3);
        }
        p.Goto(20);
        ASSERT_EQ(p.player->End(), S_OK);
        EXPECT_EQ(p.log->Next().idx, kFrames - 1);
        ASSERT_EQ(p.player->Begin(), S_OK);
        EXPECT_EQ(p.log->Next().idx, 0);
        EXPECT_EQ(NumberShown(p.surface), 0);
    }
}

// With the clock driven: each tick shows the frame due (start + elapsed x rate x fps), Stop ends
// the timer at the exact frame (the movie player then steps one on, as its controller does).
TEST(PreviewPlayer, PlayingShowsTheFrameDueAndStopEndsTheTimer) {
    ScratchDir dir;
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.file);
        Playing p(dir, kind);
        ASSERT_EQ(p.Open(), S_OK);
        p.Goto(4);
        ASSERT_EQ(p.player->Play(), S_OK);
        EXPECT_TRUE(p.surface.TimerRunning(123));
        EXPECT_EQ(p.Speed(), 1.0);
        p.clock.Advance(400);  // 10 frames at 25 fps
        p.Tick();
        EXPECT_EQ(p.log->Next().idx, 14);
        EXPECT_EQ(NumberShown(p.surface), 14);
        p.clock.Advance(10);  // within the same frame: nothing new
        p.Tick();
        EXPECT_TRUE(p.log->Quiet());
        p.clock.Advance(30);  // frame 15 due
        ASSERT_EQ(p.player->Stop(), S_OK);
        EXPECT_FALSE(p.surface.TimerRunning(123));
        const LONG stopped_at = kind.caps == 765 ? 15 : 16;
        EXPECT_EQ(p.log->Next().idx, stopped_at);
        p.clock.Advance(1000);
        p.Tick();
        EXPECT_TRUE(p.log->Quiet());

        // Steps from a stopped player; RStep at 0 stays at 0.
        ASSERT_EQ(p.player->Pause(), S_OK);
        EXPECT_EQ(p.log->Next().idx, stopped_at + 1);
        p.Goto(0);
        ASSERT_EQ(p.player->RStep(), S_OK);
        EXPECT_EQ(p.log->Next().idx, 0);
    }
}

// Playing to the end shows the last frame and stops the timer; fast forward (AVI) drops back to
// 1.0 within the last 30 frames and never reports past the last frame.
TEST(PreviewPlayer, TheEndStopsPlayingAndFastForwardSlowsDownNearIt) {
    ScratchDir dir;
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.file);
        Playing p(dir, kind);
        ASSERT_EQ(p.Open(), S_OK);
        p.Goto(0);
        ASSERT_EQ(p.player->FastForward(), S_OK);
        EXPECT_EQ(p.Speed(), 2.0);
        p.clock.Advance(240);  // 12 frames due at twice 25 fps
        p.Tick();
        EXPECT_EQ(p.log->Next().idx, 12);
        EXPECT_EQ(p.Speed(), kind.caps == 765 ? 1.0 : 2.0);
        p.clock.Advance(40);  // one frame at 1.0, two at 2.0
        p.Tick();
        EXPECT_EQ(p.log->Next().idx, kind.caps == 765 ? 13 : 14);
        p.clock.Advance(60000);
        p.Tick();
        EXPECT_EQ(p.log->Next().idx, kFrames - 1);
        EXPECT_FALSE(p.surface.TimerRunning(123));
        p.Tick();
        EXPECT_TRUE(p.log->Quiet());
    }
}

// Backward: the movie player plays back from the current frame; the AVI player has no reverse
// play but still steps back.
TEST(PreviewPlayer, ReversePlayStepsBack) {
    ScratchDir dir;
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.file);
        Playing p(dir, kind);
        ASSERT_EQ(p.Open(), S_OK);
        p.Goto(20);
        if (!kind.reverse) {
            EXPECT_EQ(p.player->RPlay(), E_NOTIMPL);
            EXPECT_EQ(p.player->FastRewind(), E_NOTIMPL);
            EXPECT_FALSE(p.surface.TimerRunning(123));
            ASSERT_EQ(p.player->RStep(), S_OK);
            EXPECT_EQ(p.log->Next().idx, 19);
            continue;
        }
        ASSERT_EQ(p.player->RPlay(), S_OK);
        p.clock.Advance(200);
        p.Tick();
        EXPECT_EQ(p.log->Next().idx, 15);
        EXPECT_EQ(NumberShown(p.surface), 15);
        ASSERT_EQ(p.player->FastRewind(), S_OK);
        p.clock.Advance(200);
        p.Tick();
        EXPECT_EQ(p.log->Next().idx, 5);
        p.clock.Advance(1000);
        p.Tick();
        EXPECT_EQ(p.log->Next().idx, 0);
        EXPECT_FALSE(p.surface.TimerRunning(123));
        // A jump while playing plays on from there.
        ASSERT_EQ(p.player->SetSpeed(1.0), S_OK);
        ASSERT_EQ(p.player->GetFrame(30), S_OK);
        EXPECT_EQ(p.log->Next().idx, 30);
        EXPECT_TRUE(p.surface.TimerRunning(123));
        p.clock.Advance(80);
        p.Tick();
        EXPECT_EQ(p.log->Next().idx, 32);
    }
}

// What cannot be played fails at Open and leaves the player closed; calls on a closed player do
// nothing; Close stops the timer, and ticks or requests after it do nothing.
TEST(PreviewPlayer, WhatCannotPlayFailsAndClosedPlayersDoNothing) {
    ScratchDir dir;
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.file);
        Playing p(dir, kind);
        const HRESULT closed = kind.caps == 765 ? E_UNEXPECTED : S_OK;
        EXPECT_EQ(p.player->Play(), closed);
        EXPECT_EQ(p.player->GetFrame(3), closed);
        ComPtr<INolImpEx> ex;
        ASSERT_EQ(p.player->QueryInterface(IID_INolImpEx, ex.put_void()), S_OK);
        LONG frame = 0;
        LONGLONG time = 0;
        LONG scale = 0;
        EXPECT_TRUE(FAILED(ex->TimeToFrame(1000, 120000, &frame)));  // no rate: no division
        EXPECT_TRUE(FAILED(ex->FrameToTime(3, &time, &scale)));
        EXPECT_TRUE(p.log->Quiet(50));

        // No living surface behind the handle; no importer for the extension; not a movie.
        Bstr path(p.path);
        nolui::VideoSurface* gone = nullptr;
        {
            nolui::HeadlessSurface brief;
            gone = &brief;
        }
        EXPECT_EQ(p.player->Open(nolui::HandleOf(gone), path.get()), E_INVALIDARG);
        std::filesystem::copy_file(p.path, dir / "clip.nothing",
                                   std::filesystem::copy_options::overwrite_existing);
        Bstr other(dir / "clip.nothing");
        EXPECT_TRUE(FAILED(p.player->Open(nolui::HandleOf(&p.surface), other.get())));
        const std::string text = dir / (std::string("text.") + (kind.caps == 765 ? "avi" : "mp4"));
        WriteBytes(text, std::vector<uint8_t>(1000, 'x'));
        Bstr junk(text);
        EXPECT_TRUE(FAILED(p.player->Open(nolui::HandleOf(&p.surface), junk.get())));
        LONG count = 5;
        EXPECT_EQ(ex->GetFrameCount(&count), S_OK);
        EXPECT_LE(count, 0);

        ASSERT_EQ(p.Open(), S_OK);
        p.Goto(2);
        ASSERT_EQ(p.player->Play(), S_OK);
        ASSERT_EQ(p.player->Close(), S_OK);
        EXPECT_FALSE(p.surface.TimerRunning(123));
        p.clock.Advance(400);
        p.Tick();
        p.player->GetFrame(9);
        EXPECT_TRUE(p.log->Quiet());
        // The window's destruction closes an open player too.
        ASSERT_EQ(p.Open(), S_OK);
        ASSERT_EQ(p.player->Play(), S_OK);
        UINT w = 0;
        ULONG l = 0;
        p.player->EventHook(nolui::HandleOf(&p.surface), nolui::WM_DESTROY, &w, &l);
        EXPECT_FALSE(p.surface.TimerRunning(123));
        EXPECT_EQ(p.player->GetFrame(1), closed);
    }
}

// Requests from the preview's worker while the window's thread ticks and steps; closing in the
// middle returns at once and nothing is reported after it (ThreadSanitizer runs this).
TEST(PreviewPlayer, RequestsFromAnotherThreadWhileTickingAndClosingMidRun) {
    ScratchDir dir;
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.file);
        Playing p(dir, kind);
        ASSERT_EQ(p.Open(), S_OK);
        ASSERT_EQ(p.player->Play(), S_OK);
        std::atomic<bool> stop{false};
        std::thread asker([&] {
            for (LONG i = 0; !stop.load(); i = (i + 7) % kFrames) p.player->GetFrame(i);
        });
        for (int i = 0; i < 200; ++i) {
            p.clock.Advance(7);
            p.Tick();
            if (i % 50 == 0) p.player->Play();
        }
        const auto before = std::chrono::steady_clock::now();
        ASSERT_EQ(p.player->Close(), S_OK);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
        stop.store(true);
        asker.join();
        while (p.log->Next(100).idx != -1) {
        }
        p.player->GetFrame(3);
        EXPECT_TRUE(p.log->Quiet());
        EXPECT_FALSE(p.surface.TimerRunning(123));
    }
}
