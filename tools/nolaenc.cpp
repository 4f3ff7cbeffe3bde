// nolaenc: encodes a 16-bit WAVE file into an MPEG-1 Layer II stream with the engine's encoder.
//
//   nolaenc INPUT.wav -o OUTPUT.mp2 [--bitrate KBIT] [--mode stereo|joint|dual|mono] [--crc]
//
// A mono file coded in a two-channel mode sends the same samples on both channels; a stereo file
// coded in mono sends (left + right) / 2. The last frame is completed with silence.
//
// The output is written under OUTPUT.part and takes its name once the stream is complete; it may
// not be the input, and two runs may not write it at once. SIGINT, SIGTERM and SIGHUP end the
// stream after the frame in hand (whole frames: a valid shorter stream), which never replaces an
// earlier file; a stop while the stream reaches the disk keeps the earlier file too (run_end.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ae_layer2.h"
#include "platform/kernel.h"
#include "platform/output_files.h"
#include "platform/paths.h"
#include "passed_names.h"
#include "platform/stop_signals.h"
#include "run_end.h"

namespace {

const char kUsage[] =
    "usage: nolaenc INPUT.wav -o OUTPUT.mp2 [--bitrate KBIT] [--mode stereo|joint|dual|mono]"
    " [--crc]\n"
    "Encodes a 16-bit PCM WAVE file (32000, 44100 or 48000 Hz, one or two channels) into an\n"
    "MPEG-1 Layer II stream.\n"
    "  -o, --output FILE   the Layer II file to write (written under FILE.part, which takes\n"
    "                      the name when the stream is complete; a device is written as it is)\n"
    "  --bitrate KBIT      bit rate in kbit/s (default 224, 112 for mono); mono allows 32 to 192,\n"
    "                      the two-channel modes 64 and 96 to 384\n"
    "  --mode MODE         stereo, joint (default for two channels), dual or mono (default for\n"
    "                      one channel)\n"
    "  --crc               protect every frame with a CRC\n"
    "  --portable          use the portable filterbank instead of the SSE2 one\n"
    "  -h, --help          show this text\n";

struct Options {
    std::string input, output;
    int32_t kbps = 0;       // 0: default for the mode
    int32_t mpg_mode = -1;  // ae_mpg_mode; -1: from the input's channels
    bool crc = false;
    bool portable = false;
};

int usage_error(const char* format, const char* arg = "") {
    std::fprintf(stderr, "nolaenc: ");
    std::fprintf(stderr, format, arg);
    std::fprintf(stderr, "\n(nolaenc --help lists the options)\n");
    return 2;
}

// Parses the command line; returns -1 to go on, or the exit code.
int parse_options(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)name;
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "-o" || a == "--output") {
            const char* v = value("-o");
            if (v == nullptr) return usage_error("%s needs a file name", a.c_str());
            o.output = v;
        } else if (a == "--bitrate") {
            const char* v = value("--bitrate");
            if (v == nullptr) return usage_error("--bitrate needs a value in kbit/s");
            char* end = nullptr;
            errno = 0;
            const long k = std::strtol(v, &end, 10);
            if (errno != 0 || end == v || *end != '\0' || k <= 0 || k > 100000)
                return usage_error("bad bit rate '%s' (a number of kbit/s, e.g. 224)", v);
            o.kbps = static_cast<int32_t>(k);
        } else if (a == "--mode") {
            const char* v = value("--mode");
            if (v == nullptr) return usage_error("--mode needs stereo, joint, dual or mono");
            static const char* names[4] = {"mono", "stereo", "joint", "dual"};
            o.mpg_mode = -1;
            for (int m = 0; m < 4; ++m)
                if (std::strcmp(v, names[m]) == 0) o.mpg_mode = m;
            if (o.mpg_mode < 0)
                return usage_error("bad mode '%s' (stereo, joint, dual or mono)", v);
        } else if (a == "--crc") {
            o.crc = true;
        } else if (a == "--portable") {
            o.portable = true;
        } else if (!a.empty() && a[0] == '-') {
            return usage_error("unknown option '%s'", a.c_str());
        } else if (o.input.empty()) {
            o.input = a;
        } else {
            return usage_error("more than one input file ('%s')", a.c_str());
        }
    }
    if (o.input.empty()) return usage_error("no input file given");
    if (o.output.empty()) return usage_error("no output file given (-o OUTPUT.mp2)");
    // A relative name whose folder is gone is refused, never taken in another folder.
    for (const std::string* name : {&o.input, &o.output})
        if (const std::string why = nol::GoneFolderRefusal(*name); !why.empty()) {
            std::fprintf(stderr, "nolaenc: %s\n", why.c_str());
            return 1;
        }
    return -1;
}

