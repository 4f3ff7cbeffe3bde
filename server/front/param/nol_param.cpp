// The encoder server's parameter handling: defaults, CheckParam, translation, region rules.
#include "nol_param.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "NolParamFields.h"
#include "ae_layer2.h"
#include "engine_params.h"
#include "platform/text.h"
#include "xe_mux.h"

namespace {

// Length of a UTF-16 name field (up to its NUL or the field's end).
std::u16string_view NameView(const char16_t (&name)[NOL_PARAM_PATH_CHARS]) {
    size_t n = 0;
    while (n < NOL_PARAM_PATH_CHARS && name[n] != 0) ++n;
    return std::u16string_view(name, n);
}

// The narrow (UTF-8) form of a name, or an error when it does not fit the engine's names.
bool NarrowName(const char* field, const char16_t (&name)[NOL_PARAM_PATH_CHARS], std::string* out,
                std::string* error) {
    const std::u16string_view view = NameView(name);
    *out = Utf16ToUtf8(view);
    if (view.size() == NOL_PARAM_PATH_CHARS || out->size() > ENGINE_NAME_SIZE - 1) {
        if (error) {
            char text[256];
            std::snprintf(text, sizeof text,
                          "%s is too long: %zu bytes in the system code page, at most %d fit.",
                          field, out->size(), ENGINE_NAME_SIZE - 1);
            *error = text;
        }
        return false;
    }
    return true;
}

void Trace(const nol_param_report& report, const char* text) {
    if (report.trace) report.trace(text);
}

void Error(const nol_param_report& report, const char* text) {
    if (report.error) report.error(text);
}

// A traced change: reported before the field changes, only when it differs.
void ForceTraced(const nol_param_report& report, int* field, int value, const char* text) {
    if (*field != value) {
        Trace(report, text);
        *field = value;
    }
}

// Clamps a region into a picture of w x h (the width first, then the origin).
void ClampRegion(NolRect* r, int w, int h) {
    // An empty or negative size is left for the region check to refuse.
    if (w < r->w) r->w = w;
    if (r->w >= 0 && w - r->w < r->x) r->x = w - r->w;
    if (h < r->h) r->h = h;
    if (r->h >= 0 && h - r->h < r->y) r->y = h - r->h;
}

// A frame size changed by a rule: the picture fills the new frame on each side that changed (the
// setting dialog's rule for a typed width or height), never left in a corner at the old size.
void FillChangedSides(NolRect* r, int old_w, int old_h, int w, int h) {
    if (w != old_w) r->x = 0, r->w = w;
    if (h != old_h) r->y = 0, r->h = h;
}

bool RegionUsable(const NolRect& r) { return r.x >= 0 && r.y >= 0 && r.w >= 1 && r.h >= 1; }

std::string RegionText(const char* name, const NolRect& r) {
    char text[160];
    std::snprintf(text, sizeof text, "%s (x=%d, y=%d, w=%d, h=%d)", name, r.x, r.y, r.w, r.h);
    return text;
}

// Fields read by later stages that must lie in a range the engine can use: the name, the
// field, its bounds, what the bounds are of, and when the field matters.
struct FieldRange {
    const char* name;
    int NolParam::*field;
    int min, max;
    const char* meaning;
    bool (*applies)(const NolParam& p);
};

bool WritesVideo(const NolParam& p) {
    return p.vi_file_enable != 0 || p.xe_file_enable != 0 || p.ve_i32_file_enable != 0;
}
bool WritesAudio(const NolParam& p) {
    return p.ae_file_enable != 0 || p.xe_exec_mode != XE_EXEC_MODE_ES;
}
bool GeneralMultiplex(const NolParam& p) {
    return p.xe_exec_mode == XE_EXEC_MODE_PS || p.xe_exec_mode == XE_EXEC_MODE_TS ||
           p.xe_exec_mode == XE_EXEC_MODE_MPEG1_SYSTEM;
}

// The longest GOP, in pictures.
constexpr int kMostGopPictures = 3003;

const FieldRange kFieldRanges[] = {
    {"ve_SEQ_cnt", &NolParam::ve_SEQ_cnt, 1, 65535, "the GOPs per sequence header", WritesVideo},
    {"ve_GOP_cnt", &NolParam::ve_GOP_cnt, 1, kMostGopPictures, "the GOP length in pictures",
     WritesVideo},
    {"ve_ASR", &NolParam::ve_ASR, 1, 14, "the aspect ratio code", WritesVideo},
    {"ae_exec_mode", &NolParam::ae_exec_mode, AE_EXEC_MODE_MPG, AE_EXEC_MODE_AIFF,
     "the audio mode (Layer II, PCM, WAVE or AIFF)", WritesAudio},
};

// The bit rates a Layer II frame header can name, kbit/s.
constexpr int kLayer2Rates[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};

// Refuses every field of kFieldRanges outside its range, a packet size the multiplexer cannot
// cut, and a Layer II bit rate the frame header cannot name; false when anything was refused.
bool CheckFieldRanges(const NolParam& p, const nol_param_report& report) {
    bool ok = true;
    char text[ENGINE_TEXT_SIZE];
    if (GeneralMultiplex(p) &&
        xe_ps_check_packet_size(text, "xe_ps_pkt_siz", p.xe_ps_pkt_siz) != 0) {
        Error(report, text);
        ok = false;
    }
    for (const FieldRange& r : kFieldRanges) {
        const int v = p.*r.field;
        if (!r.applies(p) || (v >= r.min && v <= r.max)) continue;
        std::snprintf(text, sizeof text, "%s[=%d] is not supported: %s must be %d to %d.", r.name,
                      v, r.meaning, r.min, r.max);
        Error(report, text);
        ok = false;
    }
    if (WritesAudio(p) && p.ae_exec_mode == AE_EXEC_MODE_MPG &&
        std::find(std::begin(kLayer2Rates), std::end(kLayer2Rates), p.ae_mpg_brate) ==
            std::end(kLayer2Rates)) {
        std::snprintf(text, sizeof text,
                      "ae_mpg_brate[=%d] is not supported: the Layer II bit rate must be 32, 48, "
                      "56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 or 384 kbit/s.",
                      p.ae_mpg_brate);
        Error(report, text);
        ok = false;
    } else if (WritesAudio(p) && p.ae_exec_mode == AE_EXEC_MODE_MPG &&
               !ae_mpa_params_allowed(p.ae_mpg_mode, p.ae_mpg_brate)) {
        // The pairs the Layer II encoder refuses are refused here already.
        std::snprintf(text, sizeof text,
                      "ae_mpg_brate[=%d] is not supported with ae_mpg_mode[=%d]: a single channel "
                      "takes 32 to 192 kbit/s, two channels 64 or 96 to 384 kbit/s.",
                      p.ae_mpg_brate, p.ae_mpg_mode);
        Error(report, text);
        ok = false;
    }
    return ok;
}

// Refuses a video rate that the sequence header cannot state truthfully: above the 18-bit field
// of MPEG-1, or above every Main profile level of MPEG-2 (a higher level is chosen up to 80
// Mbit/s). A DVD program stream must also fit DVD's mux rate: a constant rate whose stream needs
// more than 10.08 Mbit/s with its audio is refused (a variable rate's peaks are capped). False
// when anything was refused.
bool CheckVideoRates(const NolParam& p, const nol_param_report& report) {
    char text[512];
    const engine_stated_rate stated = engine_sequence_rate(p);
    const int64_t rate = stated.idx;
    const int64_t most = p.ve_mpeg1 ? ENGINE_MPEG1_MAX_RATE_IDX : ENGINE_MPEG2_MAX_RATE_IDX;
    if (rate > most) {
        std::snprintf(text, sizeof text,
                      "%s[=%lld] is not supported: the %s rate must be at most %lld (%lld "
                      "kbit/s).",
                      stated.field, (long long)rate,
                      p.ve_mpeg1 ? "MPEG-1 video" : "MPEG-2 Main profile video", (long long)most,
                      (long long)(most * 400 / 1000));
        Error(report, text);
        return false;
    }
    const bool constant = p.ve_exec_mode == VE_EXEC_MODE_CBR || p.ve_exec_mode == VE_EXEC_MODE_MPC;
    const bool program = p.xe_exec_mode == XE_EXEC_MODE_PS || p.xe_exec_mode == XE_EXEC_MODE_TS;
    if (!constant || !program || !xe_ps_dvd_stream(!p.ve_mpeg1, p.xe_ps_pkt_siz, p.ve_DVD))
        return true;
    const int64_t audio = int64_t(p.ae_mpg_brate) * 1000;
    auto mux_rate = [&](int64_t idx) {
        return xe_ps_mux_rate(idx * 400, audio, 1, p.xe_ps_pkt_siz, 1, 0);
    };
    if (mux_rate(rate) <= XE_DVD_MUX_RATE) return true;
    int64_t fits = 0, above = rate;  // the largest rate that fits lies in [fits, above)
    while (above - fits > 1) {
        const int64_t mid = (fits + above) / 2;
        (mux_rate(mid) <= XE_DVD_MUX_RATE ? fits : above) = mid;
    }
    std::snprintf(text, sizeof text,
                  "%s[=%lld] is not supported on DVD: with %d kbit/s audio the program stream "
                  "would need a mux rate of %.2f Mbit/s, and DVD allows 10.08 Mbit/s; the "
                  "video rate must be at most %lld (%lld kbit/s).",
                  stated.field, (long long)rate, p.ae_mpg_brate,
                  double(mux_rate(rate)) * 400.0 / 1e6, (long long)fits,
                  (long long)(fits * 400 / 1000));
    Error(report, text);
    return false;
}

}  // namespace

