// CNolServ without a run: Open's failures and corrections, SeekVideo, the video information
// methods' guards, the engine bridge, and the object's stand-ins for a missing tracer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "engine_api.h"
#include "platform/registry.h"
#include "server_fixture.h"
#include "scratch.h"

namespace {

using Script = fakes::FakeImporter::Script;

// One row of the table of failing Opens: what to change beforehand, and the result, tracer line
// and importer calls expected afterwards. Rows are filled by position, so the flags at the end can
// be left out while they keep their default, but a row that turns off the last one has to spell
// out those before it, as ProgramStreamWithoutAVideoWriter does with true, true, false.
struct OpenCase {
    const char* name;
    // Receives the importer's script and the record that SetUp has already filled with defaults
    // and a 352x240 picture, so a row states just what differs.
    std::function<void(Script&, NolParam&)> setup;
    HRESULT want;
    const char* error;    // tracer Error line expected (null: none checked)
    int importer_opens;   // importer Open calls
    // Read before TearDown calls Close on the server, so a close made on behalf of the client is
    // not in the count. An importer whose own Open failed is expected to be closed once as well.
    int importer_closes;  // importer Close calls made by Open itself
    bool initialize = true;
    bool with_importer = true;
    bool with_video_writer = true;
};
// gtest finds this by argument-dependent lookup when it reports a failing row; without it the
// report would fall back to dumping the bytes of the struct.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

// Each row runs as a test of its own with a new server, tracer and folder from ServerTest::SetUp,
// so what a failed Open leaves behind cannot reach the next row.
class OpenFailures : public ServerTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenFailures, ReturnsTheFailureAndClosesWhatItOpened) {
    const OpenCase& c = GetParam();
    Script s;
    // This must come before Importer(s), which takes the script by value: a change made to s
    // afterwards would not reach the importer.
    c.setup(s, *p_);
    auto imp = Importer(s);
    if (c.initialize) {
        ASSERT_EQ(serv_->Initialize(2, 1, 0, 0), S_OK);
    }
    // The importer object exists even in the row that passes null to Open, so its counters can
    // still be checked to be zero. The second writer is given in every row; a row can withhold
    // just the video writer.
    EXPECT_EQ(Open(c.with_importer ? imp.get() : nullptr, c.with_video_writer ? w0_.get() : nullptr,
                   w1_.get()),
              c.want);
    EXPECT_EQ(imp->open_calls.load(), c.importer_opens);
    EXPECT_EQ(imp->close_calls.load(), c.importer_closes);
    if (c.error) {
        EXPECT_TRUE(trace_->Has("E", c.error)) << ::testing::PrintToString(trace_->Lines());
    }
    // A failed Open leaves nothing to run.
    EXPECT_EQ(serv_->Run(), E_UNEXPECTED);
}

