// The B-picture coders: MPEG-2 (frame and field prediction) and MPEG-1 syntax, with any kernel
// set (one template). Each macroblock is refined against both anchors, predicted forward,
// backward or bidirectionally (or coded intra), and coded or skipped; B pictures are not
// reconstructed.
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ve_inter_coder.h"

namespace {

using namespace ve_inter_coding;

constexpr uint32_t kRejected = 0x20000;

// Code lengths of the B macroblock_type by its directions (coded or not, without the quantiser):
// forward, backward, both.
constexpr int32_t kTypeBits[3] = {4, 3, 2};

// The bidirectional prediction is refined only when its cost is within 13/10 of the better
// single direction's: further off, the refinement hardly ever changes the choice.
constexpr uint64_t kRefineBothLimit[2] = {13, 10};

// 2 x source - prediction, saturated to 0..255: the block that a prediction averaged with
// `prediction` has to match to reproduce the source.
void bidirectional_target(const uint8_t* source, const uint8_t* prediction, uint8_t* target) {
    for (int32_t i = 0; i < 256; i += 16) {
        const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i p = _mm_load_si128(reinterpret_cast<const __m128i*>(prediction + i));
        const __m128i t = _mm_subs_epu8(_mm_adds_epu8(s, _mm_subs_epu8(s, p)), _mm_subs_epu8(p, s));
        _mm_store_si128(reinterpret_cast<__m128i*>(target + i), t);
    }
}

// The prediction chosen for a macroblock: its direction flags and luma/chroma block.
struct Choice {
    uint32_t flags;  // VE_MB_FORWARD and / or VE_MB_BACKWARD; 0 intra
    uint8_t* prediction;
};

template <bool kMpeg1>
class BCoder : InterCoder<kMpeg1> {
    using Base = InterCoder<kMpeg1>;
    using Base::c_;
    using Base::frame_only_;
    using Base::job_;
    using Base::k_;
    using Base::pic_;
    using Base::w_;

  public:
    explicit BCoder(ve_picture_job* job) : Base(job) {
        // The backward direction goes first when the picture is at least as far from its
        // forward anchor as from its backward one; the first direction keeps every tie.
        const int32_t d_f = job->picture_number - job->forward_anchor;
        const int32_t d_b = job->backward_anchor - job->picture_number;
        first_ = d_f >= d_b ? 1 : 0;
        f_code_[0][0] = job->f_code[0];
        f_code_[0][1] = kMpeg1 ? job->f_code[0] : job->f_code[1];
        f_code_[1][0] = job->f_code[2];
        f_code_[1][1] = kMpeg1 ? job->f_code[2] : job->f_code[3];
    }

    int32_t run() {
        return this->code_job(
            [this](int32_t mb, int32_t pos, SliceState* s) { return code_macroblock(mb, pos, s); });
    }

  private:
    static uint32_t direction_flag(int32_t dir) {
        return dir == 0 ? uint32_t(VE_MB_FORWARD) : uint32_t(VE_MB_BACKWARD);
    }

    // Refinement of both directions and the common prediction type (true: field).
    bool refine(const ve_reference* ref, int32_t mb, ve_direction_search* search) {
        const ve_vector_entry* vectors[2] = {&pic_.records[1].vectors[mb],
                                             &pic_.records[3].vectors[mb]};
        const int32_t order[2] = {first_, 1 - first_};
        for (const int32_t dir : order)
            ve_refine_frame(k_, ref[dir], *vectors[dir], w_.source, frame_only_, &search[dir]);
        if (frame_only_) return false;
        bool field = false;
        if (search[0].frame.current_cost > 384 && search[1].frame.current_cost > 384) {
            for (const int32_t dir : order) {
                ve_refine_fields(k_, ref[dir], *vectors[dir], w_.source, &search[dir]);
                ve_fold_equal_field_vectors(ref[dir], true, &search[dir]);
            }
            const ve_direction_search& one = search[order[0]];
            const ve_direction_search& two = search[order[1]];
            const uint32_t sum1 = one.top.current_cost + one.bottom.current_cost;
            const uint32_t sum2 = two.top.current_cost + two.bottom.current_cost;
            const uint32_t best1 = std::min(one.frame.current_cost, sum1);
            const uint32_t best2 = std::min(two.frame.current_cost, sum2);
            field = best2 < best1 ? sum2 + 16 < two.frame.current_cost
                                  : sum1 + 16 < one.frame.current_cost;
        }
        for (const int32_t dir : order) ve_repeat_fine_steps(k_, w_.source, field, 2, &search[dir]);
        return field;
    }

