// The encoding dialog's controller against a fake server whose events come from another
// thread: progress figures and their throttle, output names per pass, the three ways of
// opening, failures and how each run ends, the performance report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include <memory>
#include <string>
#include <thread>

#include "EncodeRun.h"
#include "NolLumo.h"
#include "NolSrcList.h"
#include "platform/text.h"
#include "encode_fakes.h"
#include "scratch.h"

using namespace encode_test;
using lumo::AudioOutEnd;
using lumo::EncodeRun;
namespace id = lumo::encode_id;

namespace {

constexpr const char* kNow = "2026/12/14 10:20:30";

// A count as the dialog shows it (with the user's thousands separator).
std::string Num(int64_t v) {
    char16_t buf[64];
    n2s_s(buf, v, 64);
    return Utf16ToUtf8(buf);
}

class EncodeRunTest : public testing::Test {
  protected:
    void SetUp() override {
        serv_ = MakeComObject<FakeServer>();
        log_ = MakeComObject<FakeTracer>();
        prof_ = MakeComObject<FakeProfile>();
        item_ = std::make_unique<JobItem>();
        INolClipList* list = nullptr;
        ASSERT_EQ(lumo::CNolSrcList::Create(IID_INolClipList, reinterpret_cast<void**>(&list)),
                  S_OK);
        item_->SetSourceList(list);
        std::u16string out0 = u"/out/a.m2v", out1 = u"/out/b.m2v", aud = u"/out/a.wav";
        out0.copy(item_->vid_file0, out0.size());
        out1.copy(item_->vid_file1, out1.size());
        aud.copy(item_->aud_file, aud.size());
        item_->xe_file_enable = 1;
        item_->ae_file_enable = 0;
        SetFrames(300);
    }

    // Two clips of 29.97 frames making `frames` together (the run goes through the list).
    void SetFrames(uint32_t frames, bool single_untrimmed = false) {
        std::vector<SourceClip>& clips = *item_->Clips();
        clips.clear();
        const uint32_t parts = single_untrimmed ? 1 : 2;
        for (uint32_t i = 0; i < parts; ++i) {
            SourceClip c;
            c.Clear();
            c.vid.frate = Frac32u{30000, 1001};
            const uint32_t n = i == 0 ? frames - frames / parts * (parts - 1) : frames / parts;
            c.vid.in_p = single_untrimmed ? 0 : 4004;
            c.vid.out_p = c.vid.in_p + uint64_t(n) * 4004;
            std::u16string path = i == 0 ? u"/in/one.avi" : u"/in/two.avi";
            SetClipPath(c.vid.path, &c.vid.name_ofs, path.data(), path.size());
            clips.push_back(c);
        }
        SetItemSourceRate(*item_, clips.front());
        item_->ve_frate_idx = 4;
        SelectTimeConverter(*item_);
    }

    std::unique_ptr<EncodeRun> Make(int key_frame = 0) {
        lumo::EncodeServices s;
        s.serv = serv_.get();
        s.log = log_.get();
        s.prof = prof_.get();
        // The writers are only handed on to the server (never called by the fake).
        s.exp0 = reinterpret_cast<INolExp*>(&writers_[0]);
        s.exp1 = reinterpret_cast<INolExp*>(&writers_[1]);
        s.post = &post_;
        s.now = [this] { return clock_.load(); };
        s.local_time = [] { return std::string(kNow); };
        s.error_count = [this] { return log_->errors.load(); };
        s.audio_out = [this](JobItem&, std::shared_ptr<lumo::HeldOutput>* held) {
            ++audio_runs_;
            if (held && audio_end_ == AudioOutEnd::kDone) *held = held_audio_;
            return audio_end_;
        };
        s.outputs_refused = [this](const JobItem&) { return refused_; };
        s.create_importer = [](const GUID&, INolImp** imp) {
            return lumo::CNolSrcList::Create(IID_INolImp, reinterpret_cast<void**>(imp));
        };
        s.importer_registered = [this](const GUID& clsid) {
            return std::find(unregistered_.begin(), unregistered_.end(), clsid) ==
                   unregistered_.end();
        };
        auto run = std::make_unique<EncodeRun>(*item_, key_frame, std::move(s));
        run->on_end = [this](int r) { end_codes_.push_back(r); };
        return run;
    }

