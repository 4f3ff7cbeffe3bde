// Per-picture input preparation: ve_prepare_input_picture and ve_release_input_picture.
//
// Steps for one picture: substitute the black picture where there is no source frame (or the
// settings force black); fill the picture's ring entry; stamp the output time code; walk the
// picture two lines at a time applying the line operations of its settings, and analyse every
// macroblock row as soon as the lines it reads are final; turn the statistics into activities.
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "ve_analysis.h"
#include "ve_driver.h"

namespace {

std::atomic<const ve_analysis_kernel_set*> g_kernels{nullptr};

}  // namespace

const ve_analysis_kernel_set& ve_analysis_kernels() {
    const ve_analysis_kernel_set* k = g_kernels.load(std::memory_order_acquire);
    return k ? *k : *ve_select_analysis_kernels(ve_driver.use_sse2);
}

namespace {

// Field contrast above which a macroblock counts as interlaced.
constexpr int32_t kInterlacedContrast = 32;
// Frame line pair after which macroblock row 0 is analysed (its smoothing reads two lines
// below the row); row k follows 16 lines later.
constexpr int32_t kFirstRowAfterLine = 20;

// The row operation of one picture.
struct RowOperation {
    ve_mbrow_stats_fn stats = nullptr;      // measuring only
    ve_mbrow_vfilter_fn vfilter = nullptr;  // smoothing and measuring
    uint8_t threshold = 0;

    void run(int32_t first_mb, uint8_t* top, uint8_t* bottom, ve_mb_row_stat* stats_out,
             uint8_t* plane) const {
        const ve_core_state& c = ve_core;
        const int32_t* table = &c.mb_table[first_mb].source_offset;
        ve_mb_row_stat* s = stats_out + first_mb;
        if (vfilter) {
            vfilter(s, table, c.mb_width, top, bottom, c.stride, plane, threshold, threshold);
        } else {
            stats(s, table, c.mb_width, top, bottom, c.stride, plane);
        }
    }
};
static_assert(offsetof(ve_mb_info, source_offset) == 4 * VE_MB_TABLE_PIXEL_WORD);
static_assert(offsetof(ve_mb_info, plane_position) == 4 * VE_MB_TABLE_PLANE_WORD);
static_assert(sizeof(ve_mb_info) == 4 * VE_MB_TABLE_WORDS);
static_assert(sizeof(ve_mb_row_stat) == sizeof(ve_mb_stat));

RowOperation choose_row_operation(const ve_analysis_kernel_set& set, bool progressive,
                                  int32_t vertical_threshold, bool smoothing_allowed) {
    RowOperation op;
    const int32_t weights = progressive ? VE_MBROW_FRAME : VE_MBROW_FIELD;
    if (vertical_threshold > 0 && smoothing_allowed) {
        op.vfilter = set.mbrow_vfilter[weights];
        op.threshold = static_cast<uint8_t>(vertical_threshold > 255 ? 255 : vertical_threshold);
    } else {
        op.stats = set.mbrow_stats[weights];
    }
    return op;
}

// The line operations of one line pair (frame lines j and j + 1).
void prepare_line_pair(const ve_analysis_kernel_set& set, const ve_picture_setting& s, int32_t j,
                       uint8_t* top, uint8_t* bottom, int32_t bytes) {
    if (s.fill_word != 0 && (j <= s.fill_first_line || j >= s.fill_end_line)) {
        set.line_fill(top, bytes, s.fill_word);
        set.line_fill(bottom, bytes, s.fill_word);
        return;
    }
    if (s.h_filter_on) {
        set.line_hfilter(top, bytes, s.line_filter);
        set.line_hfilter(bottom, bytes, s.line_filter);
    }
    if (s.force_monochrome) {
        set.line_monochrome(top, bytes);
        set.line_monochrome(bottom, bytes);
    }
}

// One pass over the picture: line operations (when asked) and the row analysis of every
// macroblock row, each row right after the lines it reads are final.
void prepare_picture_lines(const ve_analysis_kernel_set& set, const ve_picture_setting& s,
                           bool line_operations, const RowOperation& row, uint8_t* top,
                           uint8_t* bottom, ve_mb_row_stat* stats, uint8_t* plane) {
    const ve_core_state& c = ve_core;
    const int32_t height = c.param.ve_h, bytes = 2 * c.param.ve_w;
    const ptrdiff_t step = 2 * static_cast<ptrdiff_t>(c.stride);
    int32_t g = 0;
    uint8_t* t = top;
    uint8_t* b = bottom;
    for (int32_t j = 0; j < height; j += 2, t += step, b += step) {
        if (line_operations) prepare_line_pair(set, s, j, t, b, bytes);
        if (j >= kFirstRowAfterLine && (j - kFirstRowAfterLine) % 16 == 0 && g < c.mb_count) {
            row.run(g, top, bottom, stats, plane);
            g += c.mb_width;
        }
    }
    // The rows below the schedule (every coded row is measured).
    for (; g < c.mb_count; g += c.mb_width) row.run(g, top, bottom, stats, plane);
}

// --- The black picture --------------------------------------------------------------------------
// Pictures without a source frame (or with force black) are coded from the black picture with the
// base settings. Its line operations and smoothing give the same result every time, so they run
// once per settings and picture structure into a private copy that every such picture then reads
// only; the shared black picture itself is never written. The first such picture measures the
// copy, and what its entry then holds (statistics, activities, thumbnails, sums) is kept for the
// later ones.
constexpr size_t kBlackLead = 3584;
constexpr size_t kBlackBytes = kBlackLead + size_t(ENGINE_MAX_WIDTH) * 2 * (ENGINE_MAX_HEIGHT + 32);

// What the preparation leaves in a picture entry of the black picture: the same for every black
// picture of one preparation, so it is kept from the first and copied into the later ones.
struct BlackMeasurement {
    bool valid = false;
    std::vector<ve_mb_stat> stats;    // with the activities
    std::vector<int16_t> contrast;    // field contrasts
    std::vector<uint8_t> thumbnails;  // 16 bytes a macroblock, its four plane rows
    float activity_average = 0.0f, luma_total_f = 0.0f;
    uint32_t luma_total = 0;
    int32_t intra_activity_sum = 0, interlaced_mb_count = 0;
};

struct PreparedBlack {
    struct Free {
        void operator()(uint8_t* p) const { ::operator delete(p, std::align_val_t(128)); }
    };
    std::unique_ptr<uint8_t, Free> memory;
    bool valid = false;
    uint64_t generation = 0;  // counts the preparations
    int32_t width = 0, height = 0, stride = 0, mb_count = 0;
    BlackMeasurement measured;
    alignas(128) unsigned char settings[sizeof(ve_picture_setting)];