// A 16-bit PCM WAVE file opened at its sample data.
struct WaveInput {
    FILE* file = nullptr;
    int32_t channels = 0;
    uint32_t rate = 0;         // as the header gives it: any 32-bit value
    uint64_t frames_left = 0;  // sample frames still to read
    ~WaveInput() {
        if (file != nullptr) std::fclose(file);
    }
};

uint32_t le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Opens the file and walks its chunks to the sample data; false with a message in `error`.
bool open_wave(const std::string& path, WaveInput& w, std::string& error) {
    // Opened without waiting for a writer (a FIFO would wait for one for ever); only a regular
    // file is read.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const std::string too_long = errno == ENAMETOOLONG ? NameTooLongText(path.c_str()) : "";
        error =
            "cannot open '" + path + "': " + (too_long.empty() ? std::strerror(errno) : too_long);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = "'" + path + "' is not a regular file";
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    w.file = fdopen(fd, "rb");
    if (w.file == nullptr) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        close(fd);
        return false;
    }
    unsigned char riff[12];
    if (std::fread(riff, 1, 12, w.file) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        error = "'" + path + "' is not a WAVE file";
        return false;
    }
    bool have_format = false;
    for (;;) {
        unsigned char chunk[8];
        if (std::fread(chunk, 1, 8, w.file) != 8) {
            error = "'" + path + "' has no " + (have_format ? "data" : "fmt ") + " chunk";
            return false;
        }
        const uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char fmt[40] = {};
            if (size < 16 || size > sizeof fmt || std::fread(fmt, 1, size, w.file) != size) {
                error = "'" + path + "' has a damaged fmt chunk";
                return false;
            }
            const uint16_t tag = le16(fmt);
            const bool extensible = tag == 0xFFFE && size >= 40 && le16(fmt + 24) == 1;
            w.channels = le16(fmt + 2);
            w.rate = le32(fmt + 4);
            const uint16_t bits = le16(fmt + 14);
            if ((tag != 1 && !extensible) || bits != 16) {
                error = "'" + path + "' is not 16-bit PCM (only 16-bit PCM WAVE files are coded)";
                return false;
            }
            if (w.channels < 1 || w.channels > 2) {
                error = "'" + path + "' has " + std::to_string(w.channels) +
                        " channels (one or two are coded)";
                return false;
            }
            if (size % 2 != 0) std::fgetc(w.file);
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) {
                error = "'" + path + "' has its data chunk before the fmt chunk";
                return false;
            }
            w.frames_left = size / (2u * static_cast<uint32_t>(w.channels));
            return true;
        } else if (std::fseek(w.file, static_cast<long>(size + (size & 1u)), SEEK_CUR) != 0) {
            error = "'" + path + "' ends inside a chunk";
            return false;
        }
    }
}

// Reads up to `frames` sample frames into left and right (the same samples twice for a mono
// file); the rest of the buffers is silence. Returns the frames read.
size_t read_frames(WaveInput& w, size_t frames, int16_t* left, int16_t* right) {
    unsigned char raw[AE_FRAME_SAMPLES * 4];
    const size_t want = static_cast<size_t>(std::min<uint64_t>(frames, w.frames_left));
    const size_t bytes_per_frame = 2 * static_cast<size_t>(w.channels);
    const size_t got = std::fread(raw, bytes_per_frame, want, w.file);
    w.frames_left = got < want ? 0 : w.frames_left - got;
    for (size_t n = 0; n < frames; ++n) {
        if (n >= got) {
            left[n] = right[n] = 0;
            continue;
        }
        const unsigned char* p = raw + n * bytes_per_frame;
        left[n] = static_cast<int16_t>(le16(p));
        right[n] = w.channels == 2 ? static_cast<int16_t>(le16(p + 2)) : left[n];
    }
    return got;
}

bool write_frame(FILE* out, const uint32_t* words, int32_t bytes) {
    unsigned char buf[AE_MAX_FRAME_BYTES];
    for (int32_t i = 0; i < bytes; ++i)
        buf[i] = static_cast<unsigned char>(words[i / 4] >> (24 - 8 * (i % 4)));
    return std::fwrite(buf, 1, static_cast<size_t>(bytes), out) == static_cast<size_t>(bytes);
}

// The sampling rates Layer II codes.
bool rate_is_coded(uint32_t rate) { return rate == 32000 || rate == 44100 || rate == 48000; }