void nol_default_server_params(nol_server_params* side) {
    *side = nol_server_params{};
    side->ve_src_roi = NolRect{0, 0, 720, 480};
    side->ve_dst_roi = NolRect{0, 0, 720, 480};
    side->ve_interpolation = 4;
    side->ve_rate_conv = 1;
    side->ae_rate_conv = 1;
    side->ae_sample_freq = 48000;
}

void nol_init_param(NolParam* p) {
    auto block = std::make_unique<engine_param_block>();
    engine_default_params(block.get());
    nol_server_params side;
    nol_default_server_params(&side);
    std::memset(p, 0, sizeof *p);
    ParamFromEngine(block.get(), &side, p);
}

HRESULT nol_check_param(NolParam* p, const nol_param_report& report) {
    char text[1024];
    const int asked_w = p->ve_w, asked_h = p->ve_h;

    // VCD: its picture formats, or a system stream.
    if (p->xe_exec_mode == XE_EXEC_MODE_VCD) {
        if (p->ve_frate_idx == 1 || p->ve_frate_idx == 4) {
            p->ve_w = 352;
            p->ve_h = 240;
        } else if (p->ve_frate_idx == 3) {
            p->ve_w = 352;
            p->ve_h = 288;
        } else {
            std::snprintf(
                text, sizeof text,
                "xe_exec_mode will be set to XE_EXEC_MODE_MPEG1_SYSTEM.\n reason: %dx%d / %s Hz "
                "Video format is not allowed in VCD.\n       If you want to create VCD compatible "
                "stream.\n       You should prepare one of following video formats.\n       - "
                "352x240 / 29.97 Hz\n       - 352x240 / 23.976 Hz\n       - 352x288 / 25 Hz",
                p->ve_w, p->ve_h, engine_frate_name(p->ve_frate_idx));
            Trace(report, text);
            p->xe_exec_mode = XE_EXEC_MODE_MPEG1_SYSTEM;
            p->ve_mpeg1 = 1;
        }
    }
    if (p->xe_exec_mode == XE_EXEC_MODE_VCD) {
        ForceTraced(report, &p->ae_exec_mode, AE_EXEC_MODE_MPG,
                    "ae_exec_mode will be set to AE_EXEC_MODE_MPG. reason: xe_exec_mode == "
                    "XE_EXEC_MODE_VCD");
        ForceTraced(report, &p->ae_mpg_mode, AE_MPG_MODE_STEREO,
                    "ae_mpg_mode will be set to AE_MPG_MODE_STEREO. reason: xe_exec_mode == "
                    "XE_EXEC_MODE_VCD");
        ForceTraced(report, &p->ae_mpg_brate, 224,
                    "ae_mpg_brate will be set to 224. reason: xe_exec_mode == XE_EXEC_MODE_VCD");
        ForceTraced(report, &p->ae_mpg_crc, 0,
                    "ae_mpg_crc will be set to 0. reason: xe_exec_mode == XE_EXEC_MODE_VCD");
        ForceTraced(report, &p->ae_sample_freq, 44100,
                    "ae_sample_freq will be set to 44100. reason: xe_exec_mode == "
                    "XE_EXEC_MODE_VCD");
        ForceTraced(report, &p->ve_mpeg1, 1,
                    "ve_mpeg1 = 1. reason: xe_exec_mode == XE_EXEC_MODE_VCD");
        ForceTraced(report, &p->ve_CBR_brate_avg_idx, 1150000 / 400,
                    "ve_CBR_brate_avg_idx will be set to 1150000 / 400. reason: xe_exec_mode == "
                    "XE_EXEC_MODE_VCD");
    }

    // SVCD: its picture formats, or a program stream.
    if (p->xe_exec_mode == XE_EXEC_MODE_SVCD) {
        if (p->ve_frate_idx == 1 || p->ve_frate_idx == 4) {
            p->ve_w = 480;
            p->ve_h = 480;
        } else if (p->ve_frate_idx == 3) {
            p->ve_w = 480;
            p->ve_h = 576;
        } else {
            std::snprintf(
                text, sizeof text,
                "xe_exec_mode will be set to XE_EXEC_MODE_PS.\n reason: %dx%d / %s Hz Video format "
                "is not allowed in SVCD.\n       If you want to create SVCD compatible stream.\n   "
                "    You should prepare one of following video formats.\n       - 480x480 / 29.97 "
                "Hz\n       - 480x576 / 25 Hz",
                p->ve_w, p->ve_h, engine_frate_name(p->ve_frate_idx));
            Trace(report, text);
            p->xe_exec_mode = XE_EXEC_MODE_PS;
        }
    }
    if (p->xe_exec_mode == XE_EXEC_MODE_SVCD) {
        if (p->ae_exec_mode != 0) {
            Trace(report,
                  "ae_exec_mode will be set to AE_EXEC_MODE_MPG. reason: xe_exec_mode == "
                  "XE_EXEC_MODE_SVCD");
            p->ae_exec_mode = AE_EXEC_MODE_MPG;
        }
        if (p->ae_mpg_crc == 0) {
            Trace(report, "ae_mpg_crc will be set to 1. reason: xe_exec_mode == XE_EXEC_MODE_SVCD");
            p->ae_mpg_crc = 1;
        }
        ForceTraced(report, &p->ae_sample_freq, 44100,
                    "ae_sample_freq will be set to 44100. reason: xe_exec_mode == "
                    "XE_EXEC_MODE_SVCD");
        if (p->ve_mpeg1 != 0) {
            Trace(report, "ve_mpeg1 = 0. reason: xe_exec_mode == XE_EXEC_MODE_SVCD");
            p->ve_mpeg1 = 0;
        }
        if (p->ve_DVD != 0) {
            Trace(report, "ve_DVD will be set to 0. reason: xe_exec_mode == XE_EXEC_MODE_SVCD");
            p->ve_DVD = 0;
        }
    }

    // Destination region: the picture fills a frame whose size a rule above changed.
    FillChangedSides(&p->ve_dst_roi, asked_w, asked_h, p->ve_w, p->ve_h);
    ClampRegion(&p->ve_dst_roi, p->ve_w, p->ve_h);

    // MPEG-1.
    if (p->ve_mpeg1 != 0) {
        ForceTraced(report, &p->ve_exec_mode, VE_EXEC_MODE_CBR,
                    "ve_exec_mode will be set to VE_EXEC_MODE_CBR. reason: ve_mpeg1");
        if (p->ve_q_scale_type != 0) {
            Trace(report, "ve_q_scale_type will be set to 0. reason: ve_mpeg1");
            p->ve_q_scale_type = 0;
        }
        if (p->ve_DVD != 0) {
            Trace(report, "ve_DVD will be set to 0. reason: ve_mpeg1");
            p->ve_DVD = 0;
        }
        if (p->ve_i32_pulldown != 0) {
            Trace(report, "ve_i32_pulldown will be set to 0. reason: ve_mpeg1");
            p->ve_i32_pulldown = 0;
        }
        if (p->ve_adjust_q_matrix != 0) {
            Trace(report, "ve_adjust_q_matrix be set to 0. reason: ve_mpeg1");
            p->ve_adjust_q_matrix = 0;
        }
    }

    // Pulldown on DVD and the GOP length (only for patterns the rule can divide by).
    const bool pattern_ok = engine_gop_pattern_supported(p->ve_P_cnt, p->ve_B_cnt);
    // A length too long is refused below as it was given, never as the fitted one (pulldown on
    // DVD sets the length from the pattern whatever was given).
    const bool dvd_pulldown = p->ve_i32_pulldown != 0 && p->ve_DVD != 0;
    if (pattern_ok && (dvd_pulldown || p->ve_GOP_cnt <= kMostGopPictures))
        engine_fit_gop(&p->ve_P_cnt, p->ve_B_cnt, &p->ve_GOP_cnt, dvd_pulldown);

    // Default matrices.
    if (p->ve_qmat_intra_enabled == 0)
        std::memcpy(p->ve_qmat_intra, engine_default_intra_matrix, 64);
    if (p->ve_qmat_inter_enabled == 0) std::memcpy(p->ve_qmat_inter, engine_ramp_inter_matrix, 64);

    // No pulldown file without pulldown.
    if (p->ve_i32_pulldown == 0) p->ve_i32_file_enable = 0;

    // What the engine cannot encode is refused: judged on the size and mode the translation will
    // hand the engine (a run without video output and a DVD stream at 25 or 29.97 frame/s get
    // their sizes from the translation).
    HRESULT hr = S_OK;
    const bool video_out =
        p->vi_file_enable != 0 || p->xe_file_enable != 0 || p->ve_i32_file_enable != 0;
    const bool size_forced =
        !video_out || (p->ve_DVD != 0 && (p->ve_frate_idx == 3 || p->ve_frate_idx == 4));
    if (!size_forced && !engine_picture_size_supported(p->ve_w, p->ve_h)) {
        std::snprintf(
            text, sizeof text,
            "Picture size %dx%d is not supported: ve_w must be %d to %d and ve_h %d to %d.",
            p->ve_w, p->ve_h, ENGINE_MIN_WIDTH, ENGINE_MAX_WIDTH, ENGINE_MIN_HEIGHT,
            ENGINE_MAX_HEIGHT);
        Error(report, text);
        hr = E_INVALIDARG;
    } else if (!size_forced && p->ve_w % ENGINE_WIDTH_ALIGN != 0) {
        std::snprintf(text, sizeof text,
                      "ve_w[=%d] is not supported: the picture width must be a multiple of %d.",
                      p->ve_w, ENGINE_WIDTH_ALIGN);
        Error(report, text);
        hr = E_INVALIDARG;
    }
    if (p->ve_ofs_lines < ENGINE_MIN_OFS_LINES || p->ve_ofs_lines > ENGINE_MAX_OFS_LINES) {
        std::snprintf(text, sizeof text,
                      "ve_ofs_lines[=%d] is not supported: the line offset must be %d to %d.",
                      p->ve_ofs_lines, ENGINE_MIN_OFS_LINES, ENGINE_MAX_OFS_LINES);
        Error(report, text);
        hr = E_INVALIDARG;
    }
    if (p->ve_frate_idx < 1 || p->ve_frate_idx > 8) {
        std::snprintf(text, sizeof text,
                      "ve_frate_idx[=%d] is not supported: the frame-rate index must be 1 to 8.",
                      p->ve_frate_idx);
        Error(report, text);
        hr = E_INVALIDARG;
    }
    if (!pattern_ok) {
        std::snprintf(text, sizeof text,
                      "GOP pattern ve_P_cnt[=%d] ve_B_cnt[=%d] is not supported: ve_P_cnt must be "
                      "0 to 1000 and ve_B_cnt 0 to 2.",
                      p->ve_P_cnt, p->ve_B_cnt);
        Error(report, text);
        hr = E_INVALIDARG;
    }
    if (video_out && (p->ve_exec_mode == VE_EXEC_MODE_VBR || p->ve_exec_mode == VE_EXEC_MODE_MPC) &&
        p->ve_VBR_pass < 1) {
        std::snprintf(text, sizeof text,
                      "ve_VBR_pass[=%d] is not supported: a multipass encode needs 1 pass or more.",
                      p->ve_VBR_pass);
        Error(report, text);
        hr = E_INVALIDARG;
    }
    const bool audio_out = p->ae_file_enable != 0 || p->xe_exec_mode != XE_EXEC_MODE_ES;
    if (audio_out && p->ae_sample_freq != 32000 && p->ae_sample_freq != 44100 &&
        p->ae_sample_freq != 48000) {
        std::snprintf(text, sizeof text,
                      "ae_sample_freq[=%u] is not supported: the audio sampling rate must be "
                      "32000, 44100 or 48000 Hz.",
                      unsigned(p->ae_sample_freq));
        Error(report, text);
        hr = E_INVALIDARG;
    } else if (video_out &&
               (p->xe_exec_mode == XE_EXEC_MODE_PS || p->xe_exec_mode == XE_EXEC_MODE_TS) &&
               xe_ps_dvd_stream(!p->ve_mpeg1, p->xe_ps_pkt_siz, p->ve_DVD) &&
               p->ae_sample_freq != 48000) {
        // DVD video carries MPEG audio at 48 kHz only: a player (and the authoring tool) would
        // time other audio as 48 kHz.
        std::snprintf(text, sizeof text,
                      "ae_sample_freq[=%u] is not supported on DVD: a DVD program stream carries "
                      "its audio at 48000 Hz; choose 48000 Hz, or a program stream that is not "
                      "for DVD.",
                      unsigned(p->ae_sample_freq));
        Error(report, text);
        hr = E_INVALIDARG;
    }
    if (!CheckFieldRanges(*p, report)) hr = E_INVALIDARG;
    if (video_out && !CheckVideoRates(*p, report)) hr = E_INVALIDARG;
    // A name is judged only when its file is written or read: the engine gets no name otherwise.
    std::string narrow, reason;
    if (p->vi_file_enable && !NarrowName("vi_filename", p->vi_filename, &narrow, &reason)) {
        Error(report, reason.c_str());
        hr = E_INVALIDARG;
    }
    if (p->ve_i32_file_enable &&
        !NarrowName("ve_i32_filename", p->ve_i32_filename, &narrow, &reason)) {
        Error(report, reason.c_str());
        hr = E_INVALIDARG;
    }
    return hr;
}