    // Runs `events` on an engine thread, then the posted steps on this (the GUI) thread.
    template <class Fn>
    void Engine(Fn events) {
        std::thread t(events);
        t.join();
        post_.RunPending();
    }

    // Starts `run`, lets the engine begin its pass and do one group of pictures, then cancels
    // the run when asked.
    void StartOnePass(EncodeRun& run, bool cancel) {
        run.Start();
        Engine([&] {
            serv_->Started(0, 1);
            clock_ = 5000;
            serv_->Gop(30, 60);
        });
        if (cancel) run.Cancel();
    }

    // The engine says the error `text` (on its own thread).
    void EngineError(const char* text) {
        Bstr said(text);
        log_->Error(said.get());
    }

    // The item's video outputs take the name `video`, where nothing stands yet.
    void NameVideo(const std::filesystem::path& video) {
        std::filesystem::remove(video);
        const std::string narrow = video.string();
        const std::u16string name(narrow.begin(), narrow.end());
        std::fill(std::begin(item_->vid_file0), std::end(item_->vid_file0), u'\0');
        std::fill(std::begin(item_->vid_file1), std::end(item_->vid_file1), u'\0');
        name.copy(item_->vid_file0, name.size());
        name.copy(item_->vid_file1, name.size());
    }

    ComPtr<FakeServer> serv_;
    ComPtr<FakeTracer> log_;
    ComPtr<FakeProfile> prof_;
    std::unique_ptr<JobItem> item_;
    lumo::ManualPost post_;
    std::atomic<uint32_t> clock_{1000};
    AudioOutEnd audio_end_ = AudioOutEnd::kDone;
    int audio_runs_ = 0;
    std::string refused_;  // what the output check says ("": every output can be written)
    std::shared_ptr<lumo::HeldOutput> held_audio_;  // what a complete audio file hands on
    std::vector<GUID> unregistered_;                // importer classes the registry does not know
    std::vector<int> end_codes_;
    void* writers_[2] = {};
};

TEST_F(EncodeRunTest, ProgressFiguresOfOnePass) {
    auto run = Make(1);
    run->Start();
    ASSERT_FALSE(run->Ended());
    EXPECT_EQ(serv_->runs, 1);
    EXPECT_EQ(serv_->key_frame, 1);
    EXPECT_EQ(serv_->Sinks(), 1u);
    EXPECT_FALSE(run->CancelEnabled());
    Engine([&] {
        serv_->Started(0, 1);
        clock_ = 3000;
        serv_->Gop(150, 300, 2 * 1024 * 1024 + 5, 5.5, 6.25, 3.0, 4.5, 6.75, 1);
    });
    EXPECT_EQ(run->Text(id::kTotalFrames), "300");
    EXPECT_EQ(run->Text(id::kPassLabel), "1/1");
    EXPECT_EQ(run->Text(id::kOutputName), "/out/a.m2v");
    EXPECT_EQ(run->Text(id::kEncodedFrames), "150");
    EXPECT_EQ(run->Text(id::kEncodedFields), "300");
    EXPECT_EQ(run->Text(id::kElapsed), "00:00:02");
    EXPECT_EQ(run->Text(id::kTimeLeft), "00:00:02");
    EXPECT_EQ(run->Text(id::kFileSize), Num(2048));
    EXPECT_EQ(run->Text(id::kQuantI), "3.00");
    EXPECT_EQ(run->Text(id::kQuantP), "4.50");
    EXPECT_EQ(run->Text(id::kQuantB), "6.75");
    EXPECT_EQ(run->Text(id::kCurrentRate), "5.50");
    EXPECT_EQ(run->Text(id::kAverageRate), "6.25");
    // 150 frames in 2 s of a 29.97 item: 2.5 s of video a second.
    EXPECT_EQ(run->Text(id::kSpeed), "2.50");
    EXPECT_EQ(run->Bar(id::kPassBar), 50);
    EXPECT_EQ(run->Bar(id::kTotalBar), 50);
    EXPECT_EQ(run->Caption(), "50 %");
    EXPECT_EQ(run->TrayTip(), "50 %");
    EXPECT_EQ(run->Text(id::kGopState), "Closed");
    EXPECT_TRUE(run->CancelEnabled());
    EXPECT_TRUE(log_->Has("T1:>> Encoding started at 2026/12/14 10:20:30 (1/1)"));
    EXPECT_TRUE(log_->Has("T3:150 (300): cur 5.50, avg 6.25, I 3.00, P 4.50, B 6.75 (closed)"));

    // Within a second of the last shown GOP only the last GOP of the pass is shown.
    Engine([&] {
        clock_ = 3500;
        serv_->Gop(200, 400);
        serv_->Gop(300, 600, 0, 0, 0, 0, 0, 0, 0);
    });
    EXPECT_EQ(run->Text(id::kEncodedFrames), "300");
    EXPECT_EQ(run->Bar(id::kPassBar), 100);
    EXPECT_EQ(run->Caption(), "100 %");
    EXPECT_EQ(run->Text(id::kGopState), "Open");

    prof_->result = ProfileResult{10.0, 1, 2, 3, 4, 5, 85, 30000.0 / 1001, 300, 0};
    Engine([&] { serv_->Stopped(); });
    EXPECT_TRUE(run->Ended());
    EXPECT_EQ(run->Result(), IDOK);
    EXPECT_EQ(serv_->closes, 1);
    EXPECT_TRUE(log_->Has("T1:>> Encoding stopped at 2026/12/14 10:20:30"));
    EXPECT_TRUE(log_->HasPrefix("T1:\n>>>> Performance <<<<"));
    run->Destroy();
    EXPECT_EQ(serv_->Sinks(), 0u);
}

TEST_F(EncodeRunTest, AFastRunShowsOnlyTheLastGop) {
    auto run = Make();
    int shown = 0;
    run->on_change = [&](int id) { shown += id == id::kEncodedFrames; };
    run->Start();
    Engine([&] {
        serv_->Started(0, 1);
        clock_ = 1500;
        for (LONG f = 15; f <= 300; f += 15) serv_->Gop(f, 2 * f);
    });
    // The first GOP (a second after the clock's start), then only the last.
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(run->Text(id::kEncodedFrames), "300");
    EXPECT_EQ(run->Bar(id::kPassBar), 100);
    EXPECT_EQ(run->Bar(id::kTotalBar), 100);
    EXPECT_EQ(run->Text(id::kTimeLeft), "00:00:00");
}

TEST_F(EncodeRunTest, OutputNamesOverPasses) {
    struct Case {
        int passes, vbr_passes;
        std::vector<std::string> names;
        std::vector<std::string> totals;
    };
    const Case cases[] = {
        {2, 1, {"/out/a.m2v", "/out/a.m2v"}, {"600", "600"}},
        {3, 2, {"/out/a.m2v", "/out/a.m2v", "/out/b.m2v"}, {"900", "900", "900"}},
        {4,
         3,
         {"/out/a.m2v", "/out/a.m2v", "/out/b.m2v", "/out/a.m2v"},
         {Num(1200), Num(1200), Num(1200), Num(1200)}},
    };
    for (const Case& c : cases) {
        item_->ve_VBR_pass = c.vbr_passes;
        auto run = Make();
        run->Start();
        for (int p = 0; p < c.passes; ++p) {
            Engine([&] {
                serv_->Started(p, c.passes);
                serv_->Started(p, c.passes);  // a repeated start of the same pass is ignored
            });
            EXPECT_EQ(run->Text(id::kOutputName), c.names[size_t(p)])
                << c.passes << " passes, pass " << p;
            EXPECT_EQ(run->Text(id::kTotalFrames), c.totals[size_t(p)]);
            EXPECT_EQ(run->Text(id::kPassLabel),
                      std::to_string(p + 1) + "/" + std::to_string(c.passes));
        }
        // Halfway through the second pass of a two-pass run: three quarters of the work.
        if (c.passes == 2) {
            Engine([&] {
                clock_ = clock_ + 2000;
                serv_->Gop(150, 300);
            });
            EXPECT_EQ(run->Caption(), "75 %");
            EXPECT_EQ(run->Bar(id::kPassBar), 50);
        }
    }
}

TEST_F(EncodeRunTest, TheThreeWaysOfOpening) {
    struct Case {
        const char* name;
        int ae_file_enable, ae_exec_mode;
        bool audio_name, exp1;
        int audio_runs;
    };
    const Case cases[] = {
        {"no audio file", 0, 1, false, false, 0},
        {"MPEG audio file", 1, 1, true, true, 0},
        {"WAVE file first", 1, 2, false, false, 1},
        {"AIFF file first", 1, 3, false, false, 1},
    };
    for (const Case& c : cases) {
        serv_->opens.clear();
        audio_runs_ = 0;
        item_->ae_file_enable = c.ae_file_enable;
        item_->ae_exec_mode = c.ae_exec_mode;
        auto run = Make();
        run->Start();
        ASSERT_EQ(serv_->opens.size(), 1u) << c.name;
        const OpenCall& o = serv_->opens[0];
        EXPECT_EQ(o.audio_name, c.audio_name) << c.name;
        if (c.audio_name) {
            EXPECT_EQ(o.dst1, "/out/a.wav") << c.name;
        }
        EXPECT_EQ(o.exp1, c.exp1) << c.name;
        EXPECT_EQ(o.src, "") << c.name;
        EXPECT_EQ(o.dst00, "/out/a.m2v") << c.name;
        EXPECT_EQ(o.dst01, "/out/b.m2v") << c.name;
        EXPECT_EQ(audio_runs_, c.audio_runs) << c.name;
        // The audio file is not handed to the server, and the item keeps asking for it.
        if (c.audio_runs) {
            EXPECT_EQ(o.ae_file_enable, 0) << c.name;
        }
        EXPECT_EQ(item_->ae_file_enable, c.ae_file_enable) << c.name;
    }
}

TEST_F(EncodeRunTest, ASingleUntrimmedClipRunsThroughItsOwnImporter) {
    // The importer the server reads: the item's clip list, or one of the clip's own class.
    const auto reads_the_list = [this](const OpenCall& o) {
        return lumo::CNolSrcList::FromUnknown(o.importer) ==
               lumo::CNolSrcList::FromUnknown(item_->src_list);
    };
    SetFrames(300, /*single_untrimmed=*/true);
    auto run = Make();
    run->Start();
    ASSERT_EQ(serv_->opens.size(), 1u);
    EXPECT_FALSE(reads_the_list(serv_->opens[0]));
    EXPECT_EQ(serv_->opens[0].src, "/in/one.avi");
    EXPECT_TRUE(log_->Has("T1:> Input file"));
    EXPECT_TRUE(log_->Has("T1:>> Video file: /in/one.avi"));

    serv_->opens.clear();
    SetFrames(300);
    auto listed = Make();
    listed->Start();
    ASSERT_EQ(serv_->opens.size(), 1u);
    EXPECT_TRUE(reads_the_list(serv_->opens[0]));
    EXPECT_TRUE(log_->Has("T1:> Input file(s)"));
    EXPECT_TRUE(log_->Has("T1:>> Video file #2: /in/two.avi"));
    EXPECT_TRUE(log_->Has("T1:\n> Output file(s)"));
    EXPECT_TRUE(log_->Has("T1:>> Video file #1: /out/a.m2v"));
}

TEST_F(EncodeRunTest, HowRunsEndBeforeTheEngineStarts) {
    struct Case {
        const char* name;
        bool no_output;
        HRESULT check, open, run;
        std::string error;  // the logged error, empty: none
        int end;
        size_t opens;
        int closes;
    };
    const Case cases[] = {
        {"no output", true, S_OK, S_OK, S_OK, "", 0, 0, 0},
        {"parameters refused", false, E_INVALIDARG, S_OK, S_OK, "", IDCANCEL, 0, 0},
        {"open fails", false, S_OK, E_ACCESSDENIED, S_OK, "E:Open failed (", IDCANCEL, 1, 0},
        {"run fails", false, S_OK, S_OK, E_OUTOFMEMORY, "E:Encoding failed (", IDCANCEL, 1, 1},
    };
    for (const Case& c : cases) {
        SetUp();
        if (c.no_output) item_->xe_file_enable = 0;
        serv_->check_result = c.check;
        serv_->open_result = c.open;
        serv_->run_result = c.run;
        auto run = Make();
        run->Start();
        EXPECT_TRUE(run->Ended()) << c.name;
        EXPECT_EQ(run->Result(), c.end) << c.name;
        EXPECT_EQ(serv_->opens.size(), c.opens) << c.name;
        EXPECT_EQ(serv_->closes, c.closes) << c.name;
        if (!c.error.empty()) {
            EXPECT_TRUE(log_->HasPrefix(c.error)) << c.name;
            EXPECT_EQ(log_->errors.load(), 1u) << c.name;
        } else {
            EXPECT_EQ(log_->errors.load(), 0u) << c.name;
        }
    }
}

// An item that cannot give a picture is refused with the clip and the cause, before the server
// opens anything (never an empty stream that looks encoded).
TEST_F(EncodeRunTest, ItemsThatCannotGiveAPictureAreRefused) {
    struct Case {
        const char* name;
        std::function<void(std::vector<SourceClip>&)> change;
        std::string error;
    };
    const Case cases[] = {
        {"no clip", [](auto& clips) { clips.clear(); },
         "E:The item \"job\" has no clip to encode."},
        {"clip without a path", [](auto& clips) { clips[1].vid.path[0] = 0; },
         "E:The item \"job\" cannot be encoded: clip 2 () it names no file."},
        {"in point at the out point", [](auto& clips) { clips[0].vid.in_p = clips[0].vid.out_p; },
         "E:The item \"job\" cannot be encoded: clip 1 (/in/one.avi) its in point (604604) is "
         "not before its out point (604604)."},
        {"in point at the end of the clip",
         [](auto& clips) {
             clips[0].vid.duration = Frac64u{1001, 1000};  // 120120 ticks
             clips[0].vid.in_p = 120120;
         },
         "E:The item \"job\" cannot be encoded: clip 1 (/in/one.avi) its in point (120120) lies "
         "at or past the end of the clip (120120)."},
        {"out point of 2^64-1",
         [](auto& clips) {
             clips[1].vid.duration = Frac64u{10, 1};
             clips[1].vid.out_p = UINT64_MAX;
         },
         "E:The item \"job\" cannot be encoded: clip 2 (/in/two.avi) its out point "
         "(18446744073709551615) lies past the end of the clip (1200000)."},
    };
    for (const Case& c : cases) {
        SetUp();
        u16copy(item_->title, kTitleChars, u"job");
        c.change(*item_->Clips());
        auto run = Make();
        run->Start();
        EXPECT_TRUE(run->Ended()) << c.name;
        EXPECT_EQ(run->Result(), IDCANCEL) << c.name;
        EXPECT_TRUE(serv_->opens.empty()) << c.name;
        EXPECT_TRUE(log_->Has(c.error)) << c.name;
    }
}

// A clip of several whose importer class is not registered, or a list line that named none, is
// refused with that clip and its path before anything opens.
TEST_F(EncodeRunTest, ClipsWhoseImporterIsUnknownAreRefused) {
    constexpr GUID kGone = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    constexpr GUID kKnown = {0x0badf00d, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    struct Case {
        const char* name;
        std::function<void(std::vector<SourceClip>&)> change;
        std::string error;
    };
    const Case cases[] = {
        {"second clip's class not registered", [&](auto& clips) { clips[1].vid.guid = kGone; },
         "E:The item \"job\" cannot be encoded: clip 2 (/in/two.avi) names the importer class "
         "{12345678-1234-1234-0102-030405060708}, which is not registered."},
        {"second clip names no class", [&](auto& clips) { clips[1].vid.guid = GUID{}; },
         "E:The item \"job\" cannot be encoded: clip 2 (/in/two.avi) names no importer class."},
        {"first clip's separate audio",
         [&](auto& clips) {
             const std::u16string wav = u"/in/one.wav";
             SetClipPath(clips[0].aud.path, &clips[0].aud.name_ofs, wav.data(), wav.size());
             clips[0].aud.guid = kGone;
         },
         "E:The item \"job\" cannot be encoded: clip 1 (audio /in/one.wav) names the importer "
         "class {12345678-1234-1234-0102-030405060708}, which is not registered."},
    };
    for (const Case& c : cases) {
        SetUp();
        unregistered_ = {kGone, GUID{}};
        u16copy(item_->title, kTitleChars, u"job");
        for (SourceClip& clip : *item_->Clips()) clip.vid.guid = kKnown;
        c.change(*item_->Clips());
        auto run = Make();
        run->Start();
        EXPECT_TRUE(run->Ended()) << c.name;
        EXPECT_EQ(run->Result(), IDCANCEL) << c.name;
        EXPECT_TRUE(serv_->opens.empty()) << c.name;
        EXPECT_TRUE(log_->Has(c.error)) << c.name;
    }
}

TEST_F(EncodeRunTest, AudioFileJobsEndByTheWritersOutcome) {
    struct Case {
        const char* name;
        bool video;
        AudioOutEnd audio;
        int end;  // -1: still running (the video run started)
        size_t opens;
    };
    const Case cases[] = {
        {"audio only, done", false, AudioOutEnd::kDone, IDOK, 0},
        {"audio only, stopped", false, AudioOutEnd::kStopped, IDCANCEL, 0},
        {"audio only, failed", false, AudioOutEnd::kFailed, IDCANCEL, 0},
        {"audio then video, done", true, AudioOutEnd::kDone, -1, 1},
        {"audio then video, stopped", true, AudioOutEnd::kStopped, IDCANCEL, 0},
        {"audio then video, failed", true, AudioOutEnd::kFailed, IDCANCEL, 0},
    };
    for (const Case& c : cases) {
        serv_->opens.clear();
        item_->xe_file_enable = c.video;
        item_->ae_file_enable = 1;
        item_->ae_exec_mode = 2;
        audio_end_ = c.audio;
        auto run = Make();
        run->Start();
        EXPECT_EQ(serv_->opens.size(), c.opens) << c.name;
        if (c.end < 0) {
            EXPECT_FALSE(run->Ended()) << c.name;
        } else {
            EXPECT_TRUE(run->Ended()) << c.name;
            EXPECT_EQ(run->Result(), c.end) << c.name;
        }
    }
}

// An output that cannot be written ends the item before the WAVE file written ahead of the
// video: said once, by the check, and nothing written.
TEST_F(EncodeRunTest, AnOutputThatCannotBeWrittenEndsTheItemBeforeTheAudioFile) {
    item_->xe_file_enable = 1;
    item_->ae_file_enable = 1;
    item_->ae_exec_mode = 2;
    refused_ = "The video output </out/a.mpv> is a folder, not a file.";
    auto run = Make();
    run->Start();
    EXPECT_EQ(audio_runs_, 0);
    EXPECT_TRUE(serv_->opens.empty());
    EXPECT_TRUE(run->Ended());
    EXPECT_EQ(run->Result(), IDCANCEL);
    EXPECT_EQ(log_->errors.load(), 1u);
    EXPECT_TRUE(log_->Has("E:" + refused_));
}

TEST_F(EncodeRunTest, HowRunsEndAfterTheEngineStarted) {
    struct Case {
        const char* name;
        bool cancel, engine_error;
        int end, stops;
        bool report;
    };
    const Case cases[] = {
        {"completed", false, false, IDOK, 0, true},
        {"cancelled", true, false, IDCANCEL, 1, false},
        {"engine error", false, true, IDCANCEL, 0, false},
    };
    for (const Case& c : cases) {
        SetUp();
        prof_->result = ProfileResult{10.0, 1, 2, 3, 4, 5, 85, 30000.0 / 1001, 300, 0};
        auto run = Make();
        StartOnePass(*run, c.cancel);
        Engine([&] {
            if (c.engine_error) EngineError("Frame read error");
            serv_->Stopped();
        });
        EXPECT_EQ(run->Result(), c.end) << c.name;
        EXPECT_EQ(serv_->stops, c.stops) << c.name;
        EXPECT_EQ(serv_->closes, 1) << c.name;
        EXPECT_EQ(prof_->results, c.report ? 1 : 0) << c.name;
        EXPECT_EQ(log_->HasPrefix("T1:\n>>>> Performance"), c.report) << c.name;
    }
}

// The server says EncodingStopped again after a stop or a failure, whatever the end of its last
// pass said before: the window says the end once however often it comes (one close, one line in
// the log, one box), whether the second comes before the first was handled or while the box of
// the first shows.
TEST_F(EncodeRunTest, AStopSaidTwiceByTheServerIsSaidOnce) {
    struct Case {
        const char* name;
        bool cancel, engine_error, during_box;
        int end, boxes;
    };
    const Case cases[] = {
        {"completed", false, false, false, IDOK, 0},
        {"cancelled", true, false, false, IDCANCEL, 1},
        {"cancelled, again while its box shows", true, false, true, IDCANCEL, 1},
        {"engine error", false, true, false, IDCANCEL, 0},
    };
    const std::filesystem::path video = nol_test::ProcessScratchFolder("run_test") / "twice.m2v";
    for (const Case& c : cases) {
        SetUp();
        NameVideo(video);
        end_codes_.clear();
        int boxes = 0;
        log_->on_warning = [&](const std::string&) {
            ++boxes;
            if (c.during_box) Engine([&] { serv_->Stopped(); });
        };
        auto run = Make();
        StartOnePass(*run, c.cancel);
        Engine([&] {
            if (c.engine_error) EngineError("Frame read error");
            // The end of the pass, then (after a stop or a failure) the pass loop.
            serv_->Stopped();
            if (!c.during_box) serv_->Stopped();
        });
        // A third, late, after the end.
        Engine([&] { serv_->Stopped(); });
        EXPECT_TRUE(run->Ended()) << c.name;
        EXPECT_EQ(run->Result(), c.end) << c.name;
        EXPECT_EQ(end_codes_.size(), 1u) << c.name;
        EXPECT_EQ(serv_->closes, 1) << c.name;
        EXPECT_EQ(boxes, c.boxes) << c.name;
        const std::vector<std::string> lines = log_->Lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) {
                                    return l.rfind("T1:>> Encoding stopped at", 0) == 0;
                                }),
                  1)
            << c.name;
        log_->on_warning = nullptr;
    }
    std::filesystem::remove(video);
}

