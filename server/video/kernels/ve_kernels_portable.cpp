// The portable kernel set: the reference arithmetic every other set must match bit for bit.
// Written for clarity; 16-bit wrapping and saturating steps are spelled out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ve_kernels.h"
#include "ve_kernels_internal.h"
#include "ve_kernels_mb.h"
#include "ve_kernels_coarse.h"
#include "ve_kernels_motion.h"

namespace ve_kernels_detail {
namespace {

// Wrapping 16-bit: keep the low 16 bits as a signed value.
inline int16_t w16(int32_t x) { return static_cast<int16_t>(x); }
// Saturating 16-bit.
inline int16_t s16(int32_t x) {
    return static_cast<int16_t>(x < -32768 ? -32768 : (x > 32767 ? 32767 : x));
}
// Upper half of the signed 32-bit product.
inline int16_t hi(int16_t a, int16_t k) {
    return static_cast<int16_t>((static_cast<int32_t>(a) * k) >> 16);
}
inline int32_t clampi(int32_t x, int32_t lo, int32_t hi_) {
    return x < lo ? lo : (x > hi_ ? hi_ : x);
}
inline uint8_t avg8(uint32_t a, uint32_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }
inline uint8_t clamp_sample(int32_t x) { return static_cast<uint8_t>(clampi(x, 0, 255)); }

// ---------------------------------------------------------------------------------------------
// Macroblock load.

template <bool Interlaced>
uint32_t load_mb(const uint8_t* first_line, const uint8_t* second_line, int32_t pitch, uint8_t* out,
                 uint16_t luma_sum) {
    const uint8_t* rows[16];
    for (int i = 0; i < 8; ++i) {
        rows[2 * i] = first_line + static_cast<ptrdiff_t>(i) * 2 * pitch;
        rows[2 * i + 1] = second_line + static_cast<ptrdiff_t>(i) * 2 * pitch;
    }
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) out[16 * r + c] = rows[r][2 * c];
    uint8_t* chroma = out + 256;
    for (int k = 0; k < 8; ++k) {
        for (int c = 0; c < 8; ++c) {
            for (int comp = 0; comp < 2; ++comp) {
                const int byte = 4 * c + 1 + 2 * comp;
                uint8_t v;
                if (!Interlaced) {
                    v = avg8(rows[2 * k][byte], rows[2 * k + 1][byte]);
                } else if ((k & 1) == 0) {  // top field: three quarters of the upper line
                    const uint8_t a = rows[2 * k][byte], b = rows[2 * k + 2][byte];
                    v = avg8(a, avg8(a, b));
                } else {  // bottom field: three quarters of the lower line
                    const uint8_t a = rows[2 * k - 1][byte], b = rows[2 * k + 1][byte];
                    v = avg8(b, avg8(a, b));
                }
                chroma[16 * k + 8 * comp + c] = v;
            }
        }
    }
    const int32_t m = ((static_cast<int32_t>(luma_sum) + 128) >> 8) & 255;
    uint32_t activity = 0;
    for (int i = 0; i < 256; ++i) {
        const int32_t d = out[i] - m;
        activity += static_cast<uint32_t>(d < 0 ? -d : d);
    }
    return activity;
}

// ---------------------------------------------------------------------------------------------
// Forward transform and quantisation of one block.

struct FdctKind {
    int32_t scale;  // input sample factor
    int32_t clamp;  // upper input clamp
    int16_t dc_offset;
    int32_t dc_shift;
};
constexpr FdctKind kFdctIntra{16, 4080, 8, 4};
constexpr FdctKind kFdctInter{8, 2040, 4, 3};

// Column pass on x (raster, in place).
void fdct_columns(int16_t* x, const FdctKind& k) {
    for (int c = 0; c < 8; ++c) {
        int16_t* p = x + c;
        const int16_t x0 = p[0], x1 = p[8], x2 = p[16], x3 = p[24];
        const int16_t x4 = p[32], x5 = p[40], x6 = p[48], x7 = p[56];
        const int16_t a0 = w16(x0 + x7), a1 = w16(x1 + x6), a2 = w16(x2 + x5), a3 = w16(x3 + x4);
        const int16_t b0 = w16(x0 - x7), b1 = w16(x1 - x6), b2 = w16(x2 - x5), b3 = w16(x3 - x4);
        const int16_t e0 = w16(a0 + a3), e1 = w16(a1 + a2), e2 = w16(a0 - a3), e3 = w16(a1 - a2);
        p[0] = static_cast<int16_t>(w16(e0 + e1 + k.dc_offset) >> k.dc_shift);
        p[32] = static_cast<int16_t>(w16(e0 - e1 + k.dc_offset) >> k.dc_shift);
        const int16_t z = hi(w16(2 * (e2 - e3) + 1), 23170);
        p[16] = w16(z + e3);
        p[48] = w16(z - e3);
        const int16_t s13 = w16(b1 + b3);
        const int16_t m1 = hi(w16(2 * (b3 - b0) + 1), 23170);
        const int16_t m2 = hi(w16((b0 - b2) - s13 + 1), 25081);
        const int16_t m3 = hi(w16(s13 + 2), 20093);
        const int16_t m4 = hi(w16(2 * (b0 - b2) + 2), 17734);
        const int16_t g = w16(m3 + s13 + m2);
        const int16_t f = w16(m4 + m2);
        const int16_t bm = w16(b2 - m1), bp = w16(b2 + m1);
        p[8] = w16(bm + g);
        p[56] = w16(bm - g);
        p[40] = w16(f + bp);
        p[24] = w16(f - bp);
    }
}

// Row pass with quantisation: levels from the column-pass output y.
template <bool Intra>
void fdct_rows_quant(const int16_t* y, int16_t* levels, const int16_t* table) {
    for (int v = 0; v < 8; ++v) {
        const int16_t* row = y + 8 * v;
        int16_t s[4], d[4];
        for (int k = 0; k < 4; ++k) {
            s[k] = s16(row[k] + row[7 - k]);
            d[k] = s16(row[k] - row[7 - k]);
        }
        for (int u = 0; u < 8; ++u) {
            const int16_t* t = table + 4 * (8 * v + u);
            const int16_t* in = (u & 1) ? d : s;
            // Pairs of products first (each pair wraps at 32 bits), then the two pair sums.
            const uint32_t p01 =
                static_cast<uint32_t>(t[0] * in[0]) + static_cast<uint32_t>(t[1] * in[1]);
            const uint32_t p23 =
                static_cast<uint32_t>(t[2] * in[2]) + static_cast<uint32_t>(t[3] * in[3]);
            const int32_t a = static_cast<int32_t>(p01 + p23);
            int32_t level;
            if (Intra) {
                const int32_t rounding =
                    v == 0 && u == 0 ? VE_INTRA_DC_ROUNDING : VE_INTRA_AC_ROUNDING;
                // Magnitude, rounding and sign in wrapping 32-bit words, as the vector sets.
                const uint32_t sign = a < 0 ? ~0u : 0u;
                const uint32_t magnitude = (static_cast<uint32_t>(a) ^ sign) - sign;
                const uint32_t rounded = static_cast<uint32_t>(
                    static_cast<int32_t>(magnitude + static_cast<uint32_t>(rounding)) >> 16);
                level = static_cast<int32_t>((rounded ^ sign) - sign);
            } else {
                level =
                    a < 0 ? static_cast<int32_t>(static_cast<uint32_t>(a) + 65535u) >> 16 : a >> 16;
            }
            levels[8 * v + u] = s16(level);
        }
    }
}

template <bool Intra>
void load_fdct_input(const uint8_t* src, const uint8_t* pred, ptrdiff_t stride,
                     const int16_t* dither, int16_t* x) {
    const FdctKind& k = Intra ? kFdctIntra : kFdctInter;
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            const int16_t in = w16(src[r * stride + c] * k.scale + dither[8 * r + c]);
            int32_t v = clampi(in, 0, k.clamp);
            if (!Intra) v = w16(v - 8 * pred[r * stride + c]);
            x[8 * r + c] = static_cast<int16_t>(v);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Reconstruction.

using ve_mb::Dest;

void write_intra(const int16_t* z, const Dest& d) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) d.ptr[r * d.pitch + c] = clamp_sample(z[8 * r + c]);
}

