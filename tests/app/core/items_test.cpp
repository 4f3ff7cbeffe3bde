// Job items through the C API on (a copy of) the build tree's registry: items made from a WAVE
// file, a Targa run and a movie file, their output names per folder option and mode, their
// copies, summaries and lengths, the dialog seam, and encode lists through the job list.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "EncodeList.h"
#include "NolApp.h"
#include "NolDialogs.h"
#include "NolItems.h"
#include "NolLumo.h"
#include "NolSrcList.h"
#include "lumo_test_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using lumo::ItemOf;
using lumo_test::ReadText;
using lumo_test::ScopedRegistry;
using lumo_test::ScratchDir;

// Tests that drive the encoder's item functions and compare the fields, names and texts that
// result. The Items tests start the library against a private registry, set DefaultItem where a
// case needs other defaults, create an item from a file made on the spot, and read the JobItem
// behind the handle. The naming and summary tests skip that start and work on a bare JobItem.
// Dialog tests put a seam or a registered runner in the place of a real window, so what was asked
// can be recorded and answered. The job list test saves items through one set of rows and loads
// them into another.
std::string U8(const char16_t* s) { return Utf16ToUtf8(s); }

// The samples are a ramp that wraps around in 16 bits, two for each frame, so the length in
// seconds is frames / rate: 96000 frames at 48000 last 2 s.
void WriteWave(const std::string& path, uint32_t rate, uint32_t frames) {
    std::vector<int16_t> samples(size_t(frames) * 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i * 37);
    nolimp_test::WriteBytes(path, nolimp_test::MakeWave(2, rate, samples));
}

// Builds an uncompressed 24-bit picture: the buffer is filled with 0x40 at header size plus three
// bytes per pixel, then the header is copied over its start. The size_t cast makes the product be
// worked out in size_t rather than int.
void WriteTga(const std::string& path, uint16_t w, uint16_t h) {
    const std::vector<uint8_t> header = nolimp_test::TgaHeaderBytes(2, w, h, 24);
    std::vector<uint8_t> f(header.size() + size_t(w) * h * 3, 0x40);
    std::copy(header.begin(), header.end(), f.begin());
    nolimp_test::WriteBytes(path, f);
}

// Started on a copy of the build registry (built-in templates, no options).
class Items : public ::testing::Test {
  protected:
    // The registry member is constructed before this runs and destroyed after TearDown, so the
    // library starts and stops while the private registry is in force. A failed start is fatal and
    // keeps the test body from running.
    void SetUp() override { ASSERT_EQ(NolInitialize(), S_OK); }
    void TearDown() override { NolTerminate(); }
    // The converted path is a temporary that lives until the call returns. Whoever receives the
    // item must hand it to NolCloseItem, as the fixture does not keep track of it.
    NolItem Create(const std::string& path) {
        return NolCreateItem(nullptr, Utf8ToUtf16(path).c_str());
    }
    ScopedRegistry reg_{true};
    ScratchDir dir_;
};

