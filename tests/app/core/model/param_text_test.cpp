// Parameter text bodies: the edge cases of both syntaxes, the key traps, the tables' limits,
// a write and read of every keyed field, and the golden default body.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>

#include "JobItem.h"
#include "ParamFields.h"
#include "ParamText.h"
#include "TextFile.h"
#include "fuzz/param_text_round_trip.h"
#include "model_test_util.h"

namespace {

// Copies the text up to its terminator into a string, so that gtest compares contents and not
// array addresses.
std::u16string Str(const char16_t* s) { return std::u16string(s, u16len(s)); }

// Reads a body text into an item that starts from `prepare`.
struct ReadResult {
    // The item and the result itself are both on the heap, which keeps the large record off the
    // test's stack.
    std::unique_ptr<JobItem> item;
    // What stopped the reader: End for the end of the text, otherwise the section header it met.
    SectionKind end;
    FakeTrace log;
};

// Builds a default item, lets prepare change it, then reads the whole text with the reader of the
// given syntax. The file is closed before returning, so only the item, the end kind and the log
// remain to be checked.
std::unique_ptr<ReadResult> ReadInto(const std::string& text, TextSyntax syntax,
                                     const std::function<void(JobItem&)>& prepare = nullptr) {
    auto r = std::make_unique<ReadResult>();
    r->item = std::make_unique<JobItem>();
    if (prepare) prepare(*r->item);
    FILE* f = MemoryFile(text);
    r->end = syntax == TextSyntax::Comma ? ReadCsvItem(*r->item, f, &r->log)
                                         : ReadEclItem(*r->item, f, &r->log);
    std::fclose(f);
    return r;
}

struct EdgeCase {
    const char* name;
    TextSyntax syntax;
    std::string text;
    // Runs on the item after the read, and checks fields that must have changed as well as
    // neighbours that must not.
    std::function<void(JobItem&)> check;
};

// Gives ve_w a value that none of the valid lines in the edge cases writes, so a refused line
// shows as 1 and an accepted one as, say, 720.
void SetW1(JobItem& item) { item.ve_w = 1; }

// Each case reads one small body and looks at the fields. A refused line leaves what was there
// before: 1 for ve_w, which SetW1 put in, and the constructor's value for the others, such as
// 01:00:00:00 for xe_ref_tc. Narrow fields keep the low bits of what they are given: 300 is 256 +
// 44, so the 8-bit q_char_f becomes 44.
TEST(ParamTextEdges, ListedCasesAndKeyTraps) {
    // The matrix a new item starts with, used to show that bytes outside the addressed row are
    // untouched.
    const unsigned char* intra = kDefaultIntraMatrix;
    const EdgeCase cases[] = {
        {"equals without blanks", TextSyntax::Equals, "ve_w=720\n",
         [](JobItem& i) { EXPECT_EQ(i.ve_w, 720); }},
        {"blanks around equals", TextSyntax::Equals, "ve_w = 720\n",
         [](JobItem& i) { EXPECT_EQ(i.ve_w, 720); }},
        {"blanks and tabs framing", TextSyntax::Equals, " \t ve_w \t=\t 720\r\n",
         [](JobItem& i) { EXPECT_EQ(i.ve_w, 720); }},
        {"upper-case key", TextSyntax::Equals, "VE_W=720\n",
         [](JobItem& i) { EXPECT_EQ(i.ve_w, 1); }},
        {"colon separator", TextSyntax::Equals, "ve_w:720\n",
         [](JobItem& i) { EXPECT_EQ(i.ve_w, 1); }},
        {"csv with blank after comma", TextSyntax::Comma, "ve_w, 720\n",
         [](JobItem& i) { EXPECT_EQ(i.ve_w, 720); }},
        {"csv with blank before comma", TextSyntax::Comma, "ve_w ,720\n",
         [](JobItem& i) { EXPECT_EQ(i.ve_w, 1); }},
        {"csv text keeps its blank", TextSyntax::Comma, "title, My job\n",
         [](JobItem& i) { EXPECT_EQ(Str(i.title), u" My job"); }},
        {"equals text drops the blanks", TextSyntax::Equals, "title =   My job  \n",
         [](JobItem& i) { EXPECT_EQ(Str(i.title), u"My job  "); }},
        {"trailing text after a number", TextSyntax::Equals, "ve_w=720px\n",
         [](JobItem& i) { EXPECT_EQ(i.ve_w, 720); }},
        {"8-bit field keeps low bits", TextSyntax::Equals, "pic0.q_char_f=300\n",
         [](JobItem& i) { EXPECT_EQ(i.pic0.q_char_f, 44); }},
        {"16-bit field is signed", TextSyntax::Equals, "pic0.fill_lines_top=-2\n",
         [](JobItem& i) { EXPECT_EQ(i.pic0.fill_lines_top, -2); }},
        {"short matrix row", TextSyntax::Equals, "intra0=1 2 3\n",
         [intra](JobItem& i) { EXPECT_EQ(std::memcmp(i.ve_qmat_intra, intra, 64), 0); }},
        {"one matrix row", TextSyntax::Equals, "intra3=1 2 3 4 5 6 7 -56\n",
         [intra](JobItem& i) {
             EXPECT_EQ(std::memcmp(i.ve_qmat_intra, intra, 24), 0);
             // Row 3 starts at byte 3 * 8 = 24. The value -56 is stored as an unsigned byte, 256 -
             // 56 = 200.
             const unsigned char row[8] = {1, 2, 3, 4, 5, 6, 7, 200};
             EXPECT_EQ(std::memcmp(i.ve_qmat_intra + 24, row, 8), 0);
             // Rows 4 to 7, bytes 32 to 63, must still hold their defaults.
             EXPECT_EQ(std::memcmp(i.ve_qmat_intra + 32, intra + 32, 32), 0);
         }},
        {"csv matrix row", TextSyntax::Comma, "inter7,1, 2,3,4,5,6,7,8\n",
         [](JobItem& i) { EXPECT_EQ(i.ve_qmat_inter[63], 8); }},
        {"rows past the matrix", TextSyntax::Equals,
         "intra8=1 1 1 1 1 1 1 1\nintra9=1 1 1 1 1 1 1 1\nintra10=1 1 1 1 1 1 1 1\n",
         [intra](JobItem& i) {
             // The matrix has rows 0 to 7. Row 8 would begin at byte 64, just past its end, and
             // row 10 has a two-digit number, so neither a wrong bound nor a match on the first
             // digit may let a row through.
             EXPECT_EQ(std::memcmp(i.ve_qmat_intra, intra, 64), 0);
             EXPECT_EQ(i.ve_qmat_inter[0], 16);  // the bytes after the intra matrix
         }},
        {"empty title keeps the previous one", TextSyntax::Equals, "title=Old\ntitle=\n",
         [](JobItem& i) { EXPECT_EQ(Str(i.title), u"Old"); }},
        {"a key twice keeps the last", TextSyntax::Equals, "ve_h=1\nve_h=2\n",
         [](JobItem& i) { EXPECT_EQ(i.ve_h, 2); }},
        {"both spellings of the info flag", TextSyntax::Equals,
         "ve_i32_info_create_always=1\nve_VBR_info_create_always=1\n",
         [](JobItem& i) { EXPECT_EQ(i.ve_I32_info_create_always, 1); }},
        {"the pulldown flag is not a pulldown entry", TextSyntax::Equals,
         "ve_i32_pulldown=1\nve_i32_pulldown_prg_thres = 5\n",
         [](JobItem& i) {
             EXPECT_EQ(i.ve_i32_pulldown, 1);
             EXPECT_EQ(i.ve_i32_pulldown_prg_thres, 5);
             // ve_i32 is a prefix of both keys in this text. A reader that matched prefixes would
             // take them for table entries, and the count would not stay 0.
             EXPECT_EQ(i.ve_i32_cnt, 0);
         }},
        {"the file flag is not the file name", TextSyntax::Equals,
         "vi_file_enable=1\nvi_file = a.vaf\n",
         [](JobItem& i) {
             EXPECT_EQ(i.vi_file_enable, 1);
             EXPECT_EQ(Str(i.vi_filename), u"a.vaf");
         }},
        {"a longer picture key is not the short one", TextSyntax::Equals,
         "pic0.fill_Y_val=20\npic0.dither_Y_max=3\n",
         [](JobItem& i) {
             // pic0.fill is a prefix of pic0.fill_Y_val, and pic0.dither of pic0.dither_Y_max. The
             // short fields must stay 0 while the long ones are set.
             EXPECT_EQ(i.pic0.fill, 0);
             EXPECT_EQ(i.pic0.fill_Y_val, 20);
             EXPECT_EQ(i.pic0.dither, 0);
             EXPECT_EQ(i.pic0.dither_Y_max, 3);
         }},
        {"numbers beyond 32 bits are ignored", TextSyntax::Equals,
         "ve_w=4294967296\nve_h=-2147483649\nve_GOP_cnt=99999999999999999999999\n",
         [](JobItem& i) {
             // 4294967296 is 2^32 and would wrap to 0 if only its low 32 bits were taken;
             // -2147483649 is one below the smallest int. Both lines are dropped whole, so ve_w
             // keeps the 1 from SetW1 and the other two keep their defaults, 480 and 15.
             EXPECT_EQ(i.ve_w, 1);
             EXPECT_EQ(i.ve_h, 480);
             EXPECT_EQ(i.ve_GOP_cnt, 15);
         }},
        {"numbers of 32 bits are kept", TextSyntax::Equals, "ve_w=4294967295\nve_h=-2147483648\n",
         [](JobItem& i) {
             // Accepted numbers run from -2147483648 up to 4294967295. The upper end is the
             // unsigned 32-bit maximum, whose bits read as a signed int are -1.
             EXPECT_EQ(i.ve_w, -1);
             EXPECT_EQ(i.ve_h, INT32_MIN);
         }},
        {"reference timecode", TextSyntax::Equals, "xe_ref_tc = 10:20:30:15\n",
         [](JobItem& i) { EXPECT_EQ(i.xe_ref_tc, MakeTimeCode(10, 20, 30, 15)); }},
        {"three-digit timecode field is refused", TextSyntax::Equals, "xe_ref_tc=100:00:00:00\n",
         [](JobItem& i) { EXPECT_EQ(i.xe_ref_tc, MakeTimeCode(1, 0, 0, 0)); }},
        {"rectangles and names", TextSyntax::Comma,
         "ve_src_roi.w,704\nve_dst_roi.x,-8\nvid_file0,out/a.m2v\ni32_file,x.i32\n",
         [](JobItem& i) {
             EXPECT_EQ(i.ve_src_roi.w, 704);
             EXPECT_EQ(i.ve_dst_roi.x, -8);
             EXPECT_EQ(Str(i.vid_file0), u"out/a.m2v");
             EXPECT_EQ(Str(i.ve_i32_filename), u"x.i32");
         }},
        {"csv takes no pulldown entries or positions", TextSyntax::Comma,
         "ve_i32,1 2 3\nve_pos,01:00:00:00  a\n",
         [](JobItem& i) {
             // These two lists belong to the key=value syntax only. In a comma body their lines
             // are skipped without a warning.
             EXPECT_EQ(i.ve_i32_cnt, 0);
             EXPECT_EQ(i.ve_pos_cnt, 0);
         }},
        {"pulldown entries and positions", TextSyntax::Equals,
         "ve_i32=10 2 300\nve_i32 = 20 1\nve_pos=01:02:03:04  Scene two\nve_pos = 00:00:01:00\n",
         [](JobItem& i) {
             // The second line, with only two numbers, adds nothing: an entry needs all three. The
             // ASSERT stops the case before it looks at entries that were not read.
             ASSERT_EQ(i.ve_i32_cnt, 1);
             EXPECT_EQ(i.ve_i32[0].f1, 10);
             EXPECT_EQ(i.ve_i32[0].field_idx, 2);
             // The phase is kept in 8 bits: 300 - 256 = 44. The cast makes the comparison
             // independent of the sign of the stored type.
             EXPECT_EQ(uint8_t(i.ve_i32[0].phase), 44);
             ASSERT_EQ(i.ve_pos_cnt, 2);
             EXPECT_EQ(i.ve_pos[0].tc, MakeTimeCode(1, 2, 3, 4));
             EXPECT_EQ(Str(i.ve_pos[0].name), u"Scene two");
             // A position without a name is still added, with an empty one.
             EXPECT_EQ(Str(i.ve_pos[1].name), u"");
         }},
        {"a long position name keeps 29 characters", TextSyntax::Equals,
         "ve_pos=01:00:00:00  " + std::string(40, 'n') + "\n",
         [](JobItem& i) { EXPECT_EQ(Str(i.ve_pos[0].name), std::u16string(29, u'n')); }},
        {"other lines", TextSyntax::Equals, "; comment\n[other]\n\n  \t\nnothing here\n=5\n",
         [](JobItem& i) { EXPECT_EQ(i.ve_w, 1); }},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = ReadInto(c.text, c.syntax, SetW1);
        // Unknown headers such as [other] do not end a body, so every case here runs to the end of
        // its text.
        EXPECT_EQ(r->end, SectionKind::End);
        c.check(*r->item);
        // Refused and unknown lines are passed over silently; none of these cases may log an error
        // or warning.
        EXPECT_TRUE(r->log.warnings.empty());
    }
}

// A body ends at a known section header, and the reader returns which one it was. In the first
// case ve_w stays 2 because the line after [item] is left unread. Blanks before the bracket and
// text after it are allowed. [ITEM] and [items are not headers, so reading goes on and ve_w
// becomes 4.
TEST(ParamTextEdges, SectionHeadersEndTheBody) {
    const struct {
        const char* text;
        SectionKind kind;
        // ve_w after the read; 1 means that no line set it, since SetW1 ran first.
        int w;
    } cases[] = {{"ve_w=2\n[item]\nve_w=3\n", SectionKind::Item, 2},
                 {"  [file] clip 1\nve_w=3\n", SectionKind::File, 1},
                 {"\t[pict]\n", SectionKind::Pict, 1},
                 {"[ITEM]\n[items\nve_w=4\n", SectionKind::End, 4}};
    for (const auto& c : cases) {
        auto r = ReadInto(c.text, TextSyntax::Equals, SetW1);
        EXPECT_EQ(r->end, c.kind) << c.text;
        EXPECT_EQ(r->item->ve_w, c.w) << c.text;
    }
}

TEST(ParamTextEdges, TheRestOfALongLineIsDropped) {
    // 600 characters: a key inside the part past 511 characters never becomes a line of its own.
    const std::string tail = "vid_file0=INJECTED.mpg" + std::string(67, ' ');
    // The key and its 505 x characters fill exactly the 511 units a line keeps, so the tail begins
    // where a reader that cut the line into pieces would start the next one. The tail has 22 + 67
    // = 89 characters, which makes 600 in all.
    const std::string line = "title=" + std::string(511 - 6, 'x') + tail + "\nve_w=640\n";
    auto r = ReadInto(line, TextSyntax::Equals);
    EXPECT_EQ(Str(r->item->title), std::u16string(127, u'x'));  // truncated to the field
    // Still empty, so the key in the tail was not read as a line.
    EXPECT_EQ(Str(r->item->vid_file0), u"");
    EXPECT_EQ(r->item->ve_w, 640);  // the next real line is read

    // Lines count UTF-16 units and never split a surrogate pair; what follows a cut is dropped.
    FILE* f = MemoryFile(std::string(510, 'a') + "\xF0\x9F\x8E\xAC" + "b\r\nnext\n");
    // The four bytes after the a's are one character outside the basic plane, two UTF-16 units.
    // 510 + 2 = 512 exceeds the 511 of a line, so the whole pair goes. The b after it would fit
    // but is dropped too, as nothing after a cut may be joined to what came before.
    std::u16string piece;
    bool cut = false;
    ASSERT_TRUE(ReadTextLine(f, piece, &cut));
    EXPECT_EQ(piece, std::u16string(510, u'a'));
    EXPECT_TRUE(cut);
    ASSERT_TRUE(ReadTextLine(f, piece, &cut));
    EXPECT_EQ(piece, u"next");
    // The flag was true from the line before, so this shows that each read sets it anew.
    EXPECT_FALSE(cut);
    // No text is left: the newline that ends the last line does not produce an extra empty one.
    EXPECT_FALSE(ReadTextLine(f, piece));
    std::fclose(f);
}

TEST(ParamTextEdges, ReadingTheSameBodyTwice) {
    const std::string body = "ve_i32=1 0 0\nve_i32=5 1 2\nve_pos=01:00:00:00  A\n";
    auto item = std::make_unique<JobItem>();
    // The item is not reset between the passes. The body has two pulldown entries and one
    // position, so after two passes the counts show which list was cleared: 2 and not 4 for the
    // first, 1 + 1 for the second.
    for (int pass = 0; pass < 2; ++pass) {
        FILE* f = MemoryFile(body);
        ReadEclItem(*item, f);
        std::fclose(f);
    }
    EXPECT_EQ(item->ve_i32_cnt, 2);  // the list restarts
    EXPECT_EQ(item->ve_pos_cnt, 2);  // the positions add up
}

TEST(ParamTextLimits, EntriesPastTheTablesAreIgnoredWithOneWarning) {
    std::string text;
    // The first number of each entry is its own index, so a kept entry can be told from one that
    // was overwritten later. 40000 lines are 7232 more than the table holds.
    for (int i = 0; i < 40000; ++i) text += "ve_i32=" + std::to_string(i) + " 1 2\n";
    for (int i = 0; i < 600; ++i) text += "ve_pos=00:00:00:01  p" + std::to_string(i) + "\n";
    text += "ve_w=352\n";
    auto r = ReadInto(text, TextSyntax::Equals);
    EXPECT_EQ(r->item->ve_i32_cnt, I32_STATE_TABLE_SIZE);
    // The last slot holds entry 32767, so the first entries are kept and later ones do not replace
    // them.
    EXPECT_EQ(r->item->ve_i32[I32_STATE_TABLE_SIZE - 1].f1, I32_STATE_TABLE_SIZE - 1);
    EXPECT_EQ(r->item->ve_pos_cnt, kSavedPositionCount);
    EXPECT_EQ(Str(r->item->ve_pos[511].name), u"p511");
    EXPECT_EQ(r->item->ve_w, 352);  // reading goes on
    // One warning for each table, although 7232 entries and 600 - 512 = 88 positions were dropped.
    // A warning for each line would flood the log.
    ASSERT_EQ(r->log.warnings.size(), 2u);
    EXPECT_EQ(r->log.warnings[0], "More than 32768 pulldown phase entries: the rest is ignored.");
    EXPECT_EQ(r->log.warnings[1], "More than 512 saved positions: the rest is ignored.");
}

// Random, non-empty text without leading blanks (which the equals form drops).
void RandomText(char16_t* dst, size_t units, std::mt19937& rng) {
    // Includes the separators, brackets and semicolon that mean something at other places in a
    // line, and characters that take two or three bytes in UTF-8.
    static const char16_t kChars[] = u"abcXYZ 09_-=,.;:[]\u00e9\u65e5\u672c";
    // The length runs from 1 to units - 1, which leaves room for the terminator. Zero is avoided
    // because an empty title line keeps the old value and would not bring back an empty one.
    const size_t n = 1 + rng() % (units - 1);
    // std::size counts the literal's terminator, so one is subtracted to keep a zero out of the
    // middle of the text.
    for (size_t i = 0; i < n; ++i) dst[i] = kChars[rng() % (std::size(kChars) - 1)];
    if (dst[0] == u' ') dst[0] = u'x';
    dst[n] = 0;
}

// Fills every field of the parameter table with a random value its text form can carry, then the
// picture fields, which have a table of their own. A field added to either table is picked up here
// without a change to the tests.
void RandomiseKeyed(JobItem& item, std::mt19937& rng) {
    for (const ParamField& f : ParamFieldTable()) {
        void* p = f.item(item);
        switch (f.kind) {
            case FieldKind::Int32:
                *static_cast<int*>(p) = int(rng());
                break;
            // Each part stays within two digits, because the reader refuses a part with three. The
            // values need not be real times of day.
            case FieldKind::TimeCode:
                *static_cast<TimeCode*>(p) =
                    MakeTimeCode(rng() % 100, rng() % 100, rng() % 100, rng() % 100);
                break;
            case FieldKind::Text:
                RandomText(static_cast<char16_t*>(p), f.units, rng);
                break;
            case FieldKind::Matrix:
                for (int i = 0; i < 64; ++i) static_cast<unsigned char*>(p)[i] = uint8_t(rng());
                break;
            case FieldKind::Rect:
                *static_cast<NolRect*>(p) = NolRect{int(rng()), int(rng()), int(rng()), int(rng())};
                break;
        }
    }
    for (const PictField& f : PictBodyFields()) SetPictField(item.pic0, f, int(rng()));
}

// Every field that has a key of the body comes back.
void ExpectBodyEqual(JobItem& a, JobItem& b) {
    EXPECT_EQ(Str(a.title), Str(b.title));
    EXPECT_EQ(a.xe_ref_tc, b.xe_ref_tc);
    // The casts rely on both key lists naming int fields only. Going by the lists means that a new
    // key is compared as soon as it is listed.
    for (std::span<const StoredKey> keys : {BodyDecimalKeys(), BodyEnableKeys()})
        for (const StoredKey& k : keys)
            EXPECT_EQ(*static_cast<int*>(k.field->item(a)), *static_cast<int*>(k.field->item(b)))
                << k.key;
    for (const PictField& f : PictBodyFields())
        EXPECT_EQ(GetPictField(a.pic0, f), GetPictField(b.pic0, f)) << f.key;
    EXPECT_EQ(Str(a.pic0_name), Str(b.pic0_name));
    EXPECT_EQ(std::memcmp(a.ve_qmat_intra, b.ve_qmat_intra, 64), 0);
    EXPECT_EQ(std::memcmp(a.ve_qmat_inter, b.ve_qmat_inter, 64), 0);
}

// Writes a random item, reads the text into a default one and compares them, in both syntaxes. The
// seed is fixed, so a failing round comes up again on the next run.
TEST(ParamTextRoundTrip, EveryKeyedFieldWithRandomValues) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 20; ++round) {
        for (TextSyntax syntax : {TextSyntax::Equals, TextSyntax::Comma}) {
            SCOPED_TRACE(round);
            auto a = std::make_unique<JobItem>();
            RandomiseKeyed(*a, rng);
            FILE* f = tmpfile();
            if (syntax == TextSyntax::Comma)
                WriteItemCsv(*a, f);
            else
                WriteItemText(*a, f);
            // Besides going back to the start, C requires a repositioning between writing to and
            // reading from the same stream.
            std::rewind(f);
            auto b = std::make_unique<JobItem>();
            // Random texts may hold brackets, but they follow a key on their line, so none may be
            // taken for a section header.
            EXPECT_EQ(syntax == TextSyntax::Comma ? ReadCsvItem(*b, f) : ReadEclItem(*b, f),
                      SectionKind::End);
            ExpectBodyEqual(*a, *b);

            // The template readers take the same body.
            std::rewind(f);
            // t is filled from the text and want straight from the item. Both start from the
            // defaults, because the comparison below looks at every byte, including padding and
            // what follows the terminator of a text.
            TemplateParams t, want;
            t.SetDefaults();
            want.SetDefaults();
            if (syntax == TextSyntax::Comma)
                ReadTemplateCsv(t, f);
            else
                ReadTemplateText(t, f);
            TemplateFromJobItem(*a, want);
            // The text carries nothing for these three, so t has its defaults there while want has
            // what the item held. Taking them from t leaves them out of the comparison. A new
            // template field without a key needs the same.
            want.ae_mpg_brate = t.ae_mpg_brate;  // no key
            want.xe_TCi = t.xe_TCi;
            want.xe_TCo = t.xe_TCo;
            const auto* tb = reinterpret_cast<const unsigned char*>(&t);
            const auto* wb = reinterpret_cast<const unsigned char*>(&want);
            for (size_t i = 0; i < sizeof t; ++i)
                if (tb[i] != wb[i]) {
                    // The first differing offset is enough to find the field; the loop stops there
                    // so that one wrong field does not report each of its bytes.
                    ADD_FAILURE() << "template byte " << i;
                    break;
                }
            std::fclose(f);
        }
    }
}

