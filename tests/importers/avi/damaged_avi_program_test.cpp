// Damaged AVI files given to the real programs: an AVI whose tail was filled with zeros (a file
// cut and padded, a sparse copy) ends at once with a message that names the file and the offset
// where the zeros start, instead of being walked eight bytes at a time; an AVI whose headers
// promise more frames than its index holds fails where the file ends (never repeating its last
// picture for the rest), and its sound is read as far as the index holds it; a frame size no
// importer takes is named as the importer's cause by every door, never as "Unspecified error".
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "nolw_child.h"
#include "shell.h"

namespace {

namespace fs = std::filesystem;
using nol_test::Shell;

class DamagedAvi : public ::testing::Test {
  protected:
    void SetUp() override { root_ = nolw_test::MakeProgramRoot("nol-damaged-avi"); }
    void TearDown() override { fs::remove_all(root_); }

    // `program` with `args` in the work folder, headless; its output and "status=N". A run that
    // does not end within two minutes is stopped (status 124).
    std::string Run(const std::string& program, const std::string& args) {
        return nolw_test::RunHeadless(root_, NOL_BINARY_DIR "/bin/" + program, args);
    }

    fs::path root_;
};

uint32_t Le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

void PutLe32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// Rewrites the AVI at `path` as a capture cut short and mended by a tool that kept its headers:
// the main header, the video stream header (and the OpenDML header, where there is one) say
// `frames`; the "movi" list and the index stay as they are.
void PromiseFrames(const fs::path& path, uint32_t frames) {
    std::string b = nol_test::ReadAll(path);
    const size_t avih = b.find("avih");
    ASSERT_NE(avih, std::string::npos);
    PutLe32(b, avih + 8 + 16, frames);  // dwTotalFrames
    bool video = false;
    for (size_t at = b.find("strh"); at != std::string::npos && at < b.find("movi");
         at = b.find("strh", at + 4)) {
        if (b.compare(at + 8, 4, "vids") != 0) continue;
        PutLe32(b, at + 8 + 32, frames);  // dwLength
        video = true;
    }
    ASSERT_TRUE(video);
    if (const size_t dmlh = b.find("dmlh"); dmlh != std::string::npos && dmlh < b.find("movi"))
        PutLe32(b, dmlh + 8, frames);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << b;
}

// The first 400,000 bytes of a 120-frame AVI (its headers, the start of its "movi" list and a
// frame), then zeros up to 100 MB, the file sparse.
TEST_F(DamagedAvi, AZeroFilledTailEndsAtOnceNamingTheFileAndTheOffset) {
    const fs::path whole = root_ / "s.avi", cut = root_ / "work" / "z.avi";
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=30000/1001 "
                    "-frames:v 120 -c:v rawvideo -pix_fmt bgr24 '" +
                    whole.string() + "' && head -c 400000 '" + whole.string() + "' > '" +
                    cut.string() + "' && truncate -s 100M '" + cut.string() + "'"),
              "");
    // Where the zeros start: the end of the "movi" list the file declares, behind the frames
    // that were cut away; the walk looks for the index there.
    std::string bytes(400000, '\0');
    std::ifstream(cut, std::ios::binary).read(bytes.data(), std::streamsize(bytes.size()));
    const size_t movi = bytes.find("movi");
    ASSERT_NE(movi, std::string::npos);
    const auto le32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    const uint64_t movi_end = movi + le32(movi - 4) + (le32(movi - 4) & 1);
    fs::remove(whole);

    for (const std::string program : {"nolw -batch", "nolbench"}) {
        SCOPED_TRACE(program);
        const std::string said = Run(program, program == "nolbench" ? "z.avi -o out.mpv" : "z.avi");
        EXPECT_EQ(said.find("status=124"), std::string::npos) << "still running after 2 minutes";
        EXPECT_EQ(said.find("status=0"), std::string::npos) << said;
        // The file as it was given (nolw makes it absolute).
        EXPECT_NE(said.find("z.avi is damaged at offset " + std::to_string(movi_end)),
                  std::string::npos)
            << said;
    }
}

