// nolbench's command line.
#include "bench_options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <sstream>

#include "platform/paths.h"

namespace nolbench {
namespace {

// Ends at "The names:" because UsageText joins three parts here: this text, the parameter names
// from ParamFieldNames, then kUsageEnd. The text is written by hand and not built from Rules(), so
// a new option or a changed range has to be entered in both places.
const char kUsage[] =
    "usage: nolbench SOURCE -o OUTPUT [options]\n"
    "Encodes SOURCE through the encoder server into an MPEG-2 (or MPEG-1) video elementary\n"
    "stream, as the application does: the server, the importer (found by the source's extension\n"
    "under the plug-in registry's Importers keys) and the output writers are created by class\n"
    "identifier. Prints a progress line and the frames per second.\n"
    "SOURCE is any file a registered importer reads: the first file of a numbered Targa, PNG, "
    "BMP,\n"
    "JPEG, TIFF or raw UYVY run, an AVI file, ...\n"
    "\n"
    "  -o, --output FILE        the stream to write. A name with an extension, and a device\n"
    "                           (/dev/null), is used as it is; any other name gets the form's\n"
    "                           extension (.m2v, .m1v for --mpeg1, .mpg for a multiplexed form).\n"
    "                           The file is written under FILE.part (FILE.1.part ... when a\n"
    "                           file is at that name, which is left as it was) and takes its\n"
    "                           name when the run has succeeded (or was stopped: a valid shorter\n"
    "                           stream); a failed run leaves an earlier FILE as it was. The\n"
    "                           working files of multipass (.vaf) and --inverse-pulldown (.i32)\n"
    "                           take FILE's name with their extension\n"
    "  --mux FORM               es (default: the video elementary stream), or a stream the\n"
    "                           server multiplexes with Layer II audio: ps (MPEG-2 program\n"
    "                           stream), dvd (DVD program stream, 720x480 at 29.97 or 720x576\n"
    "                           at 25 frame/s), system (MPEG-1 system stream), vcd (352x240 or\n"
    "                           352x288, 1,150 kbit/s) or svcd (480x480 or 480x576, finished\n"
    "                           with the I pictures' scan information)\n"
    "  --mpeg1                  MPEG-1 instead of MPEG-2 (CBR only)\n"
    "  --size WxH               coded picture size (default: the source's, 720x480 or 720x576\n"
    "                           for larger sources); the source is scaled to it\n"
    "  --rate R                 frame rate 23.976, 24, 25, 29.97, 30, 50, 59.94 or 60 (default:\n"
    "                           the source's)\n"
    "  --frames N               encode only the first N frames\n"
    "  --mode M                 cbr (default), vbr (one pass), multipass, multipass-cbr\n"
    "  --bitrate KBIT           CBR and multipass average rate in kbit/s, up to 15000 (default\n"
    "                           6000; --mux vcd: 1150 only); CBR needs 500 at 720x480, 200\n"
    "                           at 352x240\n"
    "  --max-bitrate KBIT       the highest rate of vbr and multipass in kbit/s, up to 15000\n"
    "  --min-bitrate KBIT       the lowest rate of vbr and multipass in kbit/s, up to 15000\n"
    "  --quality Q              one-pass VBR quality factor (higher: coarser; default 60)\n"
    "  --passes N               encode passes of the multipass modes (default 1)\n"
    "  --gop N                  GOP length in pictures (default 15; a multiple of bframes + 1)\n"
    "  --bframes N              B pictures between reference pictures: 0, 1 or 2 (default 2)\n"
    "  --workers 1|2            one video worker, or two coding each picture together\n"
    "  --kernels K              portable, sse2 or best (default best)\n"
    "  --inverse-pulldown       detect 3:2 pulldown and code the film frames (MPEG-2 only)\n"
    "  --audio FILE             a separate audio source (WAVE, AIFF, ...); without it the\n"
    "                           source's own audio is used\n"
    "  --audio-format F         mp2, pcm, wav or aiff: also write the audio (mp2 when --audio\n"
    "                           is given)\n"
    "  --audio-bitrate KBIT     Layer II bit rate in kbit/s (default 224)\n"
    "  --audio-output FILE      the audio file (default: OUTPUT with the format's extension;\n"
    "                           a device OUTPUT takes the audio too)\n"
    "  --compare-ffmpeg         also encode the same frames with ffmpeg's mpeg2video at the same\n"
    "                           size, rate, GOP, B pictures and bit rate (one thread each) and\n"
    "                           print both speeds, their ratio, both sizes and both PSNR-Y\n"
    "  --ffmpeg-options \"OPTS\"  more options for ffmpeg's encode in the comparison (for\n"
    "                           example \"-trellis 2 -mbd rd\")\n"
    "  --keep                   keep the comparison's work files (beside OUTPUT)\n"
    "  --param NAME=VALUE       set a field of the server's parameter record by its name, after\n"
    "                           the other options (again: more fields; the last one given for a\n"
    "                           field stands). The server's parameter check judges the values\n"
    "                           as it judges the rest. A number field takes a whole number, a\n"
    "                           region X,Y,W,H, a time code HH:MM:SS:FF, a matrix 64 numbers\n"
    "                           row by row, separated by commas. The base picture settings are\n"
    "                           pic0.NAME. For example: --param ve_ofs_lines=1 (the source's\n"
    "                           first field is its second line: a bottom-field-first source,\n"
    "                           as --inverse-pulldown needs to know), --param ve_top_first=0\n"
    "                           (a bottom-field-first stream), --param pic0.force_monochrome=1.\n"
    "                           The names:\n";
const char kUsageEnd[] =
    "  --profile                show where the engine's threads spend their time in each pass\n"
    "                           (per video worker: coding, waiting for the other worker,\n"
    "                           motion search, input, scheduling, the join; the frame feed's\n"
    "                           reading and waiting), counted when NOL_ENGINE_PROFILE=1 is in\n"
    "                           the environment (this option sets it)\n"
    "  -v, --verbose            show the server's trace lines (again: more)\n"
    "  -h, --help               show this text\n";

// A row of kRates: Lookup matches the spelling and the --rate rule stores the code in
// Options::rate_code.
struct NamedRate {
    const char* name;
    int code;
};
// The order matters: the --rate message lists the first eight rows only, so the three fraction
// spellings must stay at the end. They are accepted as second names for codes 1, 4 and 7;
// "30000/1001" gives code 4, just as "29.97" does.
constexpr NamedRate kRates[] = {
    {"23.976", 1}, {"24", 2}, {"25", 3},         {"29.97", 4},      {"30", 5},        {"50", 6},
    {"59.94", 7},  {"60", 8}, {"24000/1001", 1}, {"30000/1001", 4}, {"60000/1001", 7}};

struct NamedMode {
    const char* name;
    RateMode mode;
};
// Read in both directions: --mode turns a name into a RateMode, and RateModeName turns the mode
// back into the name for messages.
constexpr NamedMode kModes[] = {{"cbr", RateMode::kCbr},
                                {"vbr", RateMode::kVbr},
                                {"multipass", RateMode::kMultipass},
                                {"multipass-cbr", RateMode::kMultipassCbr}};

struct NamedFormat {
    const char* name;
    AudioFormat format;
    const char* extension;
};
// There is no row for AudioFormat::kNone, so "--audio-format none" is refused; no audio file is
// asked for by leaving the option out. The extensions carry their dot and are handed to
// replace_extension by AudioOutputPath.
constexpr NamedFormat kFormats[] = {{"mp2", AudioFormat::kMp2, ".mp2"},
                                    {"pcm", AudioFormat::kPcm, ".pcm"},
                                    {"wav", AudioFormat::kWav, ".wav"},
                                    {"aiff", AudioFormat::kAiff, ".aif"}};

struct NamedForm {
    const char* name;
    MuxForm form;
};
// Also the source of the names MuxFormName puts into the error texts, so a form without a row here
// would appear there as "?".
constexpr NamedForm kForms[] = {{"es", MuxForm::kEs},   {"ps", MuxForm::kPs},
                                {"dvd", MuxForm::kDvd}, {"system", MuxForm::kSystem},
                                {"vcd", MuxForm::kVcd}, {"svcd", MuxForm::kSvcd}};

struct NamedKernels {
    const char* name;
    // Holds three values, not a yes or no; the --kernels rule copies it unchanged into
    // Options::kernels.
    int use_sse2;
};
constexpr NamedKernels kKernels[] = {{"portable", 0}, {"best", 1}, {"sse2", 2}};

// Finds the first row whose name equals the text exactly (case counts) and passes that row to
// `out`, which stores the field it wants. `out` is not called when nothing matches, so a refused
// value leaves the option as it was. Works for any table whose rows have a `name`.
template <class Table, class Out>
bool Lookup(const Table& table, const std::string& name, Out out) {
    for (const auto& row : table) {
        if (name == row.name) {
            out(row);
            return true;
        }
    }
    return false;
}

// Joins the first `count` names for a message, with " or " before the last and ", " before the
// others: the three rows of kKernels give "portable, best or sse2". `count` may be smaller than
// the table, which is how --rate hides its fraction spellings, but never larger.
template <class Table>
std::string Names(const Table& table, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) {
        if (i) s += i + 1 == count ? " or " : ", ";
        s += table[i].name;
    }
    return s;
}

// Reads a decimal number that must fill the whole text and lie in lo..hi, both included. *out is
// written on success only, so a refused value keeps the earlier one.
bool ParseInt(const std::string& text, int lo, int hi, int* out) {
    // strtol on an empty text returns 0 with `end` already at the terminator, so without this test
    // an empty value would count as 0 wherever 0 is in range, as for --min-bitrate.
    if (text.empty()) return false;
    // strtol reports overflow through errno but does not clear it on success, so a value left by
    // an earlier call would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The end test refuses trailing text such as "15x", and also text with no digits, where `end`
    // stays at the start. The range is checked on the long, before the cast to int could change
    // the value.
    if (errno || *end != '\0' || v < lo || v > hi) return false;
    *out = static_cast<int>(v);
    return true;
}

// Splits at the first x or X: "720x480" gives "720" and "480". A second x stays in the height
// part, where ParseInt refuses it. *w may already be set when the height is refused; ParseOptions
// then ends with an error.
bool ParseSize(const std::string& text, int* w, int* h) {
    const size_t x = text.find_first_of("xX");
    return x != std::string::npos && ParseInt(text.substr(0, x), 16, 4096, w) &&
           ParseInt(text.substr(x + 1), 16, 4096, h);
}

// One option: its names, whether it takes a value, and what it does with it (false: the value is
// refused, with the reason in *why).
struct OptionRule {
    const char* name;
    // Null when the option has one name only; FindRule tests for that before it compares.
    const char* alias;
    bool takes_value;
    // Gets an empty value when takes_value is false. ParseOptions puts the option and its value in
    // front of *why, so the reason is worded to follow them: "--gop 0: must be a whole number from
    // 1 to 3003".
    std::function<bool(Options&, const std::string&, std::string*)> apply;
};

// Builds the apply function for a whole-number option. The field is named by a pointer to member,
// since the rules are built once, before they meet the Options object they fill.
std::function<bool(Options&, const std::string&, std::string*)> IntInto(int Options::*field, int lo,
                                                                        int hi) {
    // Captures by copy because the returned function outlives this call; references to `field`,
    // `lo` and `hi` would dangle.
    return [=](Options& o, const std::string& v, std::string* why) {
        if (ParseInt(v, lo, hi, &(o.*field))) return true;
        *why = "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
        return false;
    };
}

// The highest video rate, kbit/s: that of Main level, which the streams declare.
constexpr int kMaxVideoKbit = 15000;

// Like IntInto, but the upper limit is always kMaxVideoKbit and the message says where that limit
// comes from. `lo` is 1 for the average and highest rates and 0 for the lowest.
std::function<bool(Options&, const std::string&, std::string*)> VideoRateInto(int Options::*field,
                                                                              int lo) {
    return [=](Options& o, const std::string& v, std::string* why) {
        if (ParseInt(v, lo, kMaxVideoKbit, &(o.*field))) return true;
        *why = "the video rate must be " + std::to_string(lo) + " to " +
               std::to_string(kMaxVideoKbit) + " kbit/s (" + std::to_string(kMaxVideoKbit) +
               ": Main level)";
        return false;
    };
}

// Accepts any text, even an empty one; what the names must satisfy is checked in CheckCombination,
// once all options are known.
std::function<bool(Options&, const std::string&, std::string*)> TextInto(
    std::string Options::*field) {
    return [=](Options& o, const std::string& v, std::string*) {
        o.*field = v;
        return true;
    };
}

// For options without a value: giving one twice changes nothing, and no option sets the field back
// to false.
std::function<bool(Options&, const std::string&, std::string*)> Set(bool Options::*field) {
    return [=](Options& o, const std::string&, std::string*) {
        o.*field = true;
        return true;
    };
}

// The table behind FindRule. It is built on the first call and lives until the program ends, so
// the pointers FindRule returns stay valid. Most rules overwrite their field, so the last use of
// an option stands; --param, --ffmpeg-options and --verbose add up instead.
const std::vector<OptionRule>& Rules() {
    static const std::vector<OptionRule> rules = {
        {"--output", "-o", true, TextInto(&Options::output)},
        {"--mpeg1", nullptr, false, Set(&Options::mpeg1)},
        {"--mux", nullptr, true,
         [](Options& o, const std::string& v, std::string* why) {
             if (Lookup(kForms, v, [&](const NamedForm& f) { o.mux = f.form; })) return true;
             *why = "must be " + Names(kForms, std::size(kForms));
             return false;
         }},
        {"--size", nullptr, true,
         [](Options& o, const std::string& v, std::string* why) {
             if (ParseSize(v, &o.width, &o.height)) return true;
             *why = "must be WIDTHxHEIGHT, each 16 to 4096 (for example 720x480)";
             return false;
         }},
        {"--rate", nullptr, true,
         [](Options& o, const std::string& v, std::string* why) {
             if (Lookup(kRates, v, [&](const NamedRate& r) { o.rate_code = r.code; })) return true;
             *why = "must be " + Names(kRates, 8);
             return false;
         }},
        {"--frames", nullptr, true, IntInto(&Options::frames, 1, 10000000)},
        {"--bitrate", nullptr, true, VideoRateInto(&Options::bitrate_kbit, 1)},
        {"--max-bitrate", nullptr, true, VideoRateInto(&Options::max_bitrate_kbit, 1)},
        {"--min-bitrate", nullptr, true, VideoRateInto(&Options::min_bitrate_kbit, 0)},
        {"--quality", nullptr, true, IntInto(&Options::quality, 0, 1000)},
        {"--mode", nullptr, true,
         [](Options& o, const std::string& v, std::string* why) {
             if (Lookup(kModes, v, [&](const NamedMode& m) { o.mode = m.mode; })) return true;
             *why = "must be " + Names(kModes, std::size(kModes));
             return false;
         }},
        {"--passes", nullptr, true, IntInto(&Options::passes, 1, 9)},
        {"--gop", nullptr, true, IntInto(&Options::gop, 1, 3003)},
        {"--bframes", nullptr, true, IntInto(&Options::bframes, 0, 2)},
        {"--workers", nullptr, true, IntInto(&Options::workers, 1, 2)},
        {"--kernels", nullptr, true,
         [](Options& o, const std::string& v, std::string* why) {
             if (Lookup(kKernels, v, [&](const NamedKernels& k) { o.kernels = k.use_sse2; }))
                 return true;
             *why = "must be " + Names(kKernels, std::size(kKernels));
             return false;
         }},
        {"--inverse-pulldown", nullptr, false, Set(&Options::inverse_pulldown)},
        {"--audio", nullptr, true, TextInto(&Options::audio_source)},
        {"--audio-format", nullptr, true,
         [](Options& o, const std::string& v, std::string* why) {
             if (Lookup(kFormats, v, [&](const NamedFormat& f) { o.audio_format = f.format; }))
                 return true;
             *why = "must be " + Names(kFormats, std::size(kFormats));
             return false;
         }},
        {"--audio-bitrate", nullptr, true, IntInto(&Options::audio_bitrate_kbit, 32, 384)},
        {"--audio-output", nullptr, true, TextInto(&Options::audio_output)},
        {"--compare-ffmpeg", nullptr, false, Set(&Options::compare_ffmpeg)},
        {"--ffmpeg-options", nullptr, true,
         [](Options& o, const std::string& v, std::string* why) {
             // Splits at white space only: "-trellis 2 -mbd rd" becomes four arguments. Quotes
             // inside the value have no special meaning, so an argument that itself contains a
             // space cannot be given this way. Words are appended to those of an earlier
             // --ffmpeg-options.
             std::istringstream words(v);
             for (std::string w; words >> w;) o.ffmpeg_options.push_back(w);
             if (!o.ffmpeg_options.empty()) return true;
             *why = "must name at least one ffmpeg option";
             return false;
         }},
        {"--keep", nullptr, false, Set(&Options::keep_temporary)},
        {"--profile", nullptr, false, Set(&Options::profile)},
        {"--param", nullptr, true,
         [](Options& o, const std::string& v, std::string* why) {
             // Parsed into a local first, so a refused setting never enters the list. Accepted
             // ones are kept in command-line order, repeats of the same field included.
             ParamSetting setting;
             if (!ParseParamSetting(v, &setting, why)) return false;
             o.params.push_back(std::move(setting));
             return true;
         }},
        {"--verbose", "-v", false,
         [](Options& o, const std::string&, std::string*) {
             ++o.verbosity;
             return true;
         }},
    };
    return rules;
}

// Returns null for an unknown option. Names must match in full: there are no abbreviations and no
// "--name=value" form.
const OptionRule* FindRule(const std::string& arg) {
    for (const OptionRule& r : Rules())
        if (arg == r.name || (r.alias && arg == r.alias)) return &r;
    return nullptr;
}

// Stores the message and returns false, so that a check can refuse in a single return statement.
bool Fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
}

