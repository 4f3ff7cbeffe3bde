// The WAVE/AIFF writer over a stand-in source: lengths, headers, silence, mono, a stop, a
// refused length, a failure that keeps an earlier file; files judged by ffprobe and sox.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "AudioOut.h"
#include "encode_fakes.h"
#include "model_test_util.h"
#include "strict_pcm_reader.h"
#include "shell.h"

using lumo::AudioOutEnd;
using lumo::AudioOutRun;
using lumo::AudioSource;

namespace {

// Sample frames whose left channel counts up and whose right channel counts down.
class RampSource final : public AudioSource {
  public:
    // Read never checks this figure, so a writer that asked for more than it would still be given
    // samples. The file lengths below therefore show where the writer itself ends.
    uint64_t frames = 0;
    HRESULT audio = S_OK;
    // Compared with the number of reads already done: 3 lets three reads succeed and fails the
    // fourth.
    int fail_after_reads = -1;                // the read that fails (-1: none)
    std::atomic<bool>* stop_after = nullptr;  // set after `stop_reads` reads
    int stop_reads = 0;
    int reads = 0;
    int sleep_ms = 0;  // per read
    bool closed = false;
    LONG asked_rate = -1, asked_channels = -1;

    // The rate turns extra video frames into time: at 30/1, 15 extra frames are 0.5 s, or 24000
    // sample frames at 48 kHz.
    HRESULT Open(VideoInfo* info) override {
        info->frate = Frac32u{30, 1};
        return S_OK;
    }
    HRESULT OpenAudio() override { return audio; }
    void SetFormat(LONG, LONG rate, LONG channels, int) override {
        asked_rate = rate;
        asked_channels = channels;
    }
    uint64_t SampleFrames() override { return frames; }
    // Fills interleaved samples and continues the ramp from one call to the next through pos_. A
    // failing read returns before the buffer, pos_ and reads change, so asking again fails again.
    // The stop flag is raised after the buffer is filled, so the chunk that triggers it is
    // complete.
    HRESULT Read(LONG count, short* buf, int channels) override {
        if (reads == fail_after_reads) return E_FAIL;
        if (sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
        for (LONG i = 0; i < count; ++i) {
            buf[i * channels] = short(pos_ + i);
            // A mono buffer has room for one short per frame, so the second channel is written
            // just for stereo. Both channels wrap when the position leaves the 16-bit range.
            if (channels == 2) buf[i * 2 + 1] = short(-(pos_ + i));
        }
        pos_ += count;
        ++reads;
        if (stop_after && reads == stop_reads) *stop_after = true;
        return S_OK;
    }
    void Close() override { closed = true; }

  private:
    int64_t pos_ = 0;
};

// Binary mode keeps the bytes exact. A file that can't be opened gives an empty string, so a size
// check fails instead of the read.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string Shell(const std::string& cmd) { return nol_test::Shell(cmd, nol_test::Errors::kLeft); }

// Goes through uint8_t so that a byte of 0x80 or more isn't sign-extended into the higher ones.
// The bytes 00 C3 1E 00 give 0x1EC300 = 2016000. The caller has to make sure that four bytes exist
// from `at` on.
uint32_t Le32At(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
           uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

class AudioOutTest : public testing::Test {
  protected:
    void SetUp() override {
        log_ = MakeComObject<encode_test::FakeTracer>();
        // Mode 2 gives a WAVE file; the AIFF tests switch to 3. With ae_mpg_mode 1 the source is
        // asked for two channels, with 0 for one.
        item_.ae_exec_mode = 2;
        item_.ae_sample_freq = 48000;
        item_.ae_mpg_mode = 1;
        item_.ve_frate_idx = 5;
        item_.ae_extra_video_frames = 0;
        SetPath("out.wav");
    }
    // Clears the whole field first, because copy adds no terminator and a shorter name would
    // otherwise keep the tail of a longer one. Each char is widened by itself, which is right for
    // ASCII paths, and the path must be shorter than aud_file.
    void SetPath(const std::string& name) {
        path_ = dir_.Path(name);
        std::u16string p(path_.begin(), path_.end());
        std::fill(std::begin(item_.aud_file), std::end(item_.aud_file), u'\0');
        p.copy(item_.aud_file, p.size());
    }
    // Runs the writer to its end on the calling thread with the fixture's stop flag. The flag
    // keeps its value between calls, so a test that writes again after a stop must reset it.
    AudioOutEnd Write(RampSource& src) {
        return AudioOutRun::Write(item_, src, log_.get(), stop_, {});
    }
    // The file's header as a player that trusts it reads it: whole, agreeing with the file,
    // stating `frames` sample frames.
    void ExpectHeaderStates(uint64_t frames) {
        strict_pcm::Info info;
        // CheckFile answers with an empty string when it has no complaint; otherwise its text
        // appears in the failure message.
        EXPECT_EQ(strict_pcm::CheckFile(path_, &info), "") << path_;
        EXPECT_EQ(info.frames, frames) << path_;
    }

    ScratchDir dir_;
    std::string path_;
    JobItem item_;
    ComPtr<encode_test::FakeTracer> log_;
    std::atomic<bool> stop_{false};
};

// Ten seconds are 480000 sample frames and the 15 extra video frames add 24000. The 504000
// together, at 4 bytes each, make 2016000 bytes of data after the 44-byte header.
TEST_F(AudioOutTest, TenSecondsWithExtraFramesJudgedByTools) {
    item_.ae_extra_video_frames = 15;
    RampSource src;
    src.frames = 480000;
    ASSERT_EQ(Write(src), AudioOutEnd::kDone);
    EXPECT_TRUE(src.closed);
    const std::string data = ReadAll(path_);
    ASSERT_EQ(data.size(), 44u + 2016000u);
    EXPECT_EQ(data.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own 8 leading bytes: 2016000 + 44 - 8 = 2016036.
    EXPECT_EQ(Le32At(data, 4), 2016036u);
    EXPECT_EQ(Le32At(data, 40), 2016000u);
    EXPECT_EQ(src.asked_rate, 48000);
    EXPECT_EQ(src.asked_channels, 2);
    // ffprobe prints the fields in its own order, not in the order asked for, so the codec name
    // comes first.
    EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=sample_rate,channels,codec_name,"
                    "duration_ts -of csv=p=0 '" +
                    path_ + "'"),
              "pcm_s16le,48000,2,504000\n");
    EXPECT_EQ(Shell("sox --i -s '" + path_ + "'"), "504000\n");
    ExpectHeaderStates(504000);
}

TEST_F(AudioOutTest, AiffRateFieldAndSamples) {
    struct Case {
        uint32_t rate;
        std::string bytes;
    };
    // The rate is an 80-bit extended float: a 16-bit sign and exponent, then a mantissa with an
    // explicit top bit. For 48000 the exponent is 0x400E - 0x3FFF = 15 and the mantissa starts
    // with 0xBB80 = 48000. 32000 is below 2^15, so its exponent is 14 and its mantissa starts with
    // 64000 = 0xFA00. The explicit length 10 keeps the zero bytes, at which a plain literal would
    // end.
    const Case cases[] = {
        {48000, std::string("\x40\x0E\xBB\x80\0\0\0\0\0\0", 10)},
        {44100, std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10)},
        {32000, std::string("\x40\x0D\xFA\x00\0\0\0\0\0\0", 10)},
    };
    for (const Case& c : cases) {
        // The rate is at 28: 12 bytes of FORM header, 8 of COMM chunk header, then channels (2),
        // sample frames (4) and bits per sample (2).
        EXPECT_EQ(lumo::AiffHeader(400, 2, c.rate).substr(28, 10), c.bytes) << c.rate;
        item_.ae_exec_mode = 3;
        item_.ae_sample_freq = int(c.rate);
        SetPath("out" + std::to_string(c.rate) + ".aiff");
        RampSource src;
        src.frames = 3000;
        ASSERT_EQ(Write(src), AudioOutEnd::kDone);
        const std::string data = ReadAll(path_);
        // The header is 54 bytes, so frame 1 begins at 58, after the 4 bytes of frame 0.
        ASSERT_EQ(data.size(), 54u + 12000u);
        EXPECT_EQ(data.substr(28, 10), c.bytes) << c.rate;
        // Big-endian samples: frame 1 is left 1, right -1.
        EXPECT_EQ(data.substr(58, 4), std::string("\x00\x01\xFF\xFF", 4));
        EXPECT_EQ(Shell("sox --i -r '" + path_ + "'"), std::to_string(c.rate) + "\n");
        EXPECT_EQ(Shell("sox --i -s '" + path_ + "'"), "3000\n");
        ExpectHeaderStates(3000);
        EXPECT_EQ(
            Shell("ffprobe -v error -show_entries stream=codec_name,sample_rate -of csv=p=0 '" +
                  path_ + "'"),
            "pcm_s16be," + std::to_string(c.rate) + "\n");
    }
}

TEST_F(AudioOutTest, SilenceAndMono) {
    RampSource silent;
    silent.frames = 2000;
    // S_FALSE is a success code that here stands for an item without sound. The writer must
    // produce the full length in zeros by itself, without a single Read.
    silent.audio = S_FALSE;
    ASSERT_EQ(Write(silent), AudioOutEnd::kDone);
    EXPECT_EQ(silent.reads, 0);
    const std::string data = ReadAll(path_);
    ASSERT_EQ(data.size(), 44u + 8000u);
    EXPECT_EQ(data.find_first_not_of('\0', 44), std::string::npos);
    ExpectHeaderStates(2000);

    item_.ae_mpg_mode = 0;
    SetPath("mono.wav");
    RampSource mono;
    mono.frames = 2000;
    ASSERT_EQ(Write(mono), AudioOutEnd::kDone);
    EXPECT_EQ(mono.asked_channels, 1);
    EXPECT_EQ(ReadAll(path_).size(), 44u + 4000u);
    EXPECT_EQ(Shell("sox --i -c '" + path_ + "'"), "1\n");
    EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=channels,duration_ts -of csv=p=0 '" +
                    path_ + "'"),
              "1,2000\n");
    ExpectHeaderStates(2000);
}

