/*
 * Encodes a clip through the server's COM interfaces and collects what the tests check. A run of
 * Targa files on disk is the source; encode_clip wires importer, writer, tracer and event sink to
 * a new server, runs it, shuts it down, then reads back and parses the written file. Outputs are
 * placed in the run's folder and vanish with it, so a result's path is good only while the run
 * lives. The ffmpeg and ffprobe tools, started through the shell, give an independent reading;
 * paths go in single quotes and must not contain one.
 */
#include "server_clip.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "SimpleImporters.h"
#include "engine_test_bridge.h"
#include "source_pair.h"
#include "server_fakes.h"

namespace enginetest {

namespace {

// Numbers the output files, so that several encodes of one run do not overwrite each other.
std::atomic<int> g_counter{0};

// A folder made new for this caller alone: never one an earlier process of the same number left.
std::string scratch_folder(const std::string& stem) {
    // mkdtemp replaces the six X characters in place, so they must stay at the end of the name and
    // the buffer must be writable.
    std::string name = (std::filesystem::temp_directory_path() / (stem + "XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a scratch folder " << name << ": " << std::strerror(errno);
        return std::string();
    }
    return name;
}

// A file the test needs: one that cannot be written whole fails the test where it happens.
void write_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // Closed before the check so that an error in flushing the last buffered bytes is seen too.
    f.close();
    if (!f) ADD_FAILURE() << "cannot write " << path;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
}

// One Targa frame: the moving test content (luma as grey, a tint from the chroma bytes).
std::vector<uint8_t> targa_header(int32_t w, int32_t h) {
    // The bytes left at zero mean no image ID and no colour map, so pixels follow these 18 bytes
    // directly. Sizes go low byte first: a width of 300 becomes 0x2C, 0x01.
    std::vector<uint8_t> f(18, 0);
    f[2] = 2;
    f[12] = uint8_t(w);
    f[13] = uint8_t(w >> 8);
    f[14] = uint8_t(h);
    f[15] = uint8_t(h >> 8);
    f[16] = 24;
    f[17] = 0x20;  // top-down
    return f;
}

std::vector<uint8_t> targa_frame(int32_t n, int32_t w, int32_t h) {
    std::vector<uint8_t> yuv(size_t(w) * h * 2);
    moving_frame(n, yuv.data(), w, h);
    std::vector<uint8_t> f = targa_header(w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // Two pixels share four bytes: luma, Cb, luma, Cr. For x = 5 the group starts at byte
            // 8 of the row and the luma is its byte 2.
            const uint8_t* px = &yuv[size_t(y) * 2 * w + size_t(x / 2) * 4];
            const double l = px[(x & 1) * 2], cb = px[1] - 128.0, cr = px[3] - 128.0;
            const double r = l + 1.4 * cr, g = l - 0.34 * cb - 0.71 * cr, b = l + 1.77 * cb;
            // Targa stores blue, green, red. The clamp is needed because the conversion can leave
            // the byte range: luma 240 with cr 50 gives a red of 310, stored as 255.
            for (double v : {b, g, r}) f.push_back(uint8_t(std::lround(std::clamp(v, 0.0, 255.0))));
        }
    }
    return f;
}

// Every byte of every pixel drawn anew: the worst case for a rate-controlled encode.
std::vector<uint8_t> noise_frame(int32_t n, int32_t w, int32_t h) {
    std::vector<uint8_t> f = targa_header(w, h);
    // Seeded from the frame number alone, so a frame has the same noise in every run while
    // different frames differ.
    std::mt19937 random(uint32_t(n) * 7919u + 1u);
    for (size_t i = 0; i < size_t(w) * h * 3; ++i) f.push_back(uint8_t(random() >> 24));
    return f;
}

std::string run_file(const std::string& dir, int32_t n) {
    char name[32];
    // The numbering starts at 0 and must match the clip%04d.tga pattern that source_frames gives
    // to ffmpeg.
    std::snprintf(name, sizeof(name), "/clip%04d.tga", n);
    return dir + name;
}

// A 16-bit stereo WAVE file of a 440 Hz tone.
void write_wave(const std::string& path, int32_t rate, double seconds) {
    const uint32_t frames = uint32_t(std::lround(rate * seconds));
    // Four bytes per sample frame: two channels of 16 bits.
    const uint32_t data_bytes = frames * 4;
    std::vector<uint8_t> f;
    // Appends the low bytes of v, least significant first, as WAVE fields and samples need.
    auto put = [&f](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) f.push_back(uint8_t(v >> (8 * i)));
    };
    for (char c : std::string("RIFF")) f.push_back(uint8_t(c));
    // The RIFF size leaves out its own first 8 bytes: the 44 header bytes less 8 are 36.
    put(36 + data_bytes, 4);
    for (char c : std::string("WAVEfmt ")) f.push_back(uint8_t(c));
    // The format chunk: 16 bytes long, PCM, two channels, sample rate, bytes per second (192000 at
    // 48000 Hz), bytes per sample frame, bits per sample.
    put(16, 4), put(1, 2), put(2, 2), put(uint32_t(rate), 4), put(uint32_t(rate) * 4, 4);
    put(4, 2), put(16, 2);
    for (char c : std::string("data")) f.push_back(uint8_t(c));
    put(data_bytes, 4);
    for (uint32_t n = 0; n < frames; ++n) {
        const auto v = int16_t(std::lround(8000.0 * std::sin(2.0 * M_PI * 440.0 * n / rate)));
        put(uint16_t(v), 2), put(uint16_t(v), 2);
    }
    write_file(path, f);
}

