// The comparison with ffmpeg's mpeg2video.
#include "ffmpeg_compare.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/kernel.h"
#include "platform/output_files.h"
#include "platform/paths.h"
#include "NolPlugins.h"
#include "passed_names.h"

namespace nolbench {
namespace {

using nolplugins::CreateImporterFor;

namespace fs = std::filesystem;

// A scratch file of the comparison, made new (never opened through a link or over a file that is
// there) for writing; null with errno set.
FILE* NewScratchFile(const std::string& path) {
    // O_EXCL makes the open fail with EEXIST when the name is taken, even by a dangling link, so
    // two uses of one name in a run cannot share a file. O_CLOEXEC keeps the descriptor out of the
    // programs started later.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, "wb");
    // fdopen takes the descriptor over only when it succeeds; after a failure it still belongs to
    // this function.
    if (!file) ::close(fd);
    return file;
}

// Writes `size` bytes to a scratch file; false once a write failed.
bool Put(FILE* file, const void* data, size_t size) {
    // With an item size of 1, fwrite returns a byte count. The data may still sit in the stdio
    // buffer, so a full disk can show up only in Close; callers have to check both.
    return std::fwrite(data, 1, size, file) == size;
}

// Closes a scratch file; false when its bytes could not all be written.
bool Close(FILE* file) { return std::fclose(file) == 0; }

// The comparison's work folder: made new beside the output (mkdtemp), only this run's files go
// into it, and at the end the files in it are removed through the folder's own descriptor, then
// the folder itself while its name still holds it.
class WorkFolder {
  public:
    WorkFolder(const fs::path& beside, bool keep) : keep_(keep) {
        // mkdtemp replaces the six X in place, so it needs this writable string. An output
        // out/clip.m2v gives a folder such as out/clip.compare.a1B2c3.
        std::string name = (beside.parent_path() / (beside.stem().string() + ".compare.XXXXXX"));
        if (!::mkdtemp(name.data())) return;
        path_ = name;
        // fd_ stays -1 when either mkdtemp or this open fails, and made() reports just that; the
        // caller reads errno for its message.
        fd_ = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    ~WorkFolder() {
        if (fd_ < 0) return;
        // Remove works through fd_, so the descriptor is closed only after it.
        if (!keep_) Remove();
        ::close(fd_);
    }
    // A copy would close the same descriptor and remove the same folder a second time.
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    bool made() const { return fd_ >= 0; }
    const fs::path& path() const { return path_; }
    // Only builds the name of a file in the folder; nothing is created.
    std::string operator/(const char* name) const { return (path_ / name).string(); }

  private:
    void Remove() const {
        // closedir also closes the descriptor that fdopendir was given. The duplicate is used up
        // that way, and fd_ stays open for the unlinkat and fstat calls below.
        const int dup = ::dup(fd_);
        DIR* dir = dup >= 0 ? ::fdopendir(dup) : nullptr;
        if (!dir) {
            if (dup >= 0) ::close(dup);
            return;
        }
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            // Names are resolved against fd_, so the files removed are those of this folder even
            // if its path now leads elsewhere. Flag 0 removes files but not directories; the
            // folder is kept flat, and a subfolder would make the rmdir below fail and leave it in
            // place.
            if (name != "." && name != "..") ::unlinkat(fd_, name.c_str(), 0);
        }
        ::closedir(dir);
        struct stat ours {
        }, there{};
        // Device and inode together identify the folder. lstat does not follow a link put at the
        // name, so a replaced name fails the comparison and is left alone.
        if (::fstat(fd_, &ours) == 0 && ::lstat(path_.c_str(), &there) == 0 &&
            ours.st_dev == there.st_dev && ours.st_ino == there.st_ino)
            ::rmdir(path_.c_str());
    }

