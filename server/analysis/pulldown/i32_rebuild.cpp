// The pulldown rebuild: re-decides from the measurements of a whole pulldown information file how
// the source fields form pictures, with thresholds the user may change after the run, writes the
// decisions into the records and produces a new phase table in the engine's form.
//
// Every neighbour is read through bounded accessors: a record outside the file reads as an
// unpaired, unmeasured field, so short and damaged files cannot lead the walks astray.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "engine_diag.h"
#include "i32_file.h"

namespace {

// Marks a field no step has placed yet. undecided_segments gathers these fields for the fitting
// stages, so giving a field another value takes it out of reach of the later stages.
constexpr int8_t kUndecided = -1;
// Marks a field that belongs to no picture. Unlike kUndecided it hides the field from the fitting
// stages, but place_leftovers still takes it up. It lies outside the picture positions 0 to 2, so
// tests for those fail on it.
constexpr int8_t kNoPicture = 9;
constexpr int32_t kCadence = 5;
constexpr int32_t kShortRun = 10;     // pairing runs shorter than this are dropped
constexpr int32_t kLongSegment = 50;  // segments fitted by cost in the first pass
constexpr float kCombFloor = 16.0f;
constexpr float kMotionHigh = 16.0f;
constexpr float kMotionLow = 4.0f;
// Cost of a walk that does not fit. walk_cost caps real sums one below it, so "c < kNoFit" is the
// test for a fit.
constexpr float kNoFit = 65536.0f;

// Phase states written into the table (the engine's VE_I32 values).
constexpr char kAuto = 0, kPhase3 = 3, kVideo = 6, kProgressive = 9;

// Stage bits.
constexpr int32_t kStageFirstPass = 2;
constexpr int32_t kStageStrict = 4;
constexpr int32_t kStageCost = 8;
constexpr int32_t kStageLoose = 32;
constexpr int32_t kStageAnyCandidate = 2048;
constexpr int32_t kStageLast = 1024;
// Candidate bits added by the propagation (backwards, forwards) and the strict walks' mask.
constexpr int32_t kPropagatedBack = 160;
constexpr int32_t kPropagatedForward = 192;
// The union of both propagation masks: 160 is 128 + 32, 192 is 128 + 64, and 224 is 128 + 64 + 32.
// The two directions share bit 128.
constexpr int32_t kStrictMask = 224;

// A null err is allowed and drops the message; otherwise the buffer must hold ENGINE_TEXT_SIZE
// bytes.
void set_text(char* err, const char* text) {
    if (err) std::snprintf(err, ENGINE_TEXT_SIZE, "%s", text);
}

// A view over the caller's records: it owns nothing, and changes made through at() go straight
// into the caller's array, which must outlive it.
class Rebuild {
  public:
    Rebuild(i32_field_record* r, int32_t n) : r_(r), n_(n) {}

    bool in(int32_t i) const { return i >= 0 && i < n_; }
    // Null outside the file, so callers that dereference the result directly must have bounded the
    // index first.
    i32_field_record* at(int32_t i) { return in(i) ? &r_[i] : nullptr; }
    const i32_field_record* at(int32_t i) const { return in(i) ? &r_[i] : nullptr; }
    bool paired_next(int32_t i) const { return in(i) && r_[i].paired_next; }
    bool paired_prev(int32_t i) const { return in(i) && r_[i].paired_prev; }
    int32_t candidates(int32_t i) const { return in(i) ? r_[i].candidate_bits : 0; }
    // True when at least one bit of the mask is set, not when all are. The combined masks rely on
    // this.
    bool has(int32_t i, int32_t mask) const { return (candidates(i) & mask) != 0; }
    // Outside the file this gives kNoPicture, not kUndecided, so loops that extend over undecided
    // fields stop at both ends of the file and no picture is seen to start or continue there.
    int8_t position(int32_t i) const { return in(i) ? r_[i].coded_position : kNoPicture; }
    float stat(int32_t i, int32_t k) const { return in(i) ? r_[i].statistics[k] : I32_UNMEASURED; }
    float temporal_max(int32_t i) const { return stat(i, I32_MAX_TEMPORAL); }
    int32_t n() const { return n_; }

