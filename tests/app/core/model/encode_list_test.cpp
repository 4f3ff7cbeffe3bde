// Encode list files: save, load and save again unchanged; hand-written lists; refused headers;
// hostile lists that must stay inside the item's tables; NolDoEncode's lists.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cstring>
#include <memory>
#include <random>

#include "EncodeList.h"
#include "ParamFields.h"
#include "TextFile.h"
#include "model_test_util.h"
#include "bounded_child.h"

namespace {

std::u16string Str(const char16_t* s) { return std::u16string(s, u16len(s)); }

// The job list: rows own their items.
class FakeRows final : public JobListRows {
  public:
    std::vector<std::unique_ptr<JobItem>> items;
    std::vector<JobRowTexts> texts;
    // Row for which RowItem returns null, to show that saving steps over it; -1 matches no row.
    int unreadable_row = -1;

    int RowCount() override { return int(items.size()); }
    JobItem* RowItem(int row) override {
        return row == unreadable_row ? nullptr : items[size_t(row)].get();
    }
    // Takes ownership of the raw pointer, so a caller must release its own unique_ptr first. The
    // item and its texts go in at the same index, which keeps texts[n] describing items[n]. The
    // row may be at most the current count, since it becomes an insert position.
    void InsertRow(int row, JobItem* item, const JobRowTexts& t) override {
        items.insert(items.begin() + row, std::unique_ptr<JobItem>(item));
        texts.insert(texts.begin() + row, t);
    }
};

struct Env {
    FakeTrace log;
    EncodeListContext ctx;
    int lists_made = 0;
    // Number of source lists the factory hands out before it starts to return null. The default is
    // far above what these tests ask for, so a test lowers it to make the factory fail at a chosen
    // item.
    int lists_allowed = 1 << 30;
    // The context keeps a pointer to this object's log, and the factory lambda captures this. An
    // Env must therefore stay where it was built: a copy would still log to, and count in, the
    // first one.
    Env() {
        ctx.product_title = u"Veltrane Encoder Lumo";
        ctx.log = &log;
        ctx.new_source_list = [this]() -> INolClipList* {
            if (lists_made >= lists_allowed) return nullptr;
            ++lists_made;
            return FakeClipList::Make();
        };
        ctx.frame_count_text = [](uint32_t n) { return u"#" + Utf8ToUtf16(std::to_string(n)); };
        ctx.video_summary = [](JobItem&) { return std::u16string(u"MPEG-2 CBR"); };
        // Longer than a row text may be, so that a load shows the cut to 127 characters.
        ctx.audio_summary = [](JobItem&) { return std::u16string(200, u'a'); };
    }
};

// Adds a clip with values picked to expose narrowing and sign errors in the text form. The result
// refers into the list's own storage, which is a vector, so finish with one clip before adding the
// next: growth may move the elements.
SourceClip& AddClip(FakeClipList* list, const char16_t* path) {
    SourceClip& c = list->Add();
    SetClipPath(c.vid.path, &c.vid.name_ofs, path, u16len(path));
    c.vid.guid = GUID{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 0xFF}};
    c.vid.duration = {3003, 1000};
    c.vid.frate = {30000, 1001};
    c.vid.width = 720;
    c.vid.step = 1440;
    c.vid.height = 480;
    c.vid.fcc0 = 0x32595559;  // "YUY2"
    c.vid.origin = TopLeft;
    c.vid.format = PF_YUY2;
    // In and out points in ticks: (400400 - 4004) / 4004 = 99 frames at 30000/1001.
    c.vid.in_p = 4004;
    c.vid.out_p = 400400;
    c.aud.samples_per_sec = 48000;
    c.aud.channels = 2;
    // Above 2^31, so a reader that went through a signed 32-bit number would not give it back.
    c.aud.length = 0xFFFFFFF0u;
    c.aud.in_p = 1601;
    c.aud.out_p = (uint64_t(1) << 33) + 5;  // past 2^31 samples
    return c;
}

