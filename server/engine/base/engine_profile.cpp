// Where the threads of a pass spend their time (see engine_profile.h).
#include "engine_profile.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Adds up how long threads spend in the stages of a run and prints the totals as text lines.
// engine_profile_start_engine switches the profile on from the environment, engine_profile_clear
// starts a run, and a thread must pick its row with engine_profile_set_row before its times count.
// The two workers also bracket their loops and their meetings with the begin, arrive, leave and
// end calls, so that their processor times can be compared. Counters are relaxed atomics: no
// addition is lost, but a report made while threads still run can mix older and newer values.
bool engine_profile_enabled = false;

namespace {

struct Counter {
    std::atomic<int64_t> ns{0};
    std::atomic<int64_t> calls{0};
};

Counter g_counters[ENGINE_PROFILE_ROWS][ENGINE_PROFILE_STAGES];
std::atomic<int64_t> g_run_start{0};
// 0 means the moment has not been reached.
std::atomic<int64_t> g_moments[ENGINE_PROFILE_MOMENTS];

thread_local int32_t t_row = ENGINE_PROFILE_ROW_NONE;

// Per worker: processor time of the loop, and of the stretch since the last meeting.
constexpr int32_t kSegmentRing = 4096;
std::atomic<int64_t> g_loop_cpu[2];
// A slot is the meeting number modulo 4096, so meeting 4096 reuses slot 0. The workers wait for
// each other at a meeting, so a slot is finished with long before it is reused.
std::atomic<int64_t> g_segment[2][kSegmentRing];
std::atomic<int64_t> g_arrival[2][kSegmentRing];  // wall time of each worker's arrival
std::atomic<int64_t> g_critical{0}, g_imbalance{0}, g_meetings{0};
// Each worker counts its own meetings; both counts must advance alike, or the workers would
// compare slots of different meetings.
thread_local int64_t t_loop_cpu_start = 0, t_segment_start = 0, t_meeting = 0;

struct StageName {
    engine_profile_stage stage;
    const char* name;
};

// The stages of a worker's loop that do not overlap; their sum and the rest make up the loop.
constexpr StageName kWorkerStages[] = {
    {ENGINE_PROFILE_CODE, "code"},           {ENGINE_PROFILE_MEET, "meet wait"},
    {ENGINE_PROFILE_MOTION, "motion"},       {ENGINE_PROFILE_MOTION_AHEAD, "motion ahead"},
    {ENGINE_PROFILE_ANALYSIS, "analysis"},   {ENGINE_PROFILE_INPUT, "input"},
    {ENGINE_PROFILE_SCHEDULER, "scheduler"}, {ENGINE_PROFILE_JOIN, "join"},
    {ENGINE_PROFILE_PACE, "pace"},
};
// Parts of the stages above.
constexpr StageName kWorkerParts[] = {
    {ENGINE_PROFILE_FRAME_WAIT, "frame wait (in input)"},
    {ENGINE_PROFILE_LOCK_WAIT, "lock wait"},
    {ENGINE_PROFILE_WAKE, "wake-up (in meet wait, from the partner's arrival)"},
    {ENGINE_PROFILE_WRITE, "write (in join)"},
};

double ms(int64_t ns) { return double(ns) / 1e6; }

int64_t ns_of(int32_t row, engine_profile_stage stage) {
    return g_counters[row][stage].ns.load(std::memory_order_relaxed);
}
int64_t calls_of(int32_t row, engine_profile_stage stage) {
    return g_counters[row][stage].calls.load(std::memory_order_relaxed);
}

// Appends "name ms (calls)" to the line.
void append(char* line, size_t size, const char* name, int32_t row, engine_profile_stage stage) {
    // Truncated text still ends in a NUL, so a full line takes further appends without growing
    // past its size.
    const size_t used = std::strlen(line);
    if (used >= size) return;
    std::snprintf(line + used, size - used, ", %s %.1f (%lld)", name, ms(ns_of(row, stage)),
                  static_cast<long long>(calls_of(row, stage)));
}

}  // namespace

void engine_profile_start_engine() {
    const char* v = std::getenv("NOL_ENGINE_PROFILE");
    // Unset, empty or exactly 0 leaves the profile off; any other text, 00 too, turns it on.
    engine_profile_enabled = v && v[0] && std::strcmp(v, "0") != 0;
}

