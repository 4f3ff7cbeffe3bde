// ve_open_encoder and the tables it builds (see ve_core.h).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine_diag.h"
#include "engine_params.h"
#include "ve_core.h"
#include "ve_tables.h"

ve_core_state ve_core;

namespace {

// Matrix-set scale factors M_s (value = (M_s * W + 8) / 16): weights 0.25, 0.5, 1 and 2.
constexpr int32_t kMatrixSetScale[4] = {4, 8, 16, 32};
constexpr float kMatrixSetWeight[4] = {0.25f, 0.5f, 1.0f, 2.0f};
constexpr float kMatrixSetFactor[4] = {4.0f, 2.0f, 1.0f, 0.5f};
// Non-intra levels are decided at seven eighths of their size in quantiser steps (the forward
// transform truncates them): a coefficient needs 8/7 of a step to code as level 1 and
// (L + 1) x 8/7 to reach level L + 1, while the decoder still reconstructs L + 1/2 steps. The
// wider zero bin drops small residual coefficients that cost more bits than they add to the
// picture: on the natural clip at fixed quantisers 3.7 % smaller at equal PSNR
// (nol_video_rd). A wider bin (3/4) saves more there but loses PSNR at constant bit rates from
// 6 Mbit/s up.
constexpr long double kInterLevelScale = 0.875L;

// Shell sort over the gaps 1, 4, 13, 40, ... of 32-bit keys (time-code words) with a payload.
template <class T>
void shell_sort(T* items, int32_t count, uint32_t (*key)(const T&)) {
    if (count < 2) return;
    int32_t term = 1;
    while (term <= count) term = 3 * term + 1;
    int32_t gap = std::max(term / 9, 1);
    for (;;) {
        if (gap < count) {
            for (int32_t i = gap; i < count; ++i) {
                T v = items[i];
                int32_t j = i;
                while (j >= gap && key(items[j - gap]) > key(v)) {
                    items[j] = items[j - gap];
                    j -= gap;
                }
                items[j] = v;
            }
        }
        if (gap == 1) break;
        gap = std::max(gap / 3, 1);
    }
}

// --- Dither patterns -----------------------------------------------------------------------------
constexpr int32_t kDitherPattern[8][4][4] = {
    {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}},
    {{16, 8, 14, 6}, {4, 12, 2, 10}, {13, 5, 15, 7}, {1, 9, 3, 11}},
    {{14, 6, 13, 5}, {2, 10, 1, 9}, {15, 7, 16, 8}, {3, 11, 4, 12}},
    {{2, 10, 3, 11}, {14, 6, 15, 7}, {1, 9, 0, 8}, {13, 5, 12, 4}},
    {{1, 9, 0, 8}, {13, 5, 12, 4}, {2, 10, 3, 11}, {14, 6, 15, 7}},
    {{15, 7, 16, 8}, {3, 11, 4, 12}, {14, 6, 13, 5}, {2, 10, 1, 9}},
    {{13, 5, 15, 7}, {1, 9, 3, 11}, {16, 8, 14, 6}, {4, 12, 2, 10}},
    {{3, 11, 1, 9}, {15, 7, 13, 5}, {0, 8, 2, 10}, {12, 4, 14, 6}},
};
constexpr double kDitherOffset[8] = {0.3, 0.7, 0.2, 0.8, 0.4, 0.6, 0.2, 0.5};

void build_dither_table(int16_t* table, int32_t k, double luma_amplitude, double chroma_amplitude) {
    for (int32_t e = 0; e < 256; ++e) {
        const int32_t y = e / 16, x = e % 16;
        const double p = kDitherPattern[k][y % 4][x % 4];
        table[e] = int16_t(std::floor((p - 8.0) / 16.0 * luma_amplitude + kDitherOffset[k]));
    }
    const int32_t kc = 7 - k;
    for (int32_t e = 0; e < 128; ++e) {
        const int32_t y = e / 16, x = e % 16;
        const double p = kDitherPattern[kc][y % 4][x % 4];
        table[256 + e] =
            int16_t(std::floor((p - 8.0) / 16.0 * chroma_amplitude + kDitherOffset[kc]));
    }
}