void add_prediction(const int16_t* z, const uint8_t* pred, ptrdiff_t pred_stride, const Dest& d) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            d.ptr[r * d.pitch + c] = clamp_sample(s16(pred[r * pred_stride + c] + z[8 * r + c]));
}

void copy_prediction(const uint8_t* pred, ptrdiff_t pred_stride, const Dest& d) {
    for (int r = 0; r < 8; ++r) std::memcpy(d.ptr + r * d.pitch, pred + r * pred_stride, 8);
}

// The per-block steps of the macroblock loops (see ve_kernels_mb.h).
struct Portable {
    static constexpr int kBlocks = 1;

    template <bool Intra>
    static int fdct(const uint8_t* src, const uint8_t* pred, ptrdiff_t stride, int16_t* levels,
                    const int16_t* table, const int16_t* dither) {
        int16_t x[64];
        load_fdct_input<Intra>(src, pred, stride, dither, x);
        fdct_columns(x, Intra ? kFdctIntra : kFdctInter);
        fdct_rows_quant<Intra>(x, levels, table);
        for (int i = 0; i < 64; ++i)
            if (levels[i] != 0) return 0;
        return 1;
    }

    template <bool Mpeg1>
    static void intra_recon(int16_t* block, const int16_t* dequant, const Dest* d) {
        dequant_intra_portable(block, dequant, Mpeg1);
        idct_portable(block, kIdctIntra);
        write_intra(block, d[0]);
    }