TEST_F(Items, FromAWaveFile) {
    const std::string wav = dir_ / "tone.wav";
    WriteWave(wav, 48000, 96000);
    // New items take their settings from DefaultItem, so these lines must come before Create;
    // changing them afterwards would not reach the item.
    DefaultItem.xe_exec_mode = XE_EXEC_MODE_PS;
    DefaultItem.ae_file_enable = 1;
    DefaultItem.ve_DVD = 0;  // plain MPEG-2: the item keeps the picture's own size
    NolItem item = Create(wav);
    ASSERT_NE(item, nullptr);
    // A handle is the JobItem's address in another type, so this reference is good until
    // NolCloseItem at the end.
    JobItem& i = *ItemOf(item);
    EXPECT_EQ(U8(NolGetItemTitle(item)), "tone.wav");
    EXPECT_EQ(NolGetItemCount(item), 1);
    // The name keeps the .mpg ending of the program stream mode set above, although the item
    // itself ends in elementary stream mode as checked below. The ending is therefore no sign of
    // the item's final mode.
    EXPECT_EQ(U8(i.vid_file0), dir_ / "tone.mpg");
    EXPECT_EQ(U8(i.vid_file1), dir_ / "tone.mpg");
    EXPECT_EQ(U8(i.vi_filename), dir_ / "tone.vaf");
    EXPECT_EQ(U8(i.ve_i32_filename), dir_ / "tone.i32");
    // The template writes WAVE audio: a name of its own, never the source's.
    EXPECT_EQ(U8(i.aud_file), dir_ / "tone-encoded.wav");
    // A sound file has no picture: the item writes its audio alone, and no video output.
    EXPECT_EQ(i.ae_file_enable, 1);
    EXPECT_EQ(i.xe_exec_mode, XE_EXEC_MODE_ES);
    EXPECT_EQ(i.xe_file_enable, 0);
    EXPECT_EQ(i.vi_file_enable, 0);
    EXPECT_EQ(i.ve_i32_file_enable, 0);
    // The WAVE importer's stand-in picture: 32 x 32 at 24 frames a second.
    EXPECT_EQ(i.ve_w, 32);
    EXPECT_EQ(i.src_rate_num, 24u);
    // The rate is held as frames per tick of 1/120000 s, hence the 120000 in the denominator: 24 /
    // 120000 here, and 30000 / (1001 * 120000) for a 29.97 movie.
    EXPECT_EQ(i.src_rate_den, 120000u);
    EXPECT_EQ(i.ve_seq_dpy_ext_video_format, 5);
    const SourceClip& clip = i.src_list->Clips()[0];
    // The two out points count in different units: video in ticks, 2 s * 120000 = 240000, and
    // audio in sample frames, 2 s * 48000 = 96000.
    EXPECT_EQ(clip.vid.out_p, 240000u);
    EXPECT_EQ(clip.aud.out_p, 96000u);
    EXPECT_EQ(U8(clip.vid.path), wav);
    TimeCode tc{};
    // Starts at a value other than the expected 0, so the check below also proves that the call
    // writes it.
    ULONG ms = 7;
    // 2 s * 30000 / 1001 is 59.94, which is counted as 60 whole frames; at 30 to the second that
    // reads as 00:00:02:00.
    EXPECT_EQ(NolGetItemVideoLength(item, &tc, &ms), 60u);  // 2 s at 29.97
    EXPECT_EQ(TimeCodeToWord(tc), TimeCodeToWord(MakeTimeCode(0, 0, 2, 0)));
    EXPECT_EQ(ms, 0u);
    NolCloseItem(item);
}

TEST_F(Items, FromATargaRunOfAnOddSize) {
    WriteTga(dir_ / "f0001.tga", 1921, 1081);
    // A second numbered picture of the same size makes this a run; the item is created from the
    // first name alone.
    WriteTga(dir_ / "f0002.tga", 1921, 1081);
    DefaultItem.ve_DVD = 0;  // plain MPEG-2: the picture's size, cut to what can be coded
    NolItem item = Create(dir_ / "f0001.tga");
    ASSERT_NE(item, nullptr);
    const JobItem& i = *ItemOf(item);
    EXPECT_EQ(i.ve_w, 720);
    EXPECT_EQ(i.ve_h, 576);
    EXPECT_EQ(i.ve_dst_roi.w, 720);
    EXPECT_EQ(i.ve_dst_roi.h, 576);
    // The source region is cut down to multiples of 16 on both sides: 1921 becomes 120 * 16 = 1920
    // and 1081 becomes 67 * 16 = 1072. It is separate from the 720 x 576 destination region that
    // it is scaled into.
    EXPECT_EQ(i.ve_src_roi.w, 1920);
    EXPECT_EQ(i.ve_src_roi.h, 1072);
    EXPECT_EQ(i.ve_seq_dpy_ext_display_w, 540);
    EXPECT_EQ(i.ve_seq_dpy_ext_video_format, 1);
    EXPECT_EQ(i.ve_seq_dpy_ext_color_primaries, 5);
    NolCloseItem(item);
}

TEST_F(Items, FromAMovieFile) {
    // The upper-case extension is deliberate input: the importer must still be found, and the
    // output names must keep the stem's own case, as in Movie.mpv.
    const std::string avi = dir_ / "Movie.AVI";
    // Needs an ffmpeg that can be run from the test; if the command fails, the test stops here
    // instead of blaming the item code for a missing file.
    ASSERT_TRUE(nolimp_test::RunCommand(
        "ffmpeg -y -f lavfi -i testsrc=size=352x240:rate=30000/1001:duration=1 -f lavfi -i "
        "sine=r=44100:d=1 -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le " +
        nolimp_test::Quote(avi)));
    NolItem item = Create(avi);
    ASSERT_NE(item, nullptr);
    const JobItem& i = *ItemOf(item);
    EXPECT_EQ(i.src_rate_num, 30000u);
    // One frame lasts 1001 * 120000 / 30000 = 4004 ticks. The product 120,120,000 still fits in 32
    // bits.
    EXPECT_EQ(i.src_rate_den, 1001u * 120000u);
    // A DVD item (the default) takes the DVD frame the setting dialog shows and the stream is
    // coded at: 704 for a picture narrower than 712, the height of 29.97 frame/s; the picture
    // fills it.
    EXPECT_EQ(i.ve_DVD, 1);
    EXPECT_EQ(i.ve_w, 704);
    EXPECT_EQ(i.ve_h, 480);
    EXPECT_EQ(i.ve_dst_roi.w, 704);
    EXPECT_EQ(i.ve_dst_roi.h, 480);
    EXPECT_EQ(i.src_list->Clips()[0].aud.samples_per_sec, 44100);
    EXPECT_EQ(U8(i.vid_file0), dir_ / "Movie.mpv");
    NolCloseItem(item);
}

