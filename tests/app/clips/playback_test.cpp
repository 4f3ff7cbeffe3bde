// The video player: the board layer's call sequences against a recording table, the request
// table, the WAVE header and the picture ranges, feed runs judged by ffprobe, closing mid-run,
// the information file's count, and a stream played on the stand-in board with a driven clock.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include "JobItem.h"
#include "Playback.h"
#include "PlaybackBoard.h"
#include "PlaybackFeed.h"
#include "playback_fakes.h"
#include "platform/process_end.h"
#include "platform/text.h"
#include "platform/ui/queue.h"
#include "shell.h"
#include "scratch.h"

namespace {

using namespace clips;
using playback_test::FakeVinfo;
using playback_test::Rec;

std::string Shell(const std::string& cmd) {
    return nol_test::Shell(cmd, nol_test::Errors::kDropped);
}

std::string Scratch(const std::string& name) {
    const auto parent = std::filesystem::path(NOL_BINARY_DIR) / "tests" / "scratch";
    std::filesystem::create_directories(parent);
    return (nol_test::ProcessScratchFolder("playback", parent) / name).string();
}

// A two-second MPEG-2 stream at 30000/1001 with open GOPs of 12 (made once per process).
const std::string& Stream() {
    static const std::string path = [] {
        const std::string p = Scratch("clip-" + std::to_string(getpid()) + ".m2v");
        std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x240:rate=30000/1001 "
                     "-t 2 -c:v mpeg2video -g 12 -bf 2 -b:v 2M -f mpeg2video '" +
                     p + "'")
                        .c_str());
        return p;
    }();
    return path;
}

BoardLog Quiet() { return {}; }

class BoardLayer : public testing::Test {
  protected:
    void SetUp() override {
        Rec().create_answer = 7;
        Rec().init_answer = 0;
        Rec().settings_answer = 3;
        Rec().video_room = 1 << 30;
        UseBoardLibrary(&playback_test::RecordingLibrary());
        Rec().Forget();
    }
    void TearDown() override { UseBoardLibrary(nullptr); }
};

TEST_F(BoardLayer, OpeningAndStartingCallTheLibraryInOrder) {
    ASSERT_EQ(StradisOpenCard(480, Quiet()), 0);
    EXPECT_EQ(Rec().Calls(), (std::vector<std::string>{"Create 0", "DisplayErrorMessages 0",
                                                       "VITC_Enable 1", "Settings_Create 257"}));
    Rec().Forget();
    // The same height again keeps everything; another height makes new settings.
    ASSERT_EQ(StradisOpenCard(480, Quiet()), 0);
    EXPECT_TRUE(Rec().Calls().empty());
    ASSERT_EQ(StradisOpenCard(576, Quiet()), 0);
    EXPECT_EQ(Rec().Calls(),
              (std::vector<std::string>{"Settings_Delete 3", "Settings_Create 515"}));
    Rec().Forget();
    ASSERT_EQ(StradisStart(480, true, false, false, true, nullptr, nullptr, Quiet()), 0);
    EXPECT_EQ(Rec().Calls(),
              (std::vector<std::string>{
                  "DisplayErrorMessages 1", "VITC_Enable 1", "GenLock_Set 1",
                  "SetDefault_MonitorType 0", "RateBuffer_Init 3", "RegisterEventCallBack cb,0",
                  "EnableEvent 32", "Settings_VideoPid -1", "Settings_AudioPid -1",
                  "Settings_VideoPTS 10516", "Settings_StreamType 3", "Settings_NotifyPriority 15",
                  "Settings_VideoBufferSize 4194304", "SetDefault_VideoOutputStandard 258",
                  "Settings_StreamTypeAudio 10", "Settings_AudioBufferSize 1048576",
                  "RateBuffer_Setup 0,3,1", "Command 6,0"}));
}

TEST_F(BoardLayer, TransportCommandsAreFixedSequences) {
    ASSERT_EQ(StradisOpenCard(480, Quiet()), 0);
    struct Case {
        BoardCommand command;
        int n;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {BoardCommand::kPlay, 0, {"Command 1,1", "Command 1,0"}},
        {BoardCommand::kPause, 0, {"Command 2,1", "Command 2,0"}},
        {BoardCommand::kStep, 0, {"Command 3,1"}},
        {BoardCommand::kSlow, 9, {"Command 5,9"}},
        {BoardCommand::kStartHeld, 0, {"SetFramePause 0,0", "Command 1,0"}},
        {BoardCommand::kReset, 0, {"Command 0,2"}},
    };
    for (const Case& c : cases) {
        Rec().Forget();
        StradisCommand(c.command, c.n);
        EXPECT_EQ(Rec().Calls(), c.calls);
    }
    Rec().Forget();
    StradisClearBuffers();
    StradisSetFieldStill(true);
    StradisStop();
    EXPECT_EQ(Rec().Calls(), (std::vector<std::string>{
                                 "ClearBuffers 0", "ClearBuffers 1", "SetSingleFieldInPause 0",
                                 "Command 0,2", "EnableEvent 0", "RegisterEventCallBack null,0"}));
}

TEST_F(BoardLayer, FailuresAreReported) {
    std::vector<std::string> warnings;
    BoardLog log;
    log.warning = [&](const std::string& w) { warnings.push_back(w); };
    Rec().create_answer = 0;
    EXPECT_EQ(StradisOpenCard(480, log), -1);
    Rec().create_answer = 7;
    Rec().init_answer = 5;
    ASSERT_EQ(StradisOpenCard(480, log), 0);
    EXPECT_EQ(StradisStart(480, false, false, true, false, nullptr, nullptr, log), -1);
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"Stradis> decoder card is not found\n",
                                        "Stradis> StradisDecoder_RateBuffer_Init() failed\n"}));
}

TEST_F(BoardLayer, PictureEventsReachThePlayerOncePerNumber) {
    ASSERT_EQ(StradisOpenCard(480, Quiet()), 0);
    std::vector<int> seen;
    auto cb = [](void* ctx, int n) { static_cast<std::vector<int>*>(ctx)->push_back(n); };
    ASSERT_EQ(StradisStart(480, false, false, true, false, cb, &seen, Quiet()), 0);
    ASSERT_NE(Rec().callback, nullptr);
    for (int n : {0, 0, 1, -1, 2}) {
        Rec().picture_number = n;
        Rec().callback(7, 0, STRADIS_EVENT_PICTURE);
    }
    Rec().picture_number = 5;
    Rec().callback(7, 0, 0x10);  // another event
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    const StradisEventCallBack relay = Rec().callback;
    StradisStop();
    Rec().picture_number = 6;
    relay(7, 0, STRADIS_EVENT_PICTURE);  // a report the library had under way
    EXPECT_EQ(seen.size(), 3u);
}

// ---- The request table ----

