// The engine's threads and the run sequence of a pass: processor probes, the video workers (one,
// or two pinned workers coding each picture together) with their ready/go/started/done
// hand-over, the meetings of the two workers, engine_open / engine_run_start / engine_run_stop /
// engine_finish_run, and the three pass bodies.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "NolUtils.h"
#include "ae_audio.h"
#include "engine_params.h"
#include "engine_profile.h"
#include "engine_run.h"
#include "platform/kernel.h"
#include "rc_state.h"
#include "va_kernels.h"
#include "xe_mux.h"
#include "ve_analysis.h"
#include "vi_file.h"

engine_run_state engine_run;

namespace {

constexpr DWORD kSlice = 200;  // ms: how long a meeting waits before it tests the flags again
constexpr size_t kWorkerText = 32768;

// One worker thread with its hand-over events. The single worker has no meeting events.
struct Worker {
    HANDLE thread = nullptr;
    HANDLE ready = nullptr, go = nullptr, started = nullptr, done = nullptr;
    char text[kWorkerText] = {};
};

struct EngineThreads {
    bool running = false;
    int32_t worker_count = 1;
    // Whether a worker waiting at the per-picture meeting may watch for its partner: only where
    // processors are left for the frame feed and the audio beside the two workers.
    bool watch_at_meeting = false;
    engine_kernel_choice kernels = ENGINE_KERNELS_BEST;
    std::atomic<int32_t> quit{0};
    Worker single, a, b;
    // Meeting points: one counting semaphore per point and worker, so that a signal is never
    // lost when one worker reaches the next meeting before the other has left the last.
    HANDLE meet[ENGINE_MEET_POINTS][2] = {};
    HANDLE start_meet[2] = {}, quit_meet[2] = {};
    // Arrivals of each worker at each meeting point since the run started: a waiting worker sees
    // the partner's arrival here without a system call (the semaphores above stay the meeting).
    std::atomic<uint32_t> arrivals[ENGINE_MEET_POINTS][2] = {};
    CRITICAL_SECTION cs{};
};

EngineThreads g_threads;

HANDLE make_meet_point() { return CreateSemaphore(nullptr, 0, 0x7FFFFFFF, nullptr); }

void drain(HANDLE h) {
    while (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) {
    }
}

// The meeting step on a pair of handles. A worker that passes a meeting because of an error or a
// stop still signals its own side: a partner already waiting there leaves at once instead of at
// the end of its slice (the counts left over are drained when the next run starts).
engine_meet_result meet_on(HANDLE own, HANDLE partner) {
    if (own) ReleaseSemaphore(own, 1, nullptr);
    if (engine_get_error_count() != 0) return ENGINE_MEET_ERROR;
    if (engine_get_stop_flag() != 0) return ENGINE_MEET_STOPPED;
    for (;;) {
        const DWORD w = WaitForSingleObject(partner, kSlice);
        if (engine_get_error_count() != 0) return ENGINE_MEET_ERROR;
        if (engine_get_stop_flag() != 0) return ENGINE_MEET_STOPPED;
        if (w == WAIT_OBJECT_0) return ENGINE_MET;
        if (w != WAIT_TIMEOUT) return ENGINE_MEET_ERROR;
    }
}

// How long a worker that reaches the per-picture meeting first watches for its partner before it
// sleeps: a sleeping worker is woken well after the partner arrives (0.3 to 3 ms on a virtual
// machine whose idle processor has halted), while the partner mostly arrives within this time.
constexpr std::chrono::microseconds kMeetWatch{1000};

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Watches the partner's arrival count until it reaches `wanted` or the watch time is over.
void watch_for_partner(const std::atomic<uint32_t>& partner, uint32_t wanted) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + kMeetWatch;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (int32_t(partner.load(std::memory_order_acquire) - wanted) >= 0) return;
            spin_pause();
        }
        if (Clock::now() >= end) return;
    }
}

void report(char* text, int32_t line, int32_t worker) {
    engine_report_error("thri", line, worker, text);
}

// --- Processor probes -------------------------------------------------------------------------

