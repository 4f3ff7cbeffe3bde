// Skipped macroblocks of P and B pictures, read back from the coder's stream by a small reader of
// the macroblock layer (address increments, macroblock types, motion vectors; pictures whose
// macroblocks carry no coded blocks): the first and the last macroblock of every row are coded,
// and every skipped B macroblock predicts - with the directions it takes from the macroblock
// before it - the picture it stands for.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ve_harness.h"

namespace {

class Bits {
  public:
    Bits(const std::vector<uint8_t>& d, size_t byte) : d_(d), pos_(byte * 8) {}
    uint32_t peek(int n) const {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const size_t p = pos_ + size_t(i);
            v = v << 1 | (p / 8 < d_.size() ? (d_[p / 8] >> (7 - p % 8)) & 1 : 0);
        }
        return v;
    }
    uint32_t read(int n) {
        const uint32_t v = peek(n);
        pos_ += size_t(n);
        return v;
    }
    // A variable-length code from a table of (bit string, value); -1 when none matches.
    int vlc(const std::vector<std::pair<const char*, int>>& table) {
        for (const auto& [code, value] : table) {
            const int n = int(std::string(code).size());
            if (peek(n) == uint32_t(std::strtoul(code, nullptr, 2))) {
                pos_ += size_t(n);
                return value;
            }
        }
        return -1;
    }

  private:
    const std::vector<uint8_t>& d_;
    size_t pos_;
};

// The address increments this reader needs (rows of at most 15 macroblocks).
const std::vector<std::pair<const char*, int>> kIncrement = {
    {"1", 1},         {"011", 2},       {"010", 3},       {"0011", 4},      {"0010", 5},
    {"00011", 6},     {"00010", 7},     {"0000111", 8},   {"0000110", 9},   {"00001011", 10},
    {"00001010", 11}, {"00001001", 12}, {"00001000", 13}, {"00000111", 14}, {"00000110", 15}};

enum : int { kForward = 1, kBackward = 2, kCoded = 4, kIntra = 8, kQuant = 16 };
const std::vector<std::pair<const char*, int>> kTypeP = {{"1", kForward | kCoded},
                                                         {"01", kCoded},
                                                         {"001", kForward},
                                                         {"00011", kIntra},
                                                         {"00010", kForward | kCoded | kQuant},
                                                         {"00001", kCoded | kQuant},
                                                         {"000001", kIntra | kQuant}};
const std::vector<std::pair<const char*, int>> kTypeB = {
    {"10", kForward | kBackward},
    {"11", kForward | kBackward | kCoded},
    {"010", kBackward},
    {"011", kBackward | kCoded},
    {"0010", kForward},
    {"0011", kForward | kCoded},
    {"00011", kIntra},
    {"00010", kForward | kBackward | kCoded | kQuant},
    {"000011", kForward | kCoded | kQuant},
    {"000010", kBackward | kCoded | kQuant},
    {"000001", kIntra | kQuant}};
// Motion codes 0 to 3 (a sign bit follows the others).
const std::vector<std::pair<const char*, int>> kMotion = {
    {"1", 0}, {"01", 1}, {"001", 2}, {"0001", 3}};

struct Macroblock {
    int row = 0, column = 0;
    bool skipped = false;
    int directions = 0;  // kForward, kBackward (a skipped one's come from the one before)
    int vector[2][2] = {};
};

struct InterPicture {
    int type = 0;  // 2 P, 3 B
    int temporal_reference = 0;
    std::vector<Macroblock> macroblocks;
    std::string error;
};