// A VCD carries video at 1,150 kbit/s and audio at 224 kbit/s: the server codes those rates
// whatever is asked, so only they may be asked.
bool CheckVcdRates(const Options& o, std::string* error) {
    constexpr int kVcdVideoKbit = 1150, kVcdAudioKbit = 224;
    if (o.mux != MuxForm::kVcd) return true;
    // Zero passes as "not given": the --bitrate rule takes nothing below 1, so a typed rate is
    // never mistaken for it. The audio rate below works the same way, with a minimum of 32.
    if (o.bitrate_kbit && o.bitrate_kbit != kVcdVideoKbit)
        return Fail(error, "--bitrate " + std::to_string(o.bitrate_kbit) +
                               ": --mux vcd codes video at 1,150 kbit/s (--bitrate 1150, or "
                               "leave it out)");
    if (o.audio_bitrate_kbit && o.audio_bitrate_kbit != kVcdAudioKbit)
        return Fail(error, "--audio-bitrate " + std::to_string(o.audio_bitrate_kbit) +
                               ": --mux vcd codes audio at 224 kbit/s (--audio-bitrate 224, or "
                               "leave it out)");
    return true;
}

// Inverse pulldown codes film frames with repeated fields, which MPEG-1 cannot signal.
bool CheckInversePulldown(const Options& o, std::string* error) {
    if (!o.inverse_pulldown || !o.mpeg1) return true;
    // With a multiplexed form the MPEG-1 flag was set by CheckMuxForm, perhaps without the user
    // typing --mpeg1, so the message names the form instead.
    return Fail(error, o.mux == MuxForm::kEs
                           ? std::string("--inverse-pulldown needs MPEG-2 video: not with --mpeg1")
                           : std::string("--inverse-pulldown needs MPEG-2 video: --mux ") +
                                 MuxFormName(o.mux) + " carries MPEG-1");
}