    static void inter_recon(int16_t* block, unsigned coded, const uint8_t* pred,
                            ptrdiff_t pred_stride, const Dest* d) {
        if (coded & 1) {
            idct_portable(block, kIdctInter);
            add_prediction(block, pred, pred_stride, d[0]);
        } else {
            copy_prediction(pred, pred_stride, d[0]);
        }
    }
};

int32_t dct_type_metric(const uint8_t* src) {
    auto sad = [src](int a, int b) {
        int32_t s = 0;
        for (int c = 0; c < 16; ++c) {
            const int32_t d = src[16 * a + c] - src[16 * b + c];
            s += d < 0 ? -d : d;
        }
        return s;
    };
    int32_t value = 0;
    for (int h = 0; h <= 8; h += 8)
        for (int r = 0; r < 6; ++r) value += sad(h + r, h + r + 1) - sad(h + r, h + r + 2);
    return value;
}

int32_t inter_score(const uint8_t* src, const uint8_t* pred) {
    auto e = [&](int r, int c) { return src[16 * r + c] - pred[16 * r + c]; };
    auto ssd = [&](int a, int b) {
        int32_t s = 0;
        for (int c = 0; c < 16; ++c) {
            const int32_t d = e(a, c) - e(b, c);
            s += d * d;
        }
        return s;
    };
    int32_t value = 0;
    for (int h = 0; h <= 8; h += 8)
        for (int r = 0; r < 6; ++r) value += ssd(h + r, h + r + 1) - ssd(h + r, h + r + 2);
    return value;
}

// Block primitives of the coarse search kernels (see ve_kernels_coarse.h).
struct PortableBlocks {
    static uint32_t sad4(const uint8_t* a, const uint8_t* b, ptrdiff_t pitch, int rows) {
        uint32_t s = 0;
        for (int r = 0; r < rows; ++r)
            for (int i = 0; i < 4; ++i)
                s += uint32_t(std::abs(a[r * pitch + i] - b[r * pitch + i]));
        return s;
    }
    static uint32_t variance(const uint8_t* current, const uint8_t* reference, ptrdiff_t n,
                             int32_t* sum) {
        int32_t s = 0;
        uint32_t q = 0;
        for (ptrdiff_t i = 0; i < n; ++i) {
            const int32_t d = int32_t(current[i]) - int32_t(reference[i]);
            s += d;
            q += uint32_t(d * d);
        }
        *sum = s;
        return q;
    }
};

