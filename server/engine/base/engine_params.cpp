// Defaults and checks of the engine parameter block.
#include "engine_params.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine_diag.h"

namespace {

// Fills the engine's parameter block with defaults and turns a caller's working copy into settings
// the encoder can build tables from. engine_default_params clears the block and sets start values;
// engine_check_params later edits a filled block in place, in a fixed order: refusals with
// repaired fields, then VCD and SVCD, then MPEG-1, then the GOP length, matrices, VBV size and
// constrained-parameters flag. Later steps read what earlier ones forced, so moving a step changes
// the outcome. The small lookup and range functions keep no state of their own.
constexpr TimeCode kOneHour = MakeTimeCode(1, 0, 0, 0);

// Writes a refusal into the caller's text and reports it (the pass fails).
void Refuse(char* text, int line, const char* reason) {
    // A later refusal overwrites an earlier one here, so after several the caller reads only the
    // last reason, while each of them has been reported.
    if (text) std::snprintf(text, ENGINE_TEXT_SIZE, "%s", reason);
    engine_report_error("prm", line, -1, reason);
}

// The engine's log of one forced change: only when the field differs.
template <class T>
void ForceLogged(T* field, T value, const char* line) {
    if (*field != value) {
        engine_log("%s", line);
        *field = value;
    }
}

}  // namespace

void engine_default_pict(engine_pict* pict) {
    std::memset(pict, 0, sizeof *pict);
    pict->q_char_f = 25;
    pict->ALS = 2;
    pict->h_filter_idx = 8;
    pict->h_filter_strength = 100;
    pict->h_filter_hpf_idx = 6;
    pict->h_filter_hpf_strength = 25;
    pict->v_filter_val = 4;
    pict->intra_dc_precision_10_max = 113;
    pict->intra_dc_precision_9_max = 113;
    pict->luma_min = 16;
    pict->luma_max = 235;
    pict->fill_Y_val = 16;
    pict->fill_C_val = 128;
    pict->fill_lines_top = 30;
    pict->fill_lines_bottom = 30;
}

void engine_default_params(engine_param_block* p) {
    // The zeros carry meaning: a zero time code ends the picture, chapter and pulldown tables, so
    // all three start empty, the names become empty strings, and the flags not set below are off.
    std::memset(p, 0, sizeof *p);
    p->xe_TCi = kOneHour;
    p->xe_TCo = kOneHour;
    p->ve_tc_origin = kOneHour;
    p->internal_5b = 1;
    p->xe_ps_pkt_siz = 2048;
    p->xe_ps_pkts_per_pack = 1;

    p->ve_w = 720;
    p->ve_h = 480;
    p->internal_6[0] = 720;
    p->internal_6[1] = 720;
    p->ve_ofs_lines = 1;
    p->ve_top_first = 1;
    p->ve_exec_mode = VE_EXEC_MODE_CBR;

    // Rates count units of 400 bit/s: 15000 is 6 Mbit/s, 5000 is 2 Mbit/s and 22500 is 9 Mbit/s.
    p->ve_CBR_brate_avg_idx = 15000;
    p->ve_OPV_brate_min_idx = 5000;
    p->ve_OPV_brate_max_idx = 22500;
    p->ve_OPV_q_factor_idx = 60;
    p->ve_VBR_brate_avg_idx = 15000;
    p->ve_VBR_brate_min_idx = 5000;
    p->ve_VBR_brate_max_idx = 22500;
    p->ve_VBR_VBR_CBR = 30;
    // These three belong together: (4 + 1) x (2 + 1) = 15 pictures, so without pulldown
    // engine_fit_gop leaves the GOP length of 15 unchanged.
    p->ve_P_cnt = 4;
    p->ve_B_cnt = 2;
    p->ve_GOP_cnt = 15;
    p->ve_SEQ_cnt = 1;
    p->ve_VBV_buffer_size_idx = 112;
    p->internal_11 = 90;

    p->ve_SEQ_END = 1;
    p->ve_ASR = VE_ASR_4_3;
    p->ve_DVD = 1;
    p->ve_q_scale_type = 1;
    p->ve_adjust_q_matrix = 1;
    p->ve_frate_idx = 4;

    p->ve_i32_pulldown_auto_rebuild = 1;
    p->ve_i32_pulldown_prg_thres = 80;
    p->ve_i32_pulldown_rpt_thres = 90;
    p->ve_i32_pulldown_rpt_val_thres = 6;

    p->ve_mpeg1_cpf = 1;
    // The enable flags stay 0, which makes engine_check_params copy these same matrices again over
    // whatever the arrays hold; a caller's own matrices count only with their flag set.
    std::memcpy(p->ve_qmat_intra, engine_default_intra_matrix, 64);
    std::memcpy(p->ve_qmat_inter, engine_ramp_inter_matrix, 64);

    p->ve_seq_dpy_ext_video_format = 2;
    p->ve_seq_dpy_ext_color_primaries = 6;
    p->ve_seq_dpy_ext_transfer_characteristics = 6;
    p->ve_seq_dpy_ext_matrix_coefficients = 6;
    p->ve_seq_dpy_ext_display_w = 720;
    p->ve_seq_dpy_ext_display_h = 480;
    p->ve_VBR_pass = 1;
    p->internal_15a[0] = 1;

    p->ae_exec_mode = AE_EXEC_MODE_WAV;
    p->ae_mpg_mode = AE_MPG_MODE_JSTEREO;
    p->ae_mpg_brate = 224;
    p->ae_mpg_crc = 1;

    engine_default_pict(&p->pic0);
    p->xe_file_enable = 1;
}

