// display_order.h - the pictures of a compressed AVI video stream whose codec reorders them
// (B pictures, decoding delay), by display position: position f is the f-th picture the codec
// gives when the stream is decoded from its first chunk and drained at its end.
//
// Random access starts the codec at a key frame. A key frame's display position is its chunk
// number plus the number of chunks after it that are shown before it (its leading pictures);
// those are counted by decoding from the key frame before it, where they decode whole. Chunks
// before a key frame are shown before it. Positions found are kept for the next seeks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/media.h"
#include "platform/types.h"

namespace nolavi {

class DisplayOrderReader {
  public:
    // Reads chunk `index` into `data` (resized to the chunk): S_OK or the read's failure.
    using ChunkReader = std::function<HRESULT(uint32_t index, std::vector<uint8_t>* data)>;

    // A stream of `chunks` chunks decoded by `decoder` (begun for reordering); `key` tells
    // which chunks are key frames and `empty` which hold nothing (a frame dropped when the file
    // was made: the picture of the chunk before it is shown again after it).
    void Reset(media::VideoDecompressor* decoder, uint32_t chunks, std::vector<bool> key,
               std::vector<bool> empty, ChunkReader read);
    // Writes the picture at display position `position` into `out`; `*chunk` receives the chunk
    // it was decoded from and `*written` whether it could be written. S_OK; S_FALSE when the
    // codec gives no picture there (fewer pictures than chunks); or the read failure of a chunk
    // (`*chunk` names it).
    HRESULT Picture(uint32_t position, void* out, uint32_t* chunk, bool* written);

  private:
    static constexpr int64_t kUnknown = -1;
    static constexpr int64_t kUnusable = -2;

    void StartRun(uint32_t start, uint32_t anchor);
    // The codec's next picture (into `out` when not null): S_OK with its tag and label (its
    // display position, or -1 before the run knows it) and written_ set, S_FALSE at the end, or
    // a read failure.
    HRESULT Next(void* out, int64_t* tag, int64_t* label);
    // Positions the run so that its next picture is shown at `position`; or, when the run
    // learnt its positions from the picture at `position` itself, gives that picture (written
    // into `out`, its tag in `*tag`, written_ set) and sets `*given`.
    HRESULT Seek(uint32_t position, void* out, int64_t* tag, bool* given);
    uint32_t KeyAtOrBefore(uint32_t chunk) const;
    int64_t KeyPosition(uint32_t chunk) const;

    media::VideoDecompressor* decoder_ = nullptr;
    uint32_t chunks_ = 0;
    std::vector<bool> key_;
    std::vector<bool> empty_;
    ChunkReader read_;
    std::vector<uint8_t> data_;
    std::map<uint32_t, int64_t> key_position_;  // display positions of key frames found

    // The current run of decoding.
    bool started_ = false;
    uint32_t feed_ = 0;     // the chunk sent next
    bool drained_ = false;  // the end has been sent
    uint64_t outputs_ = 0;  // pictures given since the run started
    bool based_ = false;    // labels known: label = output number + base_
    int64_t base_ = 0;
    uint32_t anchor_ = 0;        // the key frame whose picture fixes base_
    int64_t lead_ = 0;           // pictures of later chunks given before the anchor's
    int64_t next_label_ = -1;    // the label of the next picture (when based_)
    uint32_t failed_chunk_ = 0;  // the chunk whose read failed last
    bool written_ = false;       // the last picture taken was written
    uint32_t repeats_ = 0;       // empty chunks after the last picture, still to be shown
    int64_t last_tag_ = -1;
};

}  // namespace nolavi