TEST(PlaybackRequests, TableByStateAndRequest) {
    using A = RequestAction;
    struct Case {
        int request, state;
        A action;
        int mode;
    };
    const Case cases[] = {
        {kStatePlay, kStatePause, A::kBoardPlay, -1},
        {kStatePlay, kStatePlay, A::kNothing, -1},
        {kStatePlay, kStateChasePaused, A::kSwitch, kStatePlay},
        {kStatePlay, kStateFwd2, A::kSwitch, kStatePlay},
        {kStatePause, kStatePause, A::kBoardStep, -1},
        {kStatePause, kStateSlow, A::kBoardPause, -1},
        {kStatePause, kStateBwd2, A::kSwitch, kStatePause},
        {kStateSlow, kStatePlay, A::kBoardPauseSlow, -1},
        {kStateSlow, kStateSlow, A::kBoardSlow, -1},
        {kStateSlow, kStateFwd, A::kSwitch, kStateSlow},
        {kStateChase, kStateChasePaused, A::kSwitch, kStateChase},
        {kStateChase, kStatePreload, A::kSwitch, kStateChase},
        {kStateChase, kStateStop, A::kSwitch, kStateChase},
        {kStateFwd, kStateFwd, A::kNothing, -1},
        {kStateFwd2, kStateFwd2, A::kNothing, -1},
        {kStateBwd2, kStateBwd2, A::kNothing, -1},
        {kStateBwd2, kStatePlay, A::kSwitch, kStateBwd2},
        {kStatePlay, kStatePreload, A::kNothing, -1},
        {kStateFwd, kStateStop, A::kNothing, -1},
    };
    for (const Case& c : cases) {
        const RequestReaction r = ReactionTo(c.request, c.state);
        EXPECT_EQ(r.action, c.action) << StateName(c.request) << " in " << StateName(c.state);
        EXPECT_EQ(r.mode, c.mode) << StateName(c.request) << " in " << StateName(c.state);
    }
}

// ---- WAVE header, positions, picture ranges ----

std::vector<uint8_t> Wave(uint16_t tag, uint16_t channels, uint16_t bits, uint16_t align,
                          uint32_t fmt_size, bool list, uint32_t data_size, size_t data_bytes) {
    std::vector<uint8_t> w;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) w.push_back(uint8_t(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        w.push_back(uint8_t(v));
        w.push_back(uint8_t(v >> 8));
    };
    auto tag4 = [&](const char* t) { w.insert(w.end(), t, t + 4); };
    tag4("RIFF");
    put32(0);
    tag4("WAVE");
    tag4("fmt ");
    put32(fmt_size);
    const size_t fmt_at = w.size();
    put16(tag);
    put16(channels);
    put32(48000);
    put32(48000u * align);
    put16(align);
    put16(bits);
    while (w.size() < fmt_at + fmt_size) w.push_back(0);
    if (list) {
        tag4("LIST");
        put32(6);
        tag4("INFO");
        put16(0);
    }
    tag4("data");
    put32(data_size);
    w.resize(w.size() + data_bytes, 0x11);
    return w;
}

bool ParseWave(const std::vector<uint8_t>& w, WaveHeader& out) {
    std::string why;
    return ReadWaveHeader(
        [&](int64_t o, void* d, size_t n) -> int64_t {
            if (o < 0 || size_t(o) > w.size()) return -1;
            const size_t k = std::min(n, w.size() - size_t(o));
            std::memcpy(d, w.data() + o, k);
            return int64_t(k);
        },
        int64_t(w.size()), out, why);
}

TEST(PlaybackWave, HeadersAcceptedAndRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        bool ok;
        uint64_t data_offset;
        uint64_t frames;
    };
    std::vector<Case> cases = {
        {"stereo 16-bit", Wave(1, 2, 16, 4, 16, false, 4000, 4000), true, 44, 1000},
        {"LIST chunk before data", Wave(1, 2, 16, 4, 16, true, 4000, 4000), true, 58, 1000},
        {"longer fmt chunk", Wave(1, 1, 16, 2, 18, false, 200, 200), true, 46, 100},
        {"data size past the file", Wave(1, 2, 16, 4, 16, false, 0xFFFFFFF0u, 40), true, 44, 10},
        {"short fmt chunk", Wave(1, 2, 16, 4, 14, false, 40, 40), false, 0, 0},
        {"block alignment 0", Wave(1, 2, 16, 0, 16, false, 40, 40), false, 0, 0},
        {"8-bit", Wave(1, 2, 8, 2, 16, false, 40, 40), false, 0, 0},
        {"24-bit", Wave(1, 2, 24, 6, 16, false, 48, 48), false, 0, 0},
        {"float", Wave(3, 2, 32, 8, 16, false, 48, 48), false, 0, 0},
        {"no channels", Wave(1, 0, 16, 0, 16, false, 40, 40), false, 0, 0},
    };
    auto no_data = Wave(1, 2, 16, 4, 16, false, 0, 0);
    no_data.resize(36);
    cases.push_back({"no data chunk", no_data, false, 0, 0});
    auto not_riff = Wave(1, 2, 16, 4, 16, false, 40, 40);
    not_riff[0] = 'X';
    cases.push_back({"not RIFF", not_riff, false, 0, 0});
    for (const Case& c : cases) {
        WaveHeader h;
        EXPECT_EQ(ParseWave(c.file, h), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(h.data_offset, c.data_offset) << c.name;
        EXPECT_EQ(h.frames, c.frames) << c.name;
    }
}

TEST(PlaybackWave, AudioPositionOfAPicture) {
    WaveHeader w;
    w.samples_per_second = 48000;
    w.channels = 2;
    int64_t num = 0, den = 0;
    FrameRateOfIndex(4, num, den);
    EXPECT_EQ(AudioPosition(30, w, num, den), 192192);
    FrameRateOfIndex(3, num, den);
    EXPECT_EQ(AudioPosition(25, w, num, den), 192000);
    FrameRateOfIndex(99, num, den);
    EXPECT_EQ(num, 1);
    EXPECT_EQ(den, 1);
}

TEST(PlaybackFeedRange, PicturesMustLieInsideTheFile) {
    struct Case {
        int64_t ofs, bytes;
        bool ok;
        int64_t length;
    };
    const Case cases[] = {
        {0, 100, true, 100},       {900, 0, true, 100}, {900, 100, true, 100},
        {900, 101, false, 0},      {1000, 0, false, 0}, {-1, 10, false, 0},
        {0, 0x7FFFFFFF, false, 0}, {10, -5, false, 0},  {int64_t(1) << 40, 10, false, 0},
    };
    for (const Case& c : cases) {
        int64_t length = 0;
        EXPECT_EQ(PictureRange(c.ofs, c.bytes, 1000, 1 << 22, length), c.ok)
            << c.ofs << "+" << c.bytes;
        if (c.ok) {
            EXPECT_EQ(length, c.length);
        }
    }
    int64_t length = 0;
    EXPECT_FALSE(PictureRange(0, 0, int64_t(1) << 30, 1 << 22, length));  // larger than the board
}

// ---- The player over a stream ----

template <size_t N>
void SetName(char16_t (&field)[N], const std::string& path) {
    std::fill(std::begin(field), std::end(field), u'\0');
    const std::u16string p = Utf8ToUtf16(path);
    std::copy(p.begin(), p.end(), field);
}