  private:
    i32_field_record* r_;
    int32_t n_;
};

// --- Pairing
// ----------------------------------------------------------------------------------------

void clear_records(i32_field_record* r, int32_t n) {
    // Wipes the results of an earlier run, including all marks. The measurements, the time codes
    // and the recorded picture_position and picture_progressive stay, because write_table compares
    // the new decision with those last two.
    for (int32_t i = 0; i < n; ++i) {
        r[i].paired_prev = r[i].paired_next = 0;
        r[i].detect_code = r[i].code_code = 0;
        r[i].vote_prev = r[i].vote_next = 0;
        r[i].marks = 0;
        r[i].candidate_bits = r[i].stage_bits = 0;
        r[i].coded_position = kUndecided;
        r[i].run_length = r[i].run_start = -1;
    }
}

// Each link between two neighbours is stored twice, as vote_next of the first and vote_prev of the
// second, so that a veto can withdraw one side. make_pairs wants both. The first record's
// vote_prev and the last one's vote_next keep the 0 from clear_records.
void vote_pairs(Rebuild& b, float ratio) {
    // A stricter user ratio than 0.8 has no further effect: 0.95 works as 0.8, while 0.6 stays
    // 0.6.
    const float t = std::min(ratio, 0.8f);
    for (int32_t i = 0; i + 1 < b.n(); ++i) {
        const int8_t vote = b.at(i)->prog_next >= t && b.at(i + 1)->prog_prev >= t ? 1 : 0;
        b.at(i)->vote_next = vote;
        b.at(i + 1)->vote_prev = vote;
    }
}

// A comb much stronger towards one neighbour than the field's mixed reference withdraws that
// side's vote.
void comb_veto(Rebuild& b) {
    for (int32_t i = 0; i < b.n(); ++i) {
        i32_field_record& r = *b.at(i);
        const float f =
            std::max(r.statistics[I32_MIXED_PREV_NEXT], r.statistics[I32_MIXED_NEXT_PREV]);
        const float g = r.statistics[I32_COMB_PREV], h = r.statistics[I32_COMB_NEXT];
        // With f = 10, a comb of 41 is vetoed whatever the other side says (41 > 40). A comb of 25
        // is vetoed when the other side reads 10, since 25 > 12.5, 25 > 20 and 10 <= 11, but not
        // when it reads 15, which is above 1.1 * f. Combs of 16 or less are left alone.
        auto veto = [f](float own, float other) {
            return own > kCombFloor &&
                   (own > 4 * f || (own > 1.25f * other && own > 2 * f && other <= 1.1f * f));
        };
        if (veto(g, h)) r.vote_prev = 0;
        if (veto(h, g)) r.vote_next = 0;
    }
}

// A scene change: two fields of motion next to two still ones withdraws the vote across it.
void scene_change_veto(Rebuild& b) {
    // Clearing vote_prev alone is enough to break the link, because make_pairs needs both votes.
    // Motion followed by stillness, such as 20, 20, 3, 3, cuts between i - 1 and i; stillness
    // followed by motion cuts between i + 1 and i + 2.
    for (int32_t i = 0; i + 3 < b.n(); ++i) {
        const float v0 = b.temporal_max(i), v1 = b.temporal_max(i + 1), v2 = b.temporal_max(i + 2),
                    v3 = b.temporal_max(i + 3);
        if (v0 > kMotionHigh && v1 > kMotionHigh && v2 < kMotionLow && v3 < kMotionLow &&
            v0 > 4 * v2 && v1 > 4 * v3)
            b.at(i)->vote_prev = 0;
        if (v0 < kMotionLow && v1 < kMotionLow && v2 > kMotionHigh && v3 > kMotionHigh &&
            v2 > 4 * v0 && v3 > 4 * v1)
            b.at(i + 2)->vote_prev = 0;
    }
}

// Must run after both vetoes, since it turns the remaining votes into the links the later steps
// read. A link stands when both of its records still vote for it.
void make_pairs(Rebuild& b) {
    for (int32_t i = 0; i + 1 < b.n(); ++i) {
        const int8_t pair = b.at(i)->vote_next && b.at(i + 1)->vote_prev ? 1 : 0;
        b.at(i)->paired_next = pair;
        b.at(i + 1)->paired_prev = pair;
    }
    // Short runs of pairing are noise.
    for (int32_t i = 0; i < b.n();) {
        if (!b.paired_prev(i) && !b.paired_next(i)) {
            ++i;
            continue;
        }
        int32_t j = i;
        while (j < b.n() && (b.paired_prev(j) || b.paired_next(j))) ++j;
        // The run counts fields, not pictures, and adjoining groups count together: four linked
        // pairs in a row make 8 fields and are dropped, five make 10 and stay.
        if (j - i < kShortRun) {
            for (int32_t k = i; k < j; ++k) b.at(k)->paired_prev = b.at(k)->paired_next = 0;
            if (b.in(i - 1)) b.at(i - 1)->paired_next = 0;
            if (b.in(j)) b.at(j)->paired_prev = 0;
        }
        i = j;
    }
}

void mark_boundaries(Rebuild& b) {
    auto mark = [&](int32_t i) {
        if (!b.in(i)) return;
        // This assigns rather than adds, so it would erase marks set earlier; mark_chapters
        // therefore has to come later. A record reached twice, as the start of one linked group
        // and as the field after another, gets the same value both times, because the value
        // depends on its own prog_prev alone.
        b.at(i)->marks = b.at(i)->prog_prev < 0.5f ? I32_MARK_WEAK_BOUNDARY : I32_MARK_BOUNDARY;
    };
    for (int32_t i = 0; i < b.n(); ++i) {
        if (b.paired_next(i) && !b.paired_prev(i)) mark(i);
        if (b.paired_prev(i) && !b.paired_next(i)) mark(i + 1);
    }
}

// --- Candidates and runs
// ------------------------------------------------------------------------------

void find_candidates(Rebuild& b, float diff_avg_sq, float diff_max_sq) {
    // Field i + 2 is a candidate when it is linked through i + 1 to field i and both its temporal
    // mean and maximum lie strictly below the user's limits. It is then the possible third field
    // of a picture that starts at i.
    for (int32_t i = 0; i + 2 < b.n(); ++i) {
        if (b.paired_next(i) && b.paired_next(i + 1) &&
            b.stat(i + 2, I32_MEAN_TEMPORAL) < diff_avg_sq && b.temporal_max(i + 2) < diff_max_sq)
            b.at(i + 2)->candidate_bits |= I32_CAN_BE_REPEATED;
    }
    // Four candidates five fields apart in the same relation to the pairs confirm the cadence.
    for (int32_t i = 0; i + 3 * kCadence < b.n(); ++i) {
        // "after" asks for a linked pair right behind each repeat, "before" for one right ahead of
        // the three-field picture. For repeats at 7, 12, 17 and 22, "after" needs links 8-9,
        // 13-14, 18-19 and 23-24, and "before" needs 3-4, 8-9, 13-14 and 18-19. One of the two
        // must hold for all four repeats.
        bool after = true, before = true;
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t c = i + k * kCadence;
            if (!b.has(c, I32_CAN_BE_REPEATED)) after = before = false;
            if (!b.paired_next(c + 1)) after = false;
            if (!b.paired_next(c - 4)) before = false;
        }
        if (after || before)
            for (int32_t k = 0; k < 4; ++k)
                b.at(i + k * kCadence)->candidate_bits |=
                    I32_CAN_BE_REPEATED | I32_CADENCE_CONFIRMED;
    }
}