int32_t detect_cpu(char* text, int max_cpu, int use_sse2) {
    (void)text;
    g_threads.kernels = use_sse2 == 0   ? ENGINE_KERNELS_PORTABLE
                        : use_sse2 == 2 ? ENGINE_KERNELS_SSE2
                                        : ENGINE_KERNELS_BEST;
    const int32_t processors = int32_t(std::max<DWORD>(GetSystemProcessorCount(), 1));
    const int32_t limit = std::clamp(max_cpu, 1, 2);
    g_threads.worker_count = std::min(processors, limit);
    g_threads.watch_at_meeting = processors >= 4;
    return g_threads.worker_count;
}

// --- Pass bodies
// ----------------------------------------------------------------------------------

void pass_tail(int32_t worker, char* text, int32_t* result) {
    if (engine_pass_end(text) < 0) {
        report(text, __LINE__, worker);
        *result = -1;
    }
}

}  // namespace

int32_t engine_single_pass(char* text) {
    text[0] = '\0';
    int32_t result = 0;
    if (engine_pass_begin(text) < 0) {
        report(text, __LINE__, -1);
        result = -1;
    } else if (engine_picture_loop(-1, text) < 0) {
        result = -1;
    }
    pass_tail(-1, text, &result);
    if (engine_pass_release(text) < 0) result = -1;
    engine_on_pass_end();
    return result;
}

