// Helpers shared by the kernel tests: aligned buffers, the reciprocal quantisation tables
// built from a matrix and a quantiser scale, and double-precision reference transforms.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

#include "ve_kernels.h"

namespace vk_test {

// A buffer whose data() lies `offset` bytes past a 64-byte boundary, with guard bands of
// kGuardBytes on either side filled with a known pattern: a kernel that stores past either end
// of an output leaves a mark that guards_intact() reports.
inline constexpr size_t kGuardBytes = 64;
inline constexpr uint8_t kGuardPattern = 0xA5;
template <class T>
class Buf {
  public:
    explicit Buf(size_t count, size_t offset = 0)
        : storage_(new uint8_t[count * sizeof(T) + 3 * kGuardBytes + 64]), count_(count) {
        auto base = reinterpret_cast<uintptr_t>(storage_.get()) + kGuardBytes;
        base = (base + 63) & ~uintptr_t{63};
        ptr_ = reinterpret_cast<T*>(base + offset);
        std::memset(front(), kGuardPattern, kGuardBytes);
        std::memset(back(), kGuardPattern, kGuardBytes);
        std::memset(static_cast<void*>(ptr_), 0, count * sizeof(T));
    }
    T* data() { return ptr_; }
    const T* data() const { return ptr_; }
    T& operator[](size_t i) { return ptr_[i]; }
    const T& operator[](size_t i) const { return ptr_[i]; }
    size_t size() const { return count_; }
    void fill(T v) {
        for (size_t i = 0; i < count_; ++i) ptr_[i] = v;
    }
    // Whether both guard bands still hold the pattern.
    bool guards_intact() const {
        for (size_t i = 0; i < kGuardBytes; ++i)
            if (front()[i] != kGuardPattern || back()[i] != kGuardPattern) return false;
        return true;
    }

  private:
    uint8_t* front() const { return reinterpret_cast<uint8_t*>(ptr_) - kGuardBytes; }
    uint8_t* back() const { return reinterpret_cast<uint8_t*>(ptr_ + count_); }
    std::unique_ptr<uint8_t[]> storage_;
    size_t count_;
    T* ptr_;
};

inline constexpr double kPi = 3.14159265358979323846;

// Lane factors cos((2x + 1) u pi / 16) (C4 in every lane of column 0) and the row factors
// of the reciprocal tables.
inline long double lane_factor(int u, int x) {
    if (u == 0) return std::cos(3.14159265358979323846264338L / 4.0L);
    return std::cos(static_cast<long double>((2 * x + 1) * u) * 3.14159265358979323846264338L /
                    16.0L);
}
inline long double ck(int k) {
    return std::cos(static_cast<long double>(k) * 3.14159265358979323846264338L / 16.0L);
}
inline long double row_factor(int r, bool intra) {
    switch (r) {
        case 0:
            return (intra ? 16.0L : 8.0L) / ck(4);
        case 1:
            return 2 * ck(3) / ck(2);
        case 2:
            return 2 * ck(2) / ck(4);
        case 3:
            return 2 * ck(7) / ck(6);
        case 4:
            return (intra ? 16.0L : 8.0L) / ck(4);
        case 5:
            return 2 * ck(1) / ck(6);
        case 6:
            return 2 * ck(6) / ck(4);
        default:
            return 2 * ck(5) / ck(2);
    }
}

// One 256-word reciprocal table for quantiser_scale q and matrix W (raster order).
// Intra: coefficient 0 gets 1 << (dc_precision + 10) in all four lanes.
inline void build_quant_table(int16_t* table, const uint8_t* W, int q, bool intra,
                              int dc_precision = 0) {
    const long double num = intra ? 8192.0L : 16384.0L;
    for (int r = 0; r < 8; ++r)
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 4; ++x) {
                const long double v =
                    num / (q * W[r * 8 + u]) * row_factor(r, intra) * lane_factor(u, x);
                table[(r * 8 + u) * 4 + x] = static_cast<int16_t>(std::floor(v + 0.5L));
            }
    if (intra)
        for (int x = 0; x < 4; ++x) table[x] = static_cast<int16_t>(1 << (dc_precision + 10));
}

inline const uint8_t* flat16_matrix() {
    static uint8_t m[64];
    for (auto& v : m) v = 16;
    return m;
}
inline const uint8_t* default_intra_matrix() {
    static const uint8_t m[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                  19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                  22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                  26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};
    return m;
}

// Basis a(u, x) = C(u) / 2 * cos((2x + 1) u pi / 16), C(0) = 1 / sqrt(2), else 1.
inline const double (&dct_basis())[8][8] {
    static const auto table = [] {
        struct T {
            double a[8][8];
        } t{};
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                t.a[u][x] =
                    (u == 0 ? std::sqrt(0.5) : 1.0) / 2 * std::cos((2 * x + 1) * u * kPi / 16);
        return t;
    }();
    return table.a;
}

// MPEG's 2-D DCT of an 8x8 block: F(v,u) = 1/4 C(u) C(v) sum f(y,x) cos cos (separable).
inline void ref_fdct(const double* f, double* F) {
    const auto& a = dct_basis();
    double t[64];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int x = 0; x < 8; ++x) s += a[u][x] * f[8 * y + x];
            t[8 * y + u] = s;
        }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y) s += a[v][y] * t[8 * y + u];
            F[8 * v + u] = s;
        }
}
inline void ref_idct(const double* F, double* f) {
    const auto& a = dct_basis();
    double t[64];
    for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int u = 0; u < 8; ++u) s += a[u][x] * F[8 * v + u];
            t[8 * v + x] = s;
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v) s += a[v][y] * t[8 * v + x];
            f[8 * y + x] = s;
        }
}

// Every kernel set the machine can run (portable first).
inline std::vector<const ve_kernel_set*> available_sets() {
    std::vector<const ve_kernel_set*> v;
    for (int id = 0; id < VE_KERNELS_COUNT; ++id)
        if (const ve_kernel_set* s = ve_get_kernel_set(static_cast<ve_kernel_set_id>(id)))
            v.push_back(s);
    return v;
}

}  // namespace vk_test

// A kernel set shows as its name in test output.
inline void PrintTo(const ve_kernel_set* s, std::ostream* os) { *os << (s ? s->name : "null"); }
