// End-to-end Layer II speed: a 2-minute 48 kHz stereo programme coded at 224 kbit/s by nolaenc,
// by twolame and by ffmpeg's mp2 encoder (one thread each), each run three times from the same
// WAVE file to a file; prints the best time of each, the ratios and each stream's SNR against
// the source as decoded by ffmpeg.
//
//   bench_layer2_vs_peers [SCRATCH_DIR]     (options such as --benchmark_min_time are ignored)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "l2_snr.h"

namespace {

int run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double best_seconds(const std::string& command, int runs) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (run(command) != 0) return -1;
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}

std::vector<int16_t> read_raw(const std::string& path) {
    std::vector<int16_t> v;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return v;
    int16_t buf[8192];
    size_t n;
    while ((n = std::fread(buf, 2, 8192, f)) > 0) v.insert(v.end(), buf, buf + n);
    std::fclose(f);
    return v;
}

std::string own_dir() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/'));
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/tmp/nol_layer2_bench";
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-') dir = argv[i];
    ::mkdir(dir.c_str(), 0777);
    const std::string wav = dir + "/programme.wav", raw = dir + "/programme.raw";
    // A rich programme from ffmpeg's generators: tones, a chord, a moving tone and pink noise.
    const std::string make =
        "ffmpeg -nostdin -v error -y -f lavfi -i \"sine=f=110:sample_rate=48000:d=120\" "
        "-f lavfi -i \"sine=f=277:sample_rate=48000:d=120\" -f lavfi -i "
        "\"aevalsrc=0.2*sin(2*PI*(660+220*sin(0.5*t))*t)|0.2*sin(2*PI*(990+330*sin(0.3*t))*t):s="
        "48000:d=120\" "
        "-f lavfi -i \"anoisesrc=color=pink:amplitude=0.08:sample_rate=48000:d=120\" "
        "-filter_complex \"[0][1]amerge=inputs=2[tones];[tones][2][3]amix=inputs=3:normalize=0,"
        "volume=1.5\" -ac 2 -c:a pcm_s16le '" +
        wav + "'";
    if (run(make) != 0 ||
        run("ffmpeg -nostdin -v error -y -i '" + wav + "' -f s16le '" + raw + "'") != 0) {
        std::fprintf(stderr, "bench_layer2_vs_peers: could not make the programme with ffmpeg\n");
        return 1;
    }
    const std::vector<int16_t> source = read_raw(raw);
    struct Coder {
        const char* name;
        std::string command;
        std::string output;
        double seconds = -1, snr = 0;
    };
    std::vector<Coder> coders = {
        {"nolaenc",
         "'" + own_dir() + "/nolaenc' '" + wav + "' -o '" + dir +
             "/ours.mp2' --bitrate 224 --mode joint",
         dir + "/ours.mp2"},
        {"nolaenc (stereo)",
         "'" + own_dir() + "/nolaenc' '" + wav + "' -o '" + dir +
             "/ours_s.mp2' --bitrate 224 --mode stereo",
         dir + "/ours_s.mp2"},
        {"twolame", "twolame --quiet -b 224 -m j '" + wav + "' '" + dir + "/twolame.mp2'",
         dir + "/twolame.mp2"},
        {"ffmpeg mp2",
         "ffmpeg -nostdin -v error -y -threads 1 -i '" + wav + "' -c:a mp2 -b:a 224k -threads 1 '" +
             dir + "/ffmpeg.mp2'",
         dir + "/ffmpeg.mp2"},
    };
    std::printf("2-minute 48 kHz stereo programme at 224 kbit/s (best of 3 runs, file to file)\n");
    for (Coder& c : coders) {
        c.seconds = best_seconds(c.command, 3);
        const std::string decoded = c.output + ".raw";
        if (c.seconds > 0 && run("ffmpeg -nostdin -v error -y -i '" + c.output +
                                 "' -f s16le -ac 2 '" + decoded + "'") == 0)
            c.snr = l2test::aligned_snr_db(source, read_raw(decoded), 2, 5000);
        if (c.seconds < 0)
            std::printf("  %-18s not run (missing or failed)\n", c.name);
        else
            std::printf("  %-18s %7.3f s   %7.1fx real time   SNR %6.2f dB\n", c.name, c.seconds,
                        120.0 / c.seconds, c.snr);
    }
    const double ours = coders[0].seconds;
    for (size_t i = 2; i < coders.size(); ++i)
        if (ours > 0 && coders[i].seconds > 0)
            std::printf("  nolaenc is %.2fx as fast as %s\n", coders[i].seconds / ours,
                        coders[i].name);
    return 0;
}
