// CNolServ with runs: Run/Stop/Close, the events and their delivery to several sinks from
// engine threads, PCM audio files closed with their headers, and what is refused during a run.
#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "engine_api.h"
#include "pcm_header.h"
#include "platform/kernel.h"
#include "server_fixture.h"
#include "strict_pcm_reader.h"

namespace {

using Script = fakes::FakeImporter::Script;

class RunTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        fakes::Put(sink_, new fakes::RecordingSink);
        ASSERT_EQ(Advise(sink_.get(), &cookie_), S_OK);
    }
    HRESULT Advise(fakes::RecordingSink* s, DWORD* cookie) {
        ComPtr<IConnectionPointContainer> cpc =
            serv_.As<IConnectionPointContainer>(IID_IConnectionPointContainer);
        if (!cpc) return E_NOINTERFACE;
        ComPtr<IConnectionPoint> cp;
        HRESULT hr = cpc->FindConnectionPoint(DIID__INolServEvents, cp.put());
        if (FAILED(hr)) return hr;
        return cp->Advise(static_cast<_INolServEvents*>(s), cookie);
    }
    HRESULT Unadvise(DWORD cookie) {
        ComPtr<IConnectionPointContainer> cpc =
            serv_.As<IConnectionPointContainer>(IID_IConnectionPointContainer);
        ComPtr<IConnectionPoint> cp;
        cpc->FindConnectionPoint(DIID__INolServEvents, cp.put());
        return cp->Unadvise(cookie);
    }
    // Waits (bounded) until the importer has delivered at least n frames.
    static bool WaitFrames(fakes::FakeImporter* imp, int n) {
        for (int i = 0; i < 3000 && imp->frame_calls.load() < n; ++i) Sleep(10);
        return imp->frame_calls.load() >= n;
    }
    // The 8-byte picture records of the video output: time-code words and key-frame flags.
    static std::vector<std::pair<uint32_t, uint32_t>> Records(const std::vector<uint8_t>& d) {
        std::vector<std::pair<uint32_t, uint32_t>> r;
        for (size_t i = 0; i + 8 <= d.size(); i += 8) {
            uint32_t a = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
                a |= uint32_t(d[i + k]) << (8 * k);
                b |= uint32_t(d[i + 4 + k]) << (8 * k);
            }
            r.emplace_back(a, b);
        }
        return r;
    }

    ComPtr<fakes::RecordingSink> sink_;
    DWORD cookie_ = 0;
};

TEST_F(RunTest, RunToTheEndOfTheSource) {
    Script s;
    s.frames = 10;
    auto imp = Importer(s);
    ASSERT_EQ(InitAndOpen(imp.get()), S_OK);
    ASSERT_EQ(serv_->Run(), S_OK);
    ASSERT_TRUE(sink_->WaitFor("EncodingStopped"));
    ASSERT_EQ(serv_->Close(), S_OK);
    EXPECT_EQ(imp->close_calls.load(), 1);

    const auto ev = sink_->Events();
    ASSERT_GE(ev.size(), 4u);
    EXPECT_EQ(ev.front(), "Cueing");
    EXPECT_EQ(ev[1], "EncodingStarted(0,1)");
    EXPECT_EQ(ev.back(), "EncodingStopped");
    EXPECT_EQ(sink_->Count("EncodingStopped"), 1);  // once, from the end of the last pass
    ASSERT_FALSE(sink_->gops.empty());
    EXPECT_EQ(sink_->gops.back().frames, 10);
    EXPECT_EQ(TimeCodeToWord(sink_->gops.back().last), TimeCodeToWord(MakeTimeCode(1, 0, 0, 9)));

    // The video writer: opened once on the first name with the pass settings, closed once.
    ASSERT_EQ(w0_->paths, std::vector<std::string>{"first.m2v"});
    ASSERT_EQ(w0_->open_args.size(), 6u);
    EXPECT_EQ(w0_->open_args[0], 262144);
    EXPECT_EQ(w0_->open_args[1], 524288);
    EXPECT_EQ(w0_->open_args[2], 2097152);
    EXPECT_EQ(w0_->open_args[4], 0);
    EXPECT_EQ(w0_->open_args[5], 0);
    EXPECT_EQ(w0_->closes, 1);
    // One picture per source frame, in order, with running time codes from the in-point.
    const auto rec = Records(w0_->Data());
    ASSERT_EQ(rec.size(), 10u);
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(rec[i].first, TimeCodeToWord(MakeTimeCode(1, 0, 0, i)));
        EXPECT_EQ(rec[i].second, 0u);
    }
}

