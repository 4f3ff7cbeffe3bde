// Block writers (see ve_block_vlc.h). One template serves the nine writers.
#include "ve_block_vlc.h"

#include <emmintrin.h>

#include <array>

#include "ve_bits.h"
#include "ve_tables.h"

namespace {

enum class Kind { kIntra, kB, kP };

constexpr int32_t clamp_level(int32_t v, int32_t limit) {
    return v < -limit ? -limit : (v > limit ? limit : v);
}

// Non-intra dequantisation of one level with the row entry m (W x quantiser_scale).
template <bool kMpeg1>
inline int32_t dequantise(int32_t level, int32_t m) {
    const int32_t sign = level > 0 ? 1 : -1;
    int32_t v = ((2 * level + sign) * m) / 32;  // truncates toward zero
    if constexpr (kMpeg1) {
        if (v != 0 && (v & 1) == 0) v -= sign;  // MPEG-1 keeps reconstructed values odd
    }
    return v < -2048 ? -2048 : (v > 2047 ? 2047 : v);
}

// Bit r set where the coefficient at raster index r is not zero.
inline uint64_t nonzero_raster_mask(const int16_t* block) {
    const __m128i zero = _mm_setzero_si128();
    uint64_t mask = 0;
    for (int32_t i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        mask |= uint64_t(uint16_t(~_mm_movemask_epi8(zeros))) << (16 * i);
    }
    return mask;
}

// For each group of four raster indices (group g holds 4g .. 4g + 3) and each pattern of their
// non-zero coefficients, the scan-order bits of those coefficients (bit 63 is scan position 0).
template <const uint8_t* kScan>
const std::array<std::array<uint64_t, 16>, 16>& scan_bits() {
    static const std::array<std::array<uint64_t, 16>, 16> table = [] {
        std::array<uint8_t, 64> inverse{};
        for (int32_t i = 0; i < 64; ++i) inverse[kScan[i]] = uint8_t(i);
        std::array<std::array<uint64_t, 16>, 16> t{};
        for (int32_t g = 0; g < 16; ++g) {
            for (int32_t pattern = 0; pattern < 16; ++pattern) {
                for (int32_t k = 0; k < 4; ++k) {
                    if (pattern & (1 << k))
                        t[g][pattern] |= uint64_t(1) << (63 - inverse[4 * g + k]);
                }
            }
        }
        return t;
    }();
    return table;
}

// The significance mask in scan order (bit 63 is scan position 0), from the raster mask: one
// table look-up per four positions, whatever the number of coded coefficients.
template <const uint8_t* kScan>
uint64_t significance_mask(const int16_t* block) {
    const std::array<std::array<uint64_t, 16>, 16>& table = scan_bits<kScan>();
    const uint64_t raster = nonzero_raster_mask(block);
    uint64_t mask = 0;
    for (int32_t g = 0; g < 16; ++g) mask |= table[size_t(g)][(raster >> (4 * g)) & 15];
    return mask;
}

template <Kind kKind, bool kMpeg1, const uint8_t* kScan>
int32_t put_blocks(uint32_t* buf, int32_t pos, const uint32_t* dc_codes, int16_t* blocks,
                   int32_t coded_block_pattern, const int16_t* dequant_row) {
    constexpr bool kTableOne = kKind == Kind::kIntra && !kMpeg1;
    const uint32_t* table =
        kTableOne ? ve_vlc_b15.data() : (kMpeg1 ? ve_vlc_b14_mpeg1.data() : ve_vlc_b14.data());
    constexpr uint32_t kEob = kTableOne ? VE_EOB_B15 : VE_EOB_B14;
    constexpr int32_t kEscapeLimit = kMpeg1 ? 255 : 2047;

    ve_bit_sink sink(buf, pos);
    for (int32_t b = 0; b < 6; ++b) {
        if (kKind != Kind::kIntra && !(coded_block_pattern & (32 >> b))) continue;
        int16_t* block = blocks + 64 * b;

        uint64_t mask = significance_mask<kScan>(block);

        int32_t sum = 0;
        int32_t next = 0;  // scan position after the last coded one
        if constexpr (kKind == Kind::kIntra) {
            sink.put_vlc(dc_codes[b]);
            mask &= ~(uint64_t(1) << 63);
            next = 1;
        } else {
            const int32_t first = block[kScan[0]];
            if (first == 1 || first == -1) {
                sink.put(first < 0 ? 3u : 2u, 2);  // '1s': the first-coefficient form of 1
                if constexpr (kKind == Kind::kP) {
                    const int32_t v = dequantise<kMpeg1>(first, dequant_row[kScan[0]]);
                    block[kScan[0]] = int16_t(v);
                    sum += v;
                }
                mask &= ~(uint64_t(1) << 63);
                next = 1;
            }
        }

        while (mask != 0) {
            const int32_t at = __builtin_clzll(mask);
            const int32_t run = at - next;
            const int32_t index = kScan[at];
            int32_t level = block[index];
            if (level < -40 || level > 40 || run >= 32) {
                level = clamp_level(level, kEscapeLimit);
                block[index] = int16_t(level);
                if constexpr (kMpeg1) {
                    const ve_long_code e = ve_escape_mpeg1(run, level);
                    sink.put(e.code, e.length);
                } else {
                    sink.put_vlc(ve_escape_mpeg2(run, level));
                }
            } else {
                sink.put_vlc(table[ve_vlc_rl_index(level, run)]);
            }
            if constexpr (kKind == Kind::kP) {
                const int32_t v = dequantise<kMpeg1>(level, dequant_row[index]);
                block[index] = int16_t(v);
                sum += v;
            }
            mask &= ~(uint64_t(1) << (63 - at));
            next = at + 1;
        }
        sink.put_vlc(kEob);

        if constexpr (kKind == Kind::kP && !kMpeg1) {
            if ((sum & 1) == 0) block[63] = int16_t(block[63] ^ 1);  // mismatch control
        }
    }
    return sink.finish();
}

}  // namespace

