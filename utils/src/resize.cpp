/*
 * Resamples images in two separable passes using precomputed integer weights. An interpolation
 * code becomes a kernel shape, and a bank is built from that shape and the sampling positions of
 * one axis, or found in a small per-thread cache. The driver then filters source rows horizontally
 * into a ring of 16-bit rows and combines them vertically for each output line, leaving the pixel
 * arithmetic to the kernel set it is given. A job holds plain pointers to its banks, so they must
 * exist before the run and stay unchanged during it. The cache and the work memory are
 * thread-local, so threads need no locking here.
 */
#include "resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nolutils {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Two cubic pieces, symmetric about zero and zero from distance 2 on. With b = 0, c = 0.5 the
// value is 1 at 0 and 0 at 1, so samples are reproduced; with b = 1, c = 0 it is 2/3 and 1/6,
// which smooths even at unit scale.
double BcCubic(double x, double b, double c) {
    x = std::fabs(x);
    if (x < 1.0) {
        return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) /
               6.0;
    }
    if (x < 2.0) {
        return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x +
                (8 * b + 24 * c)) /
               6.0;
    }
    return 0.0;
}

double Lanczos3(double x) {
    // The quotient below would be 0/0 here; its limit is 1.
    if (x == 0.0) return 1.0;
    if (std::fabs(x) >= 3.0) return 0.0;
    const double px = kPi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

}  // namespace

// Returns false for an unlisted code and leaves *shape untouched. The cases other than the cubics
// set just the kind, so b and c keep the values they had.
bool KernelFromCode(int interpolation, KernelShape* shape) {
    switch (interpolation) {
        case 1:
            shape->kind = KernelShape::kNearest;
            return true;
        case 2:
            shape->kind = KernelShape::kLinear;
            return true;
        case 4:
            shape->kind = KernelShape::kLagrange;
            return true;
        case 5:
            shape->kind = KernelShape::kBC;
            shape->b = 1.0;
            shape->c = 0.0;
            return true;
        case 6:
            shape->kind = KernelShape::kBC;
            shape->b = 0.0;
            shape->c = 0.5;
            return true;
        case 7:
            shape->kind = KernelShape::kBC;
            shape->b = 0.5;
            shape->c = 0.3;
            return true;
        case 8:
            shape->kind = KernelShape::kSuper;
            return true;
        case 16:
            shape->kind = KernelShape::kLanczos;
            return true;
        default:
            return false;
    }
}

