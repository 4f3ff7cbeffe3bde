// The parts of the P- and B-picture coders that are the same: work areas, the slice and
// macroblock address state, the macroblock load and the intra macroblock (one template over the
// syntax; every step runs the job's kernel set). Only the picture coders include it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "ve_block_vlc.h"
#include "ve_core.h"
#include "ve_driver.h"
#include "ve_inter.h"
#include "ve_macroblock.h"

namespace ve_inter_coding {

inline bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// Work areas inside the job's work record (16-byte aligned).
struct Work {
    uint8_t* source;         // 384 bytes
    uint8_t* scratch[2];     // 1,024 bytes each: half-sample planes of the two directions
    uint8_t* prediction[2];  // 384 bytes each: the chosen prediction block of each direction
    uint8_t* average;        // 384 bytes: the bidirectional prediction
    uint8_t* chroma;         // 128 bytes: the second direction's chroma of a bidirectional one
};
inline Work work_of(ve_picture_job* job) {
    uint8_t* w = job->work;
    return {w, {w + 512, w + 2048}, {w + 1536, w + 3072}, w + 3584, w + 4096};
}

// State carried from macroblock to macroblock inside a slice.
struct SliceState {
    int32_t previous_code = 0;
    int32_t last_column = -1;
    int32_t dc_pred[3] = {0, 0, 0};
    bool previous_intra = false;
    uint32_t previous_flags = 0;       // B pictures: the previous macroblock's directions
    ve_vector_predictors pmv[2] = {};  // forward, backward
};

template <bool kMpeg1>
class InterCoder {
  protected:
    explicit InterCoder(ve_picture_job* job)
        : job_(job),
          c_(ve_core),
          k_(*job->kernels),
          pic_(*job->picture),
          w_(work_of(job)),
          frame_only_(kMpeg1 || pic_.frame_pred_frame_dct),
          progressive_(kMpeg1 || pic_.progressive_frame),
          dc_precision_(kMpeg1 ? 0 : job->dc_precision) {}

    // Codes the job's macroblocks with code_macroblock(mb, position, slice state) -> position;
    // clears the job's outputs first and ends the job.
    template <class CodeMacroblock>
    int32_t code_job(CodeMacroblock code_macroblock) {
        int32_t pos = job_->start_position;
        ve_clear_vectors(*job_);
        job_->quantiser_sum = job_->intra_count = job_->no_residual_count = 0;
        SliceState s;
        for (int32_t mb = job_->first_mb; mb < job_->end_mb; ++mb)
            pos = code_macroblock(mb, pos, &s);
        return ve_end_job(job_->buffer, pos);
    }

    // The outcome of an inter macroblock.
    struct InterCoded {
        int32_t pos;
        int32_t pattern;  // coded_block_pattern (0: no residual)
        uint32_t dct_type;
    };