TEST_F(RunTest, KeyFramesReachTheEngineOnlyWithRun2) {
    for (int use_keys : {1, 0}) {
        Script s;
        s.frames = 7;
        s.key_every = 3;
        auto imp = Importer(s);
        ASSERT_EQ(InitAndOpen(imp.get()), S_OK);
        ASSERT_EQ(serv_->Run2(use_keys), S_OK);
        ASSERT_EQ(serv_->Close(), S_OK);
        const auto rec = Records(w0_->Data());
        ASSERT_EQ(rec.size(), 7u);
        for (size_t i = 0; i < rec.size(); ++i)
            EXPECT_EQ(rec[i].second, use_keys && i % 3 == 0 ? 1u : 0u) << i;
    }
}

TEST_F(RunTest, StopEndsAnEndlessRun) {
    Script s;
    s.frames = -1;
    auto imp = Importer(s);
    ASSERT_EQ(InitAndOpen(imp.get()), S_OK);
    ASSERT_EQ(serv_->Run(), S_OK);
    ASSERT_TRUE(WaitFrames(imp.get(), 100));
    EXPECT_TRUE(impl_->RunActive());
    ASSERT_EQ(serv_->Stop(), S_OK);
    ASSERT_EQ(serv_->Close(), S_OK);
    EXPECT_FALSE(impl_->RunActive());
    // The pass loop reports the stop whatever the end of the engine pass reported before: the
    // end of the (only, last) pass said it, and the loop says it again.
    EXPECT_EQ(sink_->Count("EncodingStopped"), 2);
    EXPECT_EQ(sink_->Events().back(), "EncodingStopped");
    EXPECT_EQ(w0_->closes, 1);
}

// A second Open or Run while the encode thread runs would start another thread on the same
// object: both are refused.
TEST_F(RunTest, OpenAndRunAreRefusedDuringARun) {
    Script s;
    s.frames = -1;
    auto imp = Importer(s);
    ASSERT_EQ(InitAndOpen(imp.get()), S_OK);
    ASSERT_EQ(serv_->Run(), S_OK);
    ASSERT_TRUE(WaitFrames(imp.get(), 5));
    EXPECT_EQ(serv_->Run(), E_UNEXPECTED);
    auto other = Importer();
    EXPECT_EQ(Open(other.get(), w0_.get(), nullptr), E_UNEXPECTED);
    EXPECT_EQ(other->open_calls.load(), 0);
    // The parameters of the running pass stay as they were.
    ComPtr<INolVinfo> vi = serv_.As<INolVinfo>(IID_INolVinfo);
    ComPtr<INolPdnFile> pdn = serv_.As<INolPdnFile>(IID_INolPdnFile);
    Bstr path("x.vaf");
    EXPECT_EQ(vi->VinfoInit(p_.get()), E_UNEXPECTED);
    EXPECT_EQ(vi->VinfoOpen(p_.get(), path.get()), E_UNEXPECTED);
    EXPECT_EQ(pdn->I32Rebuild(p_.get(), nullptr, nullptr, 0.8f, 6.f, 9.f), E_UNEXPECTED);
    NolParam fresh;
    EXPECT_EQ(serv_->InitParam(&fresh), S_OK);  // builds the defaults apart from the run
    EXPECT_EQ(impl_->param_block().ve_w, 352);
    serv_->Stop();
    ASSERT_EQ(serv_->Close(), S_OK);
    // After Close a new Open is accepted again; Run needs that Open.
    EXPECT_EQ(serv_->Run(), E_UNEXPECTED);
    EXPECT_EQ(Open(other.get(), w0_.get(), nullptr), S_OK);
}

TEST_F(RunTest, ReleasingTheServerDuringARunEndsTheRun) {
    Script s;
    s.frames = -1;
    auto imp = Importer(s);
    ASSERT_EQ(InitAndOpen(imp.get()), S_OK);
    ASSERT_EQ(serv_->Run(), S_OK);
    ASSERT_TRUE(WaitFrames(imp.get(), 5));
    serv_.reset();  // no Stop, no Close
    EXPECT_EQ(nol::CNolServ::Singleton(), nullptr);
    EXPECT_EQ(w0_->closes, 1);
}

