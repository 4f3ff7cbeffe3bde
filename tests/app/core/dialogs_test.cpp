// The dialog models without their views: the Templates dialog, Load and Save parameters and the
// template name, Encoder Control through NolPrepareEncode, the About lines, the save dialogs'
// template-name box and audio type switch, and timecode fields over a host that steps them with
// a real converter. Judged by the registry and the files they write.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "EncoderControlDialog.h"
#include "JobItem.h"
#include "NolDialogs.h"
#include "NolItems.h"
#include "ParamText.h"
#include "ParamsDialogs.h"
#include "SmallDialogs.h"
#include "TemplateList.h"
#include "TemplatesDialog.h"
#include "TimecodeEdit.h"
#include "lumo_test_support.h"

namespace {

using lumo::TemplatesDialog;
using lumo_test::RecordingBoxes;
using lumo_test::ScopedRegistry;
using lumo_test::ScratchDir;

// The decimal slot number is the subkey's name, so slot 4 lives under "<store key>\4". The helpers
// below and the tests that damage a slot on purpose go through this one path.
std::string SlotPath(int slot) {
    return std::string(kTemplateStoreKey) + "\\" + std::to_string(slot);
}

// A template's title is the unnamed value of its slot's key. A slot with no key reads as an empty
// string, which is how the Cancel session shows that slot 6 was never written.
std::string StoredTitle(int slot) {
    std::string s;
    RegGetString(HKEY_CURRENT_USER, SlotPath(slot).c_str(), "", &s);
    return s;
}

// The odd starting value stays in place when the registry has no such value, so a missing entry
// fails the comparison instead of passing as a stored 0.
DWORD StoredDword(int slot, const char* name) {
    DWORD d = 0xDEADBEEF;
    RegGetDword(HKEY_CURRENT_USER, SlotPath(slot).c_str(), name, &d);
    return d;
}

// The unnamed value of the store key itself holds the list order: one byte per template, each byte
// a slot number. Position in this array is the row, the byte's value is the slot, and the two
// differ once rows are moved or deleted.
std::vector<BYTE> StoredOrder() {
    std::vector<BYTE> order;
    RegGetBinary(HKEY_CURRENT_USER, kTemplateStoreKey, "", &order);
    return order;
}

// Returned signed because "check" holds -1 for "no template selected", stored as 0xFFFFFFFF.
// 0x7FFFFFFF comes back when the value is missing; the Cancel session expects exactly that.
int32_t StoredCheck() {
    DWORD d = 0x7FFFFFFF;
    RegGetDword(HKEY_CURRENT_USER, kTemplateStoreKey, "check", &d);
    return int32_t(d);
}

// Row titles in list order, as UTF-8 so that tests can compare them with plain string literals.
std::vector<std::string> Titles(const TemplatesDialog& dlg) {
    std::vector<std::string> out;
    for (const auto& row : dlg.rows()) out.push_back(Utf16ToUtf8(row.title));
    return out;
}

// The dialog seam, answering each kind with a function of the call.
class Seam final : public lumo::DialogSeam {
  public:
    // Installing on construction and restoring the earlier seam on destruction means seams have to
    // nest like scopes: the last one created must be the first one destroyed, or a stale pointer
    // would be put back.
    Seam() { previous_ = lumo::SetDialogSeam(this); }
    ~Seam() override { lumo::SetDialogSeam(previous_); }
    int Run(const lumo::DialogCall& call) override {
        // The call is recorded before it is answered, so a test can inspect it even when no answer
        // was registered. Such a call ends as IDCANCEL, as if the user had dismissed the dialog.
        calls.push_back(call);
        auto it = answers.find(call.kind);
        return it == answers.end() ? IDCANCEL : it->second(call);
    }
    std::map<lumo::DialogKind, std::function<int(const lumo::DialogCall&)>> answers;
    std::vector<lumo::DialogCall> calls;

