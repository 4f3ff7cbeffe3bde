// The edit list's model over fake registrations and real files: what adds a clip and what is
// refused (and said why), dropped folders one level deep, moving, copying and deleting rows with
// their own clip copies, the context menus, OK and Cancel, and the stored layout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "EditList.h"
#include "TemplateStore.h"
#include "clip_fakes.h"
#include "model_test_util.h"

namespace {

using clips::CList2;
using clips_test::FakeClipFiles;
using clips_test::FakeHost;
using clips_test::RecordedBoxes;

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

class EditList : public testing::Test {
  protected:
    EditList() {
        item.SetSourceList(FakeClipList::Make());
        u16copy(item.title, kTitleChars, u"Evening news");
    }
    // A dialog over the item, begun as a runner begins it.
    std::unique_ptr<CList2> Open() {
        auto list = std::make_unique<CList2>(item, files, host,
                                             clips::EditListOptions{&view_ds, false, u','});
        list->Begin(nullptr);
        return list;
    }
    std::u16string File(const std::string& name) {
        const std::string path = scratch.Path(name);
        std::ofstream(path) << "x";
        return U(path);
    }
    std::vector<std::u16string> Names(const CList2& list) const {
        std::vector<std::u16string> names;
        for (size_t i = 0; i < list.RowCount(clips::kClipRows); ++i)
            names.push_back(list.RowText(clips::kClipRows, static_cast<int>(i)));
        return names;
    }
    std::u16string Cell(const CList2& list, int row, int column) const {
        return list.Control(clips::kClipRows).rows.at(row).cells.at(column);
    }

    ScopedRegistryDir registry;
    ScratchDir scratch;
    FakeClipFiles files;
    FakeHost host;
    RecordedBoxes boxes;
    JobItem item;
    bool view_ds = false;
};

TEST_F(EditList, AClipIsAddedWithItsPointsAndClassesOrRefusedWithItsReason) {
    struct Case {
        const char* name;
        std::string path;
        const char* refused;  // null: added
    };
    const std::string long_name = "/media/" + std::string(260, 'n') + ".avi";
    // A FIFO's open would wait for a writer: it is refused before any importer sees it.
    const std::string fifo = scratch.Path("pipe.avi");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<Case> cases = {
        {"movie with a player", "/media/evening.avi", nullptr},
        {"movie without a player", "/media/title.mpg", nullptr},
        {"no extension", "/media/evening", "no extension"},
        {"dot only in the folder", "/media/v1.0/evening", "no extension"},
        {"no importer", "/media/notes.txt", "no importer"},
        {"importer cannot read it", "/media/torn.bad", "cannot read it (0x80004005)"},
        {"no frame rate", "/media/voice.wav", "no frame rate"},
        {"path longer than a clip holds", long_name, "longer than 259"},
        {"a FIFO", fifo, "not a regular file"},
    };
    auto list = Open();
    size_t rows = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool added = list->AddClip(U(c.path));
        EXPECT_EQ(added, c.refused == nullptr);
        if (added) ++rows;
        ASSERT_EQ(list->ClipCount(), rows);
        if (c.refused) {
            ASSERT_FALSE(list->Refused().empty());
            EXPECT_NE(list->Refused().back().find(U(c.refused)), std::u16string::npos)
                << Utf16ToUtf8(list->Refused().back());
        }
    }
    // 1,000 frames at 29.97: out point 1000 x 1001 / 30000 s in ticks of 1/120,000 s, and the
    // audio out point in samples at 48 kHz.
    const SourceClip& avi = list->ClipAt(0);
    EXPECT_EQ(avi.vid.in_p, 0u);
    EXPECT_EQ(avi.vid.out_p, 4004000u);
    EXPECT_EQ(avi.aud.out_p, 1601600u);
    EXPECT_EQ(avi.vid.guid2.Data1, 0x2000u);
    EXPECT_EQ(list->ClipAt(1).vid.guid2, GUID{});  // no player: all zero
    EXPECT_EQ(Cell(*list, 0, 0), u"evening.avi");
    EXPECT_EQ(Cell(*list, 0, 1), u"1,000");
    EXPECT_EQ(Cell(*list, 0, 2), u"0");
    EXPECT_EQ(Cell(*list, 0, 3), u"1,000");
    EXPECT_EQ(Cell(*list, 0, 4), u"");
    // The long path was neither cut nor opened.
    for (const std::u16string& opened : files.opened) EXPECT_LT(opened.size(), 260u);
}