    ve_vector_rate vector_rate(const SliceState& s, int32_t dir, int32_t code) const {
        return {s.pmv[dir].pmv[0][0], s.pmv[dir].pmv[0][1], f_code_[dir][0], f_code_[dir][1],
                ve_vector_bit_weight(c_.qscale_by_code[code])};
    }

    // The bidirectional frame prediction refined in the direction `dir` (the one whose own
    // prediction is the worse): with the other direction's prediction held, the direction's vector
    // is searched again against the bidirectional target (one whole-sample step round, then the
    // half-sample fetch) and the vector found replaces it when the average's cost (its sum of
    // absolute differences plus both vectors' weighted code lengths) falls below `rated`, the
    // cost of the unrefined average in w_.average. `vectors` ([direction][horizontal, vertical])
    // hold the directions' own vectors. Returns the cost (`sad` its sum of absolute
    // differences); when the vector moved, `vectors` and w_.average hold the refined prediction.
    uint32_t refine_both(const ve_reference* ref, const ve_direction_search* search,
                         const ve_vector_rate* rate, uint32_t rated, int32_t dir,
                         int32_t (*vectors)[2], uint32_t* sad) {
        alignas(16) uint8_t target[256];
        alignas(16) uint8_t scratch[784];
        const uint8_t* other = w_.prediction[1 - dir];
        ve_mv_record r = search[dir].frame;
        const int32_t h = vectors[dir][0], v = vectors[dir][1];
        r.horizontal = h & ~1;
        r.vertical = v & ~1;
        if (r.horizontal < r.horizontal_min || r.vertical < r.vertical_min) return rated;
        bidirectional_target(w_.source, other, target);
        r.reference =
            ref[dir].luma + ptrdiff_t(r.vertical >> 1) * VE_RECON_PITCH + (r.horizontal >> 1);
        r.current_cost = k_.sad16(r.reference, VE_RECON_PITCH, target);
        // Without a step the fetch looks at the side of the old half-sample position.
        r.left_cost = h & 1;
        r.right_cost = 1 - (h & 1);
        k_.sad16_vhalf(r.reference, VE_RECON_PITCH, target, &r);
        (r.left_cost < r.right_cost ? k_.fetch_frame_prediction : k_.fetch_frame_prediction2)(
            r.reference, VE_RECON_PITCH, target, scratch, &r);
        if (r.horizontal == h && r.vertical == v) return rated;
        alignas(16) uint8_t average[256];
        const uint32_t s = k_.average_prediction16(r.prediction, other, w_.source, average);
        const int32_t other_bits =
            ve_frame_vector_bits(rate[1 - dir], vectors[1 - dir][0], vectors[1 - dir][1]);
        const int32_t b = ve_frame_vector_bits(rate[dir], r.horizontal, r.vertical);
        const int64_t c = int64_t(s) + rate[0].bit_weight * (b + other_bits);
        if (c >= int64_t(rated)) return rated;
        *sad = s;
        vectors[dir][0] = r.horizontal;
        vectors[dir][1] = r.vertical;
        std::memcpy(w_.average, average, 256);
        return uint32_t(c);
    }