// The importer of the clip: the Targa run, paired with a WAVE tone when the clip has audio.
ComPtr<INolImp> clip_importer(const TargaRun& run, const ClipOptions& o) {
    ComPtr<INolImp> video;
    CoCreateInstance(CLSID_CNolTga, nullptr, CLSCTX_INPROC_SERVER, IID_INolImp, video.put_void());
    if (!o.with_audio) return video;
    const std::string wave = run.dir() + "/tone.wav";
    // The tone lasts one frame longer than the video, so audio does not run out first. A 20-frame
    // run gets 21 frames' worth, 0.7007 s or 33634 samples per channel.
    write_wave(wave, 48000, (run.frames() + 1) * 1001.0 / 30000.0);
    ComPtr<INolImp> audio;
    CoCreateInstance(CLSID_CNolWav, nullptr, CLSCTX_INPROC_SERVER, IID_INolImp, audio.put_void());
    return MakeComObject<nolbench::SourcePair>(video, audio, wave);
}

}  // namespace

TargaRun::TargaRun(int32_t frames, int32_t w, int32_t h, Content content)
    : dir_(scratch_folder("nol_engine_clip_")), frames_(frames), w_(w), h_(h) {
    // The failure is already recorded by scratch_folder; going on with an empty folder name would
    // write the frames to the root directory.
    if (dir_.empty()) return;
    for (int32_t n = 0; n < frames; ++n) {
        // In a 96-frame run, frames 0 to 48 all show content 0 and frame 49 is the first to show
        // content 1.
        const int32_t shown =
            content == Content::kStillThenMoving ? std::max(0, n - frames / 2) : n;
        write_file(run_file(dir_, n),
                   content == Content::kNoise ? noise_frame(n, w, h) : targa_frame(shown, w, h));
    }
}