// A run is a stretch of whole five-field steps, each with a confirmed repeat at its third field
// and a linked pair behind it, so run_length is a multiple of five. Fields outside runs keep -1.
void find_runs(Rebuild& b) {
    for (int32_t i = 0; i < b.n(); ++i) {
        if (b.at(i)->run_length >= 0) continue;
        int32_t j = i;
        while (b.has(j + 2, I32_CADENCE_CONFIRMED) && b.paired_next(j + 3) && j + kCadence <= b.n())
            j += kCadence;
        const int32_t length = j - i;
        if (length < kCadence) continue;
        for (int32_t k = i; k < j; ++k) {
            b.at(k)->run_length = length;
            b.at(k)->run_start = b.at(i)->field_number;
        }
        // In runs of 50 fields or more, a field whose temporal maximum stays at least about 5%
        // below that of its four neighbours on both sides is marked as a repeat too. The loop
        // keeps four fields away from both ends, so the comparison stays inside the run.
        for (int32_t k = i + 4; k < j - 4 && length > kLongSegment - 1; ++k) {
            const float v = b.temporal_max(k) * 1.05f;
            bool minimum = true;
            for (int32_t d = 1; d <= 4 && minimum; ++d)
                minimum = v < b.temporal_max(k - d) && v < b.temporal_max(k + d);
            if (minimum)
                b.at(k)->candidate_bits |=
                    I32_CAN_BE_REPEATED | I32_CADENCE_CONFIRMED | I32_LOCAL_MINIMUM;
        }
        // The loop's own increment then continues at j, the first field behind the run.
        i = j - 1;
    }
}

