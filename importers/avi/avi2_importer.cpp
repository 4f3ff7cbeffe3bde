// CNolAVI2: opening, indexing, video decoding with the frame map, and audio.

#include "avi2_importer.h"

#include <algorithm>
#include <cstring>

#include "NolUtils.h"

namespace nolavi {
namespace {

constexpr DWORD kYuy2 = MakeFourCC('Y', 'U', 'Y', '2');
constexpr DWORD kDvsd = MakeFourCC('d', 'v', 's', 'd');
// A lead of more than this many frames is refused (about nine hours at 30 frames a second).
constexpr uint32_t kMaxLead = 1u << 20;

// Gives the magnitude of a height whose sign tells the row order. INT32_MIN has no positive
// counterpart in 32 bits, so negating it would overflow; INT32_MAX is returned instead.
LONG AbsHeight(LONG h) { return h < 0 ? (h == INT32_MIN ? INT32_MAX : -h) : h; }

// Every format other than RGB24 and RGB32 counts as two bytes a pixel, which suits YUY2, where two
// pixels share four bytes.
int BytesPerPixel(PixelFormat f) { return f == PF_RGB24 ? 3 : f == PF_RGB32 ? 4 : 2; }

}  // namespace

CNolAVI2::CNolAVI2() {
    // The converter is optional: without it the sound is delivered at the source rate.
    CoCreateInstance(CLSID_CNolSfconv, nullptr, CLSCTX_ALL, IID_INolSfconv, converter_.put_void());
}

CNolAVI2::~CNolAVI2() { Close(); }

// The result is an untyped pointer, so each id must be answered with the address of its own base.
// With several bases these addresses can differ, and handing out plain `this` would give callers
// the wrong method table. Unknown ids get null.
void* CNolAVI2::GetInterface(REFIID riid) {
    if (riid == IID_INolImp) return static_cast<INolImp*>(this);
    if (riid == IID_INolImpEx) return static_cast<INolImpEx*>(this);
    if (riid == IID_INolImpEx2) return static_cast<INolImpEx2*>(this);
    if (riid == IID_INolImpEx3) return static_cast<INolImpEx3*>(this);
    return nullptr;
}

// ---- Opening ----

void CNolAVI2::ResetState() {
    // `requested_` is deliberately absent from this list: a pixel format set before Open stays in
    // force for the OpenVideo that follows. `map_` is absent too, because OpenVideo sets it up
    // from the new headers.
    h_ = AviHeaders{};
    vindex_ = AviIndex{};
    aindex_ = AviIndex{};
    decode_pos_ = 0;
    origin_ = TopLeft;
    out_format_ = PF_YUY2;
    k_ = 0;
    kind_ = AudioKind::kNone;
    target_rate_ = 0;
    ResetAudioPosition();
}

// The same path is opened twice, so video and audio reading each have a file object of their own.
// `open_` is set last, once the headers have parsed; a failure after the files are touched closes
// both, which leaves the object ready for another Open.
HRESULT CNolAVI2::Open(BSTR path) {
    if (open_) return E_UNEXPECTED;
    ResetState();
    std::string p = path ? BstrToUtf8(path) : std::string();
    if (RefusedAsNotRegularFile(p, services_)) return E_FAIL;
    for (FileSource* f : {&video_file_, &audio_file_}) {
        DWORD e = f->Open(p);
        if (e != ERROR_SUCCESS) {
            services_.Error(CreateFileMessage(p, e));
            video_file_.Close();
            audio_file_.Close();
            return HRESULT_FROM_WIN32(e);
        }
    }
    std::string message;
    HRESULT hr = ParseAviHeaders(video_file_, &h_, &message);
    if (FAILED(hr)) {
        ReportReadFailure(message, "The AVI headers", hr);
        video_file_.Close();
        audio_file_.Close();
        return hr;
    }
    // SelectDecompressor asks for a decompressor by handler before it tries the compression code,
    // so the handler "dsvd" on a "dvsd" stream is rewritten here to the code that the rest of the
    // class compares with.
    if (h_.video_format.bmi.biCompression == kDvsd &&
        h_.video.header.fccHandler == MakeFourCC('d', 's', 'v', 'd'))
        h_.video.header.fccHandler = kDvsd;
    open_ = true;
    return S_OK;
}

HRESULT CNolAVI2::Close() {
    CloseVideo();
    CloseAudio();
    open_ = false;
    return S_OK;
}

HRESULT CNolAVI2::SetTracer(INolTrace* p) { return services_.SetTracer(p); }
HRESULT CNolAVI2::SetProfiler(INolProfile* p) { return services_.SetProfiler(p); }

// Runs a whole Open and Close around the queries, so it is refused while a file is open: closing
// at the end would take that file away from its user. With neither structure requested it succeeds
// without touching the path.
HRESULT CNolAVI2::GetFileInfo(BSTR path, VideoInfo* pvinfo, AudioInfo* painfo) {
    if (open_) return E_UNEXPECTED;
    if (!pvinfo && !painfo) return S_OK;
    HRESULT hr = Open(path);
    if (FAILED(hr)) return hr;
    HRESULT first = S_OK;
    // OpenVideo has not run at this point, so `video_open_` is false and the summary describes
    // YUY2 with a top-left origin, whatever a later negotiation may settle on.
    if (pvinfo) first = GetVideoInfo(pvinfo);
    // A video stream without a frame rate cannot be read (OpenVideo refuses it): the summary
    // says why instead of describing a video of no frames.
    if (pvinfo && (h_.video.header.dwRate == 0 || h_.video.header.dwScale == 0)) {
        services_.Error("The video stream has no frame rate.");
        first = E_FAIL;
    }
    if (painfo) {
        HRESULT a = GetAudioInfo(painfo);
        // The audio summary is still filled in after a video failure, but the video's error is the
        // one returned.
        if (SUCCEEDED(first)) first = a;
    }
    Close();
    return first;
}

void CNolAVI2::ReportReadFailure(const std::string& message, const char* what, HRESULT hr) const {
    if (!message.empty())
        services_.Error(message);
    else
        services_.Error(
            Format("%s cannot be read (0x%08X): the file is cut or damaged.", what, unsigned(hr)));
}

uint32_t CNolAVI2::FramesHeld() const {
    // With 300 frames declared and 280 named by the index the result is 280. Frame delivery and
    // seeking stop at this number. The comparison is made in 64 bits and the smaller value then
    // fits the 32-bit result.
    return uint32_t(std::min<uint64_t>(h_.frame_count, vindex_.named));
}

// The number of frames by which the stream starts late, never below zero: a start of 5 with 2
// initial frames gives 3, and a start of 2 with 5 initial frames gives 0 instead of wrapping round
// to a huge unsigned value.
uint32_t CNolAVI2::lead() const {
    const AviStreamHeader& s = h_.video.header;
    return s.dwStart > s.dwInitialFrames ? s.dwStart - s.dwInitialFrames : 0;
}

// ---- Video ----

HRESULT CNolAVI2::OpenVideo() {
    if (!open_) return E_UNEXPECTED;
    const BITMAPINFOHEADER& b = h_.video_format.bmi;
    if (FAILED(CheckFrameSize(b.biWidth, b.biHeight, services_))) return E_FAIL;
    if (h_.video.header.dwRate == 0 || h_.video.header.dwScale == 0) {
        services_.Error("The video stream has no frame rate.");
        return E_FAIL;
    }
    if (lead() > kMaxLead) {
        services_.Error("The video stream starts too late.");
        return E_FAIL;
    }
    std::string message;
    HRESULT hr = BuildIndex(video_file_, h_, true, &vindex_, &message);
    if (FAILED(hr)) {
        ReportReadFailure(message, "The index of the video stream", hr);
        return hr;
    }
    // Uncompressed frames of the declared size must fit the stored chunks: a size field that
    // lies would otherwise give frames of nothing.
    if (const uint64_t need = StoredFrameBytes(b); need > vindex_.largest) {
        services_.Error(
            Format("The video chunks hold at most %u bytes, where a %d x %d frame of "
                   "%s takes %llu: the file's frame size is wrong.",
                   vindex_.largest, int(b.biWidth), int(AbsHeight(b.biHeight)),
                   b.biCompression == BI_RGB ? "BI_RGB" : FourCCText(b.biCompression).c_str(),
                   static_cast<unsigned long long>(need)));
        return E_FAIL;
    }
    // The map must be ready before GetFrame or SeekVideo runs, since both look up their source
    // frame in it.
    if (!map_.Reset(lead(), h_.frame_count)) return E_OUTOFMEMORY;
    k_ = 0;
    decode_pos_ = 0;
    // `src_bmi_` is a working copy. SelectDecompressor may replace its compression code, while
    // `h_.video_format` keeps what the file stores and is what the decompressor is given as its
    // input format.
    src_bmi_ = b;
    out_bmi_ = b;
    reader_ = FrameReader::kCopy;
    origin_ = TopLeft;
    hr = StoredFrameFormat(b, h_.top_down, services_, &out_format_, &origin_);
    if (FAILED(hr)) return hr;
    // S_FALSE marks a format that cannot simply be copied. The decompressor path then replaces
    // `out_format_` and `origin_` with what it negotiates and allocates the buffers itself, so it
    // returns without reaching the call below.
    if (hr == S_FALSE) {
        hr = SelectDecompressor();
        if (FAILED(hr)) return hr;
        video_open_ = true;
        return S_OK;
    }
    hr = AllocateBuffers();
    if (SUCCEEDED(hr)) video_open_ = true;
    return hr;
}

// Candidates are tried in order: the handler code, the compression code, the DV chain for "dvsd",
// the same two DV routes for "cdvc" under the name "dvsd", and at last whatever the media layer
// can locate for the format. The first one that opens is used.
HRESULT CNolAVI2::SelectDecompressor() {
    reader_ = FrameReader::kDecompress;
    const DWORD compression = src_bmi_.biCompression;
    const DWORD handler = h_.video.header.fccHandler;
    services_.Trace(Format("biCompression   = %s\nfccHandler      = %s",
                           FourCCText(compression).c_str(), FourCCText(handler).c_str()));
    // A decompressor left from an earlier OpenVideo must be ended and detached from `display_`
    // before `decompressor_` is assigned again.
    EndDecompressor();
    if (handler) decompressor_ = media::VideoDecompressor::Open(handler);
    if (!decompressor_) decompressor_ = media::VideoDecompressor::Open(compression);
    if (!decompressor_) {
        if (compression == kDvsd) return UseDvChain(false);
        if (compression == MakeFourCC('c', 'd', 'v', 'c') ||
            compression == MakeFourCC('C', 'D', 'V', 'C')) {
            src_bmi_.biCompression = kDvsd;
            decompressor_ = media::VideoDecompressor::Open(kDvsd);
            if (!decompressor_) return UseDvChain(false);
        }
    }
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
    // NegotiateOutput has already released `decompressor_`, and UseDvChain has set the reader and
    // allocated the buffers, so none of the steps below apply.
    if (hr == S_FALSE) return S_OK;  // the DV chain took over
    if (FAILED(hr)) {
        decompressor_.reset();
        return hr;
    }
    // The format may carry codec data or a palette behind the 40-byte BITMAPINFOHEADER, so the
    // stored size is passed on. It is raised to 40 when the file gives less, because the header
    // itself is always handed over whole.
    const uint32_t format_size = std::max<uint32_t>(h_.video_format_size, 40);
    reordered_ = decompressor_->MayReorder();
    if (decompressor_->Begin(&h_.video_format.bmi, format_size, &out_bmi_, reordered_) !=
        ICERR_OK) {
        services_.Error(Format("ICDecompressBegin() failed (%ld).", long(ICERR_BADFORMAT)));
        decompressor_.reset();
        return E_FAIL;
    }
    hr = AllocateBuffers();
    if (FAILED(hr)) {
        decompressor_.reset();
        return hr;
    }
    if (reordered_) {
        // The reader for reordered pictures gets two tables with one entry per chunk: whether
        // decoding can start there, and whether the chunk holds no data.
        std::vector<bool> key(vindex_.entries.size()), empty(vindex_.entries.size());
        for (size_t i = 0; i < key.size(); ++i) {
            key[i] = !(vindex_.entries[i].flags & kNotKeyFrame);
            empty[i] = vindex_.entries[i].size == 0;
        }
        // `display_` receives a bare pointer to the decompressor and a callback bound to this
        // object. EndDecompressor therefore clears `display_` before it destroys the decompressor.
        // The callback loads one whole chunk by its index, and an empty chunk succeeds without
        // touching the file.
        display_.Reset(decompressor_.get(), uint32_t(vindex_.entries.size()), std::move(key),
                       std::move(empty), [this](uint32_t index, std::vector<uint8_t>* data) {
                           const AviIndexEntry& e = vindex_.entries[index];
                           try {
                               data->resize(e.size);
                           } catch (const std::bad_alloc&) {
                               return E_OUTOFMEMORY;
                           }
                           services_.FrameRead();
                           return e.size ? video_file_.ReadExact(e.offset, data->data(), e.size)
                                         : S_OK;
                       });
    }
    return hr;
}

// Tries the requested format, then RGB32 (when asked for), then RGB24, then the decompressor's
// own format. S_FALSE when a "dvsd" stream went to the DV chain instead.
HRESULT CNolAVI2::NegotiateOutput() {
    const uint32_t format_size = std::max<uint32_t>(h_.video_format_size, 40);
    const BITMAPINFOHEADER* in = &h_.video_format.bmi;
    const LONG w = src_bmi_.biWidth, h = src_bmi_.biHeight;
    // Describes one candidate output and asks the decompressor whether it can produce it.
    // `out_bmi_` is rebuilt from `src_bmi_` each time, so nothing of a refused candidate remains,
    // and after a success it holds the format that Begin is given.
    auto attempt = [&](DWORD compression, WORD bits, LONG height, int bytes) {
        out_bmi_ = src_bmi_;
        out_bmi_.biSize = 40;
        out_bmi_.biCompression = compression;
        out_bmi_.biBitCount = bits;
        out_bmi_.biHeight = height;
        out_bmi_.biSizeImage = DWORD(w * h * bytes);
        return decompressor_->Query(in, format_size, &out_bmi_) == ICERR_OK;
    };
    bool ok = false;
    if (requested_ == PF_YUY2) {
        std::string text = "Trying YUY2...";
        origin_ = TopLeft;
        // A negative height asks for rows from the top down. Some decompressors refuse a negative
        // height for YUY2, so the same format is tried again with the sign reversed; `origin_`
        // stays top-left in both cases.
        ok = attempt(kYuy2, 16, -h, 2);
        if (!ok) {
            services_.Trace(text + "failed.");
            text = "Retrying YUY2...";
            ok = attempt(kYuy2, 16, h, 2);
        }
        if (ok) {
            out_format_ = PF_YUY2;
        } else if (src_bmi_.biCompression == kDvsd) {
            services_.Trace(text + "failed.");
            // A decompressor that cannot write YUY2 is dropped before the DV chain takes its
            // place. S_FALSE tells SelectDecompressor that the stream is fully set up, while a
            // failure ends the search without trying RGB.
            decompressor_.reset();
            text = "Trying to use Microsoft DV codec...";
            HRESULT hr = UseDvChain(true);
            services_.Trace(text + (SUCCEEDED(hr) ? "succeeded." : "failed."));
            return FAILED(hr) ? E_FAIL : S_FALSE;
        }
        services_.Trace(text + (ok ? "succeeded." : "failed."));
    }
    if (!ok && requested_ == PF_RGB32) {
        origin_ = BottomLeft;
        ok = attempt(BI_RGB, 32, h, 4);
        if (ok) out_format_ = PF_RGB32;
        services_.Trace(std::string("Trying RGB32...") + (ok ? "succeeded." : "failed."));
    }
    // Reached when RGB24 was requested or when the earlier attempts were refused. A caller who
    // asked for YUY2 or RGB32 may therefore get RGB24 and has to read the actual format from
    // GetVideoInfo.
    if (!ok) {
        origin_ = BottomLeft;
        ok = attempt(BI_RGB, 24, h, 3);
        if (ok) {
            out_format_ = PF_RGB24;
            services_.Trace("Decoded to RGB24 format.");
        } else {
            // As a last resort the decompressor names its own output. It is accepted only as
            // uncompressed RGB with 24 or 32 bits, because `out_format_` and the size calculations
            // have no way to describe anything else here.
            LONG r = decompressor_->GetFormat(in, &out_bmi_);
            if (r != ICERR_OK) {
                services_.Error(Format("ICDecompressGetFormat() failed (%ld).", long(r)));
                return E_FAIL;
            }
            if (out_bmi_.biCompression != BI_RGB) {
                services_.Error(
                    Format("unknown format 0x%lx", (unsigned long)out_bmi_.biCompression));
                return E_FAIL;
            }
            if (out_bmi_.biBitCount == 24) {
                out_format_ = PF_RGB24;
            } else if (out_bmi_.biBitCount == 32) {
                out_format_ = PF_RGB32;
            } else {
                services_.Error(Format("Bitcount %d is not supported.", int(out_bmi_.biBitCount)));
                return E_FAIL;
            }
        }
    }
    return S_OK;
}

// Sets up `reader_`, the output format and the buffers for DV frames. NegotiateOutput passes true,
// as YUY2 is what was asked for there; SelectDecompressor passes false, which lets a request for
// RGB24 be met by conversion. A request for RGB32 is answered with YUY2.
HRESULT CNolAVI2::UseDvChain(bool yuy2_only) {
    const LONG w = src_bmi_.biWidth, h = src_bmi_.biHeight;
    HRESULT hr = BuildDvDecodeGraph(h == 480);
    if (FAILED(hr)) return E_FAIL;
    reader_ = FrameReader::kDvYuy2;
    out_bmi_ = src_bmi_;
    out_bmi_.biSize = 40;
    out_bmi_.biHeight = -h;
    out_bmi_.biCompression = kYuy2;
    out_bmi_.biBitCount = 16;
    out_bmi_.biSizeImage = DWORD(w * h * 2);
    out_format_ = PF_YUY2;
    if (!yuy2_only && requested_ == PF_RGB24) {
        out_bmi_.biCompression = BI_RGB;
        out_bmi_.biBitCount = 24;
        out_bmi_.biSizeImage = DWORD(w * h * 3);
        out_format_ = PF_RGB24;
        // The chain itself still writes YUY2; DecodeDvFrame converts each picture afterwards.
        reader_ = FrameReader::kDvRgb24;
    }
    origin_ = TopLeft;
    return AllocateBuffers();
}

// The DV chain: the DV decoder of the media layer, writing 720 x 480 or 720 x 576 YUY2 frames
// straight into the destination. Built once per importer; a frame of the other TV system
// starts the decoder again for its height.
HRESULT CNolAVI2::BuildDvDecodeGraph(bool ntsc) {
    const LONG height = ntsc ? 480 : 576;
    // The chain handles exactly two sizes with positive heights. UseDvChain passes false for every
    // height but 480, so this check is what keeps other heights from being treated as 576 lines.
    if (src_bmi_.biWidth != 720 || (src_bmi_.biHeight != 480 && src_bmi_.biHeight != 576)) {
        services_.Error("Cannot get DV video decoder filter.");
        return E_FAIL;
    }
    // The chain outlives CloseVideo, so a later file of the same height uses it as it stands. With
    // another height the same decoder is begun again.
    if (dv_chain_ && dv_chain_height_ == height) return S_OK;
    if (!dv_chain_) dv_chain_ = media::VideoDecompressor::OpenDv();
    if (!dv_chain_) {
        services_.Error("Cannot get DV video decoder filter.");
        return E_FAIL;
    }
    BITMAPINFOHEADER in{};
    in.biSize = 40;
    in.biWidth = 720;
    in.biHeight = height;
    in.biPlanes = 1;
    in.biBitCount = 24;
    in.biCompression = kDvsd;
    in.biSizeImage = ntsc ? kDvNtscFrameBytes : kDvPalFrameBytes;
    BITMAPINFOHEADER out = in;
    out.biHeight = -height;
    out.biBitCount = 16;
    out.biCompression = kYuy2;
    out.biSizeImage = 720 * DWORD(height) * 2;
    if (dv_chain_->Begin(&in, sizeof(in), &out) != ICERR_OK) {
        services_.Error("ConnectDirect failed.");
        dv_chain_.reset();
        return E_FAIL;
    }
    dv_chain_height_ = height;
    return S_OK;
}

// The chunk buffer starts from the stream's suggested size, then the format's image size, then
// four bytes a pixel. These header values are only hints, so the result is capped at the file
// size.
HRESULT CNolAVI2::AllocateBuffers() {
    const AviStreamHeader& s = h_.video.header;
    uint64_t size = s.dwSuggestedBufferSize ? s.dwSuggestedBufferSize
                    : src_bmi_.biSizeImage  ? src_bmi_.biSizeImage
                                            : uint64_t(src_bmi_.biWidth) * src_bmi_.biHeight * 4;
    // No chunk is larger than the file; larger chunks grow the buffer when they are read.
    size = std::min<uint64_t>(size, video_file_.Size());
    try {
        if (size > compressed_.size()) compressed_.resize(size_t(size));
        // FrameSize depends on `out_format_`, so the output format must be settled before this
        // function is called. The cache holds a frame to be repeated, serves as scratch space for
        // seeking, and takes the YUY2 picture before a DV frame is converted to RGB24.
        if (!cache_.Reserve(FrameSize())) return E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// The order matters: decoding is ended while the decompressor still exists, then `display_` lets
// go of its pointer, and only then is the object destroyed. Calling it with no decompressor is
// harmless.
void CNolAVI2::EndDecompressor() {
    if (decompressor_) decompressor_->End();
    display_.Reset(nullptr, 0, {}, {}, nullptr);
    reordered_ = false;
    decompressor_.reset();
}

HRESULT CNolAVI2::CloseVideo() {
    EndDecompressor();
    vindex_ = AviIndex{};
    video_file_.Close();
    video_open_ = false;
    return S_OK;
}

// The width is rounded up to a multiple of four pixels, so this equals Step times the height. A
// 718 x 480 RGB24 frame counts 720 pixels a row and takes 720 * 480 * 3 = 1036800 bytes. Callers'
// buffers must hold this much.
uint32_t CNolAVI2::FrameSize() const {
    const uint32_t w = uint32_t(src_bmi_.biWidth), h = uint32_t(AbsHeight(src_bmi_.biHeight));
    return (w + 3) / 4 * 4 * h * uint32_t(BytesPerPixel(out_format_));
}

// Bytes from one row to the next. Each group of four pixels takes 12, 16 or 8 bytes, so a width of
// 718 makes 180 groups: 2160 bytes in RGB24, 2880 in RGB32 and 1440 in YUY2.
LONG CNolAVI2::Step() const {
    const LONG w = h_.video_format.bmi.biWidth;
    return (w + 3) / 4 * (out_format_ == PF_RGB24 ? 12 : out_format_ == PF_RGB32 ? 16 : 8);
}

HRESULT CNolAVI2::GetVideoInfo(VideoInfo* v) {
    if (!v) return E_POINTER;
    const AviStreamHeader& s = h_.video.header;
    const BITMAPINFOHEADER& b = h_.video_format.bmi;
    const bool opened = video_open_;
    const PixelFormat format = opened ? out_format_ : PF_YUY2;
    *v = VideoInfo{};
    v->format = format;
    v->origin = opened ? origin_ : TopLeft;
    v->width = b.biWidth;
    v->step = (b.biWidth + 3) / 4 * (format == PF_RGB24 ? 12 : format == PF_RGB32 ? 16 : 8);
    v->height = AbsHeight(b.biHeight);
    v->frate.num = s.dwRate;
    v->frate.den = s.dwScale;
    v->fcc0 = s.fccHandler;
    v->fcc1 = src_bmi_.biCompression ? src_bmi_.biCompression : b.biCompression;
    // The duration is a fraction of a second in which the lead counts as frames. For 300 frames at
    // 30000/1001 without a lead it is 300300/30000, or 10.01 seconds. The sum is widened to 64
    // bits first so that the product does not overflow 32.
    v->duration.num = (uint64_t(lead()) + h_.frame_count) * s.dwScale;
    v->duration.den = s.dwRate;
    return S_OK;
}

// Just records the wish. It is read while a decompressor or the DV chain is being set up, so a
// stream that is already open keeps its format, and stored frames are copied in the format they
// have.
HRESULT CNolAVI2::SetPixelFormat(PixelFormat index) {
    requested_ = index;
    return S_OK;
}

HRESULT CNolAVI2::SetFrameRate(int frate_idx) {
    if (frate_idx < 0 || frate_idx > 5) return E_INVALIDARG;
    return map_.SetRate(frate_idx, h_.video.header.dwRate, h_.video.header.dwScale);
}

// Reads the chunk at `decode_pos_` and moves on by one. With chunk sizes 900, 0, 0, position 2
// walks back and reads the 900 bytes of entry 0, and `flags` are those of entry 0 as well. A size
// of zero comes back when every entry down to the first is empty, or when there is no room.
HRESULT CNolAVI2::ReadVideoChunk(uint8_t* buf, uint32_t room, uint32_t* size, uint32_t* flags) {
    *size = 0;
    *flags = 0;
    if (decode_pos_ >= vindex_.entries.size()) return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
    // A zero-length chunk repeats the previous frame.
    size_t e = decode_pos_;
    while (e > 0 && vindex_.entries[e].size == 0) --e;
    const AviIndexEntry entry = vindex_.entries[e];
    *flags = entry.flags;
    // Data beyond `room` is cut off without an error, so callers that need the whole chunk must
    // enlarge their buffer first.
    uint32_t n = std::min(entry.size, room);
    if (n) {
        HRESULT hr = video_file_.ReadExact(entry.offset, buf, n);
        if (FAILED(hr)) return hr;
    }
    *size = n;
    // The position advances after a successful read only; after a failure the same chunk is next
    // again.
    ++decode_pos_;
    services_.FrameRead();
    return S_OK;
}

HRESULT CNolAVI2::ReadFrame(unsigned char* pbuf, LONG* is_key_frame) {
    switch (reader_) {
        case FrameReader::kCopy:
            return CopyUncompressedFrame(pbuf, is_key_frame);
        case FrameReader::kDecompress:
            return DecompressFrame(pbuf, is_key_frame);
        case FrameReader::kDvYuy2:
        case FrameReader::kDvRgb24:
            return DecodeDvFrame(pbuf, is_key_frame);
    }
    return E_FAIL;
}

std::string CNolAVI2::FrameName(uint32_t index) const {
    const AviStreamHeader& s = h_.video.header;
    // The time is counted from the stream's first stored frame, without the lead: index 300 at
    // 30000/1001 is shown as 10.010 s. A zero rate gives 0 instead of a division by zero.
    return Format("Frame %u (at %.3f s)", index,
                  s.dwRate ? double(index) * s.dwScale / s.dwRate : 0.0);
}

HRESULT CNolAVI2::ReadFailed(uint32_t index, HRESULT hr) const {
    services_.Error(
        FrameName(index) +
        Format(" cannot be read (0x%08X): the file is cut or damaged there.", unsigned(hr)));
    return hr;
}

void CNolAVI2::FillBlack(unsigned char* pbuf, size_t from, size_t to) const {
    if (out_format_ != PF_YUY2) {
        std::memset(pbuf + from, 0, to - from);
        return;
    }
    // In YUY2 the even bytes are brightness, 16 for black, and the odd ones colour, 128 for
    // neutral. The parity comes from the offset within the frame, so a fill that starts at byte 5
    // correctly begins with 128.
    for (size_t i = from; i < to; ++i) pbuf[i] = (i & 1) ? 128 : 16;
}

HRESULT CNolAVI2::CopyUncompressedFrame(unsigned char* pbuf, LONG* is_key_frame) {
    uint32_t size = 0, flags = 0;
    // Taken before the read, which advances `decode_pos_`; messages would otherwise name the
    // following frame.
    const uint32_t index = decode_pos_;
    services_.StreamReadBegin();
    HRESULT hr = ReadVideoChunk(pbuf, FrameSize(), &size, &flags);
    services_.StreamReadEnd();
    if (FAILED(hr)) return ReadFailed(index, hr);
    if (is_key_frame) *is_key_frame = (flags & kNotKeyFrame) ? 0 : 1;
    // A chunk shorter than a frame leaves the rest of the frame black (never what the buffer
    // held before).
    const size_t need = std::min<uint64_t>(StoredFrameBytes(src_bmi_), FrameSize());
    if (size < need) {
        services_.Warning(FrameName(index) + Format(" holds %u of its %zu bytes: the rest of it "
                                                    "is shown black.",
                                                    size, need));
        FillBlack(pbuf, size, need);
    }
    return hr;
}

// Here `decode_pos_` counts pictures in display order, not chunks in file order. `display_` works
// out which chunks to feed to the decompressor and reports the chunk concerned in `chunk`, which
// is then used for the error message and the key frame flag.
HRESULT CNolAVI2::DecompressReordered(unsigned char* pbuf, LONG* is_key_frame) {
    if (decode_pos_ >= vindex_.entries.size()) return ReadFailed(decode_pos_, E_FAIL);
    const uint32_t position = decode_pos_;
    uint32_t chunk = position;
    bool written = false;
    services_.StreamReadBegin();
    services_.DecompressBegin();
    HRESULT hr = display_.Picture(position, pbuf, &chunk, &written);
    services_.DecompressEnd();
    services_.StreamReadEnd();
    if (FAILED(hr)) return ReadFailed(chunk, hr);
    // Advances even when no picture was written, so one undecodable frame does not hold up those
    // after it or shift their positions.
    ++decode_pos_;
    if (is_key_frame)
        *is_key_frame = hr == S_OK && !(vindex_.entries[chunk].flags & kNotKeyFrame) ? 1 : 0;
    if (!written) {
        // The frame still counts: it shows the picture before it, or black when there is none.
        const bool repeated = decompressor_->RepeatLast(pbuf) == ICERR_OK;
        if (!repeated) FillBlack(pbuf, 0, FrameSize());
        services_.Warning(FrameName(position) +
                          Format(" could not be decoded: %s.",
                                 repeated ? "the frame decoded before it is shown in its place"
                                          : "it is shown black"));
    }
    return S_OK;
}

HRESULT CNolAVI2::DecompressFrame(unsigned char* pbuf, LONG* is_key_frame) {
    if (reordered_) return DecompressReordered(pbuf, is_key_frame);
    if (decode_pos_ < vindex_.entries.size()) {
        // A chunk larger than the buffer grows it (it lies inside the file).
        size_t e = decode_pos_;
        while (e > 0 && vindex_.entries[e].size == 0) --e;
        // ReadVideoChunk cuts a chunk to the room it is given. The walk back over empty chunks
        // matches the one made there, so the size tested is that of the chunk about to be read.
        if (vindex_.entries[e].size > compressed_.size()) {
            try {
                compressed_.resize(vindex_.entries[e].size);
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
        }
    }
    uint32_t size = 0, flags = 0;
    const uint32_t index = decode_pos_;
    services_.StreamReadBegin();
    HRESULT hr = ReadVideoChunk(compressed_.data(), uint32_t(compressed_.size()), &size, &flags);
    services_.StreamReadEnd();
    if (FAILED(hr)) return ReadFailed(index, hr);
    if (is_key_frame) *is_key_frame = (flags & kNotKeyFrame) ? 0 : 1;
    services_.DecompressBegin();
    LONG r = !decompressor_ ? ICERR_ERROR
             : size         ? decompressor_->Decompress(0, compressed_.data(), size, pbuf)
                            : decompressor_->RepeatLast(pbuf);  // an empty chunk: the same again
    // A decoding error still returns S_OK after a substitute picture and a warning, so playback
    // goes on. A chunk that cannot be read has already returned a failure above.
    if (r != ICERR_OK) {
        services_.Trace(Format("ICDecompress() failed (%ld).", long(r)));
        // The frame still counts: it shows the picture decoded before it, or black when there
        // is none yet, never what the caller's buffer held.
        const bool repeated = decompressor_ && decompressor_->RepeatLast(pbuf) == ICERR_OK;
        if (!repeated) FillBlack(pbuf, 0, FrameSize());
        services_.Warning(FrameName(index) +
                          Format(" could not be decoded (ICDecompress() failed (%ld).): %s.",
                                 long(r),
                                 repeated ? "the frame decoded before it is shown in its place"
                                          : "it is shown black"));
    }
    services_.DecompressEnd();
    return S_OK;
}

HRESULT CNolAVI2::DecodeDvFrame(unsigned char* pbuf, LONG* is_key_frame) {
    // The buffer must take a full DV frame of the system the chain was started for, even if the
    // headers suggested a smaller size.
    const uint32_t frame_bytes = dv_chain_height_ == 576 ? kDvPalFrameBytes : kDvNtscFrameBytes;
    if (compressed_.size() < frame_bytes) compressed_.resize(frame_bytes);
    uint32_t size = 0, flags = 0;
    const uint32_t index = decode_pos_;
    services_.StreamReadBegin();
    HRESULT hr = ReadVideoChunk(compressed_.data(), uint32_t(compressed_.size()), &size, &flags);
    services_.StreamReadEnd();
    if (FAILED(hr)) return ReadFailed(index, hr);
    // DV frames are compressed independently of each other, so each one is a key frame, whatever
    // the index flags say.
    if (is_key_frame) *is_key_frame = 1;
    const LONG w = src_bmi_.biWidth, h = src_bmi_.biHeight;
    // For RGB24 the YUY2 picture goes to the cache first. It fits, because the cache was sized for
    // three bytes a pixel: a 720 x 480 picture needs 691200 of its 1036800 bytes.
    uint8_t* dst = reader_ == FrameReader::kDvRgb24 ? cache_.data() : pbuf;
    services_.DecompressBegin();
    LONG r = size ? dv_chain_->Decompress(0, compressed_.data(), size, dst) : ICERR_ERROR;
    if (r == ICERR_OK && reader_ == FrameReader::kDvRgb24)
        ippiYCbCr422ToBGR_8u_C2C3R(cache_.data(), w * 2, pbuf, w * 3, IppiSize{w, h});
    services_.DecompressEnd();
    if (r == ICERR_OK) return S_OK;
    services_.Error(FrameName(index) + " could not be decoded by the DV decoder.");
    return E_FAIL;
}

// Delivers output frame `k_`. With the map 0, 0, 1, 3 the first call decodes source 0 and caches
// it, the second copies the cache, the third reads source 1 directly, and the fourth seeks to
// source 3. S_FALSE means no frame: the video is not open or the end was reached.
HRESULT CNolAVI2::GetFrame(unsigned char* pbuf, LONG* is_key_frame) {
    if (!video_open_) return S_FALSE;
    const uint32_t n = FramesHeld();
    if (k_ >= map_.capacity() || map_[k_] >= n || decode_pos_ >= n) return S_FALSE;
    const uint32_t frame_size = FrameSize();
    // A repeat relies on the cache filled by the call before it, or by SeekVideo when the seek
    // landed on the repeat. `decode_pos_` stays put, since no chunk is read.
    if (k_ > 0 && map_[k_ - 1] == map_[k_]) {
        std::memcpy(pbuf, cache_.data(), frame_size);
        ++k_;
        return S_OK;
    }
    if (k_ > 0 && map_[k_] > map_[k_ - 1] + 1) {
        // The cache can serve as scratch here because this output frame differs from the one
        // before it, so no pending repeat needs its contents.
        HRESULT hr = SeekSourceFrame(map_[k_], cache_.data());
        if (FAILED(hr)) return hr;
    }
    HRESULT hr = ReadFrame(pbuf, is_key_frame);
    if (FAILED(hr)) return hr;
    // Looks one output frame ahead and copies the picture only when the next call will repeat it.
    if (map_[uint64_t(k_) + 1] == map_[k_]) std::memcpy(cache_.data(), pbuf, frame_size);
    ++k_;
    return hr;
}

HRESULT CNolAVI2::RewindVideo() {
    // Both counters have to go back together: `decode_pos_` counts source frames and `k_` output
    // frames, and GetFrame expects them to match through the map.
    decode_pos_ = 0;
    k_ = 0;
    return S_OK;
}

HRESULT CNolAVI2::SeekSourceFrame(uint32_t position, unsigned char* scratch) {
    const uint32_t n = FramesHeld();
    if (n == 0 || vindex_.entries.empty()) return E_FAIL;
    // A position past the end is moved to the last frame held.
    position = std::min(position, n - 1);
    // A direct jump is enough when the frame needs no earlier picture: copied and DV frames, key
    // frames, and reordered streams, where `display_` is addressed by position.
    if (reader_ != FrameReader::kDecompress || reordered_ ||
        !(vindex_.entries[position].flags & kNotKeyFrame)) {
        decode_pos_ = position;
        return S_OK;
    }
    // Decoding goes on from the nearest key frame, or from where it stands.
    uint32_t from = position;
    // Walks back to a key frame or to the decoder's current position, whichever comes first. To
    // reach 10 with a key frame at 0 and the decoder at 7, frames 7, 8 and 9 are decoded; with the
    // decoder at 12 it starts again from 0. No key frame down to the start is a failure.
    for (;;) {
        if (!(vindex_.entries[from].flags & kNotKeyFrame) || from == decode_pos_) break;
        if (from == 0) return E_FAIL;
        --from;
    }
    decode_pos_ = from;
    while (decode_pos_ < position) {
        size_t e = decode_pos_;
        while (e > 0 && vindex_.entries[e].size == 0) --e;
        if (vindex_.entries[e].size > compressed_.size())
            compressed_.resize(vindex_.entries[e].size);
        uint32_t size = 0, flags = 0;
        HRESULT hr =
            ReadVideoChunk(compressed_.data(), uint32_t(compressed_.size()), &size, &flags);
        if (FAILED(hr)) return hr;
        if (size && decompressor_)
            decompressor_->Decompress(ICDECOMPRESS_PREROLL, compressed_.data(), size, scratch);
    }
    return S_OK;
}

// `index` is an output frame, translated to a source frame through the map. `pbuf` serves as
// scratch space for the decoding on the way, and the frame itself comes from the next GetFrame.
HRESULT CNolAVI2::SeekVideo(LONG index, unsigned char* pbuf) {
    if (index < 0) return E_INVALIDARG;
    const uint32_t n = FramesHeld();
    const uint32_t i = uint32_t(index);
    if (i >= map_.capacity() || map_[i] >= n) return S_FALSE;
    if (i == k_) return S_OK;
    k_ = i;
    HRESULT hr = SeekSourceFrame(map_[i], pbuf);
    if (FAILED(hr)) return hr;
    // When the target repeats the output frame before it, GetFrame will copy from the cache
    // instead of reading. The picture is therefore decoded into the cache now; it would otherwise
    // hold some other frame.
    if (i > 0 && map_[i - 1] == map_[i]) {
        hr = ReadFrame(cache_.data(), nullptr);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT CNolAVI2::GetInitialTimeCode(TimeCodeD* tcd, TimeCode* tc, LONG* frameNum) {
    return NoInitialTimeCode(tcd, tc, frameNum);
}

HRESULT CNolAVI2::GetFrameCount(LONG* cnt) {
    // This is the number the headers declare. GetFrame can end sooner, at FramesHeld, when the
    // index names fewer frames.
    if (!cnt) return E_POINTER;
    *cnt = LONG(h_.frame_count);
    return S_OK;
}

HRESULT CNolAVI2::TimeToFrame(LONGLONG time, LONG scale, LONG* frame) {
    return TimeToFrameAt(h_.video.header.dwRate, h_.video.header.dwScale, time, scale, frame);
}

HRESULT CNolAVI2::FrameToTime(LONG frame, LONGLONG* time, LONG* scale) {
    return FrameToTimeAt(h_.video.header.dwRate, h_.video.header.dwScale, frame, time, scale);
}

HRESULT CNolAVI2::GetFrameByIndex(LONG idx, unsigned char* pbuf, FrameInfo* info) {
    if (!video_open_) return E_UNEXPECTED;
    // Indexes here include the lead. With a lead of 5, index 12 is source frame 7, and indexes 0
    // to 5 all give source frame 0. The frame map plays no part in this access.
    int64_t t = std::max<int64_t>(int64_t(idx) - lead(), 0);
    if (t >= FramesHeld()) return S_FALSE;
    if (info) {
        info->time = t * h_.video.header.dwScale;
        info->idx = idx;
        info->scale = LONG(h_.video.header.dwRate);
        info->duration = LONG(h_.video.header.dwScale);
    }
    // Reading consecutive indexes finds the decoder already in place and skips the seek. Otherwise
    // `pbuf` doubles as scratch space, which is harmless because ReadFrame then writes the wanted
    // picture over it.
    if (uint32_t(t) != decode_pos_) {
        HRESULT hr = SeekSourceFrame(uint32_t(t), pbuf);
        if (FAILED(hr)) return hr;
    }
    return ReadFrame(pbuf, nullptr);
}

HRESULT CNolAVI2::GetFrameByTime(LONGLONG time, LONG scale, unsigned char* pbuf, FrameInfo* info) {
    LONG frame = 0;
    HRESULT hr = TimeToFrame(time, scale, &frame);
    if (FAILED(hr)) return hr;
    // GetFrameByIndex makes the check for an open video and the one for the end of the stream, so
    // a time past the last frame held gives S_FALSE.
    return GetFrameByIndex(frame, pbuf, info);
}

HRESULT CNolAVI2::TimeToIndex(LONGLONG time, LONG scale, LONG* frame) {
    return TimeToFrame(time, scale, frame);
}

HRESULT CNolAVI2::IndexToTime(LONG frame, LONGLONG* time, LONG* scale) {
    return FrameToTime(frame, time, scale);
}

}  // namespace nolavi
