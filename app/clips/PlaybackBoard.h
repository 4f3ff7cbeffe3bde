// PlaybackBoard.h - the video player's layer over the decoder board library
// (libStradisDecoder.so, platform/board): one decoder handle and one settings object for the
// whole process, opening for a picture height, starting for elementary stream playback, handing
// over video and audio data, the fixed transport commands and the picture events relayed to the
// player as picture numbers. The library is loaded by name on the first call (as the program's
// probe finds it); tests put a recording table of entry points in its place.
// May call: the board library's entry points, the C++ standard library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "StradisDecoder.h"
#include "platform/ui/video_surface.h"

namespace clips {

// The board library's entry points as the layer calls them.
struct BoardLibrary {
    int32_t (*create)(int32_t);
    int32_t (*is_valid)(int32_t);
    int32_t (*display_error_messages)(int32_t, int32_t);
    int32_t (*vitc_enable)(int32_t, int32_t);
    int32_t (*genlock_set)(int32_t, int32_t);
    int32_t (*set_monitor_type)(int32_t, int32_t);
    int32_t (*set_output_standard)(int32_t, int32_t);
    int32_t (*rate_buffer_init)(int32_t, int32_t);
    int32_t (*register_event_callback)(int32_t, StradisEventCallBack, int32_t);
    int32_t (*enable_event)(int32_t, int32_t);
    int32_t (*get_info)(int32_t, void*);
    int32_t (*rate_buffer_setup)(int32_t, int32_t, int32_t, int32_t);
    int32_t (*rate_buffer_command)(int32_t, int32_t, uint16_t);
    int32_t (*add_data)(int32_t, int32_t, int32_t, const void*, int32_t, int32_t);
    int32_t (*set_frame_pause)(int32_t, int32_t, int32_t);
    int32_t (*set_single_field_in_pause)(int32_t, int32_t);
    int32_t (*clear_buffers)(int32_t, int32_t);
    int32_t (*settings_create)(int32_t);
    int32_t (*settings_delete)(int32_t);
    int32_t (*settings_video_pid)(int32_t, int32_t);
    int32_t (*settings_audio_pid)(int32_t, int32_t);
    int32_t (*settings_video_pts)(int32_t, int32_t);
    int32_t (*settings_stream_type)(int32_t, int32_t);
    int32_t (*settings_stream_type_audio)(int32_t, int32_t);
    int32_t (*settings_notify_priority)(int32_t, int32_t);
    int32_t (*settings_video_buffer)(int32_t, int32_t);
    int32_t (*settings_audio_buffer)(int32_t, int32_t);
    // The board's video output (optional: null in a table without it).
    int32_t (*output)(int32_t, int32_t*, int32_t*, int32_t*, uint32_t*, int32_t) = nullptr;
};

// The file name the library is loaded by.
inline constexpr const char* kBoardLibraryName = "libStradisDecoder.so";

// Opens the library (dlopen by name, as the program's probe does; else from the folder of the
// module holding this layer). Null when it is not there.
void* OpenBoardLibrary();

// The entry points of the loaded library, loading it on the first call; null when it cannot be
// loaded or lacks an entry point.
const BoardLibrary* LoadedBoardLibrary();
// Tests: the table the layer calls from now on (null: the loaded library again). Also forgets
// the process-wide handles, so that the next opening starts from nothing.
void UseBoardLibrary(const BoardLibrary* library);

// Where the layer's warnings and traces go (the application's tracer).
struct BoardLog {
    std::function<void(const std::string&)> warning;
    std::function<void(int level, const std::string&)> trace;
};

// The player's picture callback: its context and the board's picture number.
using PictureCallback = void (*)(void* context, int number);

// 0, or -1 (no usable decoder: the warning "Stradis> decoder card is not found\n").
int StradisOpenCard(int height, const BoardLog& log);
// 0, or -1 when the rate buffer cannot be set up.
int StradisStart(int height, bool genlock, bool monitor_16_9, bool ire_setup, bool with_audio,
                 PictureCallback callback, void* context, const BoardLog& log);
void StradisSetFieldStill(bool frame_still);
int StradisAddVideoData(const void* data, int size);
int StradisAddAudioData(const void* data, int size, int header);
void StradisClearBuffers();

enum class BoardCommand { kPlay, kPause, kStep, kSlow, kStartHeld, kReset };
// The fixed call sequence of one transport command (`n`: the slow value).
void StradisCommand(BoardCommand command, int n = 0);
// When the player closes: reset, events off, the callback taken back.
void StradisStop();

// The board's monitor: each picture the board reports is presented on `surface` (any thread),
// as the board's video output shows it. Null takes the monitor away; once that returns, the
// surface is no longer touched.
void SetBoardMonitor(nolui::VideoSurface* surface);

// The decoder handle in use (0: none); the board's own test entries take it.
int32_t StradisHandle();

}  // namespace clips
