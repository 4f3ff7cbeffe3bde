// encode_run.h - one encode through the encoder server, as the application runs it: the source's
// facts from its importer, the parameter record built from the options, Initialize, Open, Run,
// the server's events shown as a progress line, Close and Terminate.
#pragma once

#include <cstdint>
#include <string>

#include "NolServer.h"
#include "bench_options.h"

namespace nolbench {

// What the importer tells about the source before the encode.
struct SourceFacts {
    VideoInfo video{};
    int64_t frames = 0;  // at the source's own rate
    int rate_code = 0;   // the MPEG frame_rate_code of its rate; 0 when it has none
};

// The importer's summary of the source (through a fresh importer found by its extension).
bool ProbeSource(const std::string& path, SourceFacts* facts, std::string* error);
// The --audio file read through its own importer before the encode, so that a refusal names it
// (and not the video source the server would blame).
bool ProbeAudioSource(const std::string& path, std::string* error);

// The MPEG frame_rate_code of an exact rate num/den; 0 when it is none of the eight.
int RateCodeOf(Frac32u rate);
// The exact rate of a frame_rate_code (1 to 8).
Frac32u RateOfCode(int code);

// The settings of one encode that the comparison repeats with ffmpeg.
struct EncodeSettings {
    int width = 0, height = 0;
    int rate_code = 0;
    int64_t frames = 0;  // pictures to encode
    int gop = 0;         // GOP length and B pictures, as the server's parameter check leaves them
    int bframes = 0;
    double target_bps = 0.0;   // the CBR rate, as the server's parameter check leaves it
    double max_bps = 0.0;      // the highest rate of the VBR modes, likewise
    double average_bps = 0.0;  // the mean rate asked of CBR and the multipass modes, likewise
    int vbv_bits = 0;          // the VBV buffer the stream declares
    // The scan the server codes the pictures with, as its parameter check leaves it: progressive
    // frames (the base picture settings' progressive flag; always in MPEG-1), or interlaced ones
    // with the first field given by top_first.
    bool progressive = false;
    bool top_first = true;
};

// The coded size, rate and picture count the options give for this source; false with a reason
// when the source and the options do not fit together.
bool ChooseSettings(const Options& o, const SourceFacts& facts, EncodeSettings* s,
                    std::string* error);

// Fills a record that InitParam made from the options and the chosen settings.
void ApplyOptions(const Options& o, const SourceFacts& facts, const EncodeSettings& s, NolParam* p);

// The mean bit rate of a stream of `bytes` that shows `frames` frames at a frame_rate_code, bit/s.
double MeanBitRate(uint64_t bytes, double frames, int rate_code);

// The parameter field of a bit rate in kbit/s (units of 400 bit/s, rounded half to even).
int RateIndexOfKbit(int kbit);

struct EncodeResult {
    bool ok = false;
    int64_t frames = 0;  // pictures the server reported encoded
    int64_t fields = 0;  // the fields they show (three for a picture that repeats one)
    double seconds = 0.0;
    // Frames of display time: with inverse pulldown fewer pictures show the source's frames.
    double shown_frames() const { return fields > 0 ? double(fields) / 2.0 : double(frames); }
    double fps() const { return seconds > 0.0 ? double(frames) / seconds : 0.0; }
};

// Encodes through the server; messages go to stderr, the progress line too. The GOP the server's
// parameter check settles on is written back into *s (and named when it differs).
EncodeResult EncodeThroughServer(const Options& o, const SourceFacts& facts, EncodeSettings* s);

}  // namespace nolbench