namespace {

int32_t worker_a_pass(char* text) {
    text[0] = '\0';
    int32_t result = 0;
    const engine_meet_result m = engine_meet(0, ENGINE_MEET_PASS_START);
    const bool skip_loop = m == ENGINE_MEET_ERROR;
    if (skip_loop) {
        report(text, __LINE__, 0);
        result = -1;
    } else if (engine_pass_begin(text) < 0) {
        report(text, __LINE__, 0);
        result = -1;
    } else if (engine_picture_loop(0, text) < 0) {
        result = -1;
    }
    if (!skip_loop) pass_tail(0, text, &result);
    if (engine_meet(0, ENGINE_MEET_PASS_END) == ENGINE_MEET_ERROR) result = -1;
    if (engine_pass_release(text) < 0) result = -1;
    // Every path ends the pass for the server, also one that met an error at the first meeting.
    engine_on_pass_end();
    return result;
}

int32_t worker_b_pass(char* text) {
    text[0] = '\0';
    int32_t result = 0;
    if (engine_meet(1, ENGINE_MEET_PASS_START) == ENGINE_MEET_ERROR) return -1;
    if (engine_picture_loop(1, text) < 0) result = -1;
    if (engine_meet(1, ENGINE_MEET_PASS_END) == ENGINE_MEET_ERROR) result = -1;
    return result;
}

// --- Worker procedures
// ------------------------------------------------------------------------------

struct WorkerRole {
    Worker* worker;
    int32_t index;  // -1 single, 0 A, 1 B
    int32_t (*pass)(char* text);
};

DWORD worker_proc(void* arg) {
    const WorkerRole role = *static_cast<WorkerRole*>(arg);
    delete static_cast<WorkerRole*>(arg);
    Worker& w = *role.worker;
    engine_profile_set_row(role.index == 1 ? ENGINE_PROFILE_ROW_B : ENGINE_PROFILE_ROW_A);
    if (role.index >= 0)
        meet_on(g_threads.start_meet[role.index], g_threads.start_meet[1 - role.index]);
    for (;;) {
        SetEvent(w.ready);
        WaitForSingleObject(w.go, INFINITE);
        const bool quit = g_threads.quit.load(std::memory_order_acquire) != 0;
        if (!quit) engine_run.pass_running.fetch_add(1, std::memory_order_acq_rel);
        SetEvent(w.started);
        if (quit) {
            if (role.index >= 0)
                meet_on(g_threads.quit_meet[role.index], g_threads.quit_meet[1 - role.index]);
            return 0;
        }
        if (role.pass(w.text) < 0) engine_report_error("thri", __LINE__, role.index, w.text);
        engine_run.pass_running.fetch_sub(1, std::memory_order_acq_rel);
        SetEvent(w.done);
    }
}

void make_worker_events(Worker& w) {
    w.ready = CreateEvent(FALSE, FALSE);
    w.go = CreateEvent(FALSE, FALSE);
    w.started = CreateEvent(FALSE, FALSE);
    w.done = CreateEvent(FALSE, FALSE);
}

void close_worker(Worker& w) {
    for (HANDLE* h : {&w.thread, &w.ready, &w.go, &w.started, &w.done}) {
        if (*h) CloseHandle(*h);
        *h = nullptr;
    }
}

void start_worker(Worker& w, int32_t index, int32_t (*pass)(char*), DWORD_PTR mask, int priority) {
    make_worker_events(w);
    w.thread =
        CreateThread(&worker_proc, new WorkerRole{&w, index, pass}, CREATE_SUSPENDED, nullptr);
    if (mask) SetThreadAffinityMask(w.thread, mask);
    SetThreadPriority(w.thread, priority);
}

// Releases the workers of a pass (or of the quit): ready, go, started.
void release_workers(bool two) {
    if (two) {
        const HANDLE ready[2] = {g_threads.a.ready, g_threads.b.ready};
        WaitForMultipleObjects(2, ready, TRUE, INFINITE);
        SetEvent(g_threads.a.go);
        SetEvent(g_threads.b.go);
        const HANDLE started[2] = {g_threads.a.started, g_threads.b.started};
        WaitForMultipleObjects(2, started, TRUE, INFINITE);
    } else {
        WaitForSingleObject(g_threads.single.ready, INFINITE);
        SetEvent(g_threads.single.go);
        WaitForSingleObject(g_threads.single.started, INFINITE);
    }
}

void create_events() {
    for (auto& point : g_threads.meet)
        for (HANDLE& h : point) h = make_meet_point();
    for (int i = 0; i < 2; ++i) {
        g_threads.start_meet[i] = make_meet_point();
        g_threads.quit_meet[i] = make_meet_point();
    }
    InitializeCriticalSection(&g_threads.cs);
}

void close_events() {
    for (auto& point : g_threads.meet)
        for (HANDLE& h : point) {
            CloseHandle(h);
            h = nullptr;
        }
    for (int i = 0; i < 2; ++i) {
        CloseHandle(g_threads.start_meet[i]);
        CloseHandle(g_threads.quit_meet[i]);
        g_threads.start_meet[i] = g_threads.quit_meet[i] = nullptr;
    }
    DeleteCriticalSection(&g_threads.cs);
}

void start_threads(int video_priority, int audio_priority) {
    g_threads.quit.store(0, std::memory_order_release);
    create_events();
    if (g_threads.worker_count == 2) {
        start_worker(g_threads.a, 0, &worker_a_pass, 2, video_priority);
        start_worker(g_threads.b, 1, &worker_b_pass, 1, video_priority);
        ResumeThread(g_threads.a.thread);
        ResumeThread(g_threads.b.thread);
    }
    start_worker(g_threads.single, -1, &engine_single_pass, 0, video_priority);
    ResumeThread(g_threads.single.thread);
    ae_start_thread(audio_priority);
    g_threads.running = true;
}

void stop_threads() {
    g_threads.quit.store(1, std::memory_order_release);
    if (g_threads.worker_count == 2) {
        release_workers(true);
        const HANDLE threads[2] = {g_threads.a.thread, g_threads.b.thread};
        WaitForMultipleObjects(2, threads, TRUE, INFINITE);
        close_worker(g_threads.a);
        close_worker(g_threads.b);
    }
    release_workers(false);
    WaitForSingleObject(g_threads.single.thread, INFINITE);
    close_worker(g_threads.single);
    close_events();
    ae_stop_thread();
    g_threads.running = false;
}

void reset_events() {
    for (auto& point : g_threads.meet)
        for (HANDLE h : point) drain(h);
    for (auto& point : g_threads.arrivals)
        for (std::atomic<uint32_t>& a : point) a.store(0, std::memory_order_relaxed);
}

// Binds the writers of a pass.
void bind_writers(const engine_param_block& p, INolExp* exp0, INolExp* exp1) {
    const bool es = p.xe_exec_mode == XE_EXEC_MODE_ES;
    // A multiplexing mode with its stream off (an audio-only run) writes the audio file alone.
    const bool mux = !es && p.xe_file_enable;
    engine_run.video_writer = es && p.xe_file_enable ? exp0 : nullptr;
    engine_run.mux_writer = mux ? exp0 : nullptr;
    engine_run.audio_writer = !mux && p.ae_file_enable ? exp1 : nullptr;
    engine_run.audio_needed = (!es || p.ae_file_enable) ? 1 : 0;
    engine_run.mux_step = nullptr;
}

// What this build cannot run, refused at open with the reason.
int32_t refuse_unsupported(char* text, const engine_param_block& p) {
    if (p.xe_exec_mode != XE_EXEC_MODE_ES && p.ae_extra_video_frames > 0) {
        // Up to a second of audio may still wait for the multiplexer when the last picture is in.
        const double frame_rate = engine_frame_rate(p);
        const int32_t most = xe_mux_max_extra_video_frames(frame_rate, engine_audio_sample_rate(),
                                                           int32_t(std::ceil(frame_rate)));
        if (p.ae_extra_video_frames > most) {
            std::snprintf(text, ENGINE_TEXT_SIZE,
                          "ae_extra_video_frames[=%d]: a multiplexed stream takes at most %d "
                          "frames of audio after the last picture at this frame and sample "
                          "rate.",
                          p.ae_extra_video_frames, most);
            return -1;
        }
    }
    if ((p.ve_exec_mode == VE_EXEC_MODE_VBR || p.ve_exec_mode == VE_EXEC_MODE_MPC) &&
        (!p.vi_file_enable || !p.vi_filename[0])) {
        std::snprintf(text, ENGINE_TEXT_SIZE,
                      "ve_exec_mode[=%d]: a multipass encode pass reads the video information "
                      "file of its analysis pass; set vi_file_enable and vi_filename.",
                      p.ve_exec_mode);
        return -1;
    }
    return 0;
}

}  // namespace

