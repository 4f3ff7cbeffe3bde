// The video coding core alone on one raw clip, for profiling and for before/after timings of the
// kernels: the clip is read once into memory, then encoded (fixed quantiser, GOP 15, two B
// pictures) as often as asked, and each run prints the coding speed, the stream's size and a hash
// of the stream (equal hashes: byte-identical streams, between kernel sets or builds).
//
//   nol_video_core_profile CLIP [-w W] [-h H] [-frames N] [-q factor] [-set ID] [-workers N]
//                          [-runs N] [-out FILE] [-interlaced 1]
// CLIP: packed 4:2:2 frames (Y0 Cb Y1 Cr), 720x480 unless -w/-h say otherwise; -set: a kernel
// set id (0 portable, 1 SSE2, 2 AVX2; default the driver's choice).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ve_harness.h"

namespace {

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (const uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: nol_video_core_profile CLIP [-w W] [-h H] [-frames N] [-q factor] "
                     "[-set ID] [-workers N] [-runs N] [-out FILE] [-interlaced 1]\n");
        return 2;
    }
    vt::HarnessConfig cfg;
    cfg.w = 720;
    cfg.h = 480;
    cfg.frames = 0;
    cfg.qscale_factor = 12.0f;
    cfg.gop = 15;
    cfg.gop_pattern = "IBBP";
    cfg.sse2 = true;
    int32_t runs = 1;
    std::string out;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        const char* value = argv[i + 1];
        if (opt == "-w")
            cfg.w = std::atoi(value);
        else if (opt == "-h")
            cfg.h = std::atoi(value);
        else if (opt == "-frames")
            cfg.frames = std::atoi(value);
        else if (opt == "-q")
            cfg.qscale_factor = float(std::atof(value));
        else if (opt == "-set")
            cfg.kernel_set = std::atoi(value);
        else if (opt == "-workers")
            cfg.workers = std::atoi(value);
        else if (opt == "-runs")
            runs = std::atoi(value);
        else if (opt == "-out")
            out = value;
        else if (opt == "-interlaced")
            cfg.progressive = std::atoi(value) == 0;
    }
    std::ifstream f(argv[1], std::ios::binary | std::ios::ate);
    const size_t frame_bytes = size_t(cfg.w) * size_t(cfg.h) * 2;
    const int32_t available = f ? int32_t(size_t(f.tellg()) / frame_bytes) : 0;
    if (cfg.frames <= 0 || cfg.frames > available) cfg.frames = available;
    std::vector<uint8_t> clip(size_t(cfg.frames) * frame_bytes);
    f.seekg(0);
    f.read(reinterpret_cast<char*>(clip.data()), std::streamsize(clip.size()));
    if (cfg.frames == 0) {
        std::fprintf(stderr, "no frames in %s\n", argv[1]);
        return 1;
    }
    const auto frame = [&](int32_t n, uint8_t* picture, int32_t, int32_t) {
        std::memcpy(picture, clip.data() + size_t(n) * frame_bytes, frame_bytes);
    };
    for (int32_t run = 0; run < runs; ++run) {
        const vt::HarnessResult r = vt::encode_clip(cfg, frame);
        if (r.failures) {
            std::fprintf(stderr, "encoding failed: %s\n", r.error.c_str());
            return 1;
        }
        std::printf("%d frames  %8.1f fps  %9zu bytes  hash %016llx\n", cfg.frames,
                    cfg.frames / r.coding_seconds, r.stream.size(),
                    static_cast<unsigned long long>(fnv1a(r.stream)));
        if (!out.empty() && run == 0)
            std::ofstream(out, std::ios::binary)
                .write(reinterpret_cast<const char*>(r.stream.data()),
                       std::streamsize(r.stream.size()));
    }
    return 0;
}
