// engine_profile.h - where the threads of a pass spend their time: per thread and per stage the
// time and the number of calls, for finding what holds the video workers up (the meeting, the
// input, the join, the feed). Off unless the environment variable NOL_ENGINE_PROFILE is set to a
// non-empty value other than "0" when the engine starts; off, every timing point is one test of
// a flag. At the end of each pass the figures go to the server's trace as lines that begin with
// "profile:" (nolbench --profile shows them).
//
// Each thread counts into its own row (set with engine_profile_set_row), so that no two threads
// add to the same counter; the counters are atomics all the same, read by the controlling thread
// after the pass.
#pragma once

#include <chrono>
#include <cstdint>

enum engine_profile_row : int32_t {
    ENGINE_PROFILE_ROW_A = 0,  // worker A, or the single worker
    ENGINE_PROFILE_ROW_B = 1,
    ENGINE_PROFILE_ROW_FEED = 2,  // the server's frame feed
    ENGINE_PROFILE_ROWS = 3,
    ENGINE_PROFILE_ROW_NONE = -1,
};

enum engine_profile_stage : int32_t {
    ENGINE_PROFILE_LOOP = 0,      // the whole picture loop of the worker
    ENGINE_PROFILE_MOTION,        // motion-estimation groups in the iteration
    ENGINE_PROFILE_MOTION_AHEAD,  // groups searched ahead by the first worker to finish its half
    ENGINE_PROFILE_ANALYSIS,      // motion analysis of a picture
    ENGINE_PROFILE_INPUT,         // the input stage (field reader and input preparation)
    ENGINE_PROFILE_FRAME_WAIT,    // inside the input: waiting for a ring frame from the feed
    ENGINE_PROFILE_LOCK_WAIT,     // waiting for the engine lock
    ENGINE_PROFILE_SCHEDULER,     // the scheduler (ordering, rate control's plan)
    ENGINE_PROFILE_MEET,          // waiting for the partner at the per-picture meeting
    ENGINE_PROFILE_WAKE,          // inside it: from the partner's arrival to leaving
    ENGINE_PROFILE_CODE,          // coding this worker's macroblocks of a picture
    ENGINE_PROFILE_JOIN,          // the join of a coded picture
    ENGINE_PROFILE_WRITE,         // inside the join: the picture to the writer or multiplexer
    ENGINE_PROFILE_PACE,          // audio pacing
    ENGINE_PROFILE_FEED_READ,     // feed: the importer's frame (read and conversion)
    ENGINE_PROFILE_FEED_WAIT,     // feed: waiting for the engine to free a ring slot
    ENGINE_PROFILE_FEED_BLACKEN,  // feed: a ring slot made black on its first use in the pass
    ENGINE_PROFILE_FEED,          // feed: the whole feed of the pass
    ENGINE_PROFILE_STAGES,
};

// Moments of a pass, each kept the first time it is reached (times from the run's start).
enum engine_profile_moment : int32_t {
    ENGINE_PROFILE_FEED_STARTS = 0,
    ENGINE_PROFILE_FIRST_FRAME,  // the feed has filled its first ring frame
    ENGINE_PROFILE_LOOP_STARTS,  // worker A (or the single worker) enters its picture loop
    ENGINE_PROFILE_FIRST_CODED,  // the first picture is joined
    ENGINE_PROFILE_LOOP_ENDS,
    ENGINE_PROFILE_MOMENTS,
};

// Whether profiling is on (read from the environment by engine_profile_start_engine).
extern bool engine_profile_enabled;

// Reads the environment (engine start, before the threads exist).
void engine_profile_start_engine();
// Clears the counters (run start, before the workers and the feed are released).
void engine_profile_clear();
// The row of the calling thread (-1: this thread's times are not counted).
void engine_profile_set_row(int32_t row);
// Adds `ns` nanoseconds and one call to a stage of the calling thread's row.
void engine_profile_add(engine_profile_stage stage, int64_t ns);
// Keeps the time of a moment unless it has been reached before in this run.
void engine_profile_mark(engine_profile_moment moment);
// The processor time of the calling thread (ns).
int64_t engine_profile_thread_time();
// Two workers, around each per-picture meeting: the worker's processor time since the last
// meeting is kept before it waits; after the meeting worker A adds the larger of the two to the
// pass's critical path (what the loop would take on processors of its own with no waiting but
// for the other worker).
void engine_profile_meeting_arrive();
void engine_profile_meeting_leave();
// The loop of the calling worker starts or ends (its processor time is counted).
void engine_profile_loop_begin();
void engine_profile_loop_end();
// The figures of the pass as "profile:" lines through the trace hook (controlling thread, after
// the workers are done).
void engine_profile_report(int (*trace)(const char* line));

inline int64_t engine_profile_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Times a scope into a stage when profiling is on.
class engine_profile_scope {
  public:
    explicit engine_profile_scope(engine_profile_stage stage)
        : stage_(stage), start_(engine_profile_enabled ? engine_profile_now() : 0) {}
    ~engine_profile_scope() {
        if (engine_profile_enabled) engine_profile_add(stage_, engine_profile_now() - start_);
    }
    engine_profile_scope(const engine_profile_scope&) = delete;
    engine_profile_scope& operator=(const engine_profile_scope&) = delete;

  private:
    engine_profile_stage stage_;
    int64_t start_;
};