// Writes the body to a temporary file and returns its bytes, so tests can compare it or pass it to
// CheckParamText.
std::string WriteBody(const JobItem& item, TextSyntax syntax) {
    FILE* f = tmpfile();
    if (syntax == TextSyntax::Comma)
        WriteItemCsv(item, f);
    else
        WriteItemText(item, f);
    std::rewind(f);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

// Compares byte for byte, so a changed default, key order or number format fails here and the
// golden files must change along with it. A golden file that cannot be read counts as empty and
// fails too.
TEST(ParamTextGolden, DefaultBodyInBothSyntaxes) {
    auto item = std::make_unique<JobItem>();
    EXPECT_EQ(WriteBody(*item, TextSyntax::Equals),
              ReadWholeFile(NOL_SOURCE_DIR "/tests/app/core/model/golden/default_body.txt"));
    EXPECT_EQ(WriteBody(*item, TextSyntax::Comma),
              ReadWholeFile(NOL_SOURCE_DIR "/tests/app/core/model/golden/default_body.csv"));
}

TEST(ParamTextFiles, SyntaxByNameAndTemplateFiles) {
    // Only the exact lower-case ending .csv selects the comma syntax. Upper case, a further
    // extension or a folder named that way gives key=value, while a name that is nothing but .csv
    // counts.
    const struct {
        const char* path;
        TextSyntax syntax;
    } names[] = {{"a.csv", TextSyntax::Comma},         {"dir/a.CSV", TextSyntax::Equals},
                 {"noext", TextSyntax::Equals},        {"a.csv.txt", TextSyntax::Equals},
                 {"dir.csv/file", TextSyntax::Equals}, {".csv", TextSyntax::Comma}};
    for (const auto& n : names) EXPECT_EQ(SyntaxOfPath(n.path), n.syntax) << n.path;

    ScratchDir dir;
    // Starts with a UTF-8 byte order mark. Unless it is skipped it becomes part of the first key,
    // and the title would not be read.
    WriteWholeFile(dir.Path("t.csv"), "\xEF\xBB\xBFtitle,PAL\r\nve_frate_idx,3\r\n");
    // The pulldown line has no place in a template; the load must still succeed.
    WriteWholeFile(dir.Path("t.txt"), "title = NTSC\nve_frate_idx = 4\nve_i32=1 2 3\n");
    TemplateParams t;
    t.SetDefaults();
    EXPECT_EQ(LoadTemplateFile(t, dir.Path("t.csv")), 0);
    EXPECT_EQ(Str(t.title), u"PAL");
    EXPECT_EQ(t.ve_frate_idx, 3);
    // Loads over the same record without a reset, so both values have to replace those of the
    // first file.
    EXPECT_EQ(LoadTemplateFile(t, dir.Path("t.txt")), 0);
    EXPECT_EQ(Str(t.title), u"NTSC");
    EXPECT_EQ(t.ve_frate_idx, 4);
    EXPECT_EQ(LoadTemplateFile(t, dir.Path("missing.txt")), -1);
}

}  // namespace

