// End-to-end encode benchmark: a 720x480 clip of natural content (the two photographs of the
// Debian wallpaper package that bench/nolbench/make-clip.sh pans and zooms, with film grain
// added) is encoded at a fixed quantiser, GOP 15 with two B pictures, by the video coding core
// (through the test harness, one worker and two workers) and, in the same run, by ffmpeg's
// mpeg2video (-g 15 -bf 2 -threads 1, the same mean quantiser_scale: -qscale:v is half of it).
// Prints both speeds, their ratio, both sizes and both PSNR-Y values (each stream decoded to raw
// pictures and compared with the source frame by frame). Our speed counts the encoder's steps only,
// not the harness's frame copies. The two quantisers do not give the same quality, so ffmpeg
// also runs at a ladder of -qscale:v values around our PSNR-Y: its size at our PSNR-Y (the log of
// the size linear in PSNR between the two encodes around it) and our size ratio to it; then ours
// at two more factors gives the mean size ratio of the two curves over the PSNR range both cover.
//
//   nol_video_encode_bench [-frames N] [-q factor] [-image FILE] [-keep DIR]
// (-image: one picture, panned and zoomed, in place of the photographs; -keep: the clip is made in
// DIR, reused from there when present, and the streams stay.)
// (--benchmark_min_time=..., as the benchmark runner passes it, encodes a short clip of 30.)
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ve_harness.h"
#include "ve_rate_curve.h"

namespace {

using vt::bracketing;
using vt::log_size_at;
using vt::mean_size_ratio;
using vt::RatePoint;
using vt::sort_by_psnr;

constexpr int32_t kWidth = 720;
constexpr int32_t kHeight = 480;
// Ours on the size-quality curve: the factor divided and multiplied by this.
constexpr float kFactorStep = 1.4f;
constexpr int32_t kWarmUpFrames = VE_PICTURE_RING + 16;

std::string g_dir;

bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
}

// Film grain over the clip, the same for every frame source.
constexpr const char* kGrain = "noise=alls=6:allf=t";

// The two forms of the clip that the encoders read: packed 4:2:2 (ours) and planar 4:2:0
// (ffmpeg's input and the PSNR reference), the second made from the first.
bool write_clip_420() {
    return run("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuyv422 -s 720x480 -i '" + g_dir +
               "/clip422.yuv' -pix_fmt yuv420p -f rawvideo '" + g_dir + "/clip420.yuv'");
}

// The clip of one image: scaled to cover 1440x960, a slow zoom and pan, grain.
bool make_clip_from_image(const std::string& image, int32_t frames) {
    const std::string n = std::to_string(frames);
    const std::string filter =
        "scale=1440:960:force_original_aspect_ratio=increase,crop=1440:960,"
        "zoompan=z='1.05+0.0015*on':x='(iw-iw/zoom)*on/" +
        n + "':y='(ih-ih/zoom)*(1-on/" + n + ")':d=" + n + ":s=720x480:fps=30000/1001," + kGrain;
    return run("ffmpeg -nostdin -v error -y -loop 1 -i '" + image + "' -vf \"" + filter +
               "\" -frames:v " + n + " -pix_fmt yuyv422 -f rawvideo '" + g_dir + "/clip422.yuv'") &&
           write_clip_420();
}

// The clip of the photographs: the main job's natural clip (two shots with a cut between them,
// made by the script as numbered UYVY frames), grain added.
bool make_clip_from_photographs(int32_t frames) {
    const std::string shots = g_dir + "/shots";
    const bool made =
        run(std::string("bash '") + NOL_MAKE_CLIP_SCRIPT + "' '" + shots + "' " +
            std::to_string(frames)) &&
        run("ffmpeg -nostdin -v error -y -f image2 -c:v rawvideo -pix_fmt uyvy422 -video_size "
            "720x480 -framerate 30000/1001 -i '" +
            shots + "/clip%04d.uyvy' -vf " + kGrain + " -frames:v " + std::to_string(frames) +
            " -pix_fmt yuyv422 -f rawvideo '" + g_dir + "/clip422.yuv'");
    std::filesystem::remove_all(shots);
    return made && write_clip_420();
}