    // Predictions of both directions and the choice among first, second and bidirectional:
    // the lowest cost once the code lengths of each frame vector and of the macroblock_type are
    // weighed in.
    Choice choose(const ve_reference* ref, bool field, uint32_t intra_cost, const SliceState& s,
                  int32_t code, ve_direction_search* search) {
        uint32_t cost[2];
        uint32_t bits_cost[3] = {0, 0, 0};  // forward, backward, both
        ve_vector_rate rate[2];
        bool accepted[2];
        for (int32_t dir = 0; dir < 2; ++dir) {
            ve_direction_search& d = search[dir];
            if (field) {
                ve_field_prediction(k_, ref[dir], w_.source, w_.scratch[dir], w_.prediction[dir],
                                    &d.top, &d.bottom);
                cost[dir] = d.top.best_cost + d.bottom.best_cost;
                accepted[dir] =
                    ve_field_costs_accepted(d.top.best_cost, d.bottom.best_cost, intra_cost);
            } else {
                ve_frame_prediction(k_, ref[dir], w_.source, w_.scratch[dir], w_.prediction[dir],
                                    &d.frame);
                rate[dir] = vector_rate(s, dir, code);
                cost[dir] = ve_prefer_predicted_vector(k_, ref[dir], w_.source, rate[dir],
                                                       w_.prediction[dir], &d.frame);
                bits_cost[dir] =
                    uint32_t(rate[dir].bit_weight *
                             ve_frame_vector_bits(rate[dir], d.frame.horizontal, d.frame.vertical));
                accepted[dir] = ve_frame_cost_accepted(cost[dir], intra_cost);
            }
            // With frame and field prediction available a rejected direction does not compete.
            if (!frame_only_ && !accepted[dir]) cost[dir] = kRejected;
        }
        const auto rated = [&](uint32_t c, uint32_t bits) { return c >= kRejected ? c : c + bits; };
        uint32_t both = kRejected;
        int32_t both_vectors[2][2] = {{search[0].frame.horizontal, search[0].frame.vertical},
                                      {search[1].frame.horizontal, search[1].frame.vertical}};
        bool both_moved = false;
        if (!field) {
            bits_cost[2] = bits_cost[0] + bits_cost[1];
            for (int32_t t = 0; t < 3; ++t)
                bits_cost[t] += uint32_t(rate[0].bit_weight * kTypeBits[t]);
        }
        if (accepted[0] && accepted[1]) {
            both =
                k_.average_prediction16(w_.prediction[0], w_.prediction[1], w_.source, w_.average);
            const uint32_t own[2] = {rated(cost[0], bits_cost[0]), rated(cost[1], bits_cost[1])};
            const uint32_t single = std::min(own[0], own[1]);
            const int32_t worse = own[1] > own[0] ? 1 : 0;
            if (!field && uint64_t(both + bits_cost[2]) * kRefineBothLimit[1] <=
                              uint64_t(single) * kRefineBothLimit[0]) {
                const uint32_t type_cost = uint32_t(rate[0].bit_weight * kTypeBits[2]);
                const uint32_t rated_both = both + bits_cost[2] - type_cost;
                uint32_t sad = both;
                const uint32_t refined =
                    refine_both(ref, search, rate, rated_both, worse, both_vectors, &sad);
                if (refined < rated_both) {
                    both_moved = true;
                    both = sad;
                    bits_cost[2] = refined - sad + type_cost;
                }
            }
        }
        const int32_t one = first_, two = 1 - first_;
        Choice choice{direction_flag(one), w_.prediction[one]};
        uint32_t best = cost[one];
        uint32_t best_rated = rated(cost[one], bits_cost[one]);
        if (rated(cost[two], bits_cost[two]) < best_rated) {
            best = cost[two];
            best_rated = rated(cost[two], bits_cost[two]);
            choice = {direction_flag(two), w_.prediction[two]};
        }
        if (rated(both, bits_cost[2]) < best_rated) {
            best = both;
            choice = {uint32_t(VE_MB_FORWARD | VE_MB_BACKWARD), w_.average};
            if (both_moved) {
                for (int32_t dir = 0; dir < 2; ++dir) {
                    ve_mv_record& f = search[dir].frame;
                    f.horizontal = both_vectors[dir][0];
                    f.vertical = both_vectors[dir][1];
                    f.reference = ref[dir].luma + ptrdiff_t(f.vertical >> 1) * VE_RECON_PITCH +
                                  (f.horizontal >> 1);
                }
            }
        }
        const bool intra =
            frame_only_ ? !ve_frame_cost_accepted(best, intra_cost) : best == kRejected;
        if (intra) choice.flags = 0;
        return choice;
    }

