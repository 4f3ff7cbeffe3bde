// The editor's compile entry: start-up and shut-down of the application core, the format
// records, the encoder settings and the exports.
#include <atomic>
#include <clocale>
#include <cstring>
#include <string>

#include "NolPrm.h"
#include "platform/text.h"

namespace nolprm {

namespace {

// The application core was started by this plug-in (and not yet ended).
bool plugin_started = false;

// Sent to the host as the compiler's display name by Startup.
constexpr const char* kPluginName = "Veltrane MPEG";

template <size_t N>
void CopyName(char (&dst)[N], const char* src) {
    // Clearing the array first supplies the terminator: strncpy writes at most N - 1 characters,
    // so a name that is too long is cut and the last byte stays 0.
    std::memset(dst, 0, N);
    std::strncpy(dst, src, N - 1);
}
template <size_t N>
void CopyName(char16_t (&dst)[N], std::u16string_view src) {
    std::memset(dst, 0, sizeof dst);
    u16copy(dst, N, src);
}

// Hands out the host's memory functions only when both allocate and release are present, so a
// caller that gets a pointer may use either without another check. Null stands for a missing link
// anywhere on the way.
prmhost::MemoryFuncs* Memory(prmhost::StandardParms* parms) {
    if (!parms || !parms->funcs) return nullptr;
    prmhost::MemoryFuncs* m = parms->funcs->memory_funcs;
    return m && m->allocate && m->release ? m : nullptr;
}

HWND MainWindow(prmhost::StandardParms* parms) {
    if (parms && parms->pieces && parms->pieces->window_funcs &&
        parms->pieces->window_funcs->get_main_window)
        return parms->pieces->window_funcs->get_main_window();
    return nullptr;
}

int32_t Startup(prmhost::StandardParms* parms, prmhost::StartupRecord* rec) {
    // A repeated start-up call skips this block but still fills the record. The flag is set only
    // after the core has started, so Shutdown never ends a core that failed to start.
    if (!plugin_started) {
        StartUserInterface();
        if (FAILED(NolInitialize())) return prmhost::kResultStartupFailed;
        plugin_started = true;
    }
    std::setlocale(LC_ALL, "");
    if (!rec) return prmhost::kResultOk;
    rec->compiler_id = prmhost::FourCc("NOLV");
    rec->file_type = prmhost::FourCc("NOL2");
    rec->flag_1 = 1;
    rec->flag_2 = 1;
    rec->flag_3 = 1;
    rec->flag_4 = 0;
    rec->flag_5 = 0;
    rec->flag_6 = 1;
    rec->flag_7 = 0;
    CopyName(rec->name, kPluginName);
    const int32_t host = parms ? parms->interface_version : 0;
    // Answers with the host's own version inside 5 to 7 and clamps outside it: host 9 gets 7, host
    // 6 gets 6, and host 3 or missing parms (0) gets 4.
    rec->interface_version = host >= 7 ? 7 : host >= 5 ? host : 4;
    rec->flag_8 = 1;
    return prmhost::kResultOk;
}

// Ends things in the reverse order of Startup, the core before the user interface. Without a
// successful start-up, or on a second call, it does nothing and still reports success.
int32_t Shutdown() {
    if (plugin_started) {
        plugin_started = false;
        NolTerminate();
        StopUserInterface();
    }
    return prmhost::kResultOk;
}

// Shared by the narrow and wide records, so both describe the same format whichever selector the
// host uses.
void FillVideoTail(prmhost::VideoFormatTail& t) {
    t.has_setup = 1;
    t.depth_a = 48;
    t.depth_b = 0;
    t.depth_c = 32;
    t.width_step = 64;
    t.height_step = 64;
    t.max_width = 720;
    t.max_height = 576;
    std::memset(t.reserved_bytes, 0, sizeof t.reserved_bytes);
    t.flag_a = 1;
    t.flag_b = 0;
    t.flag_c = 1;
    t.flag_d = 1;
    t.limit_a = -1;
    t.limit_b = -1;
}

int32_t VideoFormat(prmhost::VideoFormatRecord* rec, intptr_t index) {
    // Index 0 is the single video format; index 1 already gets the "no more" answer that ends the
    // host's enumeration.
    if (index != 0 || !rec) return prmhost::kResultNoMoreFormats;
    rec->subtype = prmhost::FourCc("NOLV");
    CopyName(rec->name, "MPEG-2 MP@ML");
    FillVideoTail(rec->tail);
    return prmhost::kResultOk;
}

int32_t VideoFormatW(prmhost::VideoFormatRecordW* rec, intptr_t index) {
    if (index != 0 || !rec) return prmhost::kResultNoMoreFormats;
    rec->subtype = prmhost::FourCc("NOLV");
    CopyName(rec->name, u"MPEG-2 MP@ML");
    FillVideoTail(rec->tail);
    return prmhost::kResultOk;
}

int32_t AudioFormat(prmhost::StandardParms* parms, prmhost::AudioFormatRecord* rec,
                    intptr_t index) {
    if (index != 0 || !rec) return prmhost::kResultNoMoreFormats;
    rec->subtype = prmhost::FourCc("NOLA");
    rec->flag = 0;
    CopyName(rec->name, "MPEG-1 Audio");
    // The list stays null when the host offers no memory functions or its allocate fails; the
    // format is still reported as found.
    rec->rates = nullptr;
    // The rate list belongs to the host once given (its own allocate; it frees it).
    if (prmhost::MemoryFuncs* m = Memory(parms)) {
        auto* rates = static_cast<prmhost::AudioRateEntry*>(
            m->allocate(sizeof(prmhost::AudioRateEntry) * prmhost::kAudioRateCount));
        if (rates) {
            const double values[prmhost::kAudioRateCount] = {48000.0, 44100.0, 32000.0};
            for (int i = 0; i < prmhost::kAudioRateCount; ++i)
                rates[i] = prmhost::AudioRateEntry{6, values[i], 3};
        }
        rec->rates = rates;
    }
    return prmhost::kResultOk;
}

// A fresh zeroed settings block from the host's allocate (null when it has none to give).
EncoderControl* NewSettings(prmhost::MemoryFuncs* m) {
    if (!m) return nullptr;
    auto* block = static_cast<EncoderControl*>(m->allocate(sizeof(EncoderControl)));
    if (!block) return nullptr;
    std::memset(static_cast<void*>(block), 0, sizeof(EncoderControl));
    // The size doubles as the block's version mark: ShowSettings and Compile accept a block only
    // when this field equals the size of the current EncoderControl.
    block->size = sizeof(EncoderControl);
    return block;
}

int32_t ShowSettings(prmhost::StandardParms* parms, prmhost::SettingsRecord* rec) {
    if (!rec) return prmhost::kResultOk;
    prmhost::MemoryFuncs* m = Memory(parms);
    // A block with another size has a different layout, so its fields cannot be read here. It is
    // released through the host's function and set to null, which makes the step below allocate a
    // new one.
    if (rec->settings && rec->settings->size != int32_t(sizeof(EncoderControl))) {
        if (!m) return prmhost::kResultOk;  // cannot replace it: leave the host's block alone
        m->release(rec->settings);
        rec->settings = nullptr;
    }
    if (!rec->settings) rec->settings = NewSettings(m);
    // Without a block, because allocation failed or there are no memory functions, no dialog opens
    // and the host still gets an OK result.
    if (rec->settings) NolPrepareEncode(nolui::GetActiveWindow(), rec->settings);
    return prmhost::kResultOk;
}

// The export itself, once the record and suites are taken.
int32_t Compile(prmhost::StandardParms* parms, EncoderControl* settings, std::u16string path) {
    // A block of another size is not ours (the settings selector would replace it).
    if (!settings || settings->size != int32_t(sizeof(EncoderControl))) {
        ShowWarning(u"The export has no encoder settings; open the export settings first.");
        return prmhost::kResultFailed;
    }
    // The block belongs to the host and outlives this export, so a change made for one run has to
    // be undone. The value is kept here and put back after NolDoEncode, whether the encode
    // succeeded or failed.
    const uint8_t auto_start = settings->auto_start;
    // Holding Shift as the export starts turns automatic start off for this run only.
    if (auto_start && ShiftDown()) settings->auto_start = 0;
    const HRESULT hr =
        NolDoEncode(MainWindow(parms), kHostTitle, path.c_str(), settings, CLSID_CNolPrm);
    settings->auto_start = auto_start;
    // Only S_OK counts as a finished export; other success codes such as S_FALSE are reported to
    // the host as failure.
    return hr == S_OK ? prmhost::kResultOk : prmhost::kResultFailed;
}

int32_t CompileMovie(prmhost::StandardParms* parms, prmhost::CompileRecord* rec) {
    // A false BeginCompile has already given back whatever it took, so returning without
    // EndCompile is right here. Once it returns true, every path below must reach EndCompile.
    if (!rec || !prm.BeginCompile(rec, parms)) return prmhost::kResultFailed;
    // The search stops at the array's size, so a path without a terminator yields exactly
    // kNarrowPathChars and is refused instead of being read past its end. The bytes before the
    // terminator are taken as UTF-8.
    const size_t len = strnlen(rec->output_path, prmhost::kNarrowPathChars);
    int32_t result = prmhost::kResultFailed;
    if (len == size_t(prmhost::kNarrowPathChars))
        ShowWarning(u"The export's output path is not terminated.");
    else
        result =
            Compile(parms, rec->settings, Utf8ToUtf16(std::string_view(rec->output_path, len)));
    prm.EndCompile();
    return result;
}

int32_t CompileMovieW(prmhost::StandardParms* parms, prmhost::CompileRecordW* rec) {
    // Follows the same pairing as CompileMovie. The wide path is a pointer rather than an array in
    // the record, so it is tested for null and must be terminated by the host.
    if (!rec || !prm.BeginCompileW(rec, parms)) return prmhost::kResultFailed;
    int32_t result = prmhost::kResultFailed;
    if (!rec->output_path)
        ShowWarning(u"The export has no output path.");
    else
        result = Compile(parms, rec->settings, rec->output_path);
    prm.EndCompile();
    return result;
}

// Returns a reference to the stored pointer so that SetShiftKeyPort can swap it in place. The
// pointer is not owned: an installed port must live until it is replaced.
ShiftKeyPort*& ShiftPort() {
    static ShiftKeyPort* port = nullptr;
    return port;
}

}  // namespace

ShiftKeyPort* SetShiftKeyPort(ShiftKeyPort* port) { return std::exchange(ShiftPort(), port); }
// Without an installed port the key counts as up, so Compile leaves auto_start as the settings
// have it.
bool ShiftDown() { return ShiftPort() && ShiftPort()->ShiftDown(); }

void ShowWarning(const std::u16string& text) {
    nolui::MessageBox(nolui::GetActiveWindow(), text, u"", MB_ICONWARNING);
}

// The selector alone decides which type `record` is cast to, so a new selector must be paired with
// the record the host passes for it. `extra` is used only by the format selectors, as the index to
// enumerate. The handlers check for a null record themselves, and an unknown selector gets
// kResultUnsupported.
int32_t CompileEntry(int32_t selector, prmhost::StandardParms* parms, void* record,
                     intptr_t extra) {
    switch (selector) {
        case prmhost::kStartup:
            return Startup(parms, static_cast<prmhost::StartupRecord*>(record));
        case prmhost::kShutdown:
            return Shutdown();
        case prmhost::kGetVideoFormat:
            return VideoFormat(static_cast<prmhost::VideoFormatRecord*>(record), extra);
        case prmhost::kGetVideoFormatW:
            return VideoFormatW(static_cast<prmhost::VideoFormatRecordW*>(record), extra);
        case prmhost::kGetAudioFormat:
            return AudioFormat(parms, static_cast<prmhost::AudioFormatRecord*>(record), extra);
        case prmhost::kShowSettings:
            return ShowSettings(parms, static_cast<prmhost::SettingsRecord*>(record));
        case prmhost::kCompile:
            return CompileMovie(parms, static_cast<prmhost::CompileRecord*>(record));
        case prmhost::kCompileW:
            return CompileMovieW(parms, static_cast<prmhost::CompileRecordW*>(record));
        default:
            return prmhost::kResultUnsupported;
    }
}

}  // namespace nolprm
