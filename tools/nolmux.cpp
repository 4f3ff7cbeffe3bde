// nolmux: multiplexes an MPEG-1/2 video elementary stream and an MPEG-1 Layer II stream into a
// program stream (DVD settings with "dvd"), an MPEG-1 system stream, a VCD or an SVCD stream with
// the suite's multiplexers, driven as the engine drives them; SVCD streams are finished with
// their scan information. For checking the multiplexers with independent tools.
//
// OUT is written under OUT.part and takes its name once the stream is complete (an SVCD stream
// once finished); it may not be one of the inputs, and two runs may not write it at once.
// SIGINT, SIGTERM and SIGHUP end the stream after the picture in hand, with its end code; a
// stopped run never replaces an earlier file, even when the stop comes as the stream reaches the
// disk (run_end.h).
//
//   nolmux ps|dvd|system|vcd|svcd VIDEO.m2v AUDIO.mp2 OUT [--video-rate BITS] [--packet-size N]
//          [--no-end-code] [--audio-thread]
//
// Streams a disc form cannot carry, and pictures no stream holds, are refused before anything is
// written, with the file and the place; a run that fails later names the picture or audio frame
// it failed at. The video is read as its pictures are walked (twice: once to check it, once to
// multiplex it) and the stream goes to OUT.part as it is made, so memory stays the size of the
// audio and a few pictures whatever the video holds; an input that is no stream is refused at
// the first byte that shows it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine_diag.h"
#include "mux_harness.h"
#include "passed_names.h"
#include "platform/kernel.h"
#include "platform/output_files.h"
#include "platform/paths.h"
#include "platform/stop_signals.h"
#include "run_end.h"
#include "xe_au_queue.h"
#include "xe_mux.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: nolmux ps|dvd|system|vcd|svcd VIDEO AUDIO OUT [--video-rate BITS]\n"
                 "              [--packet-size N] [--no-end-code] [--audio-thread]\n"
                 "  --packet-size applies to ps and system (512 to 65535 bytes, default 2048)\n");
    return 2;
}

int Refuse(const std::string& text) {
    std::fprintf(stderr, "nolmux: %s\n", text.c_str());
    return 1;
}

// A picture format a disc form takes.
struct Picture {
    int width, height, rate_code;
};

// What a disc form carries; the general forms (ps, system) carry any streams.
struct Form {
    const char* name;
    muxtest::MuxMode mode;
    bool dvd;
    bool disc;
    bool mpeg2;
    int sample_rate;
    std::initializer_list<Picture> pictures;
    int64_t most_video_rate;  // bit/s; 0: any
};

const Form kForms[] = {
    {"ps", muxtest::MuxMode::program, false, false, true, 0, {}, 0},
    {"system", muxtest::MuxMode::system, false, false, false, 0, {}, 0},
    {"dvd",
     muxtest::MuxMode::program,
     true,
     true,
     true,
     48000,
     {{720, 480, 4},
      {704, 480, 4},
      {352, 480, 4},
      {352, 240, 4},
      {720, 576, 3},
      {704, 576, 3},
      {352, 576, 3},
      {352, 288, 3}},
     XE_DVD_MAX_VIDEO_BITRATE},
    {"vcd",
     muxtest::MuxMode::vcd,
     false,
     true,
     false,
     44100,
     {{352, 240, 4}, {352, 240, 1}, {352, 288, 3}},
     1150000},
    {"svcd", muxtest::MuxMode::svcd, false, true, true, 44100, {{480, 480, 4}, {480, 576, 3}}, 0},
};

const char* RateName(int code) {
    static constexpr const char* kNames[] = {"?",  "23.976", "24",    "25", "29.97",
                                             "30", "50",     "59.94", "60"};
    return kNames[code >= 1 && code <= 8 ? code : 0];
}

std::string PictureText(bool mpeg2, int w, int h, int rate_code) {
    return std::string(mpeg2 ? "MPEG-2 " : "MPEG-1 ") + std::to_string(w) + "x" +
           std::to_string(h) + " at " + RateName(rate_code) + " frame/s";
}

