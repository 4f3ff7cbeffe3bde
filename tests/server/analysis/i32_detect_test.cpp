// The inverse 3:2 pulldown detection on painted fields: the cadence and its phase, the repeat
// rule, forced phases from the user's table, the in point, the result table and its bound, and
// the field records written to the pulldown information file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <functional>
#include <string>
#include <vector>

#include "analysis_test_util.h"
#include "pulldown_test_util.h"
#include "ve_analysis.h"
#include "scratch.h"

namespace {

using namespace pd_test;
namespace fs = std::filesystem;

constexpr int32_t kWidth = 176, kHeight = 96;

void open_for_pulldown(const std::function<void(engine_param_block&)>& adjust = {}) {
    an_test::open_encoder(kWidth, kHeight, false, [&](engine_param_block& p) {
        p.ve_i32_pulldown = 1;
        if (adjust) adjust(p);
    });
}

TimeCode tc(int32_t n) { return frame_tc(n); }

// A phase-table entry at source field f.
engine_i32_entry entry(int32_t field, int8_t state) {
    return engine_i32_entry{tc(field / 2), char(field & 1), state, 0};
}

TEST(PulldownDetection, CleanCadenceGivesThreeTwoThreeTwo) {
    open_for_pulldown();
    PaintedSource src(60, fields_of(telecined(48)));
    const std::vector<Picture> pictures = detect(100);
    // A A | B B B | C C | D D D: three-field pictures start at 2, 7, 12, ... alternately on a
    // top and a bottom field; every picture is progressive.
    std::vector<int32_t> want;
    for (int32_t f = 2; f < 100; f += 5) want.push_back(f);
    EXPECT_EQ(repeats(pictures), want);
    for (const Picture& p : pictures) {
        EXPECT_EQ(p.progressive, 1) << p.field;
        EXPECT_EQ(p.top_field_first, (p.field & 1) ? 0 : 1) << p.field;
    }
    // One P3 at the first repeat (after the opening progressive picture), then only the closing
    // entry that follows the last picture.
    const std::vector<Change> changes = result_changes();
    ASSERT_GE(changes.size(), 3u);
    EXPECT_EQ(changes[0], (Change{TimeCodeToWord(tc(0)), 0, VE_I32_PROG}));
    EXPECT_EQ(changes[1], (Change{TimeCodeToWord(tc(1)), 0, VE_I32_P3}));
    EXPECT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[2].state, VE_I32_AUTO);
}

TEST(PulldownDetection, ABrokenCadenceStartsANewPhase) {
    open_for_pulldown();
    // 40 film frames (100 fields), then an edit into other film whose pattern starts three
    // fields late: B B | C C | D D D ..., its first three-field picture at field 104.
    std::vector<int32_t> fields = telecined(40);
    const std::vector<int32_t> after = telecined(40, 3, 100);
    fields.insert(fields.end(), after.begin(), after.end());
    PaintedSource src(int32_t(fields.size() / 2), fields_of(fields));
    const std::vector<Picture> pictures = detect(int32_t(fields.size()) - 20);
    std::vector<int32_t> before, late;
    for (int32_t f : repeats(pictures)) (f < 100 ? before : late).push_back(f);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(late.empty());
    for (int32_t f : before) EXPECT_EQ(f % 5, 2) << f;
    for (int32_t f : late) EXPECT_EQ(f % 5, 4) << f;
    EXPECT_EQ(late.front(), 104);
    int32_t p3 = 0;
    for (const Change& c : result_changes()) p3 += c.state == VE_I32_P3;
    EXPECT_EQ(p3, 2);
}