class PlayerRun : public BoardLayer {
  protected:
    void SetUp() override {
        BoardLayer::SetUp();
        if (Shell("command -v ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is missing";
        es_ = playback_test::ReadAll(Stream());
        ASSERT_FALSE(es_.empty());
        vinfo_.pics = playback_test::ScanStream(es_);
        ASSERT_GT(vinfo_.pics.size(), 30u);
        item_.ve_h = 240;
        item_.xe_TCi = MakeTimeCode(0, 0, 0, 0);
        SetName(item_.vid_file0, Stream());
        SetName(item_.vid_file1, "");
        SetName(item_.aud_file, "");
        // An encoded item's information file is on the disk; the fake server reads none of it.
        const std::string vaf = Scratch("clip-" + std::to_string(getpid()) + ".vaf");
        std::ofstream(vaf, std::ios::binary).flush();
        SetName(item_.vi_filename, vaf);
        services_.vinfo = &vinfo_;
        services_.log.warning = [this](const std::string& w) {
            std::lock_guard lock(vinfo_.mutex);
            warnings_.push_back(w);
        };
    }
    // Pumps the GUI queue until `done` or about 20 s.
    template <class F>
    bool PumpUntil(F done) {
        for (int i = 0; i < 20000; ++i) {
            nolui::GuiQueue().Pump();
            if (done()) return true;
            nolui::GuiQueue().Wait(std::chrono::milliseconds(1));
        }
        return false;
    }
    int Count(char type) const {
        return int(std::count_if(vinfo_.pics.begin(), vinfo_.pics.end(),
                                 [&](const NolVInfoPic& p) { return p.type == type; }));
    }
    // The pictures the board took, joined, and what ffprobe says of them (types in order).
    std::string ProbeTaken(const std::string& name) {
        const std::string path = Scratch(name + "-" + std::to_string(getpid()) + ".m2v");
        {
            std::lock_guard lock(Rec().mutex);
            std::ofstream out(path, std::ios::binary);
            for (const auto& v : Rec().video)
                out.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size()));
        }
        std::string types =
            Shell("ffprobe -v error -show_entries frame=pict_type -of csv=p=0 '" + path + "'");
        types.erase(std::remove_if(types.begin(), types.end(),
                                   [](char c) { return c != 'I' && c != 'P' && c != 'B'; }),
                    types.end());
        return types;
    }
    size_t Taken() {
        std::lock_guard lock(Rec().mutex);
        return Rec().video.size();
    }

    std::vector<uint8_t> es_;
    FakeVinfo vinfo_;
    JobItem item_;
    PlaybackServices services_;
    std::vector<std::string> warnings_;
};

TEST_F(PlayerRun, OpeningPausesOnTheFirstIPictureFedFromItsBytes) {
    Rec().video_room = int(vinfo_.pics.size());
    Cplayback player(item_, services_);
    ASSERT_TRUE(player.Open());
    player.Begin(nullptr);
    ASSERT_TRUE(PumpUntil([&] { return player.State() == kStatePause; }));
    // One pass of the stream from its first I picture, byte for byte.
    std::vector<uint8_t> joined;
    {
        std::lock_guard lock(Rec().mutex);
        for (const auto& v : Rec().video) joined.insert(joined.end(), v.begin(), v.end());
    }
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), es_.begin()));
    EXPECT_EQ(joined.size(), es_.size());  // the last picture runs to the end of the file
    const auto calls = Rec().Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetFramePause 0,0"), calls.end());
    player.Shut();
}

TEST_F(PlayerRun, FastModesFeedOnlyTheirPictureTypes) {
    struct Case {
        int button;
        int state;
        const char* name;
    };
    const Case cases[] = {{Cplayback::kFwd, kStateFwd, "fwd"},
                          {Cplayback::kFwd2, kStateFwd2, "fwd2"},
                          {Cplayback::kBwd2, kStateBwd2, "bwd2"}};
    for (const Case& c : cases) {
        Rec().video_room = 1;
        Cplayback player(item_, services_);
        ASSERT_TRUE(player.Open());
        player.Begin(nullptr);
        ASSERT_TRUE(
            PumpUntil([&] { return player.State() == kStatePause && player.CommandMode() == -1; }));
        const int expected = c.state == kStateFwd ? Count(1) + Count(2) : Count(1);
        Rec().video_room = 0;
        ASSERT_TRUE(player.Click(c.button));
        ASSERT_TRUE(PumpUntil([&] { return player.State() == c.state; })) << c.name;
        Rec().video_room = expected;
        ASSERT_TRUE(PumpUntil([&] { return Taken() == size_t(expected); })) << c.name;
        const std::string types = ProbeTaken(c.name);
        EXPECT_EQ(types.find('B'), std::string::npos) << c.name << ": " << types;
        if (c.state != kStateFwd) {
            EXPECT_EQ(types.find('P'), std::string::npos) << c.name;
        }
        EXPECT_EQ(int(types.size()), expected) << c.name << ": " << types;
        player.Shut();
    }
}

TEST_F(PlayerRun, ClosingMidRunReturnsWhileTheBoardIsFull) {
    Rec().video_room = 0;  // the board never takes a picture: the run retries every millisecond
    Cplayback player(item_, services_);
    ASSERT_TRUE(player.Open());
    player.Begin(nullptr);
    ASSERT_TRUE(PumpUntil([&] { return player.Running(); }));
    player.Shut();
    EXPECT_FALSE(player.Running());
}

TEST_F(PlayerRun, DamagedOffsetsAreRefused) {
    struct Case {
        int64_t ofs;
        int bytes;
    };
    const Case cases[] = {{int64_t(1) << 40, 100}, {-5, 100}, {0, 0x7FFFFFF0}, {100, 0x40000000}};
    for (const Case& c : cases) {
        FakeVinfo damaged;
        damaged.pics = vinfo_.pics;
        damaged.pics[0].ofs = c.ofs;
        damaged.pics[0].byt_all = c.bytes;
        services_.vinfo = &damaged;
        warnings_.clear();
        Rec().video_room = 1 << 30;
        Cplayback player(item_, services_);
        ASSERT_TRUE(player.Open());
        player.Begin(nullptr);
        ASSERT_TRUE(PumpUntil([&] { return player.State() == kStatePause; }));
        EXPECT_EQ(Taken(), 0u);
        player.Shut();
        std::lock_guard lock(vinfo_.mutex);
        EXPECT_EQ(warnings_, (std::vector<std::string>{"Seek failed: 0x80070083"}));
    }
}