int encode(const Options& o) {
    WaveInput w;
    std::string error;
    if (!open_wave(o.input, w, error)) {
        std::fprintf(stderr, "nolaenc: %s\n", error.c_str());
        return 1;
    }
    if (!rate_is_coded(w.rate)) {
        std::fprintf(stderr,
                     "nolaenc: '%s' is sampled at %u Hz: 32000, 44100 or 48000 Hz are coded\n",
                     o.input.c_str(), static_cast<unsigned>(w.rate));
        return 1;
    }
    nol::InputFiles input;
    input.AddOpen(fileno(w.file), o.input);
    const int32_t mpg_mode = o.mpg_mode >= 0 ? o.mpg_mode : (w.channels == 1 ? 0 : 2);
    const int32_t kbps = o.kbps > 0 ? o.kbps : (mpg_mode == 0 ? 112 : 224);
    char text[AE_TEXT_SIZE] = {};
    if (ae_mpa_setup(text, mpg_mode, kbps, static_cast<int32_t>(w.rate), o.crc ? 1 : 0,
                     o.portable ? 0 : 1) != 0) {
        std::fprintf(stderr, "nolaenc: %s\n", text);
        return 1;
    }
    if (w.frames_left == 0) {
        std::fprintf(stderr, "nolaenc: '%s' holds no audio samples\n", o.input.c_str());
        return 1;
    }
    DWORD code = 0;
    const noltools::PassedNamesAtEnd passed("nolaenc", o.output);
    // Caught from the claim on: a stop at any moment after it ends the run the orderly way.
    const nol::StopSignals signals;
    const std::shared_ptr<nol::OutputClaim> claim =
        nol::OutputClaim::Take({o.output, nol::OutputKind::kStream, "the output"}, &error, &code);
    if (!claim && code) {
        std::fprintf(stderr, "nolaenc: cannot create '%s': %s\n", o.output.c_str(),
                     GetSystemErrorText(code).c_str());
        return 1;
    }
    if (!claim) {
        std::fprintf(stderr, "nolaenc: %s\n", error.c_str());
        return 1;
    }
    const int fd = claim->OpenForWriting();
    FILE* out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (fd >= 0 && !out) ::close(fd);
    if (out == nullptr) {
        std::fprintf(stderr, "nolaenc: cannot create '%s': %s\n", claim->write_path().c_str(),
                     std::strerror(errno));
        return 1;
    }
    claim->MarkOpened();
    static uint32_t words[AE_MAX_FRAME_WORDS];
    static int16_t mono_mix[AE_FRAME_SAMPLES], spare[AE_FRAME_SAMPLES];
    bool ok = true;
    long long frames = 0;
    while (ok && w.frames_left > 0 && !signals.caught()) {
        int32_t bytes;
        if (mpg_mode == 0) {
            int16_t* buffer = nullptr;
            bytes = ae_mpa_next_frame_mono(&buffer);
            read_frames(w, AE_FRAME_SAMPLES, mono_mix, spare);
            for (int n = 0; n < AE_FRAME_SAMPLES; ++n)
                buffer[n] = static_cast<int16_t>((mono_mix[n] + spare[n]) >> 1);
            ae_mpa_encode_frame_mono(words);
        } else {
            int16_t *left = nullptr, *right = nullptr;
            bytes = ae_mpa_next_frame_stereo(&left, &right);
            read_frames(w, AE_FRAME_SAMPLES, left, right);
            ae_mpa_encode_frame_stereo(words);
        }
        ok = write_frame(out, words, bytes);
        if (ok) ++frames;
    }
    const int write_error = errno;
    const bool read_failed = std::ferror(w.file) != 0;
    const bool closed = std::fclose(out) == 0;
    const int close_error = errno;
    if (read_failed) {
        std::fprintf(stderr, "nolaenc: reading '%s' failed\n", o.input.c_str());
        ok = false;
    } else if (!ok || !closed) {
        std::fprintf(stderr, "nolaenc: writing '%s' failed: %s\n", o.output.c_str(),
                     std::strerror(ok ? close_error : write_error));
        ok = false;
    }
    if (!ok) {
        const std::string kept = claim->Abandon();
        if (!kept.empty()) std::fprintf(stderr, "nolaenc: %s\n", kept.c_str());
        return 1;
    }
    return noltools::EndRunOutput("nolaenc", *claim, signals, std::to_string(frames) + " frames");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const int parsed = parse_options(argc, argv, o);
    if (parsed >= 0) return parsed;
    return encode(o);
}