// The check is stricter than the readers: a number out of range, a short matrix row or a row 9 is
// skipped silently when read, but reported here with its line.
TEST(ParamTextCheck, FaultsAnImportRefusesWithTheirLine) {
    // 606 characters, more than the 511 a line keeps and far more than the 127 a title keeps.
    const std::string title600 = "title=" + std::string(600, 'a') + "\n";
    const struct {
        const char* name;
        TextSyntax syntax;
        // A std::string, because the binary case contains a zero byte and gives its length: 9 + 1
        // + 3 + 3 = 16. Its literal is split after \x7F since the E that follows is a hex digit
        // and would be taken into the escape.
        std::string text;
        // Lines count from 1. 0 marks a fault of the text as a whole, as for an empty one or one
        // without a single known key.
        int line;  // -1: clean
    } cases[] = {
        {"clean", TextSyntax::Equals, "\xEF\xBB\xBFve_w=720\r\nve_h = 480\r\n", -1},
        {"clean comma", TextSyntax::Comma, "ve_w,720\nintra0,8,16,19,22,26,27,29,34\n", -1},
        {"unknown keys are no fault", TextSyntax::Equals, "colour=blue\nve_w=720\n", -1},
        {"a section ends the check", TextSyntax::Equals, "ve_w=720\n[file]\nve_w=abc\n", -1},
        {"empty", TextSyntax::Equals, "", 0},
        {"only unknown keys", TextSyntax::Equals, "colour=blue\n", 0},
        {"binary", TextSyntax::Equals,
         std::string("ve_w=720\n\x7F"
                     "ELF\0\1\2",
                     16),
         2},
        {"invalid UTF-8", TextSyntax::Equals, "ve_w=720\ntitle=caf\xE9\n", 2},
        {"a surrogate in UTF-8", TextSyntax::Equals, "title=\xED\xA0\x80\n", 1},
        {"cut sequence at the end", TextSyntax::Equals, "ve_w=720\ntitle=\xE2\x82", 2},
        {"long title", TextSyntax::Equals, "ve_w=720\n" + title600, 2},
        {"letters for a number", TextSyntax::Equals, "ve_w=abc\n", 1},
        {"number above 32 bits", TextSyntax::Equals, "ve_h=480\nve_w=99999999999\n", 2},
        {"matrix row 9", TextSyntax::Equals, "ve_w=720\nintra9=8 16 19 22 26 27 29 34\n", 2},
        {"matrix row 9, comma", TextSyntax::Comma, "intra9,8,16,19,22,26,27,29,34\n", 1},
        {"seven numbers in a row", TextSyntax::Equals, "inter3=1 2 3 4 5 6 7\n", 1},
        {"a matrix value above a byte", TextSyntax::Equals, "intra0=1 2 3 4 5 6 7 300\n", 1},
        {"bad timecode", TextSyntax::Equals, "xe_ref_tc=noon\n", 1},
        {"negative timecode part", TextSyntax::Equals, "ve_w=1\nxe_ref_tc=02:-2:00:00\n", 2},
        // (a value no line can hold: written back, it would end its line there)
        {"a carriage return in a value", TextSyntax::Comma, "ve_w,720\ntitle,\r\x01tit\n", 2},
        {"a carriage return in a title", TextSyntax::Equals, "title=a\rve_w=1\r\n", 1},
    };
    for (const auto& c : cases) {
        const auto fault = CheckParamText(c.text, c.syntax, true);
        if (c.line < 0) {
            EXPECT_FALSE(fault.has_value()) << c.name << ": " << (fault ? fault->reason : "");
            continue;
        }
        // ASSERT and not EXPECT, since the lines below dereference the fault.
        ASSERT_TRUE(fault.has_value()) << c.name;
        EXPECT_EQ(fault->line, c.line) << c.name;
        EXPECT_FALSE(fault->reason.empty()) << c.name;
    }
}

