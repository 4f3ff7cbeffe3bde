// The I-picture coders: MPEG-2 and MPEG-1 syntax, with any kernel set (one template).
#include <cstdint>
#include <cstring>

#include "ve_block_vlc.h"
#include "ve_core.h"
#include "ve_driver.h"
#include "ve_macroblock.h"

namespace {

// Tests the low four bits of an address: one ending in 0x30 passes, one ending in 0x38 fails.
bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// Codes the macroblocks from first_mb up to, but not including, end_mb into the job's buffer and
// returns the bit position that ve_end_job leaves. Each macroblock is written in full, measured
// against the job's size limit and, if too large, rewound and written again with coarser settings.
// Only the accepted attempt reaches the statistics and the reconstruction.
template <bool kMpeg1>
int32_t code_picture_i(ve_picture_job* job) {
    const ve_core_state& c = ve_core;
    const ve_kernel_set* k = job->kernels;
    const ve_kernel_set* portable = ve_get_kernel_set(VE_KERNELS_PORTABLE);
    uint32_t* buf = job->buffer;
    int32_t pos = job->start_position;
    const ve_picture_entry* pic = job->picture;
    const ve_picture_setting* settings = job->settings;

    // MPEG-1 has 8-bit intra DC only.
    const int32_t dc_precision = kMpeg1 ? 0 : job->dc_precision;
    // The predictor restarts at the middle of the DC range. Precision 0 gives reset 128, maximum
    // 255 and shift 3; precision 2 gives 512, 1023 and 1.
    const int32_t dc_reset = 1 << (7 + dc_precision);
    const int32_t dc_max = (1 << (8 + dc_precision)) - 1;
    const int32_t dc_shift = 3 - dc_precision;
    const int16_t* dither = settings->dither_intra[pic->random & 7];
    // The anchor planes are written only when the stream has P or B pictures to predict from them
    // and the job supplies both planes.
    const bool reconstruct =
        (c.param.ve_P_cnt != 0 || c.param.ve_B_cnt != 0) && job->plane_a[0] && job->plane_a[1];
    const bool progressive = kMpeg1 || pic->progressive_frame;
    const bool frame_dct_only = kMpeg1 || pic->frame_pred_frame_dct;
    // With a pitch that is a multiple of 16, the alignment of a macroblock's first line holds for
    // its other lines too, so the loop tests just the two field pointers.
    const bool sse2_load_ok = (c.stride & 15) == 0;

    uint8_t* source = job->work;  // the macroblock's source block (384 bytes, 16-byte aligned)
    int16_t* blocks = job->blocks;

    // The initial 0 is never compared: the first macroblock of the job opens a slice, which sets
    // this to its own code.
    int32_t previous_code = 0;
    int32_t dc_pred[3] = {dc_reset, dc_reset, dc_reset};
    int32_t quantiser_sum = 0;
    int32_t coded = 0;

    for (int32_t mb = job->first_mb; mb < job->end_mb; ++mb) {
        const ve_mb_info& m = c.mb_table[mb];
        const ve_mb_stat& stat = pic->mb_stats[mb];

        // Load the source macroblock.
        const uint8_t* top = pic->planes[0] + m.source_offset;
        const uint8_t* bottom = pic->planes[1] + m.source_offset;
        const ve_kernel_set* loader =
            (sse2_load_ok && aligned16(top) && aligned16(bottom)) ? k : portable;
        (progressive ? loader->load_mb_progressive : loader->load_mb_interlaced)(
            top, bottom, c.stride, source, stat.luma_sum);

        // Quantiser.
        int32_t code = c.qcode_by_scale[ve_mb_quantiser(stat.activity, job->quantiser_factor)];

        // DCT type.
        const uint32_t dct_type = frame_dct_only ? 0u : (k->dct_type_metric(source) >= 1 ? 1u : 0u);
        // A job that begins in the middle of a row also opens a slice there, so its DC prediction
        // does not depend on macroblocks outside the job.
        const bool slice_start = m.column == 0 || mb == job->first_mb;

        // Re-coding state.
        const int32_t saved_pos = pos;
        // The word at pos can already hold bits of earlier output: at pos 70 it is word 2, with
        // six bits in use. A rewind has to bring those back along with the position.
        const uint32_t saved_word = buf[uint32_t(pos) >> 5];
        const int32_t saved_code = previous_code;
        const int32_t saved_pred[3] = {dc_pred[0], dc_pred[1], dc_pred[2]};
        bool drop_ac = false;

        // Each pass starts again from the source block, because the quantiser row or the AC choice
        // has changed and the blocks hold the last attempt's levels.
        for (;;) {
            // Forward transform and quantisation.
            const int16_t* quant = job->quant_intra + code * 256;
            (dct_type ? k->intra_transform_field : k->intra_transform_frame)(blocks, source, quant,
                                                                             dither);
            // Keeps the DC level at index 0 of each block and clears the 63 levels after it.
            if (drop_ac) {
                for (int32_t b = 0; b < 6; ++b) std::memset(blocks + 64 * b + 1, 0, 63 * 2);
            }

            // Macroblock header.
            int32_t count_from;
            // The slice header carries the quantiser code, so the macroblock itself needs no
            // quantiser field. Counting starts after the header, which keeps its bits out of the
            // size limit.
            if (slice_start) {
                pos = ve_put_slice_header(buf, pos, m.row, code);
                previous_code = code;
                dc_pred[0] = dc_pred[1] = dc_pred[2] = dc_reset;
                pos = ve_put_bits(buf, pos, 1, 1);  // macroblock_address_increment 1
                pos = ve_put_bits(buf, pos, 1, 1);  // macroblock_type: intra
                if (!frame_dct_only) pos = ve_put_bits(buf, pos, dct_type, 1);
                count_from = pos;
            } else {
                count_from = pos;
                pos = ve_put_bits(buf, pos, 1, 1);  // macroblock_address_increment 1
                // Repeating the previous code costs a 1-bit type; a change costs 7 bits, 2 for the
                // type and 5 for the code.
                if (code == previous_code) {
                    pos = ve_put_bits(buf, pos, 1, 1);  // intra
                    if (!frame_dct_only) pos = ve_put_bits(buf, pos, dct_type, 1);
                } else {
                    pos = ve_put_bits(buf, pos, 1, 2);  // '01': intra with quant
                    if (!frame_dct_only) pos = ve_put_bits(buf, pos, dct_type, 1);
                    pos = ve_put_bits(buf, pos, uint32_t(code), 5);
                    previous_code = code;
                }
            }

            // DC codes, then the AC coefficients.
            pos = ve_put_intra_macroblock_blocks<kMpeg1>(buf, pos, blocks, dc_pred, dc_max,
                                                         job->alternate_scan != 0);

            // Size limit.
            const ve_recode_step step =
                ve_next_recode_step(pos - count_from, job->intra_limit, code, drop_ac);
            if (step == ve_recode_step::kAccept) break;
            // Everything the attempt advanced goes back together. A stale predictor or previous
            // code would make the next attempt code differences that a decoder could not follow.
            pos = saved_pos;
            buf[uint32_t(pos) >> 5] = saved_word;
            previous_code = saved_code;
            dc_pred[0] = saved_pred[0];
            dc_pred[1] = saved_pred[1];
            dc_pred[2] = saved_pred[2];
            if (step == ve_recode_step::kRaiseQuantiser) {
                ++code;
            } else {
                drop_ac = true;
            }
        }

        // Statistics.
        quantiser_sum += c.qscale_by_code[code];
        ++coded;

        // Reconstruction.
        if (reconstruct) {
            // Brings the DC levels back to the scale of 3 extra bits: level 100 becomes 800 at
            // precision 0. It must follow the block writer, which needs the unshifted levels.
            for (int32_t b = 0; b < 6; ++b) blocks[64 * b] = int16_t(blocks[64 * b] << dc_shift);
            const int16_t* dequant = job->dequant_intra + code * 64;
            uint8_t* luma = job->plane_a[0] + m.recon_luma_offset;
            // Cb and Cr lie side by side in one plane, Cr 480 bytes to the right, so both use the
            // same pitch.
            uint8_t* cb = job->plane_a[1] + m.recon_cb_offset;
            uint8_t* cr = job->plane_a[1] + m.recon_cr_offset;
            if constexpr (kMpeg1) {
                k->intra_reconstruct_mpeg1(blocks, dequant, luma, VE_RECON_PITCH, cb, cr,
                                           VE_RECON_PITCH);
            } else {
                (dct_type ? k->intra_reconstruct_field : k->intra_reconstruct_frame)(
                    blocks, dequant, luma, VE_RECON_PITCH, cb, cr, VE_RECON_PITCH);
            }
        }
    }

    pos = ve_end_job(buf, pos);
    job->quantiser_sum = quantiser_sum;
    job->intra_count = coded;
    job->no_residual_count = 0;
    ve_clear_vectors(*job);
    return pos;
}

}  // namespace

int32_t ve_code_picture_i_mpeg2(ve_picture_job* job) { return code_picture_i<false>(job); }
int32_t ve_code_picture_i_mpeg1(ve_picture_job* job) { return code_picture_i<true>(job); }