    // An inter macroblock predicted by `prediction` from the directions `directions` (0: a P
    // macroblock without motion compensation): dct_type, the forward transform, then - unless
    // skip(state) allows a pattern of 0 to be skipped - the address, macroblock_type from
    // mb_types, frame_motion_type and dct_type, the quantiser, the vectors
    // (put_vectors(pos, state) -> pos) and the blocks (put_blocks(pos, pattern, code) -> pos);
    // coded again with the next quantiser code while over the size limit (at 31 without the
    // residual, which always fits). Adds the quantiser to the job's sum.
    template <class Skip, class PutVectors, class PutBlocks>
    InterCoded code_inter_macroblock(const ve_mb_info& m, int32_t code, bool field,
                                     uint32_t directions, const uint8_t* prediction,
                                     const std::array<uint32_t, 32>& mb_types, Skip skip,
                                     PutVectors put_vectors, PutBlocks put_blocks, int32_t pos,
                                     SliceState* s) {
        uint32_t* buf = job_->buffer;
        const uint32_t dct_type =
            frame_only_ ? 0u : (k_.inter_score(w_.source, prediction) >= 1 ? 1u : 0u);
        const int16_t* dither = job_->settings->dither_inter[pic_.random & 7];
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
                                job_->blocks, w_.source, prediction, job_->quant_inter + code * 256,
                                dither);
            if (pattern == 0 && skip(s)) break;
            const bool slice_start = s->last_column < 0;
            pos = put_address(m, code, pos, s);
            const int32_t count_from = slice_start ? pos : saved_pos;
            const bool quant = pattern != 0 && code != s->previous_code;
            const uint32_t flags = directions | (pattern ? uint32_t(VE_MB_PATTERN) : 0u) |
                                   (quant ? uint32_t(VE_MB_QUANT) : 0u);
            pos = ve_put_vlc(buf, pos, mb_types[flags]);
            if (!frame_only_) {
                if (directions) pos = ve_put_bits(buf, pos, field ? 1u : 2u, 2);
                if (pattern) pos = ve_put_bits(buf, pos, dct_type, 1);
            }
            if (quant) {
                pos = ve_put_bits(buf, pos, uint32_t(code), 5);
                s->previous_code = code;
            }
            pos = put_vectors(pos, s);
            if (pattern) {
                pos = ve_put_vlc(buf, pos, ve_vlc_cbp[pattern]);
                pos = put_blocks(pos, pattern, code);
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
                drop_residual = true;
            }
        }
        job_->quantiser_sum += c_.qscale_by_code[code];
        if (pattern == 0) ++job_->no_residual_count;
        return {pos, pattern, dct_type};
    }

    int32_t dc_reset() const { return 1 << (7 + dc_precision_); }

    // Reference planes of a plane pair (luma, chroma) at macroblock mb.
    ve_reference reference_of(uint8_t* const* planes, const ve_mb_info& m, int32_t mb) const {
        return {planes[0] + m.recon_luma_offset, planes[1] + m.recon_cb_offset,
                planes[1] + m.recon_cr_offset, c_.vector_range[mb]};
    }

    // Loads the source macroblock; returns its intra cost (the load kernel's activity).
    uint32_t load(const ve_mb_info& m, const ve_mb_stat& stat) {
        const uint8_t* top = pic_.planes[0] + m.source_offset;
        const uint8_t* bottom = pic_.planes[1] + m.source_offset;
        const ve_kernel_set* loader = ((c_.stride & 15) == 0 && aligned16(top) && aligned16(bottom))
                                          ? &k_
                                          : ve_get_kernel_set(VE_KERNELS_PORTABLE);
        return (progressive_ ? loader->load_mb_progressive : loader->load_mb_interlaced)(
            top, bottom, c_.stride, w_.source, stat.luma_sum);
    }

    int32_t quantiser_code(const ve_mb_stat& stat) const {
        return c_.qcode_by_scale[ve_mb_quantiser(stat.activity, job_->quantiser_factor)];
    }

    void start_slice(SliceState* s) const {
        s->last_column = -1;
        s->previous_intra = false;
        s->previous_flags = 0;
        s->pmv[0] = s->pmv[1] = {};
        s->dc_pred[0] = s->dc_pred[1] = s->dc_pred[2] = dc_reset();
    }

    // Slice header (at a row start) and macroblock_address_increment.
    int32_t put_address(const ve_mb_info& m, int32_t code, int32_t pos, SliceState* s) const {
        if (s->last_column < 0) {
            pos = ve_put_slice_header(job_->buffer, pos, m.row, code);
            s->previous_code = code;
            s->pmv[0] = s->pmv[1] = {};
        }
        pos = ve_put_address_increment(job_->buffer, pos, m.column - s->last_column);
        s->last_column = m.column;
        return pos;
    }

    // An intra macroblock (P and B pictures): reconstructed into plane A when `reconstruct`.
    int32_t code_intra(const ve_mb_info& m, int32_t code, bool reconstruct, int32_t pos,
                       SliceState* s, const std::array<uint32_t, 32>& mb_types) {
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
                buf, pos, mb_types[uint32_t(VE_MB_INTRA) | (quant ? uint32_t(VE_MB_QUANT) : 0u)]);
            if (!frame_only_) pos = ve_put_bits(buf, pos, dct_type, 1);
            if (quant) {
                pos = ve_put_bits(buf, pos, uint32_t(code), 5);
                s->previous_code = code;
            }
            pos = ve_put_intra_macroblock_blocks<kMpeg1>(buf, pos, blocks, s->dc_pred, dc_max,
                                                         job_->alternate_scan != 0);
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
        s->previous_flags = 0;
        s->pmv[0] = s->pmv[1] = {};
        job_->quantiser_sum += c_.qscale_by_code[code];
        if (!reconstruct) return pos;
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

    ve_picture_job* job_;
    const ve_core_state& c_;
    const ve_kernel_set& k_;
    const ve_picture_entry& pic_;
    Work w_;
    bool frame_only_;
    bool progressive_;
    int32_t dc_precision_;
};

}  // namespace ve_inter_coding