// --- Cadence walks over a segment [s, e)
// ----------------------------------------------------------------

enum class Walk { kThreeFirstStrict, kTwoFirstStrict, kThreeFirstLoose, kTwoFirstLoose };

// Tests the five fields from j. Three-first has its repeat at j + 2 and a pair from j + 3;
// two-first has a pair from j and its repeat at j + 4. The strict forms also refuse a mask bit on
// any of the other four fields, the loose forms ignore those.
bool step_fits(const Rebuild& b, Walk w, int32_t j, int32_t m) {
    switch (w) {
        case Walk::kThreeFirstStrict:
            return !b.has(j, m) && !b.has(j + 1, m) && b.has(j + 2, m) && b.paired_next(j + 3) &&
                   !b.has(j + 3, m) && !b.has(j + 4, m);
        case Walk::kTwoFirstStrict:
            return b.paired_next(j) && !b.has(j, m) && !b.has(j + 1, m) && !b.has(j + 2, m) &&
                   !b.has(j + 3, m) && b.has(j + 4, m);
        case Walk::kThreeFirstLoose:
            return b.has(j + 2, m) && b.paired_next(j + 3);
        case Walk::kTwoFirstLoose:
            return b.paired_next(j) && b.has(j + 4, m);
    }
    return false;
}
bool three_first(Walk w) { return w == Walk::kThreeFirstStrict || w == Walk::kThreeFirstLoose; }

// Walks from s in steps of five; fits when every whole step fits up to the segment end. The
// repeat sum adds the temporal mean of every repeated field (kNoFit when it does not fit).
float walk_cost(const Rebuild& b, Walk w, int32_t s, int32_t e, int32_t m) {
    // A stretch without room for one whole step does not fit. Without this the loop would not run
    // and the walk would pass with a cost of 0.
    if (s + kCadence > e) return kNoFit;
    float sum = 0.0f;
    for (int32_t j = s; j + kCadence <= e; j += kCadence) {
        if (!step_fits(b, w, j, m)) return kNoFit;
        sum += b.stat(j + (three_first(w) ? 2 : 4), I32_MEAN_TEMPORAL);
    }
    // Keeps a fitting walk with a very large sum below kNoFit, so that it still counts as a fit.
    return std::min(sum, kNoFit - 1.0f);
}

// Positions outside the file are ignored. The stage bits are recorded on the first field of a
// picture, showing which stage placed it.
void set_position(Rebuild& b, int32_t i, int8_t position, int32_t stage) {
    i32_field_record* r = b.at(i);
    if (!r) return;
    r->coded_position = position;
    if (position == 0) {
        r->marks |= I32_MARK_PICTURE_START;
        r->stage_bits |= stage;
    }
}

// Decides the whole segment, not just the whole steps. For a segment [100, 113) with s = 102,
// fields 102 to 111 get two steps of the pattern, while 100, 101 and 112 become kNoPicture and
// wait for place_leftovers.
void apply_walk(Rebuild& b, Walk w, int32_t seg_start, int32_t s, int32_t e, int32_t stage) {
    static constexpr int8_t kThreeFirst[5] = {0, 1, 2, 0, 1};
    static constexpr int8_t kTwoFirst[5] = {0, 1, 0, 1, 2};
    const int8_t* pattern = three_first(w) ? kThreeFirst : kTwoFirst;
    for (int32_t i = seg_start; i < s; ++i) set_position(b, i, kNoPicture, stage);
    int32_t j = s;
    for (; j + kCadence <= e; j += kCadence)
        for (int32_t k = 0; k < kCadence; ++k) set_position(b, j + k, pattern[k], stage);
    for (; j < e; ++j) set_position(b, j, kNoPicture, stage);
}

struct Fit {
    Walk walk;
    int32_t offset;
    float cost;
};