  private:
    lumo::DialogSeam* previous_;
};

// The template setting dialog confirmed with a new title (empty: the title kept) and P count.
std::function<int(const lumo::DialogCall&)> EditTo(const char16_t* title, int p_cnt) {
    // The title is captured as a pointer, so it must outlive the returned function; the callers
    // pass string literals. The lambda writes straight into the item behind the call, standing in
    // for the user's typing, and IDOK tells the model to take the result.
    return [=](const lumo::DialogCall& call) {
        JobItem* item = lumo::ItemOf(call.item);
        if (title[0]) u16copy(item->title, kTitleChars, title);
        item->ve_P_cnt = p_cnt;
        return IDOK;
    };
}

// Builds what a file chooser hands back. The offset is the index of the first character of the
// bare name: "/a/b.txt" gives 3. Without a slash, npos + 1 wraps to 0, which is again the start of
// the name.
nolui::OpenFileResult Chosen(const std::string& path) {
    nolui::OpenFileResult r;
    r.chosen = true;
    r.path = Utf8ToUtf16(path);
    r.file_offset = r.path.rfind(u'/') + 1;
    return r;
}

// Returns void because ASSERT_NE needs it. A failed open leaves this helper but not the calling
// test, which carries on with the failure recorded. Binary mode keeps the line ends as given.
void WriteFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

class DialogModels : public ::testing::Test {
  protected:
    // DefaultItem is a global that the dialogs write on OK. It is reset before the test so earlier
    // ones cannot influence it, and again afterwards so that nothing leaks into suites that do not
    // use this fixture.
    void SetUp() override { DefaultItem.SetDefaults(); }
    void TearDown() override { DefaultItem.SetDefaults(); }
    // GoogleTest builds a new fixture object for each test, so the registry scope and the scratch
    // folder below are created and torn down once per test.
    ScopedRegistry registry_;
    ScratchDir dir_;
};

// A store with all 256 slots listed, titled "T<slot>".
void FillEverySlot() {
    // 256 is the ceiling because the order list spends one byte on each slot number. Only titles
    // and the order are written here; the other template values and "check" stay missing.
    std::vector<BYTE> order;
    for (int slot = 0; slot < 256; ++slot) {
        order.push_back(BYTE(slot));
        std::string title = std::to_string(slot);
        title.insert(title.begin(), 'T');
        RegSetString(HKEY_CURRENT_USER, SlotPath(slot).c_str(), "", title);
    }
    RegSetBinary(HKEY_CURRENT_USER, kTemplateStoreKey, "", order.data(), order.size());
}

// ---- Templates ----

TEST_F(DialogModels, TemplatesOnAnEmptyStoreOffersTheBuiltinsAndOkWritesThem) {
    TemplatesDialog dlg;
    // InitTemplateStore is deliberately not called here, so the six rows have to come from the
    // built-in templates and not from the registry.
    dlg.Init();
    EXPECT_EQ(Titles(dlg),
              (std::vector<std::string>{"Standard", "NTSC DVD", "NTSC DVD with IVTC",
                                        "NTSC DVD multiangle", "PAL DVD", "PAL DVD multiangle"}));
    EXPECT_EQ(dlg.selection(), 0);
    EXPECT_EQ(dlg.choice(), TemplatesDialog::Choice::kSelected);
    // Row 0 is selected, so there is nowhere to move up to, while five rows remain below it.
    EXPECT_FALSE(dlg.enabled(TemplatesDialog::kMoveUp));
    EXPECT_TRUE(dlg.enabled(TemplatesDialog::kMoveDown));
    ASSERT_EQ(dlg.OnOK(), IDOK);
    EXPECT_EQ(StoredOrder(), (std::vector<BYTE>{0, 1, 2, 3, 4, 5}));
    // OK saves the selected template's slot under "check". Row and slot are both 0 here; the
    // sessions below tell them apart.
    EXPECT_EQ(StoredCheck(), 0);
    // The PAL templates are written at 25 frames a second, as the store's first run writes them.
    const struct {
        int slot;
        const char* title;
        DWORD frate, p_cnt, closed;
    } rows[] = {{0, "Standard", 4, 4, 0},
                {2, "NTSC DVD with IVTC", 4, 3, 0},
                {4, "PAL DVD", 3, 3, 0},
                {5, "PAL DVD multiangle", 3, 3, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.title);
        EXPECT_EQ(StoredTitle(r.slot), r.title);
        EXPECT_EQ(StoredDword(r.slot, "ve_frate_idx"), r.frate);
        EXPECT_EQ(StoredDword(r.slot, "ve_P_cnt"), r.p_cnt);
        EXPECT_EQ(StoredDword(r.slot, "ve_closed_GOP_all"), r.closed);
    }
    // Besides writing the store, OK loads the selected template into DefaultItem.
    EXPECT_EQ(Utf16ToUtf8(DefaultItem.title), "Standard");
}

// One session of the dialog over the first-run store, then OK (or Cancel), judged by what the
// store holds afterwards.
struct SessionCase {
    const char* name;
    // The user's actions between Init and OK or Cancel. An ASSERT that fails inside it returns
    // from the lambda alone, and the checks on the store still run.
    std::function<void(TemplatesDialog&, Seam&, RecordingBoxes&, const ScratchDir&)> act;
    bool ok;
    std::vector<BYTE> order;
    // The slot number of the selected template, not its row; -1 for "last used"; 0x7FFFFFFF if the
    // value must still be missing.
    int32_t check;
    std::vector<std::pair<int, std::string>> titles;  // slot, stored title
    std::vector<std::pair<int, DWORD>> p_counts;      // slot, stored ve_P_cnt
};

class TemplatesSessions : public DialogModels, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(TemplatesSessions, WriteWhatTheUserDid) {
    const SessionCase& c = GetParam();
    // Writes the six built-in templates to slots 0 to 5 before the dialog reads them, so each
    // session starts from the same known store.
    ASSERT_TRUE(InitTemplateStore());
    Seam seam;
    RecordingBoxes boxes;
    // Confirmation boxes are answered Yes unless a session changes the answer, as the one that
    // declines a deletion does.
    boxes.answer = IDYES;
    TemplatesDialog dlg;
    dlg.Init();
    c.act(dlg, seam, boxes, dir_);
    if (c.ok)
        EXPECT_EQ(dlg.OnOK(), IDOK);
    else
        EXPECT_EQ(dlg.OnCancel(), IDCANCEL);
    // The order and the "check" value are compared in full, while titles and P counts are compared
    // just for the slots a case names.
    EXPECT_EQ(StoredOrder(), c.order);
    EXPECT_EQ(StoredCheck(), c.check);
    for (const auto& [slot, title] : c.titles) EXPECT_EQ(StoredTitle(slot), title) << slot;
    for (const auto& [slot, n] : c.p_counts) EXPECT_EQ(StoredDword(slot, "ve_P_cnt"), n) << slot;
}

void SelectRow(TemplatesDialog& d, int row) { d.OnSelChange(row); }

const SessionCase kSessions[] = {
    {"RenamingAddsATemplateAndKeepsTheEditedOne",
     [](TemplatesDialog& d, Seam& s, RecordingBoxes&, const ScratchDir&) {
         // A changed title makes the edit a new template. The new row takes slot 6, the first free
         // one, and becomes selected, while slot 1 keeps its title and its P count of 4.
         s.answers[lumo::DialogKind::kTemplateSetting] = EditTo(u"Mine", 2);
         SelectRow(d, 1);
         d.OnEdit();
         EXPECT_EQ(d.selection(), 6);
         EXPECT_EQ(d.rows()[6].entry.slot, 6);
     },
     true,
     {0, 1, 2, 3, 4, 5, 6},
     6,
     {{1, "NTSC DVD"}, {6, "Mine"}},
     {{1, 4}, {6, 2}}},
    {"EditingUnderTheSameTitleChangesThatTemplate",
     [](TemplatesDialog& d, Seam& s, RecordingBoxes&, const ScratchDir&) {
         // The empty title leaves the name as it was, so the edit goes back into slot 1: still six
         // rows, with the P count there changed from 4 to 2.
         s.answers[lumo::DialogKind::kTemplateSetting] = EditTo(u"", 2);
         SelectRow(d, 1);
         d.OnEdit();
         EXPECT_EQ(d.rows().size(), 6u);
     },
     true,
     {0, 1, 2, 3, 4, 5},
     1,
     {{1, "NTSC DVD"}},
     {{1, 2}}},
    {"DeletingThenLoadingReusesTheFreedSlotAtTheEnd",
     [](TemplatesDialog& d, Seam&, RecordingBoxes& b, const ScratchDir& dir) {
         // Deleting row 1 frees slot 1, and the loaded file then takes that slot but is appended
         // as the last row. The order becomes 0, 2, 3, 4, 5, 1. The selection is row 5 while
         // "check" stores 1, so this case would catch a mix-up of row and slot.
         SelectRow(d, 1);
         d.OnDelete();
         ASSERT_EQ(b.boxes().size(), 1u);
         EXPECT_EQ(b.boxes()[0].text, "Are you sure you want to delete 'NTSC DVD' ?");
         EXPECT_EQ(b.boxes()[0].style, MB_YESNO | MB_ICONQUESTION);
         EXPECT_EQ(d.selection(), 1);  // the row now at the same place
         // In a .txt file each line is key=value; the title line names the new template and the
         // other one sets its P count.
         WriteFile(dir / "t.txt", "title=Loaded\nve_P_cnt=1\n");
         d.OnFileChosen(Chosen(dir / "t.txt"));
         EXPECT_EQ(d.selection(), 5);
         EXPECT_TRUE(d.enabled(TemplatesDialog::kMoveUp));
         EXPECT_FALSE(d.enabled(TemplatesDialog::kMoveDown));
     },
     true,
     {0, 2, 3, 4, 5, 1},
     1,
     {{1, "Loaded"}},
     {{1, 1}}},
    {"DeletingTheLastRowSelectsTheNewLast",
     [](TemplatesDialog& d, Seam&, RecordingBoxes&, const ScratchDir&) {
         // Deletion normally keeps the selection at the same index. Index 5 no longer exists after
         // the last of six rows goes, so the selection has to fall back to 4.
         SelectRow(d, 5);
         d.OnDelete();
         EXPECT_EQ(d.selection(), 4);
     },
     true,
     {0, 1, 2, 3, 4},
     4,
     {},
     {}},
    {"DeleteAnsweredNoKeepsTheRow",
     [](TemplatesDialog& d, Seam&, RecordingBoxes& b, const ScratchDir&) {
         // Overrides the Yes set by the test body. The order stays whole, yet OK still records the
         // selected row, so "check" becomes 2.
         b.answer = IDNO;
         SelectRow(d, 2);
         d.OnDelete();
     },
     true,
     {0, 1, 2, 3, 4, 5},
     2,
     {},
     {}},
    {"MovingKeepsSlotsAndSelection",
     [](TemplatesDialog& d, Seam&, RecordingBoxes&, const ScratchDir&) {
         // Slot 0 is selected at first. Two moves down give 1, 2, 0, 3, 4, 5 with the selection
         // following to row 2. Row 1 is now slot 2, and moving it up gives 2, 1, 0, 3, 4, 5. The
         // selected row is 0 but its slot is 2, which is what "check" must hold.
         d.OnMoveDown();
         d.OnMoveDown();
         EXPECT_EQ(d.selection(), 2);
         SelectRow(d, 1);
         d.OnMoveUp();
         EXPECT_EQ(d.selection(), 0);
         EXPECT_FALSE(d.enabled(TemplatesDialog::kMoveUp));
         EXPECT_TRUE(d.enabled(TemplatesDialog::kMoveDown));
         d.OnMoveUp();  // already at the top
     },
     true,
     {2, 1, 0, 3, 4, 5},
     2,
     {},
     {}},
    {"LastUsedSetStoresMinusOne",
     [](TemplatesDialog& d, Seam&, RecordingBoxes&, const ScratchDir&) {
         // Choosing "last used" drops the selection and disables the list and its buttons checked
         // here. OK then writes -1 in place of a slot and leaves the templates as they were.
         d.OnUseLastUsed();
         EXPECT_EQ(d.selection(), -1);
         EXPECT_FALSE(d.enabled(TemplatesDialog::kList));
         EXPECT_FALSE(d.enabled(TemplatesDialog::kLoad));
     },
     true,
     {0, 1, 2, 3, 4, 5},
     -1,
     {},
     {}},
    {"CancelWritesNothing",
     [](TemplatesDialog& d, Seam& s, RecordingBoxes&, const ScratchDir& dir) {
         // Each kind of change is made once: edit, delete, load, move and the choice itself. The
         // rows are the dialog's own until OK, so after Cancel the order is untouched, slot 6 has
         // no title and "check" is still missing.
         s.answers[lumo::DialogKind::kTemplateSetting] = EditTo(u"Mine", 2);
         d.OnEdit();
         SelectRow(d, 2);
         d.OnDelete();
         WriteFile(dir / "t.csv", "title,Loaded\n");
         d.OnFileChosen(Chosen(dir / "t.csv"));
         d.OnMoveUp();
         d.OnUseLastUsed();
     },
     false,
     {0, 1, 2, 3, 4, 5},
     0x7FFFFFFF,
     {{6, ""}},
     {}},
};

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores; spaces would be rejected.
INSTANTIATE_TEST_SUITE_P(Templates, TemplatesSessions, ::testing::ValuesIn(kSessions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogModels, TemplatesWithCheckNegativeAndNoRowChosenStoreMinusOne) {
    ASSERT_TRUE(InitTemplateStore());
    // A negative "check" opens the dialog on "last used" with no row selected.
    RegSetDword(HKEY_CURRENT_USER, kTemplateStoreKey, "check", DWORD(-1));
    TemplatesDialog dlg;
    dlg.Init();
    EXPECT_EQ(dlg.choice(), TemplatesDialog::Choice::kLastUsed);
    EXPECT_EQ(dlg.selection(), -1);
    // Switching back to the list enables it but selects nothing. With no row to store, OK falls
    // back to -1, and DefaultItem takes the "Previous setting" title instead of a template's.
    dlg.OnUseSelected();
    EXPECT_EQ(dlg.selection(), -1);
    EXPECT_TRUE(dlg.enabled(TemplatesDialog::kList));
    ASSERT_EQ(dlg.OnOK(), IDOK);
    EXPECT_EQ(StoredCheck(), -1);
    EXPECT_EQ(Utf16ToUtf8(DefaultItem.title), "Previous setting");
}

TEST_F(DialogModels, TemplatesListSkipsMissingSubkeysAndNamesUntitledOnes) {
    ASSERT_TRUE(InitTemplateStore());
    // Two different kinds of damage: slot 2 keeps its key but has an empty title, so it is shown
    // under a substitute name; slot 3 is still in the order list but its key is gone, so it gets
    // no row.
    RegSetString(HKEY_CURRENT_USER, SlotPath(2).c_str(), "", "");
    RegDeleteTree(HKEY_CURRENT_USER, SlotPath(3).c_str());
    RegSetDword(HKEY_CURRENT_USER, kTemplateStoreKey, "check", 4);
    TemplatesDialog dlg;
    dlg.Init();
    EXPECT_EQ(Titles(dlg), (std::vector<std::string>{"Standard", "NTSC DVD", "(noname)", "PAL DVD",
                                                     "PAL DVD multiangle"}));
    // "check" is 4, a slot. With slot 3 skipped the rows are slots 0, 1, 2, 4, 5, so slot 4 is
    // found at row 3.
    EXPECT_EQ(dlg.selection(), 3);
}

TEST_F(DialogModels, TemplatesWithEverySlotTakenAddNothing) {
    FillEverySlot();
    Seam seam;
    // The new title would turn the edit into an added template, which needs a free slot. With none
    // left, the row count must stay at 256.
    seam.answers[lumo::DialogKind::kTemplateSetting] = EditTo(u"Another", 2);
    TemplatesDialog dlg;
    dlg.Init();
    ASSERT_EQ(dlg.rows().size(), 256u);
    dlg.OnEdit();
    WriteFile(dir_ / "t.txt", "title=Loaded\n");
    dlg.OnFileChosen(Chosen(dir_ / "t.txt"));
    EXPECT_EQ(dlg.rows().size(), 256u);
    // The folder of the chosen file is remembered also when nothing was added.
    std::string folder;
    // The folder is stored with its trailing slash, so the comparison adds one.
    RegGetString(HKEY_CURRENT_USER, kLumoRegistryKey, "TemplateDir", &folder);
    EXPECT_EQ(folder, dir_.path().string() + "/");
}

TEST_F(DialogModels, TemplatesLoadOfAFileThatCannotBeReadAddsNoRow) {
    ASSERT_TRUE(InitTemplateStore());
    TemplatesDialog dlg;
    dlg.Init();
    // Two files with different outcomes: the missing one adds nothing, while the readable one
    // without a title line still becomes a template with the substitute name. Six built-in rows
    // plus one make seven.
    dlg.OnFileChosen(Chosen(dir_ / "missing.txt"));
    WriteFile(dir_ / "untitled.txt", "ve_P_cnt=2\n");
    dlg.OnFileChosen(Chosen(dir_ / "untitled.txt"));
    ASSERT_EQ(dlg.rows().size(), 7u);
    EXPECT_EQ(Utf16ToUtf8(dlg.rows()[6].title), "(noname)");
}

// ---- Load and save parameters ----

TEST_F(DialogModels, SaveOntoAnExistingTemplateKeepsItsTitle) {
    ASSERT_TRUE(InitTemplateStore());
    JobItem item;
    u16copy(item.title, kTitleChars, u"clip.avi");
    item.ve_P_cnt = 1;
    // The second argument is the function that asks for a new template's name. Null will do here
    // because an existing row is chosen and no name is needed.
    lumo::SaveParamsDialog dlg(item, nullptr);
    dlg.Init();
    // Six templates and the extra last row that stands for creating a new one.
    ASSERT_EQ(dlg.rows().size(), 7u);
    EXPECT_EQ(Utf16ToUtf8(dlg.rows()[6].title), "<Create new template...>");
    EXPECT_EQ(dlg.selection(), 0);  // "check" missing: slot 0
    dlg.OnSelChange(4);
    EXPECT_EQ(dlg.OnOK(), IDOK);
    // The item's own title, "clip.avi", must not replace the stored one. The P count does change,
    // which proves that the save took place.
    EXPECT_EQ(StoredTitle(4), "PAL DVD");
    EXPECT_EQ(StoredDword(4, "ve_P_cnt"), 1u);
    EXPECT_EQ(StoredOrder(), (std::vector<BYTE>{0, 1, 2, 3, 4, 5}));
}

TEST_F(DialogModels, SaveAsANewTemplateAsksItsName) {
    ASSERT_TRUE(InitTemplateStore());
    RegDeleteTree(HKEY_CURRENT_USER, SlotPath(2).c_str());  // slot 2 stays listed
    struct Case {
        const char* name;
        const char16_t* typed;
        bool confirmed;
        // What OnOK returns: a dialog result when the dialog closes, or nullopt when it stays
        // open.
        std::optional<int> end;
    };
    const Case cases[] = {{"cancelled", u"x", false, std::nullopt},
                          {"empty name", u"", true, std::nullopt},
                          {"named", u"My set", true, IDOK}};
    // The three cases share one store. The first two must leave nothing behind, or the order
    // checked after the loop would hold more than one added slot.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobItem item;
        // The name is asked through a TitleDialog working on the buffer it is given. An
        // unconfirmed dialog returns false without calling OnOK, and an empty name is refused by
        // OnOK itself; either way the save dialog stays open.
        lumo::SaveParamsDialog dlg(item, [&](char16_t* title) {
            lumo::TitleDialog t(title);
            t.SetText(c.typed);
            return c.confirmed && t.OnOK() == IDOK;
        });
        dlg.Init();
        // The last row is the one that creates a new template, and choosing it is what makes OnOK
        // call the name function.
        dlg.OnSelChange(int(dlg.rows().size()) - 1);
        EXPECT_EQ(dlg.OnOK(), c.end);
    }
    // The first free slot: 6 (slot 2 is listed although its subkey is gone).
    EXPECT_EQ(StoredOrder(), (std::vector<BYTE>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(StoredTitle(6), "My set");
    TemplatesDialog templates;
    templates.Init();
    // The new template is listed last, and the other dialog finds it in the registry, not in any
    // state shared with the save dialog.
    EXPECT_EQ(Utf16ToUtf8(templates.rows().back().title), "My set");
}

TEST_F(DialogModels, SaveWithEverySlotTakenOpensOnTheFile) {
    FillEverySlot();
    JobItem item;
    item.ve_P_cnt = 2;
    lumo::SaveParamsDialog dlg(item, nullptr);
    dlg.Init();
    // With no free slot there is no row for a new template: 256 rows and not 257. The dialog
    // therefore starts on saving to a file.
    EXPECT_EQ(dlg.choice(), lumo::ParamsDialog::Choice::kFile);
    EXPECT_FALSE(dlg.enabled(lumo::ParamsDialog::kList));
    EXPECT_EQ(dlg.rows().size(), 256u);
    // Overwriting an existing template needs no free slot, so it remains possible after switching
    // back. The title "T200" is kept and only the parameters change.
    dlg.OnToTemplate();
    dlg.OnSelChange(200);
    EXPECT_EQ(dlg.OnOK(), IDOK);
    EXPECT_EQ(StoredTitle(200), "T200");
    EXPECT_EQ(StoredDword(200, "ve_P_cnt"), 2u);
}

TEST_F(DialogModels, ParameterFilesByTheirExactExtension) {
    const struct {
        const char* file;
        const char* key;  // how ve_P_cnt is written
    } cases[] = {{"a.csv", "ve_P_cnt,"}, {"a.CSV", "ve_P_cnt="}, {"a.txt", "ve_P_cnt="}};
    // Only the lower-case "csv" selects the comma form. "CSV" counts as a different extension and
    // gets the key=value form, the same as "txt". Reading must apply the same rule, which the load
    // below checks on the same file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        JobItem item;
        item.ve_P_cnt = 2;
        item.ve_frate_idx = 3;
        lumo::SaveParamsDialog save(item, nullptr);
        save.Init();
        save.OnFromFile();
        save.SetFileText(Utf8ToUtf16(dir_ / c.file));
        ASSERT_EQ(save.OnOK(), IDOK);
        const std::string text = lumo_test::ReadText(dir_ / c.file);
        EXPECT_NE(text.find(std::string(c.key) + "2"), std::string::npos);

        // Loaded back into an item at 29.97: the converter follows the file's 25 frames.
        JobItem back;
        // Starts the item on a different converter from the one the file calls for. Without this,
        // a load that forgot to switch the converter could pass unnoticed.
        SelectTimeConverter(back, 0);
        ASSERT_EQ(back.cur_conv->GetFps(), 30);
        lumo::LoadParamsDialog load(back);
        load.Init();
        load.OnFromFile();
        load.SetFileText(Utf8ToUtf16(dir_ / c.file));
        ASSERT_EQ(load.OnOK(), IDOK);
        EXPECT_EQ(back.ve_P_cnt, 2);
        EXPECT_EQ(back.cur_conv->GetFps(), 25);
    }
}

TEST_F(DialogModels, LoadStaysOpenWhenNothingCanBeLoaded) {
    ASSERT_TRUE(InitTemplateStore());
    RegDeleteTree(HKEY_CURRENT_USER, SlotPath(3).c_str());
    RegSetDword(HKEY_CURRENT_USER, kTemplateStoreKey, "check", 9);  // no row: nothing selected
    JobItem item;
    // A marker value: as long as it is still 7, none of the refused attempts below has touched the
    // item.
    item.ve_P_cnt = 7;
    lumo::LoadParamsDialog dlg(item);
    dlg.Init();
    EXPECT_EQ(dlg.selection(), -1);
    EXPECT_EQ(dlg.OnOK(), std::nullopt);  // no row selected
    dlg.OnFromFile();
    EXPECT_FALSE(dlg.enabled(lumo::ParamsDialog::kList));
    EXPECT_TRUE(dlg.enabled(lumo::ParamsDialog::kBrowse));
    EXPECT_EQ(dlg.OnOK(), std::nullopt);  // empty name
    dlg.SetFileText(Utf8ToUtf16(dir_ / "missing.txt"));
    EXPECT_EQ(dlg.OnOK(), std::nullopt);
    EXPECT_EQ(item.ve_P_cnt, 7);
    // The same dialog object can still succeed after three refusals, so a failed OnOK must leave
    // it usable. A double click on a row acts as selecting it and pressing OK.
    dlg.OnFromTemplate();
    dlg.OnSelChange(4);  // PAL DVD
    EXPECT_EQ(dlg.OnDblClk(), IDOK);
    EXPECT_EQ(item.ve_frate_idx, 3);
}

// A stored template holding a value the encoder cannot take is refused by both lists that load a
// template by its row: the item keeps its values and a box names the template and the key.
TEST_F(DialogModels, ListsRefuseATemplateTheEncoderCannotTake) {
    ASSERT_TRUE(InitTemplateStore());
    // All bits set is -1 as a signed number, but the refusal prints the stored value unsigned,
    // hence 4294967295 in the expected text.
    RegSetDword(HKEY_CURRENT_USER, SlotPath(4).c_str(), "ve_CBR_brate_avg_idx", 0xffffffff);
    const std::string refusal =
        "template PAL DVD: ve_CBR_brate_avg_idx 4294967295 is out of range (1..200000)";
    {
        // Each dialog gets its own recorder, so the count of one box applies to that dialog alone.
        RecordingBoxes boxes;
        JobItem item;
        // The template carries rate index 3. Starting from 4 makes even a partly applied template
        // visible.
        item.ve_frate_idx = 4;
        lumo::LoadParamsDialog dlg(item);
        dlg.Init();
        dlg.OnSelChange(4);                   // PAL DVD
        EXPECT_EQ(dlg.OnOK(), std::nullopt);  // stays open
        EXPECT_EQ(item.ve_frate_idx, 4);
        EXPECT_EQ(dlg.refusal(), refusal);
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text, refusal);
    }
    {
        RecordingBoxes boxes;
        DefaultItem.SetDefaults();
        TemplatesDialog dlg;
        dlg.Init();
        dlg.OnSelChange(4);
        // Unlike the load dialog, this one closes with IDOK although the template was refused. The
        // refusal shows in the box and in DefaultItem, which keeps its own frame rate.
        EXPECT_EQ(dlg.OnOK(), IDOK);
        EXPECT_EQ(DefaultItem.ve_frate_idx, 4);  // not the template's 25 frame/s
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text, refusal);
        DefaultItem.SetDefaults();
    }
}