    bool matches(const ve_picture_setting& s) const {
        const ve_core_state& c = ve_core;
        return valid && width == c.param.ve_w && height == c.param.ve_h && stride == c.stride &&
               mb_count == c.mb_count && std::memcmp(settings, &s, sizeof(s)) == 0;
    }
};

std::mutex g_black_lock;
PreparedBlack g_black[2];  // by progressive flag

// The black picture prepared for the settings and the picture structure; *generation tells the
// preparation (for the kept measurement).
uint8_t* prepared_black_line0(const ve_analysis_kernel_set& set, const ve_picture_setting& s,
                              bool progressive, uint64_t* generation) {
    std::lock_guard<std::mutex> lock(g_black_lock);
    PreparedBlack& b = g_black[progressive ? 1 : 0];
    if (!b.matches(s)) {
        const ve_core_state& c = ve_core;
        if (!b.memory) {
            b.memory.reset(
                static_cast<uint8_t*>(::operator new(kBlackBytes, std::align_val_t(128))));
        }
        std::memcpy(b.memory.get(), ve_black_picture_line0() - kBlackLead, kBlackBytes);
        uint8_t* line0 = b.memory.get() + kBlackLead;
        // The measurements of this pass are not kept: the black picture is measured on the
        // prepared copy (the first black picture of the preparation; the later ones copy it).
        static ve_mb_row_stat scratch_stats[VE_MB_STAT_ENTRIES];
        static uint8_t scratch_plane[VE_ANALYSIS_PLANE_BYTES];
        const RowOperation row = choose_row_operation(set, progressive, s.v_filter_val, true);
        prepare_picture_lines(set, s, true, row, line0, line0 + c.stride, scratch_stats,
                              scratch_plane);
        b.width = c.param.ve_w;
        b.height = c.param.ve_h;
        b.stride = c.stride;
        b.mb_count = c.mb_count;
        std::memcpy(b.settings, &s, sizeof(s));
        b.valid = true;
        b.generation += 1;
        b.measured.valid = false;
    }
    *generation = b.generation;
    return b.memory.get() + kBlackLead;
}

// Copies the kept measurement of the black picture of `generation` into the entry: false when
// there is none yet (or the black picture was prepared again since).
bool copy_black_measurement(ve_picture_entry& e, bool progressive, uint64_t generation) {
    const ve_core_state& c = ve_core;
    std::lock_guard<std::mutex> lock(g_black_lock);
    const PreparedBlack& b = g_black[progressive ? 1 : 0];
    const BlackMeasurement& m = b.measured;
    if (!m.valid || b.generation != generation) return false;
    const size_t n = size_t(c.mb_count);
    std::memcpy(e.mb_stats, m.stats.data(), n * sizeof(ve_mb_stat));
    std::memcpy(e.field_contrast, m.contrast.data(), n * sizeof(int16_t));
    for (size_t j = 0; j < n; ++j) {
        uint8_t* t = e.analysis_plane + c.mb_table[j].plane_position;
        for (int32_t r = 0; r < 4; ++r)
            std::memcpy(t + VE_ANALYSIS_PLANE_PITCH * r, &m.thumbnails[16 * j + 4 * r], 4);
    }
    e.activity_reference = m.activity_average;
    e.activity_average = m.activity_average;
    e.luma_total = m.luma_total;
    e.luma_total_f = m.luma_total_f;
    e.intra_activity_sum = m.intra_activity_sum;
    e.interlaced_mb_count = m.interlaced_mb_count;
    return true;
}

// Keeps what the preparation of a black picture of `generation` left in the entry.
void keep_black_measurement(const ve_picture_entry& e, bool progressive, uint64_t generation) {
    const ve_core_state& c = ve_core;
    std::lock_guard<std::mutex> lock(g_black_lock);
    PreparedBlack& b = g_black[progressive ? 1 : 0];
    BlackMeasurement& m = b.measured;
    if (m.valid || b.generation != generation) return;
    const size_t n = size_t(c.mb_count);
    m.stats.assign(e.mb_stats, e.mb_stats + n);
    m.contrast.assign(e.field_contrast, e.field_contrast + n);
    m.thumbnails.resize(16 * n);
    for (size_t j = 0; j < n; ++j) {
        const uint8_t* t = e.analysis_plane + c.mb_table[j].plane_position;
        for (int32_t r = 0; r < 4; ++r)
            std::memcpy(&m.thumbnails[16 * j + 4 * r], t + VE_ANALYSIS_PLANE_PITCH * r, 4);
    }
    m.activity_average = e.activity_average;
    m.luma_total = e.luma_total;
    m.luma_total_f = e.luma_total_f;
    m.intra_activity_sum = e.intra_activity_sum;
    m.interlaced_mb_count = e.interlaced_mb_count;
    m.valid = true;
}

// --- Time code
// ---------------------------------------------------------------------------------------
std::mutex g_time_code_lock;

// The picture's output time code: the origin advanced by one frame for every two fields before
// the picture's first field. Counting from the field number keeps the codes right when two
// workers prepare pictures out of order; the running code of the core follows the latest picture.
TimeCode stamp_time_code(const ve_input_picture& in) {
    const ve_core_state& c = ve_core;
    const int32_t fps = ve_time_code_fps(c.param.ve_frate_idx);
    const bool drop = c.param.ve_frate_idx == 4 && c.param.xe_drop_frame != 0;
    const int32_t first = in.field_number > 0 ? in.field_number : 0;
    const TimeCode tc = ve_time_code_advance(c.param.ve_tc_origin, first / 2, fps, drop);
    const int32_t end = first + (in.repeat_first_field ? 3 : 2);
    std::lock_guard<std::mutex> lock(g_time_code_lock);
    ve_core.time_code = ve_time_code_advance(c.param.ve_tc_origin, end / 2, fps, drop);
    ve_core.time_code_fields = end % 2;
    return tc;
}

// --- Activities ----------------------------------------------------------------------------------
// ln(a + 2) of a macroblock's luma sum a, as a float: computed once for each sum that occurs and
// then read from the table (0 marks a sum not seen yet: every logarithm here is above 0.69).
// Workers may fill the same slot at once; they store the same value.
std::atomic<float> g_log_of_sum[65536];

float log_of_sum(uint32_t a) {
    std::atomic<float>& slot = g_log_of_sum[a & 0xFFFF];
    float l = slot.load(std::memory_order_relaxed);
    if (l == 0.0f) {
        l = static_cast<float>(std::log(static_cast<double>(a) + 2.0));
        slot.store(l, std::memory_order_relaxed);
    }
    return l;
}

void compute_activities(ve_picture_entry& e, const ve_picture_setting& s) {
    const ve_core_state& c = ve_core;
    const double x = static_cast<float>(s.quality / 200.0);
    uint32_t luma_total = 0;
    float luma_total_f = 0.0f, activity_sum = 0.0f;
    int32_t intra_sum = 0, interlaced = 0;
    for (int32_t j = 0; j < c.mb_count; ++j) {
        ve_mb_row_stat raw;
        std::memcpy(&raw, &e.mb_stats[j], sizeof(raw));
        const uint32_t a = raw.luma_sum;
        const int32_t d = static_cast<int16_t>(raw.deviation);
        e.field_contrast[j] = raw.field_contrast;
        if (raw.field_contrast > kInterlacedContrast) ++interlaced;
        const float l = log_of_sum(a);
        const float activity = static_cast<float>(l * std::pow(d / double(l) + 1.0, x));
        e.mb_stats[j].activity = activity;
        luma_total += a;
        luma_total_f += static_cast<float>(a);
        intra_sum += d;
        activity_sum += activity;
    }
    const float average = activity_sum * c.inv_mb_count;
    e.activity_reference = average;
    e.activity_average = average;
    e.luma_total = luma_total;
    e.luma_total_f = luma_total_f;
    e.intra_activity_sum = intra_sum;
    e.interlaced_mb_count = interlaced;
}

void clear_motion_markers(ve_picture_entry& e) {
    e.f_code[0][0] = e.f_code[0][1] = e.f_code[1][0] = e.f_code[1][1] = -1;
    // The still marks start at the no-move flags: a picture the user declares static (a fade on
    // a static scene, which a motion search would take for motion) counts as still for motion
    // estimation (no refinement, field vectors left at zero), for the picture types the ordering
    // chooses around still pictures and for the no-move class of rate control. Motion
    // estimation's still test only ever sets the marks: a reused ring entry must not inherit them
    // from the picture it held before.
    e.still[0] = e.no_move[0];
    e.still[1] = e.no_move[1];
    for (ve_me_record& r : e.records) {
        r.list_length = -1;
        r.f_code_x = r.f_code_y = -1;
    }
    e.spare = 0;
}

}  // namespace

