// Helpers of the video core tests: reading bits back from the word buffer, a default parameter
// block, and a small parser of I-picture slices that recovers the macroblock layer (slices,
// quantiser fields, DCT types, DC values, run/level pairs) so that the tests can check the rules
// the coders follow.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine_params.h"
#include "ve_core.h"
#include "ve_tables.h"

namespace vt {

// A bit string written with spaces between its fields, the spaces removed.
inline std::string B(const char* spaced) {
    std::string s;
    for (; *spaced; ++spaced) {
        if (*spaced != ' ') s.push_back(*spaced);
    }
    return s;
}

// Bits of the word buffer from `from`, n of them, as '0'/'1' characters.
inline std::string bit_string(const uint32_t* buf, int32_t from, int32_t n) {
    std::string s;
    for (int32_t i = from; i < from + n; ++i) {
        s.push_back(((buf[i >> 5] >> (31 - (i & 31))) & 1) ? '1' : '0');
    }
    return s;
}

class BitReader {
  public:
    BitReader(const uint32_t* buf, int32_t pos, int32_t end) : buf_(buf), pos_(pos), end_(end) {}
    uint32_t peek(int32_t n) const {
        uint32_t v = 0;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t p = pos_ + i;
            v = v << 1 | (p < end_ ? ((buf_[p >> 5] >> (31 - (p & 31))) & 1) : 0);
        }
        return v;
    }
    uint32_t read(int32_t n) {
        const uint32_t v = peek(n);
        pos_ += n;
        return v;
    }
    int32_t position() const { return pos_; }
    void seek(int32_t p) { pos_ = p; }
    void align() { pos_ = (pos_ + 31) & ~31; }
    bool at_end() const { return pos_ >= end_; }

  private:
    const uint32_t* buf_;
    int32_t pos_;
    int32_t end_;
};

// A parameter block with the engine's defaults and the given picture size and syntax.
inline engine_param_block default_params(int32_t w, int32_t h, bool mpeg1) {
    engine_param_block p;
    engine_default_params(&p);
    p.ve_w = w;
    p.ve_h = h;
    p.ve_mpeg1 = mpeg1 ? 1 : 0;
    if (mpeg1) {
        p.ve_q_scale_type = 0;
        p.ve_DVD = 0;
        p.ve_adjust_q_matrix = 0;
    }
    return p;
}

// The macroblock layer of one coded intra macroblock as read back from the stream.
struct ParsedMacroblock {
    int32_t row = 0;
    int32_t column = 0;
    bool slice_start = false;
    bool quant_field = false;
    int32_t quantiser_code = 0;  // in force for the macroblock
    int32_t dct_type = 0;
    int32_t start = 0;   // bit position where the limit count starts
    int32_t end = 0;     // bit position after the last block
    int32_t dc[6] = {};  // reconstructed DC levels
    int32_t first_dc_size = -1;
    std::vector<std::pair<int32_t, int32_t>> ac[6];  // (run, level) pairs
};

struct ParsedPicture {
    int32_t slices = 0;
    std::vector<ParsedMacroblock> mbs;
    std::string error;  // empty when the syntax was valid
};

