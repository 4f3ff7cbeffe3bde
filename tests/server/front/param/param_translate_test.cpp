// Translation between NolParam and the engine parameter block, pulldown tables, Open's regions.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "engine_params.h"
#include "nol_param.h"

namespace {

// Holds what ParamToEngine writes into. Both structs start at their defaults and the pulldown copy
// starts zeroed, so a test finds any other value only where it or the call under test put one.
struct Engine {
    std::unique_ptr<engine_param_block> block = std::make_unique<engine_param_block>();
    nol_server_params side{};
    std::unique_ptr<I32State[]> i32_copy = std::make_unique<I32State[]>(I32_STATE_TABLE_SIZE);
    Engine() {
        engine_default_params(block.get());
        nol_default_server_params(&side);
    }
};

// The whole array is cleared first because EveryFieldRoundTrips compares the record byte by byte,
// so old bytes behind the terminator would count as a difference. The name must be shorter than
// NOL_PARAM_PATH_CHARS: nothing here checks its length, and a name that filled the array would
// leave no terminator.
void SetName(char16_t (&field)[NOL_PARAM_PATH_CHARS], const std::u16string& name) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, name.data(), name.size() * sizeof(char16_t));
}

// A record in which every field holds a value of its own: the bytes of the scalars are random,
// every picture and chapter entry has a non-zero time code (so all 1,024 are carried), the names
// are valid text, and the post-rules do not apply (video output on, not DVD).
std::unique_ptr<NolParam> DistinctRecord(unsigned seed) {
    auto p = std::make_unique<NolParam>();
    std::mt19937 rng(seed);
    auto* bytes = reinterpret_cast<unsigned char*>(p.get());
    // The standard fixes the output of mt19937 for a given seed, so a failing seed gives the same
    // record on every run.
    for (size_t i = 0; i < sizeof(NolParam); ++i) bytes[i] = static_cast<unsigned char>(rng());
    // This must come after the random fill, which could put a zero time code in the middle of a
    // table and end it early. Pictures count up from 0x01000000 and chapters from 0x02000000, so
    // an entry taken from the wrong table or the wrong index shows.
    for (int i = 0; i < NOL_PICT_TABLE_SIZE; ++i) p->pic[i].tc = TimeCodeFromWord(0x01000000u + i);
    for (int i = 0; i < NOL_CHAPTER_TABLE_SIZE; ++i) p->chap[i] = TimeCodeFromWord(0x02000000u + i);
    SetName(p->vi_filename, u"/media/clips/\u00e9t\u00e9/job one.vaf");
    SetName(p->ve_i32_filename, u"/media/clips/job one.i32");
    p->xe_file_enable = 1;
    p->ve_DVD = 0;
    return p;
}

// Every field comes back as it went in: ParamFromEngine into a record of other bytes gives the
// original (the reserved bytes of each Pict are left by the translation, so they are carried over).
TEST(ParamTranslation, EveryFieldRoundTrips) {
    // A byte taken from the wrong field matches by chance about once in 256 times, so three
    // different records make it unlikely that a mix-up goes unnoticed.
    for (unsigned seed : {1u, 2u, 3u}) {
        const auto original = DistinctRecord(seed);
        Engine e;
        std::string error;
        ASSERT_EQ(ParamToEngine(original.get(), nullptr, e.block.get(), &e.side, nullptr, &error),
                  S_OK)
            << error;
        auto back = std::make_unique<NolParam>();
        // A field that ParamFromEngine fails to write keeps 0xEE and then differs from the random
        // original.
        std::memset(back.get(), 0xEE, sizeof *back);
        ParamFromEngine(e.block.get(), &e.side, back.get());
        std::memcpy(back->pic0.dummy, original->pic0.dummy, sizeof back->pic0.dummy);
        for (int i = 0; i < NOL_PICT_TABLE_SIZE; ++i)
            std::memcpy(back->pic[i].dummy, original->pic[i].dummy, sizeof back->pic[i].dummy);
        const auto* a = reinterpret_cast<const unsigned char*>(original.get());
        const auto* b = reinterpret_cast<const unsigned char*>(back.get());
        // A loop instead of one memcmp, so that the message gives the offset of the first
        // difference, which leads to the field.
        for (size_t i = 0; i < sizeof(NolParam); ++i)
            ASSERT_EQ(a[i], b[i]) << "first difference at byte offset " << i << ", seed " << seed;
        // The block holds the narrow names and both enable flags of the in and out points.
        EXPECT_STREQ(e.block->vi_filename, "/media/clips/\xc3\xa9t\xc3\xa9/job one.vaf");
        // Both flags are expected to be 1 for each seed, although the record they come from is
        // filled with random bytes.
        EXPECT_EQ(e.block->xe_TCi_enable, 1);
        EXPECT_EQ(e.block->xe_TCo_enable, 1);
    }
}