    fs::path path_;
    int fd_ = -1;
    bool keep_;
};

// Places the finished stream at `claim`'s name: its bytes are copied from `from` into the claim's
// own temporary file, which then takes the name. False with a message.
bool PlaceStream(nol::OutputClaim& claim, const std::string& from, std::string* error) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int out = claim.OpenForWriting();
    // The claim is marked opened only when both descriptors are there; if either open failed, the
    // loop is skipped and errno goes into the message.
    bool ok = in >= 0 && out >= 0;
    if (ok) claim.MarkOpened();
    std::vector<char> buf(1 << 20);
    while (ok) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        // A signal interrupted the read before it delivered anything, so the same read is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // 0 is the end of the file and the only good way out of the loop; a negative count is
            // a read error.
            ok = n == 0;
            break;
        }
        // write may take fewer bytes than asked. If it takes 300000 of a block of 1048576, the
        // next turn writes the remaining 748576 from where it stopped.
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buf.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            if (ok) done += w;
        }
    }
    // Saved before the closes, which may change errno.
    const int err = errno;
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    if (!ok) {
        *error =
            "cannot write ffmpeg's stream to " + claim.write_path() + ": " + std::strerror(err);
        return false;
    }
    // Reached only with the whole stream copied and both descriptors closed, so an incomplete copy
    // never takes the final name.
    return nol::CommitOutputs({&claim}, error);
}

// Pairs an importer pixel format with ffmpeg's name for the same bytes; `bytes` is the size of one
// pixel and gives the length of a row without its padding.
struct PixelLayout {
    PixelFormat format;
    const char* pix_fmt;
    int bytes;
};
// ffmpeg names packed formats by their byte order in memory, hence bgr24 and bgra for the RGB
// formats. DumpSourceFrames refuses a source whose format has no entry here.
constexpr PixelLayout kLayouts[] = {
    {PF_YUY2, "yuyv422", 2}, {PF_RGB24, "bgr24", 3}, {PF_RGB32, "bgra", 4}};

// A fraction keeps the rate exact: code 4 gives 30000/1001, which a rounded 29.97 would not.
std::string RateText(int code) {
    const Frac32u r = RateOfCode(code);
    return std::to_string(r.num) + "/" + std::to_string(r.den);
}

std::string SizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Raw video has no header, so format, size and rate must all stand in front of "-i". The value
// after "-r" is left empty here and is filled in by WithRate; the list cannot be used without that
// step.
std::vector<std::string> RawInput(const RawFrames& raw) {
    return {"-f",       "rawvideo",
            "-pix_fmt", raw.pix_fmt,
            "-s",       SizeText(raw.width, raw.height),
            "-r",       "",
            "-i",       FfmpegFileName(raw.path)};
}

// Reads exactly `size` bytes from a pipe; false at its end.
bool ReadFull(HANDLE pipe, uint8_t* data, size_t size) {
    // A pipe hands over whatever has arrived, so one picture usually takes several reads. If the
    // pipe ends inside a picture, the result is false and the callers drop the partial picture.
    while (size) {
        DWORD got = 0;
        if (!ReadFile(pipe, data, DWORD(std::min<size_t>(size, 1 << 20)), &got) || got == 0)
            return false;
        data += got;
        size -= got;
    }
    return true;
}

// Starts a program with its standard output into a pipe; the process handle, or null.
HANDLE StartWithPipe(const std::vector<std::string>& argv, HANDLE* read_end) {
    HANDLE write_end = nullptr;
    *read_end = nullptr;
    if (!CreatePipe(read_end, &write_end, nullptr, 0)) return nullptr;
    ChildProcessOptions options;
    // The child writes into this end of the pipe while the caller reads from the other.
    options.std_output = write_end;
    DWORD pid = 0;
    HANDLE process = CreateChildProcess(argv, options, &pid);
    // This process must give up its own copy of the write end, whether or not the child started.
    // While it stayed open, the pipe would never report its end and the reading loops would wait
    // forever.
    CloseHandle(write_end);
    if (!process) {
        // After a failed start the caller gets two nulls and has nothing to close.
        CloseHandle(*read_end);
        *read_end = nullptr;
    }
    return process;
}

bool Finish(HANDLE process) {
    // Waits without a time limit, so a caller with a pipe must have read it to its end or closed
    // it first: a child blocked on a full pipe would never exit. The handle is closed here and
    // must not be used afterwards.
    WaitForSingleObject(process, INFINITE);
    // Preset to a failure, so that an exit code that cannot be read does not pass for success.
    DWORD code = 1;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code == 0;
}

std::vector<std::string> Ffmpeg(std::initializer_list<std::vector<std::string>> parts) {
    // -nostdin stops ffmpeg from reading the terminal, which also means it cannot ask before
    // overwriting; -y answers that question, for instance for the first pass's /dev/null.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"};
    for (const auto& part : parts) argv.insert(argv.end(), part.begin(), part.end());
    return argv;
}