// Works in two stages. Each output first gets floating-point taps, which are normalised to Q14,
// trimmed and appended to a flat list; once the widest output is known, the lists are copied into
// a rectangular table padded with zeros. Requires lo <= hi.
void BuildBank(Bank* bank, const std::vector<double>& pos, int lo, int hi, const KernelShape& k,
               double factor, bool padForRows) {
    const int n = static_cast<int>(pos.size());
    // Quantised taps of every output, one after the other: output i has qlen[i] weights at qoff[i].
    std::vector<int16_t> qflat;
    std::vector<int32_t> qoff(n), qlen(n);
    std::vector<int32_t> first(n);
    std::vector<double> acc;
    std::vector<int16_t> qi;
    int maxTaps = 1;
    for (int i = 0; i < n; ++i) {
        // Raw taps (position, weight), folded onto lo..hi.
        double p = pos[i];
        // Keeps the conversion to int in range for far-off positions. The margin exceeds the
        // widest reach of 3 samples, so a clamped position still has all its taps folded onto the
        // edge sample. The area kernel is exempt because its footprint can be wider.
        const double margin = 8.0;
        if (k.kind != KernelShape::kSuper) p = std::clamp(p, lo - margin, hi + margin);
        int jmin = 0, jmax = 0;
        // Replicates the border: a tap outside lo..hi adds its weight to the edge sample. Linear
        // at p = -0.25 with lo = 0 puts 0.25 and 0.75 both on sample 0. jmin and acc must be set
        // up before the first call.
        auto add = [&](int j, double wt) {
            j = std::clamp(j, lo, hi);
            acc[j - jmin] += wt;
        };
        switch (k.kind) {
            case KernelShape::kNearest: {
                jmin = jmax = std::clamp(static_cast<int>(std::floor(p + 0.5)), lo, hi);
                acc.assign(1, 1.0);
                break;
            }
            case KernelShape::kLinear:
            case KernelShape::kLagrange:
            case KernelShape::kBC:
            case KernelShape::kLanczos: {
                // The reach of these kernels is fixed in source samples; factor plays no part, so
                // they do not widen when the image shrinks.
                const int i0 = static_cast<int>(std::floor(p));
                const double t = p - i0;
                int a, b;
                if (k.kind == KernelShape::kLinear) {
                    a = i0, b = i0 + 1;
                } else if (k.kind == KernelShape::kLanczos) {
                    a = i0 - 2, b = i0 + 3;
                } else {
                    a = i0 - 1, b = i0 + 2;
                }
                jmin = std::clamp(a, lo, hi);
                jmax = std::clamp(b, lo, hi);
                acc.assign(jmax - jmin + 1, 0.0);
                if (k.kind == KernelShape::kLinear) {
                    add(i0, 1.0 - t);
                    add(i0 + 1, t);
                } else if (k.kind == KernelShape::kLagrange) {
                    // Cubic through the four samples at -1, 0, 1 and 2. Halfway, t = 0.5, the
                    // weights are -1/16, 9/16, 9/16, -1/16.
                    add(i0 - 1, -t * (t - 1) * (t - 2) / 6.0);
                    add(i0, (t + 1) * (t - 1) * (t - 2) / 2.0);
                    add(i0 + 1, -(t + 1) * t * (t - 2) / 2.0);
                    add(i0 + 2, (t + 1) * t * (t - 1) / 6.0);
                } else if (k.kind == KernelShape::kBC) {
                    for (int j = a; j <= b; ++j) add(j, BcCubic(p - j, k.b, k.c));
                } else {
                    for (int j = a; j <= b; ++j) add(j, Lanczos3(p - j));
                }
                break;
            }
            case KernelShape::kSuper: {
                // Footprint [fa, fb) in pixel-edge coordinates (pixel j covers [j, j + 1)).
                const double half = std::min(0.5 / factor, 1e9);
                // Adding 0.5 turns a sample position into edge coordinates. With factor 0.5 and p
                // = 0.5, half is 1 and the footprint is [0, 2), so pixels 0 and 1 weigh the same.
                const double fa = p + 0.5 - half, fb = p + 0.5 + half;
                const double ca = std::clamp(fa, static_cast<double>(lo), hi + 1.0);
                const double cb = std::clamp(fb, static_cast<double>(lo), hi + 1.0);
                jmin = std::clamp(static_cast<int>(std::floor(ca)), lo, hi);
                // The footprint is half open: an end exactly on a pixel edge does not include the
                // next pixel.
                jmax = std::clamp(static_cast<int>(std::ceil(cb)) - 1, lo, hi);
                if (jmax < jmin) jmax = jmin;
                acc.assign(jmax - jmin + 1, 0.0);
                // The length hanging over either end is credited to the edge sample, so the total
                // stays the full footprint width.
                if (fa < lo) add(lo, std::min(fb, static_cast<double>(lo)) - fa);
                if (fb > hi + 1.0) add(hi, fb - std::max(fa, hi + 1.0));
                for (int j = jmin; j <= jmax; ++j) {
                    const double ov = std::min(fb, j + 1.0) - std::max(fa, static_cast<double>(j));
                    if (ov > 0) add(j, ov);
                }
                break;
            }
        }
        double sum = 0;
        for (double v : acc) sum += v;
        qi.assign(acc.size(), 0);
        // Normalising divides by the sum, so a sum near zero instead puts the full weight on one
        // sample.
        if (!(std::fabs(sum) > 1e-12)) {
            // Degenerate footprint: take the nearest sample.
            const double cp =
                std::clamp(p + 0.5, static_cast<double>(jmin), static_cast<double>(jmax));
            qi[static_cast<int>(std::floor(cp)) - jmin] = 16384;
        } else {
            int total = 0;
            size_t big = 0;
            for (size_t j = 0; j < acc.size(); ++j) {
                qi[j] = static_cast<int16_t>(std::nearbyint(acc[j] / sum * 16384.0));
                total += qi[j];
                if (acc[j] > acc[big]) big = j;
            }
            // Separate rounding can miss 16384 by a little; the largest tap absorbs the
            // difference, so flat areas keep their exact value. Three equal taps round to 5461
            // each, and the first becomes 5462.
            qi[big] = static_cast<int16_t>(qi[big] + (16384 - total));
        }
        // Trim zero weights at both ends.
        size_t s = 0, e = qi.size();
        while (s + 1 < e && qi[s] == 0) ++s;
        while (e > s + 1 && qi[e - 1] == 0) --e;
        qoff[i] = static_cast<int32_t>(qflat.size());
        qlen[i] = static_cast<int32_t>(e - s);
        qflat.insert(qflat.end(), qi.begin() + static_cast<long>(s),
                     qi.begin() + static_cast<long>(e));
        // The start moves past the trimmed leading zeros. Linear at p = 5 has weights 16384 and 0,
        // which trim to a single tap and so can count towards an identity bank.
        first[i] = jmin + static_cast<int>(s);
        maxTaps = std::max(maxTaps, qlen[i]);
    }
    int taps = maxTaps;
    if (padForRows) taps = taps <= 2 ? 2 : (taps <= 4 ? 4 : (taps + 7) / 8 * 8);
    bank->n = n;
    bank->taps = taps;
    bank->start = first;
    // Outputs with fewer taps keep trailing zero weights. Those may still address samples beyond
    // hi, so the reader needs padding or clamping there.
    bank->w.assign(static_cast<size_t>(n) * taps, 0);
    bool identity = n > 0;
    for (int i = 0; i < n; ++i) {
        std::copy(qflat.begin() + qoff[i], qflat.begin() + qoff[i] + qlen[i],
                  bank->w.begin() + static_cast<long>(i) * taps);
        if (qlen[i] != 1 || qflat[qoff[i]] != 16384 || first[i] != first[0] + i) identity = false;
    }
    bank->identity = identity;
    bank->shuf.clear();
    if (padForRows && (taps == 2 || taps == 4)) {
        const int per = 16 / taps;  // outputs in a group
        // Whole groups are covered; the last n % per outputs get no shuffle entry.
        const int groups = n / per;
        std::vector<uint8_t> shuf(static_cast<size_t>(groups) * 16);
        bool ok = true;
        for (int g = 0; g < groups && ok; ++g) {
            const int base = first[per * g];
            for (int j = 0; j < per && ok; ++j) {
                for (int k = 0; k < taps; ++k) {
                    const int off = first[per * g + j] - base + k;
                    // One group that does not fit drops the whole table. The offset is negative
                    // when starts run backwards, as on a mirrored axis, and too large when 2-tap
                    // starts advance by 2.5: the eighth lies 17 bytes on.
                    if (off < 0 || off > 15) {
                        ok = false;
                        break;
                    }
                    shuf[16 * g + taps * j + k] = static_cast<uint8_t>(off);
                }
            }
        }
        if (ok) bank->shuf = std::move(shuf);
    }
}

