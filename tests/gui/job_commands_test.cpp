// The list commands over the recording fake: encoding (empty list, a failing item, requests
// that arrive during an encode), the row commands by id, and the save question with its loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JobCommands.h"
#include "fake_item_api.h"

namespace {

// Answers boxes from a script and records their texts; installed while it lives.
class ScriptedBoxes final : public nolui::BoxPort {
  public:
    // Installing a port returns the one before it, which the destructor puts back. Ports that
    // overlap must therefore be destroyed in reverse order, as locals in one scope are.
    explicit ScriptedBoxes(std::vector<int> answers) : answers_(std::move(answers)) {
        old_ = nolui::SetBoxPort(this);
    }
    ~ScriptedBoxes() override { nolui::SetBoxPort(old_); }
    int Show(const nolui::BoxRequest& r) override {
        texts.push_back(Utf16ToUtf8(r.text));
        // Once the script runs out, each further box is answered with Cancel. A save question that
        // repeats more often than expected then ends and shows up in the count of texts, where a
        // repeated Yes could keep it going.
        if (answers_.empty()) return IDCANCEL;
        const int a = answers_.front();
        answers_.erase(answers_.begin());
        return a;
    }
    std::vector<std::string> texts;

  private:
    std::vector<int> answers_;
    nolui::BoxPort* old_;
};

// Chooses the given paths in turn (empty: cancelled) and records whether each was a save.
class ScriptedFiles final : public nolui::FileDialogPort {
  public:
    explicit ScriptedFiles(std::vector<std::u16string> paths) : paths_(std::move(paths)) {
        old_ = nolui::SetFileDialogPort(this);
    }
    ~ScriptedFiles() override { nolui::SetFileDialogPort(old_); }
    nolui::OpenFileResult OpenFile(const nolui::OpenFileRequest& r) override {
        kinds.push_back(r.save ? "save" : "open");
        starts.push_back(Utf16ToUtf8(r.initial_folder));
        nolui::OpenFileResult result;
        if (!paths_.empty()) {
            // One path is used up per dialog, cancelled ones included, so the script must hold an
            // empty entry for each cancel that comes before a later choice. With no path left the
            // default result is returned.
            result.path = paths_.front();
            paths_.erase(paths_.begin());
            result.chosen = !result.path.empty();
            // The offset is where the bare file name starts: for "/l/two.ecl" the last slash is at
            // 2, so it is 3. Without a slash the whole path is the name.
            const size_t slash = result.path.rfind(u'/');
            result.file_offset = slash == std::u16string::npos ? 0 : slash + 1;
        }
        return result;
    }
    std::vector<std::string> kinds;
    std::vector<std::string> starts;  // the initial folder of each dialog

