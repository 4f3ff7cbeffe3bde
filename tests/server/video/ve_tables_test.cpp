// Code tables and block writers: the tables are prefix-free and hold the codes the standards
// print, and the block writers produce the exact bit strings of the cases below.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ve_bits.h"
#include "ve_block_vlc.h"
#include "ve_tables.h"
#include "ve_test_util.h"

namespace {

std::string code_bits(uint32_t entry) {
    const uint32_t n = ve_vlc_length(entry), v = ve_vlc_code(entry);
    std::string s;
    for (int32_t i = int32_t(n) - 1; i >= 0; --i) s.push_back(((v >> i) & 1) ? '1' : '0');
    return s;
}

// No code of the set is a prefix of another (or equal to it).
void expect_prefix_free(const std::vector<std::string>& codes, const char* what) {
    for (size_t i = 0; i < codes.size(); ++i) {
        for (size_t j = 0; j < codes.size(); ++j) {
            if (i == j) continue;
            EXPECT_NE(codes[j].rfind(codes[i], 0), 0u)
                << what << ": " << codes[i] << " is a prefix of " << codes[j];
        }
    }
}

// The non-escape coefficient codes of a table (one sign), with its end of block and escape.
std::vector<std::string> coefficient_codes(const std::array<uint32_t, VE_VLC_RL_ENTRIES>& t,
                                           const char* eob, int32_t* count) {
    std::vector<std::string> codes = {eob, "000001"};
    *count = 0;
    for (int32_t level = 1; level <= 40; ++level) {
        for (int32_t run = 0; run < 32; ++run) {
            const std::string s = code_bits(t[size_t(ve_vlc_rl_index(level, run))]);
            if (s.rfind("000001", 0) == 0) continue;
            ++*count;
            codes.push_back(s.substr(0, s.size() - 1));  // without the sign bit
        }
    }
    return codes;
}

TEST(VeTables, CoefficientTablesArePrefixFreeAndComplete) {
    int32_t n14 = 0, n15 = 0, n14m1 = 0;
    expect_prefix_free(coefficient_codes(ve_vlc_b14, "10", &n14), "Table B-14");
    expect_prefix_free(coefficient_codes(ve_vlc_b15, "0110", &n15), "Table B-15");
    coefficient_codes(ve_vlc_b14_mpeg1, "10", &n14m1);
    // Each table codes 111 run/level pairs besides end of block and escape.
    EXPECT_EQ(n14, 111);
    EXPECT_EQ(n15, 111);
    EXPECT_EQ(n14m1, 111);
}

TEST(VeTables, OtherCodeTablesArePrefixFree) {
    std::vector<std::string> increments = {code_bits(VE_MACROBLOCK_ESCAPE)};
    for (int32_t i = 1; i <= 33; ++i) increments.push_back(code_bits(ve_vlc_address_increment[i]));
    expect_prefix_free(increments, "Table B-1");
    std::vector<std::string> cbp;
    for (int32_t i = 0; i < 64; ++i) cbp.push_back(code_bits(ve_vlc_cbp[i]));
    expect_prefix_free(cbp, "Table B-9");
    std::vector<std::string> motion = {code_bits(ve_vlc_motion_code[0])};
    for (int32_t i = 1; i <= 16; ++i) {
        motion.push_back(code_bits(ve_vlc_motion_code[i]) + "0");
        motion.push_back(code_bits(ve_vlc_motion_code[i]) + "1");
    }
    expect_prefix_free(motion, "Table B-10");
    std::vector<std::string> p, b;
    for (uint32_t e : ve_vlc_mb_type_p) {
        if (e) p.push_back(code_bits(e));
    }
    for (uint32_t e : ve_vlc_mb_type_b) {
        if (e) b.push_back(code_bits(e));
    }
    EXPECT_EQ(p.size(), 7u);
    EXPECT_EQ(b.size(), 11u);
    expect_prefix_free(p, "Table B-2");
    expect_prefix_free(b, "Table B-3");
}

TEST(VeTables, SampleCodes) {
    struct Case {
        const std::array<uint32_t, VE_VLC_RL_ENTRIES>* table;
        int32_t run, level;
        const char* bits;
    };
    const Case cases[] = {
        {&ve_vlc_b14, 0, 1, "110"},
        {&ve_vlc_b14, 1, 1, "0110"},
        {&ve_vlc_b14, 0, -2, "01001"},
        {&ve_vlc_b14, 31, 1, "00000000000110110"},
        {&ve_vlc_b14, 0, 40, "0000000000100000"},
        {&ve_vlc_b14, 6, 3, "00000000000101000"},
        {&ve_vlc_b15, 0, 1, "100"},
        {&ve_vlc_b15, 0, 5, "111010"},
        {&ve_vlc_b15, 0, -15, "111111111"},
        {&ve_vlc_b15, 9, 1, "11110000"},
        {&ve_vlc_b15, 2, 4, "00000011000"},
        {&ve_vlc_b15, 16, 1, "00000011010"},
        // Pairs without a code hold their escape: 000001, run, level.
        {&ve_vlc_b14, 2, 6, "000001000010000000000110"},
        {&ve_vlc_b14_mpeg1, 2, -6, "00000100001011111010"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(code_bits((*c.table)[size_t(ve_vlc_rl_index(c.level, c.run))]), c.bits)
            << "run " << c.run << " level " << c.level;
    }
    EXPECT_EQ(code_bits(ve_vlc_address_increment[33]), "00000011000");
    EXPECT_EQ(code_bits(ve_vlc_cbp[60]), "111");
    EXPECT_EQ(code_bits(ve_vlc_cbp[0]), "000000001");
    EXPECT_EQ(code_bits(ve_vlc_motion_code[16]), "0000001100");
    EXPECT_EQ(code_bits(ve_vlc_mb_type_b[VE_MB_QUANT | VE_MB_FORWARD | VE_MB_PATTERN]), "000011");
    // DC: size code, then the differential.
    EXPECT_EQ(code_bits(ve_dc_code_luma[2047 + 0]), "100");
    EXPECT_EQ(code_bits(ve_dc_code_chroma[2047 + 0]), "00");
    EXPECT_EQ(code_bits(ve_dc_code_luma[2047 - 1]), "000");
    EXPECT_EQ(code_bits(ve_dc_code_luma[2047 + 5]), "101101");
    EXPECT_EQ(code_bits(ve_dc_code_chroma[2047 - 5]), "110010");
    EXPECT_EQ(code_bits(ve_dc_code_luma[2047 + 1023]), "1111111101111111111");
    EXPECT_EQ(code_bits(ve_dc_code_chroma[2047 - 1024]), vt::B("1111111111 01111111111"));
}

TEST(VeTables, QuantiserScaleTables) {
    EXPECT_EQ(ve_qscale_nonlinear[25], 64);
    EXPECT_EQ(ve_qcode_nonlinear[62], 25);
    EXPECT_EQ(ve_qcode_nonlinear[63], 25);
    EXPECT_EQ(ve_qcode_nonlinear[26], 16);  // tie between 24 and 28: the lower code
    EXPECT_EQ(ve_qcode_nonlinear[27], 17);
    EXPECT_EQ(ve_qcode_nonlinear[31], 18);
    for (int32_t q = 109; q <= 112; ++q) EXPECT_EQ(ve_qcode_nonlinear[size_t(q)], 31);
    EXPECT_EQ(ve_qcode_nonlinear[1], 1);
    EXPECT_EQ(ve_qcode_linear[1], 1);
    EXPECT_EQ(ve_qcode_linear[9], 4);
    EXPECT_EQ(ve_qcode_linear[112], 31);
    EXPECT_EQ(ve_qcode_mpeg1[1], 2);
    EXPECT_EQ(ve_qcode_mpeg1[3], 2);
    EXPECT_EQ(ve_qcode_mpeg1[40], 20);
}

// --- Block writers ------------------------------------------------------------------------------

struct Blocks {
    alignas(16) int16_t v[384] = {};
};

struct WriteResult {
    std::string bits;
    int32_t end;
};

template <class Fn>
WriteResult write(Fn fn) {
    std::vector<uint32_t> buf(64, 0xDEADBEEF);
    buf[0] = 0;  // the invariant: bits past the position are zero
    const int32_t end = fn(buf.data());
    return {vt::bit_string(buf.data(), 0, end), end};
}

uint32_t dc0(bool chroma) { return chroma ? ve_dc_code_chroma[2047] : ve_dc_code_luma[2047]; }

TEST(VeBlockWriters, IntraDcOnly) {
    Blocks b;
    const uint32_t dc[6] = {dc0(false), dc0(false), dc0(false), dc0(false), dc0(true), dc0(true)};
    // MPEG-2: DC code, end of block 0110.
    WriteResult r =
        write([&](uint32_t* buf) { return ve_put_intra_blocks_zigzag(buf, 0, dc, b.v); });
    EXPECT_EQ(r.bits, vt::B("1000110 1000110 1000110 1000110 000110 000110"));
    // MPEG-1: end of block 10.
    r = write([&](uint32_t* buf) { return ve_put_intra_blocks_mpeg1(buf, 0, dc, b.v); });
    EXPECT_EQ(r.bits, vt::B("10010 10010 10010 10010 0010 0010"));
}

TEST(VeBlockWriters, NonIntraFirstCoefficient) {
    Blocks b;
    b.v[0] = -1;
    WriteResult r = write([&](uint32_t* buf) { return ve_put_b_blocks_zigzag(buf, 0, b.v, 32); });
    EXPECT_EQ(r.bits, vt::B("11 10"));
    b.v[0] = 0;
    b.v[1] = 1;  // scan position 1 of both scans
    r = write([&](uint32_t* buf) { return ve_put_b_blocks_zigzag(buf, 0, b.v, 32); });
    EXPECT_EQ(r.bits, vt::B("0110 10"));
    b.v[1] = 0;
    b.v[8] = 1;  // scan position 1 of the alternate scan, 2 of the zigzag scan
    r = write([&](uint32_t* buf) { return ve_put_b_blocks_alt(buf, 0, b.v, 32); });
    EXPECT_EQ(r.bits, vt::B("0110 10"));
    r = write([&](uint32_t* buf) { return ve_put_b_blocks_zigzag(buf, 0, b.v, 32); });
    EXPECT_EQ(r.bits, vt::B("01010 10"));
    // A first coefficient other than +-1 takes the table code of run 0.
    b.v[8] = 0;
    b.v[0] = 2;
    r = write([&](uint32_t* buf) { return ve_put_b_blocks_zigzag(buf, 0, b.v, 32); });
    EXPECT_EQ(r.bits, vt::B("01000 10"));
}

TEST(VeBlockWriters, Escapes) {
    Blocks b;
    // 41 at run 0, MPEG-2.
    b.v[0] = 41;
    WriteResult r = write([&](uint32_t* buf) { return ve_put_b_blocks_zigzag(buf, 0, b.v, 32); });
    EXPECT_EQ(r.bits, vt::B("000001 000000 000000101001 10"));
    // MPEG-2 intra level 3000 is written as 2047 and the block keeps 2047.
    Blocks i;
    i.v[1] = 3000;
    const uint32_t dc[6] = {dc0(false), dc0(false), dc0(false), dc0(false), dc0(true), dc0(true)};
    r = write([&](uint32_t* buf) { return ve_put_intra_blocks_zigzag(buf, 0, dc, i.v); });
    EXPECT_EQ(r.bits.substr(0, 3 + 24), vt::B("100 000001 000000 011111111111"));
    EXPECT_EQ(i.v[1], 2047);
    i.v[1] = -3000;
    r = write([&](uint32_t* buf) { return ve_put_intra_blocks_zigzag(buf, 0, dc, i.v); });
    EXPECT_EQ(i.v[1], -2047);
    // MPEG-1: 200 and -200 at run 3 (28-bit forms), 300 clamped to 255.
    Blocks m;
    m.v[ve_zigzag_scan[3]] = 200;
    r = write([&](uint32_t* buf) { return ve_put_b_blocks_mpeg1(buf, 0, m.v, 32); });
    EXPECT_EQ(r.bits, vt::B("000001 000011 00000000 11001000 10"));
    m.v[ve_zigzag_scan[3]] = -200;
    r = write([&](uint32_t* buf) { return ve_put_b_blocks_mpeg1(buf, 0, m.v, 32); });
    EXPECT_EQ(r.bits, vt::B("000001 000011 10000000 00111000 10"));
    m.v[ve_zigzag_scan[3]] = -128;
    r = write([&](uint32_t* buf) { return ve_put_b_blocks_mpeg1(buf, 0, m.v, 32); });
    EXPECT_EQ(r.bits, vt::B("000001 000011 10000000 10000000 10"));
    m.v[ve_zigzag_scan[3]] = 300;
    r = write([&](uint32_t* buf) { return ve_put_b_blocks_mpeg1(buf, 0, m.v, 32); });
    EXPECT_EQ(r.bits, vt::B("000001 000011 00000000 11111111 10"));
    EXPECT_EQ(m.v[ve_zigzag_scan[3]], 255);
    // A run of 32 zeros before a level of 1.
    Blocks z;
    z.v[ve_zigzag_scan[32]] = 1;
    r = write([&](uint32_t* buf) { return ve_put_b_blocks_zigzag(buf, 0, z.v, 32); });
    EXPECT_EQ(r.bits, vt::B("000001 100000 000000000001 10"));
}

// The levels are written in scan order with the right runs, whatever positions are coded: each
// raster position alone, and random sets of positions (dense and sparse), in both scans.
TEST(VeBlockWriters, LevelsFollowTheScan) {
    struct Scan {
        const char* name;
        const uint8_t* order;
        int32_t (*writer)(uint32_t*, int32_t, int16_t*, int32_t);
    };
    const Scan scans[] = {{"zigzag", ve_zigzag_scan, ve_put_b_blocks_zigzag},
                          {"alternate", ve_alternate_scan, ve_put_b_blocks_alt}};
    // The expected string, from the tables: level 2 or -3 at the first position avoids its
    // short form.
    auto expected = [](const uint8_t* order, const Blocks& b) {
        std::string bits;
        int32_t next = 0;
        for (int32_t p = 0; p < 64; ++p) {
            const int32_t level = b.v[order[p]];
            if (level == 0) continue;
            const int32_t run = p - next;
            bits += run < 32 ? code_bits(ve_vlc_b14[size_t(ve_vlc_rl_index(level, run))])
                             : code_bits(ve_escape_mpeg2(run, level));
            next = p + 1;
        }
        return bits + "10";
    };
    uint32_t seed = 12345;
    for (const Scan& scan : scans) {
        SCOPED_TRACE(scan.name);
        for (int32_t r = 0; r < 64; ++r) {
            Blocks b;
            b.v[r] = r == 0 ? 2 : -3;
            const WriteResult w =
                write([&](uint32_t* buf) { return scan.writer(buf, 0, b.v, 32); });
            EXPECT_EQ(w.bits, expected(scan.order, b)) << "raster position " << r;
        }
        for (int32_t density : {2, 8, 32, 60}) {
            for (int32_t round = 0; round < 20; ++round) {
                Blocks b;
                for (int32_t r = 0; r < 64; ++r) {
                    seed = seed * 1664525u + 1013904223u;
                    if (int32_t(seed >> 26) < density)
                        b.v[r] = int16_t(r % 2 ? -2 - r % 3 : 2 + r % 5);
                }
                const WriteResult w =
                    write([&](uint32_t* buf) { return scan.writer(buf, 0, b.v, 32); });
                EXPECT_EQ(w.bits, expected(scan.order, b)) << "density " << density;
            }
        }
    }
}

TEST(VeBlockWriters, CodedBlockPatternSelectsBlocks) {
    Blocks b;
    for (int32_t k = 0; k < 6; ++k) b.v[64 * k] = 1;
    const WriteResult r =
        write([&](uint32_t* buf) { return ve_put_b_blocks_zigzag(buf, 0, b.v, 0b100001); });
    EXPECT_EQ(r.bits, vt::B("10 10 10 10"));
}

TEST(VeBlockWriters, PWritersDequantiseWithMismatchControl) {
    int16_t row[64];
    for (int16_t& m : row) m = 16;
    Blocks b;
    b.v[0] = 1;
    b.v[1] = 1;
    write([&](uint32_t* buf) { return ve_put_p_blocks_zigzag(buf, 0, b.v, 32, row); });
    EXPECT_EQ(b.v[0], 1);  // (3 x 16) / 32
    EXPECT_EQ(b.v[1], 1);
    EXPECT_EQ(b.v[63], 1);  // the sum 2 is even
    Blocks m;
    m.v[0] = 1;
    m.v[1] = 1;
    write([&](uint32_t* buf) { return ve_put_p_blocks_mpeg1(buf, 0, m.v, 32, row); });
    EXPECT_EQ(m.v[0], 1);
    EXPECT_EQ(m.v[1], 1);
    EXPECT_EQ(m.v[63], 0);  // no mismatch control in MPEG-1
    // MPEG-1 keeps values odd: (2 x 2 + 1) x 16 / 32 = 2 becomes 1; -2 becomes -1.
    Blocks o;
    o.v[0] = 2;
    o.v[2] = -2;
    write([&](uint32_t* buf) { return ve_put_p_blocks_mpeg1(buf, 0, o.v, 32, row); });
    EXPECT_EQ(o.v[0], 1);
    EXPECT_EQ(o.v[2], -1);
    // An odd sum leaves coefficient 63 alone; a coded coefficient 63 is itself toggled.
    Blocks s;
    s.v[0] = 2;   // (5 x 16) / 32 = 2
    s.v[63] = 3;  // (7 x 16) / 32 = 3: sum 5, odd
    write([&](uint32_t* buf) { return ve_put_p_blocks_alt(buf, 0, s.v, 32, row); });
    EXPECT_EQ(s.v[0], 2);
    EXPECT_EQ(s.v[63], 3);
    s.v[0] = 2;
    s.v[63] = 2;  // 2 and (5 x 16) / 32 = 2: sum 4 even, 2 becomes 3
    write([&](uint32_t* buf) { return ve_put_p_blocks_alt(buf, 0, s.v, 32, row); });
    EXPECT_EQ(s.v[63], 3);
}

TEST(VeBlockWriters, DequantisationSaturatesLikeDecoders) {
    // The largest weights and quantiser: the products exceed 16 bits; MPEG saturates the
    // reconstructed value to -2048..2047 (wrapping would give the reference a value no decoder
    // produces).
    int16_t row[64];
    for (int16_t& m : row) m = int16_t(255 * 112);
    Blocks b;
    b.v[0] = 2047;
    b.v[1] = -2047;
    write([&](uint32_t* buf) { return ve_put_p_blocks_zigzag(buf, 0, b.v, 32, row); });
    EXPECT_EQ(b.v[0], 2047);
    EXPECT_EQ(b.v[1], -2048);
    EXPECT_EQ(b.v[63], 0);  // the sum -1 is odd: no toggle
    for (int16_t& m : row) m = int16_t(255 * 62);
    Blocks m1;
    m1.v[0] = 255;
    m1.v[1] = -255;
    write([&](uint32_t* buf) { return ve_put_p_blocks_mpeg1(buf, 0, m1.v, 32, row); });
    EXPECT_EQ(m1.v[0], 2047);
    EXPECT_EQ(m1.v[1], -2048);
}

TEST(VeBlockWriters, KeepsBitsBeforeThePositionAndClearsTheNextWord) {
    Blocks b;
    b.v[0] = 1;
    std::vector<uint32_t> buf(8, 0xFFFFFFFF);
    buf[0] = 0xA0000000;  // three bits 101 already written
    buf[1] = 0;
    const int32_t end = ve_put_b_blocks_zigzag(buf.data(), 3, b.v, 32);
    EXPECT_EQ(end, 3 + 4);
    EXPECT_EQ(vt::bit_string(buf.data(), 0, 32), "1011010" + std::string(25, '0'));
    EXPECT_EQ(buf[1], 0u);
}

}  // namespace
