// Platform layer, video editor host: the editor's plug-in interface as the export plug-in sees
// it — the entry point's selectors and results, the standard parameters passed with every call
// (memory, window and utility functions, the suite broker), the records the plug-in fills or
// reads, and the render, audio and error suites. The editor is not part of the suite; these are
// our own declarations, with every field in the editor's order but in the natural layout of this
// 64-bit platform (pointers are 8 bytes, so the editor's 32-bit offsets do not apply). A test host
// of ours drives the plug-in through them. Header only; may call nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "NolLumo.h"
#include "platform/ui/ports.h"

namespace prmhost {

// ---- Entry point ----
enum Selector : int32_t {
    kStartup = 0,
    kShutdown = 1,
    kGetVideoFormat = 2,
    kShowSettings = 5,
    kGetAudioFormat = 12,
    kCompile = 13,   // output path as narrow text in the record
    kCompileW = 17,  // output path as a pointer to UTF-16 text
    kGetVideoFormatW = 18,
};

inline constexpr int32_t kResultOk = 0;
inline constexpr int32_t kResultNoMoreFormats = 1;  // a format index past the last
inline constexpr int32_t kResultFailed = 2;         // an export that did not complete
inline constexpr int32_t kResultStartupFailed = 4;
inline constexpr int32_t kResultUnsupported = -100;  // a selector nobody handles

struct StandardParms;
// The entry every compile plug-in exports by name ("xCompileEntry"), C calling convention.
using CompileEntryFn = int32_t (*)(int32_t selector, StandardParms* parms, void* record,
                                   intptr_t extra);
inline constexpr const char* kCompileEntryName = "xCompileEntry";

// A four-character code as the editor stores it: the first character in the lowest byte.
constexpr uint32_t FourCc(const char (&c)[5]) {
    return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
           uint32_t(uint8_t(c[3])) << 24;
}

// ---- Standard parameters ----
struct MemoryFuncs {
    void* (*allocate)(size_t size);
    void* reserved_1;
    void* reserved_2;
    void (*release)(void* block);  // frees what `allocate` gave
};

struct FunctionTable {
    void* reserved_0;
    void* reserved_1;
    void* reserved_2;
    void* reserved_3;
    MemoryFuncs* memory_funcs;
};

struct WindowFuncs {
    void* reserved_0;
    HWND (*get_main_window)();
};

// Suites by name and version; acquire gives 0 and the suite, any other result without one.
struct SuiteBroker {
    int32_t (*acquire)(const char* name, int32_t version, const void** suite);
    int32_t (*release)(const char* name, int32_t version);
};

struct UtilityFuncs {
    void* reserved_0;
    void* reserved_1;
    void* reserved_2;
    void* reserved_3;
    void* reserved_4;
    void* reserved_5;
    void* reserved_6;
    SuiteBroker* (*get_suite_broker)();
};

struct PieceTable {
    void* reserved_0;
    void* reserved_1;
    WindowFuncs* window_funcs;
    void* reserved_3;
    UtilityFuncs* utility_funcs;
};

struct StandardParms {
    int32_t interface_version;
    FunctionTable* funcs;
    PieceTable* pieces;
};

// ---- Records of the entry's selectors ----
inline constexpr int kNameChars = 256;

struct StartupRecord {
    int32_t reserved_0;
    uint32_t compiler_id;  // FourCc("NOLV")
    uint32_t file_type;    // FourCc("NOL2")
    int32_t flag_1;
    int32_t flag_2;
    int32_t flag_3;
    int32_t flag_4;
    int32_t flag_5;
    int32_t flag_6;
    int32_t flag_7;
    char name[kNameChars];
    int32_t interface_version;  // the version the plug-in speaks
    int32_t reserved_300[5];
    int32_t flag_8;
};

// The fields of a video format after its name (the same in both video format records).
struct VideoFormatTail {
    uint8_t has_setup;
    int32_t depth_a;
    int32_t depth_b;
    int32_t depth_c;
    int32_t width_step;
    int32_t height_step;
    int32_t max_width;
    int32_t max_height;
    uint8_t reserved_bytes[4];
    uint8_t flag_a;
    uint8_t flag_b;
    int32_t flag_c;
    int32_t flag_d;
    int32_t limit_a;
    int32_t limit_b;
};

struct VideoFormatRecord {
    int32_t reserved_0;
    uint32_t subtype;  // FourCc("NOLV")
    char name[kNameChars];
    VideoFormatTail tail;
};

struct VideoFormatRecordW {
    int32_t reserved_0;
    uint32_t subtype;  // FourCc("NOLV")
    char16_t name[kNameChars];
    VideoFormatTail tail;
};

struct AudioRateEntry {
    int32_t kind;  // 6
    double rate;
    int32_t sample_kind;  // 3
};
inline constexpr int kAudioRateCount = 3;

struct AudioFormatRecord {
    int32_t reserved_0;
    uint32_t subtype;  // FourCc("NOLA")
    uint8_t flag;
    char name[kNameChars];
    AudioRateEntry* rates;  // kAudioRateCount entries from the host's allocate
};

struct SettingsRecord {
    EncoderControl* settings;  // the plug-in's block, allocated by the host's functions
};

// Channel kinds of the output record.
inline constexpr int32_t kChannelsMono = 1;
inline constexpr int32_t kChannelsUnsupported = 3;

// What the editor exports: held inside the compile record.
struct OutputRecord {
    int32_t video_enabled;
    int32_t audio_enabled;
    int32_t width;
    int32_t height;
    int32_t time_base;       // units a second of the frame timing
    int32_t frame_duration;  // in time-base units
    double audio_rate;
    int32_t channel_kind;  // kChannelsMono, kChannelsUnsupported, any other: stereo
};

struct CompileRecordW {
    int32_t reserved_0;
    EncoderControl* settings;
    OutputRecord output;
    const char16_t* output_path;
    int32_t first_frame;
    int32_t end_frame;  // exclusive
    int32_t compile_id;
};

inline constexpr int kNarrowPathChars = 260;

struct CompileRecord {
    int32_t reserved_0;
    EncoderControl* settings;
    OutputRecord output;
    char output_path[kNarrowPathChars];  // narrow (UTF-8) text, zero-terminated
    int32_t first_frame;
    int32_t end_frame;  // exclusive
    int32_t compile_id;
};

// ---- Suites ----
inline constexpr const char* kRenderSuiteName = "Premiere Compiler Render Suite";
inline constexpr const char* kAudioSuiteName = "Premiere Compiler Audio Suite";
inline constexpr const char* kErrorSuiteName = "Premiere Error Suite";
inline constexpr int32_t kSuiteVersion = 1;

inline constexpr uint32_t kPixelFormatBgra = 0x61726762;  // bytes B, G, R, A

// What the host tells about a rendered frame (seven 32-bit words).
struct RenderedFrameInfo {
    int32_t status;    // non-zero: the frame is not usable
    int32_t duration;  // in frame durations
    int32_t key_frame;
    int32_t reserved_3;
    int32_t time;
    int32_t sync_point;
    int32_t reserved_6;
};

struct RenderSuite {
    // Renders frame `frame`: the host's pixels (bottom row first, `*row_bytes` apart) stay valid
    // until the next call. 0 on success.
    int32_t (*render_frame)(int32_t frame, const uint8_t** pixels, int32_t* row_bytes,
                            uint32_t* pixel_format, int32_t quality, RenderedFrameInfo* info,
                            int32_t reserved, int32_t compile_id);
};

struct AudioSuite {
    // The next `sample_frames` frames of sound into one float buffer per channel. 0 on success.
    int32_t (*get_audio)(int32_t sample_frames, float** channels, int32_t compile_id);
    // Back to the start of the sound.
    int32_t (*reset_audio)(int32_t compile_id);
};

struct ErrorSuite {
    int32_t (*set_error)(const char* text);
};

}  // namespace prmhost
