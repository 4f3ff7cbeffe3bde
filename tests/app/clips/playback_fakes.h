// Stand-ins for the video player's tests: a video information file read from an elementary
// stream's own start codes, and a recording table of board entry points whose video buffer takes
// a set number of pictures.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "NolInterfaces.h"
#include "PlaybackBoard.h"

namespace playback_test {

// Picture records of an MPEG video elementary stream, found by its start codes.
inline std::vector<NolVInfoPic> ScanStream(const std::vector<uint8_t>& es) {
    std::vector<NolVInfoPic> pics;
    // Offset of the first sequence or group header that no picture has claimed yet; -1 when there
    // is none.
    int64_t pending = -1;
    bool gop_header = false;
    int gop_base = 0, gop_first = 0;
    // The margin covers the reads up to es[i + 5]. Adding on the left, not subtracting from
    // size(), keeps a stream shorter than six bytes from wrapping round.
    for (size_t i = 0; i + 6 < es.size(); ++i) {
        if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
        const uint8_t code = es[i + 3];
        if (code == 0xB3 || code == 0xB8) {
            // Only the first header counts, so when a sequence header is followed by a group
            // header, both belong to the next picture.
            if (pending < 0) pending = int64_t(i);
            if (code == 0xB8) {
                gop_header = true;
                // Temporal references restart at each group, so the number of pictures before the
                // group is the base for their display positions.
                gop_base = int(pics.size());
                gop_first = int(pics.size());
            }
        } else if (code == 0x00) {
            NolVInfoPic p{};
            p.frame_idx = int(pics.size());
            const int tref = (es[i + 4] << 2) | (es[i + 5] >> 6);
            p.type = char((es[i + 5] >> 3) & 7);
            // Pictures are stored in coding order. If a group starts at picture 12 and its first
            // coded picture has reference 2, frame_idx is 12 but the display index is 14.
            p.frame_idx_dpy = gop_base + tref;
            p.field_idx_dpy = 2 * p.frame_idx_dpy;
            p.field_cnt = 2;
            p.frame_idx_in_gop = static_cast<unsigned short>(p.frame_idx - gop_first);
            // Marks only the first picture after a group header; the group lookups of FakeVinfo
            // find their boundaries by this flag.
            p.force_gop_hdr = gop_header ? 1 : 0;
            // The timecode follows the display position at a plain 30 frames a second with no
            // dropped numbers: f = 1865 gives 00:01:02:05.
            const int f = p.frame_idx_dpy;
            p.tc = MakeTimeCode(unsigned(f / 108000), unsigned(f / 1800 % 60),
                                unsigned(f / 30 % 60), unsigned(f % 30));
            // The picture starts at its leading headers where it has them, so data read from ofs
            // begins with the sequence or group header.
            p.ofs = pending >= 0 ? pending : int64_t(i);
            pics.push_back(p);
            pending = -1;
            gop_header = false;
        }
    }
    // A picture's size reaches to the start of the next one. The last has no successor and keeps
    // byt_all at 0; an empty list skips the loop.
    for (size_t k = 0; k + 1 < pics.size(); ++k)
        pics[k].byt_all = int(pics[k + 1].ofs - pics[k].ofs);
    return pics;
}

// A file that cannot be opened gives an empty vector and no error, so a test has to check for that
// itself.
inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Serves picture lookups from the public pics list, which the test fills, for instance from
// ScanStream. The planning, locking and named-position calls answer E_NOTIMPL.
class FakeVinfo final : public INolVinfo {
  public:
    std::vector<NolVInfoPic> pics;
    std::vector<std::string> calls;  // opening and closing, in order
    bool opened = false;
    unsigned frate_idx = 4;
    // Taken by VinfoPicGet around its read of pics. The other lookups read the list without it, so
    // pics should change only while none of them can run.
    std::mutex mutex;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants and Release frees nothing: the test owns the object and must keep
    // it alive longer than its users.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE VinfoInit(NolParam*) override {
        calls.push_back("init");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE VinfoFileInfo(NolFileInfo* p) override {
        *p = NolFileInfo{};
        p->frate_idx = frate_idx;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE VinfoOpen(NolParam*, BSTR) override {
        // Journaled before the result is decided, so a failed open shows up in calls as well,
        // while opened keeps its value.
        calls.push_back("open");
        if (FAILED(open_result)) return open_result;
        opened = true;
        return S_OK;
    }
    HRESULT open_result = S_OK;  // what opening the file gives
    // S_FALSE also passes SUCCEEDED; only a comparison with S_OK tells open from closed.
    HRESULT STDMETHODCALLTYPE VinfoOpened() override { return opened ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE VinfoClose() override {
        calls.push_back("close");
        opened = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE VinfoPicGet(int idx, NolVInfoPic* p) override {
        std::lock_guard lock(mutex);
        if (idx < 0 || idx >= int(pics.size())) return E_FAIL;
        *p = pics[size_t(idx)];
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE VinfoUserBitAllocSet(int, int, double, double) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE VinfoUserBitAllocClear(int, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VinfoUserLock(int, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VinfoPlan(double, double, double, int, int*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE VinfoPlanInfo(LONGLONG*, double*, double*, int*, double*, int*,
                                            double*, int*, double*, int*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE VinfoPlanSet() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VinfoPosAdd(BSTR, int, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VinfoPosDel(TimeCode) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VinfoPosDelAll() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VinfoPosGet(int, TimeCode*, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VinfoTC2FrameIdx(TimeCode, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VinfoFrameIdx2NextGop(int, int*) override { return E_NOTIMPL; }
    // The first GOP that starts at or after the timecode's picture.
    HRESULT STDMETHODCALLTYPE VinfoSearchTcGop(TimeCode tc, int* gop) override {
        // Reverses the timecode made in ScanStream: 00:01:02:05 is 5 + 30 * (2 + 60) = 1865.
        const int f = tc.f + 30 * (tc.s + 60 * (tc.m + 60 * tc.h));
        // The comparison uses the display index of the group's first coded picture. If that is 14,
        // timecodes up to picture 14 find this group and 15 goes on to a later one.
        for (const NolVInfoPic& p : pics)
            if (p.force_gop_hdr && p.frame_idx_dpy >= f) {
                *gop = p.frame_idx;
                return S_OK;
            }
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE VinfoCheckVideoES(BSTR, int* frame_cnt) override {
        *frame_cnt = int(pics.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE VinfoFrameIdxGopTop(int idx, int* idx2) override {
        // Walks back to the nearest flagged picture and stops at 0 even if that one has no group
        // header.
        if (idx < 0 || idx >= int(pics.size())) return E_FAIL;
        while (idx > 0 && !pics[size_t(idx)].force_gop_hdr) --idx;
        *idx2 = idx;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE VinfoFrameIdxGopPrev(int idx, int* idx2) override {
        return VinfoFrameIdxGopTop(idx, idx2);
    }
    HRESULT STDMETHODCALLTYPE VinfoFrameIdxGopNext(int idx, int* idx2) override {
        // Starts one past idx, so a picture that opens a group finds the following group, not
        // itself. In the last group the answer is E_FAIL.
        for (int i = idx + 1; i < int(pics.size()); ++i)
            if (pics[size_t(i)].force_gop_hdr) {
                *idx2 = i;
                return S_OK;
            }
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE VinfoFrameIdxSegTop(int, int*) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE VinfoFrameIdxSegPrev(int, int*) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE VinfoFrameIdxSegNext(int, int*) override { return E_FAIL; }
};

// The recording board: every call as a line, the data handed over kept per call.
struct Recorder {
    // Guards calls and the video and audio lists. Log takes it, so code that already holds it must
    // not call Log.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::vector<uint8_t>> video;  // pictures taken since the last reset
    std::vector<std::vector<uint8_t>> audio;  // audio calls since the last reset
    std::vector<int> audio_flags;
    // Atomic, so a test can make room while another thread is feeding. The default is large enough
    // to act as no limit.
    std::atomic<int> video_room{1 << 30};  // pictures the video buffer still takes
    // Serves both as the result of create and as the one handle is_valid accepts; 0 makes every
    // handle invalid.
    int32_t create_answer = 7;
    int32_t init_answer = 0;
    int32_t settings_answer = 3;
    int32_t picture_number = 0;
    // Holds the last registered callback so that a test can raise board events itself; registering
    // null clears it.
    StradisEventCallBack callback = nullptr;

    void Log(const std::string& line) {
        std::lock_guard lock(mutex);
        calls.push_back(line);
    }
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
    // Clears the call lines only. The video and audio taken stay until command 0.
    void Forget() {
        std::lock_guard lock(mutex);
        calls.clear();
    }
};

// The table's entries are plain function pointers and cannot carry a context, so they all reach
// this one object. It lasts for the whole process: a test that changes an answer or the room
// leaves it changed for the next.
inline Recorder& Rec() {
    static Recorder r;
    return r;
}

// Joins the values with commas, so {1, 2} becomes "1,2" and an empty list an empty string.
inline std::string Args(std::initializer_list<long> values) {
    std::string s;
    for (long v : values) {
        if (!s.empty()) s.push_back(',');
        s.append(std::to_string(v));
    }
    return s;
}

// Builds the table once, on first use. Most entries log their name and arguments without the
// handle; is_valid, get_info and add_data write no line, the last because it keeps the data
// itself. Tests can compare these lines as text, so their wording and argument order matter.
inline const clips::BoardLibrary& RecordingLibrary() {
    static const clips::BoardLibrary table = [] {
        clips::BoardLibrary t{};
        t.create = [](int32_t a) {
            Rec().Log("Create " + Args({a}));
            return Rec().create_answer;
        };
        t.is_valid = [](int32_t h) { return h != 0 && h == Rec().create_answer ? 1 : 0; };
        t.display_error_messages = [](int32_t, int32_t on) {
            Rec().Log("DisplayErrorMessages " + Args({on}));
            return 0;
        };
        t.vitc_enable = [](int32_t, int32_t on) {
            Rec().Log("VITC_Enable " + Args({on}));
            return 0;
        };
        t.genlock_set = [](int32_t, int32_t on) {
            Rec().Log("GenLock_Set " + Args({on}));
            return 0;
        };
        t.set_monitor_type = [](int32_t, int32_t on) {
            Rec().Log("SetDefault_MonitorType " + Args({on}));
            return 0;
        };
        t.set_output_standard = [](int32_t, int32_t s) {
            Rec().Log("SetDefault_VideoOutputStandard " + Args({s}));
            return 0;
        };
        t.rate_buffer_init = [](int32_t, int32_t s) {
            Rec().Log("RateBuffer_Init " + Args({s}));
            return Rec().init_answer;
        };
        t.register_event_callback = [](int32_t, StradisEventCallBack cb, int32_t c) {
            Rec().Log(std::string("RegisterEventCallBack ") + (cb ? "cb," : "null,") + Args({c}));
            Rec().callback = cb;
            return 0;
        };
        t.enable_event = [](int32_t, int32_t e) {
            Rec().Log("EnableEvent " + Args({e}));
            return 0;
        };
        t.get_info = [](int32_t, void* info) {
            // Clears the full STRADIS_INFO_SIZE, so the caller's buffer must be at least that
            // large. The picture number is then copied in bytewise, which needs no alignment at
            // its offset.
            std::memset(info, 0, STRADIS_INFO_SIZE);
            std::memcpy(static_cast<uint8_t*>(info) + STRADIS_INFO_PICTURE_OFFSET,
                        &Rec().picture_number, 4);
            return 0;
        };
        t.rate_buffer_setup = [](int32_t, int32_t a, int32_t s, int32_t b) {
            Rec().Log("RateBuffer_Setup " + Args({a, s, b}));
            return 0;
        };
        t.rate_buffer_command = [](int32_t, int32_t c, uint16_t p) {
            Rec().Log("Command " + Args({c, p}));
            // Command 0 is the reset that empties the recorded data; video_room is not refilled by
            // it. The lock comes after Log, which has already released it.
            if (c == 0) {
                std::lock_guard lock(Rec().mutex);
                Rec().video.clear();
                Rec().audio.clear();
                Rec().audio_flags.clear();
            }
            return 0;
        };
        t.add_data = [](int32_t, int32_t stream, int32_t, const void* data, int32_t size,
                        int32_t flag) -> int32_t {
            const auto* p = static_cast<const uint8_t*>(data);
            std::lock_guard lock(Rec().mutex);
            if (stream == 0) {
                // Returning 0 means nothing was taken, so the caller has to offer the picture
                // again. With room for 2, the third call gets 0. Checking and decrementing under
                // the lock keeps two feeding threads from sharing the last place.
                if (Rec().video_room.load() <= 0) return 0;
                --Rec().video_room;
                // Copies the bytes, as the caller may reuse its buffer once the call returns.
                Rec().video.emplace_back(p, p + size);
            } else {
                // Audio is not limited by video_room. Both lists grow together, so audio_flags[i]
                // belongs to audio[i].
                Rec().audio.emplace_back(p, p + size);
                Rec().audio_flags.push_back(flag);
            }
            return size;
        };
        t.set_frame_pause = [](int32_t, int32_t a, int32_t b) {
            Rec().Log("SetFramePause " + Args({a, b}));
            return 0;
        };
        t.set_single_field_in_pause = [](int32_t, int32_t s) {
            Rec().Log("SetSingleFieldInPause " + Args({s}));
            return 0;
        };
        t.clear_buffers = [](int32_t, int32_t b) {
            Rec().Log("ClearBuffers " + Args({b}));
            return 0;
        };
        t.settings_create = [](int32_t k) {
            Rec().Log("Settings_Create " + Args({k}));
            return Rec().settings_answer;
        };
        t.settings_delete = [](int32_t s) {
            Rec().Log("Settings_Delete " + Args({s}));
            return 0;
        };
// Builds one logging setter per settings field. The name must be a string literal because it is
// joined to its neighbours at compile time: "VideoPid" with value 33 logs "Settings_VideoPid 33".
#define NOL_SETTER(field, name)                                   \
    t.field = [](int32_t, int32_t v) {                            \
        Rec().Log(std::string("Settings_" name " ") + Args({v})); \
        return 0;                                                 \
    };
        NOL_SETTER(settings_video_pid, "VideoPid")
        NOL_SETTER(settings_audio_pid, "AudioPid")
        NOL_SETTER(settings_video_pts, "VideoPTS")
        NOL_SETTER(settings_stream_type, "StreamType")
        NOL_SETTER(settings_stream_type_audio, "StreamTypeAudio")
        NOL_SETTER(settings_notify_priority, "NotifyPriority")
        NOL_SETTER(settings_video_buffer, "VideoBufferSize")
        NOL_SETTER(settings_audio_buffer, "AudioBufferSize")
#undef NOL_SETTER
        return t;
    }();
    return table;
}

}  // namespace playback_test