std::vector<std::string> WithRate(std::vector<std::string> input, int rate_code) {
    // Replaces the element after "-r". The file name cannot be mistaken for the option, because
    // FfmpegFileName puts "file:" in front of it.
    for (size_t i = 0; i + 1 < input.size(); ++i)
        if (input[i] == "-r") input[i + 1] = RateText(rate_code);
    return input;
}

uint64_t FileSize(const std::string& path) {
    std::error_code ec;
    // The error_code form does not throw. A file that cannot be measured counts as 0 bytes, the
    // same as an empty one.
    const uintmax_t n = fs::file_size(path, ec);
    return ec ? 0 : uint64_t(n);
}

// The bytes of a stream's video: the file itself for an elementary stream; for a multiplexed
// file its video copied out by ffmpeg (the packs and the audio are not the video's rate). 0 when
// it cannot be copied.
uint64_t VideoBytes(const Options& o, const WorkFolder& work) {
    if (o.mux == MuxForm::kEs) return FileSize(o.output);
    const std::string video = work / (o.mpeg1 ? "video.m1v" : "video.m2v");
    // "-c copy" takes the coded pictures over without encoding them again, so the size is that of
    // our own stream. The copy lies in the work folder and goes away with it.
    if (!RunProgram(Ffmpeg({{"-i", FfmpegFileName(o.output), "-map", "0:v:0", "-c", "copy", "-f",
                             o.mpeg1 ? "mpeg1video" : "mpeg2video", FfmpegFileName(video)}})))
        return 0;
    return FileSize(video);
}

void PrintLuma(const char* who, const LumaComparison& c) {
    if (!c.ok) {
        std::printf("  %-8s PSNR-Y unavailable: %s\n", who, c.error.c_str());
        return;
    }
    std::printf("  %-8s PSNR-Y %6.2f dB over %lld pictures (%lld decoded, %lld in the source)\n",
                who, c.psnr_y, static_cast<long long>(c.compared_frames),
                static_cast<long long>(c.decoded_frames),
                static_cast<long long>(c.reference_frames));
}

std::string Kbit(double bps) {
    char text[32];
    // %g drops trailing zeros: 4000000 bit/s prints as "4000 kbit/s", 9800400 as "9800.4 kbit/s".
    std::snprintf(text, sizeof text, "%g kbit/s", bps / 1000.0);
    return text;
}

std::string ScanText(const Options& o, const EncodeSettings& s) {
    // MPEG-1 has no interlaced picture coding, so the scan settings do not matter there.
    // FfmpegScanOptions makes the same test; the two must agree for the printed settings to be
    // true.
    if (o.mpeg1 || s.progressive) return "progressive";
    return std::string("interlaced, ") + (s.top_first ? "top" : "bottom") + " field first";
}

// What each encoder was given: the same frames, and each one's settings, so that a reader sees
// that the two did the same work.
void PrintGiven(const Options& o, const EncodeSettings& s, const RawFrames& raw, double my_bps) {
    std::string ours, theirs;
    // Only one-pass VBR uses my_bps: no average was requested in that mode, so ffmpeg gets the
    // mean our stream reached. The other modes print the requested rate for both encoders.
    switch (o.mode) {
        case RateMode::kCbr:
            ours = theirs = "CBR " + Kbit(s.target_bps);
            break;
        case RateMode::kMultipassCbr:
            ours = "multipass CBR " + Kbit(s.target_bps);
            theirs = "two passes, CBR " + Kbit(s.target_bps);
            break;
        case RateMode::kMultipass:
            ours = "multipass VBR " + Kbit(s.average_bps) + " average, " + Kbit(s.max_bps) +
                   " at most";
            theirs =
                "two passes, " + Kbit(s.average_bps) + " average, " + Kbit(s.max_bps) + " at most";
            break;
        case RateMode::kVbr:
            ours = "one-pass VBR, " + Kbit(s.max_bps) + " at most";
            theirs = "one pass, " + Kbit(my_bps) + " (our stream's mean), " + Kbit(s.max_bps) +
                     " at most";
            break;
    }
    // One text serves both lines because FfmpegEncodeCommand passes these same values as -g, -bf
    // and -bufsize, and the scan through FfmpegScanOptions.
    const std::string common = ", GOP " + std::to_string(s.gop) + ", " + std::to_string(s.bframes) +
                               " B pictures, VBV buffer " + std::to_string(s.vbv_bits) + " bits, " +
                               ScanText(o, s);
    std::string extra;
    for (const std::string& a : o.ffmpeg_options) extra += " " + a;
    std::printf("  given:   the same %lld frames, %dx%d %s at %s frame/s (%s), coded at %dx%d\n",
                static_cast<long long>(raw.frames), raw.width, raw.height, raw.pix_fmt.c_str(),
                RateText(s.rate_code).c_str(), o.source.c_str(), s.width, s.height);
    std::printf("  nolbench %s 4:2:0, %s%s, %d worker%s\n", o.mpeg1 ? "MPEG-1" : "MPEG-2",
                ours.c_str(), common.c_str(), o.workers, o.workers > 1 ? "s" : "");
    std::printf("  ffmpeg   %s yuv420p, %s%s, 1 thread%s%s\n",
                o.mpeg1 ? "mpeg1video" : "mpeg2video", theirs.c_str(), common.c_str(),
                extra.empty() ? "" : ", and", extra.c_str());
}

}  // namespace