// `expected` is taken after the name is set, so the test fails both when a default is lost on the
// way and when the translation back replaces "kept.vaf". In EveryFieldRoundTrips, by contrast, the
// names in the block do replace what the record held.
TEST(ParamTranslation, InitParamRoundTripKeepsTheCallersNames) {
    NolParam p;
    nol_init_param(&p);
    Engine e;
    ASSERT_EQ(ParamToEngine(&p, nullptr, e.block.get(), &e.side, nullptr, nullptr), S_OK);
    NolParam back;
    nol_init_param(&back);
    SetName(back.vi_filename, u"kept.vaf");
    NolParam expected = back;
    ParamFromEngine(e.block.get(), &e.side, &back);
    EXPECT_EQ(std::memcmp(&back, &expected, sizeof back), 0);
}

// The picture table ends at its very first entry, the chapter table after three real ones.
TEST(ParamTranslation, TablesStopAfterTheFirstZeroTimeCode) {
    auto p = DistinctRecord(7);
    p->pic[0].tc = TimeCode{};
    p->chap[3] = TimeCode{};
    Engine e;
    // Marks the picture entries, so that one left alone by the translation (still 0x33) can be
    // told from one that was copied or cleared.
    std::memset(e.block->pic, 0x33, sizeof e.block->pic);
    ASSERT_EQ(ParamToEngine(p.get(), nullptr, e.block.get(), &e.side, nullptr, nullptr), S_OK);
    EXPECT_EQ(e.block->pic[0].q_char_f, p->pic[0].q_char_f);  // the end entry itself is copied
    EXPECT_EQ(e.block->pic[1].q_char_f, 0x33);                // nothing after it
    EXPECT_EQ(TimeCodeToWord(e.block->chap[2].tc), 0x02000002u);
    EXPECT_TRUE(TimeCodeIsZero(e.block->chap[3].tc));
    // In the record, chapter 4 still holds 0x02000004, so a zero here shows that the copy stopped
    // at chapter 3.
    EXPECT_TRUE(TimeCodeIsZero(e.block->chap[4].tc));
}