// Tries each walk at the five possible offsets from the segment start. One cadence can appear
// twice: repeats at 2, 7 and 12 fit three-first at offset 0 and also two-first at offset 3, whose
// repeats fall on 7 and 12.
std::vector<Fit> fits(const Rebuild& b, std::initializer_list<Walk> walks, int32_t s, int32_t e,
                      int32_t m) {
    std::vector<Fit> out;
    for (Walk w : walks)
        for (int32_t g = 0; g < kCadence; ++g) {
            const float c = walk_cost(b, w, s + g, e, m);
            if (c < kNoFit) out.push_back(Fit{w, g, c});
        }
    return out;
}

// Segments: runs of records between boundaries (records with marks), each [start, end).
struct Segment {
    int32_t start, end;
};
// The list is complete before the caller places anything, so writing positions while going through
// it does no harm. A boundary mark on a segment's first field does not end it, as the test starts
// at the second field; one further on starts a new segment.
std::vector<Segment> undecided_segments(const Rebuild& b) {
    std::vector<Segment> out;
    int32_t i = 0;
    while (i < b.n()) {
        if (b.position(i) != kUndecided) {
            ++i;
            continue;
        }
        int32_t j = i + 1;
        while (j < b.n() && b.position(j) == kUndecided && !(b.at(j)->marks & I32_MARK_BOUNDARY))
            ++j;
        out.push_back(Segment{i, j});
        i = j;
    }
    return out;
}

// The field of the last repeat placed before s (or -1).
int32_t last_repeat_before(const Rebuild& b, int32_t s) {
    // Looks back ten fields at most: for s = 100 it reads 99 down to 90. A repeat further away
    // says nothing about the phase here.
    for (int32_t i = s - 1; i >= 0 && i >= s - 2 * kCadence; --i)
        if (b.position(i) == 2) return i;
    return -1;
}

// Settles the clear cases: segments of up to three fields, and those of 50 or more with a clear
// three-first fit. Segments of 4 to 49 fields, and long ones without a clear winner, stay
// undecided for fit_stages.
void first_pass(Rebuild& b) {
    for (const Segment& seg : undecided_segments(b)) {
        const int32_t len = seg.end - seg.start;
        if (len == 2 && b.paired_next(seg.start)) {
            set_position(b, seg.start, 0, kStageFirstPass);
            set_position(b, seg.start + 1, 1, kStageFirstPass);
        } else if (len == 3 && b.has(seg.start + 2, I32_CAN_BE_REPEATED)) {
            for (int8_t k = 0; k < 3; ++k) set_position(b, seg.start + k, k, kStageFirstPass);
        } else if (len <= 3) {
            for (int32_t k = seg.start; k < seg.end; ++k) set_position(b, k, kNoPicture, 0);
        } else if (len >= kLongSegment) {
            const std::vector<Fit> f =
                fits(b, {Walk::kThreeFirstLoose}, seg.start, seg.end, I32_CADENCE_CONFIRMED);
            const Fit* chosen = f.size() == 1 ? &f[0] : nullptr;
            // With several fits, one wins if its cost is below 1 and all others are above 16.
            // Costs of 0.4 and 40 choose the first; 0.4 and 12 choose none. Two fits cannot both
            // qualify, since each would break the other's condition.
            for (const Fit& c : f) {
                if (f.size() < 2 || c.cost >= 1.0f) continue;
                bool others_high = true;
                for (const Fit& o : f)
                    if (&o != &c && o.cost <= 16.0f) others_high = false;
                if (others_high) chosen = &c;
            }
            if (chosen)
                apply_walk(b, chosen->walk, seg.start, seg.start + chosen->offset, seg.end,
                           kStageFirstPass);
        }
    }
}

// Starts from the repeats first_pass placed and steps five fields at a time through undecided,
// confirmed fields, stopping at the first that is not. This carries a known phase into
// neighbouring segments, so it must run between first_pass and fit_stages.
void propagate(Rebuild& b) {
    for (int32_t i = 0; i < b.n(); ++i) {
        if (b.position(i) != 2) continue;
        for (int32_t j = i - kCadence;
             b.in(j) && b.position(j) == kUndecided && b.has(j, I32_CADENCE_CONFIRMED);
             j -= kCadence)
            b.at(j)->candidate_bits |= kPropagatedBack;
        for (int32_t j = i + kCadence;
             b.in(j) && b.position(j) == kUndecided && b.has(j, I32_CADENCE_CONFIRMED);
             j += kCadence)
            b.at(j)->candidate_bits |= kPropagatedForward;
    }
}