// Row primitives of the motion kernels (see ve_kernels_motion.h).
struct PortableRows {
    static uint32_t sad(const uint8_t* a, ptrdiff_t ap, const uint8_t* b, ptrdiff_t bp, int rows) {
        uint32_t s = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < 16; ++c) {
                const int32_t d = a[r * ap + c] - b[r * bp + c];
                s += static_cast<uint32_t>(d < 0 ? -d : d);
            }
        return s;
    }
    static void sad_two(const uint8_t* a0, const uint8_t* a1, ptrdiff_t ap, const uint8_t* b,
                        ptrdiff_t bp, int rows, uint32_t* s0, uint32_t* s1) {
        *s0 = sad(a0, ap, b, bp, rows);
        *s1 = sad(a1, ap, b, bp, rows);
    }
    static void average(uint8_t* dst, ptrdiff_t dp, const uint8_t* a, ptrdiff_t ap,
                        const uint8_t* b, ptrdiff_t bp, int rows) {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < 16; ++c) dst[r * dp + c] = avg8(a[r * ap + c], b[r * bp + c]);
    }
    static uint32_t sad_average(const uint8_t* a, ptrdiff_t ap, const uint8_t* b, ptrdiff_t bp,
                                const uint8_t* s, ptrdiff_t sp, int rows) {
        uint32_t sum = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < 16; ++c) {
                const int32_t d = avg8(a[r * ap + c], b[r * bp + c]) - s[r * sp + c];
                sum += static_cast<uint32_t>(d < 0 ? -d : d);
            }
        return sum;
    }
    static void copy(uint8_t* dst, ptrdiff_t dp, const uint8_t* src, ptrdiff_t sp, int rows) {
        for (int r = 0; r < rows; ++r) std::memcpy(dst + r * dp, src + r * sp, 16);
    }
    static void average4(uint8_t* dst, ptrdiff_t dp, const uint8_t* src, ptrdiff_t line, int rows) {
        for (int r = 0; r < rows; ++r) {
            const uint8_t* p = src + r * line;
            const uint8_t* q = p + line;
            for (int c = 0; c < 16; ++c)
                dst[r * dp + c] =
                    static_cast<uint8_t>((p[c] + p[c + 1] + q[c] + q[c + 1] + 2) >> 2);
        }
    }
    template <ve_motion::HalfSampleMode M>
    static void chroma(uint8_t* dst, ptrdiff_t dp, const uint8_t* src, ptrdiff_t line, int rows) {
        using ve_motion::HalfSampleMode;
        for (int r = 0; r < rows; ++r) {
            const uint8_t* p = src + r * line;
            const uint8_t* q = p + line;
            for (int c = 0; c < 8; ++c) {
                uint8_t v;
                switch (M) {
                    case HalfSampleMode::kFull:
                        v = p[c];
                        break;
                    case HalfSampleMode::kHorizontal:
                        v = avg8(p[c], p[c + 1]);
                        break;
                    case HalfSampleMode::kVertical:
                        v = avg8(p[c], q[c]);
                        break;
                    default:
                        v = static_cast<uint8_t>((p[c] + p[c + 1] + q[c] + q[c + 1] + 2) >> 2);
                        break;
                }
                dst[r * dp + c] = v;
            }
        }
    }
};

