// Tracer, profiler, frame map and extension registration of the movie importers.

#include "movie_services.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/debug.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace nolavi {

MovieServices::MovieServices() {
    // The importer works without a tracer or profiler when they cannot be created.
    CoCreateInstance(CLSID_CNolTrace, nullptr, CLSCTX_ALL, IID_INolTrace, tracer_.put_void());
    CoCreateInstance(CLSID_CNolProfile, nullptr, CLSCTX_ALL, IID_INolProfile, profiler_.put_void());
}

HRESULT MovieServices::SetTracer(INolTrace* p) {
    if (p && p != tracer_.get()) {
        p->AddRef();
        tracer_.attach(p);
    }
    return S_OK;
}

HRESULT MovieServices::SetProfiler(INolProfile* p) {
    if (p && p != profiler_.get()) {
        p->AddRef();
        profiler_.attach(p);
    }
    return S_OK;
}

void MovieServices::Error(const std::string& text) const {
    // The failing call's caller reads the cause from the thread's error object. It is left
    // before the tracer hears the error, so that a tracer that words it for its own caller
    // (a clip list's, naming the clip) has the last word.
    SetErrorDescription(text);
    if (tracer_) tracer_->Error(Bstr(text).get());
}
void MovieServices::Warning(const std::string& text) const {
    if (tracer_) tracer_->Warning(Bstr(text).get());
}
void MovieServices::Trace(const std::string& text) const {
    if (tracer_) tracer_->Trace(1, Bstr(text).get());
}

#define NOL_PROFILE_STAGE(name)           \
    void MovieServices::name() const {    \
        if (profiler_) profiler_->name(); \
    }
NOL_PROFILE_STAGE(FrameRead)
NOL_PROFILE_STAGE(StreamReadBegin)
NOL_PROFILE_STAGE(StreamReadEnd)
NOL_PROFILE_STAGE(DecompressBegin)
NOL_PROFILE_STAGE(DecompressEnd)
NOL_PROFILE_STAGE(ColorSpaceConvertBegin)
NOL_PROFILE_STAGE(ColorSpaceConvertEnd)
#undef NOL_PROFILE_STAGE

HRESULT CheckFrameSize(int64_t w, int64_t h, const MovieServices& services) {
    if (w >= 1 && h >= 1 && w <= kMaxFrameSide && h <= kMaxFrameSide) return S_OK;
    services.Error(
        Format("The video frame size %lld x %lld is not supported (the importers take "
               "frames of 1 to %lld pixels a side).",
               static_cast<long long>(w), static_cast<long long>(h),
               static_cast<long long>(kMaxFrameSide)));
    return E_FAIL;
}

PageBuffer::~PageBuffer() {
    if (data_) VirtualFree(data_, 0, MEM_RELEASE);
}

bool PageBuffer::Reserve(size_t bytes) {
    if (bytes <= size_) return true;
    void* p = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!p) return false;
    if (data_) {
        std::memcpy(p, data_, size_);
        VirtualFree(data_, 0, MEM_RELEASE);
    }
    data_ = static_cast<uint8_t*>(p);
    size_ = bytes;
    return true;
}

bool PageBuffer::Renew(size_t bytes) {
    if (data_) VirtualFree(data_, 0, MEM_RELEASE);
    data_ = nullptr;
    size_ = 0;
    return Reserve(bytes);
}

bool RefusedAsNotRegularFile(const std::string& path, const MovieServices& services) {
    const DWORD attributes = GetFileAttributes(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
        return false;
    services.Error(
        Format("\"%s\" is not a regular file (a folder, FIFO, socket or device cannot "
               "be read).",
               path.c_str()));
    return true;
}

std::string Format(const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    return buf;
}

std::string FourCCText(uint32_t fcc) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[size_t(i)] = char((fcc >> (8 * i)) & 0xFF);
    return s;
}

std::string CreateFileMessage(const std::string& path, DWORD code) {
    std::string text = GetSystemErrorText(code);
    // The system text ends with a line break, which the message leaves out.
    if (text.size() >= 2 && text.back() == '\n') text.resize(text.size() - 2);
    return Format("CreateFile(\"%s\") failed: ", path.c_str()) + text +
           Format("(%lu)", (unsigned long)code);
}

bool FrameMap::Reset(uint32_t lead, uint32_t frames) {
    uint64_t capacity = (uint64_t(lead) + frames) * 2 + 64;
    if (capacity > UINT32_MAX / 2) return false;
    if (capacity > map_.size()) map_.resize(size_t(capacity));
    capacity_ = uint32_t(capacity);
    lead_ = lead;
    frames_ = frames;
    uint64_t k = 0;
    for (; k < lead; ++k) map_[k] = 0;
    for (uint32_t i = 0; i < frames; ++i) map_[k++] = i;
    for (int i = 0; i < 32; ++i) map_[k++] = frames ? frames - 1 : 0;
    for (int i = 0; i < 32; ++i) map_[k++] = frames;
    return true;
}

