// A fake engine behind the control entry points of engine_api.h, for the server front's tests
// (the real run control is server/engine; these tests pin the server's side of the seam: the
// frame feed, the events, the writers and the audio fetch). Per pass it starts one worker
// thread that takes the source frames from the server's ring in order until the source ends or the
// run stops, writes one 8-byte record per picture to the video writer (the picture's time-code word
// and key-frame flag, little-endian), passes each picture's share of the audio as 16-bit PCM to
// the audio writer in the PCM, WAVE and AIFF modes (after the header area of WAVE and AIFF files,
// samples big-endian in AIFF), and raises the server's events: Cueing,
// EncodingStarted at the first picture, GopEncoded after every ve_GOP_cnt pictures and at the end,
// and the end of the pass. Errors go through engine_report_error as the engine's do.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine_api.h"
#include "platform/kernel.h"

namespace {

struct StandInEngine {
    std::atomic<bool> initialized{false};
    std::atomic<bool> run_active{false};
    HANDLE worker = nullptr;
    const engine_param_block* block = nullptr;
    INolExp* video_writer = nullptr;  // held by the server for the pass
    INolExp* audio_writer = nullptr;
};

StandInEngine g_engine;

struct Rate {
    uint32_t num, den;
};

Rate FrameRateOf(int idx) {
    static constexpr Rate kRates[] = {{30000, 1001}, {24000, 1001}, {24, 1},
                                      {25, 1},       {30000, 1001}, {30, 1},
                                      {50, 1},       {60000, 1001}, {60, 1}};
    return idx >= 1 && idx <= 8 ? kRates[idx] : kRates[0];
}

int SampleRateOf(int code) { return code == 0 ? 32000 : code == 2 ? 48000 : 44100; }

bool Write(INolExp* writer, char* text, const void* data, int size) {
    unsigned char* p = engine_exp_allocate(writer, text, size);
    if (!p) {
        std::snprintf(text, ENGINE_TEXT_SIZE, "The output writer gave no buffer of %d bytes.",
                      size);
        return false;
    }
    std::memcpy(p, data, size_t(size));
    if (engine_exp_commit(writer, text, size) < 0) {
        std::snprintf(text, ENGINE_TEXT_SIZE, "The output writer could not write %d bytes.", size);
        return false;
    }
    return true;
}

DWORD WorkerProc(void*) {
    std::vector<char> text(ENGINE_TEXT_SIZE, '\0');
    const engine_param_block& b = *g_engine.block;
    const bool video_out = b.vi_file_enable || b.xe_file_enable || b.ve_i32_file_enable;
    const bool pcm_out = g_engine.audio_writer && b.ae_exec_mode >= AE_EXEC_MODE_PCM &&
                         b.ae_exec_mode <= AE_EXEC_MODE_AIFF;
    const int channels = b.ae_mpg_mode == AE_MPG_MODE_MONO ? 1 : 2;
    const Rate rate = FrameRateOf(b.ve_frate_idx);
    const uint64_t sample_rate = uint64_t(SampleRateOf(engine_audio_rate_code()));
    const int gop = b.ve_GOP_cnt > 0 ? b.ve_GOP_cnt : 15;
    std::vector<short> pcm;
    int64_t bytes = 0;
    int64_t samples_done = 0;
    int32_t frames = 0;
    TimeCode first{}, last{};

    engine_on_run_begin(text.data());
    engine_on_cueing();
    for (int n = 0; video_out && g_engine.run_active.load() && !engine_should_abandon(); ++n) {
        unsigned char* buf = nullptr;
        TimeCode tc{};
        int key = 0;
        const int r = engine_get_frame(n, &buf, &tc, &key);
        if (r == 1) break;
        if (r != 0) {
            std::snprintf(text.data(), text.size(),
                          "The source frame %d could not be read (0x%08X).", n,
                          static_cast<unsigned>(r));
            engine_report_error("thri", __LINE__, -1, text.data());
            break;
        }
        if (engine_source_ended()) {
            engine_release_frame(n, buf);
            break;
        }
        bool ok = true;
        if (frames == 0) {
            first = tc;
            engine_on_encoding_started();
            // The WAVE or AIFF header area, filled when the server closes the audio file.
            const int header = b.ae_exec_mode == AE_EXEC_MODE_WAV    ? 44
                               : b.ae_exec_mode == AE_EXEC_MODE_AIFF ? 54
                                                                     : 0;
            if (pcm_out && header) {
                const unsigned char zero[54] = {};
                ok = Write(g_engine.audio_writer, text.data(), zero, header);
            }
        }
        if (g_engine.video_writer) {
            unsigned char rec[8];
            const uint32_t word = TimeCodeToWord(tc), flag = key ? 1u : 0u;
            for (int i = 0; i < 4; ++i) {
                rec[i] = static_cast<unsigned char>(word >> (8 * i));
                rec[4 + i] = static_cast<unsigned char>(flag >> (8 * i));
            }
            ok = Write(g_engine.video_writer, text.data(), rec, 8);
            if (ok) bytes += 8;
        }
        if (ok && pcm_out) {
            const int64_t until = int64_t((uint64_t(n) + 1) * sample_rate * rate.den / rate.num);
            const int count = static_cast<int>(until - samples_done);
            pcm.resize(size_t(count) * size_t(channels));
            const int ar = engine_get_audio_pcm(text.data(), samples_done, count, pcm.data());
            if (ar < 0) {
                if (!text[0])
                    std::snprintf(text.data(), text.size(),
                                  "The source audio could not be read (0x%08X).",
                                  static_cast<unsigned>(ar));
                engine_report_error("aethr", __LINE__, -1, text.data());
                engine_release_frame(n, buf);
                break;
            }
            samples_done = until;
            if (b.ae_exec_mode == AE_EXEC_MODE_AIFF)
                for (short& v : pcm)
                    v = static_cast<short>(((uint16_t(v) & 0xFF) << 8) | (uint16_t(v) >> 8));
            ok = Write(g_engine.audio_writer, text.data(), pcm.data(),
                       static_cast<int>(pcm.size() * sizeof(short)));
        }
        engine_release_frame(n, buf);
        if (!ok) {
            engine_report_error("thri", __LINE__, -1, text.data());
            break;
        }
        ++frames;
        last = tc;
        if (frames % gop == 0)
            engine_on_gop_encoded(frames, 2 * frames, bytes, 0.0, 0.0, first, last, 0.0, 0.0, 0.0,
                                  0);
    }
    engine_on_gop_encoded(frames, 2 * frames, bytes, 0.0, 0.0, first, last, 0.0, 0.0, 0.0, 0);
    engine_on_run_end(text.data());
    engine_on_pass_end();
    return 0;
}

}  // namespace