// A WAVE file written before the video takes its name only when the whole item has succeeded:
// a failed run leaves it apart, a cancelled one keeps an earlier file.
// The WAVE file written ahead follows the run: it takes its name with the others, and after a
// cancel it stops as the video did (beside a prefix the stop kept under the video's name) or,
// when the stop kept nothing of the other outputs, stays apart; an engine error abandons it.
TEST_F(EncodeRunTest, TheAudioFileWrittenFirstFollowsTheVideoRun) {
    struct Held final : lumo::HeldOutput {
        std::string ended;
        bool Commit(std::string*) override { return ended = "commit", true; }
        bool Stop(std::string*) override { return ended = "stop", true; }
        std::string Abandon() override { return ended = "abandon", ""; }
    };
    struct Case {
        const char* name;
        bool cancel, engine_error, video_kept;
        const char* ended;
    };
    const Case cases[] = {
        {"completed", false, false, true, "commit"},
        {"cancelled with the video's prefix kept", true, false, true, "stop"},
        {"cancelled before any video was kept", true, false, false, "abandon"},
        {"engine error", false, true, true, "abandon"},
    };
    const std::filesystem::path video = nol_test::ProcessScratchFolder("run_test") / "video";
    for (const Case& c : cases) {
        SetUp();
        NameVideo(video);
        auto held = std::make_shared<Held>();
        held_audio_ = held;
        item_->ae_file_enable = 1;
        item_->ae_exec_mode = 2;
        auto run = Make();
        run->Start();
        Engine([&] { serv_->Started(0, 1); });
        EXPECT_EQ(held->ended, "") << c.name;
        if (c.cancel) run->Cancel();
        Engine([&] {
            if (c.video_kept) std::ofstream(video) << "a stream";
            if (c.engine_error) EngineError("Write error");
            serv_->Stopped();
        });
        EXPECT_TRUE(run->Ended()) << c.name;
        EXPECT_EQ(held->ended, c.ended) << c.name;
    }
    std::filesystem::remove(video);
}

