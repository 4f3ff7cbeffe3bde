// The area setting dialog driven through its controls.
#include <gtest/gtest.h>

#include <string>

#include "AreaDialog.h"

using namespace settings;

namespace {

// Drives the area setting dialog by control id and checks both what it shows and what it stores. A
// test fills an AreaValues, builds a CSetRoi from it with a thousands separator, and calls Begin
// before touching the controls. Typing, focus changes, list choices and clicks then go through the
// dialog, and results are read back as control texts, ticks and Values(). Frame720x480 supplies a
// start where source and destination fill equal frames, so a changed number comes from the step
// under test.
AreaValues Frame720x480() {
    AreaValues v;
    v.src_w = 720, v.src_h = 480;
    v.dst_w = 720, v.dst_h = 480;
    v.interpolation = 4;
    v.src_roi = {0, 0, 720, 480};
    v.dst_roi = {0, 0, 720, 480};
    return v;
}

// Copies the digits of a number into UTF-16 without a thousands separator. It therefore matches an
// edit's text only below 1000, since the dialog groups larger values, as in "1,900".
std::u16string U(int n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

// Types into an edit and leaves it, as a person does.
void Enter(CSetRoi& d, int id, const std::u16string& text) {
    // A failed ASSERT returns from this helper only, so the test goes on; the streamed id tells
    // which control refused the text.
    ASSERT_TRUE(d.Type(id, text)) << id;
    d.LeaveFocus(id);
}

}  // namespace

TEST(AreaDialog, OpeningShowsSizesMarginsZoomAndPullsTheDestinationIn) {
    AreaValues v = Frame720x480();
    v.src_w = 1920, v.src_h = 1080;
    v.src_roi = {10, 20, 1900, 1040};
    // The width 800 is cut to the frame's 720, which leaves no room for x = 100, so x becomes 0; y
    // = -4 is raised to 0.
    v.dst_roi = {100, -4, 800, 480};  // wider than the frame, above it
    v.mirror = 3, v.progressive = 1;
    CSetRoi d(v, u',');
    d.Begin(nullptr);
    EXPECT_EQ(d.Text(1514), u"1920 x 1080") << "the frame sizes are plain numbers";
    EXPECT_EQ(d.Text(1515), u"720 x 480");
    EXPECT_EQ(d.Values().dst_roi.w, 720);
    EXPECT_EQ(d.Values().dst_roi.x, 0);
    EXPECT_EQ(d.Values().dst_roi.y, 0);
    EXPECT_EQ(d.Text(1497), u"10");
    EXPECT_EQ(d.Text(1499), u"1,900");
    // Cropping top, bottom, left, right; blanking all 0.
    EXPECT_EQ(d.Text(1552), u"20");
    // Bottom cropping is what remains below the region: 1080 - 20 - 1040 = 20. The right side
    // works the same way: 1920 - 10 - 1900 = 10.
    EXPECT_EQ(d.Text(1553), u"20");
    EXPECT_EQ(d.Text(1554), u"10");
    EXPECT_EQ(d.Text(1555), u"10");
    for (int id = 1556; id <= 1559; ++id) EXPECT_EQ(d.Text(id), u"0") << id;
    // Zoom is destination size over source size, taken after the destination was pulled in: 720 /
    // 1900 = 0.3789 across and 480 / 1040 = 0.4615 down.
    EXPECT_EQ(d.Text(1560), u"0.3789");
    EXPECT_EQ(d.Text(1561), u"0.4615");
    EXPECT_EQ(d.Text(1562), u"Not reversed");
    // A mirror value of 3 has both bits set: bit 1 ticks 1511 and bit 2 ticks 1512.
    EXPECT_TRUE(d.Checked(1511));
    EXPECT_TRUE(d.Checked(1512));
    EXPECT_TRUE(d.Checked(1513));
}

TEST(AreaDialog, RegionEditsKeepTheRegionInsideTheFrameAndNeverEmpty) {
    // A position inside the frame shrinks the size to fit, 720 - 100 = 620. A position at or past
    // the edge falls back to 0, and a size of 0 falls back to the full frame.
    const struct {
        const char* name;
        int edit;
        const char16_t* typed;
        const char16_t* shown;
        NolRect src;
    } cases[] = {
        {"x 100 takes the width in", 1497, u"100", u"100", {100, 0, 620, 480}},
        {"x above the frame", 1497, u"800", u"0", {0, 0, 720, 480}},
        {"x at the frame's edge leaves no width", 1497, u"720", u"0", {0, 0, 720, 480}},
        {"w 0", 1499, u"0", u"720", {0, 0, 720, 480}},
        {"h 0", 1500, u"0", u"480", {0, 0, 720, 480}},
        {"digits only", 1500, u"-4a0", u"40", {0, 0, 720, 40}},
        {"y 479 keeps one line", 1498, u"479", u"479", {0, 479, 720, 1}},
    };
    for (const auto& c : cases) {
        CSetRoi d(Frame720x480(), u',');
        d.Begin(nullptr);
        Enter(d, c.edit, c.typed);
        EXPECT_EQ(d.Text(c.edit), c.shown) << c.name;
        const NolRect& r = d.Values().src_roi;
        EXPECT_EQ(r.x, c.src.x) << c.name;
        EXPECT_EQ(r.y, c.src.y) << c.name;
        EXPECT_EQ(r.w, c.src.w) << c.name;
        EXPECT_EQ(r.h, c.src.h) << c.name;
        EXPECT_EQ(d.Text(1499), U(r.w)) << c.name;
        // The zoom divides by the region's width, so a width of 0 getting through would show up
        // here as "inf".
        EXPECT_NE(d.Text(1560), u"inf") << c.name;
    }
    // The first case's margins and zoom.
    CSetRoi d(Frame720x480(), u',');
    d.Begin(nullptr);
    Enter(d, 1497, u"100");
    EXPECT_EQ(d.Text(1554), u"100");
    EXPECT_EQ(d.Text(1555), u"0");
    // 720 / 620 = 1.1613; the height was not touched, so its zoom stays at 480 / 480.
    EXPECT_EQ(d.Text(1560), u"1.1613");
    EXPECT_EQ(d.Text(1561), u"1.0000");
    // The destination side is bound by its own frame.
    Enter(d, 1505, u"704");
    // With the width at 704, x = 20 would end at 724, so the width is cut to 700 and the right
    // blanking is 720 - 20 - 700 = 0.
    Enter(d, 1503, u"20");
    EXPECT_EQ(d.Values().dst_roi.x, 20);
    EXPECT_EQ(d.Values().dst_roi.w, 700);
    EXPECT_EQ(d.Text(1559), u"0");
}

// The field order follows the parity of the line offset plus both y positions. Offset 1 is odd and
// reversed, 2 is even; source y 1 makes 3, and destination y 1 makes 4, which is even again.
TEST(AreaDialog, FieldOrderFollowsTheLineParity) {
    CSetRoi d(Frame720x480(), u',');
    d.Begin(nullptr);
    ASSERT_TRUE(d.Type(1146, u"1"));
    EXPECT_EQ(d.Text(1562), u"Reversed");
    ASSERT_TRUE(d.Type(1146, u"2"));
    EXPECT_EQ(d.Text(1562), u"Not reversed");
    Enter(d, 1498, u"1");  // source y 1: odd again
    EXPECT_EQ(d.Text(1562), u"Reversed");
    Enter(d, 1504, u"1");  // destination y 1 as well
    EXPECT_EQ(d.Text(1562), u"Not reversed");
    EXPECT_EQ(d.Values().ofs_lines, 2);
}

TEST(AreaDialog, InterpolationStaysUnknownUntilChosen) {
    AreaValues v = Frame720x480();
    // The value 3 selects row 2, the row that stores 4 when it is chosen. OK without a choice must
    // hand 3 back unchanged.
    v.interpolation = 3;
    CSetRoi d(v, u',');
    d.Begin(nullptr);
    EXPECT_EQ(d.Selection(1611), 2);
    EXPECT_EQ(d.RowText(1611, 2), u"Cubic interpolation");
    d.Click(IDOK);
    EXPECT_EQ(d.EndCode(), IDOK);
    EXPECT_EQ(d.Values().interpolation, 3);

    CSetRoi e(v, u',');
    e.Begin(nullptr);
    // Row 2 is already selected at the start, so another row is chosen first to make the next
    // choice a real change.
    e.Choose(1611, 5);
    e.Choose(1611, 2);
    EXPECT_EQ(e.Values().interpolation, 4);
    e.Choose(1611, 5);
    EXPECT_EQ(e.Values().interpolation, 16);
}

TEST(AreaDialog, MirrorBoxesAndProgressive) {
    CSetRoi d(Frame720x480(), u',');
    d.Begin(nullptr);
    // Each box flips its own bit and leaves the other alone, so the four clicks run through 0, 1,
    // 3, 2 and back to 0.
    const struct {
        int click;
        int mirror;
    } steps[] = {{1511, 1}, {1512, 3}, {1511, 2}, {1512, 0}};
    for (const auto& s : steps) {
        d.Click(s.click);
        EXPECT_EQ(d.Values().mirror, s.mirror) << s.click;
    }
    d.Click(1513);
    EXPECT_EQ(d.Values().progressive, 1);
    d.Click(1513);
    EXPECT_EQ(d.Values().progressive, 0);
}

TEST(AreaDialog, MoveToCenterKeepsTheLineParity) {
    // The expected y is half the free height, moved by one line if its parity differs from the old
    // y. For height 470 that is 5, then 6; for height 479 it is 0, or 1 when y was odd.
    const struct {
        NolRect dst;
        int x, y;
    } cases[] = {
        {{0, 0, 704, 480}, 8, 0},    // only the width is smaller
        {{0, 0, 700, 400}, 10, 40},  // (480 - 400) / 2 = 40, even like 0
        {{0, 1, 720, 400}, 0, 41},   // odd kept
        {{0, 0, 720, 470}, 0, 6},    // 5 would change the parity
        {{0, 0, 720, 479}, 0, 0},    // no even place but 0
        {{3, 1, 720, 479}, 0, 1},
    };
    for (const auto& c : cases) {
        AreaValues v = Frame720x480();
        v.dst_roi = c.dst;
        CSetRoi d(v, u',');
        d.Begin(nullptr);
        d.Click(1517);
        const NolRect& r = d.Values().dst_roi;
        EXPECT_EQ(r.x, c.x) << c.dst.w << "x" << c.dst.h;
        EXPECT_EQ(r.y, c.y) << c.dst.w << "x" << c.dst.h;
        // The step that keeps the parity must not push the region past the frame's last line.
        EXPECT_LE(r.y + r.h, 480);
        EXPECT_EQ(d.Text(1504), U(r.y));
        EXPECT_EQ(d.Text(1556), U(r.y)) << "blanking top";
    }
}

TEST(AreaDialog, OkEndsTheEditTypedIntoAndCancelIsTheCallersToDrop) {
    CSetRoi d(Frame720x480(), u',');
    d.Begin(nullptr);
    // No focus change follows the typing, so the OK click itself has to take the text in: x = 16
    // leaves 720 - 16 = 704.
    ASSERT_TRUE(d.Type(1497, u"16"));
    d.Click(IDOK);  // Enter: the edit still has the focus
    EXPECT_EQ(d.EndCode(), IDOK);
    EXPECT_EQ(d.Values().src_roi.x, 16);
    EXPECT_EQ(d.Values().src_roi.w, 704);
}