TEST_F(Items, WhatCannotBeReadGivesNoItem) {
    // The refusals go from the outside in: no path, no extension, an extension without an
    // importer, a file that does not exist, and a file whose three bytes are too few for a WAVE
    // header.
    EXPECT_EQ(NolCreateItem(nullptr, nullptr), nullptr);
    EXPECT_EQ(Create(dir_ / "noextension"), nullptr);
    EXPECT_EQ(Create(dir_ / "clip.xyz"), nullptr);
    EXPECT_EQ(Create(dir_ / "missing.wav"), nullptr);
    nolimp_test::WriteBytes(dir_ / "junk.wav", {1, 2, 3});
    EXPECT_EQ(Create(dir_ / "junk.wav"), nullptr);
    // Closing a null handle has to be harmless, so callers may close whatever Create gave them.
    NolCloseItem(nullptr);
}

// Without the source list's class an item cannot be had (and is not leaked).
TEST_F(Items, WithoutASourceListNoItem) {
    WriteWave(dir_ / "a.wav", 48000, 100);
    // This removes the class from the fixture's private registry, so the build tree's own stays
    // whole for other tests. The library has already started by now, which shows that the class is
    // looked up when the item is made.
    RegDeleteTree(HKEY_CLASSES_ROOT, ("CLSID\\" + GuidToString(CLSID_CNolSrcList)).c_str());
    EXPECT_EQ(Create(dir_ / "a.wav"), nullptr);
}

struct NameCase {
    const char* name;
    int folder;              // 0, 1, or 2: an existing folder, 3: a missing one
    const char16_t* source;  // relative to nothing: a full path
    // Raw mode numbers as the item stores them. By the cases below, xe_exec_mode 0 gives mpv, 1,
    // 3, 4 and 5 give mpg and 2 gives no suffix; ae_exec_mode 0 to 3 give mpa, pcm, wav and aif.
    int xe_exec_mode, ae_exec_mode, mpeg1;
    const char* video;  // expected suffixes after the base
    const char* audio;
};
// GoogleTest finds this overload through the type's namespace and prints the case name in place of
// the struct's raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