void ve_analysis_use_kernels(const ve_analysis_kernel_set* set) {
    g_kernels.store(set, std::memory_order_release);
}

void ve_prepare_input_picture(ve_input_picture* in) {
    const ve_core_state& c = ve_core;
    const ve_analysis_kernel_set& set = ve_analysis_kernels();
    if (c.param.ve_mpeg1) in->progressive_frame = 1;
    const bool progressive = in->progressive_frame != 0;

    const bool substitute = !in->planes[0] || !in->settings || in->settings->force_black;
    uint64_t black_generation = 0;
    if (substitute) {
        in->settings = &c.settings[0];
        uint8_t* black = prepared_black_line0(set, *in->settings, progressive, &black_generation);
        for (uint8_t*& p : in->planes) p = black;
        in->planes[1] = black + c.stride;  // the bottom field one line below the top field
    }
    const ve_picture_setting& s = *in->settings;

    ve_picture_entry& e = *ve_take_picture_entry(in->picture_number);
    e.picture_number = in->picture_number;
    e.field_number = in->field_number;
    e.source_time_code = in->source_time_code;
    e.cut = in->cut;
    e.settings = &s;
    e.progressive_frame = e.frame_pred_frame_dct = progressive ? 1 : 0;
    e.top_field_first = in->top_field_first;
    e.repeat_first_field = in->repeat_first_field;
    std::memcpy(e.planes, in->planes, sizeof(e.planes));
    e.random = static_cast<int32_t>(c.lcg_table[in->picture_number & 255]);
    e.time_code = stamp_time_code(*in);

    // A substituted picture was smoothed and filtered once already: it is only measured, and
    // only the first time; later ones take that measurement.
    if (!substitute || !copy_black_measurement(e, progressive, black_generation)) {
        const RowOperation row =
            choose_row_operation(set, progressive, s.v_filter_val, !substitute);
        auto* stats = reinterpret_cast<ve_mb_row_stat*>(e.mb_stats);
        prepare_picture_lines(set, s, !substitute, row, e.planes[0], e.planes[1], stats,
                              e.analysis_plane);
        compute_activities(e, s);
        if (substitute) keep_black_measurement(e, progressive, black_generation);
    }

    e.no_move[0] = e.no_move[1] = s.no_move ? 1 : 0;
    clear_motion_markers(e);
    e.ready[0] = e.ready[1] = 1;
}

void ve_release_input_picture(int32_t picture_number) {
    ve_picture_entry& e = *ve_pool.entries[picture_number & (VE_PICTURE_RING - 1)];
    e.picture_number = -1;
    e.ready[0] = e.ready[1] = 0;
    e.planes[0] = e.planes[1] = nullptr;
}
