// Template records in the registry: the start-up choice, the built-in templates of a first
// run, set records with missing or mistyped values, matrices, look-up by title and the
// previous setting.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>

#include "ParamFields.h"
#include "TemplateStore.h"
#include "model_test_util.h"

namespace {

// Runs the template store against a scratch registry directory. The tests put values there
// directly, then load them through the store functions, or save a record and read the raw values
// back. A set is a subkey named by its slot number or "prev"; an order value lists the slots in
// use and "check" holds the start-up choice. The item loaders return 0 for a set that was taken, 1
// for one that was not found and 2 for one that was refused. The global DefaultItem is shared by
// the tests, so it is reset around each one.
std::u16string Str(const char16_t* s) { return std::u16string(s, u16len(s)); }

// The part after the backslash is the slot in decimal, such as "4", or "prev".
std::string SetPath(const std::string& sub) { return std::string(kTemplateStoreKey) + "\\" + sub; }

// A key's values as "name=type:value" (strings, numbers as signed decimal, binaries as their
// size), for comparing what was stored.
std::map<std::string, std::string> DumpKey(const std::string& path) {
    std::map<std::string, std::string> out;
    std::vector<std::string> names;
    // A missing key gives an empty map, so a test that looks up a value in it fails on the
    // comparison and does not stop here.
    if (RegListValues(HKEY_CURRENT_USER, path.c_str(), &names) != ERROR_SUCCESS) return out;
    for (const std::string& name : names) {
        std::string s;
        DWORD d;
        std::vector<BYTE> b;
        // The type is found by trying one typed getter after another, each of which succeeds only
        // on its own type. Numbers are shown signed, so 0xFFFFFFFF reads as "dword:-1".
        if (RegGetString(HKEY_CURRENT_USER, path.c_str(), name.c_str(), &s) == ERROR_SUCCESS)
            out[name] = "sz:" + s;
        else if (RegGetDword(HKEY_CURRENT_USER, path.c_str(), name.c_str(), &d) == ERROR_SUCCESS)
            out[name] = "dword:" + std::to_string(int32_t(d));
        else if (RegGetBinary(HKEY_CURRENT_USER, path.c_str(), name.c_str(), &b) == ERROR_SUCCESS)
            out[name] = "hex:" + std::to_string(b.size());
        else
            out[name] = "?";
    }
    return out;
}

// Googletest builds a new fixture object for each test, so each one starts with its own registry
// directory. The member is constructed before SetUp and destroyed after TearDown.
class TemplateStoreTest : public ::testing::Test {
  protected:
    void SetUp() override { DefaultItem.SetDefaults(); }
    // DefaultItem outlives the fixture, and saving a previous setting can change it, so it is put
    // back for tests that run later in the same program.
    void TearDown() override { DefaultItem.SetDefaults(); }
    ScopedRegistryDir registry_;
};

TEST_F(TemplateStoreTest, FirstRunWritesTheBuiltinTemplates) {
    ASSERT_TRUE(InitTemplateStore());
    std::vector<BYTE> order;
    ASSERT_EQ(RegGetBinary(HKEY_CURRENT_USER, kTemplateStoreKey, "", &order), ERROR_SUCCESS);
    // The unnamed value of the store key holds one byte per template, its slot number, in list
    // order.
    EXPECT_EQ(order, (std::vector<BYTE>{0, 1, 2, 3, 4, 5}));
    // The first run leaves the start-up choice unset, which LoadStartupTemplate treats as slot 0.
    DWORD check;
    EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, kTemplateStoreKey, "check", &check),
              ERROR_FILE_NOT_FOUND);
    std::vector<std::string> subkeys;
    RegListSubKeys(HKEY_CURRENT_USER, kTemplateStoreKey, &subkeys);
    EXPECT_EQ(subkeys, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "prev"}));

    // The columns are the values in which the built-in sets differ from each other. The previous
    // setting starts out with the same values as slot 0, title included.
    const struct {
        const char* sub;
        const char* title;
        int P_cnt, frate, pulldown, closed, fixed, vbv;
    } rows[] = {{"prev", "Standard", 4, 4, 0, 0, 0, 0},
                {"0", "Standard", 4, 4, 0, 0, 0, 0},
                {"1", "NTSC DVD", 4, 4, 0, 0, 0, 0},
                {"2", "NTSC DVD with IVTC", 3, 4, 1, 0, 0, 0},
                {"3", "NTSC DVD multiangle", 4, 4, 0, 1, 1, 1},
                {"4", "PAL DVD", 3, 3, 0, 0, 0, 0},
                {"5", "PAL DVD multiangle", 3, 3, 0, 1, 1, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.sub);
        auto v = DumpKey(SetPath(r.sub));
        // The title, the timecode, 67 numbers of the body, 27 of pic0, 4 enables, the picture
        // setting's name and two matrices; never "ae_mpg_brate".
        EXPECT_EQ(v.size(), 103u);
        // Indexing the map adds an empty entry for an absent name, so a missing value fails as a
        // mismatch. This is why the size is checked before these lines and why the absent names
        // below are tested with count.
        EXPECT_EQ(v[""], std::string("sz:") + r.title);
        EXPECT_EQ(v["xe_ref_tc"], "sz:01:00:00:00");
        EXPECT_EQ(v["ve_P_cnt"], "dword:" + std::to_string(r.P_cnt));
        EXPECT_EQ(v["ve_frate_idx"], "dword:" + std::to_string(r.frate));
        EXPECT_EQ(v["ve_i32_pulldown"], "dword:" + std::to_string(r.pulldown));
        EXPECT_EQ(v["ve_closed_GOP_all"], "dword:" + std::to_string(r.closed));
        EXPECT_EQ(v["ve_fixed_GOP"], "dword:" + std::to_string(r.fixed));
        EXPECT_EQ(v["ve_CBR_fixed_VBV_delay"], "dword:" + std::to_string(r.vbv));
        EXPECT_EQ(v["ae_mpg_brate_idx"], "dword:6");
        EXPECT_EQ(v["pic0.fill_C_val"], "dword:128");
        EXPECT_EQ(v["pic0_name"], "sz:Natural 3");
        EXPECT_EQ(v["ve_qmat_intra"], "hex:64");
        EXPECT_EQ(v.count("ae_mpg_brate"), 0u);
        // The rectangles are not stored; an item made from a template gets them from its width and
        // height.
        EXPECT_EQ(v.count("ve_src_roi.x"), 0u);
    }
    // A second start leaves the store alone.
    RegSetString(HKEY_CURRENT_USER, SetPath("1").c_str(), "", "Mine");
    ASSERT_TRUE(InitTemplateStore());
    EXPECT_EQ(DumpKey(SetPath("1"))[""], "sz:Mine");
    // An emptied order list brings the built-ins back.
    RegSetBinary(HKEY_CURRENT_USER, kTemplateStoreKey, "", nullptr, 0);
    ASSERT_TRUE(InitTemplateStore());
    // The built-in sets are written over the existing subkeys, so the title "Mine" is lost.
    EXPECT_EQ(DumpKey(SetPath("1"))[""], "sz:NTSC DVD");
}

