// Checks of a video information file image: the magic, the header fields that size or index
// anything, every record's ranges, and the validation that derives each record's complexity and
// the header's statistics from the measurements.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine_param_block.h"
#include "vi_format.h"

namespace {

// Largest measurement values a record may carry: far beyond any coded picture, small enough that
// a sum of complexities over every record stays finite in single precision.
constexpr float kMaxMeasuredQsv = 10000.0f;
// This is 2 to the 31st, which single precision holds exactly. With the qsv limit, the largest
// product qsv * bytes is about 2.15e13, well inside float range.
constexpr float kMaxMeasuredBytes = 2147483648.0f;
constexpr float kMaxActivity = 1.0e9f;
constexpr float kMaxUserLimit = 1.0e9f;

// Both bounds are inclusive, and NaN or infinity fails.
bool in_range(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// The record's fields that index tables or drive loops, and the values the planner adds up.
const char* record_range_fault(const vi_record& r, int64_t index) {
    // The type later indexes the four-entry count arrays in header_counts, so this test has to
    // pass before a record is counted.
    if (r.type < 1 || r.type > 3) return "type";
    if (r.field_cnt < 1 || r.field_cnt > 3) return "field_cnt";
    if (r.qsv_scl_idx < -1 || r.qsv_scl_idx > 3) return "qsv_scl_idx";
    if (r.equ_field < 0 || r.equ_field > 4) return "equ_field";
    // A record cannot lie further into its GOP than its own index, so stepping back by this field
    // never passes record 0. At index 5, a value of 5 is accepted and 6 is refused.
    if (int64_t(r.frame_idx_in_gop) > index) return "frame_idx_in_gop";
    if (r.bytes_exp < 0) return "bytes_exp";
    if (!in_range(r.user_byt_gop_min_field, 0.0f, kMaxUserLimit)) return "user_byt_gop_min_field";
    if (!in_range(r.user_byt_gop_max_field, 0.0f, kMaxUserLimit)) return "user_byt_gop_max_field";
    // Only finiteness is tested here, for every slot. Signs and magnitudes are left to
    // take_measurement, because a slot without positive bytes is skipped there rather than
    // refused.
    for (const vi_measurement& m : r.measurement) {
        if (!std::isfinite(m.bytes) || !std::isfinite(m.qsv) || !std::isfinite(m.activity))
            return "measurement";
    }
    return nullptr;
}

// Running totals over the records, copied into the header only in write_back mode. tc_min starts
// at the highest word and tc_max at zero, so the first record replaces or equals both.
struct header_counts {
    int32_t frames[4] = {};  // by type 1..3, [0] unused
    int32_t fields[4] = {};
    int32_t fields_all = 0;
    uint32_t tc_min = 0xFFFFFFFFu;
    uint32_t tc_max = 0;
};

// The first usable measurement gives the record's complexity and activity (0 = ok, 1 act, 2 qsv,
// 3 none, 4 out of range).
int take_measurement(const vi_record& r, float* cpx, float* activity) {
    for (const vi_measurement& m : r.measurement) {
        // The negated comparison skips zero and negative sizes. Once a slot has positive bytes it
        // decides the result: a bad activity or qsv there fails the record, and later slots are
        // not tried.
        if (!(m.bytes > 0.0f)) continue;
        if (!(m.activity > 0.0f)) return 1;
        if (!(m.qsv > 0.0f)) return 2;
        // The limits are applied before the multiplication, so the complexity stays within the
        // bound that the constants set.
        if (m.bytes > kMaxMeasuredBytes || m.qsv > kMaxMeasuredQsv || m.activity > kMaxActivity)
            return 4;
        *cpx = m.qsv * m.bytes;
        *activity = m.activity;
        return 0;
    }
    return 3;
}

}  // namespace

// A null or zero-sized buffer makes this a no-op, so callers pass err on unchecked. Longer texts
// are cut to fit and still NUL-terminated.
void vi_put_text(char* err, size_t err_size, const char* format, ...) {
    if (!err || err_size == 0) return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(err, err_size, format, ap);
    va_end(ap);
}

// The size test keeps the unsigned subtraction from wrapping. A trailing partial record is dropped
// by the division: a header plus two and a half records counts as 2.
int64_t vi_record_count(uint64_t size) {
    return size < VI_HEADER_BYTES ? 0 : int64_t((size - VI_HEADER_BYTES) / VI_RECORD_BYTES);
}

// The size test comes first, so a match also means that a whole header can be read from the data.
bool vi_magic_matches(const uint8_t* data, uint64_t size) {
    return data && size >= VI_HEADER_BYTES && std::memcmp(data, VI_MAGIC, VI_MAGIC_BYTES) == 0;
}

int vi_check_header(const vi_header& h, const char* path, char* err, size_t err_size) {
    const NolFileInfo& f = h.info;
    const char* field = nullptr;
    if (f.w < unsigned(ENGINE_MIN_WIDTH) || f.w > unsigned(ENGINE_MAX_WIDTH)) {
        field = "w";
    } else if (f.h < unsigned(ENGINE_MIN_HEIGHT) || f.h > unsigned(ENGINE_MAX_HEIGHT)) {
        field = "h";
    } else if (f.frate_idx < 1 || f.frate_idx > 8) {
        field = "frate_idx";
    } else if (f.P_cnt > 1000) {
        field = "P_cnt";
    } else if (f.B_cnt > 2) {
        field = "B_cnt";
    } else if (f.GOP_cnt < 1 || f.GOP_cnt > 65535) {
        // A zero entry is refused only in a matrix that is enabled; a disabled one may hold zeros.
        field = "GOP_cnt";
    } else if (f.qmat_intra_enabled && std::count(f.qmat_intra, f.qmat_intra + 64, 0) != 0) {
        field = "qmat_intra";
    } else if (f.qmat_inter_enabled && std::count(f.qmat_inter, f.qmat_inter + 64, 0) != 0) {
        field = "qmat_inter";
    }
    if (!field) return 0;
    vi_put_text(err, err_size, "Bad data <%s> header field %s\n", path ? path : "", field);
    return -1;
}

// Checks run from cheap to costly: magic, header fields, record count, then each record in file
// order, stopping at the first failure. The image changes only in write_back mode. There the
// header is written after every record has passed, but cpx and act_avg_fr are stored as the loop
// goes, so a failure at record i leaves the earlier records updated.
int vi_validate_image(uint8_t* image, uint64_t size, const char* path, vi_checks checks, char* err,
                      size_t err_size) {
    if (!path) path = "";
    if (!vi_magic_matches(image, size)) {
        vi_put_text(err, err_size, "Invalid video information file or version mismatch");
        return -1;
    }
    auto* header = reinterpret_cast<vi_header*>(image);
    if (vi_check_header(*header, path, err, err_size) != 0) return -1;
    const int64_t n = vi_record_count(size);
    if (n < 1) {
        vi_put_text(err, err_size, "Bad data frames=0<%s>\n", path);
        return -1;
    }
    if (n > VI_MAX_RECORDS) {
        vi_put_text(err, err_size, "Bad data frames=%lld<%s>\n", static_cast<long long>(n), path);
        return -1;
    }
    auto* records = reinterpret_cast<vi_record*>(image + VI_HEADER_BYTES);
    header_counts c;
    for (int64_t i = 0; i < n; ++i) {
        vi_record& r = records[i];
        if (const char* fault = record_range_fault(r, i)) {
            vi_put_text(err, err_size, "Bad data <%s> %s of record %lld\n", path, fault,
                        static_cast<long long>(i));
            return -1;
        }
        c.fields[r.type] += r.field_cnt;
        c.fields_all += r.field_cnt;
        c.frames[r.type] += 1;
        c.tc_min = std::min(c.tc_min, vi_tc_word(r.tc));
        c.tc_max = std::max(c.tc_max, vi_tc_word(r.tc));
        // The ranges mode stops here for each record, so records that carry no usable measurement
        // still pass it.
        if (checks == vi_checks::ranges) continue;
        float cpx = 0.0f, activity = 0.0f;
        switch (take_measurement(r, &cpx, &activity)) {
            case 0:
                // Outside write_back mode the derived values are discarded and the measurement is
                // merely verified.
                if (checks == vi_checks::write_back) {
                    r.cpx = cpx;
                    r.act_avg_fr = activity;
                }
                break;
            case 1:
                vi_put_text(err, err_size, "Bad data <%s> act\n", path);
                return -1;
            case 2:
                vi_put_text(err, err_size, "Bad data <%s> qsv\n", path);
                return -1;
            case 3:
                vi_put_text(err, err_size, "Bad data <%s>\n", path);
                return -1;
            default:
                vi_put_text(err, err_size, "Bad data <%s> measurement of record %lld\n", path,
                            static_cast<long long>(i));
                return -1;
        }
    }
    if (checks != vi_checks::write_back) return 0;
    NolFileInfo& f = header->info;
    // The actual in and out points come from the first and last records in file order, while
    // tc_min and tc_max are the extremes over all records. The two pairs differ when time codes do
    // not ascend through the file.
    f.tc_actual_in = records[0].tc;
    f.tc_actual_out = records[n - 1].tc;
    f.tc_min = TimeCodeFromWord(c.tc_min);
    f.tc_max = TimeCodeFromWord(c.tc_max);
    f.frames_I = c.frames[1];
    f.frames_P = c.frames[2];
    f.frames_B = c.frames[3];
    f.frames_all = int32_t(n);
    f.fields_I = c.fields[1];
    f.fields_P = c.fields[2];
    f.fields_B = c.fields[3];
    f.fields_all = c.fields_all;
    f.frames_I_encoded = f.frames_P_encoded = f.frames_B_encoded = f.frames_all_encoded = 0;
    f.fields_I_encoded = f.fields_P_encoded = f.fields_B_encoded = f.fields_all_encoded = 0;
    return 0;
}

// Reports whether halving, and then quartering, the matrices would still change them when entries
// may not fall below 8. An entry of 8 stays 8, so it allows neither. 16 halves to 8 and quarters
// to 8, so it allows halving only. 32 gives 16 and 8, so it allows both. One such entry is enough
// within a matrix, but both the intra and the inter matrix must qualify.
void vi_matrix_scalability(const unsigned char* intra, const unsigned char* inter, bool* halvable,
                           bool* quarterable) {
    auto scalable = [](const unsigned char* m, bool* half, bool* quarter) {
        *half = *quarter = false;
        for (int k = 0; k < 64; ++k) {
            const int v = static_cast<signed char>(m[k]);
            const int a = std::clamp((v + 1) / 2, 8, 255);
            const int b = std::clamp((v + 2) / 4, 8, 255);
            if (a != v) *half = true;
            if (b != a) *quarter = true;
        }
    };
    bool h0, q0, h1, q1;
    scalable(intra, &h0, &q0);
    scalable(inter, &h1, &q1);
    *halvable = h0 && h1;
    *quarterable = q0 && q1;
}