TEST_F(PlayerRun, InformationFileCountedOnlyWhenThisPlayerOpenedIt) {
    vinfo_.opened = true;  // left open by another window, perhaps for another item
    {
        Cplayback player(item_, services_);
        ASSERT_TRUE(player.Open());
        EXPECT_EQ(vinfo_.calls, (std::vector<std::string>{"close", "init", "open"}));
        EXPECT_EQ(PlayersVinfoCount(), 1);
    }
    EXPECT_EQ(PlayersVinfoCount(), 0);
    EXPECT_EQ(vinfo_.calls.back(), "close");
    EXPECT_FALSE(vinfo_.opened);
    // A player that cannot open its stream leaves nothing open.
    SetName(item_.vid_file0, Scratch("missing.m2v"));
    vinfo_.calls.clear();
    Cplayback player(item_, services_);
    EXPECT_FALSE(player.Open());
    EXPECT_EQ(vinfo_.calls, (std::vector<std::string>{"init", "open", "close"}));
    EXPECT_EQ(PlayersVinfoCount(), 0);
}

TEST_F(PlayerRun, MissingInformationFileTellsWhatToDo) {
    vinfo_.open_result = E_FAIL;  // an item never encoded with its information file
    SetName(item_.vi_filename, Scratch("never-written.vaf"));
    Cplayback player(item_, services_);
    EXPECT_FALSE(player.Open());
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_NE(warnings_[0].find("never-written.vaf"), std::string::npos) << warnings_[0];
    EXPECT_NE(warnings_[0].find("Encode the item first"), std::string::npos) << warnings_[0];
    EXPECT_EQ(PlayersVinfoCount(), 0);
}

TEST_F(PlayerRun, WaveHeaderAndTheFirstIPicturesSoundAreFed) {
    const std::string wav = Scratch("sound-" + std::to_string(getpid()) + ".wav");
    {
        auto w = Wave(1, 2, 16, 4, 16, true, 480000, 480000);
        for (size_t i = 58; i < w.size(); ++i) w[i] = uint8_t(i - 58);
        std::ofstream(wav, std::ios::binary)
            .write(reinterpret_cast<const char*>(w.data()), std::streamsize(w.size()));
    }
    SetName(item_.aud_file, wav);
    Rec().video_room = 1 << 30;
    Cplayback player(item_, services_);
    ASSERT_TRUE(player.Open());
    ASSERT_TRUE(player.HasAudio());
    player.Begin(nullptr);
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard lock(Rec().mutex);
        return Rec().audio.size() >= 2;
    }));
    {
        std::lock_guard lock(Rec().mutex);
        ASSERT_EQ(Rec().audio_flags[0], 1);
        EXPECT_EQ(Rec().audio[0].size(), 58u);
        EXPECT_EQ(Rec().audio_flags[1], 0);
        ASSERT_EQ(Rec().audio[1].size(), 10000u);
        EXPECT_EQ(Rec().audio[1][0], 0);  // picture 0 starts the sound
        EXPECT_EQ(Rec().audio[1][9999], uint8_t(9999));
    }
    player.Shut();
}

// ---- The stand-in board ----

using TestDrive = int32_t (*)(int32_t, int32_t);
using TestShown = int32_t (*)(int32_t, int32_t*, int32_t*, int32_t*, uint32_t*, int32_t);

// The stand-in board's library (null when it cannot be opened) and its entries, found there by
// their names (null where one is missing).
struct BoardEntries {
    void* lib = OpenBoardLibrary();
    decltype(&StradisDecoder_Create) create = nullptr;
    decltype(&StradisDecoderSettings_Create) settings = nullptr;
    decltype(&StradisDecoder_RateBuffer_Init) init = nullptr;
    decltype(&StradisDecoder_RateBuffer_AddData) add = nullptr;
    decltype(&StradisDecoder_RateBuffer_Command) command = nullptr;
    decltype(&StradisDecoder_RateBuffer_SetFramePause) frame_pause = nullptr;
    decltype(&StradisDecoder_IsValid) valid = nullptr;
    decltype(&StradisDecoderTest_DriveClock) drive = nullptr;
    decltype(&StradisDecoderTest_AdvanceClock) advance = nullptr;
    decltype(&StradisDecoderTest_Shown) shown = nullptr;

    BoardEntries() {
        if (!lib) return;
#define NOL_ENTRY(field, name) field = reinterpret_cast<decltype(&name)>(dlsym(lib, #name))
        NOL_ENTRY(create, StradisDecoder_Create);
        NOL_ENTRY(settings, StradisDecoderSettings_Create);
        NOL_ENTRY(init, StradisDecoder_RateBuffer_Init);
        NOL_ENTRY(add, StradisDecoder_RateBuffer_AddData);
        NOL_ENTRY(command, StradisDecoder_RateBuffer_Command);
        NOL_ENTRY(frame_pause, StradisDecoder_RateBuffer_SetFramePause);
        NOL_ENTRY(valid, StradisDecoder_IsValid);
        NOL_ENTRY(drive, StradisDecoderTest_DriveClock);
        NOL_ENTRY(advance, StradisDecoderTest_AdvanceClock);
        NOL_ENTRY(shown, StradisDecoderTest_Shown);
#undef NOL_ENTRY
    }
};

