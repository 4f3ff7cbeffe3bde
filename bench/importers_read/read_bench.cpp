// Sequential read speed of the movie importer (CNolMov7) against ffmpeg's own decode: for each
// kind of movie a clip is made by ffmpeg at run time, read frame by frame through the importer's
// GetFrame (packed 4:2:2, as the encoder server asks for it) and decoded by
// `ffmpeg -threads 1 -i CLIP -f null -`. Prints both speeds in frames per second and their ratio.
// Our time covers Open, OpenVideo and every GetFrame; ffmpeg's the whole process (start-up
// included, a few hundredths of a second). A program whose figures are read, never judged.
//
//   nol_importer_read_bench [-frames N] [-keep DIR] [-only NAME]
// (-keep: the clips are made in DIR and reused from there; -only: one kind, e.g. h264.)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mov7_importer.h"
#include "platform/com.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Kind {
    const char* name;
    const char* file;
    const char* size;
    const char* rate;
    const char* encode;  // ffmpeg output options
};

// Clips of natural-looking motion (testsrc2 pans colour bars and moving shapes).
constexpr Kind kKinds[] = {
    {"h264", "h264.mp4", "1280x720", "25", "-c:v libx264 -pix_fmt yuv420p"},
    {"h264-ultrafast", "h264-ultrafast.mp4", "1280x720", "25",
     "-c:v libx264 -preset ultrafast -pix_fmt yuv420p"},
    {"hevc", "hevc.mp4", "1280x720", "25",
     "-c:v libx265 -x265-params log-level=error -pix_fmt yuv420p -tag:v hvc1"},
    {"mpeg2", "mpeg2.mpg", "720x480", "30000/1001", "-c:v mpeg2video -bf 2 -q:v 4 -f vob"},
    {"prores", "prores.mov", "1280x720", "25", "-c:v prores_ks -profile:v 2"},
    {"dv", "dv.dv", "720x480", "30000/1001", "-c:v dvvideo -pix_fmt yuv411p -f dv"},
};

bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Reads every frame of `path` through the importer: the frames delivered, and the seconds taken.
bool ReadThroughImporter(const std::string& path, int* frames, double* seconds) {
    ComPtr<nolqt::CNolMov7> importer = MakeComObject<nolqt::CNolMov7>();
    const Clock::time_point start = Clock::now();
    const Bstr name(path);
    if (importer->Open(name.get()) != S_OK || importer->SetPixelFormat(PF_YUY2) != S_OK ||
        importer->OpenVideo() != S_OK)
        return false;
    VideoInfo v{};
    importer->GetVideoInfo(&v);
    std::vector<uint8_t> frame(size_t(v.step) * size_t(v.height));
    LONG key = 0;
    HRESULT hr = S_OK;
    *frames = 0;
    while ((hr = importer->GetFrame(frame.data(), &key)) == S_OK) ++*frames;
    *seconds = Seconds(start);
    importer->Close();
    return hr == S_FALSE;
}

double FfmpegDecodeSeconds(const std::string& path) {
    const Clock::time_point start = Clock::now();
    if (!Run("ffmpeg -nostdin -v error -threads 1 -i '" + path + "' -map 0:v:0 -f null -"))
        return -1.0;
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 300;
    std::string keep, only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-frames" && i + 1 < argc) {
            frames = std::atoi(argv[++i]);
        } else if (a == "-keep" && i + 1 < argc) {
            keep = argv[++i];
        } else if (a == "-only" && i + 1 < argc) {
            only = argv[++i];
        } else if (a.rfind("--benchmark", 0) == 0) {
            frames = 60;  // the benchmark runner's quick pass
        } else {
            std::fprintf(stderr, "usage: %s [-frames N] [-keep DIR] [-only NAME]\n", argv[0]);
            return 2;
        }
    }
    std::string dir = keep;
    if (dir.empty()) {
        char pattern[] = "/tmp/nol-read-bench-XXXXXX";
        if (!mkdtemp(pattern)) return 1;
        dir = pattern;
    }
    std::filesystem::create_directories(dir);

    std::printf("%-15s %-9s %6s %12s %12s %7s\n", "clip", "size", "frames", "ours fps",
                "ffmpeg fps", "ratio");
    int status = 0;
    for (const Kind& k : kKinds) {
        if (!only.empty() && only != k.name) continue;
        const std::string path = dir + "/" + k.file;
        if (!std::filesystem::exists(path) &&
            !Run(std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=") + k.size +
                 ":rate=" + k.rate + " -frames:v " + std::to_string(frames) + " " + k.encode +
                 " '" + path + "'")) {
            std::printf("%-15s (ffmpeg could not make the clip)\n", k.name);
            continue;
        }
        int read = 0;
        double ours = 0.0;
        if (!ReadThroughImporter(path, &read, &ours)) {
            std::printf("%-15s the importer failed after %d frames\n", k.name, read);
            status = 1;
            continue;
        }
        // The better of two runs of each, so that a moment of other load on the machine weighs
        // less.
        int again = 0;
        double second = 0.0;
        if (ReadThroughImporter(path, &again, &second)) ours = std::min(ours, second);
        const double theirs = std::min(FfmpegDecodeSeconds(path), FfmpegDecodeSeconds(path));
        const double ours_fps = read / ours, theirs_fps = theirs > 0 ? read / theirs : 0.0;
        std::printf("%-15s %-9s %6d %12.1f %12.1f %7.2f\n", k.name, k.size, read, ours_fps,
                    theirs_fps, theirs_fps > 0 ? ours_fps / theirs_fps : 0.0);
        std::fflush(stdout);
    }
    if (keep.empty()) std::filesystem::remove_all(dir);
    return status;
}