// A multiplexed form: MPEG-1 video where the form is MPEG-1, MPEG-2 where it is MPEG-2, Layer II
// audio inside the stream (from --audio or the source's own).
bool CheckMuxForm(Options& o, std::string* error) {
    // Takes Options by non-const reference because it settles o.mpeg1 from the form. An elementary
    // stream leaves here with the user's own --mpeg1 choice.
    if (o.mux == MuxForm::kEs) return true;
    const bool mpeg1_form = o.mux == MuxForm::kSystem || o.mux == MuxForm::kVcd;
    if (o.mpeg1 && !mpeg1_form)
        return Fail(error, std::string("--mux ") + MuxFormName(o.mux) + " carries MPEG-2 video");
    // From here on mpeg1 describes the stream, whether or not --mpeg1 was typed. The inverse
    // pulldown, extension and CBR checks in CheckCombination depend on it.
    o.mpeg1 = mpeg1_form;
    if (o.audio_format != AudioFormat::kNone && o.audio_format != AudioFormat::kMp2)
        return Fail(error, std::string("--mux ") + MuxFormName(o.mux) +
                               " carries Layer II audio: --audio-format mp2 only");
    if (!o.audio_output.empty())
        return Fail(error, std::string("--mux ") + MuxFormName(o.mux) +
                               " writes the audio inside the stream: no --audio-output");
    if (!CheckVcdRates(o, error)) return false;
    return true;
}

