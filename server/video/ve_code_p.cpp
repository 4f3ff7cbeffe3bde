// The P-picture coders: MPEG-2 (frame and field prediction) and MPEG-1 syntax, with any kernel
// set (one template). Each macroblock is refined against the forward reference, predicted,
// coded as intra, inter, motion compensation only or skipped, and reconstructed into the new
// anchor.
#include <cstdint>
#include <cstring>

#include "ve_block_vlc.h"
#include "ve_core.h"
#include "ve_driver.h"
#include "ve_inter.h"
#include "ve_macroblock.h"

namespace {

bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// Work areas inside the job's work record.
struct PWork {
    uint8_t* source;      // 384 bytes
    uint8_t* scratch;     // 1,024 bytes: half-sample planes
    uint8_t* prediction;  // 384 bytes: the chosen prediction block
};
PWork p_work(ve_picture_job* job) { return {job->work, job->work + 512, job->work + 1536}; }

// State carried from macroblock to macroblock inside a slice.
struct SliceState {
    int32_t previous_code = 0;
    int32_t last_column = -1;
    int32_t dc_pred[3] = {0, 0, 0};
    bool previous_intra = false;
    ve_vector_predictors pmv{};
};

template <bool kMpeg1>
class PCoder {
  public:
    explicit PCoder(ve_picture_job* job)
        : job_(job),
          c_(ve_core),
          k_(*job->kernels),
          pic_(*job->picture),
          w_(p_work(job)),
          frame_only_(kMpeg1 || pic_.frame_pred_frame_dct),
          progressive_(kMpeg1 || pic_.progressive_frame),
          dc_precision_(kMpeg1 ? 0 : job->dc_precision),
          f_h_(job->f_code[0]),
          f_v_(kMpeg1 ? job->f_code[0] : job->f_code[1]) {}

    int32_t run() {
        int32_t pos = job_->start_position;
        ve_clear_vectors(*job_);
        job_->quantiser_sum = job_->intra_count = job_->no_residual_count = 0;
        SliceState s;
        for (int32_t mb = job_->first_mb; mb < job_->end_mb; ++mb)
            pos = code_macroblock(mb, pos, &s);
        return ve_end_job(job_->buffer, pos);
    }

  private:
    int32_t dc_reset() const { return 1 << (7 + dc_precision_); }

    ve_reference reference_of(const ve_mb_info& m, int32_t mb) const {
        return {job_->plane_b[0] + m.recon_luma_offset, job_->plane_b[1] + m.recon_cb_offset,
                job_->plane_b[1] + m.recon_cr_offset, c_.vector_range[mb]};
    }

    uint32_t load(const ve_mb_info& m, const ve_mb_stat& stat) {
        const uint8_t* top = pic_.planes[0] + m.source_offset;
        const uint8_t* bottom = pic_.planes[1] + m.source_offset;
        const ve_kernel_set* loader = ((c_.stride & 15) == 0 && aligned16(top) && aligned16(bottom))
                                          ? &k_
                                          : ve_get_kernel_set(VE_KERNELS_PORTABLE);
        return (progressive_ ? loader->load_mb_progressive : loader->load_mb_interlaced)(
            top, bottom, c_.stride, w_.source, stat.luma_sum);
    }

    int32_t code_macroblock(int32_t mb, int32_t pos, SliceState* s) {
        const ve_mb_info& m = c_.mb_table[mb];
        const ve_mb_stat& stat = pic_.mb_stats[mb];
        if (m.column == 0 || mb == job_->first_mb) start_slice(s);
        const uint32_t intra_cost = load(m, stat);
        const ve_reference ref = reference_of(m, mb);

        // Refinement and the choice of prediction type.
        ve_direction_search search;
        ve_refine_direction(k_, ref, pic_.records[1].vectors[mb], w_.source, frame_only_, 192,
                            &search);
        bool field = false;
        if (!frame_only_) {
            if (search.fields_built) {
                ve_fold_equal_field_vectors(ref, &search);
                field = search.top.current_cost + search.bottom.current_cost <
                        search.frame.current_cost;
            }
            ve_repeat_fine_steps(k_, w_.source, field, 2, &search);
        }

        // Prediction and the intra / inter decision.
        bool inter;
        if (field) {
            const uint32_t t_b = ve_field_prediction(k_, ref, w_.source, w_.scratch, w_.prediction,
                                                     &search.top, &search.bottom);
            (void)t_b;
            inter =
                ve_field_costs_accepted(search.top.best_cost, search.bottom.best_cost, intra_cost);
        } else {
            const uint32_t cost =
                ve_frame_prediction(k_, ref, w_.source, w_.scratch, w_.prediction, &search.frame);
            inter = ve_frame_cost_accepted(cost, intra_cost);
        }
        const int32_t code =
            c_.qcode_by_scale[ve_mb_quantiser(stat.activity, job_->quantiser_factor)];
        if (!inter) return code_intra(mb, m, code, pos, s);
        if (field) {
            ve_chroma_prediction_field(k_, ref, search.top, search.bottom, w_.prediction + 256);
        } else {
            ve_chroma_prediction_frame(k_, ref, search.frame, w_.prediction + 256);
        }
        return code_inter(mb, m, code, field, search, pos, s);
    }