// PSNR-Y over all frames (mean of the per-frame values) of a decoded stream against the clip.
double psnr_y(const std::string& stream_path, int32_t frames) {
    const std::string out = g_dir + "/decoded.yuv";
    if (!run("ffmpeg -nostdin -v error -y -i '" + stream_path +
             "' -f rawvideo -pix_fmt yuv420p -fps_mode passthrough '" + out + "'"))
        return -1.0;
    static const std::vector<uint8_t> a = read_file(g_dir + "/clip420.yuv");
    const std::vector<uint8_t> b = read_file(out);
    const size_t frame = size_t(kWidth) * kHeight * 3 / 2, luma = size_t(kWidth) * kHeight;
    double sum = 0.0;
    int32_t counted = 0;
    for (int32_t n = 0; n < frames && (n + 1) * frame <= a.size() && (n + 1) * frame <= b.size();
         ++n) {
        double se = 0.0;
        for (size_t i = 0; i < luma; ++i) {
            const double d = double(a[n * frame + i]) - double(b[n * frame + i]);
            se += d * d;
        }
        sum += se == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(luma) / se);
        ++counted;
    }
    return counted == frames ? sum / counted : -1.0;
}

struct Figures {
    double fps = 0.0;
    size_t bytes = 0;
    double psnr = 0.0;
    double quantiser = 0.0;    // ours: the mean quantiser_scale
    int32_t dc_precision = 0;  // ours: intra_dc_precision of the first picture (8 + index)
};

Figures encode_ours(int32_t frames, float factor, int32_t workers) {
    static const std::vector<uint8_t> clip = read_file(g_dir + "/clip422.yuv");
    vt::HarnessConfig cfg;
    cfg.w = kWidth;
    cfg.h = kHeight;
    cfg.frames = frames;
    cfg.qscale_factor = factor;
    cfg.gop = 15;
    cfg.gop_pattern = "IBBP";
    cfg.sse2 = true;
    cfg.workers = workers;
    cfg.keep_reconstruction = false;
    const size_t frame_bytes = size_t(kWidth) * kHeight * 2;
    const vt::HarnessResult r =
        vt::encode_clip(cfg, [&](int32_t n, uint8_t* frame, int32_t, int32_t) {
            std::memcpy(frame, clip.data() + size_t(n) * frame_bytes, frame_bytes);
        });
    const double seconds = r.coding_seconds;
    Figures f;
    if (r.failures) {
        std::fprintf(stderr, "encoding failed: %s\n", r.error.c_str());
        return f;
    }
    const std::string path = g_dir + "/ours.m2v";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(r.stream.data()), std::streamsize(r.stream.size()));
    f.fps = frames / seconds;
    f.bytes = r.stream.size();
    f.psnr = psnr_y(path, frames);
    f.quantiser = r.mean_quantiser_scale;
    f.dc_precision = 8 + (r.dc_precision.empty() ? 0 : r.dc_precision[0]);
    return f;
}

Figures encode_ffmpeg(int32_t frames, int32_t quantiser, int32_t dc_precision) {
    const std::string path = g_dir + "/ffmpeg.m2v";
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok =
        run("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuv420p -s 720x480 "
            "-r 30000/1001 -i '" +
            g_dir + "/clip420.yuv' -frames:v " + std::to_string(frames) +
            " -c:v mpeg2video -g 15 -bf 2 -threads 1 "
            "-qscale:v " +
            std::to_string(quantiser) + " -dc " + std::to_string(dc_precision) +
            " -f mpeg2video '" + path + "'");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Figures f;
    if (!ok) return f;
    f.fps = frames / seconds;
    f.bytes = std::filesystem::file_size(path);
    f.psnr = psnr_y(path, frames);
    return f;
}

