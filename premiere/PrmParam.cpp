// The running export: the compile record and host suites taken by the compile selectors, the
// frame arithmetic the importer's extension interfaces answer with, and the rendering of one
// frame.
#include <cstdint>
#include <cstring>
#include <string>

#include "NolPrm.h"
#include "platform/text.h"

namespace nolprm {

// Holds the one export that can run in this process. A compile selector fills it through
// BeginCompile, the importer then asks it for frame counts, time conversions and pixels while the
// core encodes, and EndCompile empties it. `output` marks whether an export is running, and the
// methods that use export data test it under the lock first. The lock is recursive because these
// methods call one another while holding it.
PrmParam prm;

namespace {

// Why the host's description of the export cannot be encoded ("" when it can).
std::string Refusal(const prmhost::OutputRecord& out, int32_t first, int32_t end) {
    // Both values must be positive because TimeToFrame divides by a product that contains
    // frame_duration, and time_base is handed out as a time scale.
    if (out.time_base <= 0 || out.frame_duration <= 0)
        return "The export's frame timing (" + std::to_string(out.time_base) + "/" +
               std::to_string(out.frame_duration) + ") is not valid.";
    // The end frame is exclusive: 10 to 11 is one frame, 10 to 10 is none.
    if (end <= first)
        return "The export's frame range " + std::to_string(first) + " to " + std::to_string(end) +
               " holds no frames.";
    if (out.width <= 0 || out.height <= 0 || out.width > kMaxWidth || out.height > kMaxHeight)
        return "A picture of " + std::to_string(out.width) + " x " + std::to_string(out.height) +
               " cannot be encoded (at most " + std::to_string(kMaxWidth) + " x " +
               std::to_string(kMaxHeight) + ").";
    if (out.audio_enabled && out.channel_kind == prmhost::kChannelsUnsupported)
        return "The export's sound channel layout is not supported; choose mono or stereo.";
    // Written as a negated range so that a NaN rate, which fails every comparison, is refused too.
    if (out.audio_enabled && !(out.audio_rate >= 1.0 && out.audio_rate < 1.0e6))
        return "The export's sampling rate is not valid.";
    return {};
}

}  // namespace

bool PrmParam::BeginCompile(prmhost::CompileRecord* rec, prmhost::StandardParms* p) {
    if (!rec) return false;
    // Both record types reduce to the same few values here. `output` is kept as a pointer into the
    // host's record, so that record must stay alive until EndCompile.
    return Begin(rec, &rec->output, rec->first_frame, rec->end_frame, rec->compile_id, p);
}

bool PrmParam::BeginCompileW(prmhost::CompileRecordW* rec, prmhost::StandardParms* p) {
    if (!rec) return false;
    return Begin(rec, &rec->output, rec->first_frame, rec->end_frame, rec->compile_id, p);
}

bool PrmParam::Begin(void* rec, const prmhost::OutputRecord* out, int32_t first, int32_t end,
                     int32_t id, prmhost::StandardParms* p) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // This check and Refusal run before any member is changed, so a refused export needs no
    // clean-up.
    if (!out->video_enabled) {
        ShowWarning(kAudioOnlyText);
        return false;
    }
    if (const std::string why = Refusal(*out, first, end); !why.empty()) {
        ShowWarning(Utf8ToUtf16(why));
        return false;
    }
    // The members are filled before the suites are requested, and from here each failure goes
    // through EndCompile, which clears them again.
    parms = p;
    record = rec;
    compile_id = id;
    first_frame = first;
    end_frame = end;
    broker = nullptr;
    if (p && p->pieces && p->pieces->utility_funcs && p->pieces->utility_funcs->get_suite_broker)
        broker = p->pieces->utility_funcs->get_suite_broker();
    if (!broker || !broker->acquire) {
        EndCompile();
        return false;
    }
    const void* suites[3] = {};
    const char* names[3] = {prmhost::kRenderSuiteName, prmhost::kAudioSuiteName,
                            prmhost::kErrorSuiteName};
    // The loop goes on after a failed suite, so the pointers stored below show which ones were
    // obtained and EndCompile can release exactly those.
    bool all = true;
    for (int i = 0; i < 3; ++i)
        if (broker->acquire(names[i], prmhost::kSuiteVersion, &suites[i]) != 0 || !suites[i])
            all = false;
    render_suite = static_cast<const prmhost::RenderSuite*>(suites[0]);
    audio_suite = static_cast<const prmhost::AudioSuite*>(suites[1]);
    error_suite = static_cast<const prmhost::ErrorSuite*>(suites[2]);
    // `all` is tested first: only when it is true are the suite pointers known to be non-null and
    // fit to be dereferenced.
    if (!all || !render_suite->render_frame || !audio_suite->get_audio ||
        !audio_suite->reset_audio) {
        EndCompile();
        return false;
    }
    // Set last because Running() tests this pointer; a Begin that fails on the way never counts as
    // a running export.
    output = out;
    return true;
}