engine_meet_result engine_meet(int32_t worker, engine_meet_point point) {
    const int32_t own = std::clamp(worker, 0, 1);
    if (point == ENGINE_MEET_SCHEDULE) {
        // The count is raised after the semaphore: a partner that sees it finds the semaphore
        // signalled, and its wait below returns at once.
        std::atomic<uint32_t>* arrivals = g_threads.arrivals[point];
        const uint32_t mine = arrivals[own].load(std::memory_order_relaxed) + 1;
        ReleaseSemaphore(g_threads.meet[point][own], 1, nullptr);
        arrivals[own].store(mine, std::memory_order_release);
        if (g_threads.watch_at_meeting && engine_get_error_count() == 0 &&
            engine_get_stop_flag() == 0)
            watch_for_partner(arrivals[1 - own], mine);
        return meet_on(nullptr, g_threads.meet[point][1 - own]);
    }
    return meet_on(g_threads.meet[point][own], g_threads.meet[point][1 - own]);
}

void engine_lock() {
    const engine_profile_scope timing(ENGINE_PROFILE_LOCK_WAIT);
    EnterCriticalSection(&g_threads.cs);
}
void engine_unlock() { LeaveCriticalSection(&g_threads.cs); }

int32_t engine_worker_count() { return g_threads.worker_count; }

void engine_apply_kernel_choice() {
    switch (g_threads.kernels) {
        case ENGINE_KERNELS_PORTABLE:
            ve_driver.kernels = ve_get_kernel_set(VE_KERNELS_PORTABLE);
            ve_analysis_use_kernels(ve_get_analysis_kernels(VE_KERNELS_PORTABLE));
            break;
        case ENGINE_KERNELS_SSE2:
            if (const ve_kernel_set* k = ve_get_kernel_set(VE_KERNELS_SSE2)) ve_driver.kernels = k;
            ve_analysis_use_kernels(ve_get_analysis_kernels(VE_KERNELS_SSE2));
            break;
        case ENGINE_KERNELS_BEST:
            ve_analysis_use_kernels(nullptr);
            break;
    }
}

