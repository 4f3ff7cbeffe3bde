// movie_services.h - what the movie importers (CNolAVI2, CNolAVI1, CNolMov7) share: the default
// tracer and profiler (NolServer's CNolTrace and CNolProfile, created by class identifier; calls
// through a missing one are skipped), the output frame map that turns output frame numbers into
// source frame numbers for a rate conversion, and the registration of a module's importer class
// under the plug-in registry's "Importers" keys by file extension.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "NolServer.h"
#include "platform/com.h"
#include "platform/comobj.h"
#include "platform/media.h"

namespace nolavi {

class MovieServices {
  public:
    MovieServices();
    MovieServices(const MovieServices&) = delete;
    MovieServices& operator=(const MovieServices&) = delete;

    // Keeps `p` (with a reference) when it is non-null and differs from the current one.
    HRESULT SetTracer(INolTrace* p);
    HRESULT SetProfiler(INolProfile* p);

    // An error also becomes the calling thread's error object (SetErrorDescription): the
    // caller of the method that fails takes its cause from there.
    void Error(const std::string& text) const;
    void Warning(const std::string& text) const;
    void Trace(const std::string& text) const;  // level 1

    // Profiler stages (nothing without a profiler).
    void FrameRead() const;
    void StreamReadBegin() const;
    void StreamReadEnd() const;
    void DecompressBegin() const;
    void DecompressEnd() const;
    void ColorSpaceConvertBegin() const;
    void ColorSpaceConvertEnd() const;

  private:
    ComPtr<INolTrace> tracer_;
    ComPtr<INolProfile> profiler_;
};

// The largest frame side the movie importers deliver (8K pictures): a larger size that a file
// declares is refused before any frame memory is taken.
inline constexpr int64_t kMaxFrameSide = media::kMaxPictureSide;
// S_OK for a frame of w x h pixels within 1..kMaxFrameSide a side; otherwise the refusal is
// reported through `services` and the result is E_FAIL.
HRESULT CheckFrameSize(int64_t w, int64_t h, const MovieServices& services);

// Zero-filled page memory that only grows (the frame buffers): its pages are taken from the
// system when they are first written, so that a buffer for a large picture costs nothing until
// it is used.
class PageBuffer {
  public:
    PageBuffer() = default;
    ~PageBuffer();
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    // At least `bytes` of room (contents kept); false when the memory cannot be had.
    bool Reserve(size_t bytes);
    // A fresh zero-filled buffer of at least `bytes`.
    bool Renew(size_t bytes);
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// printf-style formatting into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The four characters of a four-character code.
std::string FourCCText(uint32_t fcc);
// "CreateFile("path") failed: <system text>(<code>)"
std::string CreateFileMessage(const std::string& path, DWORD code);
// Whether `path` names a folder, FIFO, socket or device, which the importers refuse (reported
// through `services`) instead of waiting on it or reading it as a movie.
bool RefusedAsNotRegularFile(const std::string& path, const MovieServices& services);

// The output frame map: one source position per output frame. Entries below the lead name
// source frame 0; the map has room for (lead + frames) x 2 + 64 output frames and only grows.
class FrameMap {
  public:
    // The identity: lead entries of 0, the frames in order, 32 entries of the last frame and 32
    // past it.
    bool Reset(uint32_t lead, uint32_t frames);
    // 0: the identity from the lead on; 1..5: 24000/1001, 24, 25, 30000/1001, 30 from a source of
    // rate/scale frames a second (the nearest source frame, at most the last); else E_INVALIDARG.
    HRESULT SetRate(int index, uint32_t rate, uint32_t scale);
    uint32_t capacity() const { return capacity_; }
    uint32_t operator[](uint64_t k) const { return k < capacity_ ? map_[size_t(k)] : UINT32_MAX; }