// Pictures until the source reports its end: every source field lies in exactly one picture
// (but a last field whose film frame has no other field in the source), none reaches past the
// end, and the cadence found before goes on to the end, whichever of its phases the end falls in.
TEST(PulldownDetection, ASourceEndingMidCadenceEndsWithItsLastField) {
    for (int32_t frames = 40; frames < 45; ++frames) {  // the cadence spans five frames
        SCOPED_TRACE(std::to_string(frames) + " frames");
        open_for_pulldown();
        PaintedSource src(frames, fields_of(telecined(48)), true);
        std::vector<Picture> pictures;
        char err[ENGINE_TEXT_SIZE] = "";
        for (int32_t guard = 0; guard < 2 * frames; ++guard) {
            ve_input_picture d{};
            const int32_t r = i32_detect_picture(err, 1, -1, &d);
            if (r != 0) {
                EXPECT_EQ(r, 1) << err;
                break;
            }
            pictures.push_back(Picture{d.field_number, d.repeat_first_field ? 3 : 2,
                                       d.top_field_first, d.progressive_frame});
            ASSERT_EQ(i32_resolve_fields(err, d.picture_number), 0) << err;
        }
        ASSERT_FALSE(pictures.empty());
        int32_t next = 0;
        for (const Picture& p : pictures) {
            EXPECT_EQ(p.field, next) << "a field left out or shown twice";
            next = p.field + p.fields;
            EXPECT_EQ(p.progressive, 1) << p.field;
            if (p.fields == 3) {
                EXPECT_EQ(p.field % 5, 2) << "repeat out of the cadence";
            }
        }
        // The last field may be left out only when it is the one field of its film frame that
        // the source holds (no picture can show a single field).
        const std::vector<int32_t> film = telecined(48);
        if (next == 2 * frames - 1) {
            EXPECT_NE(film[size_t(next)], film[size_t(next - 1)])
                << "field " << next << " left out, but its film frame shows in field " << next - 1;
        } else {
            EXPECT_EQ(next, 2 * frames) << "the pictures end at field " << next;
        }
        // Every repeat of the cadence whose fields all lie in the source is found.
        for (int32_t f = 2; f + 3 <= 2 * frames; f += 5) {
            EXPECT_TRUE(std::find(repeats(pictures).begin(), repeats(pictures).end(), f) !=
                        repeats(pictures).end())
                << "no repeat at " << f;
        }
    }
}

// A cut one, two or three frames after the frame a top-first picture starts on keeps it from
// repeating a field; one four frames ahead does not. The cut is a key frame of the source, a
// chapter point or the out point. The clean cadence repeats the top field 32 (frame 16).
TEST(PulldownDetection, ACutUpToThreeFramesAheadStopsARepeat) {
    enum class Cut { key, chapter, out };
    const struct {
        const char* name;
        Cut cut;
    } kinds[] = {{"key frame", Cut::key}, {"chapter", Cut::chapter}, {"out point", Cut::out}};
    for (const auto& kind : kinds) {
        for (int32_t ahead = 1; ahead <= 4; ++ahead) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(ahead) + " frames ahead");
            const int32_t cut = 16 + ahead;
            open_for_pulldown([&](engine_param_block& p) {
                if (kind.cut == Cut::chapter) p.chap[0].tc = tc(cut);
                if (kind.cut == Cut::out) {
                    p.xe_TCo_enable = 1;
                    p.xe_TCo = tc(cut);
                }
            });
            PaintedSource src(60, fields_of(telecined(48)), false,
                              kind.cut == Cut::key ? std::set<int32_t>{cut} : std::set<int32_t>{});
            const std::vector<Picture> pictures = detect(40);
            const std::vector<int32_t> r = repeats(pictures);
            EXPECT_EQ(std::count(r.begin(), r.end(), 22), 1) << "the repeat before stays";
            EXPECT_EQ(std::count(r.begin(), r.end(), 32), ahead == 4 ? 1 : 0);
        }
    }
}

TEST(PulldownDetection, VideoAndProgressiveFramesNeverRepeat) {
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "interlaced");
        open_for_pulldown();
        PaintedSource src(50, fields_of(progressive ? progressive_fields(50) : video_fields(100)));
        const std::vector<Picture> pictures = detect(80);
        EXPECT_TRUE(repeats(pictures).empty());
        for (const Picture& p : pictures) EXPECT_EQ(p.progressive, progressive ? 1 : 0) << p.field;
    }
}

TEST(PulldownDetection, ForcedPhaseThreeMakesEveryFifthFieldARepeat) {
    open_for_pulldown([](engine_param_block& p) { p.i32[0] = entry(20, VE_I32_P3); });
    PaintedSource src(50, fields_of(video_fields(100)));
    const std::vector<Picture> pictures = detect(70);
    EXPECT_EQ(repeats(pictures), (std::vector<int32_t>{20, 25, 30, 35, 40, 45, 50, 55, 60, 65}));
}

TEST(PulldownDetection, ForcedVideoStopsRepeatsUntilTheNextEntry) {
    open_for_pulldown([](engine_param_block& p) {
        p.i32[0] = entry(30, VE_I32_VIDEO);
        p.i32[1] = entry(70, VE_I32_AUTO);
    });
    PaintedSource src(70, fields_of(telecined(100)));
    const std::vector<Picture> pictures = detect(120);
    for (const Picture& p : pictures) {
        if (p.field >= 30 && p.field < 70) {
            EXPECT_EQ(p.fields, 2) << p.field;
            EXPECT_EQ(p.progressive, 0) << p.field;
        }
    }
    bool repeats_after = false;
    for (int32_t f : repeats(pictures)) repeats_after |= f > 75;
    EXPECT_TRUE(repeats_after);
}