TEST_F(DialogModels, BrowseOffersTheFullPathAndRemembersTheFolder) {
    JobItem item;
    lumo::LoadParamsDialog dlg(item);
    dlg.Init();
    dlg.OnFromFile();
    // As the system takes the name: ".." after a link is in the folder the link leads to.
    std::filesystem::create_directories(dir_.path() / "real" / "sub");
    // The target is relative to the folder that holds the link. Cancelling "lnk/.." as text would
    // give x.txt in the scratch folder; following the link first gives real/sub, whose parent is
    // real, so the name must be real/x.txt.
    std::filesystem::create_directory_symlink("real/sub", dir_ / "lnk");
    dlg.SetFileText(Utf8ToUtf16(dir_ / "lnk/../x.txt"));
    const lumo::FileChoice choice = dlg.BrowseRequest();
    // The scratch folder is made canonical as well, because its own path may run through a link.
    EXPECT_EQ(Utf16ToUtf8(choice.initial_name),
              (std::filesystem::canonical(dir_.path()) / "real" / "x.txt").string());
    EXPECT_TRUE(choice.must_exist);
    EXPECT_FALSE(choice.save);
    EXPECT_EQ(Utf16ToUtf8(choice.default_ext), "txt");
    dlg.OnFileChosen(Chosen(dir_ / "p.txt"));
    EXPECT_EQ(Utf16ToUtf8(dlg.file_text()), dir_ / "p.txt");
    lumo::SaveParamsDialog save(item, nullptr);
    // A different dialog object, and of the save kind, starts in the folder chosen in the load
    // dialog, so the folder is remembered outside the dialog itself.
    const lumo::FileChoice next = save.BrowseRequest();
    EXPECT_EQ(Utf16ToUtf8(next.initial_folder), dir_.path().string() + "/");
    EXPECT_TRUE(next.save && next.overwrite_prompt);
}