// Also cleans up after a partly completed Begin, since suites that were not obtained are null and
// skipped. The releases must come before the broker is cleared. The frame range and identifier
// keep their old values, so Frames() has meaning only while Running() is true.
void PrmParam::EndCompile() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (broker && broker->release) {
        if (render_suite) broker->release(prmhost::kRenderSuiteName, prmhost::kSuiteVersion);
        if (audio_suite) broker->release(prmhost::kAudioSuiteName, prmhost::kSuiteVersion);
        if (error_suite) broker->release(prmhost::kErrorSuiteName, prmhost::kSuiteVersion);
    }
    render_suite = nullptr;
    audio_suite = nullptr;
    error_suite = nullptr;
    broker = nullptr;
    parms = nullptr;
    record = nullptr;
    output = nullptr;
}

// The export's time code starts at zero, whether or not an export runs. Each pointer may be null
// when the caller does not want that part.
HRESULT PrmParam::GetInitialTimeCode(TimeCodeD* tcd, TimeCode* tc, LONG* frame_num) {
    if (tcd) *tcd = TimeCodeD{};
    if (tc) *tc = TimeCode{};
    if (frame_num) *frame_num = 0;
    return S_OK;
}

HRESULT PrmParam::GetFrameCount(LONG* count) {
    if (!count) return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(lock_);
    *count = Running() ? Frames() : 0;
    // With no export running the caller gets a count of 0 and S_FALSE, which is not a failure
    // code.
    return Running() ? S_OK : S_FALSE;
}

HRESULT PrmParam::TimeToFrame(LONGLONG time, LONG scale, LONG* frame) {
    if (!frame) return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!Running()) return S_FALSE;
    if (scale <= 0) return E_INVALIDARG;
    // Computes time / scale * time_base / frame_duration in whole numbers, with half a unit added
    // to round to the nearest frame. At 30000/1001, time 1000 in scale 1000 gives (30000000 +
    // 500500) / 1001000, so frame 30. The 128-bit type is needed because a 64-bit time multiplied
    // by the time base can overflow 64 bits.
    const __int128 unit = __int128(scale) * output->frame_duration;
    const __int128 f = (__int128(time) * output->time_base + unit / 2) / unit;
    // Only the integer range is checked here; whether the frame lies inside the export is left to
    // RenderFrame.
    if (f > INT32_MAX || f < INT32_MIN) return E_INVALIDARG;
    *frame = LONG(f);
    return S_OK;
}

HRESULT PrmParam::FrameToTime(LONG frame, LONGLONG* time, LONG* scale) {
    if (!time || !scale) return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(lock_);
    // The result is exact because the scale is the time base itself: at 30000/1001, frame 30
    // becomes time 30030 in scale 30000, which TimeToFrame turns back into 30.
    if (!Running()) return S_FALSE;
    *time = LONGLONG(frame) * output->frame_duration;
    *scale = output->time_base;
    return S_OK;
}

HRESULT PrmParam::RenderFrame(LONG index, unsigned char* buf, prmhost::RenderedFrameInfo* host) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!Running()) return E_FAIL;
    // S_FALSE tells the caller that the index is outside the export, as distinct from E_FAIL for a
    // render that went wrong.
    if (index < 0 || index >= Frames()) return S_FALSE;
    if (!buf) return E_POINTER;
    prmhost::RenderedFrameInfo info{};
    const uint8_t* pixels = nullptr;
    int32_t row_bytes = 0;
    uint32_t format = prmhost::kPixelFormatBgra;
    // The host counts frames on its own timeline, so the export's first frame is added: index 5 of
    // an export starting at 100 asks for frame 105.
    const int32_t r = render_suite->render_frame(first_frame + index, &pixels, &row_bytes, &format,
                                                 1, &info, 0, compile_id);
    // Copied before the checks below, so the caller sees the host's information even when the
    // render failed.
    if (host) *host = info;
    // Four bytes per pixel without padding: a 720 x 576 picture needs 2880 bytes a row, and `buf`
    // must hold 1658880 bytes.
    const size_t packed = size_t(output->width) * 4;
    // A frame in another format, or with rows narrower than the picture, cannot be copied.
    if (r != 0 || info.status != 0 || !pixels || format != prmhost::kPixelFormatBgra ||
        row_bytes < 0 || size_t(row_bytes) < packed)
        return E_FAIL;
    // Rows are copied one by one to drop the host's padding. With 3072 bytes per host row and 2880
    // packed, row 2 goes from offset 6144 to 5760.
    for (int32_t y = 0; y < output->height; ++y)
        std::memcpy(buf + size_t(y) * packed, pixels + size_t(y) * size_t(row_bytes), packed);
    return S_OK;
}

HRESULT PrmParam::GetFrameByTime(LONGLONG time, LONG scale, unsigned char* buf, FrameInfo* info) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    LONG frame = 0;
    HRESULT hr = TimeToFrame(time, scale, &frame);
    // S_FALSE from TimeToFrame means no export is running. It becomes E_FAIL here, because S_FALSE
    // from this method is kept for a time outside the export.
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    prmhost::RenderedFrameInfo host{};
    hr = RenderFrame(frame, buf, &host);
    if (hr == S_OK && info) {
        *info = FrameInfo{};
        // Going through uint32_t keeps a sign from being carried into the 64-bit field.
        info->time = LONGLONG(uint32_t(host.time));
        info->idx = frame;
        info->scale = output->time_base;
        // Counted in units of 1 / time_base second, like `scale`: a frame_duration of 1001 and a
        // host duration of 2 give 2002.
        info->duration = output->frame_duration * host.duration;
    }
    return hr;
}

}  // namespace nolprm