// With the prefix, a name such as "a:b.mpg" is not read as a protocol, nor one with a leading dash
// as an option.
std::string FfmpegFileName(const std::string& path) { return "file:" + nol::ResolvedPath(path); }

bool RunProgram(const std::vector<std::string>& argv, std::string* out) {
    // Without `out` the child's standard output is not redirected and there is no pipe to drain.
    if (!out) {
        DWORD pid = 0;
        HANDLE process = CreateChildProcess(argv, ChildProcessOptions{}, &pid);
        return process && Finish(process);
    }
    HANDLE pipe = nullptr;
    HANDLE process = StartWithPipe(argv, &pipe);
    if (!process) return false;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buf, sizeof buf, &got) && got) out->append(buf, got);
    // The pipe has been read until its end by now, so the wait in Finish cannot hang on unread
    // output. The text was appended to *out; earlier content stays.
    CloseHandle(pipe);
    return Finish(process);
}

bool DumpSourceFrames(const Options& o, const EncodeSettings& s, const std::string& path,
                      RawFrames* raw, std::string* error) {
    ComPtr<INolImp> importer;
    if (FAILED(CreateImporterFor(o.source, importer, error))) return false;
    const Bstr name(o.source);
    VideoInfo v{};
    // The first call that fails skips the rest, and its code goes into the message. The rate is
    // set before the video info and the frames are fetched, so both are asked for at the rate of
    // the encode.
    HRESULT hr = importer->Open(name.get());
    if (SUCCEEDED(hr)) hr = importer->OpenVideo();
    if (SUCCEEDED(hr)) hr = importer->SetFrameRate(s.rate_code);
    if (SUCCEEDED(hr)) hr = importer->GetVideoInfo(&v);
    if (FAILED(hr)) {
        *error = o.source + ": the importer cannot read it: " + HresultText(hr);
        return false;
    }
    const PixelLayout* layout = nullptr;
    for (const PixelLayout& l : kLayouts)
        if (l.format == v.format) layout = &l;
    // Each row must hold a full line of pixels: 720 YUY2 pixels need a step of at least 1440
    // bytes. A negative step is refused by the same test, so the buffer size computed below is
    // sound.
    if (!layout || v.step < v.width * layout->bytes) {
        *error = o.source + ": the importer delivers a pixel format the comparison cannot pass on";
        importer->Close();
        return false;
    }
    FILE* file = NewScratchFile(path);
    if (!file) {
        *error = "cannot make " + path + ": " + std::strerror(errno);
        importer->Close();
        return false;
    }
    bool written = true;
    // Sized by the step, since the importer's rows may be padded; only `line` bytes of each go to
    // the file.
    std::vector<uint8_t> frame(size_t(v.step) * size_t(v.height));
    const size_t line = size_t(v.width) * size_t(layout->bytes);
    // ffmpeg expects the top row first. For a bottom-up frame of 480 rows, y = 0 takes row 479 and
    // y = 479 takes row 0.
    const bool bottom_up = v.origin == BottomLeft || v.origin == BottomRight;
    int64_t n = 0;
    for (; n < s.frames && written; ++n) {
        LONG key = 0;
        // Any result other than S_OK ends the dump, success codes included. A source shorter than
        // s.frames is no error as long as one frame came; n then carries the real count into
        // raw->frames.
        if (importer->GetFrame(frame.data(), &key) != S_OK) break;
        for (LONG y = 0; y < v.height; ++y) {
            const LONG row = bottom_up ? v.height - 1 - y : y;
            written = written && Put(file, frame.data() + size_t(row) * size_t(v.step), line);
        }
    }
    importer->Close();
    // Close stands first so that the file is closed even after a failed write; the other order
    // would skip it.
    written = Close(file) && written;
    if (!written || n == 0) {
        *error = "cannot write the source frames to " + path;
        return false;
    }
    *raw = RawFrames{path, layout->pix_fmt, int(v.width), int(v.height), n};
    return true;
}