// --- Reciprocal quantisation factors ------------------------------------------------------------
struct AanFactors {
    long double lane[8][4];  // [column u][lane x]
    long double row_intra[8];
    long double row_inter[8];
};

AanFactors ve_aan_factors() {
    AanFactors f{};
    const long double pi = 3.141592653589793238462643383279502884L;
    long double c[8];
    for (int32_t k = 0; k < 8; ++k) c[k] = std::cos(k * pi / 16.0L);
    // Lane x of column u: cos((2x + 1) u pi / 16); column 0 carries C4 in every lane (the row
    // factors of rows 0 and 4 divide by C4).
    for (int32_t u = 0; u < 8; ++u) {
        for (int32_t x = 0; x < 4; ++x) {
            f.lane[u][x] = u == 0 ? c[4] : std::cos((2 * x + 1) * u * pi / 16.0L);
        }
    }
    const long double rows[8] = {16.0L / c[4],       2.0L * c[3] / c[2], 2.0L * c[2] / c[4],
                                 2.0L * c[7] / c[6], 16.0L / c[4],       2.0L * c[1] / c[6],
                                 2.0L * c[6] / c[4], 2.0L * c[5] / c[2]};
    for (int32_t r = 0; r < 8; ++r) {
        f.row_intra[r] = rows[r];
        f.row_inter[r] = rows[r];
    }
    f.row_inter[0] = 8.0L / c[4];
    f.row_inter[4] = 8.0L / c[4];
    return f;
}

// The factors depend on nothing: computed once per process.
const AanFactors& aan_factors() {
    static const AanFactors f = ve_aan_factors();
    return f;
}

void build_quant_table(int16_t* table, const uint16_t* matrix, int32_t quantiser_scale,
                       long double numerator, const long double* row_factor) {
    const AanFactors& f = aan_factors();
    for (int32_t r = 0; r < 8; ++r) {
        for (int32_t u = 0; u < 8; ++u) {
            const long double w = static_cast<long double>(quantiser_scale) * matrix[r * 8 + u];
            const long double scaled = numerator / w * row_factor[r];
            for (int32_t x = 0; x < 4; ++x) {
                const long double v = std::floor(scaled * f.lane[u][x] + 0.5L);
                table[(r * 8 + u) * 4 + x] = int16_t(int32_t(v));
            }
        }
    }
}

// The level (0, 0) of an intra table: scaled for the DC precision, the same in all four lanes.
void set_intra_dc_factors(int16_t* table, int32_t dc_precision) {
    for (int32_t x = 0; x < 4; ++x) table[x] = int16_t(1 << (dc_precision + 10));
}

uint32_t pict_key(engine_pict* const& s) { return TimeCodeToWord(s->tc); }
uint32_t word_key(const uint32_t& w) { return w; }