TEST(TitleDialog, KeepsAtMost127CharactersAndRefusesAnEmptyName) {
    char16_t title[kTitleChars];
    u16copy(title, kTitleChars, u"old");
    // The dialog starts with the buffer's text but writes it back only on a successful OK.
    // Pressing OK with an empty name ends as IDCANCEL and leaves "old" in place.
    lumo::TitleDialog empty(title);
    EXPECT_EQ(Utf16ToUtf8(empty.text()), "old");
    empty.SetText(u"");
    EXPECT_EQ(empty.OnOK(), IDCANCEL);
    EXPECT_EQ(Utf16ToUtf8(title), "old");
    lumo::TitleDialog longer(title);
    // 200 characters are cut to 127, which leaves room for the terminating null.
    longer.SetText(std::u16string(200, u'a'));
    EXPECT_EQ(longer.OnOK(), IDOK);
    EXPECT_EQ(std::u16string(title), std::u16string(127, u'a'));
}

// ---- Encoder Control ----

EncoderControl MakeControl() {
    EncoderControl c;
    // Fields that are not set below hold a recognisable non-zero pattern, so an unwanted write to
    // them shows up in a byte comparison. Without padding, memcmp on the whole record is
    // meaningful.
    std::memset(&c, 0xA5, sizeof c);  // padding-free: every byte is a field
    c.size = sizeof c;
    u16copy(c.ecl_file_out, 260, u"/tmp/out.ecl");
    u16copy(c.ecl_file_in, 260, u"/tmp/in.ecl");
    // A lower-case beginning of "NTSC DVD with IVTC", not a full title: the dialog has to find the
    // row from it.
    u16copy(c.template_name, 260, u"ntsc dvd w");
    c.ecl_out = 1;
    c.ecl_in = 0;
    c.use_template = 1;
    c.auto_start = 0;
    return c;
}

