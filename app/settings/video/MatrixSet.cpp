// MatrixSet.cpp - matrix sets and the built-in presets.
#include "MatrixSet.h"

#include <algorithm>
#include <cstring>

#include "NolMatrices.h"

namespace lumo {

// Tests, compares and builds matrix pairs, and supplies the fixed presets. Sets built from values
// get their flags from the symmetry test, while presets carry the flags written in their table.
// The test visits only the half above the diagonal, each cell against its mirror.
bool IsSymmetric(const uint8_t* m) {
    for (int r = 0; r < 8; ++r)
        for (int c = r + 1; c < 8; ++c)
            if (m[r * 8 + c] != m[c * 8 + r]) return false;
    return true;
}

void MatrixSet::RecomputeFlags() {
    for (int which = 0; which < 2; ++which) Flag(which) = IsSymmetric(Matrix(which)) ? 1 : 0;
}

// Two comparisons are needed because the intra flag at byte 64 lies between the matrices;
// comparing whole sets would let a differing flag hide equal matrices.
bool MatrixSet::SameMatrices(const MatrixSet& o) const {
    return std::memcmp(Matrix(0), o.Matrix(0), 64) == 0 &&
           std::memcmp(Matrix(1), o.Matrix(1), 64) == 0;
}

MatrixSet MakeMatrixSet(const uint8_t* intra, const uint8_t* inter) {
    MatrixSet s;
    std::memcpy(s.Matrix(0), intra, 64);
    std::memcpy(s.Matrix(1), inter, 64);
    s.RecomputeFlags();
    return s;
}

namespace {

constexpr uint8_t kSmoothIntra[64] = {
    8,  16, 20, 22, 24, 24, 24, 24,  //
    16, 16, 20, 22, 24, 24, 24, 24,  //
    20, 20, 22, 24, 28, 28, 28, 28,  //
    22, 22, 24, 24, 28, 28, 28, 28,  //
    24, 24, 24, 24, 32, 32, 32, 32,  //
    24, 24, 24, 24, 32, 32, 32, 32,  //
    28, 28, 28, 28, 32, 32, 32, 32,  //
    28, 28, 28, 28, 32, 32, 32, 32,  //
};

// The matrix with columns `from`..7 of every row set to 99.
std::array<uint8_t, 64> CutHigh(const uint8_t* m, int from) {
    std::array<uint8_t, 64> out;
    std::copy(m, m + 64, out.begin());
    // Only columns change: with `from` 6, row 0 column 6 becomes 99 while row 6 column 0 keeps its
    // value.
    for (int r = 0; r < 8; ++r)
        for (int c = from; c < 8; ++c) out[r * 8 + c] = 99;
    return out;
}

// A built-in set with the flags its table lists.
MatrixSet Fixed(const uint8_t* intra, const uint8_t* inter, uint8_t intra_flag,
                uint8_t inter_flag) {
    MatrixSet s;
    std::memcpy(s.Matrix(0), intra, 64);
    std::memcpy(s.Matrix(1), inter, 64);
    s.Flag(0) = intra_flag;
    s.Flag(1) = inter_flag;
    return s;
}

}  // namespace

const std::vector<NamedMatrixSet>& BuiltInMatrixSets() {
    // Built once, on the first call, and shared afterwards. The number of entries must agree with
    // kBuiltInMatrixSets, since the dialog treats rows below it as built in.
    static const std::vector<NamedMatrixSet> sets = [] {
        uint8_t flat[64];
        std::fill(std::begin(flat), std::end(flat), uint8_t{16});
        const uint8_t* intra = nol_default_intra_matrix;
        const uint8_t* ramp = nol_ramp_inter_matrix;
        std::vector<NamedMatrixSet> v;
        v.push_back({u"Standard setting", Fixed(intra, ramp, 0, 1)});
        v.push_back({u"MPEG standard", Fixed(intra, flat, 0, 1)});
        v.push_back({u"Smooth (CG etc.)", Fixed(kSmoothIntra, flat, 0, 1)});
        // The temporary arrays live until the full expression ends, after Fixed has copied their
        // bytes.
        v.push_back(
            {u"Very low bitrate", Fixed(CutHigh(intra, 6).data(), CutHigh(ramp, 6).data(), 0, 0)});
        v.push_back(
            {u"Ultra low bitrate", Fixed(CutHigh(intra, 4).data(), CutHigh(ramp, 4).data(), 0, 0)});
        return v;
    }();
    return sets;
}

}  // namespace lumo