// --- Motion search tables ------------------------------------------------------------------------
void build_motion_tables(ve_core_state& c) {
    const engine_param_block& p = c.param;
    const int32_t W = p.ve_w, H = p.ve_h;
    const int32_t mbw = c.mb_width, mbh = c.mb_height;
    if (!p.ve_mpeg1) {
        // Main Level: horizontal f_code 8 at most, vectors from -1024 to 1023 half-samples.
        c.vector_limit_x = 1023;
        c.vector_limit_y = 255;
    } else if (p.ve_mpeg1_cpf) {
        c.vector_limit_x = 127;
        c.vector_limit_y = 127;
    } else {
        c.vector_limit_x = 255;
        c.vector_limit_y = 255;
    }
    const int32_t LX = c.vector_limit_x, LY = c.vector_limit_y;

    for (int32_t r = 0; r < mbh; ++r) {
        for (int32_t col = 0; col < mbw; ++col) {
            int16_t* v = c.vector_range[r * mbw + col];
            v[0] = int16_t(std::max(-LX, -32 * col));
            v[1] = int16_t(std::min(2 * W - 32 - 32 * col, LX));
            const int16_t vmin = int16_t(std::max(-LY, -32 * r));
            const int16_t vmax = int16_t(std::min(2 * H - 32 - 32 * r, LY));
            v[2] = v[4] = v[6] = vmin;
            v[3] = v[5] = v[7] = vmax;
            c.raster_index[r * mbw + col] = (r + 2) * VE_GRID_COLUMNS + col + 4;
        }
    }

    // Raster list, scan list (boustrophedon), parity marks and parity lists.
    std::memset(c.parity_mark, 0, sizeof(c.parity_mark));
    int32_t n = 0, odd = 0, even = 0;
    c.raster_list[0] = c.scan_list[0] = c.odd_list[0] = c.even_list[0] = -1;
    for (int32_t r = 0; r < mbh; ++r) {
        for (int32_t k = 0; k < mbw; ++k) {
            const int32_t col = (r & 1) ? mbw - 1 - k : k;
            const int32_t element = (r + 2) * VE_GRID_COLUMNS + col + 4;
            c.raster_list[1 + r * mbw + k] = (r + 2) * VE_GRID_COLUMNS + k + 4;
            c.scan_list[1 + n++] = element;
            const bool is_odd = ((col + r) & 1) != 0;
            c.parity_mark[element] = is_odd ? 1 : 0;
            if (is_odd) {
                c.odd_list[1 + odd++] = element;
            } else {
                c.even_list[1 + even++] = element;
            }
        }
    }
    c.raster_list[1 + n] = c.scan_list[1 + n] = -1;
    c.odd_list[1 + odd] = -1;
    c.even_list[1 + even] = -1;
    c.list_length = n;

    // Position table: the macroblock that covers each analysis-plane position.
    for (int32_t pos = 0; pos < VE_POSITIONS; ++pos) {
        const int32_t col = std::clamp((pos % 256 - 32) / 4, 0, mbw - 1);
        const int32_t row = std::clamp((pos / 256 - 32) / 4, 0, mbh - 1);
        c.position_table[pos] = (row + 2) * VE_GRID_COLUMNS + col + 4;
    }

    // Search windows.
    const int32_t bx = (LX - 25) / 8, by = (LY - 25) / 8, bf = (LY - 33) / 8;
    for (int32_t gr = 0; gr < VE_GRID_ROWS; ++gr) {
        for (int32_t gc = 0; gc < VE_GRID_COLUMNS; ++gc) {
            const int32_t e = gr * VE_GRID_COLUMNS + gc;
            const int32_t x0 = (gc - 4) * 4, y0 = (gr - 2) * 4;
            const int32_t cmin = std::max(x0 - bx + 1, 0);
            const int32_t cmax = std::min(x0 + bx - 1, W / 4 - 4);
            const int32_t fmin = std::max(y0 - by + 1, 0);
            const int32_t fmax = std::min(y0 + by - 1, H / 4 - 4);
            const int32_t dmin = std::max(y0 - bf + 1, 0);
            const int32_t dmax = std::min(y0 + bf - 1, H / 4 - 4);
            c.frame_window[e][0] = uint16_t(0x2020 + fmin * 256 + cmin);
            c.frame_window[e][1] = uint16_t(0x2020 + fmax * 256 + cmax);
            c.field_window[e][0] = uint16_t(0x2020 + dmin * 256 + cmin);
            c.field_window[e][1] = uint16_t(0x2020 + dmax * 256 + cmax);
        }
    }
}