// The reason a disc form cannot carry these streams, or "" when it can.
std::string FormMismatch(const Form& f, const muxtest::VideoEs& v, const muxtest::AudioEs& a,
                         int64_t video_rate) {
    if (!f.disc) return "";
    bool picture_ok = false;
    std::string allowed;
    for (const Picture& p : f.pictures) {
        picture_ok = picture_ok || (v.mpeg2 == f.mpeg2 && p.width == v.width &&
                                    p.height == v.height && p.rate_code == v.frame_rate_code);
        allowed += std::string(allowed.empty() ? "" : ", ") + std::to_string(p.width) + "x" +
                   std::to_string(p.height) + " at " + RateName(p.rate_code);
    }
    if (!picture_ok)
        return std::string(f.name) + " carries " + (f.mpeg2 ? "MPEG-2" : "MPEG-1") + " video of " +
               allowed + " frame/s, not " +
               PictureText(v.mpeg2, v.width, v.height, v.frame_rate_code);
    if (a.sample_rate != f.sample_rate)
        return std::string(f.name) + " carries audio at " + std::to_string(f.sample_rate) +
               " Hz, not " + std::to_string(a.sample_rate) + " Hz";
    if (f.most_video_rate && video_rate > f.most_video_rate)
        return std::string(f.name) + " carries video of at most " +
               std::to_string(f.most_video_rate) + " bit/s, not " + std::to_string(video_rate) +
               " (give a variable-rate stream's peak with --video-rate)";
    return "";
}

// An input file, read from its start as many times as it is walked.
class Input {
  public:
    ~Input() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Open(const char* path, std::string* error) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) {
            const std::string too_long =
                ec == std::errc::filename_too_long ? NameTooLongText(path) : "";
            *error =
                std::string(path) + (!too_long.empty()                   ? ": " + too_long
                                     : std::filesystem::exists(path, ec) ? " is not a regular file"
                                                                         : ": no such file");
            return false;
        }
        fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
            *error = std::string("could not read ") + path + ": " + std::strerror(errno);
            return false;
        }
        size_ = uint64_t(st.st_size);
        return true;
    }
    uint64_t size() const { return size_; }
    // A reader from the file's start; a read that fails ends the stream there.
    muxtest::StreamReader FromStart() {
        ::lseek(fd_, 0, SEEK_SET);
        return [fd = fd_](uint8_t* to, size_t size) -> size_t {
            for (;;) {
                const ssize_t n = ::read(fd, to, size);
                if (n >= 0) return size_t(n);
                if (errno != EINTR) return 0;
            }
        };
    }

  private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

bool ParseCount(const char* text, int64_t most, int64_t* value) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v > most) return false;
    *value = v;
    return true;
}

// Walks the pictures of a video elementary stream without keeping them: its settings (as the
// last sequence header states them), its pictures and the field after the last one shown. A
// picture the stream cannot hold is refused with its place: one without a slice (such pictures
// are only headers, tens of thousands to the megabyte) and one larger than the multiplexer takes.
// A video elementary stream starts with a sequence header: one that shows none in its first
// mebibyte is refused there, before the rest is read.
bool HasSequenceHeaderNearStart(muxtest::StreamReader es) {
    std::vector<uint8_t> head(size_t(1) << 20);
    size_t got = 0;
    while (got < head.size()) {
        const size_t n = es(head.data() + got, head.size() - got);
        if (n == 0) break;
        got += n;
    }
    static constexpr uint8_t kSequenceHeader[] = {0x00, 0x00, 0x01, 0xB3};
    return std::search(head.begin(), head.begin() + std::ptrdiff_t(got),
                       std::begin(kSequenceHeader),
                       std::end(kSequenceHeader)) != head.begin() + std::ptrdiff_t(got);
}

bool ScanVideo(const char* path, muxtest::StreamReader es, uint64_t size, muxtest::VideoEs* video,
               int64_t* pictures, int* last_field, std::string* error) {
    muxtest::VideoEsCutter cutter(std::move(es));
    muxtest::VideoUnitView u;
    *pictures = 0;
    *last_field = 0;
    while (cutter.Next(&u)) {
        const auto where = [&] {
            return std::string(path) + ": picture " + std::to_string(*pictures + 1) + " at byte " +
                   std::to_string(u.picture_offset);
        };
        // (A stream cut off just behind a picture header keeps its other pictures.)
        if (u.slices == 0 && u.offset + u.size < size) {
            *error = where() + " holds no slice: not a video elementary stream";
            return false;
        }
        if (u.size >= size_t(XE_VIDEO_AU_MAX)) {
            *error = where() + " holds " + (u.longer ? "more than " : "") + std::to_string(u.size) +
                     " bytes with its headers; the multiplexer takes at most " +
                     std::to_string(XE_VIDEO_AU_MAX - 1);
            return false;
        }
        ++*pictures;
        *last_field = std::max(*last_field, u.display_field + 2);
    }
    *video = cutter.info();
    const char* missing = !cutter.sequence_header_met() ? "no sequence header"
                          : *pictures == 0              ? "no picture"
                          : video->frame_rate <= 0      ? "no frame rate in its sequence header"
                                                        : nullptr;
    if (missing) {
        *error = std::string(path) + " is not a video elementary stream (" + missing + ")";
        return false;
    }
    return true;
}