// A 6-second capture (180 frames and its sound) whose headers say 360 frames. Each door fails
// the item, naming the file and the frame where it ends, and writes no output; before, the last
// picture was shown for the six seconds more, the sound was a constant value from 2 s on, and
// the run ended well. A clip of the same file trimmed within what the index holds encodes, its
// sound read to its out point (before, the sound index had room only for the entries beyond the
// 360 frames the headers declare, and ended at about 2 s).
TEST_F(DamagedAvi, HeadersPromisingMoreFramesThanTheIndexHoldsEndWhereTheFileEnds) {
    const fs::path work = root_ / "work", clip = work / "c.avi";
    ASSERT_EQ(
        Shell("ffmpeg -nostdin -v error -y -f lavfi -i "
              "testsrc=size=176x120:rate=30000/1001,trim=end_frame=180 "
              "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=48000:d=6.006\" "
              "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le '" +
              clip.string() + "'"),
        "");
    PromiseFrames(clip, 360);

    const std::string ends =
        "the source ends before its frame 180; 180 of the clip's 360 frames "
        "were read";
    for (const std::string program : {"nolw -batch", "nolbench"}) {
        SCOPED_TRACE(program);
        const std::string said = Run(program, program == "nolbench" ? "c.avi -o c.mpv" : "c.avi");
        EXPECT_NE(said.find("status=1"), std::string::npos) << said;
        EXPECT_NE(said.find("c.avi: " + ends), std::string::npos) << said;
        for (const char* output : {"c.mpv", "c.wav"})
            EXPECT_FALSE(fs::exists(work / output)) << output << "\n" << said;
    }

    // Frames 30 to 149 of the clip, through an encode list, with its sound as a WAVE file.
    std::ofstream(work / "trim.ecl")
        << "; Veltrane Encoder Lumo -- Encoder Control List\n\n[item]\ntitle=trim\n"
           "vid_file0=trim.mpv\nvid_file1=trim.mpv\naud_file=trim.wav\nxe_exec_mode=0\n"
           "ve_exec_mode=1\nve_CBR_brate_avg_idx=3000\nae_exec_mode=2\nae_file_enable=1\n"
           "xe_file_enable=1\nae_sample_freq=48000\n\n[file]\nvid.path="
        << clip.string()
        << "\nvid.guid={C4A71434-A6B2-4786-A440-C0702369916A}\nvid.duration=360360/30000\n"
           "vid.frate=30000/1001\nvid.width=176\nvid.step=528\nvid.height=120\nvid.origin=2\n"
           "vid.format=0\nvid.in_p=120120\nvid.out_p=600600\naud.samples_per_sec=48000\n"
           "aud.channels=2\naud.length=288000\naud.out_p=288000\n\n";
    const std::string said = Run("nolw -batch", "-ecl trim.ecl");
    ASSERT_NE(said.find("status=0"), std::string::npos) << said;
    EXPECT_EQ(std::atoi(Shell("ffprobe -v error -count_frames -show_entries "
                              "stream=nb_read_frames -of csv=p=0 '" +
                              (work / "trim.mpv").string() + "'")
                            .c_str()),
              120);
    // The tone of the left channel still changes from sample to sample three seconds into the
    // sound (1 s to 5 s of the clip); a sound that ended is held at one value.
    const std::string stat = Shell("sox '" + (work / "trim.wav").string() +
                                   "' -n remix 1 trim 3 0.1 stat 2>&1 | grep 'RMS     delta'");
    const size_t colon = stat.find(':');
    ASSERT_NE(colon, std::string::npos) << stat;
    EXPECT_GT(std::atof(stat.c_str() + colon + 1), 0.005) << stat;
}

// A 30000x30000 AVI: the importer's cause (the frame size it does not take) is what the failure
// names, with the clip, through the clip list (nolw, whose sound is written first) and the
// encoder server (nolbench, and nolw with the sound in the stream); before, the messages after
// the importer's own said "Unspecified error".
TEST_F(DamagedAvi, AFrameSizeNoImporterTakesIsNamedAsTheCauseByEveryDoor) {
    const fs::path work = root_ / "work", clip = work / "huge.avi";
    ASSERT_EQ(
        Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 "
              "-c:v rawvideo -pix_fmt bgr24 '" +
              clip.string() + "'"),
        "");
    std::string b = nol_test::ReadAll(clip);
    const size_t strf = b.find("strf"), avih = b.find("avih");
    ASSERT_NE(strf, std::string::npos);
    PutLe32(b, strf + 8 + 4, 30000);  // biWidth
    PutLe32(b, strf + 8 + 8, 30000);  // biHeight
    PutLe32(b, avih + 8 + 32, 30000);
    PutLe32(b, avih + 8 + 36, 30000);
    std::ofstream(clip, std::ios::binary | std::ios::trunc) << b;
    ASSERT_EQ(Le32(nol_test::ReadAll(clip), strf + 12), 30000u);

    const std::string cause = "The video frame size 30000 x 30000 is not supported";
    struct Door {
        const char* program;
        const char* args;
        std::string said;  // the line that names the importer's cause
    };
    const Door doors[] = {
        {"nolw -batch", "huge.avi", "Clip 1 of the list, " + clip.string() + ": " + cause},
        {"nolw -batch", "-ecl mux.ecl",
         "Open: the importer finds no video in " + clip.string() + ": " + cause},
        {"nolbench", "huge.avi -o huge.mpv",
         "Open: the importer finds no video in huge.avi: " + cause},
    };
    std::ofstream(work / "mux.ecl")
        << "; Veltrane Encoder Lumo -- Encoder Control List\n\n[item]\ntitle=mux\n"
           "vid_file0=mux.mpg\nvid_file1=mux.mpg\naud_file=mux.mpa\nxe_exec_mode=1\n"
           "ae_exec_mode=0\nae_file_enable=0\nxe_file_enable=1\nae_sample_freq=48000\n\n"
           "[file]\nvid.path="
        << clip.string()
        << "\nvid.guid={C4A71434-A6B2-4786-A440-C0702369916A}\nvid.duration=1/5\n"
           "vid.frate=25/1\nvid.width=64\nvid.step=192\nvid.height=48\nvid.origin=2\n"
           "vid.format=0\nvid.out_p=24000\n\n";
    for (const Door& d : doors) {
        SCOPED_TRACE(std::string(d.program) + " " + d.args);
        const std::string said = Run(d.program, d.args);
        EXPECT_NE(said.find("status=1"), std::string::npos) << said;
        EXPECT_NE(said.find(d.said), std::string::npos) << said;
        EXPECT_EQ(said.find("Unspecified error"), std::string::npos) << said;
    }
}

}  // namespace