TEST_F(DialogModels, EncoderControlCancelLeavesTheRecordAndOkCopiesTheChoices) {
    ASSERT_TRUE(InitTemplateStore());
    for (const int end : {IDCANCEL, IDOK}) {
        SCOPED_TRACE(end);
        Seam seam;
        // NolPrepareEncode reaches the dialog through the seam. The answer builds the real model
        // on the record in the call and plays the user, so the test covers the way from the record
        // to the dialog and back.
        seam.answers[lumo::DialogKind::kEncoderControl] = [&](const lumo::DialogCall& call) {
            lumo::EncoderControlDialog dlg(call.owner, call.control);
            dlg.Init();
            dlg.OnCreateEcl(false);
            dlg.OnUseEcl(true);
            dlg.OnUsePrevious();
            dlg.OnAutoStart(true);
            // Picking a row replaces the template name even though the previous setting was chosen
            // just before: on OK the record has use_template 0 and the name "PAL DVD" together.
            dlg.OnTemplateSelChange(4);
            dlg.SetEclInText(u"list.ecl");
            // Losing the focus turns the typed relative name into a full path based on the current
            // folder, as the OK branch expects.
            dlg.OnEclInKillFocus();
            return end == IDOK ? dlg.OnOK() : dlg.OnCancel();
        };
        EncoderControl c = MakeControl();
        const EncoderControl before = c;
        // The result is S_OK for Cancel as well as OK, so the return value does not tell a caller
        // which one it was.
        EXPECT_EQ(NolPrepareEncode(nullptr, &c), S_OK);
        if (end == IDCANCEL) {
            // The dialog edits a working copy. After Cancel not a single byte of the caller's
            // record may differ, including the fields it never shows.
            EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);
        } else {
            EXPECT_EQ(c.ecl_out, 0);
            EXPECT_EQ(c.ecl_in, 1);
            EXPECT_EQ(c.use_template, 0);
            EXPECT_EQ(c.auto_start, 1);
            EXPECT_EQ(Utf16ToUtf8(c.template_name), "PAL DVD");
            EXPECT_EQ(Utf16ToUtf8(c.ecl_file_in),
                      std::filesystem::current_path().string() + "/list.ecl");
            EXPECT_EQ(Utf16ToUtf8(c.ecl_file_out), "/tmp/out.ecl");
        }
    }
    EXPECT_EQ(NolPrepareEncode(nullptr, nullptr), E_POINTER);
}