  private:
    std::vector<uint32_t> map_;
    uint32_t capacity_ = 0;
    uint32_t lead_ = 0;
    uint32_t frames_ = 0;
};

// The time arithmetic of the AVI importers' extension interfaces, for frames of
// `frame_scale` / `frame_rate` seconds: the frame nearest `time` / `scale` seconds, and a frame's
// start as {time, scale}.
HRESULT TimeToFrameAt(uint32_t frame_rate, uint32_t frame_scale, LONGLONG time, LONG scale,
                      LONG* frame);
HRESULT FrameToTimeAt(uint32_t frame_rate, uint32_t frame_scale, LONG frame, LONGLONG* time,
                      LONG* scale);
// A clip without a time code: all zeros.
HRESULT NoInitialTimeCode(TimeCodeD* tcd, TimeCode* tc, LONG* frameNum);
// How the frames of a stored video format are delivered: S_OK with `*format` and `*origin` for
// stored YUY2 and 24-/32-bit BI_RGB (bottom-up unless `top_down`), S_FALSE for a compression a
// decompressor must handle, E_FAIL (reported through `services`) for the kinds that are refused.
HRESULT StoredFrameFormat(const BITMAPINFOHEADER& b, bool top_down, const MovieServices& services,
                          PixelFormat* format, ImageOrigin* origin);

// Bytes one stored frame of an uncompressed format takes (packed 4:2:2 in its three orders, and
// 24- or 32-bit BI_RGB with rows padded to four bytes); 0 for a compressed format.
uint64_t StoredFrameBytes(const BITMAPINFOHEADER& b);

// Deletes the HKLM plug-in key `key` while its default value still names `clsid` (braced text)
// and no module is registered for that class any more (another installation's stays).
void RemovePluginKeyOfClass(const std::string& key, const std::string& clsid);

// Writes (register) or removes, for each extension, the default value of the HKLM key
// "SOFTWARE\Orvane\Veltrane Encoder\Importers\<ext>": the class identifier as braced text.
// Removal goes through RemovePluginKeyOfClass, so it follows the classes' own unregistration.
HRESULT RegisterImporterExtensions(const CLSID& clsid, std::initializer_list<const char*> exts,
                                   bool register_them);

}  // namespace nolavi

// The exported entry points of a movie importer module: its classes, plus its extensions under
// the plug-in registry's "Importers" key.
#define NOL_DEFINE_IMPORTER_MODULE(table, appid_name, clsid, ...)                               \
    extern "C" NOL_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) { \
        return ModuleGetClassObject((table), std::size(table), rclsid, riid, ppv);              \
    }                                                                                           \
    extern "C" NOL_EXPORT HRESULT DllCanUnloadNow() {                                           \
        return ModuleLock::Count() == 0 ? S_OK : S_FALSE;                                       \
    }                                                                                           \
    extern "C" NOL_EXPORT HRESULT DllRegisterServer() {                                         \
        HRESULT hr = RegisterModuleClasses((table), std::size(table), (appid_name), nullptr);   \
        if (FAILED(hr)) return hr;                                                              \
        return nolavi::RegisterImporterExtensions((clsid), {__VA_ARGS__}, true);                \
    }                                                                                           \
    extern "C" NOL_EXPORT HRESULT DllUnregisterServer() {                                       \
        const HRESULT hr =                                                                      \
            UnregisterModuleClasses((table), std::size(table), (appid_name), nullptr);          \
        nolavi::RegisterImporterExtensions((clsid), {__VA_ARGS__}, false);                      \
        return hr;                                                                              \
    }

// The same for a module whose own function writes (true) or removes (false) its plug-in keys:
//     HRESULT fn(bool register_them);
#define NOL_DEFINE_PLUGIN_MODULE(table, appid_name, register_fn)                                \
    extern "C" NOL_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) { \
        return ModuleGetClassObject((table), std::size(table), rclsid, riid, ppv);              \
    }                                                                                           \
    extern "C" NOL_EXPORT HRESULT DllCanUnloadNow() {                                           \
        return ModuleLock::Count() == 0 ? S_OK : S_FALSE;                                       \
    }                                                                                           \
    extern "C" NOL_EXPORT HRESULT DllRegisterServer() {                                         \
        HRESULT hr = RegisterModuleClasses((table), std::size(table), (appid_name), nullptr);   \
        if (FAILED(hr)) return hr;                                                              \
        return register_fn(true);                                                               \
    }                                                                                           \
    extern "C" NOL_EXPORT HRESULT DllUnregisterServer() {                                       \
        const HRESULT hr =                                                                      \
            UnregisterModuleClasses((table), std::size(table), (appid_name), nullptr);          \
        register_fn(false);                                                                     \
        return hr;                                                                              \
    }