// The reason of a failed pass, with the picture or audio frame it failed at.
std::string FailureText(const muxtest::MuxResult& r, const char* video_path, const char* audio_path,
                        const muxtest::AudioEs& audio) {
    if (r.failed_picture >= 0) {
        std::string text = std::string(video_path) + ": picture " +
                           std::to_string(r.failed_picture + 1) + " at byte " +
                           std::to_string(r.failed_picture_offset) + ": " + r.error;
        if (r.error == "Mux video buffer overflow")
            text += " (the multiplexer holds at most " + std::to_string(XE_VIDEO_UNITS) +
                    " pictures; those waiting hold " + std::to_string(r.failed_video_queued) +
                    " bytes)";
        return text;
    }
    if (r.failed_audio_frame >= 0) {
        int64_t offset = 0;
        for (int64_t k = 0; k < r.failed_audio_frame && size_t(k) < audio.frames.size(); ++k)
            offset += int64_t(audio.frames[size_t(k)].size());
        std::string text = std::string(audio_path) + ": frame " +
                           std::to_string(r.failed_audio_frame + 1) + " at byte " +
                           std::to_string(offset) + ": " + r.error;
        if (r.error == "Mux audio buffer overflow")
            text +=
                " (the multiplexer holds at most " + std::to_string(XE_AUDIO_UNITS) + " frames)";
        return text;
    }
    return r.error;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return Usage();
    const Form* form = nullptr;
    for (const Form& f : kForms)
        if (f.name == std::string(argv[1])) form = &f;
    if (!form) return Usage();
    muxtest::MuxOptions o;
    o.mode = form->mode;
    o.dvd = form->dvd;
    bool packet_size_given = false;
    for (int i = 5; i < argc; ++i) {
        const std::string a = argv[i];
        int64_t v = 0;
        if (a == "--video-rate" && i + 1 < argc) {
            if (!ParseCount(argv[++i], INT64_MAX / 2, &v) || v == 0)
                return Refuse(std::string("--video-rate ") + argv[i] +
                              ": give the video's rate in bit/s");
            o.video_bitrate = v;
        } else if (a == "--packet-size" && i + 1 < argc) {
            if (!ParseCount(argv[++i], INT32_MAX, &v))
                return Refuse(std::string("--packet-size ") + argv[i] +
                              ": give the packet size in bytes");
            o.packet_size = int(v);
            packet_size_given = true;
        } else if (a == "--no-end-code") {
            o.end_code = false;
        } else if (a == "--audio-thread") {
            o.audio_thread = true;
        } else {
            return Usage();
        }
    }
    char text[ENGINE_TEXT_SIZE] = {};
    if (packet_size_given && form->disc)
        return Refuse(std::string("--packet-size applies to ps and system; ") + form->name +
                      " has packs of its own size");
    if (xe_ps_check_packet_size(text, "--packet-size", o.packet_size) != 0) return Refuse(text);

    // A relative name whose folder is gone is refused, never taken in another folder.
    for (int i = 2; i <= 4; ++i)
        if (const std::string why = nol::GoneFolderRefusal(argv[i]); !why.empty())
            return Refuse(why);
    // The inputs are read and checked first; the output is claimed only then (checked against
    // them), so that a refused run touches nothing.
    nol::InputFiles inputs;
    inputs.Add(argv[2]);
    inputs.Add(argv[3]);
    std::string error;
    Input video_file, audio_file;
    if (!video_file.Open(argv[2], &error) || !audio_file.Open(argv[3], &error))
        return Refuse(error);
    const muxtest::AudioEs audio = muxtest::ParseLayer2(audio_file.FromStart());
    if (audio.frames.empty())
        return Refuse(std::string(argv[3]) + " is not a Layer II elementary stream" +
                      (audio.bad_header_at >= 0 ? " (no frame header at byte " +
                                                      std::to_string(audio.bad_header_at) + ")"
                                                : ""));
    // The pictures are walked once here, to check them and find the stream's settings and length,
    // and again as they are multiplexed; neither walk keeps them.
    muxtest::VideoEs video;
    int64_t pictures = 0;
    int last_field = 0;
    if (!HasSequenceHeaderNearStart(video_file.FromStart()))
        return Refuse(std::string(argv[2]) +
                      " is not a video elementary stream (no sequence header in its first MiB)");
    if (!ScanVideo(argv[2], video_file.FromStart(), video_file.size(), &video, &pictures,
                   &last_field, &error))
        return Refuse(error);
    const int64_t video_rate = o.video_bitrate ? o.video_bitrate : video.bit_rate;
    const std::string mismatch = FormMismatch(*form, video, audio, video_rate);
    if (!mismatch.empty()) return Refuse(mismatch);
    const noltools::PassedNamesAtEnd passed("nolmux", argv[4]);
    // Caught from the claim on: a stop at any moment after it ends the run the orderly way.
    const nol::StopSignals signals;
    const std::shared_ptr<nol::OutputClaim> claim =
        nol::OutputClaim::Take({argv[4], nol::OutputKind::kStream, "the output"}, &error);
    if (!claim) return Refuse(error);

    const double video_seconds = last_field / (2.0 * video.frame_rate);
    const double audio_seconds = double(audio.frames.size()) * 1152.0 / audio.sample_rate;
    if (audio_seconds + 1.0 / video.frame_rate < video_seconds)
        std::fprintf(stderr,
                     "nolmux: warning: the audio ends at %.2f s, the video at %.2f s; the rest "
                     "of the video goes without sound\n",
                     audio_seconds, video_seconds);

    const std::string& out = claim->write_path();
    const int fd = claim->OpenForWriting();
    std::FILE* stream = fd >= 0 ? ::fdopen(fd, claim->direct() ? "wb" : "w+b") : nullptr;
    if (fd >= 0 && !stream) ::close(fd);
    if (!stream) return Refuse("could not create " + out + ": " + std::strerror(errno));
    o.stop = [&signals] { return signals.caught() != 0; };
    auto* writer = new muxtest::FileWriter(stream);
    writer->AddRef();
    muxtest::VideoEsCutter cutter(video_file.FromStart());
    const muxtest::MuxResult r = muxtest::RunMux(
        video, [&cutter](muxtest::VideoUnitView* u) { return cutter.Next(u); }, audio, o, writer);
    const int64_t bytes = writer->bytes;
    writer->Release();
    // A run refused before its first byte leaves no file behind.
    if (bytes > 0 || r.status == 0) claim->MarkOpened();
    bool written = r.status == 0;
    const std::string why = std::strerror(errno);
    if (std::fclose(stream) != 0) written = false;
    if (!written)
        std::fprintf(stderr, "nolmux: %s\n",
                     r.error.empty() ? ("could not write " + out + ": " + why).c_str()
                                     : FailureText(r, argv[2], argv[3], audio).c_str());
    if (written && o.mode == muxtest::MuxMode::svcd && !claim->direct()) {
        // Finished through the claim's own descriptor, never by the temporary name.
        HANDLE h = CreateFileFromDescriptor(claim->OpenForWriting());
        written = h != INVALID_HANDLE_VALUE && xe_finalize_svcd_handle(text, h, out.c_str()) == 0;
        if (h == INVALID_HANDLE_VALUE)
            std::snprintf(text, sizeof text, "could not open %s again: %s", out.c_str(),
                          std::strerror(errno));
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (!written) std::fprintf(stderr, "nolmux: %s\n", text);
    }
    if (!written) {
        const std::string kept = claim->Abandon();
        if (!kept.empty()) std::fprintf(stderr, "nolmux: %s\n", kept.c_str());
        return 1;
    }
    const int status =
        noltools::EndRunOutput("nolmux", *claim, signals, std::to_string(bytes) + " bytes");
    if (status == 0)
        std::printf("%s: %" PRId64 " bytes, %" PRId64 " pictures, %zu audio frames, %" PRId64
                    " late packets\n",
                    argv[4], bytes, pictures, audio.frames.size(), r.late_packets);
    return status;
}