// The rules between options, once every option is read.
bool CheckCombination(Options& o, std::string* error) {
    // A relative name whose folder is gone is refused, never taken in another folder.
    for (const std::string* name :
         {&o.source, &o.output, &o.audio_source, &o.audio_output, &o.work_folder})
        if (std::string why = nol::GoneFolderRefusal(*name); !why.empty()) return Fail(error, why);
    if (o.source.empty()) return Fail(error, "no SOURCE given");
    if (o.output.empty()) return Fail(error, "no output given (-o OUTPUT)");
    // The error_code overload keeps is_directory from throwing; an output that does not exist yet
    // simply counts as no folder. A name ending in a slash has no file name part and is refused
    // without asking the file system.
    std::error_code folder_ec;
    if (!std::filesystem::path(o.output).has_filename() ||
        std::filesystem::is_directory(o.output, folder_ec))
        return Fail(error, "the output " + o.output + " is a folder, not a file name");
    // The divisor is 1 to 3, as --bframes takes 0 to 2. With two B pictures a GOP of 15 passes (15
    // % 3 = 0) and one of 16 is refused (remainder 1).
    if (o.gop % (o.bframes + 1) != 0)
        return Fail(error, "--gop " + std::to_string(o.gop) +
                               " is not a multiple of --bframes + 1 (" +
                               std::to_string(o.bframes + 1) + ")");
    // Must come before the pulldown check, the extension and the CBR rule, which all read the
    // mpeg1 flag it settles.
    if (!CheckMuxForm(o, error)) return false;
    if (!CheckInversePulldown(o, error)) return false;
    // The output keeps a name with an extension, and a device's name; any other name gets the
    // form's extension.
    if (!NamesDevice(o.output) && std::filesystem::path(o.output).extension().empty())
        o.output += MuxFormExtension(o.mux, o.mpeg1);
    // Reached by --mux system and --mux vcd as well, since CheckMuxForm has set mpeg1 for them:
    // "--mux vcd --mode vbr" is refused here.
    if (o.mpeg1 && o.mode != RateMode::kCbr) return Fail(error, "--mpeg1 is coded in CBR only");
    if (o.passes && !IsMultipass(o.mode))
        return Fail(error, "--passes applies to --mode multipass and multipass-cbr only");
    // Compared with >= 0 and not for nonzero, because 0 is a quality the user may give; a negative
    // value stands for "not given".
    if (o.quality >= 0 && o.mode != RateMode::kVbr)
        return Fail(error, "--quality applies to --mode vbr only");
    if (o.bitrate_kbit && o.mode == RateMode::kVbr)
        return Fail(error,
                    "--mode vbr has no average rate: it codes at --quality between "
                    "--min-bitrate and --max-bitrate");
    if ((o.max_bitrate_kbit || o.min_bitrate_kbit) &&
        (o.mode == RateMode::kCbr || o.mode == RateMode::kMultipassCbr))
        return Fail(error, std::string("--max-bitrate and --min-bitrate do not apply to --mode ") +
                               RateModeName(o.mode));
    // Tested only when a highest rate is given; equal lowest and highest rates pass.
    if (o.max_bitrate_kbit && o.min_bitrate_kbit > o.max_bitrate_kbit)
        return Fail(error, "--min-bitrate is above --max-bitrate");
    if (o.max_bitrate_kbit && o.bitrate_kbit > o.max_bitrate_kbit)
        return Fail(error, "--bitrate " + std::to_string(o.bitrate_kbit) +
                               " is above --max-bitrate " + std::to_string(o.max_bitrate_kbit) +
                               ": the average rate cannot exceed the highest");
    // Comes before the next three checks, which need the final format: --audio alone then allows
    // --audio-output and --audio-bitrate, and its file name is checked against the video's.
    if (!o.audio_source.empty() && o.audio_format == AudioFormat::kNone)
        o.audio_format = AudioFormat::kMp2;
    // Multiplexed forms are exempt: their audio is Layer II inside the stream, so the rate applies
    // even when no audio format was named.
    if (o.audio_bitrate_kbit && o.audio_format != AudioFormat::kMp2 && o.mux == MuxForm::kEs)
        return Fail(error, "--audio-bitrate applies to the mp2 audio format only");
    if (!o.audio_output.empty() && o.audio_format == AudioFormat::kNone)
        return Fail(error, "--audio-output needs --audio or --audio-format");
    // Needs the output name with its extension already added. "-o clip" gives clip.m2v and
    // clip.mp2, which differ, but "-o clip.mp2" with mp2 audio gives the same name twice and is
    // refused. A device may take both streams.
    if (o.audio_format != AudioFormat::kNone && AudioOutputPath(o) == o.output &&
        !NamesDevice(o.output))
        return Fail(error, "the audio output would overwrite the video output " + o.output);
    if (o.compare_ffmpeg && NamesDevice(o.output))
        return Fail(error, "--compare-ffmpeg reads the stream back: the output " + o.output +
                               " must be a file, not a device");
    if (!o.ffmpeg_options.empty() && !o.compare_ffmpeg)
        return Fail(error, "--ffmpeg-options goes with --compare-ffmpeg");
    // A multiplexed stream holds its audio: no audio file of its own.
    if (o.mux != MuxForm::kEs) o.audio_format = AudioFormat::kNone;
    return true;
}

}  // namespace