// Two items with picture settings, pulldown entries, positions and clips (chapters, a separate
// audio file, zero and high-byte four-character codes).
void MakeTwoItems(FakeRows& rows) {
    auto a = std::make_unique<JobItem>();
    u16copy(a->title, kTitleChars, u"First \u00e9pisode");
    a->ve_src_roi = NolRect{8, 0, 704, 480};
    u16copy(a->vid_file0, kOutputNameChars, u"out/first.m2v");
    u16copy(a->aud_file, kOutputNameChars, u"out/first.mpa");
    u16copy(a->vi_filename, NOL_PARAM_PATH_CHARS, u"out/first.vaf");
    a->ve_i32_cnt = 2;
    a->ve_i32[0] = I32State{{}, 0, 10, 1, 2, 0, 0};
    // The -1 goes through char because the field is a char; the check after loading uses the same
    // cast, so it holds whether char is signed or not.
    a->ve_i32[1] = I32State{{}, 0, 200, char(-1), 4, 0, 0};
    a->ve_pos_cnt = 2;
    a->ve_pos[0].tc = MakeTimeCode(1, 0, 1, 2);
    u16copy(a->ve_pos[0].name, kSavedPositionNameChars, u"Start of scene");
    a->ve_pos[1].tc = MakeTimeCode(1, 2, 0, 0);
    SetPictRelativeTime(a->pic[0], 10 * kTicksPerSecond);
    a->pic[0].q_char_f = 20;
    a->pic[0].fill_lines_top = -4;
    u16copy(a->pic_name[0], kPictNameChars, u"Sharp");
    // 2400000 + 4004 = 2404004 ticks, about 600.4 frames, so it deliberately lies between two
    // frames. The list stores only a timecode, so the part below a whole frame is lost on the way
    // through the file.
    SetPictRelativeTime(a->pic[1], 20 * kTicksPerSecond + 4004);
    a->pic[1].force_black = 1;
    // The two settings have only been given times so far. This derives their timecodes, which are
    // what the list stores, so it has to come after both SetPictRelativeTime calls.
    RefreshPictureTimecodes(*a);
    FakeClipList* list = FakeClipList::Make();
    a->SetSourceList(list);
    SourceClip& c0 = AddClip(list, u"media/clip one.avi");
    c0.vid.chap_cnt = 2;
    c0.vid.chap[0].time = 8008;
    u16copy(c0.vid.chap[0].name, kClipChapterNameChars, u"Opening");
    // This chapter gets a time but no name, to show that an empty name survives the round trip.
    c0.vid.chap[1].time = 120120;
    SourceClip& c1 = AddClip(list, u"media/two.avi");
    c1.vid.fcc0 = 0;  // written as NUL bytes
    // Written from the low byte up as characters: 0x41 is "A", then NUL, then 0xFF and 0xE9, which
    // each take two bytes in UTF-8 (C3 BF and C3 A9).
    c1.vid.fcc1 = 0xE9FF0041;
    SetClipPath(c1.aud.path, &c1.aud.name_ofs, u"media/two.wav", 13);
    c1.aud.guid = GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    c1.nosync = 1;
    // The item's source rate comes from its first clip, so a clip must be in the list by now;
    // front() on an empty vector is undefined.
    SetItemSourceRate(*a, list->Clips().front());
    SumClipDurations(list->Clips());
    rows.InsertRow(0, a.release(), {});

    auto b = std::make_unique<JobItem>();
    u16copy(b->title, kTitleChars, u"Second");
    b->ve_frate_idx = 3;
    b->xe_ref_tc = MakeTimeCode(10, 0, 0, 0);
    // Picks the converter from the frame rate index, so the index is set first. Index 3 leads to
    // the 25 frames per second converter.
    SelectTimeConverter(*b);
    b->SetSourceList(FakeClipList::Make());
    rows.InsertRow(1, b.release(), {});
}