void engine_profile_clear() {
    for (auto& row : g_counters)
        for (Counter& c : row) {
            c.ns.store(0, std::memory_order_relaxed);
            c.calls.store(0, std::memory_order_relaxed);
        }
    for (auto& m : g_moments) m.store(0, std::memory_order_relaxed);
    for (auto& c : g_loop_cpu) c.store(0, std::memory_order_relaxed);
    // The segment and arrival rings are not cleared: engine_profile_meeting_arrive writes a slot
    // before engine_profile_meeting_leave reads it.
    g_critical.store(0, std::memory_order_relaxed);
    g_imbalance.store(0, std::memory_order_relaxed);
    g_meetings.store(0, std::memory_order_relaxed);
    g_run_start.store(engine_profile_now(), std::memory_order_relaxed);
}

int64_t engine_profile_thread_time() {
    // This clock stands still while the thread is blocked, so waiting is not counted as work.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void engine_profile_loop_begin() {
    if (!engine_profile_enabled) return;
    t_loop_cpu_start = t_segment_start = engine_profile_thread_time();
    t_meeting = 0;
}

void engine_profile_loop_end() {
    if (!engine_profile_enabled || t_row < 0 || t_row > 1) return;
    // Stored, not added: a second loop on the same row replaces the first one's time, while the
    // stage counters keep adding up.
    g_loop_cpu[t_row].store(engine_profile_thread_time() - t_loop_cpu_start,
                            std::memory_order_relaxed);
}

// Has to run before the worker signals its partner, since the partner reads these slots once the
// meeting is through.
void engine_profile_meeting_arrive() {
    if (!engine_profile_enabled || t_row < 0 || t_row > 1) return;
    const int64_t now = engine_profile_thread_time();
    g_segment[t_row][t_meeting % kSegmentRing].store(now - t_segment_start,
                                                     std::memory_order_relaxed);
    // The processor clocks of two threads cannot be compared with each other, so the order of
    // arrival needs engine_profile_now.
    g_arrival[t_row][t_meeting % kSegmentRing].store(engine_profile_now(),
                                                     std::memory_order_relaxed);
}

void engine_profile_meeting_leave() {
    if (!engine_profile_enabled || t_row < 0 || t_row > 1) return;
    // The first to arrive: the time from the partner's arrival to this worker's leaving is
    // the wake-up of the meeting.
    const int32_t at = t_meeting % kSegmentRing;
    const int64_t own = g_arrival[t_row][at].load(std::memory_order_relaxed);
    const int64_t other = g_arrival[1 - t_row][at].load(std::memory_order_relaxed);
    // Arrivals at 100 and 140 with the first worker leaving at 150 count 10 as wake-up. The later
    // worker sees its own time as the larger and adds nothing.
    if (own < other) engine_profile_add(ENGINE_PROFILE_WAKE, engine_profile_now() - other);
    if (t_row == 0) {
        // The partner stored its stretch before it signalled the meeting.
        const int64_t a = g_segment[0][t_meeting % kSegmentRing].load(std::memory_order_relaxed);
        const int64_t b = g_segment[1][t_meeting % kSegmentRing].load(std::memory_order_relaxed);
        // Stretches of 5 ms and 3 ms add 5 to the critical path and 2 to the imbalance. Only row 0
        // does this, so a meeting is counted once.
        g_critical.fetch_add(a > b ? a : b, std::memory_order_relaxed);
        g_imbalance.fetch_add(a > b ? a - b : b - a, std::memory_order_relaxed);
        g_meetings.fetch_add(1, std::memory_order_relaxed);
    }
    ++t_meeting;
    // Read last, so neither the wait nor this bookkeeping falls into the next stretch.
    t_segment_start = engine_profile_thread_time();
}

void engine_profile_mark(engine_profile_moment moment) {
    if (!engine_profile_enabled || moment < 0 || moment >= ENGINE_PROFILE_MOMENTS) return;
    int64_t none = 0;
    // The exchange succeeds only while the moment is still 0, so the first mark of a run stays and
    // later ones are ignored.
    g_moments[moment].compare_exchange_strong(none, engine_profile_now(),
                                              std::memory_order_relaxed);
}

void engine_profile_set_row(int32_t row) {
    t_row = row >= 0 && row < ENGINE_PROFILE_ROWS ? row : ENGINE_PROFILE_ROW_NONE;
}