int32_t ve_put_intra_blocks_alt(uint32_t* buf, int32_t pos, const uint32_t* dc_codes,
                                int16_t* blocks) {
    return put_blocks<Kind::kIntra, false, ve_alternate_scan>(buf, pos, dc_codes, blocks, 63,
                                                              nullptr);
}
int32_t ve_put_intra_blocks_zigzag(uint32_t* buf, int32_t pos, const uint32_t* dc_codes,
                                   int16_t* blocks) {
    return put_blocks<Kind::kIntra, false, ve_zigzag_scan>(buf, pos, dc_codes, blocks, 63, nullptr);
}
int32_t ve_put_intra_blocks_mpeg1(uint32_t* buf, int32_t pos, const uint32_t* dc_codes,
                                  int16_t* blocks) {
    return put_blocks<Kind::kIntra, true, ve_zigzag_scan>(buf, pos, dc_codes, blocks, 63, nullptr);
}

int32_t ve_put_b_blocks_alt(uint32_t* buf, int32_t pos, int16_t* blocks,
                            int32_t coded_block_pattern) {
    return put_blocks<Kind::kB, false, ve_alternate_scan>(buf, pos, nullptr, blocks,
                                                          coded_block_pattern, nullptr);
}
int32_t ve_put_b_blocks_zigzag(uint32_t* buf, int32_t pos, int16_t* blocks,
                               int32_t coded_block_pattern) {
    return put_blocks<Kind::kB, false, ve_zigzag_scan>(buf, pos, nullptr, blocks,
                                                       coded_block_pattern, nullptr);
}
int32_t ve_put_b_blocks_mpeg1(uint32_t* buf, int32_t pos, int16_t* blocks,
                              int32_t coded_block_pattern) {
    return put_blocks<Kind::kB, true, ve_zigzag_scan>(buf, pos, nullptr, blocks,
                                                      coded_block_pattern, nullptr);
}

int32_t ve_put_p_blocks_alt(uint32_t* buf, int32_t pos, int16_t* blocks,
                            int32_t coded_block_pattern, const int16_t* dequant_row) {
    return put_blocks<Kind::kP, false, ve_alternate_scan>(buf, pos, nullptr, blocks,
                                                          coded_block_pattern, dequant_row);
}
int32_t ve_put_p_blocks_zigzag(uint32_t* buf, int32_t pos, int16_t* blocks,
                               int32_t coded_block_pattern, const int16_t* dequant_row) {
    return put_blocks<Kind::kP, false, ve_zigzag_scan>(buf, pos, nullptr, blocks,
                                                       coded_block_pattern, dequant_row);
}
int32_t ve_put_p_blocks_mpeg1(uint32_t* buf, int32_t pos, int16_t* blocks,
                              int32_t coded_block_pattern, const int16_t* dequant_row) {
    return put_blocks<Kind::kP, true, ve_zigzag_scan>(buf, pos, nullptr, blocks,
                                                      coded_block_pattern, dequant_row);
}