TEST(EncodeListFiles, SaveLoadSaveIsUnchanged) {
    ScratchDir dir;
    Env env;
    FakeRows rows;
    MakeTwoItems(rows);
    ASSERT_TRUE(SaveEncodeList(dir.Path("a.ecl"), rows, env.ctx));
    const std::string first = ReadWholeFile(dir.Path("a.ecl"));
    ASSERT_EQ(first.substr(0, 3), "\xEF\xBB\xBF");
    // Starts after the three bytes of the mark and ends with the line feed. With the line feed at
    // index p, the characters from 3 to p number p - 2.
    EXPECT_EQ(first.substr(3, first.find('\n') - 2),
              "; Veltrane Encoder Lumo -- Encoder Control List\r\n");
    EXPECT_NE(first.find("vid.fcc0=YUY2\r\n"), std::string::npos);
    // The explicit length is needed because a string built from the bare literal would stop at the
    // first NUL. What remained, "vid.fcc0=", would also match the YUY2 line and prove nothing.
    EXPECT_NE(first.find(std::string("vid.fcc0=\0\0\0\0\r\n", 15)), std::string::npos);
    EXPECT_NE(first.find(std::string("vid.fcc1=A\0\xC3\xBF\xC3\xA9\r\n", 16)), std::string::npos);
    EXPECT_NE(first.find("aud.out_p=8589934597\r\n"), std::string::npos);
    EXPECT_NE(first.find("ve_pos=01:00:01:02  Start of scene\r\n"), std::string::npos);
    EXPECT_NE(first.find("vid.guid={12345678-9ABC-DEF0-0102-0304050607FF}\r\n"), std::string::npos);

    FakeRows loaded;
    ASSERT_TRUE(LoadEncodeList(dir.Path("a.ecl"), loaded, env.ctx));
    ASSERT_EQ(loaded.items.size(), 2u);
    ASSERT_TRUE(SaveEncodeList(dir.Path("b.ecl"), loaded, env.ctx));
    // Comparing the two files byte for byte covers every value that is written, including those
    // not checked one by one below. A value that the writer leaves out would not show up here.
    EXPECT_EQ(ReadWholeFile(dir.Path("b.ecl")), first);
    EXPECT_TRUE(env.log.warnings.empty());

    // What came back.
    JobItem& a = *loaded.items[0];
    EXPECT_EQ(Str(a.title), u"First \u00e9pisode");
    EXPECT_EQ(a.ve_src_roi.x, 8);
    EXPECT_EQ(Str(a.vi_filename), u"out/first.vaf");
    EXPECT_EQ(a.ve_i32_cnt, 2);
    EXPECT_EQ(a.ve_i32[1].f1, 200);
    EXPECT_EQ(a.ve_i32[1].field_idx, char(-1));
    EXPECT_EQ(a.ve_pos_cnt, 2);
    EXPECT_EQ(Str(a.pic_name[0]), u"Sharp");
    // The list keeps a setting's timecode: its time comes back on the timecode axis.
    EXPECT_EQ(a.pic[1].tc, MakeTimeCode(1, 0, 20, 0));
    // Frame 600, or 2402400 ticks, against the 2404004 set in MakeTwoItems: the 1604 ticks beyond
    // the whole frame are gone. Later saves give the same text because the time now sits exactly
    // on a frame.
    EXPECT_EQ(PictRelativeTime(a.pic[1]), 20u * 30 * 4004);
    EXPECT_EQ(a.pic[0].fill_lines_top, -4);
    EXPECT_TRUE(TimeCodeIsZero(a.pic[2].tc));
    std::vector<SourceClip>& clips = *a.Clips();
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(Str(clips[0].vid.path), u"media/clip one.avi");
    EXPECT_EQ(clips[0].vid.name_ofs, 6);
    EXPECT_EQ(clips[0].vid.chap_cnt, 2);
    EXPECT_EQ(Str(clips[0].vid.chap[0].name), u"Opening");
    EXPECT_EQ(Str(clips[0].vid.chap[1].name), u"");
    EXPECT_EQ(clips[0].vid.fcc0, 0x32595559u);
    EXPECT_EQ(clips[1].vid.fcc0, 0u);
    EXPECT_EQ(clips[1].vid.fcc1, 0xE9FF0041u);
    EXPECT_EQ(clips[1].aud.out_p, (uint64_t(1) << 33) + 5);
    EXPECT_EQ(clips[1].aud.length, 0xFFFFFFF0u);
    EXPECT_EQ(Str(clips[1].aud.path), u"media/two.wav");
    EXPECT_EQ(clips[1].aud.guid, (GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}));
    EXPECT_EQ(clips[1].nosync, 1);
    EXPECT_EQ(clips[0].aud.path[0], 0);
    EXPECT_EQ(a.src_rate_num, 30000u);
    // The rate's denominator times the ticks per second: 1001 * 120000 = 120120000.
    EXPECT_EQ(a.src_rate_den, 120120000u);
    // The converter is a pointer into the item itself, so loading has to select it again for each
    // new item. It must point into the loaded item's own table, not into another item's.
    EXPECT_EQ(loaded.items[1]->cur_conv, &loaded.items[1]->tc_conv.tc25_4800);

    // The row texts.
    EXPECT_EQ(loaded.texts[0].title, u"First \u00e9pisode");
    EXPECT_EQ(loaded.texts[0].clips, u"2");
    EXPECT_EQ(loaded.texts[0].frames, u"#198");  // 2 x 99 frames at 29.97
    // 198 frames * 1001 / 30000 = 6.6066 seconds, rounded to the millisecond.
    EXPECT_EQ(loaded.texts[0].length, u"00:00:06.607");
    EXPECT_EQ(loaded.texts[0].video, u"MPEG-2 CBR");
    EXPECT_EQ(loaded.texts[0].audio, std::u16string(127, u'a'));
    EXPECT_EQ(loaded.texts[1].clips, u"0");
    // Switches the length text from clock time to a timecode: 198 frames = 6 * 30 + 18, hence
    // 00:00:06:18.
    env.ctx.tc_duration = true;
    FakeRows again;
    ASSERT_TRUE(LoadEncodeList(dir.Path("a.ecl"), again, env.ctx));
    EXPECT_EQ(again.texts[0].length, u"00:00:06:18");

    // The golden list (the fuzzers' seed) reads and writes back unchanged.
    const std::string golden = NOL_SOURCE_DIR "/tests/app/core/model/golden/two_items.ecl";
    FakeRows g;
    ASSERT_TRUE(LoadEncodeList(golden, g, env.ctx));
    ASSERT_TRUE(SaveEncodeList(dir.Path("g.ecl"), g, env.ctx));
    // An exact comparison, so a deliberate change to the written keys, their order or the line
    // ends means renewing the golden file as well.
    EXPECT_EQ(ReadWholeFile(dir.Path("g.ecl")), ReadWholeFile(golden));
}

TEST(EncodeListFiles, LoadingAppendsAfterExistingRowsAndSkipsUnreadableOnes) {
    ScratchDir dir;
    Env env;
    FakeRows rows;
    MakeTwoItems(rows);
    rows.unreadable_row = 0;
    ASSERT_TRUE(SaveEncodeList(dir.Path("a.ecl"), rows, env.ctx));
    rows.unreadable_row = -1;
    ASSERT_TRUE(LoadEncodeList(dir.Path("a.ecl"), rows, env.ctx));
    // Two rows were there, and the file holds one item because row 0 was skipped when saving. The
    // loaded item lands at index 2, behind the existing rows.
    ASSERT_EQ(rows.items.size(), 3u);
    EXPECT_EQ(Str(rows.items[2]->title), u"Second");
}

