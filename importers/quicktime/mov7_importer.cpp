// CNolMov7: opening the movie, the video track, frame sequencing, seeking and random access.

#include "mov7_importer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <numeric>

#include "mpeg_probe.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace nolqt {
namespace {

using nolavi::Format;

void Normalise(uint64_t* num, uint64_t* den) {
    // The gcd is 0 when both terms are 0, so dividing only when it exceeds 1 also keeps out a
    // division by zero. A zero numerator reduces cleanly: 0/25 becomes 0/1.
    const uint64_t g = std::gcd(*num, *den);
    if (g > 1) {
        *num /= g;
        *den /= g;
    }
}

// A 64-bit rate reduced to 32-bit terms.
void ReduceTo32(uint64_t num, uint64_t den, uint32_t* out_num, uint32_t* out_den) {
    // Both terms are divided by the same d, the smallest step that brings num under 32 bits:
    // 4294967296 gives d = 2 and num = 2147483648. The divisions truncate, so a rate reduced here
    // is approximate.
    if (num > 0xFFFFFFFFull) {
        const uint64_t d = num / 0xFFFFFFFFull + 1;
        num /= d;
        den /= d;
    }
    // The division above can take a small denominator down to 0, which would make the rate
    // unusable for the callers that divide by it.
    if (den == 0) den = 1;
    if (den > 0xFFFFFFFFull) den = 0xFFFFFFFFull;
    Normalise(&num, &den);
    *out_num = uint32_t(num);
    *out_den = uint32_t(den);
}

// Why a file the movie library found no movie in cannot be read: its top-level atoms are walked
// (size, then type; a size of 1 takes a 64-bit size after the type, 0 runs to the end) to tell a
// file cut short from one that is damaged or is no movie at all.
std::string WhyNoMovie(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "the file cannot be read";
    // Closes the file on each of the many returns below.
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    if (std::fseek(f, 0, SEEK_END) != 0) return "the file cannot be read";
    const long end_pos = std::ftell(f);
    if (end_pos < 0) return "the file cannot be read";
    const uint64_t end = uint64_t(end_pos);
    if (end == 0) return "the file is empty";
    bool movie_header = false;
    for (uint64_t at = 0; at < end;) {
        uint8_t head[16];
        if (std::fseek(f, long(at), SEEK_SET) != 0) return "the file cannot be read";
        const size_t got = std::fread(head, 1, sizeof head, f);
        // Eight bytes are the least an atom can have: four of size, four of type. At offset 0 this
        // means a tiny file, further on a file that stops within a header.
        if (got < 8) {
            if (at == 0) return "the file is too short to be a movie";
            return "the file is cut short inside an atom's header at byte " + std::to_string(at);
        }
        char type[5] = {char(head[4]), char(head[5]), char(head[6]), char(head[7]), 0};
        // An atom type is expected to be four printable ASCII characters. Anything else means the
        // walk has landed on data that is not an atom header.
        for (int k = 0; k < 4; ++k)
            if (head[4 + k] < 0x20 || head[4 + k] > 0x7e)
                return "the file is damaged or is not a movie";
        uint64_t size = (uint64_t(head[0]) << 24) | (uint64_t(head[1]) << 16) |
                        (uint64_t(head[2]) << 8) | uint64_t(head[3]);
        uint64_t header = 8;
        if (size == 1) {
            if (got < 16)
                return "the file is cut short inside an atom's header at byte " +
                       std::to_string(at);
            // The 64-bit size is big-endian in bytes 8 to 15, and it counts the 16 header bytes as
            // well, hence the larger minimum checked below.
            size = 0;
            for (int k = 8; k < 16; ++k) size = (size << 8) | head[k];
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        // Besides rejecting nonsense, this guarantees that each round moves forward by at least 8
        // bytes, so the walk ends.
        if (size < header) return "the file is damaged or is not a movie";
        // A movie begins with one of the atoms a file may start with.
        static constexpr const char* kFirst[] = {"ftyp", "moov", "mdat", "free", "skip", "wide",
                                                 "pnot", "uuid", "junk", "styp", "pdin"};
        if (at == 0 && std::none_of(std::begin(kFirst), std::end(kFirst),
                                    [&](const char* t) { return std::strcmp(t, type) == 0; }))
            return "the file is damaged or is not a movie";
        if (std::strcmp(type, "moov") == 0) movie_header = true;
        // The loop condition keeps `at` below `end`, so the subtraction cannot wrap. With at = 32,
        // size = 1000 and end = 500, 1000 exceeds 468 and the atom is reported as ending at byte
        // 1032.
        if (size > end - at)
            return "the file is cut short: its \"" + std::string(type) + "\" atom ends at byte " +
                   std::to_string(at + size) + ", past the file's end at byte " +
                   std::to_string(end);
        at += size;
    }
    if (!movie_header)
        return "the file holds no movie header (\"moov\" atom): it is cut short or damaged";
    // The atoms are whole and a "moov" is among them, yet the library found no movie, so the
    // damage must lie deeper than this walk looks.
    return "the file is damaged or is not a movie";
}

}  // namespace

// ---- The samples in display order ----

void MovieSampleWalker::Reset(const std::vector<media::MovieVideoSample>* samples) {
    // The walker borrows the vector and reads it on later calls. It must be reset to null before
    // the movie that owns the samples goes away, which is why ForgetVideo() runs ahead of each
    // movie reset.
    samples_ = samples;
    display_order_.clear();
    rank_.clear();
    if (!samples) return;
    display_order_.resize(samples->size());
    std::iota(display_order_.begin(), display_order_.end(), 0u);
    // Sorting indexes leaves the stored order untouched, and stability keeps samples of equal
    // display time in stored order. Stored display times 0, 3, 1, 2 give the display order 0, 2,
    // 3, 1.
    std::stable_sort(display_order_.begin(), display_order_.end(), [&](uint32_t a, uint32_t b) {
        return (*samples)[a].display_time < (*samples)[b].display_time;
    });
    rank_.resize(samples->size());
    // The inverse of display_order_, from stored index to display position. For the order 0, 2, 3,
    // 1 the ranks are 0, 3, 1, 2.
    for (uint32_t k = 0; k < display_order_.size(); ++k) rank_[display_order_[k]] = k;
}

// Steps through display times rather than samples: the search wants a time strictly later than
// `from`, so further samples sharing that time are passed over and a caller feeding back each
// start makes progress. The outputs stay untouched when it returns false.
bool MovieSampleWalker::NextSample(bool first, int64_t from, int64_t* start, int64_t* duration) {
    if (!samples_ || display_order_.empty()) return false;
    auto after = [&](int64_t t, uint32_t i) { return t < (*samples_)[i].display_time; };
    auto at = first ? display_order_.begin()
                    : std::upper_bound(display_order_.begin(), display_order_.end(), from, after);
    if (at == display_order_.end()) return false;
    *start = (*samples_)[*at].display_time;
    *duration = (*samples_)[*at].duration;
    return true;
}

// Returns the zero-based stored index of the sample on screen at t, or -1. Of several samples
// starting at the same time the last one stored is taken.
int64_t MovieSampleWalker::ShownAt(int64_t t) const {
    if (!samples_ || display_order_.empty() || t < 0) return -1;
    auto after = [&](int64_t x, uint32_t i) { return x < (*samples_)[i].display_time; };
    auto at = std::upper_bound(display_order_.begin(), display_order_.end(), t, after);
    if (at == display_order_.begin()) return -1;
    const uint32_t i = *(at - 1);
    const media::MovieVideoSample& s = (*samples_)[i];
    // The interval is half-open, and gaps belong to no sample. With one sample at 0 lasting 100
    // and the next at 150, t = 99 finds the first and t = 100 finds nothing.
    return t < s.display_time + s.duration ? int64_t(i) : -1;
}

// Takes and returns stored indexes, going through the rank to find the neighbour on screen. In the
// display order 0, 2, 3, 1 sample 2 is followed by 3, and sample 1 by -1.
int64_t MovieSampleWalker::ShownAfter(uint32_t index) const {
    if (index >= rank_.size() || rank_[index] + 1 >= display_order_.size()) return -1;
    return display_order_[rank_[index] + 1];
}

int64_t MovieSampleWalker::ShownKth(int64_t k) const {
    if (k < 0 || uint64_t(k) >= display_order_.size()) return -1;
    return display_order_[size_t(k)];
}

// Undoes ShownKth(): stored index in, display position out, or -1 when the index is out of range.
int64_t MovieSampleWalker::RankOf(uint32_t index) const {
    return index < rank_.size() ? int64_t(rank_[index]) : -1;
}

// ---- The object ----

CNolMov7::~CNolMov7() { Close(); }

// The cast matters because each base can sit at its own address within the object. The caller gets
// a bare pointer and must use it as exactly the interface it asked for. No reference is counted
// here.
void* CNolMov7::GetInterface(REFIID riid) {
    if (riid == IID_INolImp) return static_cast<INolImp*>(this);
    if (riid == IID_INolImp2) return static_cast<INolImp2*>(this);
    if (riid == IID_INolImpEx) return static_cast<INolImpEx*>(this);
    if (riid == IID_INolImpEx2) return static_cast<INolImpEx2*>(this);
    if (riid == IID_INolImpEx3) return static_cast<INolImpEx3*>(this);
    return nullptr;
}

HRESULT CNolMov7::SetTracer(INolTrace* p) { return services_.SetTracer(p); }
HRESULT CNolMov7::SetProfiler(INolProfile* p) { return services_.SetProfiler(p); }

// A missing value counts as off, the same as a stored 0. OpenVideo() reads the setting, so a
// change takes effect the next time the video is opened.
bool ReadQtReadMethod() {
    DWORD value = 0;
    return RegGetDword(HKEY_CURRENT_USER, "Software\\Orvane\\Veltrane Encoder", "qtreadmethod",
                       &value) == ERROR_SUCCESS &&
           value != 0;
}

// ---- Opening ----

HRESULT CNolMov7::Open(BSTR path) {
    // State of the previous file goes first, users before owner: the session, the walker and the
    // sound extraction are dropped ahead of the movie.
    CloseVideo();
    extraction_.reset();
    movie_.reset();
    audio_format_ = media::AudioStreamBasicDescription{};
    extraction_flags_ = 0;
    last_left_ = last_right_ = 0;
    path_ = path ? BstrToUtf8(path) : std::string();
    if (path_.size() > 259) path_.resize(259);
    // Refused before the movie library gets to open the path.
    if (nolavi::RefusedAsNotRegularFile(path_, services_)) return E_FAIL;
    const int e = media::Movie::Open(path_, &movie_);
    if (e != media::kMovieNoErr) {
        std::string text = Format("NewMovieFromProperties(\"%s\") failed: %d", path_.c_str(), e);
        if (e == media::kMovieNoMovieFound) text += ": " + WhyNoMovie(path_);
        services_.Error(text);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CNolMov7::Close() {
    CloseVideo();
    CloseAudio();
    return S_OK;
}

HRESULT CNolMov7::GetFileInfo(BSTR path, VideoInfo* pvinfo, AudioInfo* painfo) {
    return GetFileInfo2(path, pvinfo, painfo, nullptr, nullptr, nullptr);
}

// Runs a whole open, query and close cycle on this object, so whatever movie it had open before is
// replaced. Null output pointers are allowed: locals stand in for them, since GetVideoInfo()
// rejects null.
HRESULT CNolMov7::GetFileInfo2(BSTR path, VideoInfo* pvinfo, AudioInfo* painfo, TimeCodeD* tcd,
                               TimeCode* tc, LONG* frameNum) {
    HRESULT hr = Open(path);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = OpenVideo())) return hr;
    VideoInfo v{};
    if (FAILED(hr = GetVideoInfo(pvinfo ? pvinfo : &v))) return hr;
    if (tcd || tc || frameNum) {
        TimeCodeD d{};
        TimeCode t{};
        LONG n = 0;
        GetInitialTimeCode(tcd ? tcd : &d, tc ? tc : &t, frameNum ? frameNum : &n);
    }
    // The result is dropped on purpose of flow: failing to open the sound does not end the call,
    // and GetAudioInfo() below decides whether it succeeds.
    OpenAudio();
    AudioInfo a{};
    if (FAILED(hr = GetAudioInfo(painfo ? painfo : &a))) return hr;
    Close();
    return S_OK;
}

void CNolMov7::DisposeMovie() {
    // Must come before the reset, because the walker points into the movie's samples and the
    // session was created on the movie.
    ForgetVideo();
    movie_.reset();
}

// Gives the movie up entirely, so OpenVideo() then reports that no file is open until Open()
// succeeds again. It returns E_FAIL so that callers can return its result directly.
HRESULT CNolMov7::FailOpenVideo(const std::string& message) {
    DisposeMovie();
    services_.Error(message);
    return E_FAIL;
}

// Takes size and rate from the MPEG data instead of the movie library. The nonzero source_num_ it
// leaves behind stops OpenVideo() from putting the rate derived from the sample table in its
// place.
HRESULT CNolMov7::ApplyMpegInfo() {
    uint32_t h = 0, v = 0, code = 0;
    const std::u16string wide = Utf8ToUtf16(path_);
    if (FAILED(GetMpegInfo(wide.c_str(), &h, &v, &code)))
        return FailOpenVideo("GetMpegInfo() failed.");
    // The movie library's own MPEG sizes are not always the sequence header's.
    if (h != width_ || v != height_) {
        width_ = h;
        height_ = v;
    }
    static constexpr uint32_t kRates[9][2] = {{0, 0},  {24000, 1001}, {24, 1},
                                              {25, 1}, {30000, 1001}, {30, 1},
                                              {50, 1}, {60000, 1001}, {60, 1}};
    // Entry 0 of the table is a filler, so codes 1 to 8 are valid. Code 4, for example, selects
    // 30000/1001.
    if (code < 1 || code > 8)
        return FailOpenVideo(Format("Invalid frame rate index: %d", int(code)));
    source_num_ = kRates[code][0];
    source_den_ = kRates[code][1];
    return S_OK;
}

HRESULT CNolMov7::OpenVideo() {
    if (!movie_) {
        services_.Error("File is not opened.");
        return E_FAIL;
    }
    // Clears what an earlier OpenVideo() left, including video_open_, so a failure further down
    // leaves the cursors returning nothing.
    ForgetVideo();
    // Zero marks the rate as not yet known; it is tested again after the sample table is built.
    source_num_ = 0;
    source_den_ = 1;
    if (!movie_->HasVideoTrack()) {
        services_.Error("Could not find a video track in the movie.");
        return E_FAIL;
    }
    // A negative size would turn into a huge unsigned one, so it is raised to 0 and left to the
    // size check.
    width_ = uint32_t(std::max(movie_->width(), 0));
    height_ = uint32_t(std::max(movie_->height(), 0));
    codec_type_ = movie_->description().compression_type;
    if (movie_->IsMpeg()) {
        HRESULT hr = ApplyMpegInfo();
        if (FAILED(hr)) return hr;
    }
    // The declared size is judged before the samples are indexed or any frame memory is taken.
    if (FAILED(nolavi::CheckFrameSize(width_, height_, services_))) return E_FAIL;
    const int e = movie_->IndexVideo();
    if (e != media::kMovieNoErr) {
        DisposeMovie();
        services_.Error(Format("GetMediaSampleCount() failed : error = %d", e));
        services_.Error(
            "The times of the stored video frames cannot be put in order (the file is damaged).");
        return E_FAIL;
    }
    sample_count_ = uint32_t(movie_->samples().size());
    HRESULT hr = CheckStoredFrames();
    if (FAILED(hr)) return hr;
    // Four bytes for each pixel of the padded rows, enough for either output format at 2 or 3
    // bytes. Rows of 720 pixels by 576 lines take 180 * 576 * 16 = 1658880 bytes.
    const size_t buffer = size_t(RowPixels()) / 4 * height_ * 16;
    if (!conversion_.Reserve(buffer) || !scratch_.Renew(buffer) || !repeat_.Renew(buffer))
        return E_OUTOFMEMORY;
    media_time_scale_ = movie_->time_scale();
    // The walker has to hold the samples before the table is initialised, since the table is given
    // the walker to work from.
    walker_.Reset(&movie_->samples());
    uint64_t num = 0, den = 0;
    hr = table_.Init(&walker_, media_time_scale_, &sample_count_, path_, &num, &den);
    if (hr == E_FAIL) services_.Error("The video track has no frames with a duration.");
    if (FAILED(hr)) return hr;
    // An MPEG rate set earlier wins; otherwise the rate worked out by the table is used.
    if (source_num_ == 0) {
        source_num_ = num;
        source_den_ = den ? den : 1;
    }
    ReduceTo32(source_num_, source_den_, &rate_num_, &rate_den_);
    // Set once all that can fail has passed, because AtNumber() and the other cursor methods trust
    // this flag.
    video_open_ = true;
    SelectDecoder();
    read_every_sample_ = ReadQtReadMethod();
    return S_OK;
}

HRESULT CNolMov7::CloseVideo() {
    ForgetVideo();
    // The movie goes with the last of video and sound.
    if (!extraction_) movie_.reset();
    return S_OK;
}

// Drops all that depends on the movie but not the movie itself. The cached frame pointer has to go
// too: it points into scratch_ or repeat_, which OpenVideo() renews.
void CNolMov7::ForgetVideo() {
    session_.reset();
    session_format_ = 0;
    sample_.clear();
    // clear() alone keeps the capacity, which can be the size of a whole stored frame.
    sample_.shrink_to_fit();
    table_.Reset();
    walker_.Reset(nullptr);
    last_shown_ = -1;
    cached_frame_ = nullptr;
    frames_delivered_ = 0;
    frame_position_ = 0.0;
    video_open_ = false;
}

// The decoder and the frame length must change together, as cached frames are copied by that
// length. Four pixels take 8 bytes in YUY2 and 12 in RGB24, so 720 by 576 gives 829440 or 1244160
// bytes.
void CNolMov7::SelectDecoder() {
    decoder_ = pixel_format_ == PF_YUY2 ? &CNolMov7::DecodeFrameYuy2 : &CNolMov7::DecodeFrameRgb24;
    frame_length_ = RowPixels() / 4 * height_ * (pixel_format_ == PF_YUY2 ? 8 : 12);
}

HRESULT CNolMov7::GetVideoInfo(VideoInfo* v) {
    if (!v) return E_POINTER;
    *v = VideoInfo{};
    v->duration.num = table_.total_duration();
    v->duration.den = media_time_scale_;
    v->frate.num = rate_num_;
    v->frate.den = rate_den_;
    v->width = LONG(width_);
    v->height = LONG(height_);
    // The pitch covers the padded row, not the visible width; Decode() fills the difference with
    // zeros.
    v->step = LONG(RowPixels() * (pixel_format_ == PF_YUY2 ? 2 : 3));
    v->fcc0 = v->fcc1 = codec_type_;
    v->origin = TopLeft;
    v->format = pixel_format_ == PF_YUY2 ? PF_YUY2 : PF_RGB24;
    return S_OK;
}

HRESULT CNolMov7::SetPixelFormat(PixelFormat format) {
    // A request for 32-bit RGB is accepted but delivers 24-bit frames, and GetVideoInfo() reports
    // them as such.
    if (format == PF_RGB24 || format == PF_RGB32)
        pixel_format_ = PF_RGB24;
    else if (format == PF_YUY2)
        pixel_format_ = PF_YUY2;
    else
        return E_INVALIDARG;
    SelectDecoder();
    return S_OK;
}

// Type 0 returns to the source's own rate, types 1 to 5 pick a fixed one. Frames are then repeated
// or skipped by GetFrame() to match.
HRESULT CNolMov7::SetFrameRate(int type) {
    static constexpr uint32_t kRates[6][2] = {{0, 0},        {24000, 1001}, {24000, 1000},
                                              {25000, 1000}, {30000, 1001}, {30000, 1000}};
    if (type < 0 || type > 5) return E_INVALIDARG;
    uint32_t num = 0, den = 1;
    if (type == 0) {
        ReduceTo32(source_num_, source_den_, &num, &den);
    } else {
        ReduceTo32(kRates[type][0], kRates[type][1], &num, &den);
    }
    // At 25 frames a second position 50 is 2 s; changing to 30 gives 50 * 30 / 25 = 60, still 2 s.
    // The result can be fractional, which is why the position is a double. A zero rate on either
    // side has no time to keep.
    if ((num != rate_num_ || den != rate_den_) && rate_num_ && num) {
        // The next frame keeps its time.
        frame_position_ = frame_position_ * (double(rate_den_) * num) / (double(rate_num_) * den);
    }
    rate_num_ = num;
    rate_den_ = den;
    return S_OK;
}

// ---- Cursors ----

SampleCursor CNolMov7::AtNumber(int64_t n) const {
    SampleCursor c;
    // Numbers count stored samples from 1. Anything out of range yields the default cursor, which
    // callers detect with valid().
    if (!movie_ || !video_open_ || n <= 0 || n > int64_t(movie_->samples().size())) return c;
    const media::MovieVideoSample& s = movie_->samples()[size_t(n - 1)];
    c.number = n;
    c.decode_time = s.decode_time;
    c.display_time = s.display_time;
    c.duration = s.duration;
    return c;
}

SampleCursor CNolMov7::AtDisplayTime(int64_t t) const {
    if (!video_open_) return SampleCursor{};
    // A negative time, such as the -1 that last_shown_ holds when nothing was shown, and a time
    // inside a gap both end up as an invalid cursor.
    const int64_t i = walker_.ShownAt(t);
    return i < 0 ? SampleCursor{} : AtNumber(i + 1);
}

SampleCursor CNolMov7::AtDisplayIndex(int64_t k) const {
    if (!video_open_) return SampleCursor{};
    const int64_t i = walker_.ShownKth(k);
    return i < 0 ? SampleCursor{} : AtNumber(i + 1);
}

// The display time of output frame j.
int64_t CNolMov7::OutputTime(double j) {
    // In this mode j counts samples, not frames at the output rate, so the time comes straight
    // from the table.
    if (read_every_sample_) return table_.TimeAt(std::min<int64_t>(int64_t(j), sample_count_));
    if (rate_num_ == 0) return -1;
    // Adding half the divisor rounds to the nearest unit. With a time scale of 1000 at 30/1, frame
    // 2 is (2000 + 15) / 30, cut to 67, where plain truncation would give 66.
    return int64_t((double(media_time_scale_) * j * rate_den_ + rate_num_ / 2) / rate_num_);
}

// Decode() calls this after each success, so decoding moves the sequential position whoever asked
// for the frame. Advance() does the same for repeats, without reporting a frame read.
void CNolMov7::Counted() {
    ++frames_delivered_;
    frame_position_ += 1.0;
    services_.FrameRead();
}

void CNolMov7::Advance() {
    ++frames_delivered_;
    frame_position_ += 1.0;
}

void CNolMov7::CacheFrame(const uint8_t* frame, uint8_t* into) {
    // SeekVideo() decodes straight into the cache buffer and passes it as both arguments; memcpy
    // must not be given overlapping memory.
    if (frame != into) std::memcpy(into, frame, frame_length_);
    cached_frame_ = into;
}

// ---- Sequential frames ----

HRESULT CNolMov7::GetFrame(unsigned char* pbuf, LONG* is_key_frame) {
    if (is_key_frame) *is_key_frame = 1;
    if (!video_open_) return S_FALSE;
    if (!pbuf) return E_POINTER;
    const double j = read_every_sample_ ? double(frames_delivered_) : frame_position_;
    const SampleCursor cur = AtDisplayTime(OutputTime(j));
    if (!cur.valid() || cur.display_time < 0) return S_FALSE;
    if (!read_every_sample_ && uint64_t(cur.display_time) >= table_.total_duration())
        return S_FALSE;
    // Looking one output frame ahead tells whether this picture will be needed again. With a time
    // scale of 600, 24 fps samples and 30 fps output, frames 0 and 1 fall at 0 and 20, both inside
    // the first sample, which lasts 25.
    const SampleCursor next = AtDisplayTime(OutputTime(j + 1.0));
    // The same picture again: the kept copy is delivered and nothing is read or decoded.
    if (cur.display_time == last_shown_ && cached_frame_) {
        std::memcpy(pbuf, cached_frame_, frame_length_);
        Advance();
        return S_OK;
    }
    HRESULT hr = DeliverFrame(cur, pbuf);
    // S_FALSE passes through as the end of the video, and last_shown_ keeps its value because no
    // new picture was produced.
    if (hr != S_OK) return hr;
    last_shown_ = cur.display_time;
    if (next.valid() && next.display_time == cur.display_time) CacheFrame(pbuf, repeat_.data());
    return S_OK;
}

// Reads and decodes the cursor's sample into `dest` (one counted frame).
HRESULT CNolMov7::DeliverFrame(const SampleCursor& c, uint8_t* dest) {
    uint32_t flags = 0;
    // GetVideo() must come first: it sets current_ and, for stored formats, sample_, which the
    // decoder then works on.
    HRESULT hr = GetVideo(c, &flags);
    if (hr == S_FALSE) return S_FALSE;
    if (FAILED(hr)) return hr;
    return DecodeSample(c, dest);
}

HRESULT CNolMov7::RewindVideo() {
    frames_delivered_ = 0;
    frame_position_ = 0.0;
    return S_OK;
}

HRESULT CNolMov7::SeekVideo(LONG index, unsigned char*) {
    if (index < 0) return E_INVALIDARG;
    // No frame precedes the first one, so nothing is decoded ahead.
    if (index == 0) {
        last_shown_ = -1;
        frames_delivered_ = 0;
        frame_position_ = 0.0;
        return S_OK;
    }
    if (!video_open_) return S_FALSE;
    int64_t target_time = 0;
    if (read_every_sample_) {
        target_time = table_.TimeAt(index - 1);
        if (target_time < 0) return S_FALSE;
    } else {
        if (rate_num_ == 0) return S_FALSE;
        // Same rounding as OutputTime(), in integers, for the frame before the requested position:
        // a seek to 10 looks up frame 9.
        target_time = int64_t(
            (uint64_t(media_time_scale_) * rate_den_ * uint64_t(index - 1) + rate_num_ / 2) /
            rate_num_);
    }
    if (uint64_t(target_time) >= table_.total_duration()) return S_FALSE;
    const SampleCursor target = AtDisplayTime(target_time);
    if (!target.valid()) return S_FALSE;
    const SampleCursor last = AtDisplayTime(last_shown_);
    // A decode is saved when the picture before the position is the one already cached.
    if (!(last.valid() && last.number == target.number && cached_frame_)) {
        // The frame before the position is decoded ahead, so that a repeat of it needs no
        // decode.
        HRESULT hr = DeliverFrame(target, scratch_.data());
        if (hr != S_OK) return hr;
        CacheFrame(scratch_.data(), scratch_.data());
        last_shown_ = target.display_time;
    }
    // Set after the decode, which has itself advanced both counters by one.
    frames_delivered_ = uint32_t(index);
    frame_position_ = double(index);
    return S_OK;
}

// ---- Random access ----

HRESULT CNolMov7::RandomAccess(const SampleCursor& c, unsigned char* pbuf, FrameInfo* info) {
    if (!pbuf) return E_POINTER;
    uint32_t flags = 0;
    HRESULT hr = GetVideo(c, &flags);
    if (FAILED(hr)) return hr;
    // S_FALSE means the end for sequential reading, but here a particular frame was asked for, so
    // it becomes a failure.
    if (hr == S_FALSE) return E_FAIL;
    if (info) {
        info->time = c.display_time;
        // The index reported is the display position, matching what GetFrameByIndex() accepts, not
        // the stored number.
        info->idx = LONG(walker_.RankOf(uint32_t(c.number - 1)));
        info->scale = LONG(media_time_scale_);
        info->duration = c.duration;
    }
    hr = DecodeSample(c, pbuf);
    if (hr == S_FALSE) return E_FAIL;  // past the end of a file cut short
    if (hr != S_OK) return hr;
    // Recorded so that a following GetFrame() or SeekVideo() that lands on this picture can use
    // the copy.
    last_shown_ = c.display_time;
    CacheFrame(pbuf, repeat_.data());
    return S_OK;
}

// Frame indexes count the pictures in the order they are shown (the stored order differs for
// streams with B pictures), as the frame/time conversions do.
HRESULT CNolMov7::GetFrameByIndex(LONG idx, unsigned char* pbuf, FrameInfo* info) {
    const SampleCursor c = AtDisplayIndex(idx);
    if (!c.valid()) return E_FAIL;
    return RandomAccess(c, pbuf, info);
}

HRESULT CNolMov7::GetFrameByTime(LONGLONG time, LONG scale, unsigned char* pbuf, FrameInfo* info) {
    if (scale <= 0) return E_INVALIDARG;
    // Converts to media time units, rounded to the nearest: 1001 at scale 30000 with a media scale
    // of 600 is (600600 + 15000) / 30000, cut to 20.
    const int64_t t = (time * int64_t(media_time_scale_) + scale / 2) / scale;
    if (t < 0 || uint64_t(t) >= table_.total_duration()) return E_FAIL;
    const SampleCursor c = AtDisplayTime(t);
    if (!c.valid()) return E_FAIL;
    return RandomAccess(c, pbuf, info);
}

// ---- Frame numbers and times ----

HRESULT CNolMov7::GetFrameCount(LONG* cnt) {
    if (!cnt) return E_POINTER;
    *cnt = LONG(sample_count_);
    return S_OK;
}

HRESULT CNolMov7::TimeToFrame(LONGLONG time, LONG scale, LONG* frame) {
    if (!frame) return E_POINTER;
    if (scale <= 0) return E_INVALIDARG;
    *frame = LONG(table_.TimeToNearestSample(time, scale));
    return S_OK;
}

HRESULT CNolMov7::FrameToTime(LONG frame, LONGLONG* time, LONG* scale) {
    if (!time || !scale) return E_POINTER;
    if (frame < 0 || uint32_t(frame) >= sample_count_) return E_INVALIDARG;
    *scale = LONG(media_time_scale_);
    // Frame 0 is reported at time 0 without consulting the table, whereas IndexToTime() gives the
    // first picture's own display time.
    if (frame == 0) {
        *time = 0;
        return S_OK;
    }
    int64_t t = 0;
    int32_t s = 0, d = 0;
    HRESULT hr = table_.IndexToEntry(frame, &t, &s, &d);
    *time = t;
    return hr;
}

// Finds the picture on screen at the given time, as a display position. A time inside a gap gives
// -1 and E_FAIL.
HRESULT CNolMov7::TimeToIndex(LONGLONG time, LONG scale, LONG* frame) {
    if (!frame) return E_POINTER;
    if (scale <= 0) return E_INVALIDARG;
    const int64_t t = (time * int64_t(media_time_scale_) + scale / 2) / scale;
    const uint64_t total = table_.total_duration();
    if (t < 0 || uint64_t(t) > total) {
        *frame = -1;
        return E_FAIL;
    }
    // The exact end of the video maps to one past the last index, and IndexToTime() accepts that
    // value in return, so an end position survives the round trip.
    if (uint64_t(t) == total) {
        *frame = LONG(sample_count_);
        return S_OK;
    }
    const SampleCursor c = AtDisplayTime(t);
    *frame = c.valid() ? LONG(walker_.RankOf(uint32_t(c.number - 1))) : -1;
    return c.valid() ? S_OK : E_FAIL;
}

HRESULT CNolMov7::IndexToTime(LONG frame, LONGLONG* time, LONG* scale) {
    if (!time || !scale) return E_POINTER;
    *time = 0;
    if (frame < 0 || uint32_t(frame) > sample_count_) return E_FAIL;
    if (uint32_t(frame) == sample_count_) {
        *time = LONGLONG(table_.total_duration());
        *scale = LONG(media_time_scale_);
        return S_OK;
    }
    const SampleCursor c = AtDisplayIndex(frame);
    if (!c.valid()) return E_FAIL;
    *time = c.display_time;
    *scale = LONG(media_time_scale_);
    return S_OK;
}

}  // namespace nolqt