std::vector<std::string> FfmpegScanOptions(const Options& o, const EncodeSettings& s) {
    // An empty list leaves ffmpeg at its default, progressive coding. Otherwise the flags turn on
    // interlaced DCT and interlaced motion estimation, and -top gives the first field.
    if (o.mpeg1 || s.progressive) return {};
    return {"-flags", "+ildct+ilme", "-top", s.top_first ? "1" : "0"};
}

std::vector<std::string> FfmpegEncodeCommand(const Options& o, const EncodeSettings& s,
                                             double mean_bps, const RawFrames& raw,
                                             const std::string& output) {
    auto bps = [](double v) { return std::to_string(std::llround(v)); };
    std::vector<std::string> rate;
    // A CBR target pins the lowest, mean and highest rate to one value, and mean_bps is not used.
    // Otherwise mean_bps is the goal and s.max_bps the ceiling.
    if (s.target_bps > 0.0) {
        const std::string r = bps(s.target_bps);
        rate = {"-b:v", r, "-minrate", r, "-maxrate", r};
    } else {
        rate = {"-b:v", bps(mean_bps), "-maxrate", bps(s.max_bps)};
    }
    rate.insert(rate.end(), {"-bufsize", std::to_string(s.vbv_bits)});
    const char* codec = o.mpeg1 ? "mpeg1video" : "mpeg2video";
    // Position matters to ffmpeg: the first "-threads 1" belongs to the input and its decoder, the
    // second to the encoder. The user's options follow ours so that they can override them. The
    // last part must remain exactly "-f FORMAT PATH", because FfmpegPassCommands inserts its
    // options three elements before the end.
    return Ffmpeg({{"-threads", "1"},
                   WithRate(RawInput(raw), s.rate_code),
                   {"-frames:v", std::to_string(s.frames), "-vf",
                    "scale=" + std::to_string(s.width) + ":" + std::to_string(s.height), "-pix_fmt",
                    "yuv420p", "-c:v", codec, "-threads", "1", "-g", std::to_string(s.gop), "-bf",
                    std::to_string(s.bframes)},
                   FfmpegScanOptions(o, s),
                   rate,
                   o.ffmpeg_options,
                   {"-f", o.mpeg1 ? "mpeg1video" : "mpeg2video", FfmpegFileName(output)}});
}

std::vector<std::vector<std::string>> FfmpegPassCommands(const Options& o, const EncodeSettings& s,
                                                         const RawFrames& raw,
                                                         const std::string& output,
                                                         const std::string& passlog) {
    std::vector<std::vector<std::string>> passes;
    // The commands must run in this order: pass 1 throws its stream away and leaves only the log,
    // which pass 2 reads to spread the bits. Both aim at the requested average.
    for (const char* pass : {"1", "2"}) {
        std::vector<std::string> argv = FfmpegEncodeCommand(
            o, s, s.average_bps, raw, pass[0] == '1' ? std::string("/dev/null") : output);
        // In front of the output's "-f FORMAT PATH". ffmpeg opens the pass log as a plain file
        // (no protocol prefix), so it is given its absolute name.
        argv.insert(argv.end() - 3, {"-pass", pass, "-passlogfile", nol::ResolvedPath(passlog)});
        passes.push_back(std::move(argv));
    }
    return passes;
}