TEST_F(DialogModels, EncoderControlSelectsTheFirstTitleBeginningWithTheName) {
    ASSERT_TRUE(InitTemplateStore());
    const struct {
        // The match ignores case and takes the first title that begins with the name: "NTSC" fits
        // rows 1, 2 and 3 and gives 1, while "pal dvd m" passes over row 4 and gives 5. An empty
        // name or one without a match falls back to row 0.
        const char16_t* name;
        int row;
    } cases[] = {{u"ntsc dvd w", 2}, {u"NTSC", 1}, {u"", 0}, {u"nothing", 0}, {u"pal dvd m", 5}};
    for (const auto& c : cases) {
        EncoderControl control = MakeControl();
        u16copy(control.template_name, 260, c.name);
        lumo::EncoderControlDialog dlg(nullptr, &control);
        dlg.Init();
        EXPECT_EQ(dlg.template_selection(), c.row) << Utf16ToUtf8(c.name);
        EXPECT_EQ(std::u16string(dlg.working().template_name), c.name);  // kept until picked
    }
}

TEST_F(DialogModels, EncoderControlControlsFollowTheirChecks) {
    ASSERT_TRUE(InitTemplateStore());
    EncoderControl control = MakeControl();
    lumo::EncoderControlDialog dlg(nullptr, &control);
    dlg.Init();
    using D = lumo::EncoderControlDialog;
    // MakeControl sets ecl_out to 1 and ecl_in to 0, so the output name and its button are enabled
    // and the input pair is not.
    EXPECT_TRUE(dlg.enabled(D::kEclOut) && dlg.enabled(D::kBrowseOut));
    EXPECT_FALSE(dlg.enabled(D::kEclIn) || dlg.enabled(D::kBrowseIn));
    EXPECT_TRUE(dlg.checked(D::kUseTemplate) && dlg.enabled(D::kTemplates));
    dlg.OnUsePrevious();
    EXPECT_TRUE(dlg.checked(D::kUsePrevious));
    EXPECT_FALSE(dlg.enabled(D::kTemplates));
    // An unmodified edit keeps its text when it loses the focus.
    dlg.OnEclOutKillFocus();
    EXPECT_EQ(Utf16ToUtf8(dlg.working().ecl_file_out), "/tmp/out.ecl");
    // The list chooser writes without asking; its folder is remembered.
    const lumo::FileChoice out = dlg.BrowseOutRequest();
    EXPECT_TRUE(out.save);
    EXPECT_FALSE(out.overwrite_prompt);
    EXPECT_TRUE(dlg.BrowseInRequest().must_exist);
    dlg.OnEclOutChosen(Chosen(dir_ / "x.ecl"));
    EXPECT_EQ(Utf16ToUtf8(dlg.working().ecl_file_out), dir_ / "x.ecl");
    // The input chooser opens in the folder just picked for the output: both share one remembered
    // folder.
    EXPECT_EQ(Utf16ToUtf8(dlg.BrowseInRequest().initial_folder), dir_.path().string() + "/");
    // The menu: the option sheet's Extensions and Misc pages, and the About box.
    Seam seam;
    // No answers are registered, so the seam cancels each dialog and merely records the call that
    // would have opened it.
    dlg.OnExtensions();
    dlg.OnOption();
    dlg.OnAbout();
    ASSERT_EQ(seam.calls.size(), 3u);
    EXPECT_EQ(seam.calls[0].kind, lumo::DialogKind::kOptionSheet);
    // 12 is 4 + 8, two bits for two pages. The page number then tells which of the two opens
    // first: 0 for Extensions, 1 for Misc.
    EXPECT_EQ(seam.calls[0].page_mask, 12u);
    EXPECT_EQ(seam.calls[0].page, 0);
    EXPECT_EQ(seam.calls[1].page, 1);
    EXPECT_EQ(seam.calls[2].kind, lumo::DialogKind::kAbout);
}