int engine_initialize(char* text, int max_CPU_cnt, int use_SSE2, int thr_priority_video,
                      int thr_priority_audio) {
    if (text) text[0] = '\0';
    engine_log_open();
    if (g_threads.running) return 0;
    detect_cpu(text, max_CPU_cnt, use_SSE2);
    static const char* const kKernelNames[] = {"portable", "best", "SSE2"};
    engine_log("engine: %d video worker(s), %s kernels\n", g_threads.worker_count,
               kKernelNames[g_threads.kernels]);
    ve_driver.use_sse2 = g_threads.kernels == ENGINE_KERNELS_PORTABLE ? 0 : 1;
    ae_use_sse2(ve_driver.use_sse2);
    engine_profile_start_engine();
    // The picture pool (laid out and paged in once per process) is made when the
    // engine starts, not inside the first encode.
    ve_init_picture_pool();
    start_threads(thr_priority_video, thr_priority_audio);
    return 0;
}

int engine_terminate(char* text) {
    if (text) text[0] = '\0';
    if (!g_threads.running) return 0;
    stop_threads();
    ve_set_gop_report_hook(nullptr);
    ve_rc_set_trace_hook(nullptr);
    engine_log_close();
    return 0;
}

int engine_open(char* text, engine_param_block* p, void* server, INolExp* exp0, INolExp* exp1) {
    text[0] = '\0';
    if (engine_check_run(text, p) != 0) return -1;
    engine_reset_errors();
    // An information file left open by an earlier pass is closed and its state cleared.
    if (ve_core.param.vi_file_enable || vi_is_open()) vi_init(nullptr, nullptr);
    if (ve_open_encoder(p) != 0) {
        if (engine_get_first_error(text, ENGINE_TEXT_SIZE) == 0 || !text[0])
            std::snprintf(text, ENGINE_TEXT_SIZE, "The video encoder could not be opened.");
        return -1;
    }
    engine_run.server = server;
    bind_writers(*p, exp0, exp1);
    if (engine_run.audio_needed && ae_set_output(text, engine_run.audio_writer) != 0) {
        if (!text[0]) std::snprintf(text, ENGINE_TEXT_SIZE, "The audio output could not be set.");
        return -1;
    }
    return engine_open_multipass(text, *p);
}

int engine_check_run(char* text, const engine_param_block* p) {
    text[0] = '\0';
    return refuse_unsupported(text, *p);
}

int engine_run_start(char* text) {
    text[0] = '\0';
    if (!g_threads.running) {
        std::snprintf(text, ENGINE_TEXT_SIZE, "The engine is not initialized.");
        return -1;
    }
    g_threads.quit.store(0, std::memory_order_release);
    engine_set_quit_flag(0);
    engine_reset_errors();
    reset_events();
    engine_run.stop_requested.store(0, std::memory_order_release);
    engine_run.run_active.store(1, std::memory_order_release);
    if (engine_on_run_begin(text) != 0) {
        report(text, __LINE__, -1);
        return -1;
    }
    engine_run.run_end_pending.store(1, std::memory_order_release);
    engine_profile_clear();
    release_workers(g_threads.worker_count == 2);
    return 0;
}

int engine_run_stop(char* text) {
    if (text) text[0] = '\0';
    engine_run.stop_requested.store(1, std::memory_order_release);
    engine_run.run_active.store(0, std::memory_order_release);
    return 0;
}

int engine_finish_run(char* text) {
    if (text) text[0] = '\0';
    engine_run.run_active.store(0, std::memory_order_release);
    if (!g_threads.running) return 0;
    if (g_threads.worker_count == 2) {
        const HANDLE done[2] = {g_threads.a.done, g_threads.b.done};
        WaitForMultipleObjects(2, done, TRUE, INFINITE);
    } else {
        WaitForSingleObject(g_threads.single.done, INFINITE);
    }
    engine_profile_report(&engine_trace_hook);
    return 0;
}

int engine_pass_running() { return engine_run.pass_running.load(std::memory_order_acquire); }

int32_t engine_pass_release(char* text) {
    if (engine_run.run_end_pending.exchange(0, std::memory_order_acq_rel) == 0) return 0;
    if (engine_on_run_end(text) != 0) {
        report(text, __LINE__, -1);
        return -1;
    }
    return 0;
}

const char* engine_version_text() { return "1.00"; }
const char* engine_build_date() { return __DATE__; }
const char* engine_build_time() { return __TIME__; }