// One stage over the undecided segments: the walks with a mask, choosing among the fits. Returns
// the number of segments placed.
int32_t run_stage(Rebuild& b, std::initializer_list<Walk> walks, int32_t mask, int32_t stage,
                  bool unique_only) {
    int32_t placed = 0;
    for (const Segment& seg : undecided_segments(b)) {
        const std::vector<Fit> f = fits(b, walks, seg.start, seg.end, mask);
        if (f.empty() || (unique_only && f.size() != 1)) continue;
        // The phase that continues the decided cadence before the segment wins; then the smaller
        // repeat sum.
        const int32_t before = last_repeat_before(b, seg.start);
        const Fit* best = nullptr;
        auto continues = [&](const Fit& c) {
            if (before < 0) return false;
            // With a repeat at 98 and a segment from 100, three-first at offset 1 puts its first
            // repeat at 103; the distance of 5 continues the cadence. At offset 2 the distance is
            // 6 and it does not.
            const int32_t repeat = seg.start + c.offset + (three_first(c.walk) ? 2 : 4);
            return (repeat - before) % kCadence == 0;
        };
        // On a full tie the earlier fit stays, which means the earlier walk in the list and then
        // the smaller offset.
        for (const Fit& c : f) {
            if (!best || (continues(c) && !continues(*best)) ||
                (continues(c) == continues(*best) && c.cost < best->cost))
                best = &c;
        }
        apply_walk(b, best->walk, seg.start, seg.start + best->offset, seg.end, stage);
        ++placed;
    }
    return placed;
}

// The order matters: a segment once placed is not looked at again, so the strict walks come first
// and plain candidates are accepted only after the confirmed repeats and local minima have been
// tried.
void fit_stages(Rebuild& b) {
    const auto strict = {Walk::kThreeFirstStrict, Walk::kTwoFirstStrict};
    const auto loose = {Walk::kThreeFirstLoose, Walk::kTwoFirstLoose};
    run_stage(b, strict, kStrictMask, kStageStrict, true);
    run_stage(b, loose, I32_CADENCE_CONFIRMED, kStageCost, false);
    run_stage(b, loose, I32_LOCAL_MINIMUM, kStageLoose, false);
    run_stage(b, loose, I32_CAN_BE_REPEATED, kStageAnyCandidate, false);
    // The two masks have bit 128 in common, so this accepts fields reached by the propagation from
    // either side.
    run_stage(b, loose, kPropagatedBack & kPropagatedForward, kStageLast, false);
}

// --- Pictures from what is left
// ---------------------------------------------------------------------

// Records not placed become two-field pictures; a single one left over joins the picture before
// it as its repeated third field.
void place_leftovers(Rebuild& b) {
    for (int32_t i = 0; i < b.n();) {
        const int8_t p = b.position(i);
        if (p != kUndecided && p != kNoPicture) {
            ++i;
            continue;
        }
        int32_t j = i;
        while (j < b.n() && (b.position(j) == kUndecided || b.position(j) == kNoPicture)) ++j;
        int32_t k = i;
        // An odd run has one field too many for pairs. Five fields behind a two-field picture give
        // their first to it and form two pairs. Otherwise the run opens with a three-field picture
        // if its third field is a candidate; failing that, its last field stays without a picture.
        if ((j - i) % 2 == 1) {
            if (b.position(i - 1) == 1 && b.position(i - 2) == 0) {
                set_position(b, i, 2, 0);
                ++k;
            } else if (j - i >= 3 && b.has(i + 2, I32_CAN_BE_REPEATED)) {
                for (int8_t q = 0; q < 3; ++q) set_position(b, i + q, q, 0);
                k += 3;
            }
        }
        for (; k + 1 < j; k += 2) {
            set_position(b, k, 0, 0);
            set_position(b, k + 1, 1, 0);
        }
        if (k < j) set_position(b, k, kNoPicture, 0);
        i = j;
    }
}

// Length of the picture starting at i (0 when none starts there).
int32_t picture_length(const Rebuild& b, int32_t i) {
    // A start without a second field gives 1, and callers treat anything below 2 as no picture.
    if (b.position(i) != 0) return 0;
    if (b.position(i + 1) != 1) return 1;
    return b.position(i + 2) == 2 ? 3 : 2;
}