    // Chroma of the chosen directions into the prediction block.
    void predict_chroma(const ve_reference* ref, bool field, const Choice& choice,
                        const ve_direction_search* search) {
        const int32_t order[2] = {first_, 1 - first_};
        uint8_t* target = choice.prediction + 256;
        bool filled = false;
        for (const int32_t dir : order) {
            if (!(choice.flags & direction_flag(dir))) continue;
            uint8_t* out = filled ? w_.chroma : target;
            if (field) {
                ve_chroma_prediction_field(k_, ref[dir], search[dir].top, search[dir].bottom, out);
            } else {
                ve_chroma_prediction_frame(k_, ref[dir], search[dir].frame, out);
            }
            if (filled) k_.average_prediction8(target, w_.chroma, target);
            filled = true;
        }
    }

    int32_t code_macroblock(int32_t mb, int32_t pos, SliceState* s) {
        const ve_mb_info& m = c_.mb_table[mb];
        const ve_mb_stat& stat = pic_.mb_stats[mb];
        if (m.column == 0 || mb == job_->first_mb) this->start_slice(s);
        const uint32_t intra_cost = this->load(m, stat);
        const ve_reference ref[2] = {this->reference_of(job_->plane_b, m, mb),
                                     this->reference_of(job_->plane_c, m, mb)};
        ve_direction_search search[2];
        const bool field = refine(ref, mb, search);
        const int32_t code = this->quantiser_code(stat);
        const Choice choice = choose(ref, field, intra_cost, *s, code, search);
        if (choice.flags == 0) return this->code_intra(m, code, false, pos, s, ve_vlc_mb_type_b);
        predict_chroma(ref, field, choice, search);
        return code_inter(m, code, field, choice, search, pos, s);
    }

    // Whether a macroblock without coded blocks may be skipped: the previous macroblock's
    // directions, frame prediction, each used direction's vector equal to its predictor, not
    // the first or last of its row.
    bool skippable(const ve_mb_info& m, bool field, const Choice& choice,
                   const ve_direction_search* search, const SliceState& s) const {
        if (m.row_edge || field || choice.flags != s.previous_flags) return false;
        for (int32_t dir = 0; dir < 2; ++dir) {
            if (!(choice.flags & direction_flag(dir))) continue;
            const ve_mv_record& f = search[dir].frame;
            if (f.horizontal != s.pmv[dir].pmv[0][0] || f.vertical != s.pmv[dir].pmv[0][1])
                return false;
        }
        return true;
    }

    int32_t code_inter(const ve_mb_info& m, int32_t code, bool field, const Choice& choice,
                       const ve_direction_search* search, int32_t pos, SliceState* s) {
        uint32_t* buf = job_->buffer;
        const auto skip = [&](SliceState* state) {
            return skippable(m, field, choice, search, *state);
        };
        const auto put_vectors = [&](int32_t at, SliceState* state) {
            for (int32_t dir = 0; dir < 2; ++dir) {
                if (!(choice.flags & direction_flag(dir))) continue;
                const ve_direction_search& d = search[dir];
                at = field ? ve_put_field_vectors(buf, at, d.top, d.bottom, f_code_[dir][0],
                                                  f_code_[dir][1], &state->pmv[dir], job_, dir)
                           : ve_put_frame_vector(buf, at, d.frame, f_code_[dir][0], f_code_[dir][1],
                                                 &state->pmv[dir], job_, dir);
            }
            return at;
        };
        const auto put_blocks = [&](int32_t at, int32_t pattern, int32_t) {
            if constexpr (kMpeg1) return ve_put_b_blocks_mpeg1(buf, at, job_->blocks, pattern);
            return job_->alternate_scan ? ve_put_b_blocks_alt(buf, at, job_->blocks, pattern)
                                        : ve_put_b_blocks_zigzag(buf, at, job_->blocks, pattern);
        };
        const auto coded =
            this->code_inter_macroblock(m, code, field, choice.flags, choice.prediction,
                                        ve_vlc_mb_type_b, skip, put_vectors, put_blocks, pos, s);
        s->previous_flags = choice.flags;
        return coded.pos;
    }

    int32_t first_;         // 0 forward, 1 backward: the direction evaluated first
    int32_t f_code_[2][2];  // [direction][horizontal, vertical]
};

}  // namespace

int32_t ve_code_picture_b_mpeg2(ve_picture_job* job) { return BCoder<false>(job).run(); }
int32_t ve_code_picture_b_mpeg1(ve_picture_job* job) { return BCoder<true>(job).run(); }