TEST(PulldownDetection, PicturesBeforeTheInPointNeverRepeatNorRecord) {
    open_for_pulldown([](engine_param_block& p) {
        p.xe_TCi_enable = 1;
        p.xe_TCi = tc(20);
    });
    PaintedSource src(60, fields_of(telecined(80)));
    const std::vector<Picture> pictures = detect(90);
    for (int32_t f : repeats(pictures)) EXPECT_GE(f, 40);
    EXPECT_FALSE(repeats(pictures).empty());
    for (const Change& c : result_changes()) EXPECT_GE(c.tc, TimeCodeToWord(tc(20)));
}

TEST(PulldownDetection, RepeatLimitIsTheSquareOfTheThreshold) {
    open_for_pulldown([](engine_param_block& p) { p.ve_i32_pulldown_rpt_val_thres = 6; });
    EXPECT_EQ(ve_core.i32_rpt_val_thres_sq, 36);
    // A repeated field that differs from its original by more than the limit is no repeat.
    open_for_pulldown([](engine_param_block& p) { p.ve_i32_pulldown_rpt_val_thres = 0; });
    std::vector<int32_t> fields = telecined(48);
    PaintedSource src(60, [fields](int32_t n, Frame& f) {
        fields_of(fields)(n, f);
        // A little noise on every line: the copies are no longer identical.
        for (int32_t l = 0; l < 96; ++l)
            for (int32_t x = 0; x < kWidth; ++x) f.line(l)[2 * x] ^= uint8_t((n * 7 + l + x) & 3);
    });
    EXPECT_TRUE(repeats(detect(80)).empty());
}

TEST(PulldownDetection, ModesTwoAndThreeFollowTheCaller) {
    open_for_pulldown();
    PaintedSource src(20, fields_of(video_fields(40)));
    const std::vector<Picture> two = detect(6, 2, 1);
    for (const Picture& p : two) EXPECT_EQ(p, (Picture{p.field, 2, 1, 1}));
    const std::vector<Picture> three = detect(12, 3);
    ASSERT_FALSE(three.empty());
    EXPECT_EQ(three[0], (Picture{6, 3, 1, 1}));
    EXPECT_EQ(three[1], (Picture{9, 3, 0, 1}));
}

TEST(PulldownDetection, FieldRecordsReachTheFileOnceEachInOrder) {
    const fs::path dir = nol_test::NewScratchFolder("nol_i32_detect");
    const std::string path = (dir / "run.i32").string();
    open_for_pulldown([](engine_param_block& p) { p.ve_i32_file_enable = 1; });
    char err[ENGINE_TEXT_SIZE] = "";
    ASSERT_EQ(i32_file_create(err, path.c_str()), 0) << err;
    {
        PaintedSource src(40, fields_of(telecined(40)));
        detect(60);
    }
    ASSERT_EQ(i32_file_finish(err), 0) << err;
    engine_param_block block;
    engine_default_params(&block);
    std::snprintf(block.ve_i32_filename, sizeof block.ve_i32_filename, "%s", path.c_str());
    ASSERT_EQ(i32_file_open(err, &block), 0) << err;
    const int32_t n = i32_file_field_count();
    EXPECT_GE(n, 58);
    for (int32_t i = 0; i < n; ++i) {
        i32_field_info f{};
        ASSERT_EQ(i32_file_get_field(err, i, &f), 0);
        EXPECT_EQ(TimeCodeToWord(f.tc), TimeCodeToWord(tc(i / 2))) << i;
    }
    i32_file_close(err);
    fs::remove_all(dir);
}

TEST(PulldownDetection, AFullResultTableIsReportedAndStaysEnded) {
    // Every picture changes state (the user's table alternates progressive and video), so the
    // changes outnumber the result table's room.
    an_test::open_encoder(16, 16, false, [](engine_param_block& p) {
        p.ve_i32_pulldown = 1;
        for (int32_t i = 0; i < ENGINE_I32_TABLE_SIZE; ++i)
            p.i32[i] = entry(2 * i, i % 2 ? VE_I32_VIDEO : VE_I32_PROG);
    });
    PaintedSource src(ENGINE_I32_TABLE_SIZE + 16, fields_of({}));
    detect(2 * ENGINE_I32_TABLE_SIZE);
    EXPECT_TRUE(i32_result_overflowed());
    const engine_i32_entry* t = i32_result_table();
    EXPECT_TRUE(TimeCodeIsZero(t[ENGINE_I32_TABLE_SIZE - 1].tc));
    EXPECT_EQ(result_changes().size(), size_t(ENGINE_I32_TABLE_SIZE - 1));
    // The decisions themselves go on.
    std::vector<engine_i32_entry> copy(ENGINE_I32_TABLE_SIZE);
    EXPECT_EQ(i32_sync_table(copy.data()), 0);
    EXPECT_EQ(TimeCodeToWord(copy[5].tc), TimeCodeToWord(t[5].tc));
}

}  // namespace
