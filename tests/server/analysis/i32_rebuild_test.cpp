// The pulldown rebuild over records in memory: pairing thresholds and runs, the cadence fitted
// over a telecined file, chapter marks, and the bound of the phase table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_params.h"
#include "i32_file.h"
#include "pulldown_test_util.h"

namespace {

// Records of `n` fields: every field pairs with its neighbours by `share`, no repeats.
std::vector<i32_field_record> records(int32_t n, float share = 0.0f) {
    std::vector<i32_field_record> r(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        r[i] = i32_field_record{};
        r[i].field_number = i;
        r[i].tc = pd_test::frame_tc(i / 2);
        r[i].prog_prev = r[i].prog_next = share;
        for (float& s : r[i].statistics) s = 100.0f;
    }
    return r;
}

// Makes records [from, to) one pairing run (each pairs with the next).
void pair_run(std::vector<i32_field_record>& r, int32_t from, int32_t to) {
    for (int32_t i = from; i + 1 < to; ++i) r[i].prog_next = r[i + 1].prog_prev = 1.0f;
}

// Records of a clean 2:3 cadence: fields of one film frame pair, every fifth field repeats.
std::vector<i32_field_record> cadence(int32_t n) {
    std::vector<i32_field_record> r = records(n);
    const std::vector<int32_t> film = pd_test::telecined(n);
    for (int32_t i = 0; i + 1 < n; ++i)
        if (film[i] == film[i + 1]) r[i].prog_next = r[i + 1].prog_prev = 1.0f;
    for (int32_t i = 2; i < n; ++i) {
        if (film[i] == film[i - 2]) {
            r[i].statistics[I32_MEAN_TEMPORAL] = 0.0f;
            r[i].statistics[I32_MAX_TEMPORAL] = 0.0f;
        }
    }
    return r;
}

struct Rebuilt {
    int32_t result;
    std::string message;
    std::vector<engine_i32_entry> table;
};
Rebuilt rebuild(std::vector<i32_field_record>& r, float ratio = 0.8f,
                const std::function<void(engine_param_block&)>& adjust = {}) {
    static engine_param_block block;
    engine_default_params(&block);
    if (adjust) adjust(block);
    Rebuilt out{0, "", std::vector<engine_i32_entry>(ENGINE_I32_TABLE_SIZE)};
    char err[ENGINE_TEXT_SIZE] = "";
    out.result = i32_rebuild_phases(err, &block, r.data(), int32_t(r.size()), out.table.data(),
                                    ratio, 36.0f, 81.0f);
    out.message = err;
    return out;
}

TEST(PulldownRebuild, PairingRunsShorterThanTenAreDropped) {
    for (const int32_t length : {9, 10}) {
        std::vector<i32_field_record> r = records(40);
        pair_run(r, 10, 10 + length);
        rebuild(r);
        int32_t paired = 0;
        for (const i32_field_record& x : r) paired += x.paired_next;
        EXPECT_EQ(paired, length == 10 ? 9 : 0) << length;
    }
}

TEST(PulldownRebuild, ARatioAboveEightTenthsActsAsEightTenths) {
    std::vector<i32_field_record> r = records(40, 0.85f);
    rebuild(r, 0.95f);
    EXPECT_EQ(r[5].paired_next, 1);
    std::vector<i32_field_record> weak = records(40, 0.75f);
    rebuild(weak, 0.95f);
    EXPECT_EQ(weak[5].paired_next, 0);
}

TEST(PulldownRebuild, FitsTheCadenceOfATelecinedFile) {
    std::vector<i32_field_record> r = cadence(200);
    const Rebuilt out = rebuild(r);
    ASSERT_GE(out.result, 0) << out.message;
    // Three-field pictures start on fields 2, 7, 12, ...: the repeats are every fifth field.
    for (int32_t i = 12; i + 12 < 200; ++i)
        EXPECT_EQ(r[i].coded_position == 2, (i - 4) % 5 == 0) << i;
    EXPECT_EQ(r[12].code_code, i32_structure_code(3, 0, 1));
    EXPECT_EQ(r[14].code_code, i32_structure_code(3, 2, 1));
    // One P3 for the whole file.
    int32_t p3 = 0;
    for (const engine_i32_entry& e : out.table) p3 += e.phase == VE_I32_P3;
    EXPECT_EQ(p3, 1);
    // The records said nothing of the pictures: the structure changed.
    EXPECT_EQ(out.result, 0);
    // Told the rebuilt structure, a second rebuild finds nothing to change.
    for (i32_field_record& x : r) {
        x.picture_position = uint8_t(x.coded_position == 9 ? 0xFF : x.coded_position);
        x.picture_progressive = uint8_t(x.code_code & 3);
    }
    EXPECT_EQ(rebuild(r).result, 1);
}

TEST(PulldownRebuild, AChapterOnAThirdFieldEndsThePictureBeforeIt) {
    std::vector<i32_field_record> r = cadence(200);
    rebuild(r);
    int32_t third = -1;
    for (int32_t i = 100; i < 200 && third < 0; ++i)
        if (r[i].coded_position == 2) third = i;
    ASSERT_GT(third, 0);
    std::vector<i32_field_record> marked = cadence(200);
    const TimeCode chapter = r[third].tc;
    rebuild(marked, 0.8f, [&](engine_param_block& p) { p.chap[0].tc = chapter; });
    // The first record of the chapter's frame carries the mark; a three-field picture never
    // keeps a marked field in its second or third place.
    for (int32_t i = 0; i + 2 < 200; ++i) {
        if (marked[i].coded_position != 0 || marked[i + 1].coded_position != 1) continue;
        if (marked[i + 2].coded_position != 2) continue;
        EXPECT_FALSE((marked[i + 1].marks | marked[i + 2].marks) & I32_MARK_CHAPTER) << i;
    }
}

TEST(PulldownRebuild, DegenerateFilesEndAsVideo) {
    for (const int32_t n : {0, 1, 2, 3, 7}) {
        std::vector<i32_field_record> r = records(n);
        const Rebuilt out = rebuild(r);
        EXPECT_GE(out.result, 0) << n;
        for (const engine_i32_entry& e : out.table) {
            if (TimeCodeIsZero(e.tc)) break;
            EXPECT_TRUE(e.phase == VE_I32_VIDEO || e.phase == VE_I32_AUTO) << n;
        }
    }
}

TEST(PulldownRebuild, ATableThatCannotHoldEveryChangeIsAnError) {
    // Pairing runs of ten fields between runs of ten unpaired fields: each run adds a progressive
    // and a video entry, more than the table holds.
    const int32_t n = 20 * (ENGINE_I32_TABLE_SIZE / 2 + 8);
    std::vector<i32_field_record> r = records(n);
    for (int32_t i = 0; i + 20 <= n; i += 20) pair_run(r, i, i + 10);
    const Rebuilt out = rebuild(r);
    EXPECT_EQ(out.result, -1);
    EXPECT_NE(out.message.find("phase table is full"), std::string::npos) << out.message;
    EXPECT_TRUE(TimeCodeIsZero(out.table[ENGINE_I32_TABLE_SIZE - 1].tc));
}

}  // namespace