// The audio-only rule applies when the three enable flags are all 0, and it wins over the DVD
// rule: its row also has DVD 1 at rate index 3, which would otherwise give 704x576 and not
// 240x112. One flag is enough to turn it off, as the last row shows with vi alone.
TEST(ParamTranslation, PostRules) {
    struct Case {
        const char* what;
        // The values put into the record: three file enable flags, the DVD flag, the frame rate
        // index and the picture size.
        int vi, xe, i32file, DVD, frate, w, h;
        int want_w, want_h, want_mode;
    } cases[] = {
        {"audio only", 0, 0, 0, 1, 3, 352, 288, 240, 112, VE_EXEC_MODE_OPV},
        // A DVD item at 25 or 29.97 frame/s is coded at the DVD frame: 704 wide for a picture
        // narrower than 712, else 720, and the rate's height.
        {"DVD 25", 0, 1, 0, 1, 3, 352, 288, 704, 576, VE_EXEC_MODE_CBR},
        {"DVD 29.97", 0, 1, 0, 1, 4, 352, 240, 704, 480, VE_EXEC_MODE_CBR},
        {"DVD 25 at 711", 0, 1, 0, 1, 3, 711, 576, 704, 576, VE_EXEC_MODE_CBR},
        {"DVD 25 at 712", 0, 1, 0, 1, 3, 712, 576, 720, 576, VE_EXEC_MODE_CBR},
        {"DVD 29.97 at 711", 0, 1, 0, 1, 4, 711, 480, 704, 480, VE_EXEC_MODE_CBR},
        {"DVD 29.97 at 712", 0, 1, 0, 1, 4, 712, 480, 720, 480, VE_EXEC_MODE_CBR},
        {"DVD 29.97 at 720", 0, 1, 0, 1, 4, 720, 480, 720, 480, VE_EXEC_MODE_CBR},
        {"DVD 23.976", 0, 1, 0, 1, 1, 352, 288, 352, 288, VE_EXEC_MODE_CBR},
        {"not DVD", 0, 1, 0, 0, 3, 352, 288, 352, 288, VE_EXEC_MODE_CBR},
        {"information file only", 1, 0, 0, 0, 4, 352, 240, 352, 240, VE_EXEC_MODE_CBR},
    };
    for (const auto& c : cases) {
        // A new default record for each case. No case sets ve_exec_mode, so the CBR rows show what
        // comes from the defaults and only the audio-only row changes the mode.
        NolParam p;
        nol_init_param(&p);
        p.vi_file_enable = c.vi;
        p.xe_file_enable = c.xe;
        p.ve_i32_file_enable = c.i32file;
        p.ve_DVD = c.DVD;
        p.ve_frate_idx = c.frate;
        p.ve_w = c.w;
        p.ve_h = c.h;
        Engine e;
        ASSERT_EQ(ParamToEngine(&p, nullptr, e.block.get(), &e.side, nullptr, nullptr), S_OK);
        EXPECT_EQ(e.block->ve_w, c.want_w) << c.what;
        EXPECT_EQ(e.block->ve_h, c.want_h) << c.what;
        EXPECT_EQ(e.block->ve_exec_mode, c.want_mode) << c.what;
        // The bit-rate minimum and quality factor are checked only where the audio-only rule has
        // switched the mode to OPV.
        if (c.want_mode == VE_EXEC_MODE_OPV) {
            EXPECT_EQ(e.block->ve_OPV_brate_min_idx, 0);
            EXPECT_EQ(e.block->ve_OPV_q_factor_idx, 200);
        }
    }
}

// A name that would have to be cut is refused before anything in the block changes.
TEST(ParamTranslation, OverlongNameIsRefusedAndNothingChanges) {
    NolParam p;
    nol_init_param(&p);
    // Gives the refused call something to write besides the name.
    p.ve_w = 352;
    // The limit counts bytes after conversion, not characters: 200 characters of 3 bytes each make
    // 600, although 200 itself is below 255.
    SetName(p.ve_i32_filename, std::u16string(200, u'\u3042'));  // 600 bytes of UTF-8
    p.ve_i32_file_enable = 1;
    Engine e;
    // A copy of the whole block, so the memcmp after the call covers the fields that have nothing
    // to do with the name as well.
    auto before = std::make_unique<engine_param_block>(*e.block);
    std::string error;
    EXPECT_EQ(ParamToEngine(&p, nullptr, e.block.get(), &e.side, nullptr, &error), E_INVALIDARG);
    EXPECT_EQ(error,
              "ve_i32_filename is too long: 600 bytes in the system code page, at most 255 fit.");
    EXPECT_EQ(std::memcmp(e.block.get(), before.get(), sizeof *before), 0);

    // The same name for a file that is neither written nor read: the engine gets no name.
    p.ve_i32_file_enable = 0;
    // An old name in the block must be cleared, not merely left alone, or the engine would see
    // "xxxxxxxxxx".
    std::memset(e.block->ve_i32_filename, 'x', 10);
    // The refused call left its message here, and the test does not count on a successful call to
    // empty the string.
    error.clear();
    EXPECT_EQ(ParamToEngine(&p, nullptr, e.block.get(), &e.side, nullptr, &error), S_OK);
    EXPECT_EQ(error, "");
    EXPECT_EQ(e.block->ve_i32_filename[0], 0);
}