// Fills *o from the arguments after args[0], the program's name. Parsing stops at the first error
// or at --help, whichever comes first, so only after kRun is *o complete and its combination
// checked; otherwise it may be partly filled.
ParseResult ParseOptions(const std::vector<std::string>& args, Options* o, std::string* error) {
    *o = Options{};
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") return ParseResult::kHelp;
        // A lone "-" is not an option and goes on to be taken as SOURCE.
        if (a.size() > 1 && a[0] == '-') {
            const OptionRule* rule = FindRule(a);
            if (!rule) {
                *error = "unknown option " + a;
                return ParseResult::kError;
            }
            std::string value;
            if (rule->takes_value) {
                if (i + 1 >= args.size()) {
                    *error = a + " needs a value";
                    return ParseResult::kError;
                }
                // Takes the next argument whatever it looks like, since a value may begin with a
                // hyphen, as "-trellis 2" for --ffmpeg-options does.
                value = args[++i];
            }
            std::string why;
            if (!rule->apply(*o, value, &why)) {
                *error = a + " " + value + ": " + why;
                return ParseResult::kError;
            }
            continue;
        }
        if (!o->source.empty()) {
            *error = "more than one SOURCE given (" + o->source + ", " + a + ")";
            return ParseResult::kError;
        }
        o->source = a;
    }
    // CheckCombination also completes the options (extension, mpeg1, audio format), so this call
    // is needed for more than its verdict.
    return CheckCombination(*o, error) ? ParseResult::kRun : ParseResult::kError;
}