TEST_F(RunTest, TerminateDuringARunEndsItFirst) {
    Script s;
    s.frames = -1;
    auto imp = Importer(s);
    ASSERT_EQ(InitAndOpen(imp.get()), S_OK);
    ASSERT_EQ(serv_->Run(), S_OK);
    ASSERT_TRUE(WaitFrames(imp.get(), 5));
    EXPECT_EQ(serv_->Terminate(), S_OK);
    EXPECT_FALSE(impl_->RunActive());
    EXPECT_GE(sink_->Count("EncodingStopped"), 1);
}

// The engine reaches one server object per process. A second object cannot run while the first
// lives (its pass would never get a frame nor end), and runs once the first one is gone.
TEST_F(RunTest, OnlyTheEngineServerObjectRuns) {
    ComPtr<INolServ2> second;
    ASSERT_EQ(nol::CNolServ::Create(IID_INolServ2, second.put_void()), S_OK);
    auto* second_impl = static_cast<nol::CNolServ*>(second.get());
    ASSERT_EQ(second->SetTracer(trace_.get()), S_OK);
    Script s;
    s.frames = 5;
    auto imp = Importer(s);
    ASSERT_EQ(second->Initialize(2, 1, 0, 0), S_OK);
    Bstr src("source.avi"), d0("other.m2v");
    ASSERT_EQ(second->Open(p_.get(), nullptr, src.get(), d0.get(), nullptr, nullptr, imp.get(),
                           w0_.get(), nullptr),
              S_OK);
    const HRESULT refused = second->Run();
    // A stray run is ended so that the test does not hang.
    for (int i = 0; SUCCEEDED(refused) && i < 500 && second_impl->RunActive(); ++i) {
        serv_->Stop();
        second->Stop();
        Sleep(10);
    }
    EXPECT_EQ(refused, E_UNEXPECTED);
    EXPECT_TRUE(trace_->HasKind("E"));
    EXPECT_FALSE(second_impl->RunActive());

    serv_.reset();
    ASSERT_EQ(nol::CNolServ::Singleton(), nullptr);
    ASSERT_EQ(second->Run(), S_OK);
    for (int i = 0; i < 1000 && second_impl->RunActive(); ++i) Sleep(10);
    const bool ended = !second_impl->RunActive();
    if (!ended) second->Stop();
    ASSERT_EQ(second->Close(), S_OK);
    EXPECT_TRUE(ended);
    EXPECT_EQ(nol::CNolServ::Singleton(), second_impl);
    EXPECT_EQ(Records(w0_->Data()).size(), 5u);
    second->Terminate();
    second.reset();
    EXPECT_EQ(nol::CNolServ::Singleton(), nullptr);
}

// A line offset that would put field lines outside the ring frame is refused at Open, with the
// reason (it once reached the frame-ring reset as any value).
TEST_F(RunTest, FarLineOffsetsAreRefusedAtOpen) {
    for (int ofs : {INT_MAX, INT_MIN, 3}) {
        auto imp = Importer();
        p_->ve_ofs_lines = ofs;
        EXPECT_EQ(InitAndOpen(imp.get()), E_INVALIDARG) << ofs;
        EXPECT_TRUE(trace_->Has("E", "ve_ofs_lines[=" + std::to_string(ofs) +
                                         "] is not supported: the line offset must be 0 to 2."))
            << ofs;
    }
}

// A run whose video writer was missing at Open never writes through it.
TEST_F(RunTest, RunWithoutWritersCompletes) {
    auto imp = Importer();
    ASSERT_EQ(serv_->Initialize(2, 1, 0, 0), S_OK);
    p_->xe_file_enable = 1;
    p_->ae_file_enable = 1;
    ASSERT_EQ(Open(imp.get(), nullptr, nullptr), S_OK);
    ASSERT_EQ(serv_->Run(), S_OK);
    ASSERT_TRUE(sink_->WaitFor("EncodingStopped"));
    ASSERT_EQ(serv_->Close(), S_OK);
    EXPECT_FALSE(trace_->HasKind("E"));
}