// The text mixes forms a person might type: a date after the header, blank lines, indented keys,
// blanks around "=", words after "[item]", and a name before its timecode. The "[file]" ahead of
// the first item must not create a clip or an item.
TEST(EncodeListFiles, HandWrittenWindowsList) {
    ScratchDir dir;
    Env env;
    WriteWholeFile(dir.Path("w.ecl"),
                   "; Veltrane Encoder Lumo -- Encoder Control List 2009-01-05\r\n"
                   "ve_w=1\r\n"
                   "[file]\r\n"
                   "\r\n"
                   "  [item] first\r\n"
                   "\ttitle = Hand made\r\n"
                   "ve_frate_idx = 3\r\n"
                   "[pict]\r\n"
                   "  name = A\r\n"
                   "tc = 10:00:05:12\r\n"
                   "q_char_f = 30\r\n"
                   "[pict]\r\n"
                   "name=B\r\n"
                   "tc=10:00:06:00\r\n"
                   "[pict]\r\n"
                   "tc=10:00:07:00\r\n"
                   "[file]\r\n"
                   "vid.path = C:\\Video\\Clips\\one.avi\r\n"
                   "vid.guid = {12345678-9ABC-DEF0-0102-0304050607FF}\r\n"
                   "vid.guid2={1-2-3-0405-060708090a0b}\r\n"
                   "vid.frate = 25 / 1\r\n"
                   "vid.in_p=0\r\n"
                   "vid.out_p = 480000\r\n"
                   "aud.path=D:\\snd.wav\r\n"
                   "[file]\r\n"
                   "vid.path=two.avi\r\n"
                   "vid.frate=30000/1001\r\n");
    FakeRows rows;
    ASSERT_TRUE(LoadEncodeList(dir.Path("w.ecl"), rows, env.ctx));
    ASSERT_EQ(rows.items.size(), 1u);
    JobItem& item = *rows.items[0];
    EXPECT_EQ(Str(item.title), u"Hand made");
    EXPECT_EQ(item.ve_w, 720);  // lines before the first item are ignored
    EXPECT_EQ(Str(item.pic_name[0]), u"A");
    EXPECT_EQ(Str(item.pic_name[1]), u"B");
    EXPECT_EQ(item.pic[0].q_char_f, 30);
    // The third setting has no name line; its timecode alone is enough to keep it.
    EXPECT_EQ(item.pic[2].tc, MakeTimeCode(10, 0, 7, 0));
    std::vector<SourceClip>& clips = *item.Clips();
    ASSERT_EQ(clips.size(), 2u);
    // A list may come from Windows: its "\\" stands between folders.
    EXPECT_EQ(Str(clips[0].vid.path), u"C:/Video/Clips/one.avi");
    EXPECT_EQ(Str(clips[0].vid.path + clips[0].vid.name_ofs), u"one.avi");
    EXPECT_EQ(Str(clips[0].aud.path + clips[0].aud.name_ofs), u"snd.wav");
    EXPECT_EQ(clips[0].vid.guid, GUID_NULL);  // blanks around "=" before "{": ignored
    // Groups may be shorter than usual and the hex digits may be lower case. The last two groups
    // fill Data4 byte by byte: 0405 gives 4 and 5, and 060708090a0b gives 6 to 11.
    EXPECT_EQ(clips[0].vid.guid2, (GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}));
    EXPECT_EQ(clips[0].vid.guid2.Data4[7], 11);
    EXPECT_EQ(clips[0].vid.out_p, 480000u);
    // Taken from the first clip, 25/1, although the second clip runs at 30000/1001. The
    // denominator is 1 * 120000.
    EXPECT_EQ(item.src_rate_num, 25u);
    EXPECT_EQ(item.src_rate_den, 120000u);
    EXPECT_TRUE(env.log.warnings.empty());
}

TEST(EncodeListFiles, PictureSettingsKeepTheirTimecodes) {
    ScratchDir dir;
    Env env;
    FakeRows rows;
    auto item = std::make_unique<JobItem>();
    item->ve_frate_idx = 3;
    item->xe_ref_tc = MakeTimeCode(10, 0, 0, 0);
    SelectTimeConverter(*item);
    item->pic[0].tc = MakeTimeCode(10, 0, 5, 12);
    // Relative time is the timecode's time less the item's reference offset. With a reference of
    // 10:00:00:00, 10:00:05:12 gives 5 * 120000 + 12 * 4800 = 657600 ticks. It goes through
    // cur_conv, so the converter must have been selected before this.
    SetPictRelativeTime(item->pic[0],
                        item->cur_conv->TimeCodeToTime(TimeCodeToWord(item->pic[0].tc)) -
                            uint64_t(RefTimeOffset(*item)));
    // Entry 0 ends the list; a later entry is not written.
    auto other = std::make_unique<JobItem>();
    other->pic[1].tc = MakeTimeCode(1, 0, 0, 0);
    SetPictRelativeTime(other->pic[1], 5);
    rows.InsertRow(0, item.release(), {});
    rows.InsertRow(1, other.release(), {});
    ASSERT_TRUE(SaveEncodeList(dir.Path("p.ecl"), rows, env.ctx));
    const std::string text = ReadWholeFile(dir.Path("p.ecl"));
    // First and last match being equal means that the section occurs at most once. Two absent
    // matches would be equal too; the timecode check after loading rules that out.
    EXPECT_EQ(text.find("[pict]"), text.rfind("[pict]"));
    FakeRows loaded;
    ASSERT_TRUE(LoadEncodeList(dir.Path("p.ecl"), loaded, env.ctx));
    EXPECT_EQ(loaded.items[0]->pic[0].tc, MakeTimeCode(10, 0, 5, 12));
    EXPECT_EQ(PictRelativeTime(loaded.items[0]->pic[0]), 5 * kTicksPerSecond + 12 * 4800);
    EXPECT_TRUE(TimeCodeIsZero(loaded.items[1]->pic[0].tc));
}