// The instantiated suite is called Cases/OutputNames, so the plain test of the same suite name
// further down does not clash with this fixture class.
class OutputNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(OutputNames, FollowTheFolderOptionAndTheModes) {
    const NameCase& c = GetParam();
    // Must come before ReadOptions: the options are then read from an empty registry and do not
    // depend on those of the user who runs the test.
    ScopedRegistry reg;
    ScratchDir out;
    CNol app{};
    lumo::ReadOptions(app);
    const std::string cwd = fs::current_path().string();
    std::string base_folder;
    switch (c.folder) {
        case 0:
            base_folder = "/v/";
            break;
        case 1:
            app.folder = 1;
            base_folder = cwd + "/";
            break;
        case 2:
            // The folder name is given without its closing slash, and app.folder is left as read:
            // a folder name that exists decides by itself, and the slash is added when the names
            // are joined.
            u16copy(app.folder_name, 260, Utf8ToUtf16(out.path().string()));
            base_folder = out.path().string() + "/";
            break;
        default:
            // A folder that does not exist falls back to the current one. The stored option is
            // rewritten as well, which the last check of this test looks at.
            u16copy(app.folder_name, 260, u"/no/such/folder");
            base_folder = cwd + "/";
            break;
    }
    auto item = std::make_unique<JobItem>();
    item->xe_exec_mode = c.xe_exec_mode;
    item->ae_exec_mode = c.ae_exec_mode;
    item->ve_mpeg1 = c.mpeg1;
    std::string error;
    ASSERT_TRUE(lumo::SetOutputNames(*item, app, c.source, &error)) << error;
    // Just the last extension is replaced: a.b.mov gives a.b.mpg, not a.mpg. With an empty suffix
    // the name ends in the dot.
    const std::string stem = base_folder + "a.b.";
    EXPECT_EQ(U8(item->vid_file0), stem + c.video);
    EXPECT_EQ(U8(item->vid_file1), stem + c.video);
    EXPECT_EQ(U8(item->vi_filename), stem + "vaf");
    EXPECT_EQ(U8(item->ve_i32_filename), stem + "i32");
    EXPECT_EQ(U8(item->aud_file), stem + c.audio);
    if (c.folder == 3) {
        EXPECT_EQ(U8(app.folder_name), cwd + "/");  // later items too
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputNames,
    ::testing::Values(NameCase{"SourceFolderProgramStream", 0, u"/v/a.b.mov", 1, 0, 0, "mpg",
                               "mpa"},
                      NameCase{"ElementaryStreamAndWave", 0, u"/v/a.b.mov", 0, 2, 0, "mpv", "wav"},
                      NameCase{"CurrentFolderMpeg1", 1, u"/v/a.b.avi", 0, 3, 1, "mpv", "aif"},
                      NameCase{"FolderWithoutSlash", 2, u"/v/a.b.avi", 0, 0, 0, "mpv", "mpa"},
                      NameCase{"MissingFolder", 3, u"/v/a.b.avi", 4, 0, 0, "mpg", "mpa"},
                      NameCase{"TransportNameEndsInTheDot", 0, u"/v/a.b.avi", 2, 0, 0, "", "mpa"},
                      NameCase{"SystemStream", 0, u"/v/a.b.avi", 3, 0, 0, "mpg", "mpa"},
                      NameCase{"SuperVcd", 0, u"/v/a.b.avi", 5, 0, 0, "mpg", "mpa"},
                      // Raw PCM has a name of its own: it never overwrites the pulldown file.
                      NameCase{"RawPcm", 0, u"/v/a.b.avi", 0, 1, 0, "mpv", "pcm"}),
    [](const auto& info) { return std::string(info.param.name); });

// A "\\" is a character of the source's name, as Linux spells it: the outputs in another folder
// keep the whole name.
TEST(OutputNames, ABackslashIsPartOfTheFileName) {
    ScopedRegistry reg;
    ScratchDir out;
    CNol app{};
    lumo::ReadOptions(app);
    u16copy(app.folder_name, 260, Utf8ToUtf16(out.path().string()));
    auto item = std::make_unique<JobItem>();
    std::string error;
    ASSERT_TRUE(lumo::SetOutputNames(*item, app, u"/v/ep\\1.avi", &error)) << error;
    // Were the backslash taken for a separator, the stem would shrink to 1 and the file would be
    // 1.mpv.
    EXPECT_EQ(U8(item->vid_file0), out.path().string() + "/ep\\1.mpv");
    EXPECT_EQ(U8(item->aud_file), out.path().string() + "/ep\\1.wav");
}

// A name is never cut: one that does not fit is refused with its length, and a '.' in a folder
// name is no extension.
TEST(OutputNamesOfLongPaths, AreRefusedNotCut) {
    ScopedRegistry reg;
    CNol app{};
    lumo::ReadOptions(app);
    auto item = std::make_unique<JobItem>();
    std::string error;
    // The source has no extension, so the suffix is added to the whole path. Searching for the
    // last dot without regard to slashes would find the one in proj.d and give /v/proj.vaf.
    ASSERT_TRUE(lumo::SetOutputNames(*item, app, u"/v/proj.d/clip", &error)) << error;
    EXPECT_EQ(U8(item->vi_filename), "/v/proj.d/clip.vaf");
    // The folder takes 1 + 255 + 1 = 257 characters and a file name such as cl.mpv another 6,
    // which makes 263. A buffer of 260 holds 259 and the terminator.
    const std::u16string folder = u"/" + std::u16string(255, u'f') + u"/";
    EXPECT_FALSE(lumo::SetOutputNames(*item, app, folder + u"cl.avi", &error));
    EXPECT_NE(error.find("is 263 characters long; at most 259 can be held"), std::string::npos)
        << error;
}

TEST_F(Items, ACopyHasItsOwnSourceList) {
    WriteWave(dir_ / "a.wav", 48000, 48000);
    NolItem item = Create(dir_ / "a.wav");
    ASSERT_NE(item, nullptr);
    // A value that is neither null nor an item, so the checks below show that the call really
    // stores its result.
    NolItem copy = reinterpret_cast<NolItem>(1);
    ASSERT_TRUE(NolCopyItem(&copy, item));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(ItemOf(copy)->src_list, ItemOf(item)->src_list);
    EXPECT_EQ(NolGetItemCount(copy), 1);
    // Moves the copy's in point by 4004 ticks, one frame at 29.97. The original must still read 0,
    // which proves that the clips themselves were copied and not just the pointer to a shared
    // list.
    ItemOf(copy)->src_list->Clips()[0].vid.in_p = 4004;
    EXPECT_EQ(ItemOf(item)->src_list->Clips()[0].vid.in_p, 0u);
    EXPECT_EQ(U8(NolGetItemTitle(copy)), "a.wav");
    NolCloseItem(copy);
    // The original's list must survive the closing of the copy.
    EXPECT_EQ(NolGetItemCount(item), 1);
    // At this point the variable still holds the closed copy's handle. A failed copy has to set it
    // to null, so that the caller is not left with a handle to a closed item.
    EXPECT_FALSE(NolCopyItem(&copy, nullptr));
    EXPECT_EQ(copy, nullptr);
    NolCloseItem(item);
}

struct SummaryCase {
    const char* name;
    std::function<void(JobItem&)> set;
    const char* video;
    const char* audio;
};
void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.name; }

