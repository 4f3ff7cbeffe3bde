// The frame block's layout and growth, and the running time code of the frame feed.
#include <gtest/gtest.h>

#include "NolServ.h"
#include "frame_buffers.h"

namespace {

nol::FrameGeometry Geometry(int w, int h, int src_w, int src_h, int sy = 0, int dy = 0) {
    nol::FrameGeometry g{};
    g.ve_w = w;
    g.ve_h = h;
    g.ve_ofs_lines = 1;
    g.src_y = sy;
    g.dst_y = dy;
    g.src_step = 2 * src_w;
    g.src_height = src_h;
    return g;
}

TEST(FrameLayout, StandardDefinitionYuy2) {
    nol::FrameLayout l{};
    ASSERT_TRUE(nol::ComputeFrameLayout(Geometry(720, 480, 720, 480), &l));
    EXPECT_EQ(l.pitch, 1472);
    EXPECT_EQ(l.lines, 512);
    EXPECT_EQ(l.top_lines, 2);
    EXPECT_EQ(l.bottom_lines, 2);
    EXPECT_EQ(l.ring_bytes, 1472u * 514u);
    EXPECT_EQ(l.guard_bytes, 1472u * 2u);
    EXPECT_EQ(l.source_bytes, 1440u * 480u);
    // The work frames take a resized RGB32 picture of 720 x 512 lines.
    EXPECT_EQ(l.work_bytes, 4u * 720u * 512u);
    EXPECT_EQ(l.total_bytes,
              l.source_bytes + 2 * l.work_bytes + 128 * (l.guard_bytes + l.ring_bytes));
}

// The ring holds every line MPEG-2 codes (32-line units), also where the line-count rule adds no
// lines (heights of 16 modulo 64), and the work frames hold the largest thing written into them.
TEST(FrameLayout, LinesAndWorkFramesCoverWhatIsWritten) {
    struct Case {
        int h, src_w, src_h, step;
        int lines;
    } cases[] = {
        {464, 720, 464, 1440, 480}, {528, 720, 528, 1440, 544}, {480, 720, 480, 1440, 512},
        {576, 720, 576, 1440, 576}, {240, 352, 240, 704, 272},  {480, 1920, 1080, 5760, 576},
    };
    for (const Case& c : cases) {
        nol::FrameGeometry g = Geometry(c.h == 240 ? 352 : 720, c.h, c.src_w, c.src_h);
        g.src_step = c.step;
        nol::FrameLayout l{};
        ASSERT_TRUE(nol::ComputeFrameLayout(g, &l)) << c.h;
        EXPECT_EQ(l.lines, c.lines) << c.h;
        EXPECT_GE(l.ring_bytes, size_t(2 * g.ve_w) * size_t((c.h + 31) / 32 * 32 + 2)) << c.h;
        EXPECT_GE(l.work_bytes, size_t(c.step) * size_t(c.src_h)) << c.h;  // oriented source
        EXPECT_GE(l.work_bytes, size_t(4 * g.ve_w) * size_t(c.h)) << c.h;  // RGB32 resize
    }
}

TEST(FrameLayout, GuardLinesAndTallSources) {
    nol::FrameLayout l{};
    // Guard lines follow the regions, within 2..6; a source taller than 576 lines still sizes
    // the ring for at most 576 lines.
    ASSERT_TRUE(nol::ComputeFrameLayout(Geometry(720, 576, 1920, 1080, 20, 4), &l));
    EXPECT_EQ(l.top_lines, 6);
    EXPECT_EQ(l.bottom_lines, 5);
    EXPECT_EQ(l.lines, 576);
    EXPECT_GE(l.ring_bytes, size_t(2 * 720) * (576 + 2));
    EXPECT_EQ(l.source_bytes, size_t(3840) * 1080);
    EXPECT_FALSE(nol::ComputeFrameLayout(Geometry(0, 480, 720, 480), &l));
    EXPECT_FALSE(nol::ComputeFrameLayout(Geometry(720, 480, 40000, 30000), &l));  // too large
}

TEST(FrameBuffers, GrowOnlyAndAligned) {
    nol::FrameBuffers f;
    ASSERT_EQ(f.Allocate(Geometry(720, 576, 720, 576)), S_OK);
    const size_t big = f.block_size();
    for (int i = 0; i < nol::kRingSlots; ++i)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(f.ring_buffer(i)) % 128, 0u) << i;
    // A smaller picture keeps the block.
    ASSERT_EQ(f.Allocate(Geometry(352, 240, 352, 240)), S_OK);
    EXPECT_EQ(f.block_size(), big);
    // A larger source replaces it.
    ASSERT_EQ(f.Allocate(Geometry(720, 576, 1920, 1080)), S_OK);
    EXPECT_GT(f.block_size(), big);
    // A block that cannot be had leaves the old one in place.
    const size_t now = f.block_size();
    uint8_t* src = f.source_frame();
    EXPECT_EQ(f.Allocate(Geometry(720, 576, 40000, 30000)), E_OUTOFMEMORY);
    EXPECT_EQ(f.block_size(), now);
    EXPECT_EQ(f.source_frame(), src);
    EXPECT_EQ(f.Allocate(Geometry(720, 576, 0, 0)), E_INVALIDARG);
}

TEST(FrameBuffers, BlackFill) {
    std::vector<uint8_t> b(64, 0xEE);
    nol::FillBlack422(b.data(), 16, 10, 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(b[size_t(16 * y + x)], (x % 2 == 0) ? 16 : 128) << y << "," << x;
        for (int x = 10; x < 16; ++x) EXPECT_EQ(b[size_t(16 * y + x)], 0xEE);
    }
    EXPECT_EQ(b[48], 0xEE);
}

TEST(Timecode, Advance) {
    struct Case {
        TimeCode from;
        int rate;
        bool drop;
        TimeCode to;
    };
    const Case cases[] = {
        {MakeTimeCode(1, 0, 0, 0), 30, false, MakeTimeCode(1, 0, 0, 1)},
        {MakeTimeCode(1, 0, 0, 23), 24, false, MakeTimeCode(1, 0, 1, 0)},
        {MakeTimeCode(1, 0, 59, 24), 25, false, MakeTimeCode(1, 1, 0, 0)},
        {MakeTimeCode(1, 59, 59, 29), 30, false, MakeTimeCode(2, 0, 0, 0)},
        // Drop-frame: frames 0 and 1 are skipped at each minute but every tenth.
        {MakeTimeCode(0, 0, 59, 29), 30, true, MakeTimeCode(0, 1, 0, 2)},
        {MakeTimeCode(0, 9, 59, 29), 30, true, MakeTimeCode(0, 10, 0, 0)},
        {MakeTimeCode(0, 1, 0, 2), 30, true, MakeTimeCode(0, 1, 0, 3)},
        {MakeTimeCode(0, 59, 59, 29), 30, true, MakeTimeCode(1, 0, 0, 0)},
        {MakeTimeCode(23, 59, 59, 29), 30, false, MakeTimeCode(24, 0, 0, 0)},  // no wrap
        {MakeTimeCode(1, 0, 0, 49), 50, false, MakeTimeCode(1, 0, 1, 0)},
    };
    for (const Case& c : cases) {
        const TimeCode got = nol::AdvanceTimecode(c.from, c.rate, c.drop);
        EXPECT_EQ(TimeCodeToWord(got), TimeCodeToWord(c.to))
            << std::hex << TimeCodeToWord(c.from) << " rate " << c.rate;
    }
}

}  // namespace