// The P and B pictures of an MPEG-2 stream of frame pictures, in coding order.
std::vector<InterPicture> ReadInterPictures(const std::vector<uint8_t>& s, int mb_width) {
    std::vector<InterPicture> out;
    InterPicture* pic = nullptr;
    int f_code[2][2] = {}, frame_pred_frame_dct = 1;
    for (size_t i = 0; i + 4 < s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
        const uint8_t code = s[i + 3];
        Bits b(s, i + 4);
        if (code == 0x00) {
            const int tr = int(b.read(10)), type = int(b.read(3));
            pic = type == 2 || type == 3 ? &out.emplace_back() : nullptr;
            if (pic) {
                pic->type = type;
                pic->temporal_reference = tr;
            }
        } else if (code == 0xB5 && pic && b.peek(4) == 8) {
            b.read(4);
            for (auto& direction : f_code)
                for (int& f : direction) f = int(b.read(4));
            b.read(2 + 2 + 1);  // intra_dc_precision, picture_structure, top_field_first
            frame_pred_frame_dct = int(b.read(1));
        } else if (code >= 0x01 && code <= 0xAF && pic && pic->error.empty()) {
            const int row = code - 1;
            b.read(5);  // quantiser_scale_code
            while (b.read(1)) b.read(8);
            int column = -1, previous = 0;
            int pmv[2][2] = {};
            int last_vector[2][2] = {};
            while (b.peek(23) != 0) {
                const int increment = b.vlc(kIncrement);
                if (increment < 0) {
                    pic->error = "address increment at row " + std::to_string(row);
                    break;
                }
                for (int k = column + 1; k < column + increment; ++k) {  // skipped
                    if (column < 0) {
                        pic->error = "a slice begins with a skipped macroblock";
                        break;
                    }
                    Macroblock m;
                    m.row = row;
                    m.column = k;
                    m.skipped = true;
                    m.directions = pic->type == 2 ? kForward : previous;
                    if (pic->type == 3) std::memcpy(m.vector, last_vector, sizeof m.vector);
                    pic->macroblocks.push_back(m);
                }
                if (pic->type == 2 && increment > 1) pmv[0][0] = pmv[0][1] = 0;
                column += increment;
                const int type = b.vlc(pic->type == 2 ? kTypeP : kTypeB);
                if (type < 0 || (type & kCoded) || (type & kIntra)) {
                    pic->error = "macroblock " + std::to_string(column) + " of row " +
                                 std::to_string(row) + " is intra or has coded blocks";
                    break;
                }
                if (!frame_pred_frame_dct && (type & (kForward | kBackward))) b.read(2);
                if (type & kQuant) b.read(5);
                Macroblock m;
                m.row = row;
                m.column = column;
                m.directions = type & (kForward | kBackward);
                for (int dir = 0; dir < 2; ++dir) {
                    if (!(type & (dir ? kBackward : kForward))) continue;
                    for (int c = 0; c < 2; ++c) {
                        int motion = b.vlc(kMotion);
                        if (motion < 0) {
                            pic->error = "motion code beyond this reader";
                            break;
                        }
                        if (motion != 0 && b.read(1)) motion = -motion;
                        const int r = f_code[dir][c] - 1;
                        int delta = motion;
                        if (motion != 0 && r > 0) {
                            const int residual = int(b.read(r));
                            delta = (std::abs(motion) - 1) * (1 << r) + residual + 1;
                            if (motion < 0) delta = -delta;
                        }
                        pmv[dir][c] += delta;  // the tests' vectors stay within the range
                        m.vector[dir][c] = pmv[dir][c];
                    }
                }
                if (pic->type == 2 && !(type & kForward)) pmv[0][0] = pmv[0][1] = 0;
                std::memcpy(last_vector, m.vector, sizeof last_vector);
                previous = m.directions;
                pic->macroblocks.push_back(m);
            }
            if (pic->error.empty() && column != mb_width - 1)
                pic->error =
                    "row " + std::to_string(row) + " ends at macroblock " + std::to_string(column);
        }
    }
    return out;
}

// Luma of picture `p` at (x, y).
int Luma(const vt::Picture420& p, int x, int y) { return p.y[size_t(y) * size_t(p.w) + size_t(x)]; }