// Validates one picture-setting entry in place and prepares its working record.
void prepare_setting(ve_picture_setting& s, engine_pict& pict, const engine_param_block& p) {
    s.tc = pict.tc;
    s.pict = &pict;

    // 1. Horizontal filters. The second index selects a row inside the design table's group of
    //    rows (row = 4 x index + index2, 48 rows): it is kept within 0..7 so the row stays inside.
    if (pict.h_filter) {
        if (pict.h_filter_idx == 0) {
            pict.h_filter = 0;
        } else {
            pict.h_filter_idx = std::clamp<unsigned char>(pict.h_filter_idx, 2, 10);
        }
    }
    if (pict.h_filter_hpf) {
        if (pict.h_filter_hpf_idx == 0) {
            pict.h_filter_hpf = 0;
        } else {
            pict.h_filter_hpf_idx = std::clamp<unsigned char>(pict.h_filter_hpf_idx, 2, 10);
        }
    }
    pict.h_filter_idx2 = std::min<unsigned char>(pict.h_filter_idx2, 7);
    pict.h_filter_hpf_idx2 = std::min<unsigned char>(pict.h_filter_hpf_idx2, 7);
    s.line_filter = s.line_filter_storage;
    std::memset(s.line_filter_storage, 0, sizeof(s.line_filter_storage));
    s.h_filter_on = (pict.h_filter || pict.h_filter_hpf) ? 1 : 0;
    if (s.h_filter_on) {
        ve_design_line_filter(s.line_filter, pict.h_filter, pict.h_filter_idx, pict.h_filter_idx2,
                              pict.h_filter_strength, pict.h_filter_hpf, pict.h_filter_hpf_idx,
                              pict.h_filter_hpf_idx2, pict.h_filter_hpf_strength);
    }

    // 2. Vertical filter.
    if (pict.v_filter) {
        if (pict.v_filter_val == 0) pict.v_filter = 0;
    } else {
        pict.v_filter_val = 0;
    }

    // 3. Dither tables.
    std::memset(s.dither_storage, 0, sizeof(s.dither_storage));
    for (int32_t k = 0; k < 8; ++k) {
        s.dither_intra[k] = s.dither_storage[k];
        s.dither_inter[k] = s.dither_storage[8 + k];
    }
    if (pict.dither) {
        const double a = 2.0 * pict.dither_Y_max, ch = 2.0 * pict.dither_C_max;
        for (int32_t k = 0; k < 8; ++k) {
            build_dither_table(s.dither_intra[k], k, a, ch);
            build_dither_table(s.dither_inter[k], k, a / 2.0, ch / 2.0);
        }
    }

    // 4. The remaining fields.
    s.quality = std::clamp(float(pict.q_char_f), 1.0f, 200.0f);
    s.progressive_frame = pict.progressive_frame;
    s.ALS = p.ve_mpeg1 ? 0 : pict.ALS;
    s.letter_box = pict.letter_box;
    s.fill_first_line = pict.fill ? pict.fill_lines_top : 0;
    s.fill_end_line = pict.fill ? p.ve_h - pict.fill_lines_bottom : p.ve_h;
    s.fill_word = pict.fill ? uint32_t(pict.fill_Y_val) | uint32_t(pict.fill_C_val) << 8 |
                                  uint32_t(pict.fill_Y_val) << 16 | uint32_t(pict.fill_C_val) << 24
                            : 0u;
    s.force_black = pict.force_black;
    s.force_monochrome = pict.force_monochrome;
    s.no_move = pict.no_move;
    if (pict.force_black) {
        pict.v_filter = 0;
        pict.v_filter_val = 0;
        s.h_filter_on = 0;
    }
    s.v_filter_val = pict.v_filter_val;
    for (int32_t q = 0; q < 128; ++q) {
        uint8_t d = 0;
        if (!p.ve_mpeg1) {
            if (q < pict.intra_dc_precision_10_max) {
                d = 2;
            } else if (q < pict.intra_dc_precision_9_max) {
                d = 1;
            }
        }
        s.dc_precision_by_q[q] = d;
    }
}

}  // namespace

void ve_build_intra_quant_table(int16_t* table, const uint16_t* matrix, int32_t quantiser_scale,
                                int32_t dc_precision) {
    build_quant_table(table, matrix, quantiser_scale, 8192.0L, aan_factors().row_intra);
    set_intra_dc_factors(table, dc_precision);
}

void ve_build_inter_quant_table(int16_t* table, const uint16_t* matrix, int32_t quantiser_scale) {
    build_quant_table(table, matrix, quantiser_scale, 16384.0L * kInterLevelScale,
                      aan_factors().row_inter);
}

