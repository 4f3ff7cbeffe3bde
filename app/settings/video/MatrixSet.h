// app/settings/video: the video settings of one job item (`Cvset`), its quantiser matrix dialog
// (`Cqmat`) with the matrix presets, the sequence display extension dialogs (`Csde`, `Csde1`) and
// the program's option sheet (`COptionSheet`), as control-id models (platform/ui/dialog.h) with
// no window code. Their Qt views live in views/.
// May call: the platform layer (its user-interface ports included), the shared contract, the job
// model and the application core's utilities, tracer and dialog seam (app/core). No Qt here.
//
// This header: the matrix set, the unit in which a pair of quantiser matrices travels between the
// dialogs, the built-in presets and the registry.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lumo {

// 130 bytes: the intra matrix (64, raster order), its symmetry flag, the non-intra matrix (64),
// its symmetry flag.
struct MatrixSet {
    static constexpr int kBytes = 130;
    static constexpr int kIntraFlag = 64;
    static constexpr int kInterStart = 65;
    static constexpr int kInterFlag = 129;
    std::array<uint8_t, kBytes> bytes{};

    // Matrix 0 is the intra matrix, 1 the non-intra one.
    uint8_t* Matrix(int which) { return bytes.data() + (which ? kInterStart : 0); }
    const uint8_t* Matrix(int which) const { return bytes.data() + (which ? kInterStart : 0); }
    uint8_t& Flag(int which) { return bytes[which ? kInterFlag : kIntraFlag]; }
    uint8_t Flag(int which) const { return bytes[which ? kInterFlag : kIntraFlag]; }
    // Sets both symmetry flags from the matrices' values.
    void RecomputeFlags();
    // Whether both matrices equal those of `other` (flags not compared).
    bool SameMatrices(const MatrixSet& other) const;
};

// Whether element (r, c) equals (c, r) for every r and c.
bool IsSymmetric(const uint8_t* matrix);

// The matrix set made of two 64-byte matrices, flags computed.
MatrixSet MakeMatrixSet(const uint8_t* intra, const uint8_t* inter);

// The built-in presets with their names, in list order.
struct NamedMatrixSet {
    std::u16string name;
    MatrixSet set;
};
const std::vector<NamedMatrixSet>& BuiltInMatrixSets();
inline constexpr int kBuiltInMatrixSets = 5;

}  // namespace lumo