TEST_F(RunTest, WriterThatCannotOpenEndsTheRun) {
    w0_->open_hr = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    auto imp = Importer();
    ASSERT_EQ(InitAndOpen(imp.get()), S_OK);
    ASSERT_EQ(serv_->Run(), S_OK);
    ASSERT_TRUE(sink_->WaitFor("EncodingStopped"));
    ASSERT_EQ(serv_->Close(), S_OK);
    EXPECT_EQ(w0_->closes, 1);  // closed after the pass, opened or not
    EXPECT_EQ(imp->frame_calls.load(), 0);
}

TEST_F(RunTest, SourceErrorFailsThePassWithTheEngineText) {
    Script s;
    s.frames = 20;
    s.frame_error_at = 3;
    auto imp = Importer(s);
    ASSERT_EQ(InitAndOpen(imp.get()), S_OK);
    ASSERT_EQ(serv_->Run(), S_OK);
    ASSERT_TRUE(sink_->WaitFor("EncodingStopped"));
    ASSERT_EQ(serv_->Close(), S_OK);
    EXPECT_TRUE(trace_->Has("E", "The source frame 3 could not be read (0x80004005)."))
        << ::testing::PrintToString(trace_->Lines());
    // The feed names the frame the importer did not deliver, and the source.
    EXPECT_TRUE(trace_->Has(
        "E", "The importer could not deliver source frame 3 (0x80004005) of source.avi."))
        << ::testing::PrintToString(trace_->Lines());
    EXPECT_EQ(Records(w0_->Data()).size(), 3u);
}

// A read that fails names the importer's own cause: what the importer left as the error object of
// the thread that read the frame.
TEST_F(RunTest, SourceErrorNamesTheImportersOwnCause) {
    Script s;
    s.frames = 20;
    s.frame_error_at = 3;
    s.words = "f0004.bmp: the file ends before its pixel data does.";
    auto imp = Importer(s);
    ASSERT_EQ(InitAndOpen(imp.get()), S_OK);
    ASSERT_EQ(serv_->Run(), S_OK);
    ASSERT_TRUE(sink_->WaitFor("EncodingStopped"));
    ASSERT_EQ(serv_->Close(), S_OK);
    EXPECT_TRUE(trace_->Has("E",
                            "The importer could not deliver source frame 3 of source.avi: "
                            "f0004.bmp: the file ends before its pixel data does."))
        << ::testing::PrintToString(trace_->Lines());
}

// The importer's tracer and profiler are the client's: the server gives it neither, whether the
// opening fails or a run goes to its end.
TEST_F(RunTest, TheImporterKeepsTheTracerAndProfilerItsClientGave) {
    ComPtr<fakes::CaptureTrace> client_trace;
    fakes::Put(client_trace, new fakes::CaptureTrace);
    ComPtr<fakes::RateProfile> client_profile;
    fakes::Put(client_profile, new fakes::RateProfile);
    Script refused;
    refused.open_video_hr = E_FAIL;
    refused.words = "The file has no video stream.";
    Script s;
    s.frames = 10;
    s.frame_error_at = 6;
    for (const bool opens : {false, true}) {
        SCOPED_TRACE(opens ? "a run" : "a refused opening");
        auto imp = Importer(opens ? s : refused);
        ASSERT_EQ(imp->SetTracer(client_trace.get()), S_OK);
        ASSERT_EQ(imp->SetProfiler(client_profile.get()), S_OK);
        if (!opens) {
            EXPECT_EQ(InitAndOpen(imp.get()), E_FAIL);
        } else {
            ASSERT_EQ(InitAndOpen(imp.get()), S_OK);
            ASSERT_EQ(serv_->Run(), S_OK);
            ASSERT_TRUE(sink_->WaitFor("EncodingStopped"));
            ASSERT_EQ(serv_->Close(), S_OK);
        }
        EXPECT_EQ(imp->set_tracer_calls.load(), 1);
        EXPECT_EQ(imp->set_profiler_calls.load(), 1);
        EXPECT_EQ(imp->Tracer(), client_trace.get());
        EXPECT_EQ(imp->Profiler(), client_profile.get());
    }
    // The server's words went to the server's tracer only.
    EXPECT_TRUE(trace_->Has("E",
                            "Open: the importer finds no video in source.avi: The file has no "
                            "video stream."))
        << ::testing::PrintToString(trace_->Lines());
    EXPECT_TRUE(client_trace->Lines().empty()) << ::testing::PrintToString(client_trace->Lines());
}