TEST(ParamTranslation, PulldownTablesKeepTimeCodeFieldAndPhaseOnly) {
    auto states = std::make_unique<I32State[]>(I32_STATE_TABLE_SIZE);
    // f0, f1, state and dummy get non-zero values so that their loss in the block's table can be
    // seen. The phases run from 0 to 4 and the fields alternate 0, 1, 0, 1, 0.
    for (int i = 0; i < 5; ++i) {
        states[i].tc = TimeCodeFromWord(0x01000000u + i);
        states[i].f0 = 100 + i;
        states[i].f1 = 200 + i;
        states[i].field_idx = static_cast<char>(i & 1);
        states[i].phase = static_cast<char>(i % 5);
        states[i].state = 7;
        states[i].dummy = 9;
    }
    states[5].field_idx = 1;  // the end mark carries nothing but its zero time code
    states[5].phase = 3;
    states[6].tc = TimeCodeFromWord(0x05000000u);  // after the end mark: ignored

    NolParam p;
    nol_init_param(&p);
    Engine e;
    ASSERT_EQ(ParamToEngine(&p, states.get(), e.block.get(), &e.side, e.i32_copy.get(), nullptr),
              S_OK);
    // The copy is the caller's full table, with f0 and f1 and even the records behind the end
    // mark. Only the block's table is reduced and stops at the mark.
    EXPECT_EQ(std::memcmp(e.i32_copy.get(), states.get(), sizeof(I32State) * I32_STATE_TABLE_SIZE),
              0);
    EXPECT_EQ(TimeCodeToWord(e.block->i32[4].tc), 0x01000004u);
    EXPECT_EQ(e.block->i32[4].phase, 4);
    // The source record holds field 1 and phase 3 here, so zeros show that the end mark is written
    // as an empty entry and not copied.
    EXPECT_EQ(e.block->i32[5].field_idx, 0);
    EXPECT_EQ(e.block->i32[5].phase, 0);
    EXPECT_TRUE(TimeCodeIsZero(e.block->i32[6].tc));

    auto back = std::make_unique<I32State[]>(I32_STATE_TABLE_SIZE);
    // With 0x77 everywhere, a zero read back later must have been written by ExpandI32States, in
    // the fields the block does not keep as well as in the last record of the table.
    std::memset(back.get(), 0x77, sizeof(I32State) * I32_STATE_TABLE_SIZE);
    ExpandI32States(e.block->i32, back.get());
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(back[i].tc == states[i].tc);
        EXPECT_EQ(back[i].field_idx, states[i].field_idx);
        EXPECT_EQ(back[i].phase, states[i].phase);
        EXPECT_EQ(back[i].f0, 0);
        EXPECT_EQ(back[i].f1, 0);
        EXPECT_EQ(back[i].state, 0);
        EXPECT_EQ(back[i].dummy, 0);
    }
    EXPECT_TRUE(TimeCodeIsZero(back[6].tc));
    EXPECT_EQ(back[I32_STATE_TABLE_SIZE - 1].f0, 0);

    // Without a caller table both tables are cleared.
    ASSERT_EQ(ParamToEngine(&p, nullptr, e.block.get(), &e.side, e.i32_copy.get(), nullptr), S_OK);
    EXPECT_TRUE(TimeCodeIsZero(e.block->i32[0].tc));
    // This was 100 after the first call, so the copy has been cleared and not left as it was.
    EXPECT_EQ(e.i32_copy[0].f0, 0);
}

// A full table without an end mark is read to its last record and no further.
TEST(ParamTranslation, FullPulldownTableWithoutEndMark) {
    auto states = std::make_unique<I32State[]>(I32_STATE_TABLE_SIZE);
    for (int i = 0; i < I32_STATE_TABLE_SIZE; ++i) {
        states[i].tc = TimeCodeFromWord(0x01000000u + i);
        states[i].phase = 2;
    }
    // Neither conversion function takes a count, so both rely on the table size constants, and
    // each array passed must have its full length.
    auto table = std::make_unique<engine_i32_entry[]>(ENGINE_I32_TABLE_SIZE);
    CompactI32States(table.get(), states.get());
    EXPECT_EQ(TimeCodeToWord(table[I32_STATE_TABLE_SIZE - 1].tc),
              0x01000000u + I32_STATE_TABLE_SIZE - 1);
    auto back = std::make_unique<I32State[]>(I32_STATE_TABLE_SIZE);
    ExpandI32States(table.get(), back.get());
    EXPECT_EQ(back[I32_STATE_TABLE_SIZE - 1].phase, 2);
}