// The two counts show how far Open got. 0, 0 means it was refused from the arguments or the record
// before the importer was touched; 1, 1 means an importer step or the frame allocation failed and
// Open closed the importer again; 1, 0 means the opened source did not fit the request.
const OpenCase kOpenCases[] = {
    {"NotInitialized", [](Script&, NolParam&) {}, E_UNEXPECTED, "Not initialized.", 0, 0, false},
    {"NoImporter", [](Script&, NolParam&) {}, E_INVALIDARG, "Open: no importer was given.", 0, 0,
     true, false},
    {"ImporterOpenFails", [](Script& s, NolParam&) { s.open_hr = E_ACCESSDENIED; }, E_ACCESSDENIED,
     "Open: the importer cannot open the source source.avi: 0x80070005 (Access is denied.)", 1, 1},
    {"OpenVideoFails",
     [](Script& s, NolParam&) { s.open_video_hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); },
     HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
     "Open: the importer finds no video in source.avi: 0x80070002 (The system cannot find the "
     "file specified.)",
     1, 1},
    {"GetVideoInfoFails", [](Script& s, NolParam&) { s.video_info_hr = E_UNEXPECTED; },
     E_UNEXPECTED,
     "Open: the importer gives no video information of source.avi: 0x8000FFFF (Catastrophic "
     "failure)",
     1, 1},
    {"SetFrameRateFails", [](Script& s, NolParam&) { s.set_frame_rate_hr = E_FAIL; }, E_FAIL,
     "Open: the importer cannot deliver the source at 29.97 frame/s (frame-rate index 4): "
     "0x80004005 (Unspecified error)",
     1, 1},
    // The importer's own words, left as the thread's error object by the step that failed, are
    // the cause; a sentence's full stop is not doubled, a name in angle brackets ends the line.
    {"ImporterOpenFailsWithItsWords",
     [](Script& s, NolParam&) {
         // With words present the line carries them in place of the code and its system text.
         // These end in a parenthesis, not a full stop, so the expected line gains one: "(2)"
         // becomes "(2).".
         s.open_hr = E_FAIL;
         s.words =
             "CreateFile(\"source.avi\") failed: The system cannot find the file specified.(2)";
     },
     E_FAIL,
     "Open: the importer cannot open the source source.avi: CreateFile(\"source.avi\") failed: "
     "The system cannot find the file specified.(2).",
     1, 1},
    {"OpenVideoFailsWithItsWords",
     [](Script& s, NolParam&) {
         s.open_video_hr = E_FAIL;
         s.words = "The video frame size 30000 x 30000 is not supported.";
     },
     E_FAIL,
     "Open: the importer finds no video in source.avi: The video frame size 30000 x 30000 is not "
     "supported.",
     1, 1},
    {"GetVideoInfoFailsWithItsWords",
     [](Script& s, NolParam&) {
         s.video_info_hr = E_FAIL;
         s.words = "*** Could not read the file <source.avi>";
     },
     E_FAIL,
     "Open: the importer gives no video information of source.avi: *** Could not read the file "
     "<source.avi>",
     1, 1},
    {"SetFrameRateFailsWithItsWords",
     [](Script& s, NolParam&) {
         s.set_frame_rate_hr = E_FAIL;
         // These words have no closing punctuation, so the expected line adds a full stop.
         // Together with the rows above, this covers the endings ")", "." and ">", of which the
         // last two are left as they are.
         s.words = "The clip has no frame rate";
     },
     E_FAIL,
     "Open: the importer cannot deliver the source at 29.97 frame/s (frame-rate index 4): The "
     "clip has no frame rate.",
     1, 1},
    // Words left on the thread before the opening are not the importer's cause.
    {"WordsLeftBeforeTheOpenAreNotTheCause",
     [](Script& s, NolParam&) {
         // The setup runs on the same thread as the Open that follows, so this text is still there
         // when the importer fails. The script itself sets no words, hence the expected line falls
         // back to the code and its system text.
         SetErrorDescription("an earlier call's cause");
         s.open_hr = E_ACCESSDENIED;
     },
     E_ACCESSDENIED,
     "Open: the importer cannot open the source source.avi: 0x80070005 (Access is denied.)", 1, 1},
    // Geometry failures leave the importer open for the client's Close.
    {"SourceNarrowerThan32", [](Script& s, NolParam&) { s.info = fakes::Yuy2Info(31, 480); },
     E_INVALIDARG,
     "Open: the source frame is 31x480 with lines of 62 bytes: sources of 32x32 or more, with "
     "lines of 2 bytes a pixel or more, are encoded: 0x80070057 (The parameter is incorrect.)",
     1, 0},
    {"SourceLowerThan32", [](Script& s, NolParam&) { s.info = fakes::Yuy2Info(720, 31); },
     E_INVALIDARG, nullptr, 1, 0},
    {"PitchBelowTwiceTheWidth", [](Script& s, NolParam&) { s.info.step = 2 * s.info.width - 2; },
     E_INVALIDARG, nullptr, 1, 0},
    {"SourceRegionOutsideTheFrame",
     [](Script&, NolParam& p) {
         // The region can be judged against the frame only once the importer has told its size,
         // hence one importer open. A region that starts inside the frame but reaches beyond it is
         // cut down instead of refused, see OpenCorrectsTheCallersRecordAndTheBlock.
         p.ve_src_roi = NolRect{800, 0, 720, 480};
     },
     E_INVALIDARG, nullptr, 1, 0},
    {"NegativeSourceOrigin", [](Script&, NolParam& p) { p.ve_src_roi.x = -1; }, E_INVALIDARG,
     "Open: ve_src_roi (x=-1, y=0, w=352, h=240) has a negative origin or an empty size: "
     "0x80070057 (The parameter is incorrect.)",
     0, 0},
    {"EmptyDestination", [](Script&, NolParam& p) { p.ve_dst_roi.w = 0; }, E_INVALIDARG, nullptr, 0,
     0},
    {"PictureTooLargeForTheEngine",
     [](Script&, NolParam& p) {
         // The coded size is refused from the record alone, so the importer is not opened. Compare
         // SourceRegionOutsideTheFrame, which needs the source first.
         p.ve_DVD = 0;
         p.ve_w = 1920;
         p.ve_h = 1088;
     },
     E_INVALIDARG, nullptr, 0, 0},
    {"FrameMemoryUnavailable",
     [](Script& s, NolParam&) {
         // The coded picture stays at 352x240, so it is the source size that makes the allocation
         // fail: 30000 pixels of 2 bytes times 20000 lines. Unlike the geometry rows, this one
         // expects Open to close the importer itself.
         s.info = fakes::Yuy2Info(30000, 20000);  // a 1.2 GB source frame
     },
     E_OUTOFMEMORY,
     "Open: the frame buffers for a 30000x20000 source coded at 352x240 cannot be allocated: "
     "0x8007000E (Not enough memory resources are available to complete this operation.)",
     1, 1},
    // A multiplexed stream is written through the video output.
    {"ProgramStreamWithoutAVideoWriter",
     [](Script&, NolParam& p) { p.xe_exec_mode = XE_EXEC_MODE_PS; }, E_INVALIDARG,
     "Open: xe_exec_mode[=1] multiplexes into the video output: give a video writer and set "
     "xe_file_enable: 0x80070057 (The parameter is incorrect.)",
     0, 0, true, true, false},
    {"SystemStreamWithTheVideoOutputOff",
     [](Script&, NolParam& p) {
         // Here a video writer is given but the output is switched off; the row before has it the
         // other way round, with the writer withheld. Either one is enough for the refusal, and
         // both happen before the importer is opened.
         p.xe_exec_mode = XE_EXEC_MODE_MPEG1_SYSTEM;
         p.ve_mpeg1 = 1;
         p.xe_file_enable = 0;
     },
     E_INVALIDARG,
     "Open: xe_exec_mode[=3] multiplexes into the video output: give a video writer and set "
     "xe_file_enable: 0x80070057 (The parameter is incorrect.)",
     0, 0},
};

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores; gtest rejects others.
INSTANTIATE_TEST_SUITE_P(Table, OpenFailures, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A clip list comes without a source name: the failure names the list, never an empty name.
TEST_F(ServerTest, AClipListThatGivesNoVideoIsNamedAsTheList) {
    Script s;
    s.open_video_hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    auto imp = Importer(s);
    ASSERT_EQ(serv_->Initialize(2, 1, 0, 0), S_OK);
    // The server is called directly because the fixture's Open helper gives every source the name
    // source.avi.
    Bstr src(""), d0("first.m2v");
    EXPECT_EQ(serv_->Open(p_.get(), nullptr, src.get(), d0.get(), nullptr, nullptr, imp.get(),
                          w0_.get(), nullptr),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(trace_->Has("E",
                            "Open: the importer finds no video in the item's clip list: "
                            "0x80070002 (The system cannot find the file specified.)"))
        << ::testing::PrintToString(trace_->Lines());
}

// The table row for this size checks the result but names no error line; this test adds that some
// Error line does reach the tracer, without fixing its text.
TEST_F(ServerTest, PictureTooLargeIsReportedToTheTracer) {
    auto imp = Importer();
    ASSERT_EQ(serv_->Initialize(2, 1, 0, 0), S_OK);
    p_->ve_DVD = 0;
    p_->ve_w = 1920;
    p_->ve_h = 1088;
    EXPECT_EQ(Open(imp.get(), w0_.get(), nullptr), E_INVALIDARG);
    EXPECT_TRUE(trace_->HasKind("E"));
}

TEST_F(ServerTest, OpenCorrectsTheCallersRecordAndTheBlock) {
    Script s;
    s.info = fakes::Yuy2Info(720, 480);
    auto imp = Importer(s);
    ASSERT_EQ(serv_->Initialize(2, 1, 0, 0), S_OK);
    p_->ve_w = 720;
    p_->ve_h = 490;
    p_->ve_dst_roi = NolRect{0, 0, 720, 480};
    // Larger than the 720x480 source on purpose: the region starts inside the frame, so Open cuts
    // it to 720x480 and goes on. The destination region above is already 480 lines high and so
    // fits the coded height that Open settles on.
    p_->ve_src_roi = NolRect{0, 0, 1920, 1080};
    ASSERT_EQ(Open(imp.get(), w0_.get(), nullptr), S_OK);
    EXPECT_EQ(p_->ve_h, 490);  // the caller's height stays; the engine codes 480 lines
    EXPECT_EQ(impl_->param_block().ve_h, 480);
    const NolRect src = impl_->server_params().ve_src_roi;
    EXPECT_EQ(src.x, 0);
    EXPECT_EQ(src.y, 0);
    EXPECT_EQ(src.w, 720);
    EXPECT_EQ(src.h, 480);
    EXPECT_EQ(imp->opened_path, "source.avi");
    EXPECT_EQ(imp->open_video_calls.load(), 1);
}

// An output whose writer is missing is switched off in the caller's record and in the engine's
// block, so that no pass ever writes through a null writer.
TEST_F(ServerTest, OutputsWithoutWritersAreSwitchedOff) {
    auto imp = Importer();
    ASSERT_EQ(serv_->Initialize(2, 1, 0, 0), S_OK);
    p_->xe_file_enable = 1;
    p_->ae_file_enable = 1;
    ASSERT_EQ(Open(imp.get(), nullptr, nullptr), S_OK);
    EXPECT_EQ(p_->xe_file_enable, 0);
    EXPECT_EQ(p_->ae_file_enable, 0);
    EXPECT_EQ(impl_->param_block().xe_file_enable, 0);
    EXPECT_EQ(impl_->param_block().ae_file_enable, 0);
    // The names go with the switches: the helper did pass first.m2v and audio.wav, yet an output
    // that is off reports no name.
    EXPECT_EQ(impl_->audio_name(), "");
    EXPECT_EQ(impl_->video_name(0), "");
}

TEST_F(ServerTest, NamesOfTheVideoPasses) {
    auto imp = Importer();
    ASSERT_EQ(serv_->Initialize(2, 1, 0, 0), S_OK);
    p_->ae_file_enable = 1;
    ASSERT_EQ(Open(imp.get(), w0_.get(), w1_.get(), nullptr), S_OK);
    EXPECT_EQ(impl_->video_name(0), "first.m2v");
    EXPECT_EQ(impl_->video_name(1), "first.m2v");  // no second name: every pass to the first
    EXPECT_EQ(impl_->audio_name(), "audio.wav");
    // The same server and importer are opened a second time, so the first opening has to be ended
    // here. The second Open must then take the new name for pass 1 and not keep the fallback to
    // the first.
    ASSERT_EQ(serv_->Close(), S_OK);
    ASSERT_EQ(Open(imp.get(), w0_.get(), w1_.get(), "second.m2v"), S_OK);
    EXPECT_EQ(impl_->video_name(1), "second.m2v");
}

// Checks which frame-rate index reaches the importer and which the profiler. With ve_24p_to_60i
// set, 4 becomes 1 and 5 becomes 2 for both, while 3 stays 3. With ve_rate_conv at 0 the importer
// is not asked for a rate, which the table marks as -1, but the profiler still learns 4.
TEST_F(ServerTest, FrameRateIndexForImporterAndProfiler) {
    auto prof = fakes::Hold<fakes::RateProfile>(new fakes::RateProfile);
    ASSERT_EQ(serv_->SetProfiler(prof.get()), S_OK);
    // If null replaced the profiler, prof would no longer be told the rate and the want_profiler
    // checks below would fail.
    ASSERT_EQ(serv_->SetProfiler(nullptr), S_OK);  // ignored
    ASSERT_EQ(serv_->Initialize(2, 1, 0, 0), S_OK);
    struct Case {
        int frate, p24, rate_conv, want_importer, want_profiler;
    } cases[] = {
        {4, 0, 1, 4, 4}, {4, 1, 1, 1, 1}, {5, 1, 1, 2, 2}, {3, 1, 1, 3, 3}, {4, 0, 0, -1, 4}};
    for (const Case& c : cases) {
        // A new importer for each case keeps the index of an earlier case from showing up where no
        // call is expected.
        auto imp = Importer();
        p_->ve_frate_idx = c.frate;
        p_->ve_24p_to_60i = c.p24;
        p_->ve_rate_conv = c.rate_conv;
        ASSERT_EQ(Open(imp.get(), w0_.get(), nullptr), S_OK) << c.frate;
        EXPECT_EQ(imp->set_frame_rate_arg.load(), c.want_importer) << c.frate << "/" << c.p24;
        EXPECT_EQ(prof->rate_index.load(), c.want_profiler);
        serv_->Close();
    }
}

TEST_F(ServerTest, Open2AndAudioDetection) {
    ASSERT_EQ(serv_->Initialize(2, 1, 0, 0), S_OK);
    // Only S_OK from the importer's audio opening counts as having audio. S_FALSE and a failure
    // both leave the source silent, and neither makes Open2 fail.
    const HRESULT audio[] = {S_OK, S_FALSE, E_FAIL};
    for (HRESULT a : audio) {
        Script s;
        s.open_audio_hr = a;
        auto imp = Importer(s);
        Bstr src("x"), d0("y");
        ASSERT_EQ(serv_->Open2(p_.get(), nullptr, src.get(), d0.get(), nullptr, nullptr, imp.get(),
                               w0_.get(), nullptr),
                  S_OK);
        EXPECT_EQ(impl_->has_audio_source(), a == S_OK);
        serv_->Close();
        EXPECT_EQ(imp->close_calls.load(), 1);
    }
}

// The second Initialize passes other arguments and must succeed all the same. The last Open is
// then refused with the same code as on a server that was not initialized.
TEST_F(ServerTest, InitializeAndTerminateAreIdempotent) {
    EXPECT_EQ(serv_->Terminate(), S_OK);  // without Initialize
    EXPECT_EQ(serv_->Initialize(2, 1, 0, 0), S_OK);
    EXPECT_EQ(serv_->Initialize(1, 0, 0, 0), S_OK);
    EXPECT_EQ(serv_->Terminate(), S_OK);
    EXPECT_EQ(serv_->Terminate(), S_OK);
    auto imp = Importer();
    EXPECT_EQ(Open(imp.get(), w0_.get(), nullptr), E_UNEXPECTED);  // terminated again
}

TEST_F(ServerTest, CheckParamTracesItsChangesAtLevelOne) {
    p_->xe_exec_mode = XE_EXEC_MODE_VCD;
    p_->ve_frate_idx = 5;
    EXPECT_EQ(serv_->CheckParam(p_.get()), S_OK);
    EXPECT_EQ(p_->xe_exec_mode, XE_EXEC_MODE_MPEG1_SYSTEM);
    bool traced = false;
    // A captured line is its kind, here T with level 1, then a colon and the text. Searching
    // backwards from position 0 and comparing with 0 is a prefix test, so text after the sentence
    // does not matter.
    for (const auto& l : trace_->Lines())
        traced |= l.rfind("T1:xe_exec_mode will be set to XE_EXEC_MODE_MPEG1_SYSTEM.", 0) == 0;
    EXPECT_TRUE(traced);
    EXPECT_EQ(serv_->CheckParam(nullptr), E_POINTER);
    EXPECT_EQ(serv_->InitParam(nullptr), E_POINTER);
}

// ---- SeekVideo ----

TEST_F(ServerTest, SeekVideoNeedsNeitherInitializeNorOpenAndGrowsItsBuffer) {
    // A line of this format takes 2 bytes a pixel, so the 64x64 source needs 128 * 64 = 8192
    // bytes, and the 1920x1080 one below needs 3840 * 1080 = 4147200. Going back to the small
    // source at the end must work with the grown buffer.
    Script small;
    small.info = fakes::Yuy2Info(64, 64);
    auto a = Importer(small);
    EXPECT_EQ(serv_->SeekVideo(a.get(), 7), S_OK);
    EXPECT_EQ(a->seek_index.load(), 7);
    EXPECT_GE(impl_->seek_buffer_size(), size_t(128) * 64);
    // A larger source later gets a buffer it can fill (the importer writes a whole frame).
    Script big;
    big.info = fakes::Yuy2Info(1920, 1080);
    auto b = Importer(big);
    EXPECT_EQ(serv_->SeekVideo(b.get(), 3), S_OK);
    EXPECT_GE(impl_->seek_buffer_size(), size_t(3840) * 1080);
    EXPECT_EQ(serv_->SeekVideo(a.get(), 1), S_OK);
}

// In the two cases that check it, seek_index still at -1 shows that the failure came before the
// importer was asked to seek: a seek without a large enough buffer would have the importer write
// past its end.
TEST_F(ServerTest, SeekVideoReportsWhatItCannotDo) {
    Script bad;
    bad.video_info_hr = E_UNEXPECTED;
    auto a = Importer(bad);
    EXPECT_EQ(serv_->SeekVideo(a.get(), 1), E_UNEXPECTED);
    EXPECT_EQ(a->seek_index.load(), -1);
    Script huge;
    huge.info = fakes::Yuy2Info(30000, 20000);
    auto b = Importer(huge);
    EXPECT_EQ(serv_->SeekVideo(b.get(), 1), E_OUTOFMEMORY);
    EXPECT_EQ(b->seek_index.load(), -1);
    Script empty;
    empty.info = fakes::Yuy2Info(0, 0);
    auto c = Importer(empty);
    EXPECT_EQ(serv_->SeekVideo(c.get(), 1), E_INVALIDARG);
    EXPECT_EQ(serv_->SeekVideo(nullptr, 1), E_POINTER);
}

// ---- Video information and pulldown methods without a run ----

TEST_F(ServerTest, VideoInformationWithoutAnOpenFile) {
    ComPtr<INolVinfo> vi = serv_.As<INolVinfo>(IID_INolVinfo);
    ASSERT_TRUE(vi);
    EXPECT_EQ(vi->VinfoOpened(), S_FALSE);
    NolFileInfo info;
    // The pattern makes an untouched record differ from a cleared one, so the comparison with zero
    // below proves that the failing call wiped it.
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(vi->VinfoFileInfo(&info), E_UNEXPECTED);  // no stale header
    const NolFileInfo zero{};
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
    EXPECT_EQ(vi->VinfoInit(p_.get()), S_OK);
    Bstr path("x.vaf");
    EXPECT_EQ(vi->VinfoOpen(p_.get(), path.get()), E_FAIL);  // no such file
    EXPECT_EQ(vi->VinfoOpened(), S_FALSE);
    ComPtr<INolPdnFile> pdn = serv_.As<INolPdnFile>(IID_INolPdnFile);
    ASSERT_TRUE(pdn);
    EXPECT_EQ(pdn->I32Rebuild(p_.get(), nullptr, nullptr, 0.8f, 6.f, 9.f), E_FAIL);  // not open
}

// ---- The engine bridge ----

TEST(BridgeWithoutServer, FailsCleanly) {
    // The bridge reaches a server through one pointer for the whole process, so this test needs
    // every server made earlier in the process to be released. ServerTest::TearDown does its part
    // by resetting serv_.
    ASSERT_EQ(nol::CNolServ::Singleton(), nullptr);
    char text[ENGINE_TEXT_SIZE] = "";
    short buf[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(engine_get_audio_pcm(text, 0, 4, buf), E_UNEXPECTED);
    EXPECT_NE(std::string(text).find("no encoder server object"), std::string::npos);
    text[0] = '\0';
    EXPECT_EQ(engine_get_audio_mono(text, 0, 4, buf), E_UNEXPECTED);
    EXPECT_EQ(engine_get_audio_stereo(text, 0, 4, buf, buf + 4), E_UNEXPECTED);
    EXPECT_EQ(engine_trace_hook("nobody listens"), 0);
    engine_on_cueing();
    engine_on_encoding_started();
    engine_on_pass_end();
    engine_on_gop_encoded(1, 2, 3, 0, 0, TimeCode{}, TimeCode{}, 0, 0, 0, 0);
    // A pointer that is not null and is not dereferenced: the check after the call then proves
    // that the bridge wrote null into it and did not just leave it alone.
    unsigned char* frame = reinterpret_cast<unsigned char*>(1);
    EXPECT_EQ(engine_get_frame(0, &frame, nullptr, nullptr), 1);
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(engine_release_frame(0, nullptr), 0);
    // The same code that AudioRateCodes expects for 22050, a rate outside the three with codes of
    // their own, so the engine gets a defined answer even without a server.
    EXPECT_EQ(engine_audio_rate_code(), 3);
    EXPECT_EQ(engine_exp_allocate(nullptr, text, 16), nullptr);
    EXPECT_EQ(engine_exp_commit(nullptr, text, 16), -1);
}

TEST_F(ServerTest, BridgeReachesTheFirstServer) {
    // A second server in the process is not the one the engine reaches.
    ComPtr<INolServ> second;
    ASSERT_EQ(nol::CNolServ::Create(IID_INolServ, second.put_void()), S_OK);
    EXPECT_EQ(nol::CNolServ::Singleton(), impl_);
    EXPECT_EQ(engine_trace_hook("from the engine"), 0);
    EXPECT_TRUE(trace_->Has("T1", "from the engine"));
    // Releasing a server that is not the registered one must leave the registration alone, or the
    // engine would lose the first server while it is still in use.
    second.reset();
    EXPECT_EQ(nol::CNolServ::Singleton(), impl_);
}

TEST_F(ServerTest, AudioRateCodes) {
    ASSERT_EQ(serv_->Initialize(2, 1, 0, 0), S_OK);
    // No audio is produced (ES without an audio file), so any rate passes the checks.
    const struct { int rate, code; } cases[] = {{32000, 0}, {44100, 1}, {48000, 2}, {22050, 3}};
    // The code follows the record of the current opening: 32000, 44100 and 48000 give 0, 1 and 2,
    // and 22050 stands for the rest with 3. It is read before Close, while that opening still
    // holds.
    for (const auto& c : cases) {
        auto imp = Importer();
        p_->ae_sample_freq = c.rate;
        p_->ae_file_enable = 0;
        ASSERT_EQ(Open(imp.get(), w0_.get(), nullptr), S_OK) << c.rate;
        EXPECT_EQ(engine_audio_rate_code(), c.code) << c.rate;
        serv_->Close();
    }
}

// Silence when the source has no audio: n sample frames of zeros, 2 bytes a sample counted.
// A failed read is not counted: the header must describe only what was delivered.
TEST_F(ServerTest, PcmFetchCountsOnlyDeliveredAudio) {
    ASSERT_EQ(serv_->Initialize(2, 1, 0, 0), S_OK);
    p_->ae_mpg_mode = AE_MPG_MODE_MONO;
    auto silent = Importer();
    ASSERT_EQ(Open(silent.get(), w0_.get(), nullptr), S_OK);
    char text[ENGINE_TEXT_SIZE] = "";
    // Filled with 77 so that the zeros found afterwards must have been written by the fetch. In
    // mono, 100 sample frames of one 2-byte sample give the 200 bytes counted below.
    std::vector<short> buf(100, 77);
    EXPECT_EQ(engine_get_audio_pcm(text, 0, 100, buf.data()), 0);
    EXPECT_EQ(buf, std::vector<short>(100, 0));
    EXPECT_EQ(impl_->pcm_bytes(), 200u);
    std::vector<short> l(10, 5), r(10, 5);
    EXPECT_EQ(engine_get_audio_stereo(text, 0, 10, l.data(), r.data()), 0);
    EXPECT_EQ(l, std::vector<short>(10, 0));
    EXPECT_EQ(r, std::vector<short>(10, 0));
    serv_->Close();

    Script s;
    s.open_audio_hr = S_OK;
    // Calls are counted from 0, so the first fetch succeeds and the second fails. In stereo, 50
    // sample frames of two 2-byte samples add 200 bytes, and the failed fetch adds nothing.
    s.audio_fail_at_call = 1;
    auto failing = Importer(s);
    p_->ae_mpg_mode = AE_MPG_MODE_STEREO;
    ASSERT_EQ(Open(failing.get(), w0_.get(), nullptr), S_OK);
    // Working with the difference keeps the test independent of whether Open resets the count left
    // by the silent source.
    const uint64_t before = impl_->pcm_bytes();
    std::vector<short> st(2 * 50);
    EXPECT_EQ(engine_get_audio_pcm(text, 0, 50, st.data()), 0);
    EXPECT_EQ(impl_->pcm_bytes(), before + 200);
    EXPECT_EQ(engine_get_audio_pcm(text, 0, 50, st.data()), E_FAIL);
    EXPECT_EQ(impl_->pcm_bytes(), before + 200);
}

// A fetch of no samples needs no buffer, from silence as from the importer; a negative count or
// a missing buffer for samples is refused.
TEST_F(ServerTest, EmptyAudioFetchNeedsNoBuffer) {
    ASSERT_EQ(serv_->Initialize(2, 1, 0, 0), S_OK);
    char text[ENGINE_TEXT_SIZE] = "";
    Script with_audio;
    with_audio.open_audio_hr = S_OK;
    for (const Script& s : {Script{}, with_audio}) {
        auto imp = Importer(s);
        ASSERT_EQ(Open(imp.get(), w0_.get(), nullptr), S_OK);
        EXPECT_EQ(engine_get_audio_pcm(text, 0, 0, nullptr), 0);
        EXPECT_EQ(engine_get_audio_mono(text, 0, 0, nullptr), 0);
        EXPECT_EQ(engine_get_audio_stereo(text, 0, 0, nullptr, nullptr), 0);
        EXPECT_EQ(impl_->pcm_bytes(), 0u);
        // The refusal is expected in both rounds: even a silent source has zeros to write, so a
        // count above 0 needs somewhere to put them.
        EXPECT_EQ(engine_get_audio_pcm(text, 0, 4, nullptr), E_INVALIDARG);
        EXPECT_EQ(engine_get_audio_mono(text, 0, -1, nullptr), E_INVALIDARG);
        serv_->Close();
    }
}

// Allocate hands out room and commit says how much of it counts: of the 4 bytes reserved and
// filled, 3 are committed, so the writer ends up with "abc". This works before Initialize and
// Open, since the writer is passed in with each call.
TEST_F(ServerTest, WriterBridge) {
    char text[ENGINE_TEXT_SIZE] = "";
    unsigned char* p = engine_exp_allocate(w0_.get(), text, 4);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "abcd", 4);
    EXPECT_EQ(engine_exp_commit(w0_.get(), text, 3), S_OK);
    EXPECT_EQ(w0_->Data(), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST_F(ServerTest, VersionAndCapabilities) {
    NolVersion v;
    // Every byte is set first, so a field the server did not fill would show up, such as
    // versionLS, which has to come back as 0.
    std::memset(&v, 0xFF, sizeof v);
    ASSERT_EQ(serv_->GetVersion(&v), S_OK);
    EXPECT_EQ(Utf16ToUtf8(v.name), nol::kProductTitle);
    EXPECT_EQ(v.versionMS, 0x00010000u);
    EXPECT_EQ(v.versionLS, 0u);
    const std::string date = Utf16ToUtf8(v.sdk_build_date);
    // The layout of the compiler's __DATE__, "Mmm dd yyyy": 3 + 1 + 2 + 1 + 4 = 11 characters with
    // spaces at 3 and 6. The time below is "hh:mm:ss", 8 characters.
    ASSERT_EQ(date.size(), 11u) << date;
    EXPECT_EQ(date[3], ' ');
    EXPECT_EQ(date[6], ' ');
    const std::string time = Utf16ToUtf8(v.sdk_build_time);
    ASSERT_EQ(time.size(), 8u);
    EXPECT_EQ(time[2], ':');
    EXPECT_FALSE(Utf16ToUtf8(v.sdk_version).empty());
    EXPECT_EQ(serv_->GetVersion(nullptr), E_POINTER);
    // The answer depends on the machine that runs the test, so either is accepted, but an error
    // code is not.
    const HRESULT sse2 = serv_->hasSSE2();
    EXPECT_TRUE(sse2 == S_OK || sse2 == S_FALSE);
    EXPECT_EQ(serv_->FinalizeSVCD(), E_FAIL);  // no stream named yet: a warning, no crash
}

// ---- Without a registered tracer and profiler ----

class NoRegistry : public ::testing::Test {
  protected:
    // Points the registry at a new scratch folder, so the tests see no registered classes or
    // settings from the user's own. The cache is reset after the variable changes, because entries
    // read earlier would otherwise still be answered. The old value is copied, as setenv may
    // invalidate the pointer from getenv.
    void SetUp() override {
        const char* old = std::getenv("NOL_REGISTRY_DIR");
        old_ = old ? old : "";
        dir_ = nol_test::NewScratchFolder("nol_noreg");
        setenv("NOL_REGISTRY_DIR", dir_.c_str(), 1);
        RegResetCache();
    }
    // Undoes SetUp: the variable goes back first, then the cache is dropped so that later tests do
    // not see entries of this folder, and then the folder is deleted. An empty old_ stands for a
    // variable that was not set.
    void TearDown() override {
        if (old_.empty())
            unsetenv("NOL_REGISTRY_DIR");
        else
            setenv("NOL_REGISTRY_DIR", old_.c_str(), 1);
        RegResetCache();
        std::filesystem::remove_all(dir_);
    }
    std::string old_;
    std::filesystem::path dir_;
};

// The default tracer and profiler cannot be created: stand-ins take their place, and every
// report and profiler call still works.
TEST_F(NoRegistry, MissingDefaultTracerAndProfiler) {
    ComPtr<INolServ> serv;
    ASSERT_EQ(nol::CNolServ::Create(IID_INolServ, serv.put_void()), S_OK);
    auto imp = fakes::Hold<fakes::FakeImporter>(new fakes::FakeImporter);
    auto w0 = fakes::Hold<fakes::MemoryWriter>(new fakes::MemoryWriter);
    NolParam p;
    serv->InitParam(&p);
    // This fixture does not change the current folder as ServerTest does, so the output needs a
    // full path inside the scratch folder.
    Bstr s("s"), d((dir_ / "d").c_str());
    EXPECT_EQ(
        serv->Open(&p, nullptr, s.get(), d.get(), nullptr, nullptr, imp.get(), w0.get(), nullptr),
        E_UNEXPECTED);  // "Not initialized." goes to the stand-in
    ASSERT_EQ(serv->Initialize(2, 1, 0, 0), S_OK);
    p.xe_exec_mode = XE_EXEC_MODE_VCD;
    p.ve_frate_idx = 5;  // traced corrections
    EXPECT_EQ(
        serv->Open(&p, nullptr, s.get(), d.get(), nullptr, nullptr, imp.get(), w0.get(), nullptr),
        S_OK);
    EXPECT_EQ(engine_trace_hook("line"), 0);
    serv->Close();
    serv->Terminate();
}

// Runs the registry value through its cases: none or 0 leaves both flags off, 1 ignores the buffer
// from the start and traces a notice, and 2 sets only the flag for after an error, without the
// notice. The value is written before each case's new server is created, so it is in place
// whenever that server reads it.
TEST_F(NoRegistry, IgnoreVbvErrorSetting) {
    const char* key = "Software\\Orvane\\Veltrane Encoder Lumo";
    struct Case {
        int value;  // -1: no value
        int ignore, after_error;
        bool traced;
    } cases[] = {{-1, 0, 0, false}, {0, 0, 0, false}, {1, 1, 0, true}, {2, 0, 1, false}};
    for (const Case& c : cases) {
        if (c.value < 0)
            RegDeleteTree(HKEY_CURRENT_USER, key);
        else
            ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, key, "IgnoreVBVerror", DWORD(c.value)),
                      ERROR_SUCCESS);
        ComPtr<INolServ> serv;
        ASSERT_EQ(nol::CNolServ::Create(IID_INolServ, serv.put_void()), S_OK);
        auto trace = fakes::Hold<fakes::CaptureTrace>(new fakes::CaptureTrace);
        serv->SetTracer(trace.get());
        auto imp = fakes::Hold<fakes::FakeImporter>(new fakes::FakeImporter);
        auto w0 = fakes::Hold<fakes::MemoryWriter>(new fakes::MemoryWriter);
        NolParam p;
        serv->InitParam(&p);
        Bstr s("s"), d((dir_ / "d").c_str());
        ASSERT_EQ(serv->Initialize(2, 1, 0, 0), S_OK);
        ASSERT_EQ(serv->Open(&p, nullptr, s.get(), d.get(), nullptr, nullptr, imp.get(), w0.get(),
                             nullptr),
                  S_OK);
        const auto* impl = static_cast<nol::CNolServ*>(serv.get());
        EXPECT_EQ(impl->param_block().ve_ignore_vbv, c.ignore) << c.value;
        EXPECT_EQ(impl->param_block().ve_ignore_vbv_after_error, c.after_error) << c.value;
        EXPECT_EQ(trace->Has("T1", "*** Ignores VBV buffer !! ***"), c.traced) << c.value;
        serv->Close();
        serv->Terminate();
    }
}

}  // namespace
