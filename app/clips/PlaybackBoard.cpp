// The board layer: the library loaded by name on first use, the process-wide decoder and
// settings handles, and the relay of the board's picture events to the player.
#include "PlaybackBoard.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace clips {
namespace {

// Turns the player's calls into calls through a table of function pointers. Opening the card
// creates or reuses the decoder and the settings for the picture height; starting a run configures
// both, installs the player's callback and then sets up the rate buffer; data and commands follow
// until stopping resets the board and takes the callback back. The board's events come back
// through EventCallback, which draws the picture on the monitor and then tells the player its
// number. One mutex guards the table choice and handles, another the callback and monitor, and
// neither is requested here while the other is held.
template <class F>
bool Resolve(void* lib, const char* name, F& slot) {
    // A missing symbol leaves the slot null and returns false, which ends the caller's && chain at
    // that name.
    slot = reinterpret_cast<F>(dlsym(lib, name));
    return slot != nullptr;
}

const BoardLibrary* LoadLibrary() {
    void* lib = OpenBoardLibrary();
    if (!lib) return nullptr;
    // Static because the returned pointer outlives the call; the library stays open for the same
    // reason, since the table points into it.
    static BoardLibrary table;
    BoardLibrary& t = table;
    const bool ok =
        Resolve(lib, "StradisDecoder_Create", t.create) &&
        Resolve(lib, "StradisDecoder_IsValid", t.is_valid) &&
        Resolve(lib, "StradisDecoder_DisplayErrorMessages", t.display_error_messages) &&
        Resolve(lib, "StradisDecoder_VITC_Enable", t.vitc_enable) &&
        Resolve(lib, "StradisDecoder_GenLock_Set", t.genlock_set) &&
        Resolve(lib, "StradisDecoder_SetDefault_MonitorType", t.set_monitor_type) &&
        Resolve(lib, "StradisDecoder_SetDefault_VideoOutputStandard", t.set_output_standard) &&
        Resolve(lib, "StradisDecoder_RateBuffer_Init", t.rate_buffer_init) &&
        Resolve(lib, "StradisDecoder_Decoder_RegisterEventCallBack", t.register_event_callback) &&
        Resolve(lib, "StradisDecoder_Decoder_EnableEvent", t.enable_event) &&
        Resolve(lib, "StradisDecoder_Decoder_GetInfo", t.get_info) &&
        Resolve(lib, "StradisDecoder_RateBuffer_Setup", t.rate_buffer_setup) &&
        Resolve(lib, "StradisDecoder_RateBuffer_Command", t.rate_buffer_command) &&
        Resolve(lib, "StradisDecoder_RateBuffer_AddData", t.add_data) &&
        Resolve(lib, "StradisDecoder_RateBuffer_SetFramePause", t.set_frame_pause) &&
        Resolve(lib, "StradisDecoder_RateBuffer_SetSingleFieldInPause",
                t.set_single_field_in_pause) &&
        Resolve(lib, "StradisDecoder_RateBuffer_ClearBuffers", t.clear_buffers) &&
        Resolve(lib, "StradisDecoderSettings_Create", t.settings_create) &&
        Resolve(lib, "StradisDecoderSettings_Delete", t.settings_delete) &&
        Resolve(lib, "StradisDecoderSettings_Set_m_nVideoPid", t.settings_video_pid) &&
        Resolve(lib, "StradisDecoderSettings_Set_m_nAudioPid", t.settings_audio_pid) &&
        Resolve(lib, "StradisDecoderSettings_Set_m_dwVideoPTS", t.settings_video_pts) &&
        Resolve(lib, "StradisDecoderSettings_Set_m_StreamType", t.settings_stream_type) &&
        Resolve(lib, "StradisDecoderSettings_Set_m_StreamTypeAudio",
                t.settings_stream_type_audio) &&
        Resolve(lib, "StradisDecoderSettings_Set_m_nNotifyPriority", t.settings_notify_priority) &&
        Resolve(lib, "StradisDecoderSettings_Set_m_dwVideoBufferSize", t.settings_video_buffer) &&
        Resolve(lib, "StradisDecoderSettings_Set_m_dwAudioBufferSize", t.settings_audio_buffer);
    // Its result does not affect ok: without it the slot is null and ShowOnMonitor returns at
    // once, while playback goes on.
    if (ok) Resolve(lib, "StradisDecoder_Output", t.output);  // optional
    return ok ? &table : nullptr;
}

std::mutex layer_mutex;  // the handles and the library choice
const BoardLibrary* chosen = nullptr;
bool chosen_set = false;
// The table the board's thread reads (without the layer's lock).
std::atomic<const BoardLibrary*> active{nullptr};
// Zero means no handle in both variables, and the entry points test decoder for it before they
// call the board.
int32_t decoder = 0;
int32_t settings = 0;
// The height the current settings were made for, or -1 when there are none, so that no real height
// matches and StradisOpenCard makes new ones.
int settings_height = -1;

// The player's callback, its context and the last number reported. Guarded, so that the player
// taking its callback back (StradisStop) waits for a report in progress.
std::mutex callback_mutex;
PictureCallback player_callback = nullptr;
void* player_context = nullptr;
// Starts at -1, which no report can equal because EventCallback drops negative numbers.
int last_number = -1;
nolui::VideoSurface* monitor = nullptr;  // under callback_mutex
std::vector<uint32_t> monitor_pixels;

// Presents the board's output on the monitor (with callback_mutex held).
void ShowOnMonitor(const BoardLibrary* lib, int32_t handle) {
    if (!monitor || !lib->output) return;
    int32_t number = -1, width = 0, height = 0;
    // The first call passes no buffer and is used for the picture's size; a result of zero or less
    // means there is nothing to show.
    if (lib->output(handle, &number, &width, &height, nullptr, 0) <= 0) return;
    // Checked before the buffer is sized, so that a bad size from the board cannot cause a huge
    // allocation or overflow the int products below.
    if (width <= 0 || height <= 0 || width > nolui::kMaxSurfaceSide ||
        height > nolui::kMaxSurfaceSide)
        return;
    monitor_pixels.resize(size_t(width) * size_t(height));
    // The capacity is given in pixels, not bytes. A result that differs from the pixel count drops
    // this picture rather than presenting a partly filled buffer.
    if (lib->output(handle, &number, &width, &height, monitor_pixels.data(),
                    int32_t(monitor_pixels.size())) != width * height)
        return;
    nolui::FrameLayout layout;
    layout.width = width;
    layout.height = height;
    layout.pixels = nolui::FramePixels::kBgrx32;  // 0xFFRRGGBB stored little-endian
    // The stride is in bytes with no padding between rows: a width of 720 gives 2880.
    layout.stride = width * 4;
    monitor->Present(layout, reinterpret_cast<const uint8_t*>(monitor_pixels.data()));
}

// Call with layer_mutex held. The first call picks the loaded library unless UseBoardLibrary chose
// one before; every call also republishes the choice in active for the code that does not take
// that lock.
const BoardLibrary* Lib() {
    if (!chosen_set) {
        chosen = LoadedBoardLibrary();
        chosen_set = true;
    }
    active = chosen;
    return chosen;
}

void Warn(const BoardLog& log, const std::string& text) {
    if (log.warning) log.warning(text);
}

// Runs with callback_mutex held through the player's callback, so that callback must not call
// StradisStop or SetBoardMonitor, which lock the same mutex.
void EventCallback(int32_t handle, int32_t, uint32_t events) {
    std::lock_guard lock(callback_mutex);
    if (!player_callback || !(events & STRADIS_EVENT_PICTURE)) return;
    const BoardLibrary* lib = active.load();
    if (!lib) return;
    alignas(4) uint8_t info[STRADIS_INFO_SIZE + 4] = {};
    lib->get_info(handle, info);
    int32_t number = 0;
    std::memcpy(&number, info + STRADIS_INFO_PICTURE_OFFSET, 4);
    // Repeated events for one picture are reported once: numbers 7, 7, 8 reach the player as 7, 8.
    if (number < 0 || number == last_number) return;
    last_number = number;
    ShowOnMonitor(lib, handle);
    player_callback(player_context, number);
}

}  // namespace