class Summaries : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(Summaries, OneLineEach) {
    auto item = std::make_unique<JobItem>();
    // Both outputs are switched on before the case's function runs, so a case can switch one off
    // again and expect an empty text.
    item->xe_file_enable = 1;
    item->ae_file_enable = 1;
    GetParam().set(*item);
    char16_t buf[128];
    // The summaries accept the plain address of a JobItem as a handle. The unique_ptr remains the
    // owner, so this item must not go to NolCloseItem.
    ASSERT_TRUE(NolGetItemVideoSummary(reinterpret_cast<NolItem>(item.get()), buf, 128));
    EXPECT_EQ(U8(buf), GetParam().video);
    ASSERT_TRUE(NolGetItemAudioSummary(reinterpret_cast<NolItem>(item.get()), buf, 128));
    EXPECT_EQ(U8(buf), GetParam().audio);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Summaries,
    ::testing::Values(SummaryCase{"Defaults", [](JobItem&) {}, "CBR: 6000 kbps", "Wave format"},
                      SummaryCase{"NoVideoOutput", [](JobItem& i) { i.xe_file_enable = 0; }, "",
                                  "Wave format"},
                      SummaryCase{"Vcd",
                                  [](JobItem& i) {
                                      // The VCD rate is fixed: 1150 kbps is reported although the
                                      // case sets no video rate and the default elsewhere is 6000.
                                      i.xe_exec_mode = XE_EXEC_MODE_VCD;
                                      // Without an audio file of its own the sound is still in the
                                      // multiplex, so it is summarized all the same. In the
                                      // NoAudioOutput case, which keeps the default mode, the same
                                      // setting gives an empty text.
                                      i.ae_file_enable = 0;
                                      i.ae_mpg_mode = AE_MPG_MODE_STEREO;
                                      i.ae_mpg_brate_idx = 5;
                                  },
                                  "VCD: 1150 kbps", "MPEG Stereo 192 kbps"},
                      SummaryCase{"SvcdAudioIsMpegInTheMultiplex",
                                  [](JobItem& i) {
                                      i.xe_exec_mode = XE_EXEC_MODE_SVCD;
                                      i.ae_file_enable = 0;
                                      i.ae_exec_mode = AE_EXEC_MODE_WAV;
                                      // Rate indexes count steps of 400 bit/s: 2875 * 400 =
                                      // 1,150,000 bit/s, shown as 1150 kbps.
                                      i.ve_CBR_brate_avg_idx = 2875;
                                  },
                                  "SVCD: 1150 kbps", "MPEG Joint Stereo 224 kbps"},
                      SummaryCase{"OnePass",
                                  [](JobItem& i) {
                                      i.ve_exec_mode = VE_EXEC_MODE_OPV;
                                      i.ae_exec_mode = AE_EXEC_MODE_MPG;
                                      i.ae_mpg_mode = AE_MPG_MODE_MONO;
                                      i.ae_mpg_brate_idx = 0;
                                  },
                                  "OPV: Q 60 (2000-9000 kbps)", "MPEG Monaural 32 kbps"},
                      SummaryCase{"Multipass",
                                  [](JobItem& i) {
                                      i.ve_exec_mode = VE_EXEC_MODE_VBR;
                                      i.ae_exec_mode = AE_EXEC_MODE_WAV;
                                  },
                                  "VBR: 6000 (2000-9000) kbps", "Wave format"},
                      SummaryCase{"MultipassCbr",
                                  [](JobItem& i) {
                                      i.ve_exec_mode = VE_EXEC_MODE_MPC;
                                      i.ae_exec_mode = AE_EXEC_MODE_AIFF;
                                  },
                                  "MP CBR: 6000 kbps", "AIFF format"},
                      SummaryCase{"Analysis",
                                  [](JobItem& i) {
                                      i.ve_exec_mode = VE_EXEC_MODE_MPVA;
                                      i.ae_exec_mode = AE_EXEC_MODE_PCM;
                                  },
                                  "VBR1: 6000 (2000-9000) kbps", ""},
                      SummaryCase{"DualChannel",
                                  [](JobItem& i) {
                                      i.ae_exec_mode = AE_EXEC_MODE_MPG;
                                      i.ae_mpg_mode = AE_MPG_MODE_DUAL;
                                      i.ae_mpg_brate_idx = 9;
                                  },
                                  "CBR: 6000 kbps", "MPEG Dual Channel 384 kbps"},
                      SummaryCase{"NoAudioOutput", [](JobItem& i) { i.ae_file_enable = 0; },
                                  "CBR: 6000 kbps", ""},
                      // Rates far beyond any stream's, as a hand-edited list may hold: each
                      // index times 400 leaves 32 bits.
                      SummaryCase{"LargeRateIndexes",
                                  [](JobItem& i) {
                                      i.ve_exec_mode = VE_EXEC_MODE_VBR;
                                      // 2147483647 * 400 / 1000 is 858993458.8, rounded to
                                      // 858993459. The other two come out even: 6000000 gives
                                      // 2400000 and 10000000 gives 4000000.
                                      i.ve_VBR_brate_avg_idx = 2147483647;
                                      i.ve_VBR_brate_min_idx = 6000000;
                                      i.ve_VBR_brate_max_idx = 10000000;
                                  },
                                  "VBR: 858993459 (2400000-4000000) kbps", "Wave format"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SummaryBuffers, AreBoundedAndTerminated) {
    auto item = std::make_unique<JobItem>();
    item->xe_file_enable = 1;
    char16_t buf[8];
    std::fill(std::begin(buf), std::end(buf), u'#');
    // The size counts the terminator: 5 leaves room for the four characters of "CBR:" and the
    // closing zero in buf[4]. The filler in buf[5] must therefore still be there.
    NolGetItemVideoSummary(reinterpret_cast<NolItem>(item.get()), buf, 5);
    EXPECT_EQ(U8(buf), "CBR:");
    EXPECT_EQ(buf[5], u'#');
}

// The dialogs answered by the test through the seam.
class AnsweringSeam final : public lumo::DialogSeam {
  public:
    // Keeps the seam that was installed before and puts it back on destruction, so seams can be
    // nested as long as they end in reverse order, as local objects do.
    AnsweringSeam() { previous_ = lumo::SetDialogSeam(this); }
    ~AnsweringSeam() override { lumo::SetDialogSeam(previous_); }
    // Records the call before the edit runs. What is stored is the call alone: an item pointer in
    // it may name a working copy that is gone once the export has returned.
    int Run(const lumo::DialogCall& call) override {
        calls.push_back(call);
        if (edit) edit(call);
        return answer;
    }
    std::vector<lumo::DialogCall> calls;
    std::function<void(const lumo::DialogCall&)> edit;
    int answer = IDOK;

  private:
    lumo::DialogSeam* previous_;
};

TEST_F(Items, TheSettingDialogEditsAWorkingCopy) {
    WriteWave(dir_ / "a.wav", 48000, 4800);
    NolItem item = Create(dir_ / "a.wav");
    ASSERT_NE(item, nullptr);
    INolClipList* list = ItemOf(item)->src_list;
    AnsweringSeam seam;
    seam.edit = [&](const lumo::DialogCall& call) {
        // A fatal check inside this function leaves just the function, not the whole test, which
        // is why it must return void.
        ASSERT_NE(call.item, item);
        EXPECT_EQ(ItemOf(call.item)->src_list, list);  // the item's own clips
        u16copy(ItemOf(call.item)->title, kTitleChars, u"edited");
        ItemOf(call.item)->ve_frate_idx = 3;
    };
    seam.answer = IDCANCEL;
    // The edit has changed the working copy by the time the answer comes back. Cancel drops that
    // copy, so the item's title is still the old one.
    EXPECT_FALSE(NolSetting(nullptr, item));
    EXPECT_EQ(U8(NolGetItemTitle(item)), "a.wav");
    seam.answer = IDOK;
    EXPECT_TRUE(NolSetting(nullptr, item));
    EXPECT_EQ(U8(NolGetItemTitle(item)), "edited");
    EXPECT_EQ(ItemOf(item)->src_list, list);
    // cur_conv points into the item's own tc_conv. Copying the accepted settings back as plain
    // bytes would leave it aimed at the discarded working copy, so it has to be set anew. Frame
    // rate index 3 is 25 frames a second, and 120000 / 25 = 4800 ticks a frame.
    EXPECT_EQ(ItemOf(item)->cur_conv, &ItemOf(item)->tc_conv.tc25_4800);
    ASSERT_EQ(seam.calls.size(), 2u);
    EXPECT_EQ(seam.calls[0].kind, lumo::DialogKind::kSetting);
    EXPECT_FALSE(seam.calls[0].fixed_source);
    EXPECT_FALSE(seam.calls[0].use_key_frame);
    NolCloseItem(item);
}

TEST_F(Items, EveryDialogExportGoesThroughTheSeam) {
    AnsweringSeam seam;
    // A made-up window handle: it is merely passed along and compared, as no real window is
    // opened.
    HWND owner = reinterpret_cast<HWND>(0x1234);
    NolItem item = reinterpret_cast<NolItem>(&DefaultItem);
    EXPECT_TRUE(NolOptionSetting(owner, 2));
    EXPECT_TRUE(NolTemplateSetting(owner));
    EXPECT_TRUE(NolEncode(owner, item));
    EXPECT_TRUE(NolEditList(owner, item));
    NolShowProperty(owner, item);
    EXPECT_TRUE(NolPlayback(owner, item));
    NolAboutBox(owner);
    using K = lumo::DialogKind;
    // Compared index by index with the recorded calls, so this order must follow that of the
    // exports above.
    const std::vector<K> kinds = {K::kOptionSheet, K::kTemplates, K::kEncode, K::kEditList,
                                  K::kProperty,    K::kPlayback,  K::kAbout};
    ASSERT_EQ(seam.calls.size(), kinds.size());
    for (size_t n = 0; n < kinds.size(); ++n) {
        EXPECT_EQ(seam.calls[n].kind, kinds[n]);
        EXPECT_EQ(seam.calls[n].owner, owner);
    }
    EXPECT_EQ(seam.calls[0].page, 2);
    EXPECT_EQ(seam.calls[0].page_mask, 15u);
    EXPECT_EQ(seam.calls[2].item, item);
    EXPECT_FALSE(seam.calls[2].use_key_frame);
    seam.answer = IDCANCEL;
    EXPECT_FALSE(NolEncode(owner, item));
    EXPECT_FALSE(NolPlayback(owner, item));
}

TEST_F(Items, RegisteredDialogsRunByKindAndASeamComesFirst) {
    HWND owner = reinterpret_cast<HWND>(0x1234);
    NolItem item = reinterpret_cast<NolItem>(&DefaultItem);
    std::vector<lumo::DialogCall> encodes;
    int about_runs = 0;
    using K = lumo::DialogKind;
    // The runners registered here hold references to local variables. They have to be out of the
    // registration before the test returns, or a later dialog would call into dead variables.
    lumo::RegisterDialog(K::kEncode, [&](const lumo::DialogCall& call) {
        encodes.push_back(call);
        return IDOK;
    });
    lumo::RegisterDialog(K::kAbout, [&](const lumo::DialogCall&) {
        ++about_runs;
        return IDOK;
    });
    EXPECT_TRUE(NolEncode(owner, item));
    NolAboutBox(owner);
    ASSERT_EQ(encodes.size(), 1u);
    EXPECT_EQ(encodes[0].owner, owner);
    EXPECT_EQ(encodes[0].item, item);
    EXPECT_EQ(about_runs, 1);
    // A kind without a runner of its own (the player's taken away for the while) says so.
    lumo::DialogRunner player = lumo::RegisterDialog(K::kPlayback, {});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(NolPlayback(owner, item));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("The video player is not available"),
              std::string::npos);
    lumo::RegisterDialog(K::kPlayback, player);
    {
        // With a seam installed the registered runner is passed over: the count of encodes stays
        // at 1. The end of the block removes the seam again.
        AnsweringSeam seam;
        seam.answer = IDCANCEL;
        EXPECT_FALSE(NolEncode(owner, item));
        EXPECT_EQ(encodes.size(), 1u);
    }
    // Registering again replaces the runner and hands back the one before.
    lumo::DialogRunner before = lumo::RegisterDialog(K::kEncode, {});
    ASSERT_TRUE(before);
    // The returned runner is still the function from above, so calling it directly adds a second
    // entry to encodes.
    EXPECT_EQ(before(lumo::DialogCall{K::kEncode}), IDOK);
    EXPECT_EQ(encodes.size(), 2u);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(NolEncode(owner, item));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("The encoding dialog is not available"),
              std::string::npos);
    lumo::RegisterDialog(K::kAbout, {});
}

