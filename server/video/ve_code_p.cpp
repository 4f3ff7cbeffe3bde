// The P-picture coders: MPEG-2 (frame and field prediction) and MPEG-1 syntax, with any kernel
// set (one template). Each macroblock is refined against the forward reference, predicted,
// coded as intra, inter, motion compensation only or skipped, and reconstructed into the new
// anchor.
#include <cstdint>
#include <cstring>

#include "ve_inter_coder.h"

namespace {

using namespace ve_inter_coding;

template <bool kMpeg1>
class PCoder : InterCoder<kMpeg1> {
    using Base = InterCoder<kMpeg1>;
    using Base::c_;
    using Base::frame_only_;
    using Base::job_;
    using Base::k_;
    using Base::pic_;
    using Base::w_;

  public:
    explicit PCoder(ve_picture_job* job)
        : Base(job), f_h_(job->f_code[0]), f_v_(kMpeg1 ? job->f_code[0] : job->f_code[1]) {}

    int32_t run() {
        return this->code_job(
            [this](int32_t mb, int32_t pos, SliceState* s) { return code_macroblock(mb, pos, s); });
    }

  private:
    int32_t code_macroblock(int32_t mb, int32_t pos, SliceState* s) {
        const ve_mb_info& m = c_.mb_table[mb];
        const ve_mb_stat& stat = pic_.mb_stats[mb];
        if (m.column == 0 || mb == job_->first_mb) this->start_slice(s);
        const uint32_t intra_cost = this->load(m, stat);
        const ve_reference ref = this->reference_of(job_->plane_b, m, mb);

        // Refinement and the choice of prediction type.
        ve_direction_search search;
        const ve_vector_entry& vectors = pic_.records[1].vectors[mb];
        ve_refine_frame(k_, ref, vectors, w_.source, frame_only_, &search);
        bool field = false;
        if (!frame_only_) {
            if (search.frame.current_cost > 192) {
                ve_refine_fields(k_, ref, vectors, w_.source, &search);
                ve_fold_equal_field_vectors(ref, false, &search);
                field = search.top.current_cost + search.bottom.current_cost <
                        search.frame.current_cost;
            }
            ve_repeat_fine_steps(k_, w_.source, field, 2, &search);
        }

        // Prediction and the intra / inter decision.
        bool inter;
        if (field) {
            const uint32_t t_b = ve_field_prediction(k_, ref, w_.source, w_.scratch[0],
                                                     w_.prediction[0], &search.top, &search.bottom);
            (void)t_b;
            inter =
                ve_field_costs_accepted(search.top.best_cost, search.bottom.best_cost, intra_cost);
        } else {
            const uint32_t cost = ve_frame_prediction(k_, ref, w_.source, w_.scratch[0],
                                                      w_.prediction[0], &search.frame);
            inter = ve_frame_cost_accepted(cost, intra_cost);
        }
        const int32_t code = this->quantiser_code(stat);
        if (!inter) return this->code_intra(m, code, true, pos, s, ve_vlc_mb_type_p);
        if (field) {
            ve_chroma_prediction_field(k_, ref, search.top, search.bottom, w_.prediction[0] + 256);
        } else {
            ve_chroma_prediction_frame(k_, ref, search.frame, w_.prediction[0] + 256);
        }
        return code_inter(m, code, field, search, pos, s);
    }

    int32_t code_inter(const ve_mb_info& m, int32_t code, bool field,
                       const ve_direction_search& search, int32_t pos, SliceState* s) {
        uint32_t* buf = job_->buffer;
        int16_t* blocks = job_->blocks;
        const ve_mv_record& f = search.frame;
        const uint32_t dct_type =
            frame_only_ ? 0u : (k_.inter_score(w_.source, w_.prediction[0]) >= 1 ? 1u : 0u);
        const int16_t* dither = job_->settings->dither_inter[pic_.random & 7];
        const bool motion = field || f.vertical != 0 || f.horizontal != 0 || m.row_edge;
        const SliceState saved = *s;
        const int32_t saved_pos = pos;
        const uint32_t saved_word = buf[uint32_t(pos) >> 5];
        s->previous_intra = false;
        int32_t pattern = 0;
        bool drop_residual = false;
        for (;;) {
            pattern = drop_residual
                          ? 0
                          : (dct_type ? k_.inter_transform_field : k_.inter_transform_frame)(
                                blocks, w_.source, w_.prediction[0], job_->quant_inter + code * 256,
                                dither);
            if (pattern == 0 && !motion) {  // skipped: nothing written
                s->pmv[0] = {};
                break;
            }
            const bool slice_start = s->last_column < 0;
            pos = this->put_address(m, code, pos, s);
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
                                                   &s->pmv[0], job_, 0)
                            : ve_put_frame_vector(buf, pos, f, f_h_, f_v_, &s->pmv[0], job_, 0);
            } else {
                s->pmv[0] = {};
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
            k_.store_mb(w_.prediction[0], luma, VE_RECON_PITCH, cb, cr, VE_RECON_PITCH);
        } else {
            (dct_type ? k_.inter_reconstruct_field : k_.inter_reconstruct_frame)(
                blocks, pattern, w_.prediction[0], luma, VE_RECON_PITCH, cb, cr, VE_RECON_PITCH);
        }
        return pos;
    }

    int32_t f_h_;
    int32_t f_v_;
};

}  // namespace

int32_t ve_code_picture_p_mpeg2(ve_picture_job* job) { return PCoder<false>(job).run(); }
int32_t ve_code_picture_p_mpeg1(ve_picture_job* job) { return PCoder<true>(job).run(); }