HRESULT FrameMap::SetRate(int index, uint32_t rate, uint32_t scale) {
    static constexpr uint32_t kRates[6][2] = {{0, 0},  {24000, 1001}, {24, 1},
                                              {25, 1}, {30000, 1001}, {30, 1}};
    if (index < 0 || index > 5) return E_INVALIDARG;
    const uint64_t last = frames_ ? frames_ - 1 : 0;
    for (uint64_t i = 0; lead_ + i < capacity_; ++i) {
        uint64_t src = i;
        if (index > 0) {
            const uint64_t p = kRates[index][0], q = kRates[index][1];
            const uint64_t d = uint64_t(scale) * p;
            src = d ? (i * rate * q + d / 2) / d : 0;
            src = std::min(src, last);
        }
        map_[size_t(lead_ + i)] = uint32_t(src);
    }
    return S_OK;
}

HRESULT TimeToFrameAt(uint32_t frame_rate, uint32_t frame_scale, LONGLONG time, LONG scale,
                      LONG* frame) {
    if (!frame) return E_POINTER;
    const int64_t d = int64_t(scale) * frame_scale;
    if (d == 0) return E_INVALIDARG;
    *frame = LONG((time * int64_t(frame_rate) + d / 2) / d);
    return S_OK;
}

HRESULT FrameToTimeAt(uint32_t frame_rate, uint32_t frame_scale, LONG frame, LONGLONG* time,
                      LONG* scale) {
    if (!time || !scale) return E_POINTER;
    *time = int64_t(frame) * frame_scale;
    *scale = LONG(frame_rate);
    return S_OK;
}

HRESULT NoInitialTimeCode(TimeCodeD* tcd, TimeCode* tc, LONG* frameNum) {
    if (tcd) *tcd = TimeCodeD{};
    if (tc) *tc = TimeCode{};
    if (frameNum) *frameNum = 0;
    return S_OK;
}

HRESULT StoredFrameFormat(const BITMAPINFOHEADER& b, bool top_down, const MovieServices& services,
                          PixelFormat* format, ImageOrigin* origin) {
    static const char* const kRefused[] = {"BI_RLE8 is not supported.", "BI_RLE4 is not supported.",
                                           "BI_BITFIELDS is not supported.",
                                           "BI_JPEG is not supported.", "BI_PNG is not supported."};
    *origin = TopLeft;
    switch (b.biCompression) {
        case MakeFourCC('Y', 'U', 'Y', '2'):
        case MakeFourCC('y', 'u', 'y', '2'):
            services.Trace("uncompressed YUY2 format.");
            *format = PF_YUY2;
            return S_OK;
        case BI_RGB:
            if (b.biBitCount == 24) {
                services.Trace("uncompressed 24-bit bitmap.");
                *format = PF_RGB24;
            } else if (b.biBitCount == 32) {
                services.Trace("uncompressed 32-bit bitmap.");
                *format = PF_RGB32;
            } else {
                services.Error(Format("Bitcount %d is not supported.", int(b.biBitCount)));
                return E_FAIL;
            }
            // Rows run bottom-up unless the stored format says otherwise (negative height).
            *origin = top_down ? TopLeft : BottomLeft;
            return S_OK;
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
            services.Error(kRefused[b.biCompression - 1]);
            return E_FAIL;
        default:
            return S_FALSE;
    }
}

uint64_t StoredFrameBytes(const BITMAPINFOHEADER& b) {
    const uint64_t w = b.biWidth > 0 ? uint64_t(b.biWidth) : 0;
    const uint64_t h = b.biHeight < 0 ? uint64_t(-int64_t(b.biHeight)) : uint64_t(b.biHeight);
    switch (b.biCompression) {
        case MakeFourCC('Y', 'U', 'Y', '2'):
        case MakeFourCC('y', 'u', 'y', '2'):
        case MakeFourCC('U', 'Y', 'V', 'Y'):
        case MakeFourCC('Y', 'V', 'Y', 'U'):
            return (w + 1) / 2 * 4 * h;
        case BI_RGB:
            if (b.biBitCount != 24 && b.biBitCount != 32) return 0;
            return (w * b.biBitCount / 8 + 3) / 4 * 4 * h;
        default:
            return 0;
    }
}

void RemovePluginKeyOfClass(const std::string& key, const std::string& clsid) {
    std::string named;
    if (RegGetString(HKEY_LOCAL_MACHINE, key.c_str(), "", &named) != ERROR_SUCCESS ||
        AsciiCaseCompare(named, clsid) != 0)
        return;
    if (RegisteredClassOwner(clsid, "") != ClassOwner::kNone) return;
    RegDeleteKey(HKEY_LOCAL_MACHINE, key.c_str());
}

HRESULT RegisterImporterExtensions(const CLSID& clsid, std::initializer_list<const char*> exts,
                                   bool register_them) {
    const std::string text = GuidToString(clsid);
    for (const char* ext : exts) {
        std::string key = std::string("SOFTWARE\\Orvane\\Veltrane Encoder\\Importers\\") + ext;
        if (!register_them) {
            RemovePluginKeyOfClass(key, text);
            continue;
        }
        HKEY h = nullptr;
        if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_WRITE, nullptr, &h, nullptr) != ERROR_SUCCESS)
            return SELFREG_E_CLASS;
        LSTATUS s = RegSetValueEx(h, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                  DWORD(text.size() + 1));
        RegCloseKey(h);
        if (s != ERROR_SUCCESS) return SELFREG_E_CLASS;
    }
    return S_OK;
}

}  // namespace nolavi
