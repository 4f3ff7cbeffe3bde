// nol_video_rd: rate-distortion curves of the video coding core and of ffmpeg's mpeg2video on one
// clip, measured the same way, and the mean size ratio between the two at equal PSNR.
//
//   nol_video_rd DIR [-frames N] [-q F1,F2,...] [-ffmpeg Q1,Q2,...] [-dc 8|9|10] [-qchar N]
//                [-workers 1|2] [-interlaced] [-flat-inter]
//                [-weights WI,WP,WB]
//
// DIR holds the clip as nol_video_encode_bench -keep DIR leaves it (clip422.yuv, packed 4:2:2,
// and clip420.yuv, planar 4:2:0, both 720x480). Every stream is decoded to raw pictures by ffmpeg
// and compared with clip420.yuv picture by picture; PSNR-Y is the mean of the per-picture values.
// Ours is encoded at fixed quantiser factors (GOP 15, two B pictures), ffmpeg at fixed -qscale:v
// (-g 15 -bf 2 -threads 1, intra DC precision -dc). Per point: bytes, PSNR-Y, the bytes and mean
// PSNR-Y of the I, P and B pictures and (ours) the mean quantiser_scale. Last line: the size ratio
// ours/ffmpeg at equal PSNR, the mean of log-size differences over the PSNR range both curves
// cover, each curve interpolated linearly in log size.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ve_harness.h"
#include "ve_rate_curve.h"

namespace {

constexpr int32_t kWidth = 720;
constexpr int32_t kHeight = 480;

struct Point {
    double bytes = 0.0;
    double psnr = 0.0;
    double type_bytes[3] = {0.0, 0.0, 0.0};  // I, P, B
    double type_psnr[3] = {0.0, 0.0, 0.0};   // mean PSNR-Y of the I, P and B pictures
    double quantiser = 0.0;
};

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
}

std::vector<double> parse_list(const char* text) {
    std::vector<double> v;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ',')) v.push_back(std::atof(item.c_str()));
    return v;
}

// Bytes of each picture type: a picture runs from its picture start code to the next picture,
// sequence or GOP start code (headers in front of an I picture count with the picture before).
void count_picture_types(const std::vector<uint8_t>& s, Point* p) {
    int32_t type = 0;
    size_t start = 0;
    for (size_t i = 0; i + 5 < s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
        const uint8_t code = s[i + 3];
        if (code != 0x00 && code != 0xB3 && code != 0xB8 && code != 0xB7) continue;
        if (type >= 1 && type <= 3) p->type_bytes[type - 1] += double(i - start);
        type = 0;
        if (code == 0x00) {
            type = (s[i + 5] >> 3) & 7;
            start = i;
        }
    }
    if (type >= 1 && type <= 3) p->type_bytes[type - 1] += double(s.size() - start);
}

// The type of picture n in display order under GOP 15 with two B pictures (0 I, 1 P, 2 B).
int32_t display_type(int32_t n, int32_t frames) {
    if (n % 15 == 0) return 0;
    return n % 3 == 0 || n == frames - 1 ? 1 : 2;
}

// Mean PSNR-Y of the decoded stream against the clip, also per picture type into p.
double mean_psnr_y(const std::string& dir, const std::string& stream, int32_t frames, Point* p) {
    const std::string out = dir + "/rd_decoded.yuv";
    const std::string cmd = "ffmpeg -nostdin -v error -y -i " + vt::ffmpeg_file_arg(stream) +
                            " -f rawvideo -pix_fmt yuv420p -fps_mode passthrough " +
                            vt::ffmpeg_file_arg(out);
    if (std::system(cmd.c_str()) != 0) return -1.0;
    const std::vector<uint8_t> a = read_file(dir + "/clip420.yuv"), b = read_file(out);
    const size_t frame = size_t(kWidth) * kHeight * 3 / 2, luma = size_t(kWidth) * kHeight;
    if (a.size() < frame * size_t(frames) || b.size() < frame * size_t(frames)) return -1.0;
    double sum = 0.0;
    int32_t type_count[3] = {0, 0, 0};
    for (int32_t n = 0; n < frames; ++n) {
        double se = 0.0;
        for (size_t i = 0; i < luma; ++i) {
            const double d = double(a[n * frame + i]) - double(b[n * frame + i]);
            se += d * d;
        }
        const double psnr = se == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(luma) / se);
        sum += psnr;
        const int32_t t = display_type(n, frames);
        p->type_psnr[t] += psnr;
        ++type_count[t];
    }
    for (int32_t t = 0; t < 3; ++t)
        if (type_count[t]) p->type_psnr[t] /= type_count[t];
    return sum / frames;
}

Point measure(const std::string& dir, const std::string& path, int32_t frames) {
    Point p;
    const std::vector<uint8_t> s = read_file(path);
    p.bytes = double(s.size());
    count_picture_types(s, &p);
    p.psnr = mean_psnr_y(dir, path, frames, &p);
    return p;
}

// The points of a curve as size-quality points, by rising PSNR.
std::vector<vt::RatePoint> rate_curve(const std::vector<Point>& points) {
    std::vector<vt::RatePoint> curve;
    for (const Point& p : points) curve.push_back({p.psnr, p.bytes, 0});
    vt::sort_by_psnr(curve);
    return curve;
}

void print_point(const char* who, double setting, const Point& p) {
    std::printf("%-6s %6.2f  %10.0f bytes  PSNR-Y %6.3f dB", who, setting, p.bytes, p.psnr);
    static const char kTypes[] = "IPB";
    for (int32_t t = 0; t < 3; ++t)
        std::printf("  %c %9.0f %5.2f", kTypes[t], p.type_bytes[t], p.type_psnr[t]);
    if (p.quantiser > 0.0) std::printf("  mean quantiser_scale %.2f", p.quantiser);
    std::printf("\n");
    std::fflush(stdout);
}

