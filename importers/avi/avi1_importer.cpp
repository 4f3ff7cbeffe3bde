// CNolAVI1: opening through the movie library, video with the frame map, and stored sound.

#include "avi1_importer.h"

#include <algorithm>
#include <cstring>

#include "NolUtils.h"

namespace nolavi {
namespace {

constexpr DWORD kYuy2 = MakeFourCC('Y', 'U', 'Y', '2');
// The largest stream format read (a BITMAPINFOHEADER with 256 palette entries, a WAVEFORMATEX
// with its extra bytes).
constexpr LONG kMaxVideoFormat = 1064;
constexpr LONG kMaxAudioFormat = 80;

// A negative height marks a picture stored top row first; the sizes need only its magnitude, so
// -480 gives 480. INT32_MIN has no positive counterpart in 32 bits and negating it would overflow,
// so it becomes INT32_MAX.
LONG AbsHeight(LONG h) { return h < 0 ? (h == INT32_MIN ? INT32_MAX : -h) : h; }

// Every format other than the two RGB ones counts as two bytes a pixel, which is right for
// PF_YUY2. A new format of another size needs its own case here, since FrameSize() and the row
// step are built on this.
int BytesPerPixel(PixelFormat f) { return f == PF_RGB24 ? 3 : f == PF_RGB32 ? 4 : 2; }

// The cast to uint32_t comes first so that a negative result is not sign-extended where long has
// 64 bits: E_FAIL prints as 0x80004005, not with eight more F digits in front.
std::string Hex(HRESULT hr) { return Format("0x%08lX", (unsigned long)uint32_t(hr)); }

}  // namespace

CNolAVI1::~CNolAVI1() { Close(); }

// Each cast picks the base that belongs to the identifier; with several interface bases the
// addresses can differ, so returning plain `this` would hand out the wrong table of methods. Null
// means the interface is not offered.
void* CNolAVI1::GetInterface(REFIID riid) {
    if (riid == IID_INolImp) return static_cast<INolImp*>(this);
    if (riid == IID_INolImpEx) return static_cast<INolImpEx*>(this);
    if (riid == IID_INolImpEx2) return static_cast<INolImpEx2*>(this);
    if (riid == IID_INolImpEx3) return static_cast<INolImpEx3*>(this);
    return nullptr;
}

// ---- Opening ----

HRESULT CNolAVI1::Open(BSTR path) {
    k_ = 0;
    // Opening puts the wanted format back to YUY2, so SetPixelFormat takes effect only between
    // Open and OpenVideo, where NegotiateOutput reads it.
    requested_ = PF_YUY2;
    const std::string p = path ? BstrToUtf8(path) : std::string();
    if (RefusedAsNotRegularFile(p, services_)) return E_FAIL;
    std::string why;
    HRESULT hr = media::MovieFile::Open(p, &file_, &why);
    if (FAILED(hr)) {
        services_.Error(Format("AVIFileOpen(\"%s\") : error ", p.c_str()) + Hex(hr));
        if (!why.empty()) services_.Error(why);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CNolAVI1::Close() {
    CloseVideo();
    CloseAudio();
    file_.reset();
    return S_OK;
}

HRESULT CNolAVI1::SetTracer(INolTrace* p) { return services_.SetTracer(p); }
HRESULT CNolAVI1::SetProfiler(INolProfile* p) { return services_.SetProfiler(p); }

// Borrows this object's own file and stream state for a short look, so it refuses to run while a
// file is open and closes everything before it returns. A stream that is absent or cannot be
// opened leaves its structure zeroed, and the call still succeeds.
HRESULT CNolAVI1::GetFileInfo(BSTR path, VideoInfo* pvinfo, AudioInfo* painfo) {
    if (file_) return E_UNEXPECTED;
    if (!pvinfo && !painfo) return S_OK;
    HRESULT hr = Open(path);
    if (FAILED(hr)) return hr;
    if (pvinfo) {
        *pvinfo = VideoInfo{};
        if (SUCCEEDED(OpenVideo())) GetVideoInfo(pvinfo);
    }
    if (painfo) {
        *painfo = AudioInfo{};
        if (OpenAudio() == S_OK) GetAudioInfo(painfo);
    }
    Close();
    return S_OK;
}

// Frames by which the stream's start exceeds its initial frames. The comparison keeps the unsigned
// subtraction from wrapping: start 5 with 2 initial frames gives 3, start 2 with 5 gives 0.
uint32_t CNolAVI1::lead() const {
    return vinfo_.dwStart > vinfo_.dwInitialFrames ? vinfo_.dwStart - vinfo_.dwInitialFrames : 0;
}

// The read position must stay below this value. It is summed in 64 bits because two 32-bit header
// fields could wrap: length 100 with start 5 gives 105.
uint64_t CNolAVI1::stream_end() const { return uint64_t(vinfo_.dwLength) + vinfo_.dwStart; }

// ---- Video ----

HRESULT CNolAVI1::OpenVideo() {
    read_pos_ = 0;
    if (!file_) {
        services_.Error("File is not opened.");
        return E_FAIL;
    }
    video_.reset();
    HRESULT hr = file_->GetStream(streamtypeVIDEO, 0, &video_);
    if (FAILED(hr)) {
        services_.Error(Format("Error : could not find video stream: %s.", Hex(hr).c_str()));
        return hr;
    }
    vinfo_ = video_->Info();
    // Rate and scale become the two halves of the frame rate, and the rate is also the denominator
    // of the duration, so a zero in either is refused before anything uses them.
    if (vinfo_.dwRate == 0 || vinfo_.dwScale == 0) {
        services_.Error("The video stream has no frame rate.");
        video_.reset();
        return E_FAIL;
    }
    if (!map_.Reset(lead(), vinfo_.dwLength)) {
        video_.reset();
        return E_OUTOFMEMORY;
    }
    k_ = 0;
    // Zeroed so that a format shorter than the header leaves the missing fields at 0 rather than
    // at stack garbage. Only the header part is kept in src_bmi_ afterwards.
    uint8_t format[kMaxVideoFormat] = {};
    LONG format_size = kMaxVideoFormat;
    hr = video_->ReadFormat(format, &format_size);
    if (FAILED(hr)) {
        services_.Error("AVIStreamReadFormat: error " + Hex(hr));
        video_.reset();
        return hr;
    }
    std::memcpy(&src_bmi_, format, sizeof(src_bmi_));
    const BITMAPINFOHEADER& b = src_bmi_;
    // The dimensions are checked before any buffer size is computed from them; NegotiateOutput
    // multiplies them in 32 bits.
    if (FAILED(CheckFrameSize(b.biWidth, AbsHeight(b.biHeight), services_))) {
        video_.reset();
        return E_FAIL;
    }
    out_bmi_ = b;
    // Stored pixels are assumed at first. StoredFrameFormat answers S_FALSE when a codec is
    // needed, which FAILED() would not catch, so it is tested by itself; OpenDecompressor then
    // replaces the reader, the format and the origin set here.
    reader_ = FrameReader::kStored;
    origin_ = TopLeft;
    hr = StoredFrameFormat(b, b.biHeight < 0, services_, &out_format_, &origin_);
    if (hr == S_FALSE) hr = OpenDecompressor();
    if (FAILED(hr)) {
        video_.reset();
        return hr;
    }
    hr = AllocateBuffers();
    if (FAILED(hr)) {
        // The codec has already begun by now, so it has to be ended as well. A failure to end it
        // is only a warning, because the buffer failure is what the caller gets.
        EndDecompressor(false);
        video_.reset();
    }
    return hr;
}

// Looks for a codec in three steps: by the stream's handler code when it has one, by the
// compression code of the format, and last by asking for any codec that accepts the header. It
// then settles the output format before starting the codec, because Begin needs the final
// out_bmi_.
HRESULT CNolAVI1::OpenDecompressor() {
    reader_ = FrameReader::kDecompress;
    const DWORD compression = src_bmi_.biCompression;
    const DWORD handler = vinfo_.fccHandler;
    services_.Trace(Format("biCompression   = %s\nfccHandler      = %s",
                           FourCCText(compression).c_str(), FourCCText(handler).c_str()));
    EndDecompressor(false);
    if (handler) decompressor_ = media::VideoDecompressor::Open(handler);
    if (!decompressor_) decompressor_ = media::VideoDecompressor::Open(compression);
    if (!decompressor_) decompressor_ = media::VideoDecompressor::Locate(&src_bmi_, 40);
    if (!decompressor_) {
        services_.Error(Format("codec %s not found.", FourCCText(compression).c_str()));
        return E_FAIL;
    }
    media::CodecInfo info = decompressor_->Info();
    services_.Trace(
        Format("\n<< Codec info >>\nName:        %.16s\nDescription: %.128s\nDriver:      %.128s\n",
               info.name.c_str(), info.description.c_str(), info.driver.c_str()));
    HRESULT hr = NegotiateOutput();
    reordered_ = decompressor_->MayReorder();
    if (SUCCEEDED(hr) &&
        decompressor_->Begin(&src_bmi_, sizeof(src_bmi_), &out_bmi_, reordered_) != ICERR_OK) {
        services_.Error(Format("ICDecompressBegin() failed : %ld", long(ICERR_BADFORMAT)));
        hr = E_FAIL;
    }
    // The codec is dropped directly rather than through EndDecompressor, because End belongs only
    // to a Begin that succeeded.
    if (FAILED(hr)) {
        decompressor_.reset();
        reordered_ = false;
        return hr;
    }
    if (reordered_) {
        // The stream tells no key frames: seeking back decodes from its start.
        const auto chunks = uint32_t(std::min<uint64_t>(stream_end(), UINT32_MAX));
        // display_ receives the codec's raw pointer and a callback that fetches one compressed
        // chunk by index. The callback uses video_ at the time of the call, so no picture may be
        // asked for once the stream is released; ReadFrame checks for that.
        display_.Reset(decompressor_.get(), chunks, {}, {},
                       [this](uint32_t index, std::vector<uint8_t>* data) {
                           data->clear();
                           LONG bytes = 0, samples = 0;
                           services_.StreamReadBegin();
                           // With no buffer, this read only asks for the chunk's size; the second
                           // read fetches the bytes once the vector has been sized to match.
                           HRESULT hr = video_->Read(LONG(index), 1, nullptr, 0, &bytes, &samples);
                           if (SUCCEEDED(hr)) {
                               try {
                                   data->resize(size_t(bytes));
                               } catch (const std::bad_alloc&) {
                                   hr = E_OUTOFMEMORY;
                               }
                           }
                           if (SUCCEEDED(hr))
                               hr = video_->Read(LONG(index), 1, data->data(), bytes, &bytes,
                                                 &samples);
                           services_.StreamReadEnd();
                           // Stored data that ends early gives the codec nothing more.
                           if (hr == AVIERR_FILEREAD) {
                               data->clear();
                               return S_OK;
                           }
                           if (FAILED(hr)) {
                               if (hr != E_OUTOFMEMORY)
                                   services_.Error("AVIStreamRead(video) : error " + Hex(hr));
                               return hr;
                           }
                           services_.FrameRead();
                           return S_OK;
                       });
    }
    return hr;
}

// Tries formats from most to least wanted, and the first one the codec accepts stays in out_bmi_.
// RGB24 is tried whatever was requested, so a YUY2 or RGB32 request can end up as RGB24. Last, the
// codec's own proposal is taken if it is uncompressed with 24 or 32 bits. Callers must therefore
// read the resulting format from GetVideoInfo.
HRESULT CNolAVI1::NegotiateOutput() {
    const LONG w = src_bmi_.biWidth, h = AbsHeight(src_bmi_.biHeight);
    // Writes its trial into out_bmi_ as a side effect, so the last trial made is what remains. For
    // 720x480 in YUY2 the image size is 720 * 480 * 2 = 691200 bytes.
    auto attempt = [&](DWORD compression, WORD bits, LONG height, int bytes) {
        out_bmi_ = src_bmi_;
        out_bmi_.biSize = 40;
        out_bmi_.biCompression = compression;
        out_bmi_.biBitCount = bits;
        out_bmi_.biHeight = height;
        out_bmi_.biSizeImage = DWORD(w * h * bytes);
        return decompressor_->Query(&src_bmi_, sizeof(src_bmi_), &out_bmi_) == ICERR_OK;
    };
    if (requested_ == PF_YUY2) {
        origin_ = TopLeft;
        out_format_ = PF_YUY2;
        // Both signs of the height are tried because codecs differ in which they accept. The
        // origin stays TopLeft for either, since YUV bitmaps are stored top row first whatever the
        // sign.
        if (attempt(kYuy2, 16, -h, 2) || attempt(kYuy2, 16, h, 2)) return S_OK;
    }
    // From here on the height is given as positive, which for RGB bitmaps means the bottom row
    // comes first.
    origin_ = BottomLeft;
    if (requested_ == PF_RGB32) {
        out_format_ = PF_RGB32;
        if (attempt(BI_RGB, 32, h, 4)) return S_OK;
    }
    out_format_ = PF_RGB24;
    if (attempt(BI_RGB, 24, h, 3)) return S_OK;
    LONG r = decompressor_->GetFormat(&src_bmi_, &out_bmi_);
    std::string failure;
    if (r != ICERR_OK)
        failure = Format("ICDecompressGetFormat() failed : %ld", long(r));
    else if (out_bmi_.biCompression != BI_RGB)
        failure = Format("unknown format 0x%lx", (unsigned long)out_bmi_.biCompression);
    else if (out_bmi_.biBitCount == 24)
        out_format_ = PF_RGB24;
    else if (out_bmi_.biBitCount == 32)
        out_format_ = PF_RGB32;
    else
        failure = Format("Bitcount %d is not supported.", int(out_bmi_.biBitCount));
    if (failure.empty()) return S_OK;
    services_.Error(failure);
    return E_FAIL;
}

HRESULT CNolAVI1::AllocateBuffers() {
    // Computed in 64 bits, since width * height * 4 may not fit in 32. For 720x480 it is 1382400,
    // so a declared sample size of 4000000 is cut to that.
    const uint64_t whole = uint64_t(src_bmi_.biWidth) * AbsHeight(src_bmi_.biHeight) * 4;
    uint64_t size = vinfo_.dwSuggestedBufferSize ? vinfo_.dwSuggestedBufferSize
                    : src_bmi_.biSizeImage       ? src_bmi_.biSizeImage
                                                 : whole;
    // A declared size is not taken beyond a frame of four bytes a pixel: a larger sample grows
    // the buffer when it is read.
    size = std::min(size, whole);
    try {
        if (reader_ == FrameReader::kDecompress && size > compressed_.size())
            compressed_.resize(size_t(size));
        // Holds one output picture for GetFrame to repeat, so it is needed for stored frames as
        // well as for decoded ones.
        if (!cache_.Reserve(FrameSize())) return E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Does nothing without a codec, so it can be called repeatedly. The order matters: display_ holds
// the codec's pointer and must let go of it before the codec is ended and destroyed.
void CNolAVI1::EndDecompressor(bool as_error) {
    if (!decompressor_) return;
    display_.Reset(nullptr, 0, {}, {}, nullptr);
    reordered_ = false;
    LONG r = decompressor_->End();
    if (r != ICERR_OK) {
        const std::string text = Format("ICDecompressEnd() failed (%ld)", long(r));
        as_error ? services_.Error(text) : services_.Warning(text);
    }
    decompressor_.reset();
}

HRESULT CNolAVI1::CloseVideo() {
    video_.reset();
    EndDecompressor(true);
    return S_OK;
}

// Bytes a caller's picture buffer must hold. The width is rounded up to four pixels, which leaves
// room for rows padded to four bytes: 718x480 in RGB24 gives 720 * 480 * 3 = 1036800, more than
// the step times the height (1033920).
uint32_t CNolAVI1::FrameSize() const {
    const uint32_t w = uint32_t(src_bmi_.biWidth), h = uint32_t(AbsHeight(src_bmi_.biHeight));
    return (w + 3) / 4 * 4 * h * uint32_t(BytesPerPixel(out_format_));
}

HRESULT CNolAVI1::GetVideoInfo(VideoInfo* v) {
    if (!v) return E_POINTER;
    *v = VideoInfo{};
    v->format = out_format_;
    v->origin = origin_;
    v->width = src_bmi_.biWidth;
    v->step = src_bmi_.biWidth * BytesPerPixel(out_format_);
    v->height = AbsHeight(src_bmi_.biHeight);
    v->frate.num = vinfo_.dwRate;
    v->frate.den = vinfo_.dwScale;
    v->fcc0 = vinfo_.fccHandler;
    v->fcc1 = src_bmi_.biCompression;
    // The duration includes the stream's start offset, while GetFrameCount does not. With start 0,
    // length 300, scale 1001 and rate 30000 it is 300300 / 30000 = 10.01 seconds.
    v->duration.num = stream_end() * vinfo_.dwScale;
    v->duration.den = vinfo_.dwRate;
    return S_OK;
}

HRESULT CNolAVI1::SetPixelFormat(PixelFormat index) {
    requested_ = index;
    return S_OK;
}

// Needs OpenVideo first: the map is set up there, and the source rate comes from the stream
// header.
HRESULT CNolAVI1::SetFrameRate(int frate_idx) {
    if (frate_idx < 0 || frate_idx > 5) return E_INVALIDARG;
    return map_.SetRate(frate_idx, vinfo_.dwRate, vinfo_.dwScale);
}

HRESULT CNolAVI1::ReadFrame(unsigned char* pbuf, LONG* is_key_frame) {
    if (!video_) return S_FALSE;
    return reader_ == FrameReader::kStored ? ReadStoredFrame(pbuf, is_key_frame)
                                           : DecompressFrame(pbuf, is_key_frame);
}

// Reads the one sample at read_pos_ and moves on only when that succeeds, so a failed read can be
// tried again at the same place. S_FALSE means the end, including a file cut short. When `grow` is
// the vector behind `buf`, growing may move its memory, so the caller must take data() again
// afterwards.
HRESULT CNolAVI1::ReadSample(uint8_t* buf, LONG room, std::vector<uint8_t>* grow, LONG* bytes) {
    *bytes = 0;
    if (read_pos_ >= stream_end()) return S_FALSE;
    LONG samples = 0;
    services_.StreamReadBegin();
    HRESULT hr = video_->Read(LONG(read_pos_), 1, buf, room, bytes, &samples);
    if (hr == AVIERR_BUFFERTOOSMALL && grow) {
        // A frame larger than the buffer grows it.
        try {
            grow->resize(size_t(*bytes));
            hr =
                video_->Read(LONG(read_pos_), 1, grow->data(), LONG(grow->size()), bytes, &samples);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    services_.StreamReadEnd();
    if (hr == AVIERR_FILEREAD) return S_FALSE;
    if (FAILED(hr)) {
        if (hr != E_OUTOFMEMORY) services_.Error("AVIStreamRead(video) : error " + Hex(hr));
        return hr;
    }
    ++read_pos_;
    services_.FrameRead();
    return S_OK;
}

HRESULT CNolAVI1::ReadStoredFrame(unsigned char* pbuf, LONG* is_key_frame) {
    if (is_key_frame) *is_key_frame = 1;
    LONG bytes = 0;
    // No vector to grow is passed because the sample goes straight into the caller's buffer; one
    // larger than FrameSize() is therefore an error.
    return ReadSample(pbuf, LONG(FrameSize()), nullptr, &bytes);
}

void CNolAVI1::ShowInstead(unsigned char* pbuf, uint32_t index, const std::string& why) {
    // The frame still counts (a warning: the run goes on): it shows the picture decoded before
    // it, or black when there is none yet, never what the caller's buffer held.
    const bool repeated = decompressor_->RepeatLast(pbuf) == ICERR_OK;
    if (!repeated) {
        if (out_format_ == PF_YUY2) {
            // YUY2 alternates brightness and colour bytes. Black is 16 for brightness (even bytes)
            // and 128 for neutral colour (odd bytes); all zeros would show as green.
            for (size_t i = 0; i < FrameSize(); ++i) pbuf[i] = (i & 1) ? 128 : 16;
        } else {
            std::memset(pbuf, 0, FrameSize());
        }
    }
    services_.Warning(Format(
        "Frame %u (at %.3f s) could not be decoded%s: %s.", index,
        vinfo_.dwRate ? double(index) * vinfo_.dwScale / vinfo_.dwRate : 0.0, why.c_str(),
        repeated ? "the frame decoded before it is shown in its place" : "it is shown black"));
}

// For codecs whose pictures come out in another order than their chunks. Here read_pos_ counts
// pictures in display order, and display_ fetches the chunks it needs through the callback set in
// OpenDecompressor. Success without a written picture still uses up the position, and a substitute
// is shown.
HRESULT CNolAVI1::DecompressReordered(unsigned char* pbuf, LONG* is_key_frame) {
    if (is_key_frame) *is_key_frame = 1;
    if (read_pos_ >= stream_end()) return S_FALSE;
    const uint32_t position = read_pos_;
    uint32_t chunk = position;
    bool written = false;
    services_.DecompressBegin();
    HRESULT hr = display_.Picture(position, pbuf, &chunk, &written);
    services_.DecompressEnd();
    if (FAILED(hr)) return hr;
    ++read_pos_;
    if (!written) ShowInstead(pbuf, position, "");
    return S_OK;
}

HRESULT CNolAVI1::DecompressFrame(unsigned char* pbuf, LONG* is_key_frame) {
    if (reordered_) return DecompressReordered(pbuf, is_key_frame);
    if (is_key_frame) *is_key_frame = 1;
    LONG bytes = 0;
    HRESULT hr = ReadSample(compressed_.data(), LONG(compressed_.size()), &compressed_, &bytes);
    if (hr != S_OK) return hr;
    src_bmi_.biSizeImage = DWORD(bytes);
    services_.DecompressBegin();
    LONG r = decompressor_->Decompress(0, compressed_.data(), size_t(bytes), pbuf);
    // ReadSample has already advanced read_pos_, so the failing frame is the one before it. The
    // method still returns S_OK, which keeps the frame count intact.
    if (r != ICERR_OK)
        ShowInstead(pbuf, uint32_t(read_pos_ - 1),
                    Format(" (ICDecompress() failed (%ld).)", long(r)));
    services_.DecompressEnd();
    return S_OK;
}

// Delivers output frame k_, whose source frame is map_[k_]. With a map of 0, 0, 1, 3: the first
// call reads source 0 and caches it, the second copies the cache, the third reads on to 1, and the
// fourth seeks because 3 is more than one past 1. k_ moves only on success.
HRESULT CNolAVI1::GetFrame(unsigned char* pbuf, LONG* is_key_frame) {
    if (!video_) return S_FALSE;
    // The capacity is tested first so that the map is not indexed beyond its end.
    if (k_ >= map_.capacity() || map_[k_] >= vinfo_.dwLength || read_pos_ >= stream_end())
        return S_FALSE;
    const uint32_t frame_size = FrameSize();
    if (k_ > 0 && map_[k_ - 1] == map_[k_]) {
        std::memcpy(pbuf, cache_.data(), frame_size);
        if (is_key_frame) *is_key_frame = 1;
        ++k_;
        return S_OK;
    }
    if (k_ > 0 && map_[k_] > map_[k_ - 1] + 1) SeekSourceFrame(map_[k_] + lead());
    HRESULT hr = ReadFrame(pbuf, is_key_frame);
    if (hr != S_OK) return hr;
    // Looks one entry ahead and saves the picture only when the next output frame repeats it,
    // which spares a copy for the others. The index is widened before the addition so that it
    // cannot wrap.
    if (map_[uint64_t(k_) + 1] == map_[k_]) std::memcpy(cache_.data(), pbuf, frame_size);
    ++k_;
    return S_OK;
}

HRESULT CNolAVI1::RewindVideo() {
    read_pos_ = 0;
    k_ = 0;
    return S_OK;
}

// Takes a position with lead() already added and removes it again. With start 5 and 2 initial
// frames, source frame 10 arrives as 13 and becomes 13 + 2 - 5 = 10. The sum is signed and 64 bits
// wide, so a result below zero is clamped to 0 rather than wrapping; the upper limit is the last
// frame.
HRESULT CNolAVI1::SeekSourceFrame(uint32_t position) {
    int64_t p = int64_t(position);
    if (lead() > 0) p += int64_t(vinfo_.dwInitialFrames) - int64_t(vinfo_.dwStart);
    const int64_t last = vinfo_.dwLength ? int64_t(vinfo_.dwLength) - 1 : 0;
    read_pos_ = uint32_t(std::clamp<int64_t>(p, 0, last));
    return S_OK;
}

HRESULT CNolAVI1::SeekVideo(LONG index, unsigned char*) {
    if (index < 0) return E_INVALIDARG;
    const uint32_t i = uint32_t(index);
    if (i >= map_.capacity() || map_[i] >= vinfo_.dwLength) return S_FALSE;
    if (i == k_) return S_OK;
    k_ = i;
    SeekSourceFrame(map_[i] + lead());
    // The target repeats the frame before it, so the next GetFrame will copy the cache instead of
    // reading. The cache is filled here, as the call that would have filled it was skipped.
    if (i > 0 && map_[i - 1] == map_[i] && video_) {
        HRESULT hr = ReadFrame(cache_.data(), nullptr);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT CNolAVI1::GetInitialTimeCode(TimeCodeD* tcd, TimeCode* tc, LONG* frameNum) {
    return NoInitialTimeCode(tcd, tc, frameNum);
}

HRESULT CNolAVI1::GetFrameCount(LONG* cnt) {
    if (!cnt) return E_POINTER;
    *cnt = LONG(vinfo_.dwLength);
    return S_OK;
}

HRESULT CNolAVI1::TimeToFrame(LONGLONG time, LONG scale, LONG* frame) {
    return TimeToFrameAt(vinfo_.dwRate, vinfo_.dwScale, time, scale, frame);
}

HRESULT CNolAVI1::FrameToTime(LONG frame, LONGLONG* time, LONG* scale) {
    return FrameToTimeAt(vinfo_.dwRate, vinfo_.dwScale, frame, time, scale);
}

HRESULT CNolAVI1::GetFrameByIndex(LONG idx, unsigned char* pbuf, FrameInfo* info) {
    if (!video_) return E_UNEXPECTED;
    if (idx < 0) return E_INVALIDARG;
    if (uint32_t(idx) >= vinfo_.dwLength) return S_FALSE;
    read_pos_ = uint32_t(idx);
    if (info) {
        info->time = int64_t(idx) * vinfo_.dwScale;
        info->idx = idx;
        info->scale = LONG(vinfo_.dwRate);
        info->duration = LONG(vinfo_.dwScale);
    }
    return ReadFrame(pbuf, nullptr);
}

HRESULT CNolAVI1::GetFrameByTime(LONGLONG time, LONG scale, unsigned char* pbuf, FrameInfo* info) {
    LONG frame = 0;
    HRESULT hr = TimeToFrame(time, scale, &frame);
    if (FAILED(hr)) return hr;
    return GetFrameByIndex(frame, pbuf, info);
}

HRESULT CNolAVI1::TimeToIndex(LONGLONG time, LONG scale, LONG* frame) {
    return TimeToFrame(time, scale, frame);
}

HRESULT CNolAVI1::IndexToTime(LONG frame, LONGLONG* time, LONG* scale) {
    return FrameToTime(frame, time, scale);
}

// ---- Audio ----

HRESULT CNolAVI1::OpenAudio() {
    if (!file_) {
        services_.Error("File is not opened.");
        return E_FAIL;
    }
    audio_.reset();
    HRESULT hr = file_->GetStream(streamtypeAUDIO, 0, &audio_);
    // A movie without sound is an ordinary case, so it is returned without an error message.
    if (hr == AVIERR_NODATA) return hr;
    if (FAILED(hr)) {
        services_.Error("AVIFileGetStream : error " + Hex(hr));
        return hr;
    }
    ainfo_ = audio_->Info();
    audio_left_ = ainfo_.dwLength >= audio_pos_ ? ainfo_.dwLength - audio_pos_ : 0;
    uint8_t format[kMaxAudioFormat] = {};
    LONG format_size = kMaxAudioFormat;
    hr = audio_->ReadFormat(format, &format_size);
    if (FAILED(hr)) {
        audio_.reset();
        services_.Error("AVIStreamReadFormat: error " + Hex(hr));
        return hr;
    }
    // The buffer was zeroed, so a plain PCM format of 16 bytes leaves the extra-size field at the
    // end of wfx_ at 0.
    std::memcpy(&wfx_, format, sizeof(wfx_));
    return S_OK;
}

HRESULT CNolAVI1::CloseAudio() {
    audio_.reset();
    return S_OK;
}

HRESULT CNolAVI1::GetAudioInfo(AudioInfo* a) {
    if (!a) return E_POINTER;
    a->samples_per_sec = LONG(wfx_.nSamplesPerSec);
    a->channels = wfx_.nChannels;
    a->length = ULONG(uint64_t(ainfo_.dwLength) + ainfo_.dwStart);
    return S_OK;
}

// Accepts any request and changes nothing: sound is delivered as stored, so the caller has to pick
// the reading method that fits the stream's channels and sample size.
HRESULT CNolAVI1::SetAudioFormat(LONG, LONG, LONG) { return S_OK; }

// Fills exactly `count` sample frames unless a read fails, with silence where the stream has none.
// With 1000 asked, 600 left and 4 bytes a frame, the 400 frames from byte 2400 on are zeroed
// first, and the loop then reads the 600, since one read may return fewer than asked.
HRESULT CNolAVI1::ReadAudio(LONG count, uint32_t bytes_per_frame, uint8_t* out) {
    if (count < 0) return E_INVALIDARG;
    if (!audio_) return E_UNEXPECTED;
    const uint32_t total = uint32_t(count);
    const uint32_t stored = std::min(total, audio_left_);
    std::memset(out + size_t(stored) * bytes_per_frame, 0,
                size_t(total - stored) * bytes_per_frame);
    uint32_t done = 0;
    while (done < stored) {
        LONG bytes = 0, samples = 0;
        HRESULT hr = audio_->Read(LONG(audio_pos_), LONG(stored - done),
                                  out + size_t(done) * bytes_per_frame,
                                  LONG((stored - done) * bytes_per_frame), &bytes, &samples);
        // A read that succeeds with no samples is treated as the end too, otherwise the loop would
        // never finish.
        if (hr == AVIERR_FILEREAD || (SUCCEEDED(hr) && samples <= 0)) {
            // The stored sound ends before the length its header gives: silence for the rest.
            std::memset(out + size_t(done) * bytes_per_frame, 0,
                        size_t(stored - done) * bytes_per_frame);
            // The position moves over the silent part as if it had been read, so later calls stay
            // in step with the length in the header.
            audio_pos_ += stored - done;
            audio_left_ -= stored - done;
            break;
        }
        if (FAILED(hr)) {
            services_.Error("AVIStreamRead(audio) : error " + Hex(hr));
            return hr;
        }
        done += uint32_t(samples);
        audio_pos_ += uint32_t(samples);
        audio_left_ -= std::min(audio_left_, uint32_t(samples));
    }
    return S_OK;
}

HRESULT CNolAVI1::GetAudio1(LONG count, short* pbuf) {
    if (!pbuf) return E_POINTER;
    return ReadAudio(count, 2, reinterpret_cast<uint8_t*>(pbuf));
}

HRESULT CNolAVI1::GetAudio2i(LONG count, short* buf) {
    if (!buf) return E_POINTER;
    return ReadAudio(count, 4, reinterpret_cast<uint8_t*>(buf));
}

HRESULT CNolAVI1::GetAudio2(LONG count, short* buf_left, short* buf_right) {
    if (!buf_left || !buf_right) return E_POINTER;
    if (count < 0) return E_INVALIDARG;
    try {
        // The buffer only grows, so repeated calls of the same size allocate once.
        if (audio_buf_.size() < size_t(count) * 4) audio_buf_.resize(size_t(count) * 4);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = ReadAudio(count, 4, audio_buf_.data());
    if (FAILED(hr)) return hr;
    // Splits interleaved 16-bit pairs: frame 3 has its left sample in bytes 12 and 13, its right
    // one in 14 and 15. Copying bytes avoids reading a byte buffer through a short pointer.
    for (LONG i = 0; i < count; ++i) {
        std::memcpy(&buf_left[i], &audio_buf_[size_t(i) * 4], 2);
        std::memcpy(&buf_right[i], &audio_buf_[size_t(i) * 4 + 2], 2);
    }
    return S_OK;
}

HRESULT CNolAVI1::RewindAudio() {
    audio_pos_ = 0;
    audio_left_ = ainfo_.dwLength;
    return S_OK;
}

HRESULT CNolAVI1::SeekAudio(LONG index) {
    if (index < 0) return E_INVALIDARG;
    audio_pos_ = uint32_t(index);
    // A position at or past the end is accepted and leaves nothing to read, so ReadAudio then
    // gives silence: length 48000 with index 50000 leaves 0, not a wrapped number.
    audio_left_ = ainfo_.dwLength > audio_pos_ ? ainfo_.dwLength - audio_pos_ : 0;
    return S_OK;
}

}  // namespace nolavi