void PictToEngine(engine_pict* rec, const Pict& pict) {
#define NOL_TO_ENGINE(f) rec->f = pict.f;
    NOL_PICT_FIELDS(NOL_TO_ENGINE)
#undef NOL_TO_ENGINE
}

void PictFromEngine(Pict* pict, const engine_pict& rec) {
#define NOL_FROM_ENGINE(f) pict->f = rec.f;
    NOL_PICT_FIELDS(NOL_FROM_ENGINE)
#undef NOL_FROM_ENGINE
}

void CompactI32States(engine_i32_entry* table, const I32State* states) {
    std::memset(table, 0, sizeof(engine_i32_entry) * ENGINE_I32_TABLE_SIZE);
    for (int i = 0; i < ENGINE_I32_TABLE_SIZE; ++i) {
        table[i].tc = states[i].tc;
        if (TimeCodeIsZero(states[i].tc)) break;
        table[i].field_idx = states[i].field_idx;
        table[i].phase = states[i].phase;
    }
}

void ExpandI32States(const engine_i32_entry* table, I32State* states) {
    std::memset(states, 0, sizeof(I32State) * I32_STATE_TABLE_SIZE);
    for (int i = 0; i < ENGINE_I32_TABLE_SIZE; ++i) {
        states[i].tc = table[i].tc;
        states[i].field_idx = table[i].field_idx;
        states[i].phase = table[i].phase;
        if (TimeCodeIsZero(table[i].tc)) break;
    }
}