int engine_initialize(char* text, int, int, int, int) {
    if (text) text[0] = '\0';
    engine_log_open();
    g_engine.initialized = true;
    return 0;
}

int engine_terminate(char* text) {
    if (text) text[0] = '\0';
    if (g_engine.initialized.exchange(false)) engine_log_close();
    return 0;
}

int engine_open(char* text, engine_param_block* p, void*, INolExp* exp0, INolExp* exp1) {
    if (!g_engine.initialized) {
        std::snprintf(text, ENGINE_TEXT_SIZE, "The engine is not initialized.");
        return -1;
    }
    g_engine.block = p;
    const bool es = p->xe_exec_mode == XE_EXEC_MODE_ES;
    g_engine.video_writer = es && p->xe_file_enable ? exp0 : nullptr;
    g_engine.audio_writer = es && p->ae_file_enable ? exp1 : nullptr;
    return 0;
}

int engine_run_start(char* text) {
    if (!g_engine.block || g_engine.worker) {
        std::snprintf(text, ENGINE_TEXT_SIZE, "The engine has no pass to start.");
        return -1;
    }
    engine_set_quit_flag(0);
    engine_reset_errors();
    g_engine.run_active = true;
    g_engine.worker = CreateThread(&WorkerProc, nullptr, 0, nullptr);
    if (!g_engine.worker) {
        g_engine.run_active = false;
        std::snprintf(text, ENGINE_TEXT_SIZE, "The engine's worker could not be started (%u).",
                      static_cast<unsigned>(GetLastError()));
        return -1;
    }
    return 0;
}

int engine_check_run(char* text, const engine_param_block*) {
    if (text) text[0] = '\0';
    return 0;
}

int engine_pass_running() {
    return g_engine.worker && WaitForSingleObject(g_engine.worker, 0) == WAIT_TIMEOUT ? 1 : 0;
}

int engine_run_stop(char*) {
    g_engine.run_active = false;
    return 0;
}

void engine_stop_planning(int) {}

int engine_finish_run(char*) {
    g_engine.run_active = false;
    if (g_engine.worker) {
        WaitForSingleObject(g_engine.worker, INFINITE);
        CloseHandle(g_engine.worker);
        g_engine.worker = nullptr;
    }
    return 0;
}

const char* engine_version_text() { return "1.00"; }
const char* engine_build_date() { return __DATE__; }
const char* engine_build_time() { return __TIME__; }