TEST_F(EditList, ADroppedFolderAddsItsFilesSortedOneLevelDeepAndReportsTheRest) {
    std::filesystem::create_directories(scratch.Path("day/sub"));
    File("day/d-fourth.avi");
    File("day/b-second.avi");
    File("day/c-third.mpg");
    File("day/a-first.mp4");
    File("day/.hidden.avi");
    File("day/readme.txt");
    File("day/sub/deeper.avi");
    const std::u16string single = File("single.mpg");
    auto list = Open();
    list->DropFiles({U(scratch.Path("day")), single, U(scratch.Path("gone.avi"))});

    EXPECT_EQ(Names(*list),
              (std::vector<std::u16string>{u"a-first.mp4", u"b-second.avi", u"c-third.mpg",
                                           u"d-fourth.avi", u"single.mpg"}));
    ASSERT_EQ(boxes.shown.size(), 1u);  // one report for the whole drop
    const std::u16string& text = boxes.shown[0].text;
    EXPECT_NE(text.find(u"readme.txt: no importer"), std::u16string::npos);
    EXPECT_NE(text.find(u"gone.avi: GetFileAttributes() failed"), std::u16string::npos);
    EXPECT_EQ(text.find(u"hidden"), std::u16string::npos);
    EXPECT_EQ(text.find(u"deeper"), std::u16string::npos);
    EXPECT_TRUE(list->Refused().empty());

    // A drop where everything is added reports nothing.
    list->DropFiles({File("more.avi")});
    EXPECT_EQ(boxes.shown.size(), 1u);
}

// A backslash is a letter of a folder's name: a folder "take\" dropped adds the files in it.
TEST_F(EditList, ADroppedFolderWhoseNameEndsInABackslashAddsItsOwnFiles) {
    std::filesystem::create_directories(scratch.Path("take\\"));
    File("take\\/a.avi");
    auto list = Open();
    list->DropFiles({U(scratch.Path("take\\"))});
    EXPECT_EQ(Names(*list), std::vector<std::u16string>{u"a.avi"});
    ASSERT_FALSE(files.opened.empty());
    EXPECT_EQ(files.opened.back(), U(scratch.Path("take\\/a.avi")));
}

