#include "frame_buffers.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel.h"

namespace nol {

namespace {

constexpr uint64_t Round128(uint64_t v) { return (v + 127) & ~uint64_t{127}; }

}  // namespace

bool ComputeFrameLayout(const FrameGeometry& g, FrameLayout* out) {
    if (g.ve_w < 1 || g.ve_h < 1 || g.src_step < 1 || g.src_height < 1) return false;
    if (g.ve_w > 65536 || g.ve_h > 65536) return false;
    const int64_t pitch = (2 * int64_t{g.ve_w} + 32) & ~int64_t{31};
    const int64_t l = std::max<int64_t>(g.src_height, g.ve_h);
    // MPEG-2 codes 32-line units: the engine reads the picture down to 32 ceil(h / 32) lines.
    const int64_t coded = (int64_t{g.ve_h} + 31) / 32 * 32;
    const int64_t lp = std::max(std::min<int64_t>((l + 32) & ~int64_t{32}, 576), coded);
    const int64_t top = std::clamp<int64_t>(int64_t{g.src_y} - g.dst_y, 2, 6);
    const int64_t bottom = std::clamp<int64_t>(int64_t{g.dst_y} + g.ve_ofs_lines, 2, 6);
    const uint64_t source = Round128(uint64_t(g.src_step) * uint64_t(g.src_height));
    const uint64_t ring = Round128(uint64_t(pitch) * uint64_t(lp + bottom));
    const uint64_t guard = Round128(uint64_t(pitch) * uint64_t(top));
    // The work frames take a packed 4:2:2 ring frame or its planes, an oriented copy of the
    // source frame (before a packed 4:2:2 resize) and a resized RGB picture of up to 4 bytes a
    // pixel.
    const uint64_t work = std::max({ring, source, Round128(4 * uint64_t(g.ve_w) * uint64_t(lp))});
    const uint64_t total = source + 2 * work + kRingSlots * (guard + ring);
    if (total > kMaxFrameBlockBytes) return false;
    out->source_bytes = source;
    out->work_bytes = work;
    out->ring_bytes = ring;
    out->guard_bytes = guard;
    out->total_bytes = total;
    out->pitch = static_cast<int>(pitch);
    out->lines = static_cast<int>(lp);
    out->top_lines = static_cast<int>(top);
    out->bottom_lines = static_cast<int>(bottom);
    return true;
}

FrameBuffers::~FrameBuffers() { Release(); }

bool FrameBuffers::Release() {
    bool ok = true;
    if (block_) ok = VirtualFree(block_, 0, MEM_RELEASE) != FALSE;
    block_ = nullptr;
    block_size_ = 0;
    source_frame_ = work_a_ = work_b_ = nullptr;
    std::fill(std::begin(ring_), std::end(ring_), nullptr);
    return ok;
}

HRESULT FrameBuffers::Allocate(const FrameGeometry& g) {
    FrameLayout l;
    if (!ComputeFrameLayout(g, &l)) {
        // A geometry whose block is merely too large is a memory failure, anything else invalid.
        if (g.ve_w >= 1 && g.ve_h >= 1 && g.src_step >= 1 && g.src_height >= 1)
            return E_OUTOFMEMORY;
        return E_INVALIDARG;
    }
    if (!block_ || block_size_ < l.total_bytes) {
        auto* p = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, l.total_bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!p) return E_OUTOFMEMORY;
        Release();
        block_ = p;
        block_size_ = l.total_bytes;
    }
    layout_ = l;
    uint8_t* at = block_;
    source_frame_ = at;
    at += l.source_bytes;
    work_a_ = at;
    at += l.work_bytes;
    work_b_ = at;
    at += l.work_bytes;
    for (int i = 0; i < kRingSlots; ++i) {
        at += l.guard_bytes;
        ring_[i] = at;
        at += l.ring_bytes;
    }
    return S_OK;
}

void FillBlack422(uint8_t* dst, size_t pitch, size_t row_bytes, int lines) {
    if (lines <= 0 || row_bytes == 0) return;
    static constexpr uint8_t kBlack[4] = {16, 128, 16, 128};
    // The first row is built by doubling the pattern; the others are copies of it.
    const size_t head = std::min<size_t>(row_bytes, 4);
    std::memcpy(dst, kBlack, head);
    for (size_t done = head; done < row_bytes;) {
        const size_t n = std::min(done, row_bytes - done);
        std::memcpy(dst + done, dst, n);
        done += n;
    }
    for (int y = 1; y < lines; ++y) std::memcpy(dst + pitch * size_t(y), dst, row_bytes);
}

}  // namespace nol