// ---- Small pieces ----

TEST(SmallDialogs, AboutLines) {
    NolVersion v{};
    // Each 32-bit half packs two numbers, the first in the high word. The major number is printed
    // as it is, while 5 and 3 are padded to "05" and "03".
    v.versionMS = (2u << 16) | 5;
    v.versionLS = (12u << 16) | 3;
    u16copy(v.name, 64, u"Lumo Encoder");
    u16copy(v.sdk_version, 16, u"1.2");
    u16copy(v.sdk_build_date, 16, u"Dec 14 2026");
    u16copy(v.sdk_build_time, 16, u"10:00:00");
    const lumo::AboutTexts t = lumo::MakeAboutTexts(v);
    EXPECT_EQ(Utf16ToUtf8(t.version), "Lumo Encoder Ver.2.05.12.03");
    EXPECT_EQ(Utf16ToUtf8(t.sdk), "SDK Version 1.2 (built at Dec 14 2026 10:00:00)");
}

TEST(SmallDialogs, AudioTypeSwitchesTheExtension) {
    const struct {
        const char16_t* path;
        int index;
        // Whether the switch reports success. It refuses a path with no folder part, such as plain
        // "take", and then leaves both outputs as they were.
        bool acts;
        const char* name;
        int32_t type;
    } cases[] = {
        {u"/a/take", 2, true, "take.wav", 2},
        {u"/a/take.wav", 3, true, "take.aif", 3},
        {u"/a/take.mpa", 2, true, "take.wav", 2},
        {u"/a/take.aif", 1, true, "take.mpa", 1},
        {u"/a/take", 4, true, "take.", -1},
        {u"/a/x.y.wav", 3, true, "x.y.aif", 3},
        {u"take", 2, false, "", -1},
    };
    // The name comes back without its folder, and only the last extension is replaced, so
    // "x.y.wav" becomes "x.y.aif". The extension passed in serves index 1. Index 4 has none, which
    // leaves a bare dot and a type of -1.
    for (const auto& c : cases) {
        std::u16string name;
        int32_t type = -1;
        EXPECT_EQ(lumo::SwitchAudioExtension(c.path, c.index, u"mpa", &name, &type), c.acts);
        EXPECT_EQ(Utf16ToUtf8(name), c.name) << Utf16ToUtf8(c.path);
        EXPECT_EQ(type, c.type);
    }
}

TEST(SmallDialogs, TemplateNameBoxStoresWhatWasTyped) {
    char16_t title[128];
    u16copy(title, 128, u"Current");
    lumo::TemplateNameField field(title);
    EXPECT_EQ(Utf16ToUtf8(field.Initial()), "Current");
    // The field writes into the caller's buffer when the focus leaves it, with no OK involved. 300
    // characters are cut to the 127 that fit in front of the terminator.
    field.OnKillFocus(std::u16string(300, u'b'));
    EXPECT_EQ(std::u16string(title), std::u16string(127, u'b'));
}

// ---- Timecode fields ----

// Four controls held as texts, two characters at most as the edits limit them.
class Controls final : public lumo::TimecodeControls {
  public:
    std::u16string Text(int field) const override { return texts[size_t(field)]; }
    void SetText(int field, const std::u16string& text) override {
        // The callback runs after each single field is stored, so during a group's write it sees
        // some fields new and others still old. The change notification test depends on this
        // timing.
        texts[size_t(field)] = text.substr(0, 2);
        if (on_set) on_set();
    }
    std::array<std::u16string, 4> texts;
    std::function<void()> on_set;
};

// A dialog at 30 frames a second with an optional range check of the frame number.
class Host final : public lumo::TimecodeHost {
  public:
    void OnTimecodeAdd(lumo::TimecodeGroup& group, uint32_t step) override {
        steps.push_back(step);
        // -1 asks the group to read all four fields, so the step is applied to what is in the
        // controls now. The step is recorded before the range check, and a refused result simply
        // never reaches the group.
        const uint32_t tc = converter.Add(group.GetValue(-1), step);
        stepped.push_back(tc);
        if (InRange(tc)) group.SetValue(tc);
    }
    void OnTimecodeSet(lumo::TimecodeGroup& group, uint32_t tc) override {
        // Recorded even when the range check refuses it, so a test can tell "never asked" from
        // "asked and refused".
        sets.push_back(tc);
        if (InRange(tc)) group.SetValue(tc);
    }
    // The limit is inclusive and counts frames, not packed timecode bytes.
    bool InRange(uint32_t tc) const { return converter.TimeCodeToFrames(tc) <= max_frames; }
    TCT<30, 4000> converter;
    int32_t max_frames = INT32_MAX;
    std::vector<uint32_t> steps, stepped, sets;
};

// One byte per part, hours on top: one second is 0x00000100. Values packed this way cannot be
// added as plain integers, since 30 frames do not carry into the seconds byte; the converter does
// the stepping.
constexpr uint32_t Tc(int h, int m, int s, int f) {
    return uint32_t(h) << 24 | uint32_t(m) << 16 | uint32_t(s) << 8 | uint32_t(f);
}