TEST_F(EncodeRunTest, PerformanceReportText) {
    prof_->result = ProfileResult{20.0, 10, 5, 2.5, 1.25, 0, 81.25, 25.0, 500, 0};
    auto run = Make();
    run->Start();
    Engine([&] { serv_->Stopped(); });
    const std::string want =
        "T1:\n>>>> Performance <<<<\n"
        " Source :   20.000 seconds (500 frames)\n"
        " Elapsed:   20.000 seconds\n"
        "---------------------------------------------------\n"
        " >> File reading                  2.000   10.000 %\n"
        " >> Decoding                      1.000    5.000 %\n"
        " >> Resizing                      0.500    2.500 %\n"
        " >> Deinterlacing                 0.250    1.250 %\n"
        " >> RGB -> YUY2                   0.000    0.000 %\n"
        "---------------------------------------------------\n"
        " >> MPEG encoding                16.250   81.250 %\n";
    EXPECT_TRUE(log_->Has(want));
    run.reset();
    // No frames: no report.
    SetUp();
    prof_->result = ProfileResult{};
    auto empty = Make();
    empty->Start();
    Engine([&] { serv_->Stopped(); });
    EXPECT_FALSE(log_->HasPrefix("T1:\n>>>> Performance"));
    EXPECT_EQ(empty->Result(), IDOK);
}

