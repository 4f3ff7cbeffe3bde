// nolbench: encodes one source through the encoder server, as the application does, and prints
// its frames per second; with --compare-ffmpeg also ffmpeg's on the same frames.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_options.h"
#include "encode_run.h"
#include "ffmpeg_compare.h"
#include "passed_names.h"

namespace {

// Returns 2, so a caller can tell a bad command line from a run that failed, for which main
// returns 1.
int UsageError(const std::string& text) {
    std::fprintf(stderr, "nolbench: %s\n(nolbench --help lists the options)\n", text.c_str());
    return 2;
}

}  // namespace

// Each stage feeds the next: the options name the source, its facts shape the settings, and the
// encode's result and settings serve the report and the optional comparison. A failed stage ends
// the run with a nonzero status.
int main(int argc, char** argv) {
    using namespace nolbench;
    Options o;
    std::string error;
    switch (ParseOptions(std::vector<std::string>(argv, argv + argc), &o, &error)) {
        case ParseResult::kHelp:
            std::fputs(UsageText(), stdout);
            return 0;
        case ParseResult::kError:
            return UsageError(error);
        case ParseResult::kRun:
            break;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    SourceFacts facts;
    EncodeSettings settings;
    // The order matters: ChooseSettings reads the facts that ProbeSource fills in. The short
    // circuit stops at the first failure, so error holds that step's reason; the audio source is
    // probed only when one is named.
    if (!ProbeSource(o.source, &facts, &error) ||
        (!o.audio_source.empty() && !ProbeAudioSource(o.audio_source, &error)) ||
        !ChooseSettings(o, facts, &settings, &error)) {
        std::fprintf(stderr, "nolbench: %s\n", error.c_str());
        return 1;
    }
    // The stream name comes from a temporary string whose c_str() stays valid until the whole
    // printf call ends, so it must remain inside this statement.
    std::printf(
        "encoding %lld frames of %s (%dx%d) to %s: %s%s %dx%d, %s, GOP %d, %d B pictures, "
        "%d worker%s\n",
        static_cast<long long>(settings.frames), o.source.c_str(), int(facts.video.width),
        int(facts.video.height), o.output.c_str(),
        o.mux == MuxForm::kEs ? "" : (std::string(MuxFormName(o.mux)) + " stream, ").c_str(),
        o.mpeg1 ? "MPEG-1" : "MPEG-2", settings.width, settings.height, RateModeName(o.mode),
        settings.gop, settings.bframes, o.workers, o.workers > 1 ? "s" : "");
    std::fflush(stdout);
    // The settings go in by address, so the report and the comparison below read them as the
    // encode leaves them.
    const EncodeResult result = EncodeThroughServer(o, facts, &settings);
    // Said before the result is tested, so the names are reported after a failed encode too.
    noltools::SayPassedTemporaryNames("nolbench", o.output);
    if (o.audio_format != AudioFormat::kNone)
        noltools::SayPassedTemporaryNames("nolbench", AudioOutputPath(o));
    if (!result.ok) return 1;
    if (NamesDevice(o.output)) {
        // A device keeps no size to measure.
        std::printf("encoded %lld frames in %.2f s: %.1f fps; written to %s\n",
                    static_cast<long long>(result.frames), result.seconds, result.fps(),
                    o.output.c_str());
        std::fflush(stdout);
        return 0;
    }
    std::error_code ec;
    // The error_code form does not throw; on failure it returns the largest value, which is
    // replaced by 0 before the mean is computed.
    uint64_t bytes = std::filesystem::file_size(o.output, ec);
    if (ec) bytes = 0;
    const double mean = MeanBitRate(bytes, result.shown_frames(), settings.rate_code);
    // The line is left open for the deviation from the requested average: a mean of 5940000
    // against 6000000 adds "-1.00 % from 6000 kbit/s".
    std::printf("encoded %lld frames in %.2f s: %.1f fps; %s, %llu bytes, mean %.3f Mbit/s",
                static_cast<long long>(result.frames), result.seconds, result.fps(),
                o.output.c_str(), static_cast<unsigned long long>(bytes), mean / 1e6);
    // A multiplexed file also holds the audio and the packs: only a video stream meets the rate.
    if (settings.average_bps > 0.0 && o.mux == MuxForm::kEs)
        std::printf(" (%+.2f %% from %g kbit/s)",
                    100.0 * (mean - settings.average_bps) / settings.average_bps,
                    settings.average_bps / 1000.0);
    std::printf("\n");
    if (o.audio_format != AudioFormat::kNone)
        std::printf("audio (%s): %s\n", AudioFormatName(o.audio_format),
                    AudioOutputPath(o).c_str());
    std::fflush(stdout);
    if (o.compare_ffmpeg && !CompareWithFfmpeg(o, settings, result)) return 1;
    return 0;
}
