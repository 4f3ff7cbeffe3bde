// nolmux: multiplexes an MPEG-1/2 video elementary stream and an MPEG-1 Layer II stream into a
// program stream (DVD settings with "dvd"), an MPEG-1 system stream, a VCD or an SVCD stream with
// the suite's multiplexers, driven as the engine drives them; SVCD streams are finished with
// their scan information. For checking the multiplexers with independent tools.
//
// OUT is written under OUT.part and takes its name once the stream is complete (an SVCD stream
// once finished); it may not be one of the inputs, and two runs may not write it at once.
// SIGINT, SIGTERM and SIGHUP end the stream after the picture in hand, with its end code.
//
//   nolmux ps|dvd|system|vcd|svcd VIDEO.m2v AUDIO.mp2 OUT [--video-rate BITS] [--packet-size N]
//          [--no-end-code] [--audio-thread]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "engine_diag.h"
#include "mux_harness.h"
#include "platform/output_files.h"
#include "platform/stop_signals.h"
#include "xe_mux.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: nolmux ps|dvd|system|vcd|svcd VIDEO AUDIO OUT [--video-rate BITS]\n"
                 "              [--packet-size N] [--no-end-code] [--audio-thread]\n");
    return 2;
}

bool ModeOf(const std::string& name, muxtest::MuxOptions* o) {
    if (name == "ps" || name == "dvd") {
        o->mode = muxtest::MuxMode::program;
        o->dvd = name == "dvd";
    } else if (name == "system") {
        o->mode = muxtest::MuxMode::system;
    } else if (name == "vcd") {
        o->mode = muxtest::MuxMode::vcd;
    } else if (name == "svcd") {
        o->mode = muxtest::MuxMode::svcd;
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return Usage();
    muxtest::MuxOptions o;
    if (!ModeOf(argv[1], &o)) return Usage();
    for (int i = 5; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--video-rate" && i + 1 < argc) {
            o.video_bitrate = std::atoll(argv[++i]);
        } else if (a == "--packet-size" && i + 1 < argc) {
            o.packet_size = std::atoi(argv[++i]);
        } else if (a == "--no-end-code") {
            o.end_code = false;
        } else if (a == "--audio-thread") {
            o.audio_thread = true;
        } else {
            return Usage();
        }
    }
    // The inputs are checked against the output before anything is written.
    nol::InputFiles inputs;
    inputs.Add(argv[2]);
    inputs.Add(argv[3]);
    std::string error;
    const std::shared_ptr<nol::OutputClaim> claim =
        nol::OutputClaim::Take({argv[4], nol::OutputKind::kStream, "the output"}, &error);
    if (!claim) {
        std::fprintf(stderr, "nolmux: %s\n", error.c_str());
        return 1;
    }
    const muxtest::VideoEs video = muxtest::ParseVideoEs(muxtest::ReadFile(argv[2]));
    const muxtest::AudioEs audio = muxtest::ParseLayer2(muxtest::ReadFile(argv[3]));
    if (video.units.empty() || audio.frames.empty()) {
        std::fprintf(stderr, "nolmux: %s is not a video or %s not a Layer II elementary stream\n",
                     argv[2], argv[3]);
        return 1;
    }
    const nol::StopSignals signals;
    o.stop = [&signals] { return signals.caught() != 0; };
    const muxtest::MuxResult r = muxtest::RunMux(video, audio, o);
    if (r.status != 0) {
        std::fprintf(stderr, "nolmux: multiplexing failed (%d): %s\n", r.status, r.error.c_str());
        return 1;
    }
    const std::string& out = claim->write_path();
    claim->MarkOpened();
    bool written = muxtest::WriteFile(out, r.stream);
    if (!written) std::fprintf(stderr, "nolmux: could not write %s\n", argv[4]);
    if (written && o.mode == muxtest::MuxMode::svcd) {
        char text[ENGINE_TEXT_SIZE] = {};
        written = xe_finalize_svcd_file(text, out.c_str()) == 0;
        if (!written) std::fprintf(stderr, "nolmux: %s\n", text);
    }
    if (!written) {
        const std::string kept = claim->Abandon();
        if (!kept.empty()) std::fprintf(stderr, "nolmux: %s\n", kept.c_str());
        return 1;
    }
    if (!claim->Commit(&error)) {
        std::fprintf(stderr, "nolmux: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: %zu bytes, %zu pictures, %zu audio frames, %lld late packets\n", argv[4],
                r.stream.size(), video.units.size(), audio.frames.size(),
                (long long)r.late_packets);
    if (const int sig = signals.caught()) {
        std::fprintf(stderr, "nolmux: stopped by %s; %s holds the stream up to there\n",
                     nol::StopSignals::Name(sig), argv[4]);
        return 1;
    }
    return 0;
}