// --- Sizes at equal quality --------------------------------------------------------------------

// ffmpeg's encodes by -qscale:v, each made once.
class FfmpegCurve {
  public:
    FfmpegCurve(int32_t frames, int32_t dc_precision) : frames_(frames), dc_(dc_precision) {}

    const Figures& at(int32_t q) {
        auto it = encodes_.find(q);
        if (it == encodes_.end()) it = encodes_.emplace(q, encode_ffmpeg(frames_, q, dc_)).first;
        return it->second;
    }
    void add(int32_t q, const Figures& f) { encodes_.emplace(q, f); }

    // Encodes from -qscale:v q outwards (coarser while the PSNR stays above `low`, finer while it
    // stays below `high`) so that the curve brackets [low, high] where the quantisers allow.
    void bracket(int32_t q, double low, double high) {
        for (int32_t k = q; k < 31 && at(k).psnr > low; ++k) at(k + 1);
        for (int32_t k = q; k > 1 && at(k).psnr < high; --k) at(k - 1);
    }

    // The points by rising PSNR.
    std::vector<RatePoint> points() const {
        std::vector<RatePoint> v;
        for (const auto& [q, f] : encodes_)
            if (f.bytes) v.push_back({f.psnr, double(f.bytes), q});
        sort_by_psnr(v);
        return v;
    }

  private:
    int32_t frames_, dc_;
    std::map<int32_t, Figures> encodes_;
};

// ffmpeg's size at our PSNR-Y, from a ladder of its quantisers around it; then ours at two more
// factors against ffmpeg's curve over the PSNR range both cover.
void compare_at_equal_quality(int32_t frames, float factor, const Figures& one, int32_t q,
                              const Figures& ff) {
    FfmpegCurve curve(frames, one.dc_precision);
    curve.add(q, ff);
    curve.bracket(q, one.psnr, one.psnr);
    const auto around = bracketing(curve.points(), one.psnr);
    if (!around) {
        std::printf("equal PSNR-Y: ffmpeg's quantisers do not reach %.2f dB\n", one.psnr);
        return;
    }
    const double at_ours = std::exp(*log_size_at(curve.points(), one.psnr));
    std::printf(
        "equal PSNR-Y %.2f dB: ffmpeg %.0f bytes (between -qscale:v %d at %.2f dB and %d "
        "at %.2f dB); size ratio %.3f\n",
        one.psnr, at_ours, around->second.setting, around->second.psnr, around->first.setting,
        around->first.psnr, double(one.bytes) / at_ours);

    std::vector<RatePoint> ours = {{one.psnr, double(one.bytes), 0}};
    std::vector<float> factors = {factor / kFactorStep, factor, factor * kFactorStep};
    for (const float f : {factors[0], factors[2]}) {
        const Figures o = encode_ours(frames, f, 1);
        if (o.psnr > 0.0) ours.push_back({o.psnr, double(o.bytes), 0});
    }
    sort_by_psnr(ours);
    curve.bracket(q, ours.front().psnr, ours.back().psnr);
    const std::vector<RatePoint> theirs = curve.points();
    const auto mean = mean_size_ratio(ours, theirs);
    if (!mean) {
        std::printf("mean size ratio: the two curves do not overlap\n");
        return;
    }
    std::printf(
        "mean size ratio over %.2f-%.2f dB (ours at factors %.1f %.1f %.1f, ffmpeg at "
        "-qscale:v %d-%d): %.3f\n",
        mean->low, mean->high, factors[0], factors[1], factors[2], theirs.back().setting,
        theirs.front().setting, mean->ratio);
}

}  // namespace