// Ties the writers to the check: whatever RandomiseKeyed can put into an item, separators inside
// texts and the full int range included, must come out in a form the check accepts.
TEST(ParamTextCheck, EveryWrittenBodyPassesTheCheck) {
    std::mt19937 rng(77);
    for (int round = 0; round < 20; ++round) {
        for (TextSyntax syntax : {TextSyntax::Equals, TextSyntax::Comma}) {
            auto a = std::make_unique<JobItem>();
            RandomiseKeyed(*a, rng);
            const auto fault = CheckParamText(WriteBody(*a, syntax), syntax, true);
            // The streamed message is evaluated only when the expectation fails, and then there is
            // a fault to dereference.
            EXPECT_FALSE(fault.has_value())
                << round << " line " << fault->line << ": " << fault->reason;
        }
    }
}

// A text the check passes is read as it was checked: its lines end where the check ended them,
// so what is exported from it is imported again, unchanged.
TEST(ParamTextCheck, WhatPassesIsReadAsCheckedAndExportedForImport) {
    const struct {
        const char* name;
        TextSyntax syntax;
        std::string text;
        std::u16string title;  // as read
    } cases[] = {
        {"a CR ends the last line, comma", TextSyntax::Comma,
         "title,\x01"
         "title\r",
         u"\x01title"},
        {"a CR ends the last line", TextSyntax::Equals, "ve_w=720\ntitle=Natural\r", u"Natural"},
        {"CR LF ends the last line", TextSyntax::Equals, "title=Natural\r\n", u"Natural"},
        {"LF ends the last line", TextSyntax::Comma, "title,Natural\n", u"Natural"},
        {"no line end", TextSyntax::Equals, "title=Natural", u"Natural"},
        {"a mark and a CR at the end", TextSyntax::Equals,
         "\xEF\xBB\xBF"
         "title=Natural\r",
         u"Natural"},
        {"a lone CR line at the end", TextSyntax::Equals, "title=Natural\n\r", u"Natural"},
    };
    for (const auto& c : cases) {
        const auto fault = CheckParamText(c.text, c.syntax, true);
        ASSERT_FALSE(fault.has_value()) << c.name << ": " << fault->reason;
        // Read as the template dialog reads it (the mark skipped as a file opened for reading
        // skips it).
        const std::string body = c.text.starts_with("\xEF\xBB\xBF") ? c.text.substr(3) : c.text;
        // Resets the item first, as ImportExport does, so that the export depends on the text
        // alone.
        auto r = ReadInto(body, c.syntax, [](JobItem& i) { i.SetDefaults(); });
        EXPECT_EQ(Str(r->item->title), c.title) << c.name;
        const std::string exported = WriteBody(*r->item, c.syntax);
        // The export is checked in the syntax it was written in, which is the one the text was
        // read with.
        const auto again = CheckParamText(exported, c.syntax, true);
        EXPECT_FALSE(again.has_value())
            << c.name << ": the export is refused, line " << again->line << ": " << again->reason;
        // RoundTripFault takes the syntax from the lowest bit of the first byte: 1 for comma, 0
        // for equals. The byte is built with the count constructor because a literal holding only
        // \0 would give an empty string.
        const std::string input =
            std::string(1, c.syntax == TextSyntax::Comma ? '\1' : '\0') + body;
        EXPECT_EQ(param_text_fuzz::RoundTripFault(reinterpret_cast<const uint8_t*>(input.data()),
                                                  input.size()),
                  "")
            << c.name;
    }
}

// The inputs the parameter text fuzzer once failed on, kept beside it: each one is replayed
// here through what the fuzzer asks of it.
TEST(ParamTextFindings, EveryKeptFuzzFindingKeepsItsRoundTrip) {
    // The folder comes from the build as a macro. If it does not exist, the iterator below throws
    // and the test fails.
    const std::filesystem::path folder = NOL_PARAM_TEXT_FINDINGS;
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        // Binary mode and the stream buffer iterators keep every byte, blanks and line ends
        // included; a finding depends on its exact bytes.
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses round the first argument keep this from being parsed as a function
        // declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        EXPECT_EQ(param_text_fuzz::RoundTripFault(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                  bytes.size()),
                  "")
            << entry.path().filename();
        ++replayed;
    }
    // Without this an empty folder would pass with nothing replayed.
    EXPECT_GT(replayed, 0) << "no finding kept in " << folder;
}