// Runs before place_leftovers, so the codes describe what the walks and first_pass found.
// write_table later fills in the pictures that have no detect code yet.
void write_detect_codes(Rebuild& b) {
    for (int32_t i = 0; i < b.n(); ++i) {
        const int32_t len = picture_length(b, i);
        if (len < 2) continue;
        const int32_t progressive = len == 3 || b.paired_next(i) ? 1 : 0;
        for (int32_t k = 0; k < len; ++k)
            b.at(i + k)->detect_code = i32_structure_code(len, k, progressive);
    }
}

// Relies on time codes that rise through the file. The mark goes to the first field at or after
// the time; a time beyond the last record gives -1 and is dropped.
int32_t first_record_at(const Rebuild& b, uint32_t tc_word) {
    for (int32_t i = 0; i < b.n(); ++i)
        if (TimeCodeToWord(b.at(i)->tc) >= tc_word) return i;
    return -1;
}

void mark_chapters(Rebuild& b, const engine_param_block& block) {
    auto mark = [&](TimeCode tc) {
        const int32_t i = first_record_at(b, TimeCodeToWord(tc));
        if (i >= 0) b.at(i)->marks |= I32_MARK_CHAPTER;
    };
    // The enabled in and out points are marked like chapters, so split_at_chapters treats them the
    // same way. A zero time code ends the chapter table early.
    if (block.xe_TCi_enable) mark(block.xe_TCi);
    if (block.xe_TCo_enable) mark(block.xe_TCo);
    for (int32_t c = 0; c < ENGINE_CHAPTER_TABLE_SIZE && !TimeCodeIsZero(block.chap[c].tc); ++c)
        mark(block.chap[c].tc);
}

// A picture must start at a chapter mark: a three-field picture whose later fields carry one
// gives up its third field, which starts the next picture; the shift runs on until a three-field
// picture takes it up.
void split_at_chapters(Rebuild& b) {
    for (int32_t i = 0; i < b.n(); ++i) {
        if (picture_length(b, i) != 3) continue;
        if (!((b.at(i + 1)->marks | b.at(i + 2)->marks) & I32_MARK_CHAPTER)) continue;
        // Take pictures at 0-2, 3-4 and 5-7 with a mark on field 2. Field 2 joins 3, field 4 joins
        // 5, and the last picture's remaining fields 6 and 7 form a pair, giving 0-1, 2-3, 4-5 and
        // 6-7.
        int32_t carry = i + 2;
        for (;;) {
            const int32_t next = picture_length(b, carry + 1);
            // Where no picture follows to take the carried field, it is left without one and the
            // shift ends.
            if (!b.in(carry + 1) || next < 2) {
                set_position(b, carry, kNoPicture, 0);
                break;
            }
            // The length of the following picture was read before these writes; they overwrite its
            // first field and would change the answer.
            set_position(b, carry, 0, 0);
            set_position(b, carry + 1, 1, 0);
            if (next == 3) {
                set_position(b, carry + 2, 0, 0);
                set_position(b, carry + 3, 1, 0);
                break;
            }
            carry += 2;
        }
    }
}

// --- The phase table
// ------------------------------------------------------------------------------------

class TableWriter {
  public:
    explicit TableWriter(engine_i32_entry* t) : t_(t) {
        std::memset(t_, 0, sizeof(engine_i32_entry) * ENGINE_I32_TABLE_SIZE);
    }
    // Appends an entry and the closing entry after it; false when the table is full.
    bool append(TimeCode tc, int32_t field, char state) {
        // Keeps room for the new entry, its closing entry and one zeroed entry behind them, which
        // ends the table for its readers.
        if (count_ + 2 > ENGINE_I32_TABLE_SIZE - 1) return false;
        t_[count_++] = engine_i32_entry{tc, char(field & 1), state, 0};
        // The closing entry is not counted, so the next append overwrites it and close() can move
        // it to a later time.
        t_[count_] = engine_i32_entry{tc, char(field & 1), kAuto, 0};
        last_ = state;
        return true;
    }
    void close(TimeCode tc, int32_t field) {
        if (count_ < ENGINE_I32_TABLE_SIZE - 1)
            t_[count_] = engine_i32_entry{tc, char(field & 1), kAuto, 0};
    }
    char last() const { return last_; }

  private:
    engine_i32_entry* t_;
    int32_t count_ = 0;
    char last_ = kAuto;
};

