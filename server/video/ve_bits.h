// The bit buffer of the video coding core.
//
// A coded picture is assembled in an array of 32-bit words, most significant bit first; a bit
// position counts bits from the start of the array. A field of n bits (1..32) at position p is
// ORed into word p / 32 and the bits that do not fit are STORED into word p / 32 + 1, so every
// write clears the word after the one it ends in and the bits beyond the current position are
// always zero. Start codes are whole words at positions divisible by 32; headers and slices end
// by rounding the position up to the next word (zero stuffing). On output each word becomes four
// bytes, most significant first (ve_swap_words).
#pragma once

#include <cstdint>

// Appends the low n bits of value (n = 1..32) at pos; returns the new position.
inline int32_t ve_put_bits(uint32_t* buf, int32_t pos, uint32_t value, int32_t n) {
    const uint32_t w = uint32_t(pos) >> 5;
    const int32_t r = pos & 31;
    const uint64_t field = uint64_t(value) & ((uint64_t(1) << n) - 1);
    const uint64_t v = field << (64 - n - r);
    buf[w] |= uint32_t(v >> 32);
    buf[w + 1] = uint32_t(v);
    return pos + n;
}

// Appends a code word of the tables (code << 5 | length).
inline int32_t ve_put_vlc(uint32_t* buf, int32_t pos, uint32_t entry) {
    return ve_put_bits(buf, pos, entry >> 5, int32_t(entry & 31));
}

// Rounds pos up to a multiple of 32 (the skipped bits are already zero); clears the word there.
inline int32_t ve_align_word(uint32_t* buf, int32_t pos) {
    const int32_t aligned = (pos + 31) & ~31;
    buf[uint32_t(aligned) >> 5] = 0;
    return aligned;
}

// Writes a 32-bit start code (or any whole word) at pos, rounded up to a word boundary first.
inline int32_t ve_put_word(uint32_t* buf, int32_t pos, uint32_t word) {
    const int32_t aligned = (pos + 31) & ~31;
    const uint32_t w = uint32_t(aligned) >> 5;
    buf[w] = word;
    buf[w + 1] = 0;
    return aligned + 32;
}

// A 64-bit accumulator over the buffer for runs of codes (the block writers): starts with the
// word at the position, stores each word once it is complete, and on finish() stores the last
// partial word (zero bits after the position) and clears the word after it.
class ve_bit_sink {
  public:
    ve_bit_sink(uint32_t* buf, int32_t pos)
        : buf_(buf), word_(uint32_t(pos) >> 5), fill_(pos & 31) {
        const uint32_t keep = fill_ ? ~0u << (32 - fill_) : 0u;
        acc_ = uint64_t(buf_[word_] & keep) << 32;
    }
    // Appends the low n bits of code, n = 1..32.
    void put(uint32_t code, int32_t n) {
        const uint64_t field = uint64_t(code) & ((uint64_t(1) << n) - 1);
        acc_ |= field << (64 - fill_ - n);
        fill_ += n;
        if (fill_ >= 32) {
            buf_[word_++] = uint32_t(acc_ >> 32);
            acc_ <<= 32;
            fill_ -= 32;
        }
    }
    void put_vlc(uint32_t entry) { put(entry >> 5, int32_t(entry & 31)); }
    int32_t position() const { return int32_t(word_ * 32) + fill_; }
    int32_t finish() {
        buf_[word_] = uint32_t(acc_ >> 32);
        buf_[word_ + 1] = 0;
        return position();
    }

  private:
    uint32_t* buf_;
    uint32_t word_;
    int32_t fill_;
    uint64_t acc_;
};

// Turns count words into file byte order in place (most significant byte first).
inline void ve_swap_words(uint32_t* words, int32_t count) {
    for (int32_t i = 0; i < count; ++i) words[i] = __builtin_bswap32(words[i]);
}
