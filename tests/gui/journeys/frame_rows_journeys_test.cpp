// Headless rows of "a picture of another size fills the frame": a list item whose disc mode
// forces the frame size (Video CD 352x240, Super Video CD 480x480) while its region still names
// the source's smaller picture. Run by nolw -batch -ecl, the stream has the disc's size and the
// picture reaches every edge of it (no dark strip where the old region ended).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "journey.h"

namespace {

using namespace journey;

struct EdgeStrips {
    int width = 0, height = 0;
    std::string darkest;  // the darkest strip, as "column 340" or "row 8"
    double darkest_mean = -1;
};

// The mean luma of every edge column and row (the outer 32 columns and 16 rows of each side) of
// the first picture of `stream`, decoded by ffmpeg to raw grey; the darkest of them.
EdgeStrips EdgeStripsOf(const fs::path& stream) {
    EdgeStrips e;
    const GreyPicture g = FirstPictureInGrey(stream);
    e.width = g.width;
    e.height = g.height;
    const int w = e.width, h = e.height;
    if (w < 64 || h < 32 || g.luma.empty()) return e;
    auto consider = [&](double mean, const std::string& name) {
        if (e.darkest_mean < 0 || mean < e.darkest_mean) e.darkest_mean = mean, e.darkest = name;
    };
    // Columns and rows are measured inside the rows and columns of the other edges' margin, so
    // that a coding ripple at a corner does not count twice.
    for (int k = 0; k < 32; ++k)
        for (int col : {k, w - 1 - k}) {
            double sum = 0;
            for (int row = 16; row < h - 16; ++row) sum += g.At(col, row);
            consider(sum / (h - 32), "column " + std::to_string(col));
        }
    for (int k = 0; k < 16; ++k)
        for (int row : {k, h - 1 - k}) {
            double sum = 0;
            for (int col = 32; col < w - 32; ++col) sum += g.At(col, row);
            consider(sum / (w - 64), "row " + std::to_string(row));
        }
    return e;
}

struct DiscRow {
    const char* name;
    int xe_exec_mode;  // 4 Video CD, 5 Super Video CD
    int width, height;
};

// A white 320x240 clip in a list item of the disc mode, its regions the clip's whole picture.
void ExpectTheDiscFrameIsFilled(const DiscRow& row) {
    Journey j;
    const fs::path clip = j.Work() / "white.avi";
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i color=c=white:size=320x240:rate="
                    "30000/1001,trim=end_frame=30 -f lavfi -i anullsrc=r=48000:cl=stereo:d=1.001 "
                    "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le '" +
                    clip.string() + "'"),
              "");
    const fs::path out = j.Work() / (std::string(row.name) + ".mpg");
    std::ofstream(j.Work() / "disc.ecl")
        << "; Veltrane Encoder Lumo -- Encoder Control List\n\n[item]\ntitle=disc\n"
        << "vid_file0=" << out.string() << "\nvid_file1=" << out.string() << "\n"
        << "xe_exec_mode=" << row.xe_exec_mode
        << "\nve_exec_mode=1\nve_CBR_brate_avg_idx=2875\nve_frate_idx=4\nve_ofs_lines=0\n"
           "ve_w=320\nve_h=240\nve_src_roi.x=0\nve_src_roi.y=0\nve_src_roi.w=320\n"
           "ve_src_roi.h=240\nve_dst_roi.x=0\nve_dst_roi.y=0\nve_dst_roi.w=320\n"
           "ve_dst_roi.h=240\nae_exec_mode=0\nae_mpg_brate_idx=11\nae_sample_freq=44100\n"
           "xe_file_enable=1\nae_file_enable=0\n\n[file]\n"
        << "vid.path=" << clip.string() << "\n"
        << "vid.guid={C4A71434-A6B2-4786-A440-C0702369916A}\nvid.duration=30030/30000\n"
           "vid.frate=30000/1001\nvid.width=320\nvid.step=960\nvid.height=240\nvid.origin=2\n"
           "vid.format=2\nvid.out_p=120120\naud.samples_per_sec=48000\naud.channels=2\n"
           "aud.length=48048\naud.out_p=48048\n";
    const std::string said = Shell("cd '" + j.Work().string() +
                                   "' && QT_QPA_PLATFORM=offscreen " NOL_BINARY_DIR
                                   "/bin/nolw -batch -ecl disc.ecl 2>&1; echo status=$?");
    ASSERT_NE(said.find("status=0"), std::string::npos) << said;
    const EdgeStrips e = EdgeStripsOf(out);
    EXPECT_EQ(e.width, row.width) << said;
    EXPECT_EQ(e.height, row.height);
    EXPECT_GT(e.darkest_mean, 200) << "a dark strip at " << e.darkest << " of the frame";
}

TEST(Journeys, AVideoCdListItemOfASmallerPictureFillsTheFrame) {
    ExpectTheDiscFrameIsFilled({"vcd", 4, 352, 240});
}

TEST(Journeys, ASuperVideoCdListItemOfASmallerPictureFillsTheFrame) {
    ExpectTheDiscFrameIsFilled({"svcd", 5, 480, 480});
}

}  // namespace