bool MakeReferenceLuma(const RawFrames& raw, const EncodeSettings& s, const std::string& path,
                       std::string* error) {
    // The luma plane of each picture in 4:2:0 at the coded size: for packed 4:2:2 frames of that
    // size ffmpeg copies the source's luma bytes as they are.
    HANDLE pipe = nullptr;
    HANDLE process = StartWithPipe(
        Ffmpeg({WithRate(RawInput(raw), s.rate_code),
                {"-vf", "scale=" + std::to_string(s.width) + ":" + std::to_string(s.height),
                 "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"}}),
        &pipe);
    if (!process) {
        *error = "cannot start ffmpeg";
        return false;
    }
    const size_t luma = size_t(s.width) * size_t(s.height);
    // In 4:2:0 the two chroma planes add half of the luma size: 720x576 gives 414720 luma bytes in
    // a picture of 622080. The whole picture must be read to reach the next one, but only the luma
    // is stored.
    std::vector<uint8_t> picture(luma * 3 / 2);
    FILE* file = NewScratchFile(path);
    bool written = file != nullptr;
    while (written && ReadFull(pipe, picture.data(), picture.size()))
        written = Put(file, picture.data(), luma);
    // Closed before the wait: if writing the file failed, ffmpeg may still be sending pictures,
    // and with the reader gone its writes fail instead of blocking for good.
    CloseHandle(pipe);
    const bool finished = Finish(process);
    if (file) written = Close(file) && written;
    // Both are needed: a failed ffmpeg may have delivered only some of the pictures.
    if (finished && written) return true;
    *error = "ffmpeg could not make the reference pictures";
    return false;
}

double PicturePsnr(const uint8_t* a, const uint8_t* b, size_t count) {
    uint64_t se = 0;
    for (size_t i = 0; i < count; ++i) {
        // The difference lies within -255 to 255, so its square is at most 65025 and fits an int;
        // the sum needs 64 bits.
        const int d = int(a[i]) - int(b[i]);
        se += uint64_t(d * d);
    }
    // Identical pictures would divide by zero. They count as 99 dB, a finite value that can enter
    // the mean.
    if (se == 0) return 99.0;
    // 255² over the mean squared error, in dB. If every sample is off by 1, se equals count and
    // the result is 48.13 dB.
    return 10.0 * std::log10(255.0 * 255.0 * double(count) / double(se));
}

LumaComparison CompareLuma(const std::string& reference, const std::string& stream, int w, int h) {
    LumaComparison c;
    const size_t picture = size_t(w) * size_t(h);
    // The reference holds bare luma planes, so its size gives the picture count; w and h must not
    // be zero.
    c.reference_frames = int64_t(FileSize(reference) / picture);
    std::string probed;
    int stream_w = 0, stream_h = 0;
    // ffprobe prints the bare width and height on separate lines, and %d skips the line break
    // between them.
    if (!RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                     "stream=width,height", "-of", "default=noprint_wrappers=1:nokey=1",
                     FfmpegFileName(stream)},
                    &probed) ||
        std::sscanf(probed.c_str(), "%d %d", &stream_w, &stream_h) != 2) {
        c.error = "ffprobe cannot read " + stream;
        return c;
    }
    // The decoded pictures arrive without any header. With another size the reads below would cut
    // them at the wrong places and compare unrelated samples.
    if (stream_w != w || stream_h != h) {
        c.error =
            stream + " holds " + SizeText(stream_w, stream_h) + " pictures, not " + SizeText(w, h);
        return c;
    }
    HANDLE pipe = nullptr;
    // Decoded as 4:2:0 (a 4:2:2 or 4:4:4 stream keeps its luma as it is), luma plane first.
    HANDLE process =
        StartWithPipe(Ffmpeg({{"-i", FfmpegFileName(stream), "-map", "0:v:0", "-f", "rawvideo",
                               "-pix_fmt", "yuv420p", "-fps_mode", "passthrough", "-"}}),
                      &pipe);
    if (!process) {
        c.error = "cannot start ffmpeg";
        return c;
    }
    std::ifstream ref(reference, std::ios::binary);
    std::vector<uint8_t> decoded(picture * 3 / 2), expected(picture);
    double sum = 0.0;
    // Pictures are paired by position: passthrough keeps ffmpeg from repeating or dropping any to
    // hold a rate, so the nth decoded one meets the nth reference.
    while (ReadFull(pipe, decoded.data(), decoded.size())) {
        ++c.decoded_frames;
        // Once the reference has ended, each later read fails too. With 300 reference pictures and
        // 302 decoded, 300 are compared and 302 reported.
        if (!ref.read(reinterpret_cast<char*>(expected.data()), std::streamsize(picture)))
            continue;  // more pictures than the source: counted, not compared
        c.per_picture.push_back(PicturePsnr(expected.data(), decoded.data(), picture));
        sum += c.per_picture.back();
        ++c.compared_frames;
    }
    CloseHandle(pipe);
    // A decoder that failed midway spoils the result even if pictures were compared; c.ok is set
    // only at the end.
    if (!Finish(process)) {
        c.error = "ffmpeg could not decode " + stream;
        return c;
    }
    if (c.compared_frames == 0) {
        c.error = "no picture decoded from " + stream;
        return c;
    }
    // The mean of the pictures' dB values, not the PSNR of the pooled error: 40 dB and 44 dB give
    // 42 dB.
    c.psnr_y = sum / double(c.compared_frames);
    c.ok = true;
    return c;
}