TEST_F(PlayerRun, PlaysOnTheStandInBoardAtTheStreamsRate) {
    UseBoardLibrary(nullptr);
    const BoardEntries b;
    ASSERT_NE(b.lib, nullptr);
    ASSERT_TRUE(b.drive && b.advance && b.shown);
    b.drive(0, 1);
    Cplayback player(item_, services_);
    ASSERT_TRUE(player.Open());
    const int32_t board = StradisHandle();
    b.drive(board, 1);
    player.Begin(nullptr);
    ASSERT_TRUE(PumpUntil([&] {
        int32_t n = -2;
        b.shown(board, &n, nullptr, nullptr, nullptr, 0);
        return player.State() == kStatePause && n == 0;
    }));
    int32_t w = 0, h = 0, n = -1;
    EXPECT_EQ(b.shown(board, &n, &w, &h, nullptr, 0), 352 * 240);
    ASSERT_TRUE(player.Click(Cplayback::kPlay));
    EXPECT_EQ(player.State(), kStatePlay);
    // t = 1.5 s in frame steps of 1001/30000 s: picture floor(t x rate) = 44 is shown.
    const int frame_us = 33367;
    for (int i = 0; i < 45; ++i)
        ASSERT_EQ(b.advance(board, i == 44 ? 1500000 - 44 * frame_us : frame_us), 0);
    b.shown(board, &n, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(n, 44);
    ASSERT_TRUE(PumpUntil([&] {
        return player.CurrentPicture() >= 0 &&
               player.Text(Cplayback::kStatus1).find(u"#44") != std::u16string::npos;
    })) << Utf16ToUtf8(player.Text(Cplayback::kStatus1));
    player.Shut();
    // The library stays loaded: its boards live as long as the process.
}

TEST_F(PlayerRun, GenlockRestartsTheBoardPausedWithTheNewFlag) {
    Rec().video_room = 1;
    Cplayback player(item_, services_);
    ASSERT_TRUE(player.Open());
    player.Begin(nullptr);
    ASSERT_TRUE(
        PumpUntil([&] { return player.State() == kStatePause && player.CommandMode() == -1; }));
    Rec().Forget();
    Rec().video_room = 1;
    player.MenuCommand(Cplayback::kOptGenlock);
    ASSERT_TRUE(Cplayback::OptionChecked(Cplayback::kOptGenlock));
    ASSERT_TRUE(PumpUntil([&] {
        const auto calls = Rec().Calls();
        return player.State() == kStatePause && player.CommandMode() == -1 &&
               std::find(calls.begin(), calls.end(), "SetFramePause 0,0") != calls.end();
    }));
    const auto calls = Rec().Calls();
    const auto reset = std::find(calls.begin(), calls.end(), "Command 0,2");
    ASSERT_NE(reset, calls.end());
    EXPECT_NE(std::find(reset, calls.end(), "GenLock_Set 1"), calls.end());
    player.MenuCommand(Cplayback::kOptGenlock);
    EXPECT_FALSE(Cplayback::OptionChecked(Cplayback::kOptGenlock));
    player.Shut();
}

// The stand-in board on its own: with a WAVE header fed, the sound played is the clock, so
// pictures wait where the sound runs out; slow n shows pictures at 1/(n+1) speed.
TEST_F(PlayerRun, StandInBoardKeepsToTheSoundAndTheSlowSpeed) {
    const BoardEntries b;
    ASSERT_NE(b.lib, nullptr);
    ASSERT_TRUE(b.create && b.settings && b.init && b.add && b.command && b.drive && b.advance &&
                b.shown);
    struct Case {
        const char* name;
        bool sound;
        int slow;
        int expected;  // picture shown after 1.5 s
    };
    // Half a second of sound: pictures up to 0.5 s (14); slow 2: 1.5 s / 3 = 0.5 s (14);
    // neither: 44.
    const Case cases[] = {
        {"sound", true, -1, 14}, {"slow 2", false, 2, 14}, {"plain", false, -1, 44}};
    for (const Case& c : cases) {
        const int32_t board = b.create(0);
        b.drive(board, 1);
        ASSERT_EQ(b.init(board, b.settings(257)), 0);
        ASSERT_EQ(b.add(board, 0, 0, es_.data(), int32_t(es_.size()), 1), int32_t(es_.size()));
        if (c.sound) {
            auto header = Wave(1, 2, 16, 4, 16, false, 96000, 0);
            ASSERT_EQ(b.add(board, 1, 0, header.data(), int32_t(header.size()), 1),
                      int32_t(header.size()));
            std::vector<uint8_t> half(96000, 0);
            ASSERT_EQ(b.add(board, 1, 0, half.data(), int32_t(half.size()), 0), 96000);
        }
        if (c.slow >= 0)
            b.command(board, 5, uint16_t(c.slow));
        else
            b.command(board, 1, 0);
        for (int i = 0; i < 60; ++i) ASSERT_EQ(b.advance(board, 25000), 0) << c.name;
        int32_t n = -1;
        b.shown(board, &n, nullptr, nullptr, nullptr, 0);
        EXPECT_EQ(n, c.expected) << c.name;
    }
    // The library stays loaded: its boards live as long as the process.
}

TEST_F(PlayerRun, SpeedSliderLabelAndSlowValue) {
    Rec().video_room = 1;
    Cplayback player(item_, services_);
    ASSERT_TRUE(player.Open());
    player.Begin(nullptr);
    ASSERT_TRUE(
        PumpUntil([&] { return player.State() == kStatePause && player.CommandMode() == -1; }));
    ASSERT_TRUE(player.Click(Cplayback::kPlay));
    ASSERT_EQ(player.State(), kStatePlay);
    struct Case {
        int pos;
        const char16_t* label;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {19, u"1/1", {"Command 2,1", "Command 2,0", "Command 5,0"}},  // PLAY: pause, then slow
        {10, u"1/10", {"Command 5,9"}},                               // SLOW: the new value
        {0, u"1/20", {"Command 5,19"}},
    };
    for (const Case& c : cases) {
        Rec().Forget();
        ASSERT_TRUE(player.Choose(Cplayback::kSpeed, c.pos));
        EXPECT_EQ(player.Text(Cplayback::kSlowLabel), c.label);
        EXPECT_EQ(Rec().Calls(), c.calls) << c.pos;
        EXPECT_EQ(player.State(), kStateSlow);
    }
    player.Shut();
}

// ---- Stops, the position slider and named positions on the stand-in board ----

// The stand-in board with its clock driven by the test.
struct DrivenBoard {
    TestDrive drive = nullptr;
    TestDrive advance = nullptr;
    TestShown shown = nullptr;
    int32_t board = 0;

    bool Load() {
        UseBoardLibrary(nullptr);
        void* lib = OpenBoardLibrary();
        if (!lib) return false;
        drive = reinterpret_cast<TestDrive>(dlsym(lib, "StradisDecoderTest_DriveClock"));
        advance = reinterpret_cast<TestDrive>(dlsym(lib, "StradisDecoderTest_AdvanceClock"));
        shown = reinterpret_cast<TestShown>(dlsym(lib, "StradisDecoderTest_Shown"));
        if (!drive || !advance || !shown) return false;
        drive(0, 1);
        return true;
    }
    // After the player opened the board.
    void Attach() {
        board = StradisHandle();
        drive(board, 1);
    }
    int Shown() const {
        int32_t n = -1;
        shown(board, &n, nullptr, nullptr, nullptr, 0);
        return n;
    }
    // One picture's time (1001/30000 s); the board has shown and reported what was due.
    bool Frame() const { return advance(board, 33367) == 0; }
};

// The option flags are shared by every player: each test leaves them as it found them.
struct OptionsKept {
    bool end = SharedPlaybackOptions().stop_at_end;
    bool segment = SharedPlaybackOptions().stop_at_segment;
    ~OptionsKept() {
        SharedPlaybackOptions().stop_at_end = end;
        SharedPlaybackOptions().stop_at_segment = segment;
    }
};

int Dpy(FakeVinfo& vinfo, int index) {
    NolVInfoPic pic{};
    EXPECT_EQ(vinfo.VinfoPicGet(index, &pic), S_OK) << index;
    return pic.frame_idx_dpy;
}

TEST_F(PlayerRun, PlayStopsAtTheFileEndAndAtSegmentsWhenAsked) {
    DrivenBoard b;
    ASSERT_TRUE(b.Load());
    OptionsKept kept;
    const int count = int(vinfo_.pics.size());
    struct Case {
        const char* name;
        bool stop_end;
        bool stop_segment;
        int segment;  // display index of a segment start (-1: none)
        int stop;     // display index where play pauses (-1: plays on through the end)
        int shown;    // pictures the board showed since the start (picture 0 paused)
    };
    const int frames = count + 10;
    const Case cases[] = {
        {"file end", true, false, -1, count - 1, count - 1},
        {"file end, option off", false, false, -1, -1, frames},
        {"segment", false, true, 30, 30, 30},
        {"segment, option off", false, false, 30, -1, frames},
        // Play from a segment start shown paused goes on, and stops there after the file end.
        {"segment where play starts", false, true, 0, 0, count},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedPlaybackOptions().stop_at_end = c.stop_end;
        SharedPlaybackOptions().stop_at_segment = c.stop_segment;
        FakeVinfo vinfo;
        vinfo.pics = vinfo_.pics;
        for (NolVInfoPic& p : vinfo.pics) p.chapter = p.frame_idx_dpy == c.segment ? 1 : 0;
        services_.vinfo = &vinfo;
        Cplayback player(item_, services_);
        ASSERT_TRUE(player.Open());
        b.Attach();
        player.Begin(nullptr);
        ASSERT_TRUE(PumpUntil([&] {
            return player.State() == kStatePause && player.CommandMode() == -1 && b.Shown() == 0;
        }));
        ASSERT_TRUE(b.Frame());  // the report of the picture shown paused is through
        ASSERT_TRUE(player.Click(Cplayback::kPlay));
        ASSERT_EQ(player.State(), kStatePlay);
        for (int i = 0; i < frames && player.State() == kStatePlay; ++i) ASSERT_TRUE(b.Frame());
        const int dpy = Dpy(vinfo, player.CurrentPicture());
        EXPECT_EQ(b.Shown(), c.shown);
        if (c.stop >= 0) {
            EXPECT_EQ(player.State(), kStatePause);
            EXPECT_EQ(dpy, c.stop);
            // Paused: the board shows no further picture.
            const int shown = b.Shown();
            for (int i = 0; i < 5; ++i) ASSERT_TRUE(b.Frame());
            EXPECT_EQ(b.Shown(), shown);
        } else {
            // Through the end and on from the start of the file.
            EXPECT_EQ(player.State(), kStatePlay);
            EXPECT_EQ(dpy, frames - count);
        }
        player.Shut();
    }
}

TEST_F(PlayerRun, PositionSliderGoesToTheTopOfItsGopPlayingOrPaused) {
    DrivenBoard b;
    ASSERT_TRUE(b.Load());
    Cplayback player(item_, services_);
    ASSERT_TRUE(player.Open());
    b.Attach();
    player.Begin(nullptr);
    ASSERT_TRUE(PumpUntil([&] {
        return player.State() == kStatePause && player.CommandMode() == -1 && b.Shown() == 0;
    }));
    ASSERT_TRUE(player.Click(Cplayback::kPlay));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(b.Frame());
    struct Case {
        int pos;       // of 500 over 60 pictures: picture pos x 60 / 500
        bool playing;  // the state when the slider moves (and the state after)
    };
    // 250: picture 30, inside the GOP of 24; 420: picture 50, inside the GOP of 48.
    const Case cases[] = {{250, true}, {420, false}, {250, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pos);
        if (!c.playing && player.State() == kStatePlay) {
            ASSERT_TRUE(player.Click(Cplayback::kPauseStep));
            ASSERT_EQ(player.State(), kStatePause);
        }
        int top = -1;
        ASSERT_EQ(vinfo_.VinfoFrameIdxGopTop(c.pos * 60 / 500, &top), S_OK);
        ASSERT_NE(top, c.pos * 60 / 500);
        NolVInfoPic before{};
        ASSERT_EQ(vinfo_.VinfoPicGet(player.CurrentPicture(), &before), S_OK);
        ASSERT_TRUE(player.Choose(Cplayback::kPosition, c.pos));
        const int want = c.playing ? kStatePlay : kStatePause;
        ASSERT_TRUE(PumpUntil([&] {
            return player.State() == want && player.CommandMode() == -1 &&
                   player.PendingMode() == -1 && player.CurrentPicture() == top;
        })) << player.CurrentPicture();
        EXPECT_EQ(vinfo_.pics[size_t(top)].type, 1);
        // Prv holds where the move started.
        const uint32_t tc = TimeCodeToWord(before.tc);
        for (int i = 0; i < 4; ++i) {
            char two[8];
            std::snprintf(two, sizeof two, "%02d", int((tc >> (24 - 8 * i)) & 0xFF));
            EXPECT_EQ(Utf16ToUtf8(player.Text(Cplayback::kPrv + i)), two) << i;
        }
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(b.Frame());
        const int dpy = Dpy(vinfo_, player.CurrentPicture());
        if (c.playing) {
            EXPECT_GT(dpy, vinfo_.pics[size_t(top)].frame_idx_dpy);
            EXPECT_LE(dpy, vinfo_.pics[size_t(top)].frame_idx_dpy + 3);
        } else {
            EXPECT_EQ(player.CurrentPicture(), top);
        }
    }
    player.Shut();
}

TEST_F(PlayerRun, NamedPositionsListedSortedAndWrittenBackCut) {
    DrivenBoard b;
    ASSERT_TRUE(b.Load());
    auto put = [&](int at, uint32_t tc, const std::u16string& name) {
        SavedPosition& s = item_.ve_pos[at];
        std::fill(std::begin(s.name), std::end(s.name), u'\0');
        std::copy(name.begin(), name.end(), s.name);
        s.tc = TimeCodeFromWord(tc);
    };
    put(0, PackTimeCode(0, 0, 1, 0), u"second");
    put(1, PackTimeCode(0, 0, 0, 10), u"first");
    item_.ve_pos_cnt = 2;
    const std::u16string long35 = u"A position named with 35 characters";
    const std::u16string long45 = u"A position named with forty-five characters..";
    ASSERT_EQ(long35.size(), 35u);
    ASSERT_EQ(long45.size(), 45u);
    {
        Cplayback player(item_, services_);
        ASSERT_TRUE(player.Open());
        b.Attach();
        player.Begin(nullptr);
        ASSERT_TRUE(PumpUntil([&] {
            return player.State() == kStatePause && player.CommandMode() == -1 && b.Shown() == 0;
        }));
        auto rows = [&] {
            std::vector<std::u16string> r;
            for (size_t i = 0; i < player.RowCount(Cplayback::kPositions); ++i)
                r.push_back(player.RowText(Cplayback::kPositions, int(i)));
            return r;
        };
        EXPECT_EQ(rows(),
                  (std::vector<std::u16string>{u"00:00:00:10  first", u"00:00:01:00  second"}));
        // Set names the current picture (0, at 00:00:00:00) in full.
        ASSERT_TRUE(player.Type(Cplayback::kName, long35));
        ASSERT_TRUE(player.Click(Cplayback::kSet));
        EXPECT_EQ(rows().front(), u"00:00:00:00  " + long35);
        EXPECT_EQ(player.Selection(Cplayback::kPositions), 0);
        // Choosing an entry goes to the first GOP at or after its timecode.
        int gop = -1;
        ASSERT_EQ(vinfo_.VinfoSearchTcGop(MakeTimeCode(0, 0, 1, 0), &gop), S_OK);
        ASSERT_TRUE(player.Choose(Cplayback::kPositions, 2));
        ASSERT_TRUE(PumpUntil([&] {
            return player.State() == kStatePause && player.PendingMode() == -1 &&
                   player.CommandMode() == -1 && player.CurrentPicture() == gop;
        }));
        ASSERT_TRUE(player.Type(Cplayback::kName, long45));
        ASSERT_TRUE(player.Click(Cplayback::kSet));
        const std::u16string at_gop = rows()[size_t(player.Selection(Cplayback::kPositions))];
        EXPECT_EQ(at_gop.substr(13), long45);
        // Delete the first entry ("first"): the entry now in its place is selected.
        ASSERT_TRUE(player.Choose(Cplayback::kPositions, 1));
        ASSERT_TRUE(
            PumpUntil([&] { return player.PendingMode() == -1 && player.CommandMode() == -1; }));
        ASSERT_TRUE(player.Click(Cplayback::kDelete));
        EXPECT_EQ(player.Selection(Cplayback::kPositions), 1);
        EXPECT_EQ(rows().size(), 3u);
        player.EndDialog(IDOK);
        player.Finish();
    }
    // Written back in the list's order, names cut to 29 characters.
    ASSERT_EQ(item_.ve_pos_cnt, 3);
    const std::u16string cut35 = long35.substr(0, 29);
    const std::u16string cut45 = long45.substr(0, 29);
    auto name_of = [&](int i) { return std::u16string(item_.ve_pos[i].name); };
    EXPECT_EQ(name_of(0), cut35);
    EXPECT_EQ(TimeCodeToWord(item_.ve_pos[0].tc), PackTimeCode(0, 0, 0, 0));
    EXPECT_EQ(name_of(1), u"second");
    EXPECT_EQ(TimeCodeToWord(item_.ve_pos[1].tc), PackTimeCode(0, 0, 1, 0));
    EXPECT_EQ(name_of(2), cut45);
    // Del all empties the item's list.
    {
        Cplayback player(item_, services_);
        ASSERT_TRUE(player.Open());
        b.Attach();
        player.Begin(nullptr);
        EXPECT_EQ(player.RowCount(Cplayback::kPositions), 3u);
        ASSERT_TRUE(player.Click(Cplayback::kDelAll));
        player.EndDialog(IDOK);
        player.Finish();
    }
    EXPECT_EQ(item_.ve_pos_cnt, 0);
}

// The Cue and Prv fields take the timecode fields' messages: a step carried through the item's
// frame rate, a query, a set; a set of Cue also goes there.
TEST_F(PlayerRun, CueAndPrvTimecodesStepQueryAndSet) {
    DrivenBoard b;
    ASSERT_TRUE(b.Load());
    ASSERT_NE(item_.cur_conv, nullptr);
    ASSERT_EQ(item_.cur_conv->GetFps(), 30);
    Cplayback player(item_, services_);
    ASSERT_TRUE(player.Open());
    b.Attach();
    player.Begin(nullptr);
    auto settled = [&] {
        return player.State() == kStatePause && player.CommandMode() == -1 &&
               player.PendingMode() == -1;
    };
    ASSERT_TRUE(PumpUntil([&] { return settled() && b.Shown() == 0; }));
    auto post = [&](UINT msg, int group, uint32_t value) {
        player.Target().Post(msg, WPARAM(group), LPARAM(value));
        nolui::GuiQueue().Pump();
    };
    auto fields = [&](int first) {
        std::u16string s;
        for (int i = 0; i < 4; ++i) s += player.Text(first + i) + (i < 3 ? u":" : u"");
        return s;
    };
    struct Step {
        int group;
        uint32_t from;
        uint32_t step;  // a signed byte a field
        const char16_t* shown;
    };
    const Step steps[] = {
        {Cplayback::kCue, PackTimeCode(0, 0, 0, 0), 0x00000100, u"00:00:01:00"},
        {Cplayback::kCue, PackTimeCode(0, 0, 1, 0), 0x000000FF, u"00:00:00:29"},
        {Cplayback::kCue, PackTimeCode(0, 0, 0, 29), 0x00000001, u"00:00:01:00"},
        {Cplayback::kCue, PackTimeCode(0, 59, 59, 29), 0x00000001, u"01:00:00:00"},
        {Cplayback::kPrv, PackTimeCode(0, 0, 0, 0), 0x000000FF, u"23:59:59:29"},
    };
    for (const Step& s : steps) {
        // Fields typed, then stepped.
        for (int i = 0; i < 4; ++i) {
            char two[8];
            std::snprintf(two, sizeof two, "%02d", int((s.from >> (24 - 8 * i)) & 0xFF));
            player.SetText(s.group + i, Utf8ToUtf16(two));
        }
        post(analysis::kTimecodeAdd, s.group, s.step);
        EXPECT_EQ(fields(s.group), s.shown);
        uint32_t asked = 0;
        post(analysis::kTimecodeQuery, s.group, 0);  // no address: nothing written
        player.Target().Post(analysis::kTimecodeQuery, WPARAM(s.group), LPARAM(&asked));
        nolui::GuiQueue().Pump();
        EXPECT_EQ(analysis::TimecodeText(asked), s.shown);
    }
    EXPECT_TRUE(settled());
    EXPECT_EQ(player.CurrentPicture(), 0);  // steps never move

    // A set of Prv only shows; a set of Cue goes to the first GOP at or after it.
    post(analysis::kTimecodeSet, Cplayback::kPrv, PackTimeCode(0, 0, 1, 10));
    EXPECT_EQ(fields(Cplayback::kPrv), u"00:00:01:10");
    EXPECT_TRUE(settled());
    int gop = -1;
    ASSERT_EQ(vinfo_.VinfoSearchTcGop(MakeTimeCode(0, 0, 1, 0), &gop), S_OK);
    post(analysis::kTimecodeSet, Cplayback::kCue, PackTimeCode(0, 0, 1, 0));
    EXPECT_EQ(fields(Cplayback::kCue), u"00:00:01:00");
    ASSERT_TRUE(PumpUntil([&] { return settled() && player.CurrentPicture() == gop; }));
    // The move kept where it started.
    EXPECT_EQ(fields(Cplayback::kPrv), u"00:00:00:00");
    player.Shut();
}

// ---- The player's threads and the board's: ended when the player closes, asleep while idle ----

// The ids of the process's threads.
std::set<long> Threads() {
    // (a sanitizer's own thread starts with the first thread the process makes: it is there
    // before the count)
    static const bool warmed = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmed;
    std::set<long> ids;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(std::stol(e.path().filename().string()));
    return ids;
}

std::string TaskFile(long id, const char* name) {
    std::ifstream in("/proc/self/task/" + std::to_string(id) + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The threads of `ids` still there, each as its id and name.
std::string Named(const std::set<long>& ids) {
    std::string names;
    for (long id : ids) names += std::to_string(id) + " " + TaskFile(id, "comm");
    return names;
}

// How often the threads `ids` have gone to sleep and woken again (their voluntary switches).
long WakeUps(const std::set<long>& ids) {
    long sum = 0;
    for (long id : ids) {
        const std::string status = TaskFile(id, "status");
        const std::string key = "\nvoluntary_ctxt_switches:";
        const size_t at = status.find(key);
        if (at != std::string::npos) sum += std::atol(status.c_str() + at + key.size());
    }
    return sum;
}

std::set<long> Added(const std::set<long>& now, const std::set<long>& before) {
    std::set<long> added;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                        std::inserter(added, added.end()));
    return added;
}

// Waits (at most 10 s) until the process has no thread but those of `before`; those left.
std::set<long> LeftAfterWaiting(const std::set<long>& before) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::set<long> left = Added(Threads(), before);
    while (!left.empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        left = Added(Threads(), before);
    }
    return left;
}

// On the stand-in board with its own clock, paused after opening and paused again after playing
// to the end: the player's control thread and the board's thread sleep until something happens
// (no wake-ups while a person looks at a paused picture), and once the player has closed, no
// thread of either is left.
TEST_F(PlayerRun, ThePlayersAndTheBoardsThreadsSleepWhilePausedAndEndWithThePlayer) {
    UseBoardLibrary(nullptr);
    const BoardEntries b;
    ASSERT_NE(b.lib, nullptr);
    ASSERT_TRUE(b.drive && b.shown);
    b.drive(0, 0);  // the steady clock
    OptionsKept kept;
    SharedPlaybackOptions().stop_at_end = true;
    const int last = int(vinfo_.pics.size()) - 1;
    for (const bool play : {false, true}) {
        SCOPED_TRACE(play ? "played to the end" : "paused after opening");
        const std::set<long> before = Threads();
        {
            Cplayback player(item_, services_);
            ASSERT_TRUE(player.Open());
            const int32_t board = StradisHandle();
            auto board_shows = [&] {
                int32_t n = -2;
                b.shown(board, &n, nullptr, nullptr, nullptr, 0);
                return n;
            };
            player.Begin(nullptr);
            ASSERT_TRUE(PumpUntil([&] {
                return player.State() == kStatePause && player.CommandMode() == -1 &&
                       board_shows() == 0;
            }));
            if (play) {
                ASSERT_TRUE(player.Click(Cplayback::kPlay));
                ASSERT_TRUE(PumpUntil([&] {
                    return player.State() == kStatePause && board_shows() >= last;
                })) << "state "
                    << player.State() << ", picture " << board_shows();
            }
            // Paused: what the player and the board started sleeps. (Half a second is the
            // window the wake-ups are counted in, not a wait for something to happen.)
            const std::set<long> started = Added(Threads(), before);
            EXPECT_EQ(started.size(), 2u) << Named(started);
            const long woken = WakeUps(started);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_LT(WakeUps(started) - woken, 25)
                << "woken while paused, in half a second: " << Named(started);
            player.Shut();
        }
        const std::set<long> left = LeftAfterWaiting(before);
        EXPECT_TRUE(left.empty()) << "still running after the player closed: " << Named(left);
    }
}

// The board on its own: a transport command starts its thread, and the reset its user ends with
// ends it; the handle stays.
TEST(StandInBoard, ItsThreadRunsFromATransportCommandToTheReset) {
    const BoardEntries b;
    ASSERT_NE(b.lib, nullptr);
    ASSERT_TRUE(b.create && b.command && b.frame_pause && b.valid);
    const std::set<long> before = Threads();
    const int32_t board = b.create(0);
    EXPECT_TRUE(Added(Threads(), before).empty()) << "a stopped board runs a thread";
    struct Case {
        const char* name;
        std::function<void()> start;
    };
    const Case cases[] = {
        {"play", [&] { b.command(board, 1, 0); }},
        {"start held",
         [&] {
             b.frame_pause(board, 0, 0);
             b.command(board, 1, 0);
         }},
        {"slow", [&] { b.command(board, 5, 3); }},
    };
    for (const Case& c : cases) {
        c.start();
        EXPECT_EQ(Added(Threads(), before).size(), 1u) << c.name;
        b.command(board, 0, 2);
        const std::set<long> left = LeftAfterWaiting(before);
        EXPECT_TRUE(left.empty()) << c.name << ": " << Named(left);
        EXPECT_TRUE(b.valid(board)) << c.name << ": the handle lives on";
    }
}

// In a process of its own (the test program started again with this test alone): a board that
// plays while the process exits, after the program asked to wait for its threads at exit.
TEST(StandInBoard, ABoardPlayingAtExitEndsItsThreadBeforeTheProcessEnds) {
    if (std::getenv("NOL_BOARD_AT_EXIT")) {
        Threads();  // (a sanitizer's own thread is there before the wait is asked for)
        nol::WaitForThreadsAtExit(std::chrono::seconds(20));
        const BoardEntries b;
        ASSERT_NE(b.lib, nullptr);
        ASSERT_TRUE(b.create && b.command);
        b.command(b.create(0), 1, 0);
        std::printf("board playing\n");
        return;
    }
    const std::string log = Scratch("at-exit-" + std::to_string(getpid()) + ".log");
    // (by its own name: the board's library is found beside it)
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto started = std::chrono::steady_clock::now();
    const int status =
        std::system(("NOL_BOARD_AT_EXIT=1 '" + self +
                     "' --gtest_filter=StandInBoard.ABoardPlayingAtExit* > '" + log + "' 2>&1")
                        .c_str());
    const auto took = std::chrono::steady_clock::now() - started;
    const std::vector<uint8_t> bytes = playback_test::ReadAll(log);
    const std::string said(bytes.begin(), bytes.end());
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("board playing"), std::string::npos) << said;
    EXPECT_EQ(said.find("threads still running"), std::string::npos) << said;
    EXPECT_LT(took, std::chrono::seconds(20)) << said;
}