void store_mb(const uint8_t* pred, uint8_t* luma, int32_t lp, uint8_t* cb, uint8_t* cr,
              int32_t cp) {
    for (int r = 0; r < 16; ++r)
        std::memcpy(luma + static_cast<ptrdiff_t>(r) * lp, pred + 16 * r, 16);
    for (int r = 0; r < 8; ++r) {
        std::memcpy(cb + static_cast<ptrdiff_t>(r) * cp, pred + 256 + 16 * r, 8);
        std::memcpy(cr + static_cast<ptrdiff_t>(r) * cp, pred + 256 + 16 * r + 8, 8);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void idct_portable(int16_t* blk, const IdctKind& kind) {
    // Row pass in 32-bit two's-complement arithmetic (wrapping), saturated to 16 bits.
    for (int v = 0; v < 8; ++v) {
        const int16_t* k = ve_idct_row_constants[v];
        const uint32_t c4 = static_cast<uint32_t>(k[0]), c2 = static_cast<uint32_t>(k[1]),
                       c6 = static_cast<uint32_t>(k[2]), c1 = static_cast<uint32_t>(k[3]),
                       c3 = static_cast<uint32_t>(k[4]), c5 = static_cast<uint32_t>(k[5]),
                       c7 = static_cast<uint32_t>(k[6]);
        int16_t* row = blk + 8 * v;
        uint32_t x[8];
        for (int i = 0; i < 8; ++i) x[i] = static_cast<uint32_t>(static_cast<int32_t>(row[i]));
        const uint32_t r = static_cast<uint32_t>(kind.row_offset);
        const uint32_t A = c4 * x[0] + c4 * x[4] + r;
        const uint32_t B = c4 * x[0] - c4 * x[4] + r;
        const uint32_t C = c2 * x[2] + c6 * x[6];
        const uint32_t D = c6 * x[2] - c2 * x[6];
        const uint32_t a0 = A + C, a3 = A - C, a1 = B + D, a2 = B - D;
        const uint32_t b0 = c1 * x[1] + c3 * x[3] + c5 * x[5] + c7 * x[7];
        const uint32_t b1 = c3 * x[1] - c7 * x[3] - c1 * x[5] - c5 * x[7];
        const uint32_t b2 = c5 * x[1] - c1 * x[3] + c7 * x[5] + c3 * x[7];
        const uint32_t b3 = c7 * x[1] - c5 * x[3] + c3 * x[5] - c1 * x[7];
        auto out = [&](uint32_t s) { return s16(static_cast<int32_t>(s) >> kind.row_shift); };
        row[0] = out(a0 + b0);
        row[7] = out(a0 - b0);
        row[1] = out(a1 + b1);
        row[6] = out(a1 - b1);
        row[2] = out(a2 + b2);
        row[5] = out(a2 - b2);
        row[3] = out(a3 + b3);
        row[4] = out(a3 - b3);
    }
    for (int i = 0; i < 8; ++i) blk[i] = w16(blk[i] + kind.row0_bias);
    // Column pass.
    for (int u = 0; u < 8; ++u) {
        int16_t* p = blk + u;
        const int16_t y0 = p[0], y1 = p[8], y2 = p[16], y3 = p[24];
        const int16_t y4 = p[32], y5 = p[40], y6 = p[48], y7 = p[56];
        // Wrapping part.
        const int16_t P = w16(y0 + y4), Q = w16(y0 - y4);
        const int16_t s = w16(y2 + y6);
        const int16_t t = hi(w16(2 * s + 1), 23170);
        const int16_t e6 = w16(w16(y2 - y6) - t);
        const int16_t S35 = w16(y3 + y5), D35 = w16(y3 - y5);
        const int16_t S17 = w16(y1 + y7), D17 = w16(y1 - y7);
        // Saturating part.
        const int16_t k3 = hi(s16(s16(S35 + D17) + 1), 25081);
        const int16_t k5 = s16(hi(s16(s16(S35 + S35) + 2), 17734) + k3);
        const int16_t g = s16(D35 + S17);
        const int16_t k1 = hi(s16(s16(g + g) + 1), 23170);
        const int16_t m4 = s16(s16(D35 - S17) + k5);
        const int16_t k0 = hi(s16(D17 + 2), 20093);
        const int16_t m6 = s16(s16(D17 + k0) - k3);
        const int16_t e = s16(k5 + k1);
        const int16_t f = s16(k1 - m6);
        const int16_t E0 = s16(P + t), E3 = s16(P - t);
        const int16_t F1 = s16(Q + e6), F2 = s16(Q - e6);
        const int T = kind.col_shift;
        p[0] = static_cast<int16_t>(s16(E0 + e) >> T);
        p[8] = static_cast<int16_t>(s16(F1 + m6) >> T);
        p[16] = static_cast<int16_t>(s16(F2 - m4) >> T);
        p[24] = static_cast<int16_t>(s16(E3 - f) >> T);
        p[32] = static_cast<int16_t>(s16(E3 + f) >> T);
        p[40] = static_cast<int16_t>(s16(F2 + m4) >> T);
        p[48] = static_cast<int16_t>(s16(F1 - m6) >> T);
        p[56] = static_cast<int16_t>(s16(E0 - e) >> T);
    }
}

void dequant_intra_portable(int16_t* blk, const int16_t* w, bool mpeg1) {
    // MPEG saturates dequantised coefficients to -2048..2047 (a 16-bit wrap would make our
    // reference picture differ from every decoder's). Coefficient 0 is already scaled.
    int32_t parity = 0;
    blk[0] = static_cast<int16_t>(clampi(blk[0], -2048, 2047));
    parity ^= blk[0];
    for (int i = 1; i < 64; ++i) {
        int32_t v = (static_cast<int32_t>(blk[i]) * w[i]) / 16;  // truncates toward zero
        if (mpeg1 && v != 0 && (v & 1) == 0) v += v > 0 ? -1 : 1;
        v = clampi(v, -2048, 2047);
        blk[i] = static_cast<int16_t>(v);
        parity ^= v;
    }
    if (!mpeg1 && (parity & 1) == 0) blk[63] = static_cast<int16_t>(blk[63] ^ 1);
}

const ve_kernel_set& portable_kernels() {
    static const ve_kernel_set k = [] {
        ve_kernel_set s = {
            .name = "portable",
            .load_mb_progressive = load_mb<false>,
            .load_mb_interlaced = load_mb<true>,
            .dct_type_metric = dct_type_metric,
            .inter_score = inter_score,
            .store_mb = store_mb,
        };
        ve_mb::fill_macroblock_members<Portable>(s);
        ve_motion::fill_motion_members<PortableRows>(s);
        ve_coarse::fill_coarse_members<PortableBlocks>(s);
        return s;
    }();
    return k;
}

}  // namespace ve_kernels_detail
