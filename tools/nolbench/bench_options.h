// bench_options.h - nolbench's command line: what the user asked for, before any file is opened.
//
// tools/nolbench/ holds nolbench, a program that encodes one source through the encoder server as
// the application does (server, importers and output writers created through the plug-in
// registry) and prints its speed, optionally beside ffmpeg's mpeg2video on the same frames. It may
// call the shared contract, the platform layer and, as child processes, ffmpeg and ffprobe.
#pragma once

#include <string>
#include <vector>

#include "param_setting.h"

namespace nolbench {

// The bit-rate modes, as the user names them.
enum class RateMode { kCbr, kVbr, kMultipass, kMultipassCbr };

// The output forms, as the user names them: the video elementary stream, or a stream the server
// multiplexes with Layer II audio.
enum class MuxForm { kEs, kPs, kDvd, kSystem, kVcd, kSvcd };

// The audio outputs, as the user names them.
enum class AudioFormat { kNone, kMp2, kPcm, kWav, kAiff };

struct Options {
    std::string source;        // the video source (the first file of a numbered run, a movie...)
    std::string output;        // the video elementary stream, or the multiplexed stream
    std::string audio_source;  // --audio: a separate audio source (WAVE, AIFF...)
    std::string audio_output;  // --audio-output; empty: the output's name with the format's
    bool mpeg1 = false;
    MuxForm mux = MuxForm::kEs;  // --mux
    int width = 0, height = 0;   // --size; 0: from the source
    int rate_code = 0;           // --rate as an MPEG frame_rate_code; 0: from the source
    int frames = 0;              // --frames; 0: the whole source
    int bitrate_kbit = 0;        // 0: the server's default for the mode
    int max_bitrate_kbit = 0;
    int min_bitrate_kbit = 0;
    int quality = -1;  // --quality (one-pass VBR); -1: the server's default
    RateMode mode = RateMode::kCbr;
    int passes = 0;  // --passes (multipass modes); 0: the server's default
    int gop = 15;
    int bframes = 2;
    int workers = 1;
    int kernels = 1;  // Initialize's use_SSE2: 0 portable, 1 best available, 2 the SSE2 set
    bool inverse_pulldown = false;
    AudioFormat audio_format = AudioFormat::kNone;
    int audio_bitrate_kbit = 0;  // 0: the server's default
    bool compare_ffmpeg = false;
    bool keep_temporary = false;  // --keep: the comparison's work files stay
    // --ffmpeg-options: more options for ffmpeg's encode in the comparison (split at spaces),
    // after the ones that give it our settings.
    std::vector<std::string> ffmpeg_options;
    int verbosity = 0;  // trace level shown: 0 none, 1 start and pass lines...
    // --profile: the engine counts where its threads spend their time and the "profile:" lines
    // of each pass are shown.
    bool profile = false;
    // --param: fields of the parameter record set by name, in the order given, after every
    // other option.
    std::vector<ParamSetting> params;
    // Where the working files (.vaf, .i32) go when the output is a device (set for the run; empty:
    // the temporary folder).
    std::string work_folder;
};

enum class ParseResult { kRun, kHelp, kError };

// Parses argv (argv[0] is the program). kError leaves a one-line reason in *error.
ParseResult ParseOptions(const std::vector<std::string>& args, Options* o, std::string* error);

// The text of --help.
const char* UsageText();

// The lowest CBR video rate for a picture size, kbit/s: below it the smallest pictures the
// engine codes overflow the decoder buffer model. The highest video rate of every mode.
int MinCbrKbit(int width, int height);
int MaxVideoKbit();

// The modes with an analysis pass and encode passes.
bool IsMultipass(RateMode m);

// The names the user writes for a mode and a format (for messages and the summary).
const char* RateModeName(RateMode m);
const char* AudioFormatName(AudioFormat f);
const char* MuxFormName(MuxForm f);
// The usual file extension of a form's output (with the dot).
const char* MuxFormExtension(MuxForm f, bool mpeg1);
// The file extension of an audio output format (with the dot).
const char* AudioFormatExtension(AudioFormat f);

// The audio output file: --audio-output, or the output's name with the format's extension (the
// output itself when it is a device).
std::string AudioOutputPath(const Options& o);

// True when `path` names a device or another special file (/dev/null, a pipe): such an output is
// written as it is and keeps its name.
bool NamesDevice(const std::string& path);

// A working file of the run (".vaf", ".i32"): the output's name with `extension`, or, when the
// output is a device, a file of that extension in `work_folder`.
std::string WorkingFileName(const Options& o, const char* extension);

}  // namespace nolbench