// Parses the slices of an I picture between bit positions `from` and `to` (from at a slice
// start code). mpeg2: Table B-15 and 12-bit escapes, else Table B-14 with MPEG-1 escapes.
inline ParsedPicture parse_intra_slices(const uint32_t* buf, int32_t from, int32_t to, bool mpeg2,
                                        bool frame_dct_only, int32_t dc_precision,
                                        int32_t mb_width) {
    // Inverse of the coefficient table (codes that are not escapes).
    const auto& table = mpeg2 ? ve_vlc_b15 : ve_vlc_b14_mpeg1;
    std::map<std::pair<uint32_t, uint32_t>, std::pair<int32_t, int32_t>> codes;
    for (int32_t level = -40; level <= 40; ++level) {
        if (level == 0) continue;
        for (int32_t run = 0; run < 32; ++run) {
            const uint32_t e = table[size_t(ve_vlc_rl_index(level, run))];
            const uint32_t len = ve_vlc_length(e), code = ve_vlc_code(e);
            if (len >= 6 && (code >> (len - 6)) == 1) continue;  // escape form
            codes[{len, code}] = {run, level};
        }
    }
    // dct_dc_size, Tables B-12 and B-13.
    static const char* kLuma[12] = {"100",     "00",       "01",        "101",
                                    "110",     "1110",     "11110",     "111110",
                                    "1111110", "11111110", "111111110", "111111111"};
    static const char* kChroma[12] = {"00",       "01",        "10",         "110",
                                      "1110",     "11110",     "111110",     "1111110",
                                      "11111110", "111111110", "1111111110", "1111111111"};

    ParsedPicture out;
    BitReader r(buf, from, to);
    const int32_t dc_reset = 1 << (7 + dc_precision);
    while (!r.at_end()) {
        r.align();
        if (r.at_end()) break;
        const uint32_t sc = r.read(32);
        if (sc < 0x101 || sc > 0x1AF) {
            out.error = "expected slice start code";
            return out;
        }
        ++out.slices;
        const int32_t row = int32_t(sc - 0x101);
        int32_t code = int32_t(r.read(5));
        if (r.read(1) != 0) {
            out.error = "extra_bit_slice";
            return out;
        }
        int32_t pred[3] = {dc_reset, dc_reset, dc_reset};
        int32_t column = 0;
        bool first = true;
        while (true) {
            if (!first && r.peek(23) == 0) break;  // zero stuffing: end of slice
            ParsedMacroblock mb;
            mb.row = row;
            mb.column = column++;
            mb.slice_start = first;
            if (!first) mb.start = r.position();
            if (r.read(1) != 1) {
                out.error = "address increment";
                return out;
            }
            if (r.read(1) == 1) {
                mb.quant_field = false;
            } else if (r.read(1) == 1) {
                mb.quant_field = true;
            } else {
                out.error = "macroblock_type";
                return out;
            }
            if (!frame_dct_only) mb.dct_type = int32_t(r.read(1));
            if (mb.quant_field) code = int32_t(r.read(5));
            mb.quantiser_code = code;
            if (first) mb.start = r.position();
            for (int32_t b = 0; b < 6; ++b) {
                const char** sizes = b < 4 ? kLuma : kChroma;
                int32_t size = -1;
                for (int32_t s = 0; s < 12 && size < 0; ++s) {
                    const int32_t n = int32_t(std::char_traits<char>::length(sizes[s]));
                    if (bit_string(buf, r.position(), n) == sizes[s]) {
                        size = s;
                        r.read(n);
                    }
                }
                if (size < 0) {
                    out.error = "dct_dc_size";
                    return out;
                }
                if (b == 0) mb.first_dc_size = size;
                int32_t diff = 0;
                if (size > 0) {
                    const int32_t v = int32_t(r.read(size));
                    diff = (v >> (size - 1)) ? v : v - (1 << size) + 1;
                }
                const int32_t comp = b < 4 ? 0 : b - 3;
                pred[comp] += diff;
                mb.dc[b] = pred[comp];
                // AC coefficients.
                for (;;) {
                    const uint32_t eob = mpeg2 ? 0x6u : 0x2u;
                    const int32_t eob_len = mpeg2 ? 4 : 2;
                    if (r.peek(eob_len) == eob) {
                        r.read(eob_len);
                        break;
                    }
                    if (r.peek(6) == 1) {
                        r.read(6);
                        const int32_t run = int32_t(r.read(6));
                        int32_t level;
                        if (mpeg2) {
                            level = int32_t(r.read(12));
                            if (level >= 2048) level -= 4096;
                        } else {
                            level = int32_t(r.read(8));
                            if (level == 0) {
                                level = int32_t(r.read(8));
                            } else if (level == 128) {
                                level = int32_t(r.read(8)) - 256;
                            } else if (level > 128) {
                                level -= 256;
                            }
                        }
                        mb.ac[b].push_back({run, level});
                        continue;
                    }
                    bool found = false;
                    for (uint32_t len = 2; len <= 17 && !found; ++len) {
                        auto it = codes.find({len, r.peek(int32_t(len))});
                        if (it != codes.end()) {
                            r.read(int32_t(len));
                            mb.ac[b].push_back(it->second);
                            found = true;
                        }
                    }
                    if (!found) {
                        out.error = "coefficient code";
                        return out;
                    }
                }
            }
            mb.end = r.position();
            out.mbs.push_back(mb);
            first = false;
            if (column > mb_width) {
                out.error = "too many macroblocks in a slice";
                return out;
            }
        }
    }
    return out;
}

}  // namespace vt
