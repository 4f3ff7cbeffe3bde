// ffmpeg_compare.h - the comparison with ffmpeg's mpeg2video: the source's frames (read through
// the same importer the server uses) in a raw work file, ffmpeg's encode of them at the same
// settings with one thread (4:2:0, as a DVD player takes it, in the same scan), the reference
// luma (the source's 8-bit luma plane at the coded size), and the plain PSNR-Y of a decoded
// stream's 8-bit luma against it, picture by picture, in our own code (each stream is decoded to
// raw 4:2:0 frames first).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench_options.h"
#include "encode_run.h"

namespace nolbench {

// The name ffmpeg and ffprobe are given for the file `path`: absolute, after "file:", so that
// no name is taken for one of ffmpeg's protocols ("pipe:", "Show:1" ...).
std::string FfmpegFileName(const std::string& path);

// Raw frames as ffmpeg reads them: top line first, lines packed.
struct RawFrames {
    std::string path;
    std::string pix_fmt;  // ffmpeg's name: yuyv422, bgr24 or bgra
    int width = 0, height = 0;
    int64_t frames = 0;
};

// Writes the first s.frames source frames, at the coded rate, through a new importer of the
// source; false with a reason.
bool DumpSourceFrames(const Options& o, const EncodeSettings& s, const std::string& path,
                      RawFrames* raw, std::string* error);

// ffmpeg's command line for the same encode: size, rate, 4:2:0 pictures, GOP length, B pictures,
// the scan (interlaced pictures, +ildct+ilme with the same first field, unless s.progressive),
// bit rate, one thread, and then the user's own ffmpeg options (o.ffmpeg_options). CBR sets -b:v,
// -minrate and -maxrate to the rate and -bufsize to the VBV buffer as a DVD encode does; the VBR
// modes give ffmpeg our video's mean rate (`mean_bps`, the same budget) under the same -maxrate and
// -bufsize. ffmpeg's options for the scan of s: none for progressive pictures (and MPEG-1), else
// interlaced transforms and motion with the first field of s.
std::vector<std::string> FfmpegScanOptions(const Options& o, const EncodeSettings& s);

std::vector<std::string> FfmpegEncodeCommand(const Options& o, const EncodeSettings& s,
                                             double mean_bps, const RawFrames& raw,
                                             const std::string& output);

// ffmpeg's two passes for the multipass modes: FfmpegEncodeCommand at the requested average
// (s.average_bps) with -pass 1 into /dev/null, then -pass 2 into `output`, both on the pass log
// `passlog`.
std::vector<std::vector<std::string>> FfmpegPassCommands(const Options& o, const EncodeSettings& s,
                                                         const RawFrames& raw,
                                                         const std::string& output,
                                                         const std::string& passlog);

// The reference luma: the luma plane of the raw frames converted to 4:2:0 at the coded size
// (8 bits a sample, no range change; a packed 4:2:2 source of that size keeps its bytes).
bool MakeReferenceLuma(const RawFrames& raw, const EncodeSettings& s, const std::string& path,
                       std::string* error);

struct LumaComparison {
    bool ok = false;
    std::string error;
    int64_t reference_frames = 0;
    int64_t decoded_frames = 0;
    int64_t compared_frames = 0;
    double psnr_y = 0.0;  // mean of the per-picture values (99 dB for an identical picture)
    std::vector<double> per_picture;  // the PSNR-Y of each compared picture, in display order
};

// Decodes the stream with ffmpeg into 4:2:0 frames of w x h and compares their luma planes one by
// one with the reference file (w x h bytes a picture).
LumaComparison CompareLuma(const std::string& reference, const std::string& stream, int w, int h);

// The PSNR of one w x h luma picture against another (99 for identical pictures).
double PicturePsnr(const uint8_t* a, const uint8_t* b, size_t count);

// Runs a program to its end with its standard output into *out (when not null) and standard
// error shown; true when it exits with 0.
bool RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr);

struct ComparisonFigures {
    double seconds = 0.0;
    double fps = 0.0;
    uint64_t bytes = 0;
    LumaComparison luma;
};

// The whole comparison after our encode: prints both speeds, their ratio, both sizes (of the
// video alone, also in a multiplexed file) and both PSNR-Y values. False when a step fails
// (reported on stderr). With inverse pulldown it says that no comparison is made: our pictures
// are the film frames, ffmpeg's would be the telecined ones.
bool CompareWithFfmpeg(const Options& o, const EncodeSettings& s, const EncodeResult& ours);

}  // namespace nolbench