  private:
    std::vector<std::u16string> paths_;
    nolui::FileDialogPort* old_;
};

struct Fixture {
    // The declaration order matters: the list is built on the fake, and the commands on the list,
    // the fake and the queue, so each must exist before its user and outlive it.
    FakeApi api;
    nolw::JobList list{api};
    nolw::EncodeQueue queue;
    nolw::JobCommands commands{list, api, queue, nullptr, nullptr};
    std::vector<std::map<int, bool>> toolbar;
    std::vector<bool> batch_done;
    explicit Fixture(int rows) {
        // The fake numbers items from 1, so row 0 holds item 1, and so on. Clearing the calls
        // afterwards drops the "create" lines, which leaves only what the tested command does.
        Filled(list, rows);
        api.calls.clear();
        // Both callbacks hold this object's address, so a Fixture must stay where it was built and
        // not be copied or moved.
        commands.on_toolbar = [this](const std::map<int, bool>& m) { toolbar.push_back(m); };
        commands.on_batch_done = [this](bool ok) { batch_done.push_back(ok); };
    }
};

using Calls = std::vector<std::string>;

// A failing item ends the run: with item 2 failing, item 3 is not tried, yet "finished" is still
// reported and the failed row is left selected. An empty list gives no "finished" at all.
TEST(JobCommands, Encode) {
    struct Case {
        const char* name;
        int rows;
        std::vector<uintptr_t> failing;
        Calls calls;
        std::string rows_after;
    };
    const Case cases[] = {
        {"empty list", 0, {}, {}, ""},
        {"all", 3, {}, {"encode 1", "encode 2", "encode 3", "finished"}, "1,2,3"},
        {"item 2 of 3 cancelled", 3, {2}, {"encode 1", "encode 2", "finished"}, "1,2*,3"},
    };
    for (const auto& c : cases) {
        Fixture f(c.rows);
        f.api.failing = c.failing;
        EXPECT_TRUE(f.commands.Execute(nolw::kCmdEncode));
        EXPECT_EQ(f.api.calls, c.calls) << c.name;
        EXPECT_EQ(Rows(f.list), c.rows_after) << c.name;
        EXPECT_FALSE(f.queue.Busy()) << c.name;
    }
}

TEST(JobCommands, BatchReportsFailures) {
    for (bool fail : {false, true}) {
        Fixture f(2);
        if (fail) f.api.failing = {1};
        f.commands.Execute(nolw::kCmdBatch);
        // Comparing the whole vector also proves that the result is reported exactly once per
        // batch.
        EXPECT_EQ(f.batch_done, std::vector<bool>{!fail});
    }
    Fixture empty(0);
    empty.commands.Execute(nolw::kCmdBatch);
    // With nothing to encode a batch still has to report, and counts as a success; whoever waits
    // for the callback would otherwise wait forever.
    EXPECT_EQ(empty.batch_done, std::vector<bool>{true});
}

// An item whose outputs clash with what the run reads or writes is found before anything is
// encoded: it is left out, and a batch does not start at all.
TEST(JobCommands, ItemsRefusedBeforeTheRunAreNotEncoded) {
    Fixture f(3);
    f.api.clashing = {2};
    f.commands.Execute(nolw::kCmdEncode);
    // The run goes on past the refused item, unlike after an item that fails while encoding, which
    // ends it.
    EXPECT_EQ(f.api.calls, (Calls{"encode 1", "encode 3", "finished"}));
    f.api.calls.clear();
    f.commands.Execute(nolw::kCmdBatch);
    EXPECT_EQ(f.api.calls, Calls{});
    // A single entry also shows that the plain encode before it reported nothing here.
    EXPECT_EQ(f.batch_done, std::vector<bool>{false});
    // Rows count from 0, so these are items 2 and 3. Item 2 still clashes and is left out of the
    // selected run too.
    f.list.Select(1, true);
    f.list.Select(2, true);
    f.commands.Execute(nolw::kCmdEncodeSelected);
    EXPECT_EQ(f.api.calls, Calls{"encode 3"});
}

TEST(JobCommands, EncodeRequestedDuringAnEncodeRunsAfterIt) {
    // The fake clears during_encode before running it, so the hook fires once, inside the encode
    // of item 1, and not again in the second run.
    Fixture f(2);
    // A hand-over brings a file and "-auto" while item 1 encodes.
    f.api.during_encode = [&] {
        f.list.AddFile(u"/m/late.avi");
        f.commands.Execute(nolw::kCmdEncode);
        // The nested Execute must return at once with its request waiting; encoding there would
        // start a second run inside the first.
        EXPECT_TRUE(f.queue.Busy());
        EXPECT_EQ(f.queue.Waiting(), 1u);
    };
    f.commands.Execute(nolw::kCmdEncode);
    // The first run keeps to the items it started with, 1 and 2. The waiting request reads the
    // list only when its turn comes, so it also takes item 3, which was added meanwhile, and
    // encodes 1 and 2 again.
    EXPECT_EQ(f.api.calls, (Calls{"encode 1", "create /m/late.avi", "encode 2", "finished",
                                  "encode 1", "encode 2", "encode 3", "finished"}));
    EXPECT_FALSE(f.queue.Busy());
}

TEST(JobCommands, EncodeSelectedInListOrder) {
    Fixture f(4);
    // Selected from the bottom up, to show that the order of selecting does not decide the order
    // of encoding.
    f.list.Select(3, true);
    f.list.Select(1, true);
    f.commands.Execute(nolw::kCmdEncodeSelected);
    // Encoding a selection gives no "finished", and its rows end up unselected.
    EXPECT_EQ(f.api.calls, (Calls{"encode 2", "encode 4"}));
    EXPECT_EQ(Rows(f.list), "1,2,3,4");
}

TEST(JobCommands, RowCommandsById) {
    struct Case {
        int id;
        Calls calls;
        std::string rows;
        bool modified;
    };
    // Each case starts from items 1, 2, 3 with item 2 selected. The fake numbers a copy 100
    // higher, so 102 is the copy, placed right after its source and left unselected. After a
    // delete the selection passes to the row that moved up, and a moved row keeps its selection.
    // Only showing properties and playing leave the list unmodified.
    const Case cases[] = {
        {nolw::kCmdSetting, {"setting 2"}, "1,2*,3", true},
        {nolw::kCmdEditList, {"editlist 2"}, "1,2*,3", true},
        {nolw::kCmdProperty, {"property 2"}, "1,2*,3", false},
        {nolw::kCmdPlayback, {"play 2"}, "1,2,3", false},
        {nolw::kCmdCopy, {"copy 2"}, "1,2*,102,3", true},
        {nolw::kCmdDelete, {"close 2"}, "1,3*", true},
        {nolw::kCmdUp, {}, "2*,1,3", true},
        {nolw::kCmdDown, {}, "1,3,2*", true},
    };
    for (const auto& c : cases) {
        Fixture f(3);
        f.list.SelectOnly(1);
        EXPECT_TRUE(f.commands.Execute(c.id)) << c.id;
        EXPECT_EQ(f.api.calls, c.calls) << c.id;
        EXPECT_EQ(Rows(f.list), c.rows) << c.id;
        EXPECT_EQ(f.list.Modified(), c.modified) << c.id;
    }
    Fixture f(1);
    // False tells the caller that the id was not handled here.
    EXPECT_FALSE(f.commands.Execute(57635));  // Cut has no handler
}

TEST(JobCommands, AddAndDeleteMoveTheToolbar) {
    Fixture f(0);
    f.api.chosen_video = u"/m/a.avi";
    f.commands.Execute(nolw::kCmdAdd);
    f.list.SelectOnly(0);
    f.commands.Execute(nolw::kCmdDelete);
    // Exactly two updates: one when the first row arrives and one when the last row goes, which
    // switches encoding on and off again.
    ASSERT_EQ(f.toolbar.size(), 2u);
    EXPECT_TRUE(f.toolbar[0].at(nolw::kCmdEncode));
    EXPECT_FALSE(f.toolbar[1].at(nolw::kCmdEncode));
}

TEST(JobCommands, SaveQuestion) {
    struct Case {
        const char* name;
        std::u16string list_file;
        std::vector<int> answers;
        std::vector<std::u16string> dialog_paths;
        int result;
        int asked;
        std::vector<std::string> dialogs;
        bool modified_after;
    };
    // No and Cancel leave the change unsaved, and only the returned answer tells them apart. Yes
    // saves to the known file, or asks for a name when there is none or that save fails. If the
    // name dialog is cancelled, the question comes again rather than the change being lost, so the
    // result is the last answer given.
    const Case cases[] = {
        {"no", u"", {IDNO}, {}, IDNO, 1, {}, true},
        {"cancel", u"", {IDCANCEL}, {}, IDCANCEL, 1, {}, true},
        {"yes with a file", u"/l/two.ecl", {IDYES}, {}, IDYES, 1, {}, false},
        {"yes, no file, saved as", u"", {IDYES}, {u"/l/new.ecl"}, IDYES, 1, {"save"}, false},
        {"yes, dialog cancelled, asked again", u"", {IDYES, IDNO}, {u""}, IDNO, 2, {"save"}, true},
        {"yes, file fails, dialog cancelled, then cancel",
         u"/l/readonly.ecl",
         {IDYES, IDCANCEL},
         {u""},
         IDCANCEL,
         2,
         {"save"},
         true},
    };
    for (const auto& c : cases) {
        Fixture f(0);
        // The list is loaded before the file is added, so that the added row is an unsaved change
        // to a list that already has a name.
        if (!c.list_file.empty()) f.list.LoadList(c.list_file);
        f.list.AddFile(u"/m/a.avi");
        ScriptedBoxes boxes(c.answers);
        ScriptedFiles files(c.dialog_paths);
        EXPECT_EQ(f.commands.PromptSaveChanges(), c.result) << c.name;
        EXPECT_EQ(int(boxes.texts.size()), c.asked) << c.name;
        EXPECT_EQ(files.kinds, c.dialogs) << c.name;
        EXPECT_EQ(f.list.Modified(), c.modified_after) << c.name;
    }
}

TEST(JobCommands, QuestionNamesTheListFile) {
    Fixture f(0);
    ScriptedBoxes boxes({IDNO, IDNO});
    // The list is empty and unmodified, and the question still appears: PromptSaveChanges does not
    // look at the modified flag itself.
    f.commands.PromptSaveChanges();
    f.list.LoadList(u"/l/two.ecl");
    f.commands.PromptSaveChanges();
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Save changes to 'noname' ?",
                                                     "Save changes to '/l/two.ecl' ?"}));
}

