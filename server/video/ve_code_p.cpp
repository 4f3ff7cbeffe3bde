// The P-picture coders: MPEG-2 (frame and field prediction) and MPEG-1 syntax, with any kernel
// set (one template). Each macroblock is refined against the forward reference, predicted,
// coded as intra, inter, motion compensation only or skipped, and reconstructed into the new
// anchor.
#include <cstdint>
#include <cstring>

#include "ve_inter_coder.h"

namespace {

using namespace ve_inter_coding;

// Private inheritance keeps the shared coder an implementation detail, with run() as the one
// entry. The base depends on the template parameter, so its members are visible here only through
// the using declarations or this->.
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
    // MPEG-1 has one forward f_code for both vector components, so the horizontal value serves as
    // the vertical one too.
    explicit PCoder(ve_picture_job* job)
        : Base(job), f_h_(job->f_code[0]), f_v_(kMpeg1 ? job->f_code[0] : job->f_code[1]) {}

    int32_t run() {
        return this->code_job(
            [this](int32_t mb, int32_t pos, SliceState* s) { return code_macroblock(mb, pos, s); });
    }

  private:
    // Settles the frame or field type first, then builds the luma prediction and weighs it against
    // intra_cost. Chroma is predicted only for macroblocks that stay inter.
    int32_t code_macroblock(int32_t mb, int32_t pos, SliceState* s) {
        const ve_mb_info& m = c_.mb_table[mb];
        const ve_mb_stat& stat = pic_.mb_stats[mb];
        // Must run before the vector rate below is formed, since that reads the slice's vector
        // predictors.
        if (m.column == 0 || mb == job_->first_mb) this->start_slice(s);
        const uint32_t intra_cost = this->load(m, stat);
        const ve_reference ref = this->reference_of(job_->plane_b, m, mb);

        // Refinement and the choice of prediction type.
        ve_direction_search search;
        const ve_vector_entry& vectors = pic_.records[1].vectors[mb];
        ve_refine_frame(k_, ref, vectors, w_.source, frame_only_, &search);
        bool field = false;
        if (!frame_only_) {
            // At a frame cost of 192 or less the field searches are left out and frame prediction
            // stands.
            if (search.frame.current_cost > 192) {
                ve_refine_fields(k_, ref, vectors, w_.source, &search);
                ve_fold_equal_field_vectors(ref, false, &search);
                // The comparison is strict, so a tie keeps frame prediction: field costs of 150
                // and 140 beat a frame cost of 300, but 150 and 150 do not.
                field = search.top.current_cost + search.bottom.current_cost <
                        search.frame.current_cost;
            }
            // Runs after the type is settled, because the repeated steps are told which type to
            // work on.
            ve_repeat_fine_steps(k_, w_.source, field, 2, &search);
        }

        // Prediction and the intra / inter decision.
        const int32_t code = this->quantiser_code(stat);
        bool inter;
        if (field) {
            const uint32_t t_b = ve_field_prediction(k_, ref, w_.source, w_.scratch[0],
                                                     w_.prediction[0], &search.top, &search.bottom);
            (void)t_b;
            inter =
                ve_field_costs_accepted(search.top.best_cost, search.bottom.best_cost, intra_cost);
        } else {
            ve_frame_prediction(k_, ref, w_.source, w_.scratch[0], w_.prediction[0], &search.frame);
            // Receives the vector and the luma prediction through writable pointers, so the cost,
            // the vector and the block must all be read after this call. Chroma therefore comes
            // later, from the final vector.
            const uint32_t cost = ve_prefer_predicted_vector(
                k_, ref, w_.source, vector_rate(s->pmv[0], code), w_.prediction[0], &search.frame);
            inter = ve_frame_cost_accepted(cost, intra_cost);
        }
        if (!inter) return this->code_intra(m, code, true, pos, s, ve_vlc_mb_type_p);
        if (field) {
            ve_chroma_prediction_field(k_, ref, search.top, search.bottom, w_.prediction[0] + 256);
        } else {
            // Chroma follows the 256 luma bytes in the same prediction block.
            ve_chroma_prediction_frame(k_, ref, search.frame, w_.prediction[0] + 256);
        }
        return code_inter(m, code, field, search, pos, s);
    }