    void start_slice(SliceState* s) const {
        s->last_column = -1;
        s->previous_intra = false;
        s->pmv = {};
        s->dc_pred[0] = s->dc_pred[1] = s->dc_pred[2] = dc_reset();
    }

    // Slice header (at a row start) and macroblock_address_increment.
    int32_t put_address(const ve_mb_info& m, int32_t code, int32_t pos, SliceState* s) const {
        if (s->last_column < 0) {
            pos = ve_put_slice_header(job_->buffer, pos, m.row, code);
            s->previous_code = code;
            s->pmv = {};
        }
        pos = ve_put_address_increment(job_->buffer, pos, m.column - s->last_column);
        s->last_column = m.column;
        return pos;
    }

    int32_t code_intra(int32_t, const ve_mb_info& m, int32_t code, int32_t pos, SliceState* s) {
        uint32_t* buf = job_->buffer;
        ++job_->intra_count;
        const uint32_t dct_type = frame_only_ ? 0u : (k_.dct_type_metric(w_.source) >= 1 ? 1u : 0u);
        const int16_t* dither = job_->settings->dither_intra[pic_.random & 7];
        if (!s->previous_intra) s->dc_pred[0] = s->dc_pred[1] = s->dc_pred[2] = dc_reset();
        const SliceState saved = *s;
        const int32_t saved_pos = pos;
        const uint32_t saved_word = buf[uint32_t(pos) >> 5];
        const int32_t dc_max = (1 << (8 + dc_precision_)) - 1;
        int16_t* blocks = job_->blocks;
        bool drop_ac = false;
        for (;;) {
            (dct_type ? k_.intra_transform_field : k_.intra_transform_frame)(
                blocks, w_.source, job_->quant_intra + code * 256, dither);
            if (drop_ac)
                for (int32_t b = 0; b < 6; ++b) std::memset(blocks + 64 * b + 1, 0, 63 * 2);
            const bool slice_start = s->last_column < 0;
            pos = put_address(m, code, pos, s);
            const int32_t count_from = slice_start ? pos : saved_pos;
            const bool quant = code != s->previous_code;
            pos = ve_put_vlc(
                buf, pos,
                ve_vlc_mb_type_p[uint32_t(VE_MB_INTRA) | (quant ? uint32_t(VE_MB_QUANT) : 0u)]);
            if (!frame_only_) pos = ve_put_bits(buf, pos, dct_type, 1);
            if (quant) {
                pos = ve_put_bits(buf, pos, uint32_t(code), 5);
                s->previous_code = code;
            }
            uint32_t dc_codes[6];
            for (int32_t b = 0; b < 6; ++b) {
                int16_t& dc = blocks[64 * b];
                if (dc < 0) dc = 0;
                if (dc > dc_max) dc = int16_t(dc_max);
                const int32_t component = b < 4 ? 0 : b - 3;
                dc_codes[b] = ve_dc_code(dc - s->dc_pred[component], component != 0);
                s->dc_pred[component] = dc;
            }
            if constexpr (kMpeg1) {
                pos = ve_put_intra_blocks_mpeg1(buf, pos, dc_codes, blocks);
            } else if (job_->alternate_scan) {
                pos = ve_put_intra_blocks_alt(buf, pos, dc_codes, blocks);
            } else {
                pos = ve_put_intra_blocks_zigzag(buf, pos, dc_codes, blocks);
            }
            const ve_recode_step step =
                ve_next_recode_step(pos - count_from, job_->intra_limit, code, drop_ac);
            if (step == ve_recode_step::kAccept) break;
            pos = saved_pos;
            buf[uint32_t(pos) >> 5] = saved_word;
            *s = saved;
            if (step == ve_recode_step::kRaiseQuantiser) {
                ++code;
            } else {
                drop_ac = true;
            }
        }
        s->previous_intra = true;
        s->pmv = {};
        job_->quantiser_sum += c_.qscale_by_code[code];
        for (int32_t b = 0; b < 6; ++b)
            blocks[64 * b] = int16_t(blocks[64 * b] << (3 - dc_precision_));
        uint8_t* luma = job_->plane_a[0] + m.recon_luma_offset;
        uint8_t* cb = job_->plane_a[1] + m.recon_cb_offset;
        uint8_t* cr = job_->plane_a[1] + m.recon_cr_offset;
        const int16_t* dequant = job_->dequant_intra + code * 64;
        if constexpr (kMpeg1) {
            k_.intra_reconstruct_mpeg1(blocks, dequant, luma, VE_RECON_PITCH, cb, cr,
                                       VE_RECON_PITCH);
        } else {
            (dct_type ? k_.intra_reconstruct_field : k_.intra_reconstruct_frame)(
                blocks, dequant, luma, VE_RECON_PITCH, cb, cr, VE_RECON_PITCH);
        }
        return pos;
    }