TEST(JobCommands, NewAndOpen) {
    {
        Fixture f(2);
        // Filled leaves the list unmodified, so the flag is set to bring up the save question that
        // Cancel then answers.
        f.list.SetModified(true);
        ScriptedBoxes boxes({IDCANCEL});
        f.commands.Execute(nolw::kCmdNew);
        EXPECT_EQ(f.list.RowCount(), 2) << "New went on after Cancel";
    }
    {
        Fixture f(2);
        ScriptedFiles files({u""});
        f.commands.Execute(nolw::kCmdOpen);
        EXPECT_EQ(f.list.RowCount(), 2) << "a cancelled Open closed the rows";
    }
    {
        Fixture f(2);
        ScriptedFiles files({u"/l/two.ecl"});
        // The old rows are closed from the last to the first.
        f.commands.Execute(nolw::kCmdOpen);
        // Read first: the rows on screen go only once the list was read.
        EXPECT_EQ(f.api.calls, (Calls{"load /l/two.ecl", "close 2", "close 1"}));
        EXPECT_EQ(f.list.FrameTitle(), u"Lumo -- two.ecl");
    }
    {
        // A list that cannot be read leaves the rows, the name and the unsaved change.
        Fixture f(2);
        // The first path serves Save As, which gives the list its name; the second serves Open and
        // makes the fake's load fail.
        ScriptedFiles files({u"/l/mine.ecl", u"/l/fail.ecl"});
        f.commands.Execute(nolw::kCmdSaveAs);
        f.list.SetModified(true);
        // No lets Open go on without saving, so the change is still pending when the load fails.
        ScriptedBoxes boxes({IDNO});
        f.api.calls.clear();
        f.commands.Execute(nolw::kCmdOpen);
        EXPECT_EQ(f.api.calls, (Calls{"load /l/fail.ecl"}));
        EXPECT_EQ(f.list.RowCount(), 2);
        // The star marks the unsaved change: answering No must not clear it before the new list
        // has replaced the old one.
        EXPECT_EQ(f.list.FrameTitle(), u"Lumo -- mine.ecl *");
    }
}

// The list file dialogs start in the remembered list folder and remember the chosen file's
// folder after OK; a cancelled dialog remembers nothing.
TEST(JobCommands, ListDialogsStartInTheRememberedFolder) {
    Fixture f(1);
    f.api.folders["EclDir"] = u"/lists/";
    ScriptedFiles files({u"", u"/other/two.ecl", u"/third/saved.ecl"});
    f.commands.Execute(nolw::kCmdOpen);    // cancelled
    f.commands.Execute(nolw::kCmdOpen);    // chosen
    f.commands.Execute(nolw::kCmdSaveAs);  // chosen
    EXPECT_EQ(files.kinds, (std::vector<std::string>{"open", "open", "save"}));
    // The second dialog still starts in "/lists/" because the first was cancelled. Choosing
    // "/other/two.ecl" then moves the start of the save dialog, so opening and saving share one
    // remembered folder.
    EXPECT_EQ(files.starts, (std::vector<std::string>{"/lists/", "/lists/", "/other/"}));
    EXPECT_EQ(f.api.folders["EclDir"], u"/third/");
}

}  // namespace