// Pictures are presented under callback_mutex, so once this returns the previous surface is no
// longer being drawn on and its owner may destroy it. Null detaches the monitor.
void SetBoardMonitor(nolui::VideoSurface* surface) {
    // Read before callback_mutex is taken, because StradisHandle takes the layer's lock and the
    // two must not nest in this order.
    const int32_t handle = StradisHandle();
    std::lock_guard lock(callback_mutex);
    monitor = surface;
    // What the board shows already (its first picture may come before the monitor).
    if (const BoardLibrary* lib = active.load(); lib && handle) ShowOnMonitor(lib, handle);
}

void* OpenBoardLibrary() {
    if (void* lib = dlopen(kBoardLibraryName, RTLD_NOW | RTLD_LOCAL)) return lib;
    // By name failed (a sanitizer's dlopen does not see the run path): beside this module.
    Dl_info self{};
    // Looking up this function's own address gives the path of the module that contains it.
    if (!dladdr(reinterpret_cast<void*>(&OpenBoardLibrary), &self) || !self.dli_fname)
        return nullptr;
    std::string path = self.dli_fname;
    const size_t slash = path.rfind('/');
    // Keeps the slash: "lib/player.so" becomes "lib/" plus the library name, and a path without a
    // slash leaves the bare name.
    path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
           kBoardLibraryName;
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

const BoardLibrary* LoadedBoardLibrary() {
    // Initialised once even with several threads calling; a failed load is remembered as null and
    // not tried again.
    static const BoardLibrary* loaded = LoadLibrary();
    return loaded;
}

void UseBoardLibrary(const BoardLibrary* library) {
    std::lock_guard lock(layer_mutex);
    chosen = library;
    // Null clears the choice, so the next Lib() goes back to the loaded library.
    chosen_set = library != nullptr;
    active = library;
    // Handles belong to the table that created them, so the next StradisOpenCard has to create new
    // ones through the new table.
    decoder = 0;
    settings = 0;
    settings_height = -1;
}

int32_t StradisHandle() {
    std::lock_guard lock(layer_mutex);
    return decoder;
}

// Returns 0 when the decoder and settings are ready, -1 otherwise. Repeated calls are cheap: a
// valid decoder is kept, and the settings are remade only when the height changes, for example
// from 576 to 480.
int StradisOpenCard(int height, const BoardLog& log) {
    std::lock_guard lock(layer_mutex);
    const BoardLibrary* lib = Lib();
    if (!lib || !decoder || !lib->is_valid(decoder)) {
        decoder = lib ? lib->create(0) : 0;
        if (!lib || !decoder || !lib->is_valid(decoder)) {
            Warn(log, "Stradis> decoder card is not found\n");
            return -1;
        }
        lib->display_error_messages(decoder, 0);
        lib->vitc_enable(decoder, 1);
    }
    if (height == settings_height) return 0;
    if (settings) lib->settings_delete(settings);
    // Cleared before the new settings are created, so that a failure leaves no deleted handle
    // behind and the next call tries again.
    settings = 0;
    settings_height = -1;
    if (height == 576) {
        std::fputs("Stradis PAL | Video ES", stdout);
        settings = lib->settings_create(515);
    } else {
        std::fputs("Stradis NTSC | Video ES", stdout);
        settings = lib->settings_create(257);
    }
    if (!settings) {
        std::fputs("Stradis> StradisDecoderSettings_Create() failed\n", stdout);
        return -1;
    }
    settings_height = height;
    return 0;
}

// Needs a successful StradisOpenCard first: it uses the settings made there, and height only
// decides here whether an output standard is set. Returns -1 without a decoder or when the rate
// buffer cannot be initialised.
int StradisStart(int height, bool genlock, bool monitor_16_9, bool ire_setup, bool with_audio,
                 PictureCallback callback, void* context, const BoardLog& log) {
    std::unique_lock lock(layer_mutex);
    const BoardLibrary* lib = Lib();
    if (!lib || !decoder) return -1;
    lib->display_error_messages(decoder, 1);
    lib->vitc_enable(decoder, 1);
    lib->genlock_set(decoder, genlock ? 1 : 0);
    lib->set_monitor_type(decoder, monitor_16_9 ? 1 : 0);
    if (lib->rate_buffer_init(decoder, settings) != 0) {
        Warn(log, "Stradis> StradisDecoder_RateBuffer_Init() failed\n");
        return -1;
    }
    lib->register_event_callback(decoder, EventCallback, 0);
    lib->enable_event(decoder, 32);
    lib->settings_video_pid(settings, -1);
    lib->settings_audio_pid(settings, -1);
    lib->settings_video_pts(settings, 10516);
    lib->settings_stream_type(settings, 3);
    lib->settings_notify_priority(settings, 15);
    lib->settings_video_buffer(settings, 0x400000);
    if (height != 576) {
        const char* text = ire_setup ? "Stradis NTSC | Video ES" : "Stradis NTSC_J | Video ES";
        if (log.trace) log.trace(1, text);
        lib->set_output_standard(decoder, ire_setup ? 257 : 258);
    }
    if (with_audio) {
        lib->settings_stream_type_audio(settings, 10);
        lib->settings_audio_buffer(settings, 0x100000);
    }
    // Copied while the lock is held, because the globals may change once it is released.
    const int32_t handle = decoder, made = settings;
    // The callback's lock is never taken under the layer's (the board's thread takes them the
    // other way round).
    lock.unlock();
    {
        std::lock_guard cb(callback_mutex);
        // Without this reset, a run whose first picture has the number the last run ended on would
        // lose that report.
        last_number = -1;
        player_callback = callback;
        player_context = context;
    }
    // Comes after the callback is installed, so that the reports of this run find their receiver.
    lib->rate_buffer_setup(handle, 0, made, 1);
    lib->rate_buffer_command(handle, 6, 0);
    return 0;
}

void StradisSetFieldStill(bool frame_still) {
    std::lock_guard lock(layer_mutex);
    // The sense is inverted: frame_still true turns the single field off.
    if (const BoardLibrary* lib = Lib(); lib && decoder)
        lib->set_single_field_in_pause(decoder, frame_still ? 0 : 1);
}

int StradisAddVideoData(const void* data, int size) {
    const BoardLibrary* lib;
    int32_t handle;
    {
        // The lock covers just the reading of the table and handle, so other calls into the layer
        // need not wait while the board takes the data.
        std::lock_guard lock(layer_mutex);
        lib = Lib();
        handle = decoder;
    }
    return lib && handle ? lib->add_data(handle, 0, 0, data, size, 1) : 0;
}

// Same path as the video data, but on stream 1 and with the caller's header value passed on.
// Returns 0 when there is no library or decoder.
int StradisAddAudioData(const void* data, int size, int header) {
    const BoardLibrary* lib;
    int32_t handle;
    {
        std::lock_guard lock(layer_mutex);
        lib = Lib();
        handle = decoder;
    }
    return lib && handle ? lib->add_data(handle, 1, 0, data, size, header) : 0;
}

void StradisClearBuffers() {
    std::lock_guard lock(layer_mutex);
    if (const BoardLibrary* lib = Lib(); lib && decoder) {
        // Streams 0 and 1 are the ones the video and audio data are added to.
        lib->clear_buffers(decoder, 0);
        lib->clear_buffers(decoder, 1);
    }
}

void StradisCommand(BoardCommand command, int n) {
    const BoardLibrary* lib;
    int32_t h;
    {
        std::lock_guard lock(layer_mutex);
        lib = Lib();
        h = decoder;
    }
    if (!lib || !h) return;
    switch (command) {
        case BoardCommand::kPlay:
            lib->rate_buffer_command(h, 1, 1);
            lib->rate_buffer_command(h, 1, 0);
            break;
        case BoardCommand::kPause:
            lib->rate_buffer_command(h, 2, 1);
            lib->rate_buffer_command(h, 2, 0);
            break;
        case BoardCommand::kStep:
            lib->rate_buffer_command(h, 3, 1);
            break;
        case BoardCommand::kSlow:
            // The one command that uses n; it is cut to 16 bits, so values outside 0 to 65535
            // would wrap.
            lib->rate_buffer_command(h, 5, static_cast<uint16_t>(n));
            break;
        case BoardCommand::kStartHeld:
            lib->set_frame_pause(h, 0, 0);
            lib->rate_buffer_command(h, 1, 0);
            break;
        case BoardCommand::kReset:
            lib->rate_buffer_command(h, 0, 2);
            break;
    }
}

// Must not be called from the player's callback or with a lock that callback needs, since it waits
// for a report in progress. Once the callback is cleared, the context is no longer used and may be
// destroyed.
void StradisStop() {
    const BoardLibrary* lib;
    int32_t h;
    {
        std::lock_guard lock(layer_mutex);
        lib = Lib();
        h = decoder;
    }
    if (!lib || !h || !lib->is_valid(h)) return;
    // The board is reset and its events are turned off before callback_mutex is taken, so a report
    // still running can finish meanwhile.
    lib->rate_buffer_command(h, 0, 2);
    lib->enable_event(h, 0);
    lib->register_event_callback(h, nullptr, 0);
    std::lock_guard cb(callback_mutex);
    player_callback = nullptr;
    player_context = nullptr;
}

}  // namespace clips