TEST_F(EditList, RowsMoveCopyAndDeleteWithTheirOwnClips) {
    auto list = Open();
    for (const char* name : {"/m/a.avi", "/m/b.avi", "/m/c.avi"})
        ASSERT_TRUE(list->AddClip(U(name)));
    const int rows = clips::kClipRows;

    list->Choose(rows, 1);
    list->MenuCommand(clips::kCmdUp);
    EXPECT_EQ(Names(*list), (std::vector<std::u16string>{u"b.avi", u"a.avi", u"c.avi"}));
    EXPECT_EQ(list->SelectedRows(), std::vector<int>{0});
    list->MenuCommand(clips::kCmdUp);  // first row: nothing
    EXPECT_EQ(Names(*list)[0], u"b.avi");
    list->Choose(rows, 2);
    list->MenuCommand(clips::kCmdDown);  // last row: nothing
    EXPECT_EQ(Names(*list)[2], u"c.avi");

    // Several marked: only the first marked row moves.
    list->Choose(rows, 1);
    list->Mark(rows, 2, true);
    list->MenuCommand(clips::kCmdUp);
    EXPECT_EQ(Names(*list), (std::vector<std::u16string>{u"a.avi", u"b.avi", u"c.avi"}));

    // The copy sits above the copied row; trimming one leaves the other as it was.
    list->Choose(rows, 1);
    list->MenuCommand(clips::kCmdCopy);
    EXPECT_EQ(Names(*list), (std::vector<std::u16string>{u"a.avi", u"b.avi", u"b.avi", u"c.avi"}));
    EXPECT_EQ(list->SelectedRows(), std::vector<int>{2});
    list->Activate(rows, 2);  // double click: trimming
    EXPECT_EQ(list->ClipAt(2).vid.in_p, host.trim_in);
    EXPECT_EQ(list->ClipAt(1).vid.in_p, 0u);
    EXPECT_EQ(Cell(*list, 2, 2), u"30");  // one second at 29.97, as frames

    // Deleting the last rows selects the new last row; deleting all leaves no selection.
    list->Choose(rows, 2);
    list->Mark(rows, 3, true);
    list->KeyDown(0x2E, false);
    EXPECT_EQ(Names(*list), (std::vector<std::u16string>{u"a.avi", u"b.avi"}));
    EXPECT_EQ(list->SelectedRows(), std::vector<int>{1});
    list->Mark(rows, 0, true);
    list->KeyDown(0x2E, false);
    EXPECT_EQ(list->ClipCount(), 0u);
    EXPECT_TRUE(list->SelectedRows().empty());
    EXPECT_EQ(list->Selection(rows), -1);

    // OK with no rows cancels; the item keeps no change.
    list->Click(IDOK);
    EXPECT_EQ(list->EndCode(), IDCANCEL);
    EXPECT_TRUE(item.Clips()->empty());
}

TEST_F(EditList, AudioOfAClipAndTheAddKeys) {
    auto list = Open();
    host.chosen = u"/m/keys.avi";
    list->KeyDown('A', false);  // without Ctrl: nothing
    EXPECT_EQ(list->ClipCount(), 0u);
    list->KeyDown('A', true);
    ASSERT_EQ(list->ClipCount(), 1u);
    host.chosen.clear();  // chooser cancelled
    list->MenuCommand(clips::kCmdAdd);
    EXPECT_EQ(list->ClipCount(), 1u);

    list->Choose(clips::kClipRows, 0);
    host.audio_ok = false;
    list->MenuCommand(clips::kCmdAudio);
    EXPECT_EQ(Cell(*list, 0, 4), u"");
    host.audio_ok = true;
    list->MenuCommand(clips::kCmdAudio);
    EXPECT_EQ(Cell(*list, 0, 4), u"voice.wav");
}

TEST_F(EditList, ContextMenusGrayWhatCannotApply) {
    auto list = Open();
    for (const char* name : {"/m/a.avi", "/m/b.avi", "/m/c.avi"}) list->AddClip(U(name));
    auto enabled = [&](int row) {
        std::map<int, bool> state;
        for (const clips::MenuEntry& e : list->ContextMenu(row))
            if (e.id) state[e.id] = e.enabled;
        return state;
    };
    EXPECT_EQ(list->ContextMenu(-1).size(), 1u);
    EXPECT_EQ(list->ContextMenu(-1)[0].id, clips::kCmdAdd);

    list->Choose(clips::kClipRows, 0);
    auto first = enabled(0);
    EXPECT_FALSE(first[clips::kCmdUp]);
    EXPECT_TRUE(first[clips::kCmdDown]);
    EXPECT_TRUE(first[clips::kCmdTrim] && first[clips::kCmdCopy]);
    auto last = enabled(2);
    EXPECT_TRUE(last[clips::kCmdUp]);
    EXPECT_FALSE(last[clips::kCmdDown]);

    list->Mark(clips::kClipRows, 1, true);
    auto several = enabled(1);
    for (int id : {clips::kCmdTrim, clips::kCmdUp, clips::kCmdDown, clips::kCmdCopy})
        EXPECT_FALSE(several[id]) << id;
    EXPECT_TRUE(several[clips::kCmdAudio] && several[clips::kCmdAdd]);
}