const char* UsageText() {
    // Static so that the pointer returned from c_str() stays valid after the call. The 27 spaces
    // bring the names to the column where the usage text starts its descriptions.
    static const std::string text =
        std::string(kUsage) + ParamFieldNames(63, std::string(27, ' ')) + kUsageEnd;
    return text.c_str();
}

int MinCbrKbit(int width, int height) {
    // Every picture carries headers, and every macroblock a few bits even at the coarsest scale:
    // 100 kbit/s and 0.3 kbit/s a macroblock (500 kbit/s at 720x480, the lowest rate the
    // application's settings offer), rounded up to 10 kbit/s.
    constexpr int64_t kFixed = 100, kAtFullSize = 400, kFullSizeMacroblocks = 45 * 30;
    // Counts 16x16 blocks with partly filled ones as whole; a width or height below 1 counts as
    // one block. 720x480 gives 45 * 30 = 1350 and 352x240 gives 22 * 15 = 330.
    const int64_t macroblocks =
        int64_t((std::max(width, 1) + 15) / 16) * ((std::max(height, 1) + 15) / 16);
    // Adding the divisor less one rounds the division up. For 352x240: 400 * 330 / 1350 is 97.8,
    // so 98, plus 100 is 198, and the return line rounds that to 200. For 720x480 it is exactly
    // 500.
    const int64_t kbit =
        kFixed + (kAtFullSize * macroblocks + kFullSizeMacroblocks - 1) / kFullSizeMacroblocks;
    return int((kbit + 9) / 10 * 10);
}