// The end of the destination, y + h, decides what happens once 490 has become 480. From y 0 with
// height 490 the height is cut to 480. From y 10 with height 480 the end is at 490, so the region
// moves up to y 0. From y 20 with height 400 it ends at 420, which fits, and it stays.
TEST(OpenRegions, HeightRoundingRefitsTheDestination) {
    struct Case {
        int h;
        NolRect dst;
        int want_h;
        NolRect want;
    } cases[] = {
        {490, {0, 0, 720, 490}, 480, {0, 0, 720, 480}},
        {490, {0, 10, 720, 480}, 480, {0, 0, 720, 480}},
        {490, {0, 20, 720, 400}, 480, {0, 20, 720, 400}},
        {480, {0, 0, 720, 480}, 480, {0, 0, 720, 480}},
    };
    for (const auto& c : cases) {
        Engine e;
        e.block->ve_h = c.h;
        e.side.ve_dst_roi = c.dst;
        std::string error;
        EXPECT_EQ(nol_round_picture_height(e.block.get(), &e.side, &error), S_OK) << error;
        EXPECT_EQ(e.block->ve_h, c.want_h);
        EXPECT_EQ(e.side.ve_dst_roi.y, c.want.y);
        EXPECT_EQ(e.side.ve_dst_roi.h, c.want.h);
        // The rule behind all rows: after rounding, the destination still lies within the coded
        // height.
        EXPECT_LE(e.side.ve_dst_roi.y + e.side.ve_dst_roi.h, e.block->ve_h);
    }
}

// Each refused row breaks one rule in one rectangle: a negative x or zero width in the source, a
// negative y or zero height in the destination.
TEST(OpenRegions, RegionRules) {
    struct Case {
        NolRect src, dst;
        bool ok;
    } cases[] = {
        {{0, 0, 720, 480}, {0, 0, 720, 480}, true}, {{-1, 0, 720, 480}, {0, 0, 720, 480}, false},
        {{0, 0, 0, 480}, {0, 0, 720, 480}, false},  {{0, 0, 720, 480}, {0, -2, 720, 480}, false},
        {{0, 0, 720, 480}, {0, 0, 720, 0}, false},
    };
    for (const auto& c : cases) {
        nol_server_params side;
        nol_default_server_params(&side);
        side.ve_src_roi = c.src;
        side.ve_dst_roi = c.dst;
        std::string error;
        EXPECT_EQ(nol_check_regions(side, &error), c.ok ? S_OK : E_INVALIDARG);
        // A message must be present exactly when the call refuses.
        EXPECT_EQ(error.empty(), c.ok) << error;
    }
}

TEST(OpenRegions, SourceRegionClampNeverGoesNegative) {
    VideoInfo info{};
    info.width = 720;
    info.height = 480;
    struct Case {
        NolRect src;
        bool ok;
        NolRect want;
    } cases[] = {
        {{0, 0, 1920, 1080}, true, {0, 0, 720, 480}},
        {{100, 40, 720, 480}, true, {100, 40, 620, 440}},
        {{800, 0, 100, 480}, false, {}},
        {{0, 480, 720, 16}, false, {}},
    };
    for (const auto& c : cases) {
        // The function changes the region in place, so each case works on a copy.
        NolRect src = c.src;
        std::string error;
        EXPECT_EQ(nol_clamp_source_region(&src, info, &error), c.ok ? S_OK : E_INVALIDARG);
        if (c.ok) {
            EXPECT_EQ(src.w, c.want.w);
            EXPECT_EQ(src.h, c.want.h);
        } else {
            EXPECT_NE(error.find("lies outside the 720x480 source frame"), std::string::npos)
                << error;
        }
    }
}

// With 1 as the second argument, index 4 (29.97) becomes 1 (23.976) and 5 (30) becomes 2 (24),
// each 4/5 of the rate before. Index 3 (25) stays as it is, and with 0 nothing changes.
TEST(OpenRegions, ImporterFrameRateIndex) {
    EXPECT_EQ(nol_importer_frame_rate_index(4, 0), 4);
    EXPECT_EQ(nol_importer_frame_rate_index(4, 1), 1);
    EXPECT_EQ(nol_importer_frame_rate_index(5, 1), 2);
    EXPECT_EQ(nol_importer_frame_rate_index(3, 1), 3);
}

}  // namespace