// The in point belongs to the range, the out point does not.
bool in_range(const engine_param_block& block, TimeCode tc) {
    const uint32_t t = TimeCodeToWord(tc);
    if (block.xe_TCi_enable && t < TimeCodeToWord(block.xe_TCi)) return false;
    if (block.xe_TCo_enable && t >= TimeCodeToWord(block.xe_TCo)) return false;
    return true;
}

// Writes the code of each picture into its fields over the whole file, but compares and records
// phases just for pictures starting within the in and out points.
int32_t write_table(char* err, Rebuild& b, const engine_param_block& block, engine_i32_entry* table,
                    bool* unchanged) {
    TableWriter w(table);
    // Stands for "no cadence running". With i from 0 upwards, i + 6 can equal neither 5 nor 3, so
    // the first three-field picture gets an entry and a two-field one is not taken for part of a
    // cadence.
    int32_t last_repeat = -6;
    *unchanged = true;
    auto full = [&](const i32_field_record& r) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "The rebuilt inverse 3:2 phase table is full (%d entries) at field %d "
                      "(%02d:%02d:%02d:%02d): the file changes phase too often to be rebuilt",
                      ENGINE_I32_TABLE_SIZE - 1, r.field_number, r.tc.h, r.tc.m, r.tc.s, r.tc.f);
        set_text(err, text);
        return -1;
    };
    for (int32_t i = 0; i < b.n();) {
        const int32_t len = picture_length(b, i);
        if (len < 2) {
            ++i;
            continue;
        }
        i32_field_record& first = *b.at(i);
        const int32_t progressive = len == 3 || first.paired_next ? 1 : 0;
        for (int32_t k = 0; k < len; ++k) {
            i32_field_record& r = *b.at(i + k);
            r.code_code = i32_structure_code(len, k, progressive);
            if (r.detect_code == 0) r.detect_code = r.code_code;
        }
        if (in_range(block, first.tc)) {
            for (int32_t k = 0; k < len; ++k) {
                const i32_field_record& r = *b.at(i + k);
                // Compares with the picture layout already recorded in the file; one differing
                // field is enough to report a change.
                if (r.picture_position != uint8_t(k) || r.picture_progressive != progressive)
                    *unchanged = false;
            }
            // A steady cadence needs a single entry. Pictures starting at 0, 3, 5, 8, 10 and 12
            // with lengths 3, 2, 3, 2, 2 and 3, all progressive, give kPhase3 at 0, kProgressive
            // at 10, because it lies 5 and not 3 behind the last repeat picture, and kPhase3 again
            // at 12.
            if (len == 3) {
                if (i - last_repeat != kCadence && !w.append(first.tc, first.field_number, kPhase3))
                    return full(first);
                last_repeat = i;
            } else if (!(progressive && i - last_repeat == 3)) {
                const char state = progressive ? kProgressive : kVideo;
                if (w.last() != state && !w.append(first.tc, first.field_number, state))
                    return full(first);
                last_repeat = -6;
            }
        }
        i += len;
        if (const i32_field_record* next = b.at(i)) w.close(next->tc, next->field_number);
    }
    if (block.xe_TCo_enable && b.n() > 0 &&
        TimeCodeToWord(b.at(b.n() - 1)->tc) < TimeCodeToWord(block.xe_TCo))
        w.close(block.xe_TCo, 0);
    return 0;
}

}  // namespace

// Returns 1 when the pictures in range match the layout recorded in the file, 0 when one differs,
// and -1 with a message when the table is full. The records are changed in place and keep the new
// decisions even on failure. block must not be null, and table needs ENGINE_I32_TABLE_SIZE
// entries.
int32_t i32_rebuild_phases(char* err, const engine_param_block* block, i32_field_record* records,
                           int32_t count, engine_i32_entry* table, float ratio, float diff_avg_sq,
                           float diff_max_sq) {
    Rebuild b(records, count);
    clear_records(records, count);
    vote_pairs(b, ratio);
    comb_veto(b);
    scene_change_veto(b);
    make_pairs(b);
    mark_boundaries(b);
    find_candidates(b, diff_avg_sq, diff_max_sq);
    find_runs(b);
    first_pass(b);
    propagate(b);
    fit_stages(b);
    write_detect_codes(b);
    place_leftovers(b);
    mark_chapters(b, *block);
    split_at_chapters(b);
    bool unchanged = true;
    if (write_table(err, b, *block, table, &unchanged) != 0) return -1;
    return unchanged ? 1 : 0;
}