namespace {

// The banks of the last calls of this thread: a frame-by-frame resize asks for the same ones
// every time.
struct CachedBank {
    KernelShape shape;
    double factor;
    int lo, hi;
    bool pad;
    std::vector<double> pos;
    Bank bank;
    uint64_t used = 0;
};
thread_local std::vector<CachedBank> t_banks;
thread_local uint64_t t_tick = 0;
constexpr size_t kCachedBanks = 8;

}  // namespace

const Bank* GetBank(const std::vector<double>& pos, int lo, int hi, const KernelShape& k,
                    double factor, bool padForRows) {
    for (CachedBank& c : t_banks) {
        // Keys are compared exactly, positions bit for bit, so a tiny difference costs a rebuild
        // and does not return a bank for other positions.
        if (c.shape.kind == k.kind && c.shape.b == k.b && c.shape.c == k.c && c.factor == factor &&
            c.lo == lo && c.hi == hi && c.pad == padForRows && c.pos.size() == pos.size() &&
            std::memcmp(c.pos.data(), pos.data(), pos.size() * sizeof(double)) == 0) {
            c.used = ++t_tick;
            return &c.bank;
        }
    }
    CachedBank* slot;
    // Reserved once: growing the vector would move the banks handed out before.
    if (t_banks.capacity() < kCachedBanks) t_banks.reserve(kCachedBanks);
    if (t_banks.size() < kCachedBanks) {
        slot = &t_banks.emplace_back();
    } else {
        // Evicts the slot with the oldest tick. Its bank is rebuilt in place, so a pointer to it
        // then sees other weights; that happens once eight different other banks have been
        // requested since its last use.
        slot = &t_banks[0];
        for (CachedBank& c : t_banks) {
            if (c.used < slot->used) slot = &c;
        }
    }
    slot->shape = k;
    slot->factor = factor;
    slot->lo = lo;
    slot->hi = hi;
    slot->pad = padForRows;
    slot->pos = pos;
    slot->used = ++t_tick;
    BuildBank(&slot->bank, pos, lo, hi, k, factor, padForRows);
    return &slot->bank;
}