TEST(TimecodeFields, KeysStepThroughTheHostsConverter) {
    using K = lumo::TimecodeKey;
    const struct {
        uint32_t start;
        int field;
        K key;
        // The step is a signed byte in the place of its field: 0xFF is -1 and 0xFB is -5, so Page
        // Down on the seconds is 0x0000FB00. Arrows step by 1 and Page keys by 5. Results wrap at
        // 24 hours: 3 seconds minus 5 gives 23:59:58:00.
        uint32_t step, result;
    } cases[] = {
        {Tc(0, 0, 0, 29), 3, K::kUp, 0x00000001, Tc(0, 0, 1, 0)},
        {Tc(0, 10, 0, 0), 0, K::kDown, 0xFF000000, Tc(23, 10, 0, 0)},
        {Tc(0, 0, 3, 0), 2, K::kPageDown, 0x0000FB00, Tc(23, 59, 58, 0)},
        {Tc(0, 0, 0, 0), 1, K::kPageUp, 0x00050000, Tc(0, 5, 0, 0)},
        {Tc(0, 0, 0, 0), 3, K::kDown, 0x000000FF, Tc(23, 59, 59, 29)},
    };
    for (const auto& c : cases) {
        Host host;
        Controls controls;
        lumo::TimecodeGroup group;
        group.Attach(&host, &controls);
        group.SetValue(c.start);
        group.OnKey(c.field, c.key);
        // An unrelated key must not reach the host, so exactly one step is recorded after the two
        // key presses.
        group.OnKey(c.field, K::kOther);
        ASSERT_EQ(host.steps.size(), 1u);
        EXPECT_EQ(host.steps[0], c.step);
        EXPECT_EQ(group.value(), c.result);
    }
    // A range check refuses the step: the field keeps its value.
    Host host;
    // At 30 frames a second, 3 seconds are 90 frames and fit the limit. One second more would be
    // 120 and is refused.
    host.max_frames = 100;
    Controls controls;
    lumo::TimecodeGroup group;
    group.Attach(&host, &controls);
    group.SetValue(Tc(0, 0, 3, 0));
    group.OnKey(2, K::kUp);
    EXPECT_EQ(group.value(), Tc(0, 0, 3, 0));
}

TEST(TimecodeFields, TextsReadAsNumbersAndAreWrittenWithTwoDigits) {
    Host host;
    Controls controls;
    lumo::TimecodeGroup group;
    group.Attach(&host, &controls);
    // Text that is not a number counts as 0, and one digit is as good as two.
    controls.texts = {u"1", u"ab", u"5", u"07"};
    EXPECT_EQ(group.GetValue(-1), Tc(1, 0, 5, 7));
    controls.texts[3] = u"9";
    // Naming a field reads just that one and merges it into the value held from before; -1 reads
    // all four.
    EXPECT_EQ(group.GetValue(3), Tc(1, 0, 5, 9));
    controls.texts[0] = u"22";
    EXPECT_EQ(group.GetValue(2), Tc(1, 0, 5, 9));  // only the seconds were read
    // Writes the held value, not the texts: the unread "22" goes back to "01", and "ab" becomes
    // "00".
    group.SetValue(group.value());
    EXPECT_EQ(controls.texts, (std::array<std::u16string, 4>{u"01", u"00", u"05", u"09"}));
    // Change notifications raised while the group writes read the value being written.
    std::vector<uint32_t> seen;
    // The callback fires in the middle of SetValue, when some texts are still old. Reading the
    // controls then would mix both values, so GetValue must return the complete new one in each of
    // the four calls.
    controls.on_set = [&] { seen.push_back(group.GetValue(-1)); };
    group.SetValue(Tc(2, 3, 4, 5));
    EXPECT_EQ(seen, std::vector<uint32_t>(4, Tc(2, 3, 4, 5)));
    // Focus moves on only when the flag is true and the field holds two characters, the full width
    // of a field.
    EXPECT_TRUE(lumo::AdvancesTimecodeFocus(true, u"12"));
    EXPECT_FALSE(lumo::AdvancesTimecodeFocus(true, u"1"));
    EXPECT_FALSE(lumo::AdvancesTimecodeFocus(false, u"12"));
}

TEST(TimecodeFields, CopyPasteAndDragsBetweenFields) {
    Host host_a, host_b;
    Controls ca, cb;
    lumo::TimecodeGroup a, b;
    a.Attach(&host_a, &ca);
    b.Attach(&host_b, &cb);
    a.SetValue(Tc(0, 1, 2, 3));
    b.SetValue(Tc(0, 0, 0, 1));
    // Before any copy, a paste leaves the value alone.
    lumo::TimecodeGroup::SetClipboard(0);
    b.OnPaste(0);
    EXPECT_TRUE(host_b.sets.empty());
    // Copy and paste carry the whole timecode whichever field they are used on: copied from the
    // seconds, pasted on the minutes.
    a.OnCopy(2);
    b.OnPaste(1);
    EXPECT_EQ(b.value(), Tc(0, 1, 2, 3));
    // A drag released over its own field changes nothing; over another field it sets it,
    // subject to that dialog's range.
    a.SetValue(Tc(0, 0, 9, 0));
    a.OnButtonDown(3);
    a.OnButtonUp(3, &a);
    EXPECT_TRUE(host_a.sets.empty());
    host_b.max_frames = 100;
    // The target's own host is asked, so its limit applies and not the source's: 9 seconds are 270
    // frames against a limit of 100. The request is recorded all the same.
    a.OnButtonUp(3, &b);
    EXPECT_EQ(host_b.sets.back(), Tc(0, 0, 9, 0));
    EXPECT_EQ(b.value(), Tc(0, 1, 2, 3));  // 270 frames: refused
    host_b.max_frames = INT32_MAX;
    a.OnButtonUp(3, &b);
    EXPECT_EQ(b.value(), Tc(0, 0, 9, 0));
}

TEST(TimecodeFields, DragPayloads) {
    lumo::TimecodeGroup group;
    Host host;
    Controls controls;
    group.Attach(&host, &controls);
    // The payload is text that names the source group as well as the timecode. Decoding in the
    // same process, while the group still exists, gives back the same pointer.
    const auto own = lumo::DecodeTimecodeDrag(lumo::EncodeTimecodeDrag(&group, Tc(1, 2, 3, 4)));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->source, &group);
    EXPECT_EQ(own->tc, Tc(1, 2, 3, 4));
    // From a graph (no field), from another process, or from a field no longer there.
    const auto none = lumo::DecodeTimecodeDrag(lumo::EncodeTimecodeDrag(nullptr, 5));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->source, nullptr);
    const auto other = lumo::DecodeTimecodeDrag("1 7f00 00000005");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->source, nullptr);
    // Declared outside the block so that the payload outlives the group it names. The decoder must
    // recognise that the group is gone and return null, not a dangling pointer.
    std::string gone;
    {
        lumo::TimecodeGroup temporary;
        temporary.Attach(&host, &controls);
        gone = lumo::EncodeTimecodeDrag(&temporary, 6);
    }
    EXPECT_EQ(lumo::DecodeTimecodeDrag(gone)->source, nullptr);
    // Too few parts, too many, or no numbers at all: none of these yields a result.
    for (const char* bad : {"", "text", "1 2", "1 2 3 extra"})
        EXPECT_FALSE(lumo::DecodeTimecodeDrag(bad)) << bad;
}

}  // namespace