int usage() {
    std::fprintf(stderr,
                 "usage: nol_video_rd DIR [-frames N] [-q F1,F2,...] [-ffmpeg Q1,Q2,...]\n"
                 "                    [-dc 8|9|10] [-qchar N] [-workers 1|2] [-interlaced]\n"
                 "                    [-flat-inter] [-weights WI,WP,WB]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string dir = argv[1];
    int32_t frames = 300, dc = 0, qchar = -1, workers = 1;
    bool progressive = true, flat_inter = false;
    std::vector<double> factors = {8.0, 11.0, 15.0, 20.0}, scales = {4.0, 5.0, 6.0, 7.0, 8.0};
    std::vector<double> weights = {1.0, 1.0, 1.0};  // factor multipliers of I, P and B pictures
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "-frames" && has_value) {
            frames = std::atoi(argv[++i]);
        } else if (a == "-q" && has_value) {
            factors = parse_list(argv[++i]);
        } else if (a == "-ffmpeg" && has_value) {
            scales = parse_list(argv[++i]);
        } else if (a == "-dc" && has_value) {
            dc = std::atoi(argv[++i]);
        } else if (a == "-qchar" && has_value) {
            qchar = std::atoi(argv[++i]);
        } else if (a == "-workers" && has_value) {
            workers = std::atoi(argv[++i]);
        } else if (a == "-interlaced") {
            progressive = false;
        } else if (a == "-weights" && has_value) {
            weights = parse_list(argv[++i]);
            if (weights.size() != 3) return usage();
        } else if (a == "-flat-inter") {
            flat_inter = true;
        } else {
            return usage();
        }
    }
    const std::vector<uint8_t> clip = read_file(dir + "/clip422.yuv");
    const size_t frame_bytes = size_t(kWidth) * kHeight * 2;
    if (frames < 2 || clip.size() < frame_bytes * size_t(frames)) {
        std::fprintf(stderr, "no clip of %d frames in %s\n", frames, dir.c_str());
        return 1;
    }

    std::vector<Point> ours;
    int32_t our_dc = 8;
    for (double f : factors) {
        vt::HarnessConfig cfg;
        cfg.w = kWidth;
        cfg.h = kHeight;
        cfg.frames = frames;
        cfg.qscale_factor = float(f);
        cfg.gop = 15;
        cfg.gop_pattern = "IBBP";
        cfg.sse2 = true;
        cfg.workers = workers;
        cfg.progressive = progressive;
        if (weights[0] != 1.0 || weights[1] != 1.0 || weights[2] != 1.0) {
            const vt::HarnessConfig shape = cfg;
            cfg.qscale_by_picture = [shape, weights, f](int32_t n) {
                return float(f * weights[size_t(vt::picture_type(shape, n) - 1)]);
            };
        }
        cfg.adjust = [qchar, flat_inter](engine_param_block& p) {
            if (qchar >= 0) p.pic0.q_char_f = uint8_t(qchar);
            if (flat_inter) {
                p.ve_qmat_inter_enabled = 1;
                std::memset(p.ve_qmat_inter, 16, sizeof(p.ve_qmat_inter));
            }
        };
        const vt::HarnessResult r =
            vt::encode_clip(cfg, [&](int32_t n, uint8_t* frame, int32_t, int32_t) {
                std::memcpy(frame, clip.data() + size_t(n) * frame_bytes, frame_bytes);
            });
        if (r.failures) {
            std::fprintf(stderr, "encoding failed: %s\n", r.error.c_str());
            return 1;
        }
        const std::string path = dir + "/rd_ours.m2v";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(r.stream.data()),
                   std::streamsize(r.stream.size()));
        Point p = measure(dir, path, frames);
        p.quantiser = r.mean_quantiser_scale;
        our_dc = 8 + (r.dc_precision.empty() ? 0 : r.dc_precision[0]);
        print_point("ours", f, p);
        ours.push_back(p);
    }
    if (dc == 0) dc = our_dc;
    std::vector<Point> ffmpeg;
    for (double q : scales) {
        const std::string path = dir + "/rd_ffmpeg.m2v";
        const std::string cmd =
            "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuv420p -s 720x480 -r 30000/1001 "
            "-i " +
            vt::ffmpeg_file_arg(dir + "/clip420.yuv") + " -frames:v " + std::to_string(frames) +
            " -c:v mpeg2video -g 15 -bf 2 -threads 1 -qscale:v " + std::to_string(int32_t(q)) +
            " -dc " + std::to_string(dc) + (progressive ? "" : " -flags +ildct+ilme") +
            " -f mpeg2video " + vt::ffmpeg_file_arg(path);
        if (std::system(cmd.c_str()) != 0) return 1;
        const Point p = measure(dir, path, frames);
        print_point("ffmpeg", q, p);
        ffmpeg.push_back(p);
    }
    if (ours.empty() || ffmpeg.empty()) return 0;
    const auto mean = vt::mean_size_ratio(rate_curve(ours), rate_curve(ffmpeg));
    if (mean) {
        std::printf("size ours/ffmpeg at equal PSNR-Y over %.2f..%.2f dB: %.4f (%+.2f %%)\n",
                    mean->low, mean->high, mean->ratio, 100.0 * (mean->ratio - 1.0));
    } else {
        std::printf("the curves share no PSNR range\n");
    }
    return 0;
}