    // Uses the first predictor pair of the slice state, the one a frame vector is coded against.
    ve_vector_rate vector_rate(const ve_vector_predictors& p, int32_t code) const {
        return {p.pmv[0][0], p.pmv[0][1], f_h_, f_v_,
                ve_vector_bit_weight(c_.qscale_by_code[code])};
    }

    // Supplies the shared macroblock writer with the P-specific steps as callbacks, then stores
    // the macroblock in the new anchor from the pattern and DCT type that the writer returns.
    int32_t code_inter(const ve_mb_info& m, int32_t code, bool field,
                       const ve_direction_search& search, int32_t pos, SliceState* s) {
        uint32_t* buf = job_->buffer;
        const ve_mv_record& f = search.frame;
        // Motion compensation is coded unless the vector is (0, 0) in frame prediction, and
        // always for the first and last macroblock of a row (they are never skipped).
        const bool motion = field || f.vertical != 0 || f.horizontal != 0 || m.row_edge;
        // A skipped P macroblock means a zero vector and resets the predictors, so the state is
        // cleared here just as a decoder clears its own.
        const auto skip = [motion](SliceState* state) {
            if (!motion) state->pmv[0] = {};
            return !motion;
        };
        const auto put_vectors = [&](int32_t at, SliceState* state) {
            // Residual without motion compensation: no vector bits are written, yet the predictors
            // still return to zero, as the syntax requires.
            if (!motion) {
                state->pmv[0] = {};
                return at;
            }
            return field ? ve_put_field_vectors(buf, at, search.top, search.bottom, f_h_, f_v_,
                                                &state->pmv[0], job_, 0)
                         : ve_put_frame_vector(buf, at, f, f_h_, f_v_, &state->pmv[0], job_, 0);
        };
        // The dequantiser row follows the q handed in by the caller, not the code chosen earlier;
        // each row has 64 entries, so q 5 starts at 320.
        const auto put_blocks = [&](int32_t at, int32_t pattern, int32_t q) {
            const int16_t* dequant = job_->dequant_inter + q * 64;
            if constexpr (kMpeg1)
                return ve_put_p_blocks_mpeg1(buf, at, job_->blocks, pattern, dequant);
            return job_->alternate_scan
                       ? ve_put_p_blocks_alt(buf, at, job_->blocks, pattern, dequant)
                       : ve_put_p_blocks_zigzag(buf, at, job_->blocks, pattern, dequant);
        };
        // Without motion the direction flags are 0, which matches put_vectors writing nothing.
        const auto coded = this->code_inter_macroblock(
            m, code, field, motion ? uint32_t(VE_MB_FORWARD) : 0u, w_.prediction[0],
            ve_vlc_mb_type_p, skip, put_vectors, put_blocks, pos, s);
        uint8_t* luma = job_->plane_a[0] + m.recon_luma_offset;
        uint8_t* cb = job_->plane_a[1] + m.recon_cb_offset;
        uint8_t* cr = job_->plane_a[1] + m.recon_cr_offset;
        // With no coded blocks the prediction is the reconstruction. It is stored for skipped
        // macroblocks too, because later pictures predict from the whole anchor.
        if (coded.pattern == 0) {
            k_.store_mb(w_.prediction[0], luma, VE_RECON_PITCH, cb, cr, VE_RECON_PITCH);
        } else {
            (coded.dct_type ? k_.inter_reconstruct_field : k_.inter_reconstruct_frame)(
                job_->blocks, coded.pattern, w_.prediction[0], luma, VE_RECON_PITCH, cb, cr,
                VE_RECON_PITCH);
        }
        return coded.pos;
    }

    // The f_codes used both for estimating vector bits and for writing the vectors; the two must
    // agree for the estimate to hold.
    int32_t f_h_;
    int32_t f_v_;
};

}  // namespace

int32_t ve_code_picture_p_mpeg2(ve_picture_job* job) { return PCoder<false>(job).run(); }
int32_t ve_code_picture_p_mpeg1(ve_picture_job* job) { return PCoder<true>(job).run(); }
