// nolenc_intra: encodes a generated moving test clip with the video coding core into an
// intra-only MPEG-2 (.m2v) or MPEG-1 (.m1v) elementary stream, then decodes it with ffmpeg and
// prints the PSNR of the decode against the source.
//
//   nolenc_intra [-mpeg1] [-interlaced] [-size WxH] [-frames N] [-q factor] [-workers 1|2]
//                [-pattern IPPP|IBBP] -o FILE
// (-pattern: picture types from each GOP start; intra only without it.)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/kernel.h"
#include "platform/output_files.h"
#include "ve_harness.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: nolenc_intra [-mpeg1] [-interlaced] [-size WxH] [-frames N] [-q factor]\n"
                 "                    [-workers 1|2] [-pattern IPPP|IBBP] -o FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    vt::HarnessConfig cfg;
    cfg.w = 720;
    cfg.h = 480;
    cfg.frames = 30;
    cfg.qscale_factor = 4.0f;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "-mpeg1") {
            cfg.mpeg1 = true;
        } else if (a == "-interlaced") {
            cfg.progressive = false;
        } else if (a == "-size" && has_value) {
            if (std::sscanf(argv[++i], "%dx%d", &cfg.w, &cfg.h) != 2) return usage();
        } else if (a == "-frames" && has_value) {
            cfg.frames = std::atoi(argv[++i]);
        } else if (a == "-q" && has_value) {
            cfg.qscale_factor = float(std::atof(argv[++i]));
        } else if (a == "-workers" && has_value) {
            cfg.workers = std::atoi(argv[++i]);
        } else if (a == "-pattern" && has_value) {
            cfg.gop_pattern = argv[++i];
        } else if (a == "-o" && has_value) {
            out = argv[++i];
        } else {
            return usage();
        }
    }
    if (out.empty() || cfg.frames < 1 || cfg.w < 16 || cfg.h < 16 || cfg.w % 16 || cfg.h % 16 ||
        (cfg.workers != 1 && cfg.workers != 2)) {
        return usage();
    }
    cfg.sse2 = true;

    std::printf("Encoding %d frames of %dx%d (%s, %s, %s) ...\n", cfg.frames, cfg.w, cfg.h,
                cfg.mpeg1 ? "MPEG-1" : "MPEG-2", cfg.progressive ? "progressive" : "interlaced",
                cfg.gop_pattern.c_str());
    const vt::HarnessResult r = vt::encode_clip(cfg, vt::make_test_frame);
    if (r.failures || r.stream.empty()) {
        std::fprintf(stderr, "encoding failed: %s\n", r.error.c_str());
        return 1;
    }
    // The stream goes through a claim of the output: written under a new temporary name
    // through the claim's own descriptor, and renamed into place when it is whole.
    std::string why;
    const std::shared_ptr<nol::OutputClaim> claim =
        nol::OutputClaim::Take({out, nol::OutputKind::kStream, "the output"}, &why);
    if (!claim) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    HANDLE h = CreateFileFromDescriptor(claim->OpenForWriting());
    DWORD done = 0;
    claim->MarkOpened();
    const bool written = h != INVALID_HANDLE_VALUE &&
                         WriteFile(h, r.stream.data(), DWORD(r.stream.size()), &done) &&
                         done == r.stream.size();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!written) {
        std::fprintf(stderr, "could not write %s\n", out.c_str());
        const std::string kept = claim->Abandon();
        if (!kept.empty()) std::fprintf(stderr, "%s\n", kept.c_str());
        return 1;
    }
    if (!claim->Commit(&why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    std::printf("Wrote %zu bytes to %s\n", r.stream.size(), out.c_str());

    std::vector<vt::Picture420> decoded;
    std::string log;
    if (!vt::ffmpeg_decode(r.stream, "nolenc_intra", cfg.w, cfg.h, &decoded, &log)) {
        std::fprintf(stderr, "ffmpeg could not decode the stream cleanly:\n%s\n", log.c_str());
        return 1;
    }
    if (decoded.size() != r.source.size()) {
        std::fprintf(stderr, "ffmpeg decoded %zu pictures, expected %zu\n", decoded.size(),
                     r.source.size());
        return 1;
    }
    double sum = 0.0;
    for (size_t i = 0; i < decoded.size(); ++i) sum += vt::psnr_all(decoded[i], r.source[i]);
    std::printf("ffmpeg decoded %zu pictures without error; mean PSNR against the source %.2f dB\n",
                decoded.size(), sum / double(decoded.size()));
    return 0;
}