// The source is asked for 1152 sample frames at a time. The flag goes up during the fifth read,
// that chunk is still written, and the header must state 5 * 1152 = 5760 frames, not the 48000
// planned.
TEST_F(AudioOutTest, AStopLeavesAValidShorterFile) {
    RampSource src;
    src.frames = 48000;
    src.stop_after = &stop_;
    src.stop_reads = 5;
    ASSERT_EQ(Write(src), AudioOutEnd::kStopped);
    EXPECT_TRUE(src.closed);
    const std::string data = ReadAll(path_);
    ASSERT_EQ(data.size(), 44u + 5u * 1152u * 4u);
    EXPECT_EQ(Le32At(data, 40), 5u * 1152u * 4u);
    EXPECT_EQ(Shell("sox --i -s '" + path_ + "'"), "5760\n");
    ExpectHeaderStates(5760);
}

// A stopped file's seconds are said in tenths rounded down: the file holds at least what is said.
TEST_F(AudioOutTest, AStopSaysTheTenthsTheFileHolds) {
    struct Case {
        int reads;  // 1152 sample frames each at 48 kHz: 0.024 s
        const char* seconds;
    };
    // 479 reads are the telling case: 479 * 0.024 = 11.496 s, which rounding to nearest would call
    // 11.5. 500 reads are exactly 12 s and must not drop to 11.9.
    const Case cases[] = {{5, "0.1"}, {438, "10.5"}, {479, "11.4"}, {500, "12.0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reads);
        // The log keeps the lines of earlier cases, so a name of its own ties the message to this
        // case.
        SetPath("stopped" + std::to_string(c.reads) + ".wav");
        RampSource src;
        // Twenty seconds need over 800 reads, so the stop comes before the end in all cases.
        src.frames = 48000 * 20;
        src.stop_after = &stop_;
        src.stop_reads = c.reads;
        stop_ = false;
        ASSERT_EQ(Write(src), AudioOutEnd::kStopped);
        ExpectHeaderStates(uint64_t(c.reads) * 1152u);
        const std::string said =
            "The encode was stopped: <" + path_ + "> holds the first " + c.seconds + " seconds.";
        bool found = false;
        for (const std::string& line : log_->Lines())
            found = found || line.find(said) != std::string::npos;
        EXPECT_TRUE(found) << said;
    }
}

TEST_F(AudioOutTest, TooLongForTheFormatIsRefusedBeforeWriting) {
    struct Case {
        int exec_mode, mpg_mode;
        uint64_t frames;
        bool refused;
    };
    // The 32-bit size field counts the data plus 36 bytes of WAVE header, or 46 of AIFF. In
    // stereo, 1073741814 frames give 4294967256 + 36 = 4294967292, which fits; one frame more
    // gives exactly 2^32. Mono reaches the same limit at 2 bytes a frame.
    const Case cases[] = {
        {2, 1, (0xFFFFFFFFull - 36) / 4, false},
        {2, 1, (0xFFFFFFFFull - 36) / 4 + 1, true},
        {2, 0, (0xFFFFFFFFull - 36) / 2 + 1, true},
        {3, 1, (0xFFFFFFFFull - 46) / 4 + 1, true},
    };
    for (const Case& c : cases) {
        item_.ae_exec_mode = c.exec_mode;
        item_.ae_mpg_mode = c.mpg_mode;
        RampSource src;
        src.frames = c.frames;
        src.stop_after = &stop_;
        src.stop_reads = 1;  // a length that fits is written only briefly here
        stop_ = false;
        SetPath("long" + std::to_string(c.frames) + (c.exec_mode == 3 ? ".aiff" : ".wav"));
        const AudioOutEnd end = Write(src);
        if (c.refused) {
            EXPECT_EQ(end, AudioOutEnd::kFailed) << c.frames;
            // No read and no file show that the length is checked before any work is done.
            EXPECT_EQ(src.reads, 0);
            EXPECT_FALSE(std::filesystem::exists(path_));
            EXPECT_TRUE(log_->HasPrefix("E:The audio is too long for a ")) << c.frames;
        } else {
            EXPECT_EQ(end, AudioOutEnd::kStopped) << c.frames;
        }
    }
}

TEST_F(AudioOutTest, AFailureKeepsAnEarlierFileAndLeavesNothingOfItsOwn) {
    { std::ofstream(path_) << "earlier"; }
    RampSource src;
    src.frames = 48000;
    // Three chunks succeed first, so the failure comes when output is already under way.
    src.fail_after_reads = 3;
    ASSERT_EQ(Write(src), AudioOutEnd::kFailed);
    EXPECT_TRUE(src.closed);
    EXPECT_EQ(ReadAll(path_), "earlier");
    size_t files = 0;
    // Counts the directory entries: the one left must be the earlier file, with no partial output
    // beside it.
    for (const auto& e :
         std::filesystem::directory_iterator(std::filesystem::path(path_).parent_path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);
    EXPECT_TRUE(log_->HasPrefix("E:Cannot read the audio of the item"));
}

TEST_F(AudioOutTest, TheDialogShowsProgressAndEndsAfterCancel) {
    lumo::ManualPost post;
    lumo::AudioOutServices s;
    s.log = log_.get();
    s.post = &post;
    // Tells the test how far the worker is; the run doesn't know this flag, so it is Cancel that
    // ends the run. The run is declared after the flag, the queue and the services, and so is
    // destroyed before them.
    std::atomic<bool> gate{false};
    s.make_source = [&](JobItem&) {
        auto src = std::make_unique<RampSource>();
        src->frames = 1152 * 1000;
        src->stop_after = &gate;
        src->stop_reads = 3;
        // A thousand reads of at least 1 ms each leave time for Cancel to arrive before the source
        // is used up.
        src->sleep_ms = 1;
        return std::unique_ptr<AudioSource>(std::move(src));
    };
    AudioOutRun run(item_, std::move(s));
    run.Start();
    EXPECT_EQ(run.Label(), path_);
    // Cancel once the worker has read three chunks; the GUI thread keeps handling its queue.
    while (!gate) post.RunPending();
    // Cancel doesn't wait for the end. The loop after it must go on handling posted work until the
    // run reports that it has ended.
    run.Cancel();
    while (!run.Ended()) post.RunPending();
    EXPECT_EQ(run.End(), AudioOutEnd::kStopped);
    EXPECT_EQ(run.Range(), 1152u * 1000u);
    // The three chunks read before Cancel must be counted, while the bar must stop short of its
    // range.
    EXPECT_GE(run.Position(), 3u * 1152u);
    EXPECT_LT(run.Position(), run.Range());

    SetPath("whole.wav");
    // The same job without a queue or a Cancel: 5000 stereo frames give 20000 bytes of data.
    EXPECT_EQ(lumo::RunAudioOutHeadless(item_, log_.get(),
                                        [](JobItem&) {
                                            auto src = std::make_unique<RampSource>();
                                            src->frames = 5000;
                                            return std::unique_ptr<AudioSource>(std::move(src));
                                        }),
              AudioOutEnd::kDone);
    EXPECT_EQ(ReadAll(path_).size(), 44u + 20000u);
}

}  // namespace
