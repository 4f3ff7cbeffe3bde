// The main window of nolw offscreen with the real application library: rows of made clips,
// commands fired by id (menus, toolbar and keys alike), the states that follow the list, the
// view flags, the stored place of the window and its columns, and a drop of a folder. Screenshots
// go to screenshots/ in the build folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QScreen>
#include <QMenu>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "LibraryApi.h"
#include "MainFrame.h"
#include "NolLumo.h"
#include "Program.h"
#include "gui_test.h"
#include "lumo_test_support.h"
#include "platform/ui/modal.h"
#include "platform/ui/qt/window_place.h"

namespace {

namespace fs = std::filesystem;

void Pump() { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }

std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class MainWindow : public testing::Test {
  protected:
    void SetUp() override {
        reg_ = std::make_unique<lumo_test::ScopedRegistry>(true);
        ASSERT_EQ(NolInitialize(), S_OK);
        program_ = std::make_unique<nolw::Program>(api_);
        frame_ = std::make_unique<nolw::MainFrame>(*program_);
        program_->Attach(*frame_, false);
    }
    void TearDown() override {
        frame_.reset();
        program_.reset();
        NolTerminate();
        reg_.reset();
    }

    std::string Clip(const std::string& name) {
        const std::string path = dir_ / name;
        EXPECT_EQ(std::system(("ffmpeg -nostdin -y -v error -f lavfi -i testsrc=size=352x240:rate="
                               "30000/1001:duration=2 -c:v rawvideo -pix_fmt bgr24 '" +
                               path + "'")
                                  .c_str()),
                  0);
        return path;
    }

    QString Cell(int row, int column) const {
        const QAbstractItemModel* m = frame_->Table()->model();
        return m->data(m->index(row, column)).toString();
    }

    void SelectRow(int row) {
        frame_->Table()->selectionModel()->select(
            frame_->Table()->model()->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    std::unique_ptr<lumo_test::ScopedRegistry> reg_;
    lumo_test::ScratchDir dir_;
    nolw::LibraryApi api_;
    std::unique_ptr<nolw::Program> program_;
    std::unique_ptr<nolw::MainFrame> frame_;
};

TEST_F(MainWindow, RowsCommandsAndStates) {
    Clip("first.avi");
    Clip("second.avi");
    ASSERT_TRUE(program_->Start({u"nolw", u"first.avi", u"second.avi"}, U(dir_.path().string())));
    frame_->PlaceAt(nolw::Program::StoredRect());
    frame_->show();
    Pump();

    ASSERT_EQ(frame_->Table()->model()->rowCount(), 2);
    EXPECT_EQ(Cell(0, nolw::kColTitle), "first.avi");
    EXPECT_EQ(Cell(0, nolw::kColFiles), "1");
    EXPECT_EQ(Cell(0, nolw::kColFrames), "60");
    EXPECT_TRUE(frame_->windowTitle().endsWith(" -- noname *"))
        << frame_->windowTitle().toStdString();
    EXPECT_FALSE(frame_->TemplateText().isEmpty());
    for (int id : {nolw::kCmdSetting, nolw::kCmdCopy, nolw::kCmdDelete, nolw::kCmdUp,
                   nolw::kCmdDown, nolw::kCmdEncode})
        EXPECT_TRUE(frame_->ToolbarAction(id)->isEnabled()) << id;
    // No decoder board here: no playback entry.
    EXPECT_EQ(frame_->MenuAction(nolw::kCmdPlayback), nullptr);
    EXPECT_FALSE(nolui::qt::test::Grab(frame_.get(), "nolw-main-two-rows").empty());

    // The Edit menu follows the selection when it opens.
    frame_->UpdateEditMenu();
    EXPECT_FALSE(frame_->MenuAction(nolw::kCmdSetting)->isEnabled());
    EXPECT_TRUE(frame_->MenuAction(nolw::kCmdAdd)->isEnabled());
    SelectRow(1);
    frame_->UpdateEditMenu();
    EXPECT_TRUE(frame_->MenuAction(nolw::kCmdSetting)->isEnabled());
    EXPECT_TRUE(frame_->MenuAction(nolw::kCmdUp)->isEnabled());
    EXPECT_FALSE(frame_->MenuAction(nolw::kCmdDown)->isEnabled());

    // Up through the menu entry: the second row moves first and stays selected.
    frame_->MenuAction(nolw::kCmdUp)->trigger();
    EXPECT_EQ(Cell(0, nolw::kColTitle), "second.avi");
    EXPECT_TRUE(frame_->Table()->selectionModel()->isRowSelected(0, {}));
    // Cut, paste and undo keys are taken and do nothing.
    for (QAction* a : frame_->actions()) a->trigger();
    EXPECT_EQ(frame_->Table()->model()->rowCount(), 2);

    // Delete through the toolbar: one row left, Up and Down off.
    frame_->ToolbarAction(nolw::kCmdDelete)->trigger();
    EXPECT_EQ(frame_->Table()->model()->rowCount(), 1);
    EXPECT_FALSE(frame_->ToolbarAction(nolw::kCmdUp)->isEnabled());
    EXPECT_TRUE(frame_->ToolbarAction(nolw::kCmdEncode)->isEnabled());

    // View flags: grid on, status bar off, durations as timecodes; each kept in the menu checks.
    const bool grid = frame_->Table()->showGrid();
    program_->Execute(nolw::kCmdGrid);
    EXPECT_NE(frame_->Table()->showGrid(), grid);
    EXPECT_EQ(frame_->MenuAction(nolw::kCmdGrid)->isChecked(), !grid);
    program_->Execute(nolw::kCmdViewStatusBar);
    EXPECT_FALSE(frame_->statusBar()->isVisibleTo(frame_.get()));
    program_->Execute(nolw::kCmdMilliseconds);
    EXPECT_EQ(Cell(0, nolw::kColDuration), "00:00:02.002");
    program_->Execute(nolw::kCmdTimecode);
    EXPECT_EQ(Cell(0, nolw::kColDuration), "00:00:02:00");
    EXPECT_TRUE(frame_->MenuAction(nolw::kCmdTimecode)->isChecked());
    EXPECT_FALSE(frame_->MenuAction(nolw::kCmdMilliseconds)->isChecked());
    EXPECT_FALSE(nolui::qt::test::Grab(frame_.get(), "nolw-main-grid-no-status").empty());
}

// The decoder board's library probed at start: "MPEG playback" follows "Encode selected" in the
// Edit menu when it loads; without it there is no entry and nothing is said.
TEST_F(MainWindow, PlaybackCommandOnlyWhenTheBoardLibraryLoads) {
    struct Case {
        const char* library;
        bool present;
    };
    const Case cases[] = {{nolw::kDecoderBoardLibrary, true},
                          {"libStradisDecoderAbsent.so", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        lumo_test::RecordingBoxes boxes;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool present = nolw::DecoderBoardPresent(c.library);
        frame_.reset();
        program_ = std::make_unique<nolw::Program>(api_);
        frame_ = std::make_unique<nolw::MainFrame>(*program_);
        program_->Attach(*frame_, present);
        frame_->show();
        Pump();
        const std::string said =
            testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(present, c.present);
        EXPECT_EQ(nol.decoder_board_present, c.present);
        EXPECT_EQ(said, "");
        EXPECT_TRUE(boxes.boxes().empty());
        QAction* playback = frame_->MenuAction(nolw::kCmdPlayback);
        if (!c.present) {
            EXPECT_EQ(playback, nullptr);
            continue;
        }
        ASSERT_NE(playback, nullptr);
        EXPECT_EQ(playback->text(), QStringLiteral("MPEG playback"));
        auto* menu = qobject_cast<QMenu*>(playback->parent());
        ASSERT_NE(menu, nullptr);
        const QList<QAction*> actions = menu->actions();
        EXPECT_EQ(actions.indexOf(playback),
                  actions.indexOf(frame_->MenuAction(nolw::kCmdEncodeSelected)) + 1);
    }
}

TEST_F(MainWindow, PlaceAndColumnsAreKept) {
    // A stored place on no screen gives the default place.
    frame_->PlaceAt(nolw::FrameRect{-9000, -9000, -8000, -8500});
    EXPECT_EQ(frame_->geometry(), QRect(100, 100, 740, 400));

    // Widths and order come back as they were left.
    nolw::ColumnLayout layout;
    layout.widths = {150, 50, 80, 110, 210, 160};
    layout.order = {5, 4, 3, 2, 1, 0};
    frame_->ApplyColumns(layout);
    EXPECT_EQ(frame_->Columns().order, layout.order);
    EXPECT_EQ(frame_->Columns().widths, layout.widths);
    frame_->PlaceAt(nolw::FrameRect{120, 130, 720, 530});
    program_->Shutdown(frame_->Rect(), frame_->Columns());
    const nolw::FrameRect stored = nolw::Program::StoredRect();
    EXPECT_EQ(stored.left, 120);
    EXPECT_EQ(stored.top, 130);
    EXPECT_EQ(stored.right, 720);
    EXPECT_EQ(stored.bottom, 530);
    EXPECT_FALSE(stored.maximized);
    EXPECT_EQ(nolw::Program::StoredColumns().order, layout.order);
    EXPECT_EQ(nolw::Program::StoredColumns().widths, layout.widths);

    // A stored place larger than the screen (a maximised window's, as an earlier version stored
    // it) comes back no larger than the screen, frame included.
    const QRect area = frame_->screen()->availableGeometry();
    frame_->PlaceAt(nolw::FrameRect{0, 20, area.width(), area.height() + 20});
    const QRect fitted = frame_->geometry().marginsAdded(nolui::qt::FrameMargins(frame_.get()));
    EXPECT_TRUE(area.contains(fitted))
        << fitted.width() << "x" << fitted.height() << "+" << fitted.x() << "+" << fitted.y();
}

TEST_F(MainWindow, DroppedFolderGivesItsVisiblePlainFiles) {
    const fs::path folder = dir_.path() / "drop";
    fs::create_directories(folder / "sub");
    fs::copy_file(Clip("a.avi"), folder / "a.avi");
    fs::copy_file(dir_ / "a.avi", folder / ".hidden.avi");
    fs::copy_file(dir_ / "a.avi", folder / "sub" / "deep.avi");
    program_->Drop({U(folder.string())}, false);
    ASSERT_EQ(frame_->Table()->model()->rowCount(), 1);
    EXPECT_EQ(Cell(0, nolw::kColTitle), "a.avi");
    EXPECT_TRUE(frame_->ToolbarAction(nolw::kCmdEncode)->isEnabled());
    EXPECT_TRUE(program_->List().Modified());
}

// Dropping a path that is gone says which and why, and the drop goes on with the next path.
TEST_F(MainWindow, DroppedPathThatIsGoneIsNamed) {
    Clip("a.avi");
    lumo_test::RecordingBoxes boxes;
    const std::string gone = (dir_.path() / "gone.avi").string();
    program_->Drop({U(gone), U((dir_ / "a.avi"))}, false);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text,
              "GetFileAttributes() failed\n" + gone + "\nNo such file or directory");
    EXPECT_EQ(boxes.boxes()[0].caption, "");
    EXPECT_EQ(frame_->Table()->model()->rowCount(), 1);
}

// The Edit menu names the keys the list answers (Enter, Shift+Enter, Del) and keeps Ctrl+E and
// Ctrl+D for its entries; the keys do what the entries name.
TEST_F(MainWindow, EditEntriesNameTheListKeys) {
    const struct {
        int id;
        const char* text;
        const char* shortcut;
    } entries[] = {{nolw::kCmdSetting, "S&etting...\tEnter", "Ctrl+E"},
                   {nolw::kCmdEditList, "Append...\tShift+Enter", "Ctrl+D"},
                   {nolw::kCmdDelete, "Delete\tDel", ""}};
    for (const auto& e : entries) {
        QAction* a = frame_->MenuAction(e.id);
        ASSERT_NE(a, nullptr) << e.text;
        EXPECT_EQ(a->text().toStdString(), e.text);
        EXPECT_EQ(a->shortcut().toString().toStdString(), e.shortcut) << e.text;
    }
    Clip("a.avi");
    Clip("b.avi");
    ASSERT_TRUE(program_->Start({u"nolw", u"a.avi", u"b.avi"}, U(dir_.path().string())));
    frame_->show();
    Pump();
    SelectRow(0);
    // Enter opens the first selected row's settings.
    nolui::ScriptedRunner runner;
    runner.ThenEnd(IDCANCEL);
    QTest::keyClick(frame_->Table(), Qt::Key_Return);
    ASSERT_EQ(runner.Captions().size(), 1u);
    EXPECT_EQ(runner.Captions()[0], u"Encoder setting");
    // Del deletes it.
    QTest::keyClick(frame_->Table(), Qt::Key_Delete);
    ASSERT_EQ(frame_->Table()->model()->rowCount(), 1);
    EXPECT_EQ(Cell(0, nolw::kColTitle), "b.avi");
}

// A command's prompt is read whole while its entry is under the pointer, and "Ready" is back
// when the menu closes.
TEST_F(MainWindow, PromptsAreReadWhole) {
    frame_->show();
    Pump();
    QAction* about = frame_->MenuAction(nolw::kCmdAbout);
    ASSERT_NE(about, nullptr);
    about->hover();
    const QString prompt = frame_->PromptText();
    EXPECT_EQ(prompt.toStdU16String(), nolw::CommandPrompt(nolw::kCmdAbout));
    EXPECT_TRUE(prompt.startsWith("Display program information")) << prompt.toStdString();
    // The room it is shown in: the whole bar for a message of the bar, else its label's.
    QStatusBar* bar = frame_->statusBar();
    int room = bar->currentMessage() == prompt ? bar->width() : 0;
    for (QLabel* label : bar->findChildren<QLabel*>())
        if (label->isVisible() && label->text() == prompt) room = label->width();
    EXPECT_LE(bar->fontMetrics().horizontalAdvance(prompt), room);
    EXPECT_FALSE(nolui::qt::test::Grab(frame_.get(), "nolw-main-prompt").empty());
    auto* menu = qobject_cast<QMenu*>(about->parent());
    ASSERT_NE(menu, nullptr);
    menu->aboutToHide();
    EXPECT_EQ(frame_->PromptText(), "Ready");
}

// ---- The bound of a list ----

// A list takes as many items as an encode list may hold, no more: a drop or a copy past the bound
// is refused in a box that says why, and the list saved then loads back whole.
TEST_F(MainWindow, AFullListTakesNoMoreItemsAndLoadsBackWhole) {
    const std::string clip = Clip("a.avi");
    const std::string list = (dir_.path() / "full.ecl").string();
    {
        std::ofstream f(list);
        f << "; Veltrane Encoder Lumo -- Encoder Control List\n";
        for (int i = 0; i < 500; ++i)
            f << "\n[item]\ntitle=t" << i << "\n\n[file]\nvid.path=" << clip
              << "\nvid.guid={C4A71434-A6B2-4786-A440-C0702369916A}\nvid.duration=60060/30000\n"
                 "vid.frate=30000/1001\nvid.width=352\nvid.step=704\nvid.height=240\n"
                 "vid.origin=2\nvid.format=2\nvid.out_p=240240\n";
    }
    lumo_test::RecordingBoxes boxes;
    program_->Drop({U(list)}, false);
    ASSERT_EQ(program_->List().RowCount(), 500);
    ASSERT_TRUE(boxes.boxes().empty()) << boxes.boxes()[0].text;

    program_->Drop({U(clip)}, false);
    EXPECT_EQ(program_->List().RowCount(), 500);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_NE(boxes.boxes()[0].text.find(clip + "\n    the list already holds 500 items, as many "
                                                "as a list can hold"),
              std::string::npos)
        << boxes.boxes()[0].text;

    SelectRow(0);
    program_->List().SelectOnly(0);
    program_->Execute(nolw::kCmdCopy);
    EXPECT_EQ(program_->List().RowCount(), 500);
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[1].text,
              "The item is not copied: the list already holds 500 items, as many as a list can "
              "hold.");

    const std::string saved = (dir_.path() / "saved.ecl").string();
    ASSERT_TRUE(program_->List().SaveTo(U(saved)));
    program_->List().CloseAll();
    ASSERT_TRUE(program_->List().LoadList(U(saved)));
    EXPECT_EQ(program_->List().RowCount(), 500);
    EXPECT_EQ(boxes.boxes().size(), 2u);
}

// A list that cannot be saved is named with the cause in words; an earlier file is kept.
TEST_F(MainWindow, AListThatCannotBeSavedIsNamedWithItsCause) {
    const std::string clip = Clip("a.avi");
    program_->Drop({U(clip)}, false);
    ASSERT_EQ(program_->List().RowCount(), 1);
    struct Case {
        std::string path;
        const char* cause;
    };
    std::vector<Case> cases = {{clip + "/job.ecl", "Not a directory"}};
    // A read-only and a full file system, where this machine lets the test mount them.
    const fs::path ro = dir_.path() / "ro", full = dir_.path() / "full";
    fs::create_directories(ro);
    fs::create_directories(full);
    std::vector<fs::path> mounted;
    if (mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=1m") == 0) {
        mounted.push_back(ro);
        std::ofstream(ro / "job.ecl") << "earlier";
        if (mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0)
            cases.push_back({(ro / "job.ecl").string(), "Read-only file system"});
    }
    if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") == 0) {
        mounted.push_back(full);
        std::ofstream(full / "job.ecl") << "earlier";
        // dd ends in failure when the file system is full, as it is meant to.
        const int filled = std::system(
            ("dd if=/dev/zero of='" + (full / "filler").string() + "' bs=4k 2>/dev/null").c_str());
        (void)filled;
        cases.push_back({(full / "job.ecl").string(), "No space left on device"});
    }
    for (const Case& c : cases) {
        lumo_test::RecordingBoxes boxes;
        EXPECT_FALSE(program_->List().SaveTo(U(c.path)));
        ASSERT_EQ(boxes.boxes().size(), 1u) << c.path;
        EXPECT_EQ(boxes.boxes()[0].text,
                  "The encode list " + c.path + " cannot be written: " + c.cause + ".");
        if (c.path.find("/job.ecl") != std::string::npos && fs::exists(c.path)) {
            std::ifstream in(c.path);
            std::string earlier;
            std::getline(in, earlier);
            EXPECT_EQ(earlier, "earlier") << c.path;
        }
    }
    for (const fs::path& m : mounted) umount2(m.c_str(), MNT_DETACH);
}

}  // namespace