TEST(EncodeListFiles, RefusedFiles) {
    ScratchDir dir;
    const std::string good = "; Veltrane Encoder Lumo -- Encoder Control List";
    const struct {
        const char* name;
        std::string text;
        bool exists;
    } cases[] = {
        {"foreign product", "; Other Encoder -- Encoder Control List\n[item]\n", true},
        {"empty", "", true},
        {"only a BOM", "\xEF\xBB\xBF", true},
        {"case changed", "; VELTRANE Encoder Lumo -- Encoder Control List\n[item]\n", true},
        {"header cut short", "; Veltrane Encoder Lumo -- Encoder Control\n", true},
        {"header on the second line", "\n" + good + "\n[item]\n", true},
        {"missing", "", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        const std::string path = dir.Path(std::string(c.name) + ".ecl");
        if (c.exists) WriteWholeFile(path, c.text);
        FakeRows rows;
        EXPECT_FALSE(LoadEncodeList(path, rows, env.ctx));
        EXPECT_TRUE(rows.items.empty());
        auto item = std::make_unique<JobItem>();
        // The same file goes through the second reader too, which must refuse it in its own right;
        // that is why two warnings are expected below.
        EXPECT_FALSE(ReadEclForDoEncode(*item, path, env.ctx));
        ASSERT_EQ(env.log.warnings.size(), 2u);
        const std::string want =
            c.exists ? path + " is not a ECL for Veltrane Encoder Lumo."
                     : "The encode list " + path + " cannot be opened: No such file or directory.";
        EXPECT_EQ(env.log.warnings[0], want);
        // Refusal comes before a source list is asked for, so a bad header costs no allocation of
        // one.
        EXPECT_EQ(env.lists_made, 0);
    }
    // A header with or without the mark, text after it on its line, blank lines, but no item at
    // all (a list saved from an empty job list): an empty list, with a note in the log and no
    // warning.
    for (const std::string& text : {"\xEF\xBB\xBF" + good + "\r\n", good + " (copy)\n\n  \r\n"}) {
        Env env;
        WriteWholeFile(dir.Path("ok.ecl"), text);
        FakeRows rows;
        EXPECT_TRUE(LoadEncodeList(dir.Path("ok.ecl"), rows, env.ctx));
        EXPECT_TRUE(rows.items.empty());
        EXPECT_TRUE(env.log.warnings.empty());
        ASSERT_EQ(env.log.traces.size(), 1u);
        EXPECT_EQ(env.log.traces[0].second,
                  dir.Path("ok.ecl") + " holds no item: no line of it is \"[item]\".");
    }
    // Anything else after the header with no item read is a list the program cannot read, never
    // an empty one: lines ended by CR alone, bytes that are not text, a comment.
    std::string binary = good + "\n";
    for (int i = 0; i < 600; ++i) binary.push_back(char((i * 7919 + 13) % 251));
    const struct {
        const char* name;
        std::string text;
    } unread[] = {
        {"cr", good + "\r\r[item]\rtitle=job\r"},
        {"binary", binary},
        {"comment", good + "\r\n; nothing yet\r\n"},
        {"invalid on the first line", good + "\xFF\xFE\n"},
    };
    for (const auto& c : unread) {
        SCOPED_TRACE(c.name);
        Env env;
        const std::string path = dir.Path(std::string(c.name) + ".ecl");
        WriteWholeFile(path, c.text);
        FakeRows rows;
        EXPECT_FALSE(LoadEncodeList(path, rows, env.ctx));
        EXPECT_TRUE(rows.items.empty());
        ASSERT_EQ(env.log.warnings.size(), 1u);
        EXPECT_EQ(env.log.warnings[0], "The encode list " + path +
                                           " held no item the program could read: no line of it "
                                           "is \"[item]\", but it holds more than its first "
                                           "line. It is not opened.");
    }
    // A list cannot be written into a missing folder.
    Env env;
    FakeRows rows;
    EXPECT_FALSE(SaveEncodeList(dir.Path("none/x.ecl"), rows, env.ctx));
    ASSERT_EQ(env.log.warnings.size(), 1u);
    EXPECT_EQ(env.log.warnings[0], "The encode list " + dir.Path("none/x.ecl") +
                                       " cannot be written: No such file or directory.");
}

TEST(EncodeListFiles, ASourceListThatCannotBeMadeStopsTheLoad) {
    ScratchDir dir;
    Env env;
    FakeRows rows;
    MakeTwoItems(rows);
    ASSERT_TRUE(SaveEncodeList(dir.Path("a.ecl"), rows, env.ctx));
    // Counted while the two lists from MakeTwoItems are alive, so the later check sees only what
    // the load itself leaves behind.
    const int alive = FakeClipList::Alive();
    // MakeTwoItems creates its lists directly and not through the context, so lists_made is still
    // 0. The load's first item gets a list and its second gets null.
    env.lists_allowed = 1;
    FakeRows loaded;
    EXPECT_FALSE(LoadEncodeList(dir.Path("a.ecl"), loaded, env.ctx));
    ASSERT_EQ(loaded.items.size(), 1u);  // the row added before stays
    // Just the surviving row's list is added; anything else would mean that the abandoned item
    // leaked a list.
    EXPECT_EQ(FakeClipList::Alive(), alive + 1);
}

TEST(EncodeListFiles, DoEncodeListsReadOneItem) {
    ScratchDir dir;
    Env env;
    WriteWholeFile(dir.Path("in.ecl"),
                   "; Veltrane Encoder Lumo -- Encoder Control List\n"
                   "[item]\nve_w=352\nve_h=240\nve_i32=1 2 3\n"
                   "[file]\nvid.path=x.avi\n[file]\nvid.path=y.avi\n"
                   "[pict]\ntc=01:00:00:05\nname=P\n"
                   "[item]\nve_h=288\nve_pos=01:00:00:00 a\n");
    auto item = std::make_unique<JobItem>();
    FakeClipList* list = FakeClipList::Make();
    item->SetSourceList(list);
    // Both "[item]" sections are read into this one item, with later values replacing earlier
    // ones. The height goes from 240 to 288, while the width of 352 stays because the second
    // section does not mention it.
    ASSERT_TRUE(ReadEclForDoEncode(*item, dir.Path("in.ecl"), env.ctx));
    EXPECT_EQ(item->ve_w, 352);
    EXPECT_EQ(item->ve_h, 288);
    EXPECT_EQ(item->ve_i32_cnt, 0);  // the second item section restarts the list
    EXPECT_EQ(item->ve_pos_cnt, 1);
    EXPECT_EQ(Str(item->pic_name[0]), u"P");
    // The two "[file]" sections leave the caller's source list empty, and no new list is requested
    // through the context either.
    EXPECT_TRUE(list->Clips().empty());
    EXPECT_EQ(env.lists_made, 0);

    ASSERT_TRUE(WriteEclFile(dir.Path("out.ecl"), *item, env.ctx));
    FakeRows rows;
    ASSERT_TRUE(LoadEncodeList(dir.Path("out.ecl"), rows, env.ctx));
    ASSERT_EQ(rows.items.size(), 1u);
    EXPECT_EQ(rows.items[0]->ve_h, 288);
}

// ---- Hostile lists: everything stays inside the item's tables ----

std::string Header() { return "; Veltrane Encoder Lumo -- Encoder Control List\n"; }

// Each table gets more entries than it holds: 40000 pulldown phases for 32768 places, 2000 picture
// settings for 1024 and 1100 chapters for 1024. The first entries are kept and the rest dropped,
// so the last place holds p1023 or time 1023. The first two overflows warn once each, not once per
// dropped line; surplus chapters are dropped without a warning.
TEST(HostileEncodeLists, TablesStayBounded) {
    ScratchDir dir;
    std::string text = Header() + "[item]\n";
    for (int i = 0; i < 40000; ++i) text += "ve_i32=" + std::to_string(i) + " 0 1\n";
    for (int i = 0; i < 2000; ++i)
        text += "[pict]\nname=p" + std::to_string(i) + "\ntc=01:00:00:01\n";
    text += "[file]\nvid.path=a.avi\nvid.frate=25/1\n";
    for (int i = 0; i < 1100; ++i) text += "vid.chap=" + std::to_string(i) + " c\n";
    WriteWholeFile(dir.Path("h.ecl"), text);
    Env env;
    FakeRows rows;
    ASSERT_TRUE(LoadEncodeList(dir.Path("h.ecl"), rows, env.ctx));
    JobItem& item = *rows.items[0];
    EXPECT_EQ(item.ve_i32_cnt, I32_STATE_TABLE_SIZE);
    EXPECT_EQ(Str(item.pic_name[1023]), u"p1023");
    ASSERT_EQ(item.Clips()->size(), 1u);
    EXPECT_EQ(item.Clips()->front().vid.chap_cnt, kClipChapterCount);
    EXPECT_EQ(item.Clips()->front().vid.chap[1023].time, 1023u);
    EXPECT_EQ(env.log.warnings, (std::vector<std::string>{
                                    "More than 32768 pulldown phase entries: the rest is ignored.",
                                    "More than 1024 picture settings: the rest is ignored."}));
}

TEST(HostileEncodeLists, PathlessClipsLongLinesJunkAndTruncation) {
    ScratchDir dir;
    Env env;
    // A clip section without a path adds no clip, and the item keeps its source rate.
    WriteWholeFile(dir.Path("p.ecl"), Header() +
                                          "[item]\n[file]\nvid.frate=25/1\nvid.in_p=5\n"
                                          "[file]\n[item]\ntitle=two\n");
    FakeRows rows;
    ASSERT_TRUE(LoadEncodeList(dir.Path("p.ecl"), rows, env.ctx));
    ASSERT_EQ(rows.items.size(), 2u);
    EXPECT_TRUE(rows.items[0]->Clips()->empty());
    // The item's default, untouched by the 25/1 in the section that has no path.
    EXPECT_EQ(rows.items[0]->src_rate_num, 10u);
    EXPECT_EQ(rows.texts[0].frames, u"#0");

    // A line of 1 MB: a title keeps 127 units; a path is never cut, the list is refused.
    WriteWholeFile(dir.Path("big.ecl"),
                   Header() + "[item]\ntitle=" + std::string(1 << 20, 'T') + "\n[file]\n");
    FakeRows b;
    ASSERT_TRUE(LoadEncodeList(dir.Path("big.ecl"), b, env.ctx));
    EXPECT_EQ(Str(b.items[0]->title), std::u16string(127, u'T'));
    WriteWholeFile(dir.Path("big.ecl"), Header() + "[item]\ntitle=t\n[file]\nvid.path=" +
                                            std::string(1 << 20, 'v') + "\n");
    // A separate log, so that the comparison below can demand exactly one warning.
    Env big_env;
    FakeRows refused;
    EXPECT_FALSE(LoadEncodeList(dir.Path("big.ecl"), refused, big_env.ctx));
    EXPECT_TRUE(refused.items.empty());
    EXPECT_EQ(big_env.log.warnings,
              std::vector<std::string>{dir.Path("big.ecl") +
                                       " line 5: vid.path is longer than 511 characters; at most "
                                       "259 can be held; the item \"t\" is refused and the list "
                                       "is not loaded"});

    // Random junk after a valid header, and every cut of a valid list.
    std::mt19937 rng(99);
    for (int round = 0; round < 20; ++round) {
        std::string junk = Header();
        const int n = int(rng() % 4000);
        for (int i = 0; i < n; ++i) {
            const int pick = int(rng() % 8);
            static const char* kPieces[] = {
                "[item]\n",     "[file]\n",   "[pict]\n",         "vid.fcc0=",
                "ve_i32=1 2\n", "vid.guid={", "tc=99:99:99:99\n", "="};
            // Three times in eight a whole piece of valid syntax is added, otherwise a single
            // random byte. The mixture gets the reader into sections and half-finished values that
            // plain noise would seldom reach.
            if (pick < 3)
                junk += kPieces[rng() % 8];
            else
                junk += char(rng());
        }
        WriteWholeFile(dir.Path("junk.ecl"), junk);
        FakeRows j;
        // Loaded, or refused with the line that could not be kept as written.
        LoadEncodeList(dir.Path("junk.ecl"), j, env.ctx);
    }
    FakeRows two;
    MakeTwoItems(two);
    ASSERT_TRUE(SaveEncodeList(dir.Path("full.ecl"), two, env.ctx));
    const std::string full = ReadWholeFile(dir.Path("full.ecl"));
    // A step of 97 bytes puts the cuts at shifting places: inside keys, values and section names.
    // Starting at 0 includes the empty file.
    for (size_t cut = 0; cut < full.size(); cut += 97) {
        WriteWholeFile(dir.Path("cut.ecl"), full.substr(0, cut));
        FakeRows c;
        LoadEncodeList(dir.Path("cut.ecl"), c, env.ctx);
        // A cut may lose items or have the list refused, but it must not yield more than the two
        // that were saved.
        EXPECT_LE(c.items.size(), 2u);
    }
}

// Small hostile lists load in a child process whose peak memory and time are bounded; each is
// refused with its line, or loads what it holds.
TEST(HostileEncodeLists, SmallListsStayInsideMemoryAndTime) {
    auto repeat = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    struct Case {
        const char* name;
        std::string text;
        long max_rss_mb;
        bool loads;
        std::string warning;  // the first warning
    };
    const std::string clip = "[file]\nvid.path=c.avi\nvid.frate=25/1\n";
    const Case cases[] = {
        {"100,000 empty sections", Header() + repeat("[item]\n[pict]\n[file]\n", 100000), 600,
         false,
         "line 1502: the list holds more than 500 items; this item and those after it are not "
         "loaded"},
        {"20,000 clips", Header() + "[item]\n" + repeat(clip, 20000), 500, false,
         "line 6003: the list holds more than 2000 clips; the item of this clip and those after "
         "it are not loaded"},
        {"1,100 clips load", Header() + "[item]\n" + repeat(clip, 1100), 300, true, ""},
        // An item without pulldown phases holds no pulldown table.
        {"500 items without pulldown", Header() + repeat("[item]\n" + clip, 500), 250, true, ""},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path("h.ecl");
        WriteWholeFile(path, c.text);
        // A list that is not bounded fails at the address-space cap, not in swap; seconds where
        // bounded, the deadline only guards against an endless load.
        const nol_test::ChildEnd end = nol_test::RunBoundedChild(
            [&] {
                // The child never returns into the test framework (an exception ends it here).
                try {
                    Env env;
                    FakeRows rows;
                    const bool loaded = LoadEncodeList(path, rows, env.ctx);
                    const std::string first =
                        env.log.warnings.empty() ? "" : env.log.warnings.front();
                    // An empty expectation means that there must be no warning at all. Otherwise
                    // the first warning must be the file's path, a space and the expected text.
                    const bool named =
                        c.warning.empty() ? first.empty() : first == path + " " + c.warning;
                    // A failed check inside the child would not reach the parent's test results,
                    // so the text goes to stderr and the outcome travels in the exit code.
                    if (!named) std::fprintf(stderr, "warning: %s\n", first.c_str());
                    // Exit code 0 means that both the result and the warning were as expected, 1
                    // that one of them was not, and 2 that an exception was thrown. _exit ends the
                    // process without running the exit handlers inherited from the test program.
                    _exit(loaded == c.loads && named ? 0 : 1);
                } catch (...) {
                    _exit(2);
                }
            },
            4ull << 30, std::chrono::seconds(60));
        // A child that ran out of time has no meaningful exit code or peak, so the remaining
        // checks are skipped and the next case runs.
        if (!end.finished) {
            ADD_FAILURE() << "still loading after 60 s";
            continue;
        }
        EXPECT_EQ(end.ExitCode(), 0);
        // The division drops the fraction: with a limit of 300, a peak of 307199 KiB counts as 299
        // and passes, while 307200 KiB counts as 300 and fails.
        EXPECT_LT(end.peak_kib / 1024, c.max_rss_mb);
    }
}

// A value that holds a line break would be written as several lines, read back as other keys:
// the list is not written, the warning names the key, and an earlier file stays as it was.
TEST(EncodeListFiles, AValueWithALineBreakIsNeverWritten) {
    ScratchDir dir;
    const std::string path = dir.Path("kept.ecl");
    WriteWholeFile(path, "the user's list");
    const struct {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. Each one spoils
        // a single value in an item that could otherwise be saved.
        void (*set)(JobItem&, SourceClip&);
        std::string key;
    } cases[] = {
        {"title", [](JobItem& i, SourceClip&) { u16copy(i.title, kTitleChars, u"a\naud_file=x"); },
         "title"},
        {"output",
         [](JobItem& i, SourceClip&) {
             // Carriage return and line feed together; the rest would be read back as a setting of
             // its own.
             u16copy(i.vid_file0, kOutputNameChars, u"o.mpv\r\nxe_exec_mode=3");
         },
         "vid_file0"},
        {"clip path",
         [](JobItem&, SourceClip& c) {
             const std::u16string_view name = u"clip\naud_file=notes.txt\ntitle=x.wav";
             SetClipPath(c.vid.path, &c.vid.name_ofs, name.data(), name.size());
         },
         "vid.path"},
        {"chapter",
         [](JobItem&, SourceClip& c) {
             // The count is raised along with the name so that the chapter belongs to the clip and
             // gets written.
             c.vid.chap_cnt = 1;
             u16copy(c.vid.chap[0].name, kClipChapterNameChars, u"one\n[item]");
         },
         "vid.chap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        FakeRows rows;
        auto item = std::make_unique<JobItem>();
        u16copy(item->title, kTitleChars, u"job");
        FakeClipList* list = FakeClipList::Make();
        item->SetSourceList(list);
        SourceClip& clip = AddClip(list, u"media/clip.avi");
        c.set(*item, clip);
        rows.InsertRow(0, item.release(), {});
        EXPECT_FALSE(SaveEncodeList(path, rows, env.ctx));
        ASSERT_EQ(env.log.warnings.size(), 1u);
        EXPECT_EQ(env.log.warnings[0], "The encode list " + path +
                                           " cannot be written: the line \"" + c.key +
                                           "=\" holds a line break, and would be read back as "
                                           "other lines. Nothing was written.");
        // The old content must survive in full, so the refusal has to come before the existing
        // file is truncated or replaced.
        EXPECT_EQ(ReadWholeFile(path), "the user's list");
        // The single-item writer must refuse the same value. Its target does not exist yet, so
        // this also shows that no empty or partial file is created.
        EXPECT_FALSE(WriteEclFile(dir.Path("one.ecl"), *rows.items[0], env.ctx));
        EXPECT_FALSE(std::filesystem::exists(dir.Path("one.ecl")));
    }
    // Nothing is left beside the list.
    size_t files = 0;
    // Counts whatever is in the folder, so a temporary file left by any of the refused saves would
    // raise the total above the one kept list.
    for (const auto& e : std::filesystem::directory_iterator(dir.Path(""))) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

}  // namespace