TEST_F(Items, WithoutDialogsTheExportsSaySoAndReportNoConfirmation) {
    WriteWave(dir_ / "a.wav", 48000, 4800);
    NolItem item = Create(dir_ / "a.wav");
    ASSERT_NE(item, nullptr);
    // The encoding and setting dialogs come with the library: take them away for this case.
    const lumo::DialogRunner encode = lumo::RegisterDialog(lumo::DialogKind::kEncode, {});
    EXPECT_TRUE(encode);
    const lumo::DialogRunner setting = lumo::RegisterDialog(lumo::DialogKind::kSetting, {});
    EXPECT_TRUE(setting);
    // Its WAVE output would be its source: written without one.
    ItemOf(item)->ae_file_enable = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(NolSetting(nullptr, item));
    EXPECT_FALSE(NolEncode(nullptr, item));
    EXPECT_FALSE(NolOptionSetting(nullptr, 0));
    // Fetching the text also ends the capture, which must happen before the checks so that their
    // own messages reach the console.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("The \"Encoder setting\" dialog is not available in this build.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("The encoding dialog is not available in this build.\n"), std::string::npos);
    // A registration outlasts the items and the test that made it, so the runners taken away are
    // put back for whatever runs next.
    lumo::RegisterDialog(lumo::DialogKind::kEncode, encode);
    lumo::RegisterDialog(lumo::DialogKind::kSetting, setting);
    NolCloseItem(item);
}