// ---- Audio files ----

struct PcmCase {
    const char* name;
    int mode;      // AE_EXEC_MODE_*
    int mpg_mode;  // channels: mono 0, else stereo
    int rate;
};
void PrintTo(const PcmCase& c, std::ostream* os) { *os << c.name; }

class PcmRun : public RunTest, public ::testing::WithParamInterface<PcmCase> {};

TEST_P(PcmRun, AudioFileIsHeaderPlusTheDeliveredSamples) {
    const PcmCase& c = GetParam();
    Script s;
    s.frames = 30;
    s.open_audio_hr = S_OK;
    auto imp = Importer(s);
    p_->ae_file_enable = 1;
    p_->ae_exec_mode = c.mode;
    p_->ae_mpg_mode = c.mpg_mode;
    p_->ae_sample_freq = c.rate;
    ASSERT_EQ(InitAndOpen(imp.get(), true), S_OK);
    ASSERT_EQ(serv_->Run(), S_OK);
    ASSERT_EQ(serv_->Close(), S_OK);

    const int channels = c.mpg_mode == 0 ? 1 : 2;
    EXPECT_EQ(imp->audio_format[0].load(), c.rate);
    EXPECT_EQ(imp->audio_format[1].load(), channels);
    EXPECT_EQ(imp->audio_format[2].load(), 1);
    ASSERT_EQ(w1_->paths, std::vector<std::string>{"audio.wav"});
    EXPECT_EQ(w1_->open_args[0], 65536);
    // 30 frames at 29.97 frames a second.
    const int64_t frames = int64_t(30) * c.rate * 1001 / 30000;
    const size_t pcm = size_t(frames) * size_t(channels) * 2;
    const size_t head = c.mode == AE_EXEC_MODE_WAV    ? nol::kWavHeaderSize
                        : c.mode == AE_EXEC_MODE_AIFF ? nol::kAiffHeaderSize
                                                      : 0;
    const std::vector<uint8_t> file = w1_->Data();
    ASSERT_EQ(file.size(), head + pcm);
    EXPECT_EQ(impl_->pcm_bytes(), pcm);
    std::vector<uint8_t> want(head);
    if (c.mode == AE_EXEC_MODE_WAV) nol::MakeWavHeader(want.data(), pcm, channels, c.rate);
    if (c.mode == AE_EXEC_MODE_AIFF) nol::MakeAiffHeader(want.data(), pcm, channels, c.rate);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), file.begin()));
    if (head) {
        EXPECT_EQ(w1_->header, want);
        // As a player that trusts the header reads the file.
        strict_pcm::Info info;
        EXPECT_EQ(strict_pcm::Check(file, &info), "");
        EXPECT_EQ(info.frames, uint64_t(frames));
        EXPECT_EQ(info.channels, channels);
        EXPECT_EQ(info.rate, uint32_t(c.rate));
        EXPECT_EQ(info.data_at, head);
    }
    // The samples continue the importer's counter, little-endian (big-endian in AIFF).
    const bool be = c.mode == AE_EXEC_MODE_AIFF;
    for (size_t i = 0; i < pcm / 2; i += 997) {
        const uint8_t lo = file[head + 2 * i + (be ? 1 : 0)],
                      hi = file[head + 2 * i + (be ? 0 : 1)];
        EXPECT_EQ(static_cast<int16_t>(lo | hi << 8), static_cast<int16_t>(int64_t(i) * 7)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PcmRun,
                         ::testing::Values(PcmCase{"WaveStereo48k", AE_EXEC_MODE_WAV, 2, 48000},
                                           PcmCase{"WaveMono44k", AE_EXEC_MODE_WAV, 0, 44100},
                                           PcmCase{"AiffStereo32k", AE_EXEC_MODE_AIFF, 1, 32000},
                                           PcmCase{"AiffMono48k", AE_EXEC_MODE_AIFF, 0, 48000},
                                           PcmCase{"RawPcm", AE_EXEC_MODE_PCM, 2, 48000}),
                         [](const auto& info) { return std::string(info.param.name); });

// An audio read that fails ends the pass; the header still describes exactly the samples that
// reached the file.
class FailedAudioRead : public RunTest, public ::testing::WithParamInterface<int> {};

TEST_P(FailedAudioRead, LeavesAConsistentHeader) {
    Script s;
    s.frames = 30;
    s.open_audio_hr = S_OK;
    s.audio_fail_at_call = 4;
    auto imp = Importer(s);
    p_->ae_file_enable = 1;
    p_->ae_exec_mode = GetParam();
    ASSERT_EQ(InitAndOpen(imp.get(), true), S_OK);
    ASSERT_EQ(serv_->Run(), S_OK);
    ASSERT_TRUE(sink_->WaitFor("EncodingStopped"));
    ASSERT_EQ(serv_->Close(), S_OK);
    const std::vector<uint8_t> file = w1_->Data();
    // What was written, described by a header that a strict player can trust.
    strict_pcm::Info info;
    EXPECT_EQ(strict_pcm::Check(file, &info), "");
    EXPECT_EQ(file.size() - info.data_at, impl_->pcm_bytes());
    EXPECT_GT(info.frames, 0u);
    EXPECT_TRUE(trace_->HasKind("E"));
}

INSTANTIATE_TEST_SUITE_P(Modes, FailedAudioRead,
                         ::testing::Values(AE_EXEC_MODE_WAV, AE_EXEC_MODE_AIFF),
                         [](const auto& info) {
                             return std::string(info.param == AE_EXEC_MODE_WAV ? "Wave" : "Aiff");
                         });

TEST_F(RunTest, RefusedAudioFormatGivesSilence) {
    Script s;
    s.frames = 5;
    s.open_audio_hr = S_OK;
    s.set_audio_format_hr = S_FALSE;
    auto imp = Importer(s);
    p_->ae_file_enable = 1;
    p_->ae_exec_mode = AE_EXEC_MODE_PCM;
    ASSERT_EQ(InitAndOpen(imp.get(), true), S_OK);
    ASSERT_EQ(serv_->Run(), S_OK);
    ASSERT_EQ(serv_->Close(), S_OK);
    EXPECT_EQ(imp->audio_calls.load(), 0);
    const std::vector<uint8_t> file = w1_->Data();
    EXPECT_FALSE(file.empty());
    EXPECT_EQ(std::count(file.begin(), file.end(), 0), static_cast<long>(file.size()));
}

// ---- Event delivery ----

TEST_F(RunTest, EventsReachTwoSinksFromAnotherThread) {
    auto second = fakes::Hold<fakes::RecordingSink>(new fakes::RecordingSink);
    DWORD cookie2 = 0;
    ASSERT_EQ(Advise(second.get(), &cookie2), S_OK);
    EXPECT_NE(cookie2, cookie_);
    std::thread engine([] {
        engine_on_cueing();
        engine_on_encoding_started();
        engine_on_gop_encoded(15, 30, 123456789012LL, 7.5, 6.25, MakeTimeCode(1, 0, 0, 14),
                              MakeTimeCode(1, 2, 3, 4), 3.5, 4.5, 5.5, 1);
    });
    engine.join();
    for (auto* s : {sink_.get(), second.get()}) {
        EXPECT_EQ(s->Events(),
                  (std::vector<std::string>{"Cueing", "EncodingStarted(0,0)", "GopEncoded"}));
        ASSERT_EQ(s->gops.size(), 1u);
        const auto& g = s->gops[0];
        EXPECT_EQ(g.frames, 15);
        EXPECT_EQ(g.fields, 30);
        EXPECT_EQ(g.size, 123456789012LL);
        EXPECT_EQ(g.cur, 7.5);
        EXPECT_EQ(g.avg, 6.25);
        EXPECT_EQ(TimeCodeToWord(g.encoded), TimeCodeToWord(MakeTimeCode(1, 0, 0, 14)));
        EXPECT_EQ(TimeCodeToWord(g.last), TimeCodeToWord(MakeTimeCode(1, 2, 3, 4)));
        EXPECT_EQ(g.qI, 3.5);
        EXPECT_EQ(g.qP, 4.5);
        EXPECT_EQ(g.qB, 5.5);
        EXPECT_EQ(g.closed, 1);
    }
    EXPECT_EQ(Unadvise(cookie2), S_OK);
    EXPECT_EQ(Unadvise(cookie2), CONNECT_E_NOCONNECTION);
    engine_on_cueing();
    EXPECT_EQ(second->Count("Cueing"), 1);
    EXPECT_EQ(sink_->Count("Cueing"), 2);
}

TEST_F(RunTest, RunEventsArriveOnEngineThreads) {
    std::atomic<int> on_client{0};
    const DWORD client = GetCurrentThreadId();
    sink_->during = [&] {
        if (GetCurrentThreadId() == client) ++on_client;
    };
    auto imp = Importer();
    ASSERT_EQ(InitAndOpen(imp.get()), S_OK);
    ASSERT_EQ(serv_->Run(), S_OK);
    ASSERT_EQ(serv_->Close(), S_OK);
    EXPECT_GE(sink_->Events().size(), 4u);
    EXPECT_EQ(on_client.load(), 0);
}

// Sinks may unadvise (themselves and others) and advise while an event is being delivered:
// the delivery walks a snapshot, so the list it walks is never freed under it.
TEST_F(RunTest, AdviseAndUnadviseWhileFiring) {
    auto second = fakes::Hold<fakes::RecordingSink>(new fakes::RecordingSink);
    auto third = fakes::Hold<fakes::RecordingSink>(new fakes::RecordingSink);
    DWORD cookie2 = 0, cookie3 = 0;
    ASSERT_EQ(Advise(second.get(), &cookie2), S_OK);
    bool once = false;
    sink_->during = [&] {
        if (once) return;
        once = true;
        Unadvise(cookie_);
        Unadvise(cookie2);
        Advise(third.get(), &cookie3);
        for (int i = 0; i < 50; ++i) {  // make the list grow and shrink
            DWORD c = 0;
            auto extra = fakes::Hold<fakes::RecordingSink>(new fakes::RecordingSink);
            Advise(extra.get(), &c);
            Unadvise(c);
        }
    };
    std::thread engine([] { engine_on_cueing(); });
    engine.join();
    EXPECT_EQ(sink_->Count("Cueing"), 1);
    EXPECT_EQ(second->Count("Cueing"), 1);  // in the snapshot although unadvised meanwhile
    EXPECT_EQ(third->Count("Cueing"), 0);   // advised after the snapshot
    engine_on_cueing();
    EXPECT_EQ(sink_->Count("Cueing"), 1);
    EXPECT_EQ(second->Count("Cueing"), 1);
    EXPECT_EQ(third->Count("Cueing"), 1);
}

TEST_F(RunTest, FiringResults) {
    EXPECT_EQ(impl_->FireCueing(), S_OK);
    auto failing = fakes::Hold<fakes::RecordingSink>(new fakes::RecordingSink);
    failing->result = E_FAIL;
    DWORD c = 0;
    ASSERT_EQ(Advise(failing.get(), &c), S_OK);
    auto after = fakes::Hold<fakes::RecordingSink>(new fakes::RecordingSink);
    DWORD c2 = 0;
    ASSERT_EQ(Advise(after.get(), &c2), S_OK);
    EXPECT_EQ(impl_->FireEncodingStopped(), E_FAIL);
    EXPECT_EQ(after->Count("EncodingStopped"), 1);  // a failing sink does not stop the others
    Unadvise(cookie_);
    Unadvise(c);
    Unadvise(c2);
    EXPECT_EQ(impl_->FireGopEncoded(0, 0, 0, 0, 0, TimeCode{}, TimeCode{}, 0, 0, 0, 0), S_OK);
}

TEST_F(RunTest, ConnectionPointIdentity) {
    ComPtr<IConnectionPointContainer> cpc =
        serv_.As<IConnectionPointContainer>(IID_IConnectionPointContainer);
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(cpc->FindConnectionPoint(DIID__INolServEvents, cp.put()), S_OK);
    IID iid{};
    EXPECT_EQ(cp->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, DIID__INolServEvents);
    ComPtr<IConnectionPoint> none;
    EXPECT_EQ(cpc->FindConnectionPoint(IID_INolServ, none.put()), CONNECT_E_NOCONNECTION);
    ComPtr<IConnectionPoint> prop;
    EXPECT_EQ(cpc->FindConnectionPoint(IID_IPropertyNotifySink, prop.put()), S_OK);
    ComPtr<IProvideClassInfo2> ci = serv_.As<IProvideClassInfo2>(IID_IProvideClassInfo2);
    ASSERT_TRUE(ci);
    GUID g{};
    EXPECT_EQ(ci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &g), S_OK);
    EXPECT_EQ(g, DIID__INolServEvents);
}

}  // namespace