HRESULT ParamToEngine(const NolParam* p, const I32State* i32, engine_param_block* b,
                      nol_server_params* side, I32State* i32_copy, std::string* error) {
    // Names first: a name that would become another path is refused before anything changes.
    // A name too long for a file that is neither written nor read is no fault: the engine gets
    // no name for it, never a name cut short.
    std::string vi_name, i32_name;
    const bool vi_fits =
        NarrowName("vi_filename", p->vi_filename, &vi_name, p->vi_file_enable ? error : nullptr);
    if (!vi_fits && p->vi_file_enable) return E_INVALIDARG;
    const bool i32_fits = NarrowName("ve_i32_filename", p->ve_i32_filename, &i32_name,
                                     p->ve_i32_file_enable ? error : nullptr);
    if (!i32_fits && p->ve_i32_file_enable) return E_INVALIDARG;

    b->xe_TCi_enable = 1;
    b->xe_TCo_enable = 1;
#define NOL_TO_BLOCK(f) b->f = p->f;
#define NOL_TO_SIDE(f) side->f = p->f;
#define NOL_TO_BYTES(f)                                    \
    static_assert(sizeof b->f == sizeof p->f, #f " size"); \
    std::memcpy(b->f, p->f, sizeof b->f);
    NOL_ENGINE_FIELDS(NOL_TO_BLOCK, NOL_TO_SIDE, NOL_TO_BYTES)
#undef NOL_TO_BLOCK
#undef NOL_TO_SIDE
#undef NOL_TO_BYTES

    // Names (checked above to fit with their NUL).
    if (!vi_fits) std::memset(b->vi_filename, 0, sizeof b->vi_filename);
    if (!i32_fits) std::memset(b->ve_i32_filename, 0, sizeof b->ve_i32_filename);
    if (vi_fits && !vi_name.empty()) {
        std::memset(b->vi_filename, 0, sizeof b->vi_filename);
        std::memcpy(b->vi_filename, vi_name.data(), vi_name.size());
    }
    if (i32_fits && !i32_name.empty()) {
        std::memset(b->ve_i32_filename, 0, sizeof b->ve_i32_filename);
        std::memcpy(b->ve_i32_filename, i32_name.data(), i32_name.size());
    }

    // Pictures, up to and including the first zero time code.
    PictToEngine(&b->pic0, p->pic0);
    for (int i = 0; i < NOL_PICT_TABLE_SIZE; ++i) {
        PictToEngine(&b->pic[i], p->pic[i]);
        if (TimeCodeIsZero(p->pic[i].tc)) break;
    }

    // Chapters, likewise.
    for (int i = 0; i < NOL_CHAPTER_TABLE_SIZE; ++i) {
        b->chap[i].tc = p->chap[i];
        if (TimeCodeIsZero(p->chap[i])) break;
    }

    // Pulldown table.
    if (i32) {
        if (i32_copy) std::memcpy(i32_copy, i32, sizeof(I32State) * I32_STATE_TABLE_SIZE);
        CompactI32States(b->i32, i32);
    } else {
        if (i32_copy) std::memset(i32_copy, 0, sizeof(I32State) * I32_STATE_TABLE_SIZE);
        std::memset(b->i32, 0, sizeof b->i32);
    }

    // A run without video output codes a small picture quickly; DVD sizes follow the rate.
    if (p->vi_file_enable == 0 && p->xe_file_enable == 0 && p->ve_i32_file_enable == 0) {
        b->ve_w = 240;
        b->ve_h = 112;
        b->ve_exec_mode = VE_EXEC_MODE_OPV;
        b->ve_OPV_brate_min_idx = 0;
        b->ve_OPV_q_factor_idx = 200;
    } else if (NolDvdFrameSize(p->ve_DVD, p->ve_frate_idx, p->ve_w, &b->ve_w, &b->ve_h)) {
        FillChangedSides(&side->ve_dst_roi, p->ve_w, p->ve_h, b->ve_w, b->ve_h);
    }
    return S_OK;
}

void ParamFromEngine(const engine_param_block* b, const nol_server_params* side, NolParam* p) {
#define NOL_FROM_BLOCK(f) p->f = b->f;
#define NOL_FROM_SIDE(f) p->f = side->f;
#define NOL_FROM_BYTES(f) std::memcpy(p->f, b->f, sizeof p->f);
    NOL_ENGINE_FIELDS(NOL_FROM_BLOCK, NOL_FROM_SIDE, NOL_FROM_BYTES)
#undef NOL_FROM_BLOCK
#undef NOL_FROM_SIDE
#undef NOL_FROM_BYTES

    PictFromEngine(&p->pic0, b->pic0);
    for (int i = 0; i < NOL_PICT_TABLE_SIZE; ++i) {
        PictFromEngine(&p->pic[i], b->pic[i]);
        if (TimeCodeIsZero(b->pic[i].tc)) break;
    }
    for (int i = 0; i < NOL_CHAPTER_TABLE_SIZE; ++i) {
        p->chap[i] = b->chap[i].tc;
        if (TimeCodeIsZero(b->chap[i].tc)) break;
    }

    auto name_back = [](const char(&from)[ENGINE_NAME_SIZE], char16_t(&to)[NOL_PARAM_PATH_CHARS]) {
        const size_t n = strnlen(from, ENGINE_NAME_SIZE);
        if (n == 0) return;
        std::u16string wide = Utf8ToUtf16(std::string_view(from, n));
        if (wide.size() > NOL_PARAM_PATH_CHARS - 1) wide.resize(NOL_PARAM_PATH_CHARS - 1);
        std::memset(to, 0, sizeof to);
        std::memcpy(to, wide.data(), wide.size() * sizeof(char16_t));
    };
    name_back(b->vi_filename, p->vi_filename);
    name_back(b->ve_i32_filename, p->ve_i32_filename);
}

HRESULT nol_round_picture_height(engine_param_block* block, nol_server_params* side,
                                 std::string* error) {
    block->ve_h &= ~15;
    // The destination region was fitted to the height before it was rounded: fit it again.
    ClampRegion(&side->ve_dst_roi, block->ve_w, block->ve_h);
    if (!RegionUsable(side->ve_dst_roi)) {
        if (error) {
            *error = RegionText("ve_dst_roi", side->ve_dst_roi) + " does not fit the " +
                     std::to_string(block->ve_w) + "x" + std::to_string(block->ve_h) + " picture.";
        }
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT nol_check_regions(const nol_server_params& side, std::string* error) {
    for (const auto& [name, r] : {std::pair<const char*, NolRect>{"ve_src_roi", side.ve_src_roi},
                                  std::pair<const char*, NolRect>{"ve_dst_roi", side.ve_dst_roi}}) {
        if (!RegionUsable(r)) {
            if (error) *error = RegionText(name, r) + " has a negative origin or an empty size.";
            return E_INVALIDARG;
        }
    }
    return S_OK;
}

HRESULT nol_clamp_source_region(NolRect* src, const VideoInfo& info, std::string* error) {
    const long long x = src->x, y = src->y;
    if (info.width < x + src->w) src->w = static_cast<int>(std::max(info.width - x, -1LL));
    if (info.height < y + src->h) src->h = static_cast<int>(std::max(info.height - y, -1LL));
    // A region whose origin lies outside the frame would be left with no width or height.
    if (!RegionUsable(*src)) {
        if (error) {
            *error = RegionText("ve_src_roi", *src) + " lies outside the " +
                     std::to_string(info.width) + "x" + std::to_string(info.height) +
                     " source frame.";
        }
        return E_INVALIDARG;
    }
    return S_OK;
}

int nol_importer_frame_rate_index(int ve_frate_idx, int ve_24p_to_60i) {
    if (ve_24p_to_60i != 0) {
        if (ve_frate_idx == 4) return 1;
        if (ve_frate_idx == 5) return 2;
    }
    return ve_frate_idx;
}