TEST_F(EditList, OkStoresTheRowsAndTheMoviePlayOptionOnlyWhenChanged) {
    SourceClip& kept = static_cast<FakeClipList*>(item.src_list)->Add();
    SetClipPath(kept.vid.path, &kept.vid.name_ofs, u"/m/kept.avi", 11);
    {
        // Cancel: the item is untouched; the option keeps its new state in memory, unstored.
        auto list = Open();
        ASSERT_EQ(list->ClipCount(), 1u);
        list->AddClip(u"/m/new.avi");
        list->MenuCommand(clips::kCmdMoviePlay);
        EXPECT_TRUE(view_ds);
        list->Click(IDCANCEL);
        EXPECT_EQ(list->EndCode(), IDCANCEL);
        EXPECT_EQ(item.Clips()->size(), 1u);
        DWORD stored = 7;
        EXPECT_NE(RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "viewds", &stored), 0);
    }
    {
        // Enter with the focus on the list and a row selected trims; the dialog stays open.
        auto list = Open();
        list->AddClip(u"/m/new.avi");
        list->Choose(clips::kClipRows, 0);
        list->SetFocus(clips::kClipRows);
        list->Click(IDOK);
        EXPECT_FALSE(list->Ended());
        EXPECT_EQ(host.trimmed, std::vector<std::u16string>{u"kept.avi"});
        // Unchanged since the dialog opened: not written.
        list->SetFocus(IDOK);
        list->Click(IDOK);
        EXPECT_EQ(list->EndCode(), IDOK);
        ASSERT_EQ(item.Clips()->size(), 2u);
        EXPECT_EQ(clips::FileNamePart((*item.Clips())[1].vid.path), u"new.avi");
        EXPECT_EQ((*item.Clips())[0].vid.in_p, host.trim_in);
        DWORD stored = 7;
        EXPECT_NE(RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "viewds", &stored), 0);
    }
    {
        auto list = Open();
        list->MenuCommand(clips::kCmdMoviePlay);
        list->Click(IDOK);
        EXPECT_EQ(list->EndCode(), IDOK);
        DWORD stored = 7;
        ASSERT_EQ(RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "viewds", &stored), 0);
        EXPECT_EQ(stored, 0u);
    }
}

TEST_F(EditList, TheStoredLayoutComesBackAndBadValuesAreIgnored) {
    clips::EditListLayout fresh = clips::LoadEditListLayout();
    EXPECT_EQ(fresh.widths, clips::kDefaultColumnWidths);
    EXPECT_FALSE(fresh.order || fresh.window);

    clips::SaveEditListColumns({200, 0, 70, 80, 90}, std::array<int, 5>{4, 0, 1, 2, 3});
    clips::SaveEditListWindow({10, 20, 610, 420});
    clips::EditListLayout back = clips::LoadEditListLayout();
    EXPECT_EQ(back.widths, (std::array<int, 5>{200, 85, 70, 80, 90}));  // 0: the default
    ASSERT_TRUE(back.order);
    EXPECT_EQ(*back.order, (std::array<int, 5>{4, 0, 1, 2, 3}));
    DWORD order = 0;
    RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "list2 order", &order);
    EXPECT_EQ(order, 4u + 16 * 0 + 256 * 1 + 4096 * 2 + 65536 * 3);
    ASSERT_TRUE(back.window);
    EXPECT_EQ(back.window->left, 10);
    EXPECT_EQ(back.window->bottom, 420);

    // Off the top-left of the screens: not stored. Empty rectangles and orders that repeat a
    // column are ignored on reading.
    clips::SaveEditListWindow({-5, 20, 100, 100});
    EXPECT_EQ(clips::LoadEditListLayout().window->left, 10);
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "list2 pos (right)", 10);
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "list2 order", 0x00000);
    clips::EditListLayout bad = clips::LoadEditListLayout();
    EXPECT_FALSE(bad.window);
    EXPECT_FALSE(bad.order);
}

}  // namespace