TEST_F(TemplateStoreTest, StartupChoice) {
    struct Case {
        const char* name;
        bool store;
        // Wide enough to hold the signed choices together with a marker for "write nothing".
        int64_t check;  // -100: no value
        bool drop_subkey7;
        int result;
        const char16_t* title;
        int frate;
    };
    // With a "check" value the result is that value, even for slot 7, which does not exist and
    // leaves a default item with an empty title. Without one it is 0, and without a store -1. The
    // last is also the result for the previous setting, so only the title tells these two apart.
    const Case cases[] = {
        {"no store", false, -100, false, -1, u"", 4},
        {"no check value", true, -100, false, 0, u"Standard", 4},
        {"previous setting", true, -1, false, -1, u"Previous setting", 4},
        {"any negative value", true, -5, false, -5, u"Previous setting", 4},
        {"a template", true, 4, false, 4, u"PAL DVD", 3},
        {"a missing template", true, 7, false, 7, u"", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's directory lasts for the whole test, so each row opens a fresh one.
        // Otherwise the store and "check" of one row would still be there for the next.
        ScopedRegistryDir reg;
        if (c.store) {
            ASSERT_TRUE(InitTemplateStore());
        }
        // The registry holds unsigned numbers: -5 is stored as 0xFFFFFFFB and has to be read back
        // as signed to count as a negative choice.
        if (c.check != -100)
            RegSetDword(HKEY_CURRENT_USER, kTemplateStoreKey, "check", DWORD(int32_t(c.check)));
        auto item = std::make_unique<JobItem>();
        // The width and the title are given values no case expects, so a start-up path that left
        // the item alone would fail, even where no template is read.
        item->ve_w = 1;
        u16copy(item->title, kTitleChars, u"old");
        EXPECT_EQ(LoadStartupTemplate(*item), c.result);
        EXPECT_EQ(Str(item->title), c.title);
        EXPECT_EQ(item->ve_frate_idx, c.frate);
        EXPECT_EQ(item->ve_w, 720);
        // The cast gives both branches of the conditional one common pointer type.
        EXPECT_EQ(item->cur_conv, c.frate == 3
                                      ? static_cast<const TimeConverter*>(&item->tc_conv.tc25_4800)
                                      : &item->tc_conv.tc30_4004);
    }
}

TEST_F(TemplateStoreTest, MissingAndMistypedValuesTakeTheirDefaults) {
    const std::string path = SetPath("9");
    // One value is enough to make the set exist. Slot 9 is not in any order list here, which does
    // not matter because loading by index goes straight to the subkey.
    RegSetDword(HKEY_CURRENT_USER, path.c_str(), "ve_w", 640);
    auto item = std::make_unique<JobItem>();
    // Both values are absent from the set, so loading has to replace them with defaults instead of
    // keeping what the item had.
    item->ve_h = 1;
    item->pic0.q_char_f = 1;
    EXPECT_EQ(LoadTemplateByIndex(*item, 9), 0);
    // The expected result is a default item plus the one stored value; a set without a title is
    // called "(noname)".
    auto want = std::make_unique<JobItem>();
    want->ve_w = 640;
    u16copy(want->title, kTitleChars, u"(noname)");
    EXPECT_EQ(std::memcmp(static_cast<NolParam*>(item.get()), static_cast<NolParam*>(want.get()),
                          sizeof(NolParam)),
              0);
    EXPECT_EQ(item->xe_ref_tc, MakeTimeCode(1, 0, 0, 0));
    EXPECT_EQ(Str(item->title), u"(noname)");
    EXPECT_EQ(Str(item->pic0_name), u"Natural 3");

    // Values of the wrong type, too long or malformed.
    RegSetString(HKEY_CURRENT_USER, path.c_str(), "ve_h", "576");
    RegSetString(HKEY_CURRENT_USER, path.c_str(), "xe_ref_tc", "10:00");
    // One character over the limit: a title of 128 is dropped as a whole, not cut, while the 127
    // tried further down is kept.
    RegSetString(HKEY_CURRENT_USER, path.c_str(), "", std::string(128, 't'));
    RegSetString(HKEY_CURRENT_USER, path.c_str(), "pic0_name", std::string(256, 'p'));
    RegSetDword(HKEY_CURRENT_USER, path.c_str(), "pic0.q_char_f", 300);
    RegSetDword(HKEY_CURRENT_USER, path.c_str(), "pic0.fill_lines_top", DWORD(-2));
    // The default is 01:00:00:00, so a different time here shows that a malformed text sets the
    // default and does not just leave the old value.
    item->xe_ref_tc = MakeTimeCode(2, 0, 0, 0);
    EXPECT_EQ(LoadTemplateByIndex(*item, 9), 0);
    EXPECT_EQ(item->ve_h, 480);
    EXPECT_EQ(item->xe_ref_tc, MakeTimeCode(1, 0, 0, 0));
    EXPECT_EQ(Str(item->title), u"(noname)");
    EXPECT_EQ(Str(item->pic0_name), u"Natural 3");
    // A number too large for its member is not replaced by the default. Only its low byte is kept:
    // 300 - 256 = 44.
    EXPECT_EQ(item->pic0.q_char_f, 44);
    // The stored number is 0xFFFFFFFE, which this member takes as signed.
    EXPECT_EQ(item->pic0.fill_lines_top, -2);

    // Texts at their limits are kept (the name to its field's 31 characters).
    RegSetString(HKEY_CURRENT_USER, path.c_str(), "", std::string(127, 't'));
    RegSetString(HKEY_CURRENT_USER, path.c_str(), "pic0_name", std::string(255, 'p'));
    RegSetString(HKEY_CURRENT_USER, path.c_str(), "xe_ref_tc", "1:2:3:4");
    EXPECT_EQ(LoadTemplateByIndex(*item, 9), 0);
    EXPECT_EQ(Str(item->title), std::u16string(127, u't'));
    // Two limits apply to this name: a stored text of 256 characters is rejected outright, while
    // one of 255 is read and then cut to what the field holds.
    EXPECT_EQ(Str(item->pic0_name), std::u16string(31, u'p'));
    EXPECT_EQ(item->xe_ref_tc, MakeTimeCode(1, 2, 3, 4));

    // Slot 10 has no subkey. Both loaders report that with 1, which is different from a set that
    // exists but lacks values.
    EXPECT_EQ(LoadTemplateByIndex(*item, 10), 1);
    TemplateParams t;
    EXPECT_EQ(LoadTemplateParamsByIndex(t, 10), 1);
}

TEST_F(TemplateStoreTest, OnlyMatricesOfSixtyFourBytesAreRead) {
    const std::string path = SetPath("3");
    const struct {
        const char* name;
        std::vector<BYTE> bytes;
        bool binary;
        bool taken;
    } cases[] = {{"64 bytes", std::vector<BYTE>(64, 9), true, true},
                 {"65 bytes", std::vector<BYTE>(65, 9), true, false},
                 {"63 bytes", std::vector<BYTE>(63, 9), true, false},
                 {"a string", {}, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row overwrites the same value, and the last one also changes its type from binary
        // to string.
        if (c.binary)
            RegSetBinary(HKEY_CURRENT_USER, path.c_str(), "ve_qmat_inter", c.bytes.data(),
                         c.bytes.size());
        else
            RegSetString(HKEY_CURRENT_USER, path.c_str(), "ve_qmat_inter", "16 16 16");
        TemplateParams t;
        t.SetDefaults();
        // A marker that tells three outcomes apart: 9 means the stored matrix was taken, 1 that
        // the record's own was kept, and 16 would mean the default was put in its place.
        t.ve_qmat_inter[0] = 1;
        ASSERT_EQ(LoadTemplateParamsByIndex(t, 3), 0);
        EXPECT_EQ(t.ve_qmat_inter[0], c.taken ? 9 : 1);
        // This matrix is not in the set at all, so the one from SetDefaults must still be there.
        EXPECT_EQ(std::memcmp(t.ve_qmat_intra, kDefaultIntraMatrix, 64), 0);
    }
}

TEST_F(TemplateStoreTest, EveryFieldOfARecordRoundTrips) {
    std::mt19937 rng(5);
    TemplateParams t;
    t.SetDefaults();
    for (const ParamField& f : ParamFieldTable()) {
        // Only numbers and matrices get random contents. The timecode and the texts are stored as
        // strings and are set by hand below, with values that survive the conversion.
        if (!f.tmpl) continue;
        void* p = f.tmpl(t);
        if (f.kind == FieldKind::Int32) *static_cast<int*>(p) = int(rng());
        if (f.kind == FieldKind::Matrix)
            for (int i = 0; i < 64; ++i) static_cast<unsigned char*>(p)[i] = uint8_t(rng());
    }
    for (const PictField& f : PictBodyFields()) SetPictField(t.pic0, f, int(rng()));
    t.xe_ref_tc = MakeTimeCode(23, 59, 58, 29);
    // Characters outside ASCII, because the registry helpers take narrow strings and the title has
    // to be converted on the way out and back.
    u16copy(t.title, kTitleChars, u"Caf\u00e9 \u65e5\u672c");
    u16copy(t.pic0_name, kPictNameChars, u"Sharp 2");
    ASSERT_EQ(SaveTemplateParamsByIndex(t, 200), 0);

    TemplateParams back;
    // The defaults must be in place before loading, since a field with no stored value shows up in
    // the comparison: ae_mpg_brate is expected to be 224 although the record saved had a random
    // number there.
    back.SetDefaults();
    ASSERT_EQ(LoadTemplateParamsByIndex(back, 200), 0);
    TemplateParams want = t;
    want.ae_mpg_brate = 224;    // never written
    want.xe_TCi = back.xe_TCi;  // no value
    want.xe_TCo = back.xe_TCo;
    EXPECT_EQ(std::memcmp(&back, &want, sizeof back), 0);

    // An item reads the same record and picks its converter (once its modes and rates are ones
    // the encoder takes: an item refuses the rest).
    for (const char* key : {"xe_exec_mode", "ve_exec_mode", "ae_exec_mode", "ve_CBR_brate_avg_idx",
                            "ve_OPV_brate_min_idx", "ve_OPV_brate_max_idx", "ve_VBR_brate_avg_idx",
                            "ve_VBR_brate_min_idx", "ve_VBR_brate_max_idx"})
        RegSetDword(HKEY_CURRENT_USER, SetPath("200").c_str(), key, 1);
    auto item = std::make_unique<JobItem>();
    ASSERT_EQ(LoadTemplateByIndex(*item, 200), 0);
    EXPECT_EQ(item->ve_w, t.ve_w);
    // The rate index is still a random number, so the expected converter is asked for instead of
    // being named.
    EXPECT_EQ(item->cur_conv, &TimeConverterFor(*item, 0));

    // An older record's rate is read.
    RegSetDword(HKEY_CURRENT_USER, SetPath("200").c_str(), "ae_mpg_brate", 192);
    ASSERT_EQ(LoadTemplateParamsByIndex(back, 200), 0);
    EXPECT_EQ(back.ae_mpg_brate, 192);
}

TEST_F(TemplateStoreTest, LookupByTitle) {
    ASSERT_TRUE(InitTemplateStore());
    // The subkey exists, but the look-up goes through the slots in the order value, so this title
    // is not found.
    RegSetString(HKEY_CURRENT_USER, SetPath("9").c_str(), "", "Hidden");  // not in the order
    auto item = std::make_unique<JobItem>();
    EXPECT_EQ(LoadTemplateByTitle(*item, u"PAL DVD"), 0);
    EXPECT_EQ(item->ve_frate_idx, 3);
    EXPECT_EQ(Str(item->title), u"PAL DVD");
    // The template has rate 3, so a 1 that is still there after the failed look-ups shows that
    // they left the item alone.
    item->ve_frate_idx = 1;
    // Titles are compared whole and with case.
    EXPECT_EQ(LoadTemplateByTitle(*item, u"pal dvd"), 1);
    EXPECT_EQ(LoadTemplateByTitle(*item, u"PAL"), 1);
    EXPECT_EQ(LoadTemplateByTitle(*item, u"Hidden"), 1);
    EXPECT_EQ(item->ve_frate_idx, 1);
}

TEST_F(TemplateStoreTest, ValuesTheEncoderCannotTakeRefuseTheTemplate) {
    ASSERT_TRUE(InitTemplateStore());
    // One value of an otherwise built-in set is changed per row, so a refusal can only come from
    // that key.
    struct Case {
        const char* key;
        DWORD value;
        const char* refusal;  // empty: taken
    };
    // Values are judged and printed as unsigned, so -1 appears as 4294967295 and lands above the
    // range instead of below it. Several limits are tried from both sides: 200000 is taken and
    // 200001 refused. The lower VBR rate may be 0, the upper one may not.
    const Case cases[] = {
        {"ve_CBR_brate_avg_idx", 0xffffffff,
         "template PAL DVD: ve_CBR_brate_avg_idx 4294967295 is out of range (1..200000)"},
        {"ve_CBR_brate_avg_idx", 0, "ve_CBR_brate_avg_idx 0 is out of range (1..200000)"},
        {"ve_CBR_brate_avg_idx", 200001, "ve_CBR_brate_avg_idx 200001 is out of range"},
        {"ve_CBR_brate_avg_idx", 200000, ""},
        {"xe_exec_mode", 0xffffffff, "xe_exec_mode 4294967295 is out of range (0..5)"},
        {"xe_exec_mode", 6, "xe_exec_mode 6 is out of range (0..5)"},
        {"xe_exec_mode", 5, ""},
        {"ve_exec_mode", 5, "ve_exec_mode 5 is out of range (0..4)"},
        {"ve_exec_mode", 4, ""},
        {"ae_exec_mode", 4, "ae_exec_mode 4 is out of range (0..3)"},
        {"ae_exec_mode", 3, ""},
        {"ve_VBR_brate_max_idx", 0, "ve_VBR_brate_max_idx 0 is out of range (1..200000)"},
        {"ve_VBR_brate_min_idx", 0, ""},
        {"ve_OPV_brate_min_idx", 0x80000000, "ve_OPV_brate_min_idx 2147483648 is out of range"},
    };
    for (const Case& c : cases) {
        // The end of each pass deletes the store, so the built-in sets are written anew here. Slot
        // 4 is the set titled "PAL DVD" that the look-up asks for.
        ASSERT_TRUE(InitTemplateStore());
        RegSetDword(HKEY_CURRENT_USER, SetPath("4").c_str(), c.key, c.value);
        auto item = std::make_unique<JobItem>(DefaultItem);
        // The set's own rate is 3, so the rate tells afterwards whether the template reached the
        // item: 3 if taken, still 1 if refused.
        item->ve_frate_idx = 1;
        std::string refusal;
        const int got = LoadTemplateByTitle(*item, u"PAL DVD", &refusal);
        if (*c.refusal == 0) {
            EXPECT_EQ(got, 0) << c.key << " " << c.value << ": " << refusal;
            EXPECT_EQ(item->ve_frate_idx, 3) << c.key;
        } else {
            EXPECT_EQ(got, 2) << c.key << " " << c.value;
            // The message is searched for the expected text, so a row may give just the part that
            // matters, such as the key and the value.
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
            EXPECT_EQ(item->ve_frate_idx, 1) << "a refused template changed the item";
        }
        // Back to the built-in values for the next row.
        RegDeleteTree(HKEY_CURRENT_USER, kTemplateStoreKey);
    }
}

// A set loaded by its slot (the start-up template, the Templates list, the Load parameters
// list) or as "prev" is checked as one loaded by title: refused with the key, the item unchanged.
TEST_F(TemplateStoreTest, SetsLoadedBySlotOrAsPreviousAreCheckedToo) {
    struct Row {
        const char* name;
        const char* set;  // the subkey that gets the value
        // Wrapping the two loaders in one signature lets both kinds of set go through the same
        // checks.
        std::function<int(JobItem&, std::string*)> load;
        const char* refusal;
    };
    const Row rows[] = {
        {"by slot", "4", [](JobItem& i, std::string* r) { return LoadTemplateByIndex(i, 4, r); },
         "template PAL DVD: xe_exec_mode 4294967295 is out of range (0..5)"},
        {"previous setting", "prev",
         [](JobItem& i, std::string* r) { return LoadPreviousSetting(i, r); },
         "template Previous setting: xe_exec_mode 4294967295 is out of range (0..5)"},
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(InitTemplateStore());
        // The first run creates "prev" as well as the numbered sets, so both rows change a
        // complete set.
        RegSetDword(HKEY_CURRENT_USER, SetPath(r.set).c_str(), "xe_exec_mode", 0xffffffff);
        auto item = std::make_unique<JobItem>(DefaultItem);
        item->ve_frate_idx = 1;
        std::string refusal;
        EXPECT_EQ(r.load(*item, &refusal), 2) << r.name;
        // The whole text is compared here. For "prev" it names "Previous setting" although the
        // stored title is "Standard", so the name in the message is not the one from the registry.
        EXPECT_EQ(refusal, r.refusal) << r.name;
        EXPECT_EQ(item->ve_frate_idx, 1) << r.name << ": a refused set changed the item";
        // Read as int, the refused number would be -1 in the item.
        EXPECT_NE(item->xe_exec_mode, -1) << r.name;

        // The start-up template: the defaults stay, and the refusal says why.
        RegSetDword(HKEY_CURRENT_USER, kTemplateStoreKey, "check",
                    std::string(r.set) == "prev" ? DWORD(-1) : 4);
        // Emptied so that the text checked next must come from the start-up call, not from the
        // load before it.
        refusal.clear();
        LoadStartupTemplate(*item, &refusal);
        EXPECT_EQ(refusal, r.refusal) << r.name;
        auto defaults = std::make_unique<JobItem>();
        defaults->SetDefaults();
        EXPECT_EQ(item->xe_exec_mode, defaults->xe_exec_mode) << r.name;
        // A refused load by slot keeps the item's rate of 1, but the start-up load resets the item
        // to the defaults first, so the 1 is gone here.
        EXPECT_EQ(item->ve_frate_idx, defaults->ve_frate_idx) << r.name;
        RegDeleteTree(HKEY_CURRENT_USER, kTemplateStoreKey);
    }
}

TEST_F(TemplateStoreTest, SavingThePreviousSetting) {
    auto item = std::make_unique<JobItem>();
    item->ve_w = 352;
    item->pic0.q_char_f = 20;
    u16copy(item->pic0_name, kPictNameChars, u"Soft 1");
    u16copy(item->title, kTitleChars, u"Job");
    // From here on the item gets things that belong to a single job: further picture settings,
    // chapters, file names, phases and positions. None of them may reach the default item.
    item->pic[0].tc = MakeTimeCode(1, 0, 0, 1);
    u16copy(item->pic_name[0], kPictNameChars, u"P");
    item->chap[0] = MakeTimeCode(1, 0, 0, 2);
    u16copy(item->vid_file0, kOutputNameChars, u"a.m2v");
    u16copy(item->vi_filename, NOL_PARAM_PATH_CHARS, u"a.vaf");
    item->ve_i32_cnt = 1;
    item->ve_i32[0].f1 = 5;
    item->ve_pos_cnt = 1;

    // No "check": new items start from the first template, so the default item stays as it is.
    const int32_t width_before = DefaultItem.ve_w;
    ASSERT_EQ(SaveItemAsPrevious(*item), 0);
    EXPECT_EQ(DefaultItem.ve_w, width_before);
    // The set itself is written whatever "check" says; only the update of the default item depends
    // on it.
    EXPECT_EQ(DumpKey(SetPath("prev"))["ve_w"], "dword:352");

    // "check" -1: the default item follows, keeping its base picture setting and name.
    RegSetDword(HKEY_CURRENT_USER, kTemplateStoreKey, "check", DWORD(-1));
    ASSERT_EQ(SaveItemAsPrevious(*item), 0);
    EXPECT_EQ(DefaultItem.ve_w, 352);
    EXPECT_EQ(DefaultItem.pic0.q_char_f, 20);
    EXPECT_EQ(Str(DefaultItem.pic0_name), u"Soft 1");
    // A left-over time here would give each new item a picture setting of the saved job.
    EXPECT_TRUE(TimeCodeIsZero(DefaultItem.pic[0].tc));
    EXPECT_EQ(DefaultItem.pic_name[0][0], 0);
    EXPECT_TRUE(TimeCodeIsZero(DefaultItem.chap[0]));
    EXPECT_EQ(DefaultItem.vid_file0[0], 0);
    EXPECT_EQ(DefaultItem.vi_filename[0], 0);
    EXPECT_EQ(DefaultItem.ve_i32_cnt, 0);
    // The count alone would not show it if the row had been copied along, so the row's frame is
    // checked as well.
    EXPECT_EQ(DefaultItem.ve_i32[0].f1, 0);
    EXPECT_EQ(DefaultItem.ve_pos_cnt, 0);
    auto prev = DumpKey(SetPath("prev"));
    EXPECT_EQ(prev["ve_w"], "dword:352");
    EXPECT_EQ(prev[""], "sz:Job");
    EXPECT_EQ(prev["pic0_name"], "sz:Soft 1");

    // Again with -1; any other choice leaves the default item alone.
    item->ve_w = 480;
    ASSERT_EQ(SaveItemAsPrevious(*item), 0);
    EXPECT_EQ(DefaultItem.ve_w, 480);
    RegSetDword(HKEY_CURRENT_USER, kTemplateStoreKey, "check", 2);
    item->ve_w = 544;
    ASSERT_EQ(SaveItemAsPrevious(*item), 0);
    // The default item keeps the width from the last save under -1, while "prev" already holds the
    // newer 544.
    EXPECT_EQ(DefaultItem.ve_w, 480);
    EXPECT_EQ(DumpKey(SetPath("prev"))["ve_w"], "dword:544");

    // Loading it back names it the previous setting.
    auto loaded = std::make_unique<JobItem>();
    ASSERT_EQ(LoadPreviousSetting(*loaded), 0);
    EXPECT_EQ(loaded->ve_w, 544);
    // The title stored was "Job"; loading replaces it, so the old job's name does not come back
    // with its settings.
    EXPECT_EQ(Str(loaded->title), u"Previous setting");
}

TEST_F(TemplateStoreTest, DwordsWithDefaultsAndTemplateRows) {
    DWORD v = 0;
    // A null key is allowed and gives the default, so a caller need not check whether its key
    // could be opened.
    ReadRegDword(nullptr, "x", 17, &v);
    EXPECT_EQ(v, 17u);
    RegSetString(HKEY_CURRENT_USER, kLumoRegistryKey, "text", "5");
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "number", 5);
    HKEY key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kLumoRegistryKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    ReadRegDword(key, "text", 17, &v);
    // The text "5" is not converted to a number: a value of another type counts as missing.
    EXPECT_EQ(v, 17u);
    ReadRegDword(key, "number", 17, &v);
    EXPECT_EQ(v, 5u);
    ReadRegDword(key, "missing", 18, &v);
    EXPECT_EQ(v, 18u);
    RegCloseKey(key);

    ASSERT_TRUE(InitTemplateStore());
    TemplateEntry row;
    row.slot = 2;
    // A row starts with default parameters and reads its set only on demand, so before
    // EnsureLoaded this is the default 4 and not the 3 stored in slot 2.
    EXPECT_EQ(row.params.ve_P_cnt, 4);
    row.EnsureLoaded();
    EXPECT_TRUE(row.loaded);
    EXPECT_EQ(row.params.ve_P_cnt, 3);
    row.params.ve_P_cnt = 5;
    row.SaveIfModified();  // not modified: nothing written
    EXPECT_EQ(DumpKey(SetPath("2"))["ve_P_cnt"], "dword:3");
    // Saving depends on this flag alone, so whoever edits the parameters has to set it. The slot
    // is looked at when saving: changing it first sends the edited set to 12. The save clears the
    // flag again.
    row.modified = true;
    row.slot = 12;
    row.SaveIfModified();
    EXPECT_FALSE(row.modified);
    EXPECT_EQ(DumpKey(SetPath("12"))["ve_P_cnt"], "dword:5");
    TemplateEntry missing;
    missing.slot = 99;
    // Slot 99 has no set, so the row stays marked as not loaded.
    missing.EnsureLoaded();
    EXPECT_FALSE(missing.loaded);
}

}  // namespace