void engine_profile_add(engine_profile_stage stage, int64_t ns) {
    // Times from a thread without a row are dropped here silently.
    if (t_row < 0 || stage < 0 || stage >= ENGINE_PROFILE_STAGES) return;
    Counter& c = g_counters[t_row][stage];
    c.ns.fetch_add(ns, std::memory_order_relaxed);
    c.calls.fetch_add(1, std::memory_order_relaxed);
}

void engine_profile_report(int (*trace)(const char* line)) {
    if (!engine_profile_enabled || !trace) return;
    char line[1024];
    const int64_t run = engine_profile_now() - g_run_start.load(std::memory_order_relaxed);
    std::snprintf(line, sizeof line, "profile: run %.1f ms (times in ms, calls in brackets)",
                  ms(run));
    trace(line);
    // Indexed by the moment's number, so the names must follow the order of engine_profile_moment
    // and match its count.
    static const char* const kMomentNames[] = {"feed starts", "first frame", "loop starts",
                                               "first picture coded", "loop ends"};
    const int64_t start = g_run_start.load(std::memory_order_relaxed);
    std::snprintf(line, sizeof line, "profile: moments");
    for (int32_t m = 0; m < ENGINE_PROFILE_MOMENTS; ++m) {
        const int64_t at = g_moments[m].load(std::memory_order_relaxed);
        const size_t used = std::strlen(line);
        if (at == 0) continue;
        std::snprintf(line + used, sizeof line - used, "%s %s %.1f", m == 0 ? ":" : ",",
                      kMomentNames[m], ms(at - start));
    }
    trace(line);
    static const char* const kRowNames[] = {"worker A", "worker B"};
    for (int32_t row = ENGINE_PROFILE_ROW_A; row <= ENGINE_PROFILE_ROW_B; ++row) {
        const int64_t loop = ns_of(row, ENGINE_PROFILE_LOOP);
        // A row that recorded no loop gets no lines.
        if (calls_of(row, ENGINE_PROFILE_LOOP) == 0) continue;
        int64_t rest = loop;
        // Only the stages that do not overlap are subtracted; the parts are already inside them
        // and would count twice. A loop of 100 ms with 92 ms in stages leaves 8.
        for (const StageName& s : kWorkerStages) rest -= ns_of(row, s.stage);
        std::snprintf(line, sizeof line, "profile: %s: loop %.1f (processor %.1f)", kRowNames[row],
                      ms(loop), ms(g_loop_cpu[row].load(std::memory_order_relaxed)));
        for (const StageName& s : kWorkerStages) append(line, sizeof line, s.name, row, s.stage);
        const size_t used = std::strlen(line);
        std::snprintf(line + used, sizeof line - used, ", rest %.1f", ms(rest));
        trace(line);
        std::snprintf(line, sizeof line, "profile: %s: meet wait %.1f %% of the loop",
                      kRowNames[row],
                      loop > 0 ? 100.0 * ns_of(row, ENGINE_PROFILE_MEET) / loop : 0.0);
        for (const StageName& s : kWorkerParts) append(line, sizeof line, s.name, row, s.stage);
        trace(line);
    }
    if (g_meetings.load(std::memory_order_relaxed) > 0) {
        std::snprintf(line, sizeof line,
                      "profile: meetings %lld: critical path %.1f (the larger processor time of "
                      "the two workers between meetings, summed), imbalance %.1f",
                      static_cast<long long>(g_meetings.load(std::memory_order_relaxed)),
                      ms(g_critical.load(std::memory_order_relaxed)),
                      ms(g_imbalance.load(std::memory_order_relaxed)));
        trace(line);
    }
    const int32_t feed = ENGINE_PROFILE_ROW_FEED;
    // Printed even when nothing was fed, then with zeros.
    std::snprintf(line, sizeof line, "profile: feed: %.1f", ms(ns_of(feed, ENGINE_PROFILE_FEED)));
    append(line, sizeof line, "read", feed, ENGINE_PROFILE_FEED_READ);
    append(line, sizeof line, "slot wait", feed, ENGINE_PROFILE_FEED_WAIT);
    append(line, sizeof line, "first-use black", feed, ENGINE_PROFILE_FEED_BLACKEN);
    trace(line);
}