    int32_t code_inter(int32_t, const ve_mb_info& m, int32_t code, bool field,
                       const ve_direction_search& search, int32_t pos, SliceState* s) {
        uint32_t* buf = job_->buffer;
        int16_t* blocks = job_->blocks;
        const ve_mv_record& f = search.frame;
        const uint32_t dct_type =
            frame_only_ ? 0u : (k_.inter_score(w_.source, w_.prediction) >= 1 ? 1u : 0u);
        const int16_t* dither = job_->settings->dither_inter[pic_.random & 7];
        const bool motion = field || f.vertical != 0 || f.horizontal != 0 || m.row_edge;
        const SliceState saved = *s;
        const int32_t saved_pos = pos;
        const uint32_t saved_word = buf[uint32_t(pos) >> 5];
        s->previous_intra = false;
        int32_t pattern = 0;
        bool drop_residual = false;
        for (;;) {
            pattern =
                drop_residual
                    ? 0
                    : (dct_type ? k_.inter_transform_field : k_.inter_transform_frame)(
                          blocks, w_.source, w_.prediction, job_->quant_inter + code * 256, dither);
            if (pattern == 0 && !motion) {  // skipped: nothing written
                s->pmv = {};
                break;
            }
            const bool slice_start = s->last_column < 0;
            pos = put_address(m, code, pos, s);
            const int32_t count_from = slice_start ? pos : saved_pos;
            const bool quant = pattern != 0 && code != s->previous_code;
            const uint32_t flags = (pattern ? uint32_t(VE_MB_PATTERN) : 0u) |
                                   (motion ? uint32_t(VE_MB_FORWARD) : 0u) |
                                   (quant ? uint32_t(VE_MB_QUANT) : 0u);
            pos = ve_put_vlc(buf, pos, ve_vlc_mb_type_p[flags]);
            if (!frame_only_) {
                if (motion) pos = ve_put_bits(buf, pos, field ? 1u : 2u, 2);
                if (pattern) pos = ve_put_bits(buf, pos, dct_type, 1);
            }
            if (quant) {
                pos = ve_put_bits(buf, pos, uint32_t(code), 5);
                s->previous_code = code;
            }
            if (motion) {
                pos = field ? ve_put_field_vectors(buf, pos, search.top, search.bottom, f_h_, f_v_,
                                                   &s->pmv, job_, 0)
                            : ve_put_frame_vector(buf, pos, f, f_h_, f_v_, &s->pmv, job_, 0);
            } else {
                s->pmv = {};
            }
            if (pattern) {
                pos = ve_put_vlc(buf, pos, ve_vlc_cbp[pattern]);
                const int16_t* dequant = job_->dequant_inter + code * 64;
                if constexpr (kMpeg1) {
                    pos = ve_put_p_blocks_mpeg1(buf, pos, blocks, pattern, dequant);
                } else if (job_->alternate_scan) {
                    pos = ve_put_p_blocks_alt(buf, pos, blocks, pattern, dequant);
                } else {
                    pos = ve_put_p_blocks_zigzag(buf, pos, blocks, pattern, dequant);
                }
            }
            const ve_recode_step step =
                ve_next_recode_step(pos - count_from, job_->non_intra_limit, code, drop_residual);
            if (step == ve_recode_step::kAccept) break;
            pos = saved_pos;
            buf[uint32_t(pos) >> 5] = saved_word;
            *s = saved;
            s->previous_intra = false;
            if (step == ve_recode_step::kRaiseQuantiser) {
                ++code;
            } else {
                drop_residual = true;  // motion compensation only always fits
            }
        }
        job_->quantiser_sum += c_.qscale_by_code[code];
        uint8_t* luma = job_->plane_a[0] + m.recon_luma_offset;
        uint8_t* cb = job_->plane_a[1] + m.recon_cb_offset;
        uint8_t* cr = job_->plane_a[1] + m.recon_cr_offset;
        if (pattern == 0) {
            ++job_->no_residual_count;
            k_.store_mb(w_.prediction, luma, VE_RECON_PITCH, cb, cr, VE_RECON_PITCH);
        } else {
            (dct_type ? k_.inter_reconstruct_field : k_.inter_reconstruct_frame)(
                blocks, pattern, w_.prediction, luma, VE_RECON_PITCH, cb, cr, VE_RECON_PITCH);
        }
        return pos;
    }

    ve_picture_job* job_;
    const ve_core_state& c_;
    const ve_kernel_set& k_;
    const ve_picture_entry& pic_;
    PWork w_;
    bool frame_only_;
    bool progressive_;
    int32_t dc_precision_;
    int32_t f_h_;
    int32_t f_v_;
};

}  // namespace

int32_t ve_code_picture_p_mpeg2(ve_picture_job* job) { return PCoder<false>(job).run(); }
int32_t ve_code_picture_p_mpeg1(ve_picture_job* job) { return PCoder<true>(job).run(); }