int MaxVideoKbit() { return kMaxVideoKbit; }

const char* RateModeName(RateMode m) {
    for (const NamedMode& row : kModes)
        if (row.mode == m) return row.name;
    return "?";
}

const char* AudioFormatName(AudioFormat f) {
    for (const NamedFormat& row : kFormats)
        if (row.format == f) return row.name;
    // kNone has no row in kFormats and ends up here.
    return "none";
}

const char* MuxFormName(MuxForm f) {
    for (const NamedForm& row : kForms)
        if (row.form == f) return row.name;
    return "?";
}

// `mpeg1` matters for an elementary stream only; every multiplexed form gets .mpg.
const char* MuxFormExtension(MuxForm f, bool mpeg1) {
    if (f != MuxForm::kEs) return ".mpg";
    return mpeg1 ? ".m1v" : ".m2v";
}

const char* AudioFormatExtension(AudioFormat f) {
    for (const NamedFormat& row : kFormats)
        if (row.format == f) return row.extension;
    // An empty extension makes replace_extension in AudioOutputPath remove the old one: with no
    // audio format, clip.m2v becomes clip.
    return "";
}

// Decides whether the output is used under its exact name. Anything under /dev/ counts, even if it
// does not exist.
bool NamesDevice(const std::string& path) {
    if (path.rfind("/dev/", 0) == 0) return true;
    struct stat st;
    // Elsewhere the path must exist and be neither a regular file nor a folder, a FIFO for
    // example. stat follows symbolic links, so a link to a device counts too. A name that does not
    // exist yet is false: it will be a new file.
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Gives clip.vaf for an output clip.m2v. Nothing can be put beside a device, so the file is then
// called "nolbench" plus the extension, in work_folder or else the system's temporary folder. Pass
// the extension with its dot: the device branch appends it as it is.
std::string WorkingFileName(const Options& o, const char* extension) {
    if (!NamesDevice(o.output))
        return std::filesystem::path(o.output).replace_extension(extension).string();
    std::filesystem::path folder = o.work_folder;
    if (folder.empty()) {
        std::error_code ec;
        // On failure this overload returns an empty path instead of throwing, and the name is then
        // relative to the current folder.
        folder = std::filesystem::temp_directory_path(ec);
    }
    return (folder / (std::string("nolbench") + extension)).string();
}

// An explicit --audio-output wins, then a device output is shared with the video, and otherwise
// the video's name gets the format's extension. CheckCombination relies on this result to detect a
// clash, so it calls this only after the output name and audio format are settled.
std::string AudioOutputPath(const Options& o) {
    if (!o.audio_output.empty()) return o.audio_output;
    if (NamesDevice(o.output)) return o.output;
    return std::filesystem::path(o.output)
        .replace_extension(AudioFormatExtension(o.audio_format))
        .string();
}

bool IsMultipass(RateMode m) { return m == RateMode::kMultipass || m == RateMode::kMultipassCbr; }

}  // namespace nolbench