const char* engine_frate_name(int frate_idx) {
    static const char* const kNames[] = {"forbidden", "23.976", "24.0",  "25.0", "29.97",
                                         "30.0",      "50.0",   "59.94", "60.0", "reserved"};
    // Indexes outside 1 to 8 fold onto the end names, so the result is never null and can go
    // straight into a message. The strings are static and the caller does not free them.
    if (frate_idx <= 0) return kNames[0];
    if (frate_idx >= 9) return kNames[9];
    return kNames[frate_idx];
}

float engine_frate_value(int frate_idx) {
    static const float kRates[] = {-1.0f, 23.976024f, 24.0f,     25.0f, 29.97003f,
                                   30.0f, 50.0f,      59.94006f, 60.0f};
    if (frate_idx < 1 || frate_idx > 8) return -1.0f;
    return kRates[frate_idx];
}

// Checks the range only. A width of 360 passes here and is turned down later by
// engine_check_params, which also wants whole macroblocks.
bool engine_picture_size_supported(int w, int h) {
    return w >= ENGINE_MIN_WIDTH && w <= ENGINE_MAX_WIDTH && h >= ENGINE_MIN_HEIGHT &&
           h <= ENGINE_MAX_HEIGHT;
}

int engine_mpeg2_profile_level(int w, int h, int frate_idx, int64_t rate_idx) {
    static constexpr struct {
        int frame_rate_num, frame_rate_den;
    } kRates[] = {{0, 1},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                  {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
    // Main profile's levels, lowest first: samples a line, lines, frame-rate index, luminance
    // samples a second, bit rate in 400 bit/s units (ISO/IEC 13818-2, 8.2).
    static constexpr struct {
        int indication, width, height, frate_idx;
        int64_t sample_rate, rate_idx;
    } kLevels[] = {{0x48, 720, 576, 5, 10368000, 37500},
                   {0x46, 1440, 1152, 8, 47001600, 150000},
                   {0x44, 1920, 1152, 8, 62668800, 200000}};
    if (frate_idx < 1 || frate_idx > 8 || w < 0 || h < 0) return 0;
    // Rates are fractions, so the denominator goes to the limit's side below and nothing is
    // rounded. 720 x 480 x 30000 = 10,368,000,000 already exceeds 32 bits, hence the 64-bit start.
    const int64_t samples = int64_t(w) * h * kRates[frate_idx].frame_rate_num;
    for (const auto& l : kLevels) {
        if (w <= l.width && h <= l.height && frate_idx <= l.frate_idx &&
            samples <= l.sample_rate * kRates[frate_idx].frame_rate_den && rate_idx <= l.rate_idx)
            return l.indication;
    }
    return 0;
}

bool engine_gop_pattern_supported(int P_cnt, int B_cnt) {
    // The upper bound on P keeps (P + 1) x (B + 1) at 3003 or less. engine_check_params clamps to
    // the same numbers, so both places must change together.
    return P_cnt >= 0 && P_cnt <= 1000 && B_cnt >= 0 && B_cnt <= 2;
}

void engine_fit_gop(int* P_cnt, int B_cnt, int* GOP_cnt, bool pulldown_on_dvd) {
    // Lowering P is what shortens the GOP, B stays as it is: P 4 and B 2 give 15, above 12, so P
    // becomes 3 and the length 12.
    if (pulldown_on_dvd) {
        while (*P_cnt > 0 && (*P_cnt + 1) * (B_cnt + 1) > 12) --*P_cnt;
        *GOP_cnt = (*P_cnt + 1) * (B_cnt + 1);
    }
    // Worked out again because P may have dropped. A supported pattern keeps n at 1 or more, so
    // the division cannot hit zero. With n = 15 a length of 40 becomes 30 and a length of 10
    // becomes 15.
    const int n = (*P_cnt + 1) * (B_cnt + 1);
    *GOP_cnt = *GOP_cnt < n ? n : n * (*GOP_cnt / n);
}

int engine_check_params(engine_param_block* p, char* text) {
    if (text) text[0] = '\0';
    int result = 0;
    char line[1024];

    // Sizes the buffers cannot hold, and patterns the GOP rules cannot handle, are refused first:
    // nothing below may build a table from them.
    if (!engine_picture_size_supported(p->ve_w, p->ve_h)) {
        std::snprintf(
            line, sizeof line,
            "Picture size %dx%d is not supported: ve_w must be %d to %d and ve_h %d to %d.",
            p->ve_w, p->ve_h, ENGINE_MIN_WIDTH, ENGINE_MAX_WIDTH, ENGINE_MIN_HEIGHT,
            ENGINE_MAX_HEIGHT);
        Refuse(text, __LINE__, line);
        p->ve_w = std::clamp(p->ve_w, ENGINE_MIN_WIDTH, ENGINE_MAX_WIDTH);
        p->ve_h = std::clamp(p->ve_h, ENGINE_MIN_HEIGHT, ENGINE_MAX_HEIGHT);
        result = -1;
    }
    // Runs after the clamp, which guarantees at least 16, so rounding down cannot reach 0: 360
    // becomes 352 and 31 becomes 16.
    if (p->ve_w % ENGINE_WIDTH_ALIGN != 0) {
        std::snprintf(line, sizeof line,
                      "ve_w[=%d] is not supported: the picture width must be a multiple of %d.",
                      p->ve_w, ENGINE_WIDTH_ALIGN);
        Refuse(text, __LINE__, line);
        p->ve_w -= p->ve_w % ENGINE_WIDTH_ALIGN;
        result = -1;
    }
    if (p->ve_ofs_lines < ENGINE_MIN_OFS_LINES || p->ve_ofs_lines > ENGINE_MAX_OFS_LINES) {
        std::snprintf(line, sizeof line,
                      "ve_ofs_lines[=%d] is not supported: the line offset must be %d to %d.",
                      p->ve_ofs_lines, ENGINE_MIN_OFS_LINES, ENGINE_MAX_OFS_LINES);
        Refuse(text, __LINE__, line);
        p->ve_ofs_lines = std::clamp(p->ve_ofs_lines, ENGINE_MIN_OFS_LINES, ENGINE_MAX_OFS_LINES);
        result = -1;
    }
    if (!engine_gop_pattern_supported(p->ve_P_cnt, p->ve_B_cnt)) {
        std::snprintf(line, sizeof line,
                      "GOP pattern ve_P_cnt[=%d] ve_B_cnt[=%d] is not supported: ve_P_cnt must be "
                      "0 to 1000 and ve_B_cnt 0 to 2.",
                      p->ve_P_cnt, p->ve_B_cnt);
        Refuse(text, __LINE__, line);
        p->ve_P_cnt = std::clamp(p->ve_P_cnt, 0, 1000);
        p->ve_B_cnt = std::clamp(p->ve_B_cnt, 0, 2);
        result = -1;
    }
    // Judged by the mode as requested, before the MPEG-1 rules below may change it to CBR. In the
    // other modes the pass count is left alone.
    if ((p->ve_exec_mode == VE_EXEC_MODE_VBR || p->ve_exec_mode == VE_EXEC_MODE_MPC) &&
        p->ve_VBR_pass < 1) {
        std::snprintf(line, sizeof line,
                      "ve_VBR_pass[=%d] is not supported: a multipass encode needs 1 pass or more.",
                      p->ve_VBR_pass);
        Refuse(text, __LINE__, line);
        p->ve_VBR_pass = 1;
        result = -1;
    }

    // VCD: its picture formats, or a system stream.
    if (p->xe_exec_mode == XE_EXEC_MODE_VCD) {
        const bool ok =
            (p->ve_w == 352 && p->ve_h == 240 && (p->ve_frate_idx == 4 || p->ve_frate_idx == 1)) ||
            (p->ve_w == 352 && p->ve_h == 288 && p->ve_frate_idx == 3);
        if (!ok) {
            engine_log(
                "xe_exec_mode will be set to XE_EXEC_MODE_MPEG1_SYSTEM.\n reason: %dx%d / %s Hz "
                "Video format is not allowed in VCD.\n       If you want to create VCD "
                "compatible stream.\n       You should prepare one of following video "
                "formats.\n       - 352x240 / 29.97 Hz\n       - 352x240 / 23.976 Hz\n       - "
                "352x288 / 25 Hz\n",
                p->ve_w, p->ve_h, engine_frate_name(p->ve_frate_idx));
            p->xe_exec_mode = XE_EXEC_MODE_MPEG1_SYSTEM;
            // The fallback is still MPEG-1, so the MPEG-1 rules below apply to it, but not the VCD
            // audio and bit rate.
            p->ve_mpeg1 = 1;
        }
    }
    if (p->xe_exec_mode == XE_EXEC_MODE_VCD) {
        ForceLogged(&p->ae_exec_mode, AE_EXEC_MODE_MPG,
                    "ae_exec_mode will be set to AE_EXEC_MODE_MPG. reason: xe_exec_mode == "
                    "XE_EXEC_MODE_VCD\n");
        ForceLogged(&p->ae_mpg_mode, AE_MPG_MODE_STEREO,
                    "ae_mpg_mode will be set to AE_MPG_MODE_STEREO. reason: xe_exec_mode == "
                    "XE_EXEC_MODE_VCD\n");
        ForceLogged(&p->ae_mpg_brate, 224,
                    "ae_mpg_brate will be set to 224. reason: xe_exec_mode == XE_EXEC_MODE_VCD\n");
        ForceLogged(&p->ae_mpg_crc, 0,
                    "ae_mpg_crc will be set to 0. reason: xe_exec_mode == XE_EXEC_MODE_VCD\n");
        // Has to be settled before the MPEG-1 block, which then forces CBR and so makes the fixed
        // rate below, 2875 units, the one that counts.
        ForceLogged(&p->ve_mpeg1, 1, "ve_mpeg1 = 1. reason: xe_exec_mode == XE_EXEC_MODE_VCD\n");
        ForceLogged(&p->ve_mpeg1_cpf, 1,
                    "ve_mpeg1_cpf = 1. reason: xe_exec_mode == XE_EXEC_MODE_VCD\n");
        ForceLogged(&p->ve_CBR_brate_avg_idx, 1150000 / 400,
                    "ve_CBR_brate_avg_idx will be set to 1150000 / 400. reason: xe_exec_mode == "
                    "XE_EXEC_MODE_VCD\n");
    }

    // SVCD: its picture formats, or a program stream.
    if (p->xe_exec_mode == XE_EXEC_MODE_SVCD) {
        const bool ok = (p->ve_w == 480 && p->ve_h == 480 && p->ve_frate_idx == 4) ||
                        (p->ve_w == 480 && p->ve_h == 576 && p->ve_frate_idx == 3);
        if (!ok) {
            engine_log(
                "xe_exec_mode will be set to XE_EXEC_MODE_PS.\n reason: %dx%d / %s Hz Video format "
                "is not allowed in SVCD.\n       If you want to create SVCD compatible stream.\n  "
                "     You should prepare one of following video formats.\n       - 480x480 / 29.97 "
                "Hz\n       - 480x576 / 25 Hz\n",
                p->ve_w, p->ve_h, engine_frate_name(p->ve_frate_idx));
            p->xe_exec_mode = XE_EXEC_MODE_PS;
        }
    }
    if (p->xe_exec_mode == XE_EXEC_MODE_SVCD) {
        ForceLogged(&p->ae_exec_mode, AE_EXEC_MODE_MPG,
                    "ae_exec_mode will be set to AE_EXEC_MODE_MPG. reason: xe_exec_mode == "
                    "XE_EXEC_MODE_SVCD\n");
        ForceLogged(&p->ae_mpg_crc, 1,
                    "ae_mpg_crc will be set to 1. reason: xe_exec_mode == XE_EXEC_MODE_SVCD\n");
        // Clearing the flag here keeps an SVCD stream out of the MPEG-1 block that follows.
        if (p->ve_mpeg1 != 0) {
            engine_log("ve_mpeg1 = 0. reason: xe_exec_mode == XE_EXEC_MODE_SVCD\n");
            p->ve_mpeg1 = 0;
        }
        if (p->ve_DVD != 0) {
            engine_log("ve_DVD will be set to 0. reason: xe_exec_mode == XE_EXEC_MODE_SVCD\n");
            p->ve_DVD = 0;
        }
    }

    // MPEG-1.
    if (p->ve_mpeg1 != 0) {
        ForceLogged(&p->ve_exec_mode, VE_EXEC_MODE_CBR,
                    "ve_exec_mode will be set to VE_EXEC_MODE_CBR. reason: ve_mpeg1\n");
        ForceLogged(&p->ve_q_scale_type, 0, "ve_q_scale_type will be set to 0. reason: ve_mpeg1\n");
        // With ve_DVD and ve_i32_pulldown both at 0, engine_fit_gop below skips its 12-picture
        // limit, and the pulldown file is switched off at the end.
        ForceLogged(&p->ve_DVD, 0, "ve_DVD will be set to 0. reason: ve_mpeg1\n");
        ForceLogged(&p->ve_i32_pulldown, 0, "ve_i32_pulldown will be set to 0. reason: ve_mpeg1\n");
        ForceLogged(&p->ve_adjust_q_matrix, 0,
                    "ve_adjust_q_matrix be set to 0. reason: ve_mpeg1\n");
    }

    // Pulldown on DVD and the GOP length.
    engine_fit_gop(&p->ve_P_cnt, p->ve_B_cnt, &p->ve_GOP_cnt,
                   p->ve_i32_pulldown != 0 && p->ve_DVD != 0);

    // Default matrices.
    if (p->ve_qmat_intra_enabled == 0)
        std::memcpy(p->ve_qmat_intra, engine_default_intra_matrix, 64);
    if (p->ve_qmat_inter_enabled == 0) std::memcpy(p->ve_qmat_inter, engine_ramp_inter_matrix, 64);

    // VBV buffer size index (units of 16,384 bits).
    if (p->ve_mpeg1 != 0) {
        p->ve_VBV_buffer_size_idx = std::max(p->ve_VBV_buffer_size_idx, 20);
        const int area = p->ve_w * p->ve_h;  // at most 768 x 576 here
        // Larger pictures replace the requested size by one in proportion to the area: 352 x 288 =
        // 101,376 gives 23, 720 x 480 = 345,600 gives 80. Up to 86,400 samples, such as 352 x 240,
        // the request stays, but not below 20.
        if (area > 86400) p->ve_VBV_buffer_size_idx = std::clamp(area * 20 / 86400, 20, 112);
    } else {
        p->ve_VBV_buffer_size_idx = 112;
    }

    // MPEG-1 constrained parameters: every limit is tested.
    if (p->ve_mpeg1 != 0 && p->ve_mpeg1_cpf != 0) {
        const int w = p->ve_w;
        const int h = p->ve_h;
        const int mbs = ((w + 15) / 16) * ((h + 15) / 16);
        // An index without a rate gives -1, which makes the product negative and passes both rate
        // tests.
        const double rate = engine_frate_value(p->ve_frate_idx);
        const double mb_rate = mbs * rate;
        if (w > 768) {
            engine_log("ve_mpeg1_cpf will be set to 0. reason: ve_w[=%d] > 768\n", w);
            p->ve_mpeg1_cpf = 0;
        }
        if (h > 576) {
            engine_log("ve_mpeg1_cpf will be set to 0. reason: ve_h[=%d] > 576\n", h);
            p->ve_mpeg1_cpf = 0;
        }
        if (mbs > 396) {
            engine_log(
                "ve_mpeg1_cpf will be set to 0. reason: (((ve_w[=%d] + 15) / 16) * ((ve_h[=%d] + "
                "15) / 16))[=%d] > 396\n",
                w, h, mbs);
            p->ve_mpeg1_cpf = 0;
        }
        // 352 x 240 at 29.97 Hz has 330 macroblocks, about 9890 a second; 352 x 288 at 25 Hz has
        // 396, exactly 9900. Both hold, since only more than the limit clears the flag.
        if (mb_rate > 9900) {
            engine_log(
                "ve_mpeg1_cpf will be set to 0. reason: (((ve_w[=%d] + 15) / 16) * ((ve_h[=%d] + "
                "15) / 16)) * frame_rate[=%f] [=%f] > 9900\n",
                w, h, rate, mb_rate);
            p->ve_mpeg1_cpf = 0;
        }
        if (rate > 30.0) {
            engine_log("ve_mpeg1_cpf will be set to 0. reason: frame_rate[=%f] > 30.0\n", rate);
            p->ve_mpeg1_cpf = 0;
        }
        if (p->ve_CBR_brate_avg_idx > 4640) {
            engine_log(
                "ve_mpeg1_cpf will be set to 0. reason: ve_CBR_brate_avg_idx[=%d] > 1856000/400\n",
                p->ve_CBR_brate_avg_idx);
            p->ve_mpeg1_cpf = 0;
        }
        // Uses the size index settled above, so that step must run first. An index of 20 is
        // exactly 327,680 bits and holds; 21 is 344,064 and clears the flag.
        const long long vbv_bits = static_cast<long long>(p->ve_VBV_buffer_size_idx) * 16384;
        if (vbv_bits > 327680) {
            engine_log(
                "ve_mpeg1_cpf will be set to 0. reason: ve_VBV_buffer_size_idx[=%d] %lld bit > "
                "327680\n",
                p->ve_VBV_buffer_size_idx, vbv_bits);
            p->ve_mpeg1_cpf = 0;
        }
    }

    // No pulldown file without pulldown.
    if (p->ve_i32_pulldown == 0) p->ve_i32_file_enable = 0;
    return result;
}