// Content: a still left half; the right half changes from dark to bright after the first
// picture, so that B pictures predict it from the later anchor only.
void Frame(int32_t n, uint8_t* f, int32_t w, int32_t h) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = f + (size_t(y) * size_t(w) + size_t(x)) * 2;
            const bool right = x >= w / 2;
            p[0] = uint8_t(right ? (n == 0 ? 50 : 200) : 90 + (x / 16) * 8);
            p[1] = 128;
        }
}

struct SkipCase {
    const char* name;
    const char* pattern;
    int frames;
    vt::FrameMaker make;
    const char* judged;  // the picture types read (the others carry coded blocks)
};

TEST(VeSkippedMacroblocks, RowEdgesAreCodedAndSkippedBMacroblocksPredictTheirPicture) {
    const SkipCase cases[] = {
        {"still", "IPPP", 4, [](int32_t, uint8_t* f, int32_t w, int32_t h) { Frame(1, f, w, h); },
         "P"},
        {"still with B pictures", "IBBP", 4,
         [](int32_t, uint8_t* f, int32_t w, int32_t h) { Frame(1, f, w, h); }, "PB"},
        {"right half turning bright", "IBBP", 4, Frame, "B"},
    };
    for (const SkipCase& c : cases) {
        SCOPED_TRACE(c.name);
        vt::HarnessConfig cfg;
        cfg.w = 96;  // six macroblocks a row: edges and four between them
        cfg.h = 32;
        cfg.frames = c.frames;
        cfg.gop_pattern = c.pattern;
        cfg.qscale_factor = 4.0f;
        const vt::HarnessResult r = vt::encode_clip(cfg, c.make);
        ASSERT_EQ(r.failures, 0) << r.error;
        const int mb_width = cfg.w / 16;
        const std::vector<InterPicture> pictures = ReadInterPictures(r.stream, mb_width);
        ASSERT_FALSE(pictures.empty());
        int skipped = 0;
        for (const InterPicture& pic : pictures) {
            if (!std::strchr(c.judged, pic.type == 2 ? 'P' : 'B')) continue;
            SCOPED_TRACE("picture " + std::to_string(pic.temporal_reference));
            ASSERT_EQ(pic.error, "");
            ASSERT_EQ(pic.macroblocks.size(), size_t(mb_width * (cfg.h / 16)));
            for (const Macroblock& m : pic.macroblocks) {
                const std::string at =
                    "macroblock " + std::to_string(m.column) + " of row " + std::to_string(m.row);
                if (m.column == 0 || m.column == mb_width - 1) {
                    EXPECT_FALSE(m.skipped) << at;
                }
                skipped += m.skipped;
                if (pic.type != 3) continue;
                // The prediction the directions give, against the picture's source.
                const int shown = pic.temporal_reference;
                const vt::Picture420& src = r.source[size_t(shown)];
                const vt::Picture420& fwd = r.recon[0];
                const vt::Picture420& bwd = r.recon[size_t(c.frames - 1)];
                ASSERT_TRUE(m.directions & (kForward | kBackward)) << at;
                int worst = 0;
                for (int y = m.row * 16; y < m.row * 16 + 16; ++y)
                    for (int x = m.column * 16; x < m.column * 16 + 16; ++x) {
                        const int xf = x + m.vector[0][0] / 2, yf = y + m.vector[0][1] / 2;
                        const int xb = x + m.vector[1][0] / 2, yb = y + m.vector[1][1] / 2;
                        int p = 0;
                        if (m.directions == kForward) p = Luma(fwd, xf, yf);
                        if (m.directions == kBackward) p = Luma(bwd, xb, yb);
                        if (m.directions == (kForward | kBackward))
                            p = (Luma(fwd, xf, yf) + Luma(bwd, xb, yb) + 1) / 2;
                        worst = std::max(worst, std::abs(p - Luma(src, x, y)));
                    }
                EXPECT_LE(worst, 8)
                    << at << (m.skipped ? " (skipped)" : "") << " directions " << m.directions;
            }
        }
        EXPECT_GT(skipped, 0);  // the rows hold skipped macroblocks to judge
    }
}

}  // namespace