// The stand-in board on the steady clock, paused for a while and played again, goes on from the
// picture where it stood: the pause is no play time.
TEST_F(PlayerRun, StandInBoardPlaysOnFromWhereItWasPaused) {
    const BoardEntries b;
    ASSERT_NE(b.lib, nullptr);
    ASSERT_TRUE(b.create && b.add && b.command && b.drive && b.shown);
    b.drive(0, 0);
    const int32_t board = b.create(0);
    ASSERT_EQ(b.add(board, 0, 0, es_.data(), int32_t(es_.size()), 1), int32_t(es_.size()));
    auto picture = [&] {
        int32_t n = -1;
        b.shown(board, &n, nullptr, nullptr, nullptr, 0);
        return n;
    };
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    b.command(board, 1, 0);
    const auto until = [](auto done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    ASSERT_TRUE(until([&] { return picture() >= 3; }));
    b.command(board, 2, 0);
    const auto stopped = Clock::now();
    const int paused = picture();
    // A second paused (the time is what is checked: the board sleeps through it).
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(picture(), paused);
    const auto again = Clock::now();
    b.command(board, 1, 0);
    ASSERT_TRUE(until([&] { return picture() > paused; }));
    // As many pictures as the time played holds (30 a second, and a few more), before the pause
    // and after it, not those of the second paused on top.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int after = picture();
    const double seconds = std::chrono::duration<double>(stopped - started).count() +
                           std::chrono::duration<double>(Clock::now() - again).count();
    EXPECT_LE(after, int(seconds * 30) + 5)
        << "picture " << after << " after " << seconds << " s of play (paused at " << paused << ")";
    b.command(board, 0, 2);
}

}  // namespace