int32_t ve_open_encoder(const engine_param_block* parameters) {
    ve_core_state& c = ve_core;
    c.opened = 0;

    // 1. The picture pool (first call in the process only).
    ve_init_picture_pool();

    // 2. The pseudo-random table.
    uint32_t x = 1;
    for (uint32_t& v : c.lcg_table) {
        x = x * 1103515245u + 12345u;
        v = x;
    }

    // 3. The working copy, checked.
    std::memcpy(&c.param, parameters, sizeof(engine_param_block));
    engine_param_block& p = c.param;
    char check_text[ENGINE_TEXT_SIZE];
    check_text[0] = 0;
    if (engine_check_params(&p, check_text) < 0) return -1;  // reported by the check

    // The buffers hold standard definition at most; refuse anything larger instead of
    // overrunning them.
    if (p.ve_w < ENGINE_MIN_WIDTH || p.ve_w > ENGINE_MAX_WIDTH || p.ve_h < ENGINE_MIN_HEIGHT ||
        p.ve_h > ENGINE_MAX_HEIGHT) {
        char text[256];
        std::snprintf(text, sizeof(text),
                      "Picture size %dx%d is outside the video encoder's range (%dx%d to %dx%d)\n",
                      p.ve_w, p.ve_h, ENGINE_MIN_WIDTH, ENGINE_MIN_HEIGHT, ENGINE_MAX_WIDTH,
                      ENGINE_MAX_HEIGHT);
        engine_report_error("thri", __LINE__, -1, text);
        return -1;
    }

    // 4. Input-side counters and thresholds.
    for (int32_t& v : c.field_reader_counters) v = 0;
    c.field_reader_last_repeat = -6;
    c.i32_prg_thres = float(p.ve_i32_pulldown_prg_thres) * 0.01f;
    c.i32_rpt_thres = float(p.ve_i32_pulldown_rpt_thres) * 0.01f;
    c.i32_rpt_val_thres_sq = p.ve_i32_pulldown_rpt_val_thres * p.ve_i32_pulldown_rpt_val_thres;
    c.time_code = p.ve_tc_origin;
    c.time_code_fields = 0;
    std::memset(c.work_area, 0, sizeof(c.work_area));
    std::memset(c.ff_table, 0xFF, sizeof(c.ff_table));

    // 5. Geometry and the per-type weights.
    c.mb_width = (p.ve_w + 15) / 16;
    c.mb_height = p.ve_mpeg1 ? (p.ve_h + 15) / 16 : ((p.ve_h + 31) / 32) * 2;
    c.mb_count = c.mb_width * c.mb_height;
    c.inv_mb_height = 1.0f / float(c.mb_height);
    c.inv_mb_count = 1.0f / float(c.mb_count);
    c.stride = 2 * p.ve_w;
    for (int32_t g = 0; g < 5; ++g) {
        for (int32_t t = 0; t < 3; ++t) {
            c.type_weight[g][t] = ve_picture_type_weights[t];
            c.type_weight_inv[g][t] = 1.0f / c.type_weight[g][t];
        }
    }

    // 6. Macroblock table and motion-search tables.
    std::memset(c.mb_table, 0, sizeof(c.mb_table));
    for (int32_t r = 0; r < c.mb_height; ++r) {
        for (int32_t col = 0; col < c.mb_width; ++col) {
            ve_mb_info& m = c.mb_table[r * c.mb_width + col];
            m.source_offset = r * 16 * c.stride + col * 32;
            m.recon_luma_offset = r * 15360 + col * 16 + 30752;
            m.recon_cb_offset = r * 7680 + col * 8 + 30752;
            m.recon_cr_offset = m.recon_cb_offset + 480;
            m.plane_position = r * 1024 + col * 4 + 8224;
            m.column = uint8_t(col);
            m.row = uint8_t(r);
            m.row_edge = (col == 0 || col == c.mb_width - 1) ? 1 : 0;
        }
    }
    build_motion_tables(c);

    // 7. Quantiser scale tables.
    if (p.ve_q_scale_type) {
        c.qscale_by_code = ve_qscale_nonlinear;
        c.qcode_by_scale = ve_qcode_nonlinear.data();
    } else if (p.ve_mpeg1) {
        c.qscale_by_code = ve_qscale_linear;
        c.qcode_by_scale = ve_qcode_mpeg1.data();
    } else {
        c.qscale_by_code = ve_qscale_linear;
        c.qcode_by_scale = ve_qcode_linear.data();
    }

    // 8. Default matrices (written back into the working copy).
    if (!p.ve_qmat_intra_enabled) std::memcpy(p.ve_qmat_intra, ve_default_intra_matrix, 64);
    if (!p.ve_qmat_inter_enabled) std::memcpy(p.ve_qmat_inter, ve_ramp_inter_matrix, 64);

    // 9-10. Matrix sets. The intra DC weight is not used by intra coding and both standards
    // require it to be 8, so every set keeps 8 there.
    for (int32_t s = 0; s < 4; ++s) {
        for (int32_t kind = 0; kind < 2; ++kind) {
            const unsigned char* w = kind == 0 ? p.ve_qmat_intra : p.ve_qmat_inter;
            for (int32_t i = 0; i < 64; ++i) {
                int32_t v = (kMatrixSetScale[s] * int32_t(w[i]) + 8) / 16;
                if (v > 254) v = 255;
                if (v < 8) v = 8;
                if (kind == 0 && i == 0) v = 8;
                c.matrix_sets[s][kind][i] = uint16_t(v);
                c.matrix_set_bytes[s][kind][i] = uint8_t(v);
            }
        }
        c.matrix_set_weight[s] = kMatrixSetWeight[s];
        c.matrix_set_factor[s] = kMatrixSetFactor[s];
    }

    // 11. Reciprocal quantisation tables.
    std::memset(c.quant_intra, 0, sizeof(c.quant_intra));
    std::memset(c.quant_inter, 0, sizeof(c.quant_inter));
    for (int32_t s = 0; s < 4; ++s) {
        for (int32_t k = 1; k < 32; ++k) {
            // The DC precisions differ only in the level (0, 0): one table, copied.
            ve_build_intra_quant_table(c.quant_intra[s][0][k], c.matrix_sets[s][0],
                                       c.qscale_by_code[k], 0);
            for (int32_t dc = 1; dc < 3; ++dc) {
                std::memcpy(c.quant_intra[s][dc][k], c.quant_intra[s][0][k],
                            sizeof(c.quant_intra[s][dc][k]));
                set_intra_dc_factors(c.quant_intra[s][dc][k], dc);
            }
            ve_build_inter_quant_table(c.quant_inter[s][k], c.matrix_sets[s][1],
                                       c.qscale_by_code[k]);
        }
    }

    // 12. Dequantisation rows.
    std::memset(c.dequant, 0, sizeof(c.dequant));
    for (int32_t s = 0; s < 4; ++s) {
        for (int32_t k = 1; k < 32; ++k) {
            for (int32_t i = 0; i < 64; ++i) {
                c.dequant[s][0][k][i] = int16_t(c.matrix_sets[s][0][i] * c.qscale_by_code[k]);
                c.dequant[s][1][k][i] = int16_t(c.matrix_sets[s][1][i] * c.qscale_by_code[k]);
            }
        }
    }

    // 13. Motion-search state of the picture entries (their buffers on their next take).
    ve_reset_picture_entries();

    // 14. Chapter points.
    int32_t chapters = 0;
    for (int32_t i = 0; i < ENGINE_CHAPTER_TABLE_SIZE; ++i) {
        const uint32_t w = TimeCodeToWord(p.chap[i].tc);
        if (w == 0) break;
        c.chapters[chapters++] = w;
    }
    shell_sort<uint32_t>(c.chapters, chapters, word_key);
    c.chapters[chapters] = 0;

    // 15. Picture settings: pic0, then every pic entry up to the first zero time code.
    engine_pict* source[VE_MAX_SETTINGS];
    int32_t count = 0;
    source[count++] = &p.pic0;
    for (int32_t i = 0; i < ENGINE_PICT_TABLE_SIZE; ++i) {
        if (TimeCodeToWord(p.pic[i].tc) == 0) break;
        source[count++] = &p.pic[i];
    }
    shell_sort<engine_pict*>(source, count, pict_key);
    static ve_picture_setting* records = nullptr;  // made once, reused by every open
    if (!records) {
        records = static_cast<ve_picture_setting*>(
            ::operator new(sizeof(ve_picture_setting) * VE_MAX_SETTINGS, std::align_val_t(128)));
    }
    for (int32_t i = 0; i < count; ++i) prepare_setting(records[i], *source[i], p);
    c.settings = records;
    c.settings_count = count;

    c.opened = 1;
    return 0;
}
