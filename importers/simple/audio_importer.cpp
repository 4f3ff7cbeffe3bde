// CNolWav and CNolAif.

#include "audio_importer.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel.h"
#include "primitives.h"
#include "text_format.h"

namespace nolimp {

// ---- FileSource ---------------------------------------------------------------------------

DWORD FileSource::Open(const char* path) {
    Close();
    HANDLE h =
        CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    LONGLONG size = 0;
    if (!GetFileSizeEx(h, &size)) {
        DWORD err = GetLastError();
        CloseHandle(h);
        return err;
    }
    handle_ = h;
    size_ = static_cast<uint64_t>(size);
    return ERROR_SUCCESS;
}

void FileSource::Close() {
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
    size_ = 0;
}

DWORD FileSource::ReadAt(uint64_t offset, void* buf, uint32_t n, uint32_t* got) {
    *got = 0;
    if (!handle_) return ERROR_INVALID_HANDLE;
    if (offset > uint64_t(INT64_MAX)) return ERROR_SUCCESS;  // beyond any file: nothing to read
    if (!SetFilePointerEx(handle_, static_cast<LONGLONG>(offset), nullptr, FILE_BEGIN))
        return GetLastError();
    DWORD done = 0;
    if (!ReadFile(handle_, buf, n, &done)) return GetLastError();
    *got = done;
    return ERROR_SUCCESS;
}

// ---- CNolAudioImporter --------------------------------------------------------------------

namespace {

// a x b / c rounded to nearest (halves up), as Win32 MulDiv for positive values.
LONG MulDivPositive(LONG a, LONG b, LONG c) {
    return static_cast<LONG>((int64_t(a) * b + c / 2) / c);
}

// Frames per read when delivering without resampling.
constexpr uint32_t kDirectPiece = 1u << 16;

// The smallest read chunk that still makes progress with room to spare.
constexpr LONG kMinChunk = 16;

// The frame a sound file describes for its (absent) video: 32 x 32 packed 4:2:2.
constexpr LONG kPlaceholderWidth = 32;
constexpr LONG kPlaceholderHeight = 32;
constexpr size_t kPlaceholderFrameBytes = size_t(2 * kPlaceholderWidth * kPlaceholderHeight);

}  // namespace

CNolAudioImporter::CNolAudioImporter(AudioContainer kind)
    : kind_(kind), source_area_(kSourceShorts, 0), output_area_(size_t(kOutputFrames) * 2, 0) {
    CoCreateInstance(CLSID_CNolSfconv, nullptr, CLSCTX_INPROC_SERVER, IID_INolSfconv,
                     converter_.put_void());
}

CNolAudioImporter::~CNolAudioImporter() { CloseFile(); }

void* CNolAudioImporter::GetInterface(REFIID riid) {
    if (riid == IID_INolImp) return static_cast<INolImp*>(this);
    return nullptr;
}

void CNolAudioImporter::CloseFile() {
    file_.Close();
    open_ = false;
}

HRESULT CNolAudioImporter::Open(BSTR path) {
    CloseFile();
    std::memset(&layout_, 0, sizeof(layout_));
    target_rate_ = 0;
    chunk_ = kMaxChunk;
    resampling_ = false;
    converted_left_ = 0;
    last_[0] = last_[1] = 0;
    std::string p = PathFromBstr(path);
    if (IsNotRegularFile(p)) {
        services_.Error(SpecialFileMessage(p));
        return E_FAIL;
    }
    path_ = p;
    DWORD err = file_.Open(p.c_str());
    if (err != ERROR_SUCCESS) {
        services_.Error(StrPrintf("CreateFile(\"%s\") failed: ", p.c_str()) + SystemMessage(err) +
                        StrPrintf("(%lu)", static_cast<unsigned long>(err)));
        return HRESULT_FROM_WIN32(err);
    }
    std::string message;
    HRESULT hr = kind_ == AudioContainer::kWave ? ParseWave(file_, &layout_, &message)
                                                : ParseAiff(file_, &layout_, &message);
    if (FAILED(hr)) {
        if (!message.empty()) services_.Error(message + StrPrintf(" <%s>", p.c_str()));
        file_.Close();
        std::memset(&layout_, 0, sizeof(layout_));
        return hr;
    }
    remaining_ = layout_.total_frames;
    target_rate_ = static_cast<LONG>(layout_.sample_rate);
    silence_reported_ = false;
    open_ = true;
    return S_OK;
}

HRESULT CNolAudioImporter::Close() {
    CloseFile();
    return S_OK;
}

HRESULT CNolAudioImporter::SetTracer(INolTrace* p) { return services_.SetTracer(p); }
HRESULT CNolAudioImporter::SetProfiler(INolProfile* p) { return services_.SetProfiler(p); }

HRESULT CNolAudioImporter::GetFileInfo(BSTR path, VideoInfo* pvinfo, AudioInfo* painfo) {
    if (open_) return E_UNEXPECTED;
    HRESULT hr = Open(path);
    if (FAILED(hr)) return hr;
    hr = GetVideoInfo(pvinfo);
    if (SUCCEEDED(hr)) hr = GetAudioInfo(painfo);
    Close();
    return hr;
}

HRESULT CNolAudioImporter::OpenVideo() { return S_OK; }
HRESULT CNolAudioImporter::CloseVideo() { return S_OK; }

HRESULT CNolAudioImporter::GetVideoInfo(VideoInfo* pvinfo) {
    if (!pvinfo) return E_POINTER;
    std::memset(pvinfo, 0, sizeof(*pvinfo));
    pvinfo->duration.num = layout_.total_frames;
    pvinfo->duration.den = layout_.sample_rate ? layout_.sample_rate : 1;
    pvinfo->frate = Frac32u{24, 1};
    pvinfo->width = kPlaceholderWidth;
    pvinfo->height = kPlaceholderHeight;
    pvinfo->step = 2 * kPlaceholderWidth;
    pvinfo->origin = TopLeft;
    pvinfo->format = PF_YUY2;
    return S_OK;
}

HRESULT CNolAudioImporter::GetFrame(unsigned char* pbuf, LONG* is_key_frame) {
    if (is_key_frame) *is_key_frame = 0;
    // A sound file has no picture: a caller that asks for one gets the described frame in
    // black, never what its buffer held before.
    if (pbuf) {
        constexpr uint8_t kBlack[4] = {16, 128, 16, 128};  // Y0 Cb Y1 Cr
        for (size_t i = 0; i < kPlaceholderFrameBytes; i += 4) std::memcpy(pbuf + i, kBlack, 4);
    }
    return S_OK;
}

HRESULT CNolAudioImporter::RewindVideo() { return S_OK; }
HRESULT CNolAudioImporter::SeekVideo(LONG, unsigned char*) { return S_OK; }
HRESULT CNolAudioImporter::SetFrameRate(int) { return S_OK; }
HRESULT CNolAudioImporter::SetPixelFormat(PixelFormat) { return S_OK; }

HRESULT CNolAudioImporter::OpenAudio() {
    if (!open_ || layout_.sample_rate == 0) return E_FAIL;
    // Sound the file promises but does not hold is delivered as silence: the user hears of it
    // (once per file).
    if (!silence_reported_ && (layout_.data_truncated || layout_.total_frames == 0)) {
        silence_reported_ = true;
        const double rate = layout_.sample_rate;
        if (layout_.total_frames == 0)
            services_.Warning(
                StrPrintf("\"%s\" holds no sound: silence is delivered in its "
                          "place.",
                          path_.c_str()));
        else
            // Only what the encode reads past the sound becomes silence, never the whole claim.
            services_.Warning(StrPrintf(
                "\"%s\" holds %.3f s of sound, where its %s declares %.3f s: what the encode "
                "reads past %.3f s is silence.",
                path_.c_str(), layout_.total_frames / rate, layout_.declared_in,
                double(layout_.declared_frames) / rate, layout_.total_frames / rate));
    }
    // The format chosen by SetAudioFormat (and its chunk size) stays; delivery restarts cleanly.
    converted_left_ = 0;
    converted_ = output_area_.data();
    if (resampling_) converter_->Initialize(static_cast<LONG>(layout_.sample_rate), target_rate_);
    return S_OK;
}

HRESULT CNolAudioImporter::CloseAudio() {
    CloseFile();
    return S_OK;
}

HRESULT CNolAudioImporter::GetAudioInfo(AudioInfo* painfo) {
    if (!painfo) return E_POINTER;
    painfo->samples_per_sec = static_cast<LONG>(layout_.sample_rate);
    painfo->channels = layout_.channels;
    painfo->length = layout_.total_frames;
    return S_OK;
}

HRESULT CNolAudioImporter::SetAudioFormat(LONG sfreq, LONG, LONG) {
    if (!open_ || layout_.sample_rate == 0) return E_UNEXPECTED;
    const LONG rate = static_cast<LONG>(layout_.sample_rate);
    if (sfreq <= 0) sfreq = rate;
    if (sfreq == rate) {
        resampling_ = false;
        chunk_ = kMaxChunk;
        target_rate_ = sfreq;
        converted_left_ = 0;
        return S_OK;
    }
    LONG chunk = kMaxChunk;
    if (rate < sfreq) {
        // One chunk's output must fit the output area.
        chunk = (MulDivPositive(kMaxChunk, rate, sfreq) - 8) / 4 * 4;
    }
    if (chunk < kMinChunk) {
        services_.Error(
            StrPrintf("Can't resample %ld Hz audio to %ld Hz.", long(rate), long(sfreq)));
        return E_INVALIDARG;
    }
    if (!converter_) {
        services_.Error(StrPrintf(
            "Can't resample %ld Hz audio to %ld Hz: the sampling-rate converter is not available.",
            long(rate), long(sfreq)));
        return E_FAIL;
    }
    chunk_ = chunk;
    target_rate_ = sfreq;
    resampling_ = true;
    converted_left_ = 0;  // frames converted for another rate are dropped
    converter_->Initialize(rate, sfreq);
    return S_OK;
}

HRESULT CNolAudioImporter::GetAudio1(LONG count, short* pbuf) {
    if (!pbuf && count > 0) return E_POINTER;
    return Read(count, Output{Layout::kMono, pbuf, nullptr});
}

HRESULT CNolAudioImporter::GetAudio2(LONG count, short* buf_left, short* buf_right) {
    if ((!buf_left || !buf_right) && count > 0) return E_POINTER;
    return Read(count, Output{Layout::kPlanar, buf_left, buf_right});
}

HRESULT CNolAudioImporter::GetAudio2i(LONG count, short* buf) {
    if (!buf && count > 0) return E_POINTER;
    return Read(count, Output{Layout::kInterleaved, buf, nullptr});
}

void CNolAudioImporter::RestartStream() {
    converted_left_ = 0;
    converted_ = output_area_.data();
    if (resampling_ && converter_)
        converter_->Initialize(static_cast<LONG>(layout_.sample_rate), target_rate_);
}

HRESULT CNolAudioImporter::RewindAudio() {
    if (!open_) return E_UNEXPECTED;
    remaining_ = layout_.total_frames;
    RestartStream();
    return S_OK;
}

HRESULT CNolAudioImporter::SeekAudio(LONG index) {
    if (!open_) return E_UNEXPECTED;
    if (index < 0) return E_INVALIDARG;
    uint32_t at = std::min<uint32_t>(static_cast<uint32_t>(index), layout_.total_frames);
    remaining_ = layout_.total_frames - at;
    RestartStream();
    return S_OK;
}

HRESULT CNolAudioImporter::Read(LONG count, const Output& out) {
    if (count < 0) return E_INVALIDARG;
    if (count == 0) return S_OK;
    if (!open_) return E_UNEXPECTED;
    return resampling_ ? ReadResampled(count, out) : ReadDirect(count, out);
}

HRESULT CNolAudioImporter::ReadFrames(uint32_t n, short* dst, uint32_t* got_frames) {
    const uint32_t block = layout_.block_align;
    uint64_t offset = layout_.data_offset + uint64_t(layout_.total_frames - remaining_) * block;
    uint64_t bytes = uint64_t(n) * block;
    uint32_t got = 0;
    DWORD err = file_.ReadAt(offset, dst, static_cast<uint32_t>(bytes), &got);
    uint32_t frames = got / block;
    *got_frames = frames;
    if (layout_.big_endian) SwapBytes16(dst, size_t(frames) * layout_.channels);
    if (frames > 0) {
        const short* lastf = dst + size_t(frames - 1) * layout_.channels;
        last_[0] = lastf[0];
        last_[1] = layout_.channels == 2 ? lastf[1] : lastf[0];
    }
    remaining_ -= frames;
    if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(err);
    return frames == n ? S_OK : kHrEndOfFile;
}

HRESULT CNolAudioImporter::ReadFailed(HRESULT hr, const Output& out, uint32_t at, uint32_t count) {
    FillLast(out, at, count);
    const uint32_t frame = layout_.total_frames - remaining_;
    if (hr == kHrEndOfFile)
        services_.Error(StrPrintf(
            "The audio file ended early: sample frame %u of %u could not be read (the file "
            "shrank after it was opened). <%s>",
            frame, layout_.total_frames, path_.c_str()));
    else
        services_.Error(
            StrPrintf("Reading sample frame %u of %u failed: ", frame, layout_.total_frames) +
            SystemMessage(DWORD(hr & 0xFFFF)) + StrPrintf(" <%s>", path_.c_str()));
    return hr;
}

void CNolAudioImporter::Put(const short* s, uint32_t n, const Output& out, uint32_t at) const {
    if (layout_.channels == 2) {
        switch (out.layout) {
            case Layout::kMono:
                for (uint32_t i = 0; i < n; ++i)
                    out.a[at + i] = static_cast<short>((int(s[2 * i]) + int(s[2 * i + 1])) / 2);
                break;
            case Layout::kPlanar:
                for (uint32_t i = 0; i < n; ++i) {
                    out.a[at + i] = s[2 * i];
                    out.b[at + i] = s[2 * i + 1];
                }
                break;
            case Layout::kInterleaved:
                if (s != out.a + 2 * size_t(at))
                    std::memmove(out.a + 2 * size_t(at), s, size_t(n) * 4);
                break;
        }
        return;
    }
    switch (out.layout) {
        case Layout::kMono:
            if (s != out.a + at) std::memmove(out.a + at, s, size_t(n) * 2);
            break;
        case Layout::kPlanar:
            for (uint32_t i = 0; i < n; ++i) out.a[at + i] = out.b[at + i] = s[i];
            break;
        case Layout::kInterleaved:
            for (uint32_t i = 0; i < n; ++i)
                out.a[2 * (size_t(at) + i)] = out.a[2 * (size_t(at) + i) + 1] = s[i];
            break;
    }
}

void CNolAudioImporter::FillLast(const Output& out, uint32_t at, uint32_t count) const {
    short l = last_[0], r = last_[1];
    switch (out.layout) {
        case Layout::kMono: {
            short m = layout_.channels == 2 ? static_cast<short>((int(l) + int(r)) / 2) : l;
            std::fill(out.a + at, out.a + at + count, m);
            break;
        }
        case Layout::kPlanar:
            std::fill(out.a + at, out.a + at + count, l);
            std::fill(out.b + at, out.b + at + count, r);
            break;
        case Layout::kInterleaved:
            for (uint32_t i = 0; i < count; ++i) {
                out.a[2 * (size_t(at) + i)] = l;
                out.a[2 * (size_t(at) + i) + 1] = r;
            }
            break;
    }
}

HRESULT CNolAudioImporter::ReadDirect(LONG count, const Output& out) {
    const uint32_t want = static_cast<uint32_t>(count);
    const uint32_t n = std::min(want, remaining_);
    // Frames that already have the wanted layout are read straight into the caller's buffer.
    const bool straight = (layout_.channels == 2 && out.layout == Layout::kInterleaved) ||
                          (layout_.channels == 1 && out.layout == Layout::kMono);
    for (uint32_t done = 0; done < n;) {
        uint32_t k = std::min(n - done, kDirectPiece);
        short* dst = out.a + size_t(done) * layout_.channels;
        if (!straight) {
            scratch_.resize(size_t(k) * layout_.channels);
            dst = scratch_.data();
        }
        uint32_t got = 0;
        HRESULT hr = ReadFrames(k, dst, &got);
        Put(dst, got, out, done);
        if (FAILED(hr)) return ReadFailed(hr, out, done + got, want - done - got);
        done += k;
    }
    if (n < want) FillLast(out, n, want - n);
    return S_OK;
}

HRESULT CNolAudioImporter::ReadResampled(LONG count, const Output& out) {
    const uint32_t ch = layout_.channels;
    short* src = source_area_.data() + kHistoryBytes / 2;
    uint32_t done = 0, want = static_cast<uint32_t>(count);
    while (done < want) {
        if (converted_left_ == 0) {
            if (remaining_ == 0) {
                FillLast(out, done, want - done);
                return S_OK;
            }
            uint32_t n = std::min<uint32_t>(remaining_, static_cast<uint32_t>(chunk_));
            uint32_t got = 0;
            HRESULT hr = ReadFrames(n, src, &got);
            if (FAILED(hr)) return ReadFailed(hr, out, done, want - done);
            // The last chunk of the stream lets the converter produce its final frames.
            LONG eof = remaining_ == 0 ? 1 : 0;
            LONG produced = 0;
            if (ch == 2)
                converter_->stereo(static_cast<LONG>(n), eof, src, output_area_.data(), &produced);
            else
                converter_->mono(static_cast<LONG>(n), eof, src, output_area_.data(), &produced);
            if (produced < 0 || uint32_t(produced) * ch > output_area_.size()) return E_UNEXPECTED;
            converted_left_ = produced;
            converted_ = output_area_.data();
            continue;
        }
        uint32_t k = std::min(want - done, static_cast<uint32_t>(converted_left_));
        Put(converted_, k, out, done);
        converted_ += size_t(k) * ch;
        converted_left_ -= static_cast<LONG>(k);
        done += k;
    }
    return S_OK;
}

}  // namespace nolimp