bool CompareWithFfmpeg(const Options& o, const EncodeSettings& s, const EncodeResult& ours) {
    if (o.inverse_pulldown) {
        // Our stream codes the film frames once each with the repeat flags; ffmpeg would code the
        // telecined frames. Neither speed, size nor a picture-by-picture PSNR of the two says
        // anything about the same work.
        std::printf(
            "\nno comparison with ffmpeg: with --inverse-pulldown nolbench codes the %lld film "
            "frames, ffmpeg would code the %lld telecined frames\n",
            static_cast<long long>(ours.frames), static_cast<long long>(s.frames));
        return true;
    }
    const fs::path out(o.output);
    // ffmpeg's stream takes its name beside ours through a claim of its own, as every output
    // does; ffmpeg itself writes only into the work folder.
    const std::string theirs =
        (out.parent_path() / (out.stem().string() + ".ffmpeg" + (o.mpeg1 ? ".m1v" : ".m2v")))
            .string();
    std::string error;
    std::vector<std::shared_ptr<nol::OutputClaim>> claims;
    // The name is claimed before any work, so a refusal costs no encoding time. For out/clip.m2v
    // it is out/clip.ffmpeg.m2v.
    if (!nol::ClaimOutputs({{theirs, nol::OutputKind::kStream, "ffmpeg's stream", false}}, &claims,
                           &error)) {
        std::fprintf(stderr, "nolbench: %s\n", error.c_str());
        return false;
    }
    nol::OutputClaim& claim = *claims.front();
    // Said when the comparison fails after ffmpeg's stream was written.
    struct Settle {
        nol::OutputClaim& claim;
        // Runs on every return from here on. `claims` is declared earlier and so outlives it;
        // `work` is declared later, so the work folder is cleaned up before the claim is settled.
        ~Settle() {
            if (!claim.finished()) {
                const std::string kept = claim.Abandon();
                if (!kept.empty()) std::fprintf(stderr, "nolbench: %s\n", kept.c_str());
            }
            noltools::SayPassedTemporaryNames("nolbench", claim.path());
        }
    } settle{claim};
    const WorkFolder work(out, o.keep_temporary);
    if (!work.made()) {
        std::fprintf(stderr, "nolbench: cannot make a work folder beside %s: %s\n",
                     o.output.c_str(), std::strerror(errno));
        return false;
    }
    if (o.keep_temporary)
        std::fprintf(stderr, "the comparison's work files are kept in %s\n", work.path().c_str());

    RawFrames raw;
    const std::string reference = work / "reference.y";
    // The order is needed: the dump fills `raw`, which the reference is made from. Both encoders
    // are later measured against that one reference.
    if (!DumpSourceFrames(o, s, work / "source.raw", &raw, &error) ||
        !MakeReferenceLuma(raw, s, reference, &error)) {
        std::fprintf(stderr, "nolbench: %s\n", error.c_str());
        return false;
    }
    const std::string stream = work / (o.mpeg1 ? "ffmpeg.m1v" : "ffmpeg.m2v");
    // Zero is treated as a failure, which also keeps an empty stream out of the rates and ratios
    // below.
    const uint64_t my_bytes = VideoBytes(o, work);
    if (my_bytes == 0) {
        std::fprintf(stderr, "nolbench: ffmpeg cannot copy the video out of %s\n",
                     o.output.c_str());
        return false;
    }
    // The rate is taken over display time: 7500000 bytes showing 300 frames at 25 frame/s last 12
    // s, which makes 5 Mbit/s.
    const double my_bps = MeanBitRate(my_bytes, ours.shown_frames(), s.rate_code);
    // The multipass modes meet ffmpeg's two passes at the requested average, the others one pass
    // at our stream's mean rate.
    const std::vector<std::vector<std::string>> commands =
        IsMultipass(o.mode)
            ? FfmpegPassCommands(o, s, raw, stream, work / "passlog")
            : std::vector<std::vector<std::string>>{FfmpegEncodeCommand(o, s, my_bps, raw, stream)};
    std::fprintf(stderr, "encoding the same %lld frames with ffmpeg ...\n",
                 static_cast<long long>(raw.frames));
    // The clock covers all passes, including ffmpeg's start, its reading of the raw file and its
    // scaling. A failed pass skips those after it.
    const auto start = std::chrono::steady_clock::now();
    bool encoded = true;
    for (const std::vector<std::string>& command : commands)
        encoded = encoded && RunProgram(command);
    ComparisonFigures ff;
    ff.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!encoded) {
        std::fputs("nolbench: ffmpeg could not encode the frames\n", stderr);
        return false;
    }
    // The frames count once however many passes ran: 300 frames in 10 s for both passes together
    // are 30 fps.
    ff.fps = double(raw.frames) / ff.seconds;
    ff.bytes = FileSize(stream);
    ff.luma = CompareLuma(reference, stream, s.width, s.height);
    // Placed before our own stream is measured, so ffmpeg's stream stays available even if that
    // measurement fails and the function returns false.
    if (!PlaceStream(claim, stream, &error)) {
        std::fprintf(stderr, "nolbench: %s\n", error.c_str());
        return false;
    }
    const LumaComparison mine = CompareLuma(reference, o.output, s.width, s.height);
    const double their_bps = MeanBitRate(ff.bytes, double(raw.frames), s.rate_code);

    std::string line;
    // Text for the reader only, with one command per line and no quoting; the programs were
    // started from the argument lists.
    for (const std::vector<std::string>& command : commands) {
        if (!line.empty()) line += "\n                  ";
        for (const std::string& a : command) line += (line.empty() ? "" : " ") + a;
    }
    std::printf("\ncomparison (%dx%d, %s frame/s, GOP %d, %d B pictures, %s)\n", s.width, s.height,
                RateText(s.rate_code).c_str(), s.gop, s.bframes, RateModeName(o.mode));
    std::printf("  nolbench %8.1f fps  %10llu bytes  %7.3f Mbit/s  (%s%s, %d worker%s)\n",
                ours.fps(), static_cast<unsigned long long>(my_bytes), my_bps / 1e6,
                o.mux == MuxForm::kEs ? "" : "the video of ", o.output.c_str(), o.workers,
                o.workers > 1 ? "s" : "");
    std::printf("  ffmpeg   %8.1f fps  %10llu bytes  %7.3f Mbit/s  (%s)\n", ff.fps,
                static_cast<unsigned long long>(ff.bytes), their_bps / 1e6, theirs.c_str());
    // Ours over ffmpeg's: 90 fps against 60 gives 1.50x, and a size ratio below 1 means our video
    // is smaller. A zero divisor prints as 0.
    std::printf("  speed ratio %.2fx, size ratio %.3f\n", ff.fps > 0 ? ours.fps() / ff.fps : 0.0,
                ff.bytes ? double(my_bytes) / double(ff.bytes) : 0.0);
    // Left out when no average was requested. The sign shows the direction: 5.05 Mbit/s for a
    // requested 5 is +1.00 %.
    if (s.average_bps > 0.0)
        std::printf("  size error from %g kbit/s: nolbench %+.2f %%, ffmpeg %+.2f %%\n",
                    s.average_bps / 1000.0, 100.0 * (my_bps - s.average_bps) / s.average_bps,
                    100.0 * (their_bps - s.average_bps) / s.average_bps);
    PrintGiven(o, s, raw, my_bps);
    PrintLuma("nolbench", mine);
    PrintLuma("ffmpeg", ff.luma);
    std::printf("  ffmpeg command: %s\n", line.c_str());
    // A stream whose luma could not be compared makes the whole comparison fail, although the
    // other figures have been printed.
    return mine.ok && ff.luma.ok;
}

}  // namespace nolbench