TargaRun::~TargaRun() {
    if (dir_.empty()) return;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string TargaRun::first() const { return run_file(dir_, 0); }

ClipResult encode_clip(const TargaRun& run, const ClipOptions& o) {
    ClipResult r;
    const char* extension = o.xe_exec_mode != XE_EXEC_MODE_ES ? ".mpg" : o.mpeg1 ? ".m1v" : ".m2v";
    r.path = run.dir() + "/out" + std::to_string(g_counter++) + extension;
    ComPtr<INolServ2> serv;
    // Without a server the result goes back with only its path set.
    if (CoCreateInstance(CLSID_CNolServ, nullptr, CLSCTX_INPROC_SERVER, IID_INolServ2,
                         serv.put_void()) != S_OK)
        return r;
    auto trace = fakes::Hold<fakes::CaptureTrace>(new fakes::CaptureTrace);
    serv->SetTracer(trace.get());
    auto sink = fakes::Hold<fakes::RecordingSink>(new fakes::RecordingSink);
    ComPtr<IConnectionPointContainer> cpc =
        serv.As<IConnectionPointContainer>(IID_IConnectionPointContainer);
    ComPtr<IConnectionPoint> cp;
    cpc->FindConnectionPoint(DIID__INolServEvents, cp.put());
    DWORD cookie = 0;
    // Connected before the server is initialized and run, so the first events of the pass are not
    // missed.
    cp->Advise(static_cast<_INolServEvents*>(sink.get()), &cookie);
    serv->Initialize(o.workers, o.kernels, 0, 0);

    NolParam p;
    serv->InitParam(&p);
    p.ve_DVD = o.dvd ? 1 : 0;
    p.ve_w = run.w();
    p.ve_h = run.h();
    p.ve_src_roi = p.ve_dst_roi = NolRect{0, 0, run.w(), run.h()};
    p.ve_frate_idx = 4;
    p.ve_mpeg1 = o.mpeg1 ? 1 : 0;
    if (o.mpeg1) p.ve_q_scale_type = 0;
    p.ve_exec_mode = o.mode;
    p.ve_CBR_brate_avg_idx = o.bitrate_idx;
    p.ve_OPV_brate_max_idx = o.bitrate_idx * 2;
    p.ve_SEQ_END = 1;
    p.xe_exec_mode = o.xe_exec_mode;
    p.ae_extra_video_frames = o.extra_video_frames;
    if (o.gop > 0) p.ve_GOP_cnt = o.gop, p.ve_P_cnt = 0;
    // Out points count from 01:00:00:00: 45 frames give 1 second and 15 frames. Seconds are not
    // carried into minutes, so counts must stay below 1800. A negative count puts the out point an
    // hour after that start.
    p.xe_TCo = o.out_frames >= 0 ? MakeTimeCode(1, 0, o.out_frames / 30, o.out_frames % 30)
                                 : MakeTimeCode(2, 0, 0, 0);
    // Runs after all the settings above, so a test can override each of them, and before
    // CheckParam, which thus sees the final values.
    if (o.tune) o.tune(&p);
    serv->CheckParam(&p);

    ComPtr<INolImp> imp = clip_importer(run, o);
    ComPtr<INolExp> w0;
    CoCreateInstance(CLSID_CNolExp, nullptr, CLSCTX_INPROC_SERVER, IID_INolExp, w0.put_void());
    Bstr src(run.first()), d0(r.path);
    r.open = serv->Open(&p, nullptr, src.get(), d0.get(), nullptr, nullptr, imp.get(), w0.get(),
                        nullptr);
    if (r.open == S_OK && serv->Run2(0) == S_OK) {
        // Called on this thread between the start and the wait, which lets a test call Stop while
        // the encode is under way.
        if (o.during) o.during(serv.get());
        sink->WaitFor("EncodingStopped", 1, 120);
    }
    // Reached after a failed Open or Run2 as well. Finalizing comes after Close and before
    // Terminate, and the sink stays connected until Terminate returns, so events sent during
    // shutdown are recorded.
    serv->Close();
    if (o.finalize_svcd) r.finalized = serv->FinalizeSVCD();
    serv->Terminate();
    cp->Unadvise(cookie);
    r.events = sink->Events();
    // Lines starting with "E:" are the errors. Setting NOL_SHOW_TRACE adds every other trace line,
    // so tests that expect an empty list then fail on ordinary output.
    for (const std::string& l : trace->Lines())
        if (l.rfind("E:", 0) == 0 || getenv("NOL_SHOW_TRACE")) r.errors.push_back(l);
    // Read only after shutdown, when the writer is done with the file; a file that was never
    // created gives an empty stream.
    r.stream = read_file(r.path);
    r.parsed = esprobe::parse(r.stream);
    return r;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

bool ffmpeg_decode(const std::string& path, int32_t w, int32_t h,
                   std::vector<std::vector<uint8_t>>* frames, std::string* log) {
    const std::string out = path + ".yuv", err = path + ".log";
    // Passthrough keeps ffmpeg from repeating or dropping frames to fit a rate, so the output
    // count is the decoded count.
    const std::string cmd = "ffmpeg -nostdin -hide_banner -v error -err_detect explode -i '" +
                            path + "' -f rawvideo -pix_fmt yuv420p -fps_mode passthrough -y '" +
                            out + "' 2> '" + err + "'";
    const int rc = std::system(cmd.c_str());
    std::ifstream le(err);
    std::stringstream ls;
    ls << le.rdbuf();
    *log = ls.str();
    const std::vector<uint8_t> data = read_file(out);
    std::remove(out.c_str());
    std::remove(err.c_str());
    if (rc != 0) *log += "ffmpeg's exit status " + std::to_string(rc) + "\n";
    // Any message counts as failure even when the exit status is 0, and the caller's frames are
    // then left untouched.
    if (rc != 0 || !log->empty()) return false;
    // One 4:2:0 frame is a full luma plane and two quarter-size chroma planes: 176 x 128 takes
    // 33792 bytes. A partial frame at the end is dropped.
    const size_t size = size_t(w) * h * 3 / 2;
    frames->clear();
    for (size_t at = 0; at + size <= data.size(); at += size)
        frames->emplace_back(data.begin() + long(at), data.begin() + long(at + size));
    return true;
}

// Converts the Targa files to the layout ffmpeg_decode returns, so both lists can be compared
// frame by frame. An empty list means that ffmpeg failed.
std::vector<std::vector<uint8_t>> source_frames(const TargaRun& run) {
    const std::string out = run.dir() + "/source.yuv";
    const std::string cmd = "ffmpeg -nostdin -hide_banner -v error -i '" + run.dir() +
                            "/clip%04d.tga' -f rawvideo -pix_fmt yuv420p -y '" + out + "'";
    std::vector<std::vector<uint8_t>> frames;
    if (std::system(cmd.c_str()) != 0) return frames;
    const std::vector<uint8_t> data = read_file(out);
    const size_t size = size_t(run.w()) * run.h() * 3 / 2;
    for (size_t at = 0; at + size <= data.size(); at += size)
        frames.emplace_back(data.begin() + long(at), data.begin() + long(at + size));
    return frames;
}

std::string ffprobe_types(const std::string& path) {
    const std::string out = path + ".types";
    const std::string cmd =
        "ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 '" + path +
        "' > '" + out + "' 2>/dev/null";
    const int rc = std::system(cmd.c_str());
    std::ifstream in(out);
    std::string types, line;
    while (std::getline(in, line))
        if (!line.empty()) types += line[0];
    std::remove(out.c_str());
    return rc == 0 ? types : std::string();
}

// Returns the raw status from std::system, where only zero means success: on POSIX an exit code of
// 1 arrives as 256. Without a scratch folder it returns -1 and leaves the output unset.
int32_t run_command(const std::string& command, std::string* output) {
    const std::string folder = scratch_folder("nol_engine_cmd_");
    if (folder.empty()) return -1;
    const std::string out = folder + "/output";
    // The redirection binds to the last command only, so earlier commands in a list joined by
    // semicolons would not be captured.
    const int rc = std::system((command + " > '" + out + "' 2>&1").c_str());
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    *output = text.str();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return rc;
}

std::string ffprobe_streams(const std::string& path) {
    std::string out;
    if (run_command("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + path + "'",
                    &out) != 0)
        return "";
    std::string kinds, line;
    std::istringstream lines(out);
    while (std::getline(lines, line)) {
        // Cuts a trailing separator or carriage return, so "video," becomes "video"; the kinds are
        // then joined as in "video,audio".
        line = line.substr(0, line.find_first_of(", \r"));
        if (!line.empty()) kinds += (kinds.empty() ? "" : ",") + line;
    }
    return kinds;
}

std::string ffmpeg_errors(const std::string& path) {
    std::string out;
    const int32_t rc =
        run_command("ffmpeg -nostdin -hide_banner -v error -i '" + path + "' -f null -", &out);
    // An empty result means a decode without complaint. The status is put in front on failure, so
    // a tool that fails silently is not mistaken for success.
    return rc == 0 ? out : "exit status " + std::to_string(rc) + "\n" + out;
}

double psnr_luma(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t w,
                 int32_t h) {
    double sse = 0.0;
    const size_t n = size_t(w) * h;
    // Only the first w x h bytes are compared, which is the luma plane of a 4:2:0 frame.
    for (size_t i = 0; i < n && i < a.size() && i < b.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sse += d * d;
    }
    // Identical planes would divide by zero, so they get a fixed high value. For scale, an error
    // of 1 in every sample gives about 48.1 dB.
    if (sse == 0.0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(n) / sse);
}

}  // namespace enginetest