int main(int argc, char** argv) {
    int32_t frames = 300;
    float factor = 12.0f;  // a mean quantiser_scale of about 10: ffmpeg -qscale:v 5
    std::string image;     // -image FILE: one picture in place of the photographs
    std::string keep;      // -keep DIR: the clip and the streams stay in DIR
    for (int i = 1; i < argc; ++i) {
        // The benchmark runner's brief mode: a short clip.
        if (std::strncmp(argv[i], "--benchmark_min_time", 20) == 0) frames = 30;
        if (i + 1 >= argc) continue;
        if (std::strcmp(argv[i], "-frames") == 0)
            frames = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "-q") == 0)
            factor = float(std::atof(argv[++i]));
        else if (std::strcmp(argv[i], "-image") == 0)
            image = argv[++i];
        else if (std::strcmp(argv[i], "-keep") == 0)
            keep = argv[++i];
    }
    if (!image.empty() && !std::filesystem::exists(image)) {
        std::fprintf(stderr, "no image %s\n", image.c_str());
        return 1;
    }
    if (!keep.empty()) {
        g_dir = keep;
        std::filesystem::create_directories(g_dir);
    } else {
        // Made new: the temporary folder may be shared with processes whose ids repeat ours.
        std::string made =
            (std::filesystem::temp_directory_path() / "nol_encode_bench_XXXXXX").string();
        if (::mkdtemp(made.data()) == nullptr) {
            std::fprintf(stderr, "cannot make %s: %s\n", made.c_str(), std::strerror(errno));
            return 1;
        }
        g_dir = made;
    }
    const bool have_clip = !keep.empty() && std::filesystem::exists(g_dir + "/clip420.yuv") &&
                           std::filesystem::file_size(g_dir + "/clip420.yuv") ==
                               size_t(frames) * kWidth * kHeight * 3 / 2;
    if (!have_clip && !(image.empty() ? make_clip_from_photographs(frames)
                                      : make_clip_from_image(image, frames))) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    // Warm-up: the first touch of the pool and of every entry of the picture ring.
    encode_ours(std::min(frames, kWarmUpFrames), factor, 1);
    const Figures one = encode_ours(frames, factor, 1);
    const Figures two = encode_ours(frames, factor, 2);
    // ffmpeg's -qscale is a linear quantiser_scale_code: its quantiser_scale is twice that. Its
    // intra DC precision is set to ours.
    const int32_t q = std::max(1, int32_t(std::lround(one.quantiser / 2.0)));
    const Figures ff = encode_ffmpeg(frames, q, one.dc_precision);
    std::printf("clip: %d frames 720x480 from %s with grain, GOP 15, two B pictures\n", frames,
                image.empty() ? "the photographs of make-clip.sh" : image.c_str());
    std::printf("ours:   factor %.1f (mean quantiser_scale %.2f, intra DC precision %d)\n", factor,
                one.quantiser, one.dc_precision);
    std::printf("  1 worker : %7.1f fps  %9zu bytes  PSNR-Y %.2f dB\n", one.fps, one.bytes,
                one.psnr);
    std::printf("  2 workers: %7.1f fps  %9zu bytes  PSNR-Y %.2f dB\n", two.fps, two.bytes,
                two.psnr);
    std::printf("ffmpeg mpeg2video -qscale:v %d -dc %d -threads 1:\n", q, one.dc_precision);
    std::printf("             %7.1f fps  %9zu bytes  PSNR-Y %.2f dB\n", ff.fps, ff.bytes, ff.psnr);
    if (ff.fps > 0.0)
        std::printf("speed ratio: %.2fx (1 worker), %.2fx (2 workers); size ratio %.3f\n",
                    one.fps / ff.fps, two.fps / ff.fps,
                    ff.bytes ? double(one.bytes) / double(ff.bytes) : 0.0);
    if (one.psnr > 0.0 && ff.fps > 0.0) compare_at_equal_quality(frames, factor, one, q, ff);
    if (keep.empty()) std::filesystem::remove_all(g_dir);
    return one.fps > 0.0 && ff.fps > 0.0 ? 0 : 1;
}
