// The source frame memory of a server object: one block holding the importer's source frame, two
// work frames and the 64 ring buffers (each with its top guard area) of packed 4:2:2 pictures at
// the output size. The block only grows: a larger request replaces it, a smaller one keeps it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace nol {

// Source frames in flight: as many as the field reader may hold with pulldown (1.25 frames a
// picture ahead of the coder, plus the detection's look-ahead).
inline constexpr int kRingSlots = 128;

// What the sizes depend on.
struct FrameGeometry {
    int ve_w;          // output width
    int ve_h;          // output height
    int ve_ofs_lines;  // source line offset
    int src_y;         // y of the source region
    int dst_y;         // y of the destination region
    int src_step;      // bytes per source line
    int src_height;    // source lines
};

// The sizes of the areas, each rounded up to 128 bytes.
struct FrameLayout {
    size_t source_bytes;  // src_step x src_height
    size_t work_bytes;    // each work frame: the largest of H, the source and 4 ve_w L'
    size_t ring_bytes;    // H: P x (L' + B)
    size_t guard_bytes;   // G: P x T
    size_t total_bytes;   // source + 2 work + 64 (G + H)
    int pitch;            // sizing pitch P = (2 ve_w + 32) rounded down to 32
    int lines;         // L': (L + 32) with bit 5 cleared, at most 576, at least 32 ceil(ve_h / 32)
    int top_lines;     // T
    int bottom_lines;  // B
};

// Computes the layout; false when the geometry is unusable or the block would exceed
// kMaxFrameBlockBytes.
bool ComputeFrameLayout(const FrameGeometry& g, FrameLayout* out);

// Largest frame block the server commits.
inline constexpr size_t kMaxFrameBlockBytes = size_t{1} << 30;

class FrameBuffers {
  public:
    FrameBuffers() = default;
    ~FrameBuffers();
    FrameBuffers(const FrameBuffers&) = delete;
    FrameBuffers& operator=(const FrameBuffers&) = delete;

    // Lays the areas out for `g`, growing the block when it is too small. S_OK, E_INVALIDARG for
    // an unusable geometry, E_OUTOFMEMORY when no block could be committed (the old block and
    // pointers are then kept as they were).
    HRESULT Allocate(const FrameGeometry& g);
    // Frees the block. False when the system refused to release it.
    bool Release();

    bool allocated() const { return block_ != nullptr; }
    size_t block_size() const { return block_size_; }
    const FrameLayout& layout() const { return layout_; }
    uint8_t* source_frame() const { return source_frame_; }
    uint8_t* work_frame_a() const { return work_a_; }
    uint8_t* work_frame_b() const { return work_b_; }
    // Picture line 0 of ring buffer i (its top guard area lies just before it).
    uint8_t* ring_buffer(int i) const { return ring_[i]; }

  private:
    uint8_t* block_ = nullptr;
    size_t block_size_ = 0;
    FrameLayout layout_{};
    uint8_t* source_frame_ = nullptr;
    uint8_t* work_a_ = nullptr;
    uint8_t* work_b_ = nullptr;
    uint8_t* ring_[kRingSlots] = {};
};

// Fills `lines` rows of `row_bytes` bytes at `pitch` with the black packed 4:2:2 pair
// 16, 128, 16, 128.
void FillBlack422(uint8_t* dst, size_t pitch, size_t row_bytes, int lines);

}  // namespace nol