// The job list of a program: rows of items and their texts.
class Rows final : public JobListRows {
  public:
    // The rows own their items, both those pushed by the test and those inserted by a load. As a
    // local of the test body the list is gone before TearDown stops the library.
    ~Rows() {
        for (auto& r : rows) NolCloseItem(reinterpret_cast<NolItem>(r.first));
    }
    int RowCount() override { return int(rows.size()); }
    // There is no range check: the row must be from 0 up to RowCount() - 1.
    JobItem* RowItem(int row) override { return rows[size_t(row)].first; }
    // Rows from this position on move down by one; a row equal to RowCount() appends.
    void InsertRow(int row, JobItem* item, const JobRowTexts& texts) override {
        rows.insert(rows.begin() + row, {item, texts});
    }
    std::vector<std::pair<JobItem*, JobRowTexts>> rows;
};

TEST_F(Items, EncodeListsThroughTheJobList) {
    WriteWave(dir_ / "a.wav", 48000, 48000 * 50);  // 1,499 frames at 29.97
    WriteWave(dir_ / "b.wav", 44100, 44100);
    // The frame count is compared as plain digits below, which suits this locale as it has no
    // thousands separator.
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    Rows out;
    for (const char* name : {"a.wav", "b.wav"}) {
        NolItem item = Create(dir_ / name);
        ASSERT_NE(item, nullptr);
        // From here on the list closes the item, so a fatal check later in the loop does not leak
        // the earlier ones.
        out.rows.push_back({ItemOf(item), JobRowTexts{}});
    }
    const std::u16string list = Utf8ToUtf16(dir_ / "jobs.ecl");
    ASSERT_TRUE(NolSaveItems(&out, list.c_str()));
    // The list is written as UTF-8 with a byte order mark and CR LF line ends; comparing the start
    // of the file covers both.
    const std::string header = "\xEF\xBB\xBF; Veltrane Encoder Lumo -- Encoder Control List\r\n";
    EXPECT_EQ(ReadText(dir_ / "jobs.ecl").substr(0, header.size()), header);
    Rows in;
    // Loading makes new items from the text and hands them over through InsertRow, so the two
    // lists share nothing and each closes its own.
    ASSERT_TRUE(NolLoadItems(&in, list.c_str()));
    ASSERT_EQ(in.rows.size(), 2u);
    const JobRowTexts& t = in.rows[0].second;
    EXPECT_EQ(t.title, u"a.wav");
    EXPECT_EQ(t.clips, u"1");
    EXPECT_EQ(t.frames, u"1499");
    // 50 s * 30000 / 1001 is 1498.5, counted as 1499 frames, and 1499 = 49 * 30 + 29 gives 49
    // seconds and 29 frames.
    EXPECT_EQ(t.length, u"00:00:49:29");  // lengths as timecodes, the option's default
    EXPECT_EQ(t.video, u"");              // an audio-only item
    EXPECT_EQ(t.audio, u"Wave format");
    EXPECT_EQ(U8(in.rows[1].first->src_list->Clips()[0].vid.path), dir_ / "b.wav");
    EXPECT_FALSE(NolLoadItems(&in, u"/no/such/list.ecl"));
    EXPECT_FALSE(NolSaveItems(nullptr, list.c_str()));
}

}  // namespace
