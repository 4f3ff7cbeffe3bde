// Job item and template records: defaults, copies, conversions, picture-setting times and the
// pulldown phase list.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "Cadence.h"
#include "JobItem.h"
#include "ParamFields.h"
#include "model_test_util.h"

namespace {

// Checks the item and template records in memory, without a registry. Items start from their
// defaults or from seeded random values, go through a copy, an assignment or a template
// conversion, and are compared field by field or as raw bytes. The later tests fix a rate, a
// reference label and its frame, since picture-setting labels and phase labels are both worked out
// from these three. The phase tests write labels from frames and read them back; a zero timecode
// ends such a list, so the entry after the last one matters as much as the entries themselves.
std::u16string Str(const char16_t* s) { return std::u16string(s, u16len(s)); }

TEST(JobItemRecord, Defaults) {
    auto item = std::make_unique<JobItem>();
    // The NolParam image is the start of the item (the server takes it as its parameters).
    EXPECT_EQ(static_cast<void*>(static_cast<NolParam*>(item.get())),
              static_cast<void*>(item.get()));
    const struct {
        const char* name;
        int value;
    } ints[] = {{"xe_drop_frame", 0},
                {"xe_exec_mode", 0},
                {"xe_ps_pkt_siz", 2048},
                {"ve_w", 720},
                {"ve_h", 480},
                {"ve_ofs_lines", 1},
                {"ve_exec_mode", 1},
                {"ve_CBR_brate_avg_idx", 15000},
                {"ve_OPV_brate_min_idx", 5000},
                {"ve_OPV_brate_max_idx", 22500},
                {"ve_OPV_q_factor_idx", 60},
                {"ve_VBR_VBR_CBR", 30},
                {"ve_P_cnt", 4},
                {"ve_B_cnt", 2},
                {"ve_GOP_cnt", 15},
                {"ve_ASR", 2},
                {"ve_frate_idx", 4},
                {"ve_rate_conv", 1},
                {"ve_i32_pulldown_prg_thres", 80},
                {"ve_i32_pulldown_rpt_thres", 90},
                {"ve_i32_pulldown_rpt_val_thres", 6},
                {"ve_interpolation", 4},
                {"ve_seq_dpy_ext_video_format", 2},
                {"ve_seq_dpy_ext_color_primaries", 6},
                {"ve_seq_dpy_ext_display_w", 720},
                {"ve_seq_dpy_ext_display_h", 480},
                {"ve_VBR_pass", 3},
                {"ae_exec_mode", 2},
                {"ae_mpg_mode", 2},
                {"ae_mpg_brate", 224},
                {"ae_mpg_brate_idx", 6},
                {"ae_sample_freq", 48000},
                {"xe_file_enable", 1},
                {"ae_file_enable", 1},
                {"vi_file_enable", 0},
                {"xe_ref_frm", 0}};
    // Each name must be in the field table, because the result of the look-up is dereferenced
    // unchecked, and must be of kind Int32, because the accessor returns an untyped pointer that
    // is cast to int here.
    for (const auto& c : ints)
        EXPECT_EQ(*static_cast<int*>(FindParamField(c.name)->item(*item)), c.value) << c.name;
    EXPECT_EQ(item->xe_TCi, MakeTimeCode(1, 0, 0, 0));
    EXPECT_EQ(item->xe_ref_tc, MakeTimeCode(1, 0, 0, 0));
    EXPECT_EQ(item->ve_src_roi.w, 720);
    EXPECT_EQ(item->ve_dst_roi.h, 480);
    EXPECT_EQ(item->pic0.q_char_f, 16);
    EXPECT_EQ(item->pic0.h_filter_strength, 100);
    EXPECT_EQ(item->pic0.fill_C_val, 128);
    EXPECT_EQ(item->pic0.fill_lines_bottom, 30);
    EXPECT_EQ(item->ve_qmat_intra[0], 8);
    EXPECT_EQ(item->ve_qmat_intra[63], 83);
    EXPECT_EQ(item->ve_qmat_inter[0], 16);
    EXPECT_EQ(item->ve_qmat_inter[63], 33);
    EXPECT_EQ(Str(item->pic0_name), u"Natural 3");
    EXPECT_EQ(Str(item->title), u"");
    // The current converter is a member of the same item, so the pointer is only good for this
    // object; copies have to point at their own member.
    EXPECT_EQ(item->cur_conv, &item->tc_conv.tc30_4004);
    EXPECT_EQ(item->src_rate_num, 10u);
    EXPECT_EQ(item->src_rate_den, 120000u);
    EXPECT_EQ(item->src_list, nullptr);
    EXPECT_EQ(item->ve_i32_cnt, 0);

    // The template defaults are the same values.
    TemplateParams t;
    // The filler makes a byte that SetDefaults leaves unwritten show up as 0x5A in the byte
    // comparison below, instead of passing by luck on zeroed memory.
    std::memset(&t, 0x5A, sizeof t);
    t.SetDefaults();
    TemplateParams from_item;
    TemplateFromJobItem(*item, from_item);
    EXPECT_EQ(std::memcmp(&t, &from_item, sizeof t), 0);
}

// Random values in every field the template record carries.
void Randomise(JobItem& item, std::mt19937& rng) {
    // The table also lists fields without a place in the template, such as the rectangles, so
    // these get random values too.
    for (const ParamField& f : ParamFieldTable()) {
        void* p = f.item(item);
        switch (f.kind) {
            case FieldKind::Int32:
                *static_cast<int*>(p) = int(rng());
                break;
            case FieldKind::TimeCode:
                *static_cast<TimeCode*>(p) =
                    MakeTimeCode(rng() % 24, rng() % 60, rng() % 60, rng() % 30);
                break;
            case FieldKind::Text: {
                auto* t = static_cast<char16_t*>(p);
                // The length is at most units - 1, which leaves room for the terminator: 32 units
                // give 0 to 31 letters. Units behind the terminator keep their old contents, and
                // the round-trip test compares those as well.
                const size_t n = rng() % f.units;
                for (size_t i = 0; i < n; ++i) t[i] = char16_t(u'a' + rng() % 26);
                t[n] = 0;
                break;
            }
            case FieldKind::Matrix:
                for (int i = 0; i < 64; ++i) static_cast<unsigned char*>(p)[i] = uint8_t(rng());
                break;
            case FieldKind::Rect:
                *static_cast<NolRect*>(p) = NolRect{int(rng()), int(rng()), int(rng()), int(rng())};
                break;
        }
    }
    // The base picture setting has its own field table, so the loop above does not reach its
    // members.
    for (const PictField& f : PictBodyFields()) SetPictField(item.pic0, f, int(rng()));
}

TEST(JobItemRecord, CopyAndAssignmentOwnConvertersAndNoSharedList) {
    std::mt19937 rng(7);
    auto a = std::make_unique<JobItem>();
    Randomise(*a, rng);
    // Randomise has left an arbitrary rate here, so a known one is set before the converter is
    // chosen from it. Rate 3 selects tc25_4800, which differs from the default tc30_4004 and so
    // shows whether a copy chose again.
    a->ve_frate_idx = 3;
    SelectTimeConverter(*a);
    a->ve_i32_cnt = 2;
    a->ve_i32[1].f1 = 77;
    a->ve_pos_cnt = 1;
    a->ve_pos[0].tc = MakeTimeCode(1, 2, 3, 4);
    u16copy(a->pic_name[5], kPictNameChars, u"five");
    a->pic[5].q_char_f = 9;
    a->src_rate_num = 25;
    a->src_rate_den = 120000;
    FakeClipList* list = FakeClipList::Make();
    list->Add();
    list->Add();
    list->Add();
    // The item takes over the list and releases it when it is destroyed; the count of living lists
    // at the end of the test depends on this.
    a->SetSourceList(list);
    const int alive = FakeClipList::Alive();

    auto b = std::make_unique<JobItem>(*a);
    EXPECT_EQ(b->src_list, nullptr);
    // A pointer copied as it stands would lead into the first item and dangle once that one is
    // gone.
    EXPECT_EQ(b->cur_conv, &b->tc_conv.tc25_4800);
    // Equal bytes are possible only because the two pointers that differ between the items,
    // src_list and cur_conv, lie outside the NolParam part.
    EXPECT_EQ(std::memcmp(static_cast<NolParam*>(b.get()), static_cast<NolParam*>(a.get()),
                          sizeof(NolParam)),
              0);
    EXPECT_EQ(b->ve_i32[1].f1, 77);
    EXPECT_EQ(b->ve_pos_cnt, 1);
    EXPECT_EQ(Str(b->pic_name[5]), u"five");
    EXPECT_EQ(Str(b->title), Str(a->title));
    EXPECT_EQ(Str(b->vid_file1), Str(a->vid_file1));
    EXPECT_EQ(b->src_rate_num, 25u);
    b.reset();  // closing the copy leaves the first item's clips
    EXPECT_EQ(FakeClipList::Alive(), alive);
    EXPECT_EQ(a->Clips()->size(), 3u);

    // Assignment: the target keeps its own list and picks its own converter.
    auto c = std::make_unique<JobItem>();
    FakeClipList* own = FakeClipList::Make();
    c->SetSourceList(own);
    *c = *a;
    EXPECT_EQ(c->src_list, own);
    EXPECT_EQ(c->cur_conv, &c->tc_conv.tc25_4800);
    EXPECT_EQ(c->ve_i32[1].f1, 77);
    // Self-assignment changes nothing.
    const std::vector<unsigned char> before(
        reinterpret_cast<unsigned char*>(static_cast<NolParam*>(c.get())),
        reinterpret_cast<unsigned char*>(static_cast<NolParam*>(c.get())) + sizeof(NolParam));
    // The reference makes this a true self-assignment without the plain form that compilers warn
    // about. An assignment that cleared its target first would lose the values here.
    JobItem& self = *c;
    *c = self;
    EXPECT_EQ(std::memcmp(before.data(), static_cast<NolParam*>(c.get()), sizeof(NolParam)), 0);
    EXPECT_EQ(c->src_list, own);
    c.reset();
    a.reset();
    // The count was taken with one list alive, the second list made it one more, and both items
    // released theirs: alive + 1 - 2.
    EXPECT_EQ(FakeClipList::Alive(), alive - 1);
}

TEST(JobItemRecord, TemplateRoundTrip) {
    std::mt19937 rng(11);
    auto item = std::make_unique<JobItem>();
    Randomise(*item, rng);
    item->ve_frate_idx = 1;
    item->pic[0].tc = MakeTimeCode(1, 0, 0, 1);
    auto tmpl = std::make_unique<TemplateParams>();
    TemplateFromJobItem(*item, *tmpl);

    auto back = std::make_unique<JobItem>();
    // Unlike an assignment between items, which keeps the target's list, the conversion from a
    // template leaves the target without one.
    back->SetSourceList(FakeClipList::Make());
    JobItemFromTemplate(*back, *tmpl);
    EXPECT_EQ(back->src_list, nullptr);
    EXPECT_EQ(back->cur_conv, &back->tc_conv.tc24_5005);
    // Every field the template has comes back; the rectangles become the picture size.
    for (const ParamField& f : ParamFieldTable()) {
        // A field without a template accessor has no counterpart in the record, so there is
        // nothing to come back.
        if (!f.tmpl) continue;
        // The last branch is meant for Text, at two bytes per unit. A Rect would fall into it too,
        // so a rectangle that gained a template member would need a size of its own.
        const size_t size = f.kind == FieldKind::Int32      ? 4
                            : f.kind == FieldKind::TimeCode ? 4
                            : f.kind == FieldKind::Matrix   ? 64
                                                            : f.units * 2;
        EXPECT_EQ(std::memcmp(f.item(*back), f.item(*item), size), 0) << f.name;
    }
    EXPECT_EQ(std::memcmp(&back->pic0, &item->pic0, sizeof(Pict)), 0);
    EXPECT_EQ(back->ve_src_roi.x, 0);
    // The width and height are random numbers here, not real picture sizes; the conversion takes
    // them over without judging them.
    EXPECT_EQ(back->ve_src_roi.w, item->ve_w);
    EXPECT_EQ(back->ve_dst_roi.h, item->ve_h);
    EXPECT_TRUE(TimeCodeIsZero(back->pic[0].tc));  // no settings beyond pic0
    EXPECT_EQ(back->vi_filename[0], 0);
    EXPECT_EQ(back->vid_file0[0], 0);
}

TEST(PictureTimes, RefreshFollowsTheReferenceAndStopsAtZero) {
    auto item = std::make_unique<JobItem>();
    item->ve_frate_idx = 3;
    SelectTimeConverter(*item);
    item->xe_ref_tc = MakeTimeCode(10, 0, 0, 0);
    // Two settings at 5 s and 10 s after item frame 0, then an entry with time 0 that ends the
    // refresh although a later one has a time.
    SetPictRelativeTime(item->pic[0], 5 * kTicksPerSecond);
    SetPictRelativeTime(item->pic[1], 10 * kTicksPerSecond);
    // Only the label is set and the relative time stays 0, which is what ends the refresh. The odd
    // labels in entries 2 and 3 show that neither was touched.
    item->pic[2].tc = MakeTimeCode(3, 3, 3, 3);
    SetPictRelativeTime(item->pic[3], 1);
    item->pic[3].tc = MakeTimeCode(4, 4, 4, 4);
    RefreshPictureTimecodes(*item);
    EXPECT_EQ(item->pic[0].tc, MakeTimeCode(10, 0, 5, 0));
    EXPECT_EQ(item->pic[1].tc, MakeTimeCode(10, 0, 10, 0));
    EXPECT_EQ(item->pic[2].tc, MakeTimeCode(3, 3, 3, 3));
    EXPECT_EQ(item->pic[3].tc, MakeTimeCode(4, 4, 4, 4));
    // A new reference moves the labels, not the settings.
    item->xe_ref_tc = MakeTimeCode(0, 0, 0, 0);
    // The reference label now belongs to frame 25. At 25 frames per second the setting at 5 s is
    // frame 125, which is 100 frames or 4 s after the reference, hence 00:00:04:00.
    item->xe_ref_frm = 25;
    RefreshPictureTimecodes(*item);
    EXPECT_EQ(item->pic[0].tc, MakeTimeCode(0, 0, 4, 0));
    // 56 bits are kept.
    SetPictRelativeTime(item->pic[0], 0x00FEDCBA98765432ull);
    EXPECT_EQ(PictRelativeTime(item->pic[0]), 0x00FEDCBA98765432ull);
    EXPECT_EQ(item->pic[0].fill_lines_top, 0);
}

TEST(Cadence, EmptyListGetsOneEntryAtTheInPoint) {
    auto item = std::make_unique<JobItem>();
    FakeTrace log;
    item->xe_TCi = MakeTimeCode(1, 0, 0, 5);
    // Left-over values from an earlier list: the first entry has to be rewritten as a whole, and
    // the second has to become the zero label that ends the list. The count stays 0 even though
    // one entry is filled in.
    item->ve_i32[0].field_idx = 9;
    item->ve_i32[1].tc = MakeTimeCode(2, 0, 0, 0);
    SetCadence(*item, &log);
    EXPECT_EQ(item->ve_i32[0].tc, MakeTimeCode(1, 0, 0, 5));
    EXPECT_EQ(item->ve_i32[0].field_idx, 0);
    EXPECT_TRUE(TimeCodeIsZero(item->ve_i32[1].tc));
    EXPECT_EQ(item->ve_i32_cnt, 0);
    EXPECT_TRUE(log.traces.empty());
}

TEST(Cadence, SetThenGetKeepsFramesAndCount) {
    auto item = std::make_unique<JobItem>();
    FakeTrace log;
    item->xe_drop_frame = 1;
    SelectTimeConverter(*item);  // 29.97 drop-frame labels
    item->xe_ref_tc = MakeTimeCode(1, 0, 0, 0);
    item->xe_ref_frm = 10;
    const int frames[] = {0, 1, 1789, 1810, 17971, 100000};
    item->ve_i32_cnt = int(std::size(frames));
    for (size_t i = 0; i < std::size(frames); ++i) item->ve_i32[i].f1 = frames[i];
    // A stale label right behind the six entries. If SetCadence did not zero it, GetCadence would
    // read on and count a seventh phase.
    item->ve_i32[std::size(frames)].tc = MakeTimeCode(9, 9, 9, 9);
    SetCadence(*item, &log);
    // Frame 0 lies 10 frames before the reference frame, so its label is ten below 01:00:00:00.
    // Frame 1810 lies 1800 after it; drop-frame counting skips labels 00 and 01 of that minute,
    // which gives 01:01:00:02.
    EXPECT_EQ(item->ve_i32[0].tc, MakeTimeCode(0, 59, 59, 20));
    EXPECT_EQ(item->ve_i32[3].tc, MakeTimeCode(1, 1, 0, 2));  // across a dropped label
    EXPECT_TRUE(TimeCodeIsZero(item->ve_i32[std::size(frames)].tc));
    // With the frames and the count wiped, GetCadence can only get them back from the labels.
    for (size_t i = 0; i < std::size(frames); ++i) item->ve_i32[i].f1 = -1;
    item->ve_i32_cnt = 0;
    GetCadence(*item, &log);
    EXPECT_EQ(item->ve_i32_cnt, int(std::size(frames)));
    for (size_t i = 0; i < std::size(frames); ++i) EXPECT_EQ(item->ve_i32[i].f1, frames[i]);
    ASSERT_EQ(log.traces.size(), 2u);
    EXPECT_EQ(log.traces[0], (std::pair<int, std::string>{2, "SetCadence: Pulldown phases: 6"}));
    EXPECT_EQ(log.traces[1], (std::pair<int, std::string>{2, "GetCadence: Pulldown phases: 6"}));
}

TEST(Cadence, AFullListIsNotTerminatedAndGetStopsAtTheEnd) {
    auto item = std::make_unique<JobItem>();
    item->ve_i32_cnt = I32_STATE_TABLE_SIZE;
    // The default reference is 01:00:00:00 at frame 0, so even frame 0 has a nonzero label and is
    // not taken for the end of the list.
    for (int i = 0; i < I32_STATE_TABLE_SIZE; ++i) item->ve_i32[i].f1 = i;
    SetCadence(*item, nullptr);
    // There is no entry left for a zero label, so the reader must also stop at the table size or
    // it would run past the end.
    EXPECT_FALSE(TimeCodeIsZero(item->ve_i32[I32_STATE_TABLE_SIZE - 1].tc));
    GetCadence(*item, nullptr);
    EXPECT_EQ(item->ve_i32_cnt, I32_STATE_TABLE_SIZE);
    EXPECT_EQ(item->ve_i32[I32_STATE_TABLE_SIZE - 1].f1, I32_STATE_TABLE_SIZE - 1);
}

// The table takes memory up to the last entry written; a copy only up to the last nonzero one,
// whatever room the table had for the encoder server.
TEST(Cadence, TheTableHoldsOnlyWhatTheItemUses) {
    auto item = std::make_unique<JobItem>();
    // The const reference picks the read access, which returns a zero entry without making room.
    // Reading the last entry therefore leaves the held size at 0.
    const JobItem& read = *item;
    EXPECT_TRUE(TimeCodeIsZero(read.ve_i32[I32_STATE_TABLE_SIZE - 1].tc));
    EXPECT_EQ(item->ve_i32.Held(), 0u);
    // Writing entry 2 makes room for entries 0 to 2, so three are held although the first two are
    // still zero.
    item->ve_i32[2].phase = 3;
    EXPECT_EQ(item->ve_i32.Held(), 3u);
    // Full hands out the whole table and so extends it to its full size; the new entries are zero
    // and get cut off again by a copy or by Trim.
    EXPECT_EQ(item->ve_i32.Full()[2].phase, 3);
    EXPECT_EQ(item->ve_i32.Held(), size_t(I32_STATE_TABLE_SIZE));
    const JobItem copy(*item);
    EXPECT_EQ(copy.ve_i32.Held(), 3u);
    EXPECT_EQ(copy.ve_i32[2].phase, 3);
    item->ve_i32.Trim();
    EXPECT_EQ(item->ve_i32.Held(), 3u);
    item->SetDefaults();
    EXPECT_EQ(item->ve_i32.Held(), 0u);
    // Rows beyond the table's room are not taken.
    std::vector<I32State> rows(I32_STATE_TABLE_SIZE + 5);
    // The last row that fits gets 4 and the last surplus row gets 5, so the final check tells
    // cutting off at the table size from keeping the tail.
    rows[I32_STATE_TABLE_SIZE - 1].phase = 4;
    rows.back().phase = 5;
    item->ve_i32.Assign(rows.data(), rows.data() + rows.size());
    const std::vector<I32State> whole = item->ve_i32.Whole();
    ASSERT_EQ(whole.size(), size_t(I32_STATE_TABLE_SIZE));
    EXPECT_EQ(whole.back().phase, 4);
}

}  // namespace