namespace {

// Work memory kept per thread, grown as needed.
struct WorkArea {
    std::vector<uint8_t> mem;
    // Hands out the same block on each call, so a thread can have one user at a time. Growing
    // replaces the memory and invalidates earlier pointers; otherwise the old contents remain. The
    // 64 spare bytes leave room to round the address up to a multiple of 64.
    uint8_t* Get(size_t bytes) {
        if (mem.size() < bytes + 64) mem.assign(bytes + 64, 0);
        uintptr_t p = reinterpret_cast<uintptr_t>(mem.data());
        p = (p + 63) & ~static_cast<uintptr_t>(63);
        return reinterpret_cast<uint8_t*>(p);
    }
};
thread_local WorkArea t_work;

size_t Round64(size_t v) { return (v + 63) & ~static_cast<size_t>(63); }

}  // namespace

void RunResize(const RowKernels& k, const ResizeJob& job) {
    const bool yuy2 = job.layout == PixelLayout::kYUY2;
    const int planes = job.layout == PixelLayout::kC1 ? 1 : 3;
    int srcPlaneW[3], outPlaneW[3];
    const Bank* hb[3];
    for (int p = 0; p < planes; ++p) {
        const bool chroma = yuy2 && p > 0;
        srcPlaneW[p] = chroma ? job.srcW / 2 : job.srcW;
        outPlaneW[p] = chroma ? job.outW / 2 : job.outW;
        hb[p] = chroma ? job.cbank : job.hbank;
    }
    const Bank& vb = *job.vbank;
    // A window of vb.taps consecutive rows is shorter than the ring, so r % ring gives each row
    // its own slot. With 4 taps, rows 3..6 use slots 3, 4, 0 and 1.
    const int ring = vb.taps + 1;

    // Carve the work area: source planes, ring of filtered rows, output planes.
    size_t srcPlaneBytes[3], rowBytes[3], outBytes[3];
    size_t total = 0;
    for (int p = 0; p < planes; ++p) {
        // The row filter may read 16 bytes from a start, or all padded taps, past the last sample.
        srcPlaneBytes[p] =
            Round64(static_cast<size_t>(srcPlaneW[p]) + hb[p]->taps + 64);  // over-reads
        rowBytes[p] = Round64((static_cast<size_t>(outPlaneW[p]) + 32) * sizeof(int16_t));
        outBytes[p] = Round64(static_cast<size_t>(outPlaneW[p]) + 32);
        total += srcPlaneBytes[p] + rowBytes[p] * ring + outBytes[p];
    }
    uint8_t* base = t_work.Get(total);
    uint8_t* srcPlane[3];
    int16_t* rows[3];
    uint8_t* outPlane[3];
    {
        // Carves in the same order and sizes as the total above; the two have to change together.
        uint8_t* cur = base;
        for (int p = 0; p < planes; ++p) {
            srcPlane[p] = cur;
            // The block keeps bytes from earlier calls, so the tail is cleared for the over-reads.
            std::memset(cur + srcPlaneW[p], 0, srcPlaneBytes[p] - srcPlaneW[p]);
            cur += srcPlaneBytes[p];
            rows[p] = reinterpret_cast<int16_t*>(cur);
            cur += rowBytes[p] * ring;
            outPlane[p] = cur;
            cur += outBytes[p];
        }
    }
    // Holds the source row in each slot, -1 for none. It is local to the call, so rows of a
    // previous image are not reused.
    std::vector<int> slotRow(ring, -1);
    auto rowPtr = [&](int p, int slot) {
        return reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(rows[p]) + rowBytes[p] * slot);
    };

    auto filterRow = [&](int r) {
        const int slot = r % ring;
        // Neighbouring output lines share most source rows, and this test saves filtering them
        // again.
        if (slotRow[slot] == r) return;
        slotRow[slot] = r;
        // The product is formed in ptrdiff_t, so tall images do not overflow int and a negative
        // step walks upwards.
        const uint8_t* line = job.src + static_cast<ptrdiff_t>(r) * job.srcStep;
        switch (job.layout) {
            case PixelLayout::kC1:
                if (hb[0]->identity) {
                    k.widen(line + hb[0]->start[0], rowPtr(0, slot), outPlaneW[0]);
                    return;
                }
                // Filtering works on a copy because hfilter can read beyond the end of the line,
                // which the caller's buffer need not allow. The identity path above reads exactly
                // the output width and can use the line itself.
                std::memcpy(srcPlane[0], line, static_cast<size_t>(srcPlaneW[0]));
                break;
            case PixelLayout::kC3:
                k.unpack3(line, srcPlane[0], srcPlane[1], srcPlane[2], srcPlaneW[0]);
                break;
            case PixelLayout::kAC4:
                k.unpack4(line, srcPlane[0], srcPlane[1], srcPlane[2], srcPlaneW[0]);
                break;
            case PixelLayout::kYUY2:
                // The count is in pixel pairs, which equals the chroma width.
                k.yuy2_to_planes(line, srcPlane[0], srcPlane[1], srcPlane[2], srcPlaneW[1]);
                break;
        }
        for (int p = 0; p < planes; ++p) {
            if (hb[p]->identity) {
                k.widen(srcPlane[p] + hb[p]->start[0], rowPtr(p, slot), outPlaneW[p]);
            } else {
                k.hfilter(srcPlane[p], rowPtr(p, slot), outPlaneW[p], hb[p]->start.data(),
                          hb[p]->w.data(), hb[p]->taps,
                          hb[p]->shuf.empty() ? nullptr : hb[p]->shuf.data());
            }
        }
    };

    const int vt = vb.taps;
    // vfilter takes an even tap count. With 3 taps a fourth is added that repeats the last row at
    // weight 0.
    const int vtEven = (vt + 1) & ~1;
    std::vector<int16_t> wv(vtEven, 0);
    std::vector<const int16_t*> rp(vtEven);
    std::vector<int> rowIdx(vtEven);
    for (int j = 0; j < job.outH; ++j) {
        for (int t = 0; t < vtEven; ++t) {
            // Zero-weight padding can point below the image: start srcH - 1 with 2 taps would ask
            // for row srcH. Clamping gives it a valid row without changing the result.
            const int r = std::clamp(vb.start[j] + std::min(t, vt - 1), 0, job.srcH - 1);
            rowIdx[t] = r;
            wv[t] = t < vt ? vb.w[static_cast<size_t>(j) * vt + t] : 0;
        }
        // All rows of the window are brought into the ring before any row pointer is taken; their
        // slots differ, so one does not evict another.
        for (int t = 0; t < vt; ++t) filterRow(rowIdx[t]);
        uint8_t* out = job.dst + static_cast<ptrdiff_t>(j) * job.dstStep;
        for (int p = 0; p < planes; ++p) {
            for (int t = 0; t < vtEven; ++t) rp[t] = rowPtr(p, rowIdx[t] % ring);
            // A single channel needs no packing, so it is filtered straight into the destination
            // line.
            uint8_t* target = job.layout == PixelLayout::kC1 ? out : outPlane[p];
            k.vfilter(rp.data(), wv.data(), vtEven, target, outPlaneW[p]);
        }
        switch (job.layout) {
            case PixelLayout::kC1:
                break;
            case PixelLayout::kC3:
                k.pack3(outPlane[0], outPlane[1], outPlane[2], out, job.outW);
                break;
            case PixelLayout::kAC4:
                // The fourth byte of each destination pixel keeps what the caller had there.
                k.pack4a(outPlane[0], outPlane[1], outPlane[2], out, job.outW);
                break;
            case PixelLayout::kYUY2:
                k.planes_to_yuy2(outPlane[0], outPlane[1], outPlane[2], out, job.outW / 2);
                break;
        }
    }
}

}  // namespace nolutils