TEST_F(EncodeRunTest, ZeroFramesAreRefusedBeforeTheEngineStarts) {
    // Clips of a tick each: the item claims no whole frame, so it would give an empty stream.
    SetFrames(2);
    for (SourceClip& c : *item_->Clips()) c.vid.out_p = c.vid.in_p + 1;
    u16copy(item_->title, kTitleChars, u"job");
    auto run = Make();
    run->Start();
    EXPECT_TRUE(run->Ended());
    EXPECT_EQ(run->Result(), IDCANCEL);
    EXPECT_TRUE(serv_->opens.empty());
    EXPECT_TRUE(
        log_->Has("E:The item \"job\" cannot be encoded: clip 1 (/in/one.avi) its in and "
                  "out points (4004, 4005) hold less than one frame (4004)."));
}

TEST_F(EncodeRunTest, FilmCodedAs60iCountsFramesAndRestoresTheRate) {
    std::vector<SourceClip>& clips = *item_->Clips();
    for (SourceClip& c : clips) {
        c.vid.frate = Frac32u{24000, 1001};
        c.vid.out_p = c.vid.in_p + 150 * 5005;
    }
    SetItemSourceRate(*item_, clips.front());
    item_->ve_frate_idx = 1;
    item_->ve_24p_to_60i = 1;
    SelectTimeConverter(*item_);
    auto run = Make();
    run->Start();
    EXPECT_EQ(item_->ve_frate_idx, 4);
    Engine([&] {
        serv_->Started(0, 1);
        clock_ = 3000;
        serv_->Gop(150, 375);
    });
    EXPECT_EQ(run->Bar(id::kPassBar), 50);
    EXPECT_EQ(run->Caption(), "50 %");
    Engine([&] { serv_->Stopped(); });
    run->Destroy();
    EXPECT_EQ(item_->ve_frate_idx, 1);
}

TEST_F(EncodeRunTest, TrayClickTogglesAndTheEndShowsTheWindows) {
    auto run = Make();
    run->Start();
    run->TrayClick();
    EXPECT_EQ(run->Visibility(), lumo::kHide);
    Engine([&] { serv_->Stopped(); });
    EXPECT_EQ(run->Visibility(), lumo::kShow);
}

// Many GOPs from an engine thread while the GUI thread handles them at the same time; under
// ThreadSanitizer this shows the handlers only store and post.
TEST_F(EncodeRunTest, EngineAndGuiThreadsAtOnce) {
    SetFrames(30000);
    auto run = Make();
    run->Start();
    std::atomic<bool> done{false};
    std::thread engine([&] {
        serv_->Started(0, 1);
        for (LONG f = 15; f <= 30000; f += 15) {
            clock_ += 1000;
            serv_->Gop(f, 2 * f, int64_t(f) * 4096, 1, 2, 3, 4, 5, f & 1);
        }
        serv_->Stopped();
        done = true;
    });
    while (!done) post_.RunPending();
    engine.join();
    post_.RunPending();
    EXPECT_TRUE(run->Ended());
    EXPECT_EQ(run->Result(), IDOK);
    EXPECT_EQ(run->Text(id::kEncodedFrames), Num(30000));
    EXPECT_EQ(run->Bar(id::kTotalBar), 100);
}

}  // namespace
