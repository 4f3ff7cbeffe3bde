// The analysis windows as a person opens them: the Encoder setting and Template setting dialogs
// in their real windows over an item made from a real clip (and, for the bit allocation
// window, its real video information file), each tool opened with a mouse click on its button.
// While the tool runs, the setting dialog is disabled and every control of the tool that its
// model enables can be used (OK and Cancel included), the window fits a 1366 x 768 screen, one
// control is changed with real events, and OK (the change reaches the item once the setting
// dialog's OK is pressed) or Cancel (it does not) closes the tool; the setting dialog is usable
// again afterwards. Each tool window is grabbed as the person sees it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AnalysisViews.h"
#include "ChapterWindow.h"
#include "NolDialogs.h"
#include "NolItems.h"
#include "PictureWindow.h"
#include "PulldownTool.h"
#include "SettingDialog.h"
#include "VbrTool.h"
#include "gui_test.h"
#include "platform/ui/modal.h"
#include "platform/ui/qt/backend.h"
#include "platform/ui/qt/view.h"
#include "real_encode_support.h"

namespace {

using nolui::qt::DialogWindow;
using real_encode::Ok;

// Runs every dialog in its real window, shown as it is to a person (on the offscreen platform
// the backend shows nothing by itself), until the dialog ends.
class ShownRunner final : public nolui::ModalRunner {
  public:
    ShownRunner() : previous_(nolui::SetModalRunner(this)) {}
    ~ShownRunner() override { nolui::SetModalRunner(previous_); }
    int Run(nolui::DialogModel& dialog, HWND owner) override {
        auto window = nolui::qt::MakeWindow(dialog, nolui::qt::WidgetOf(owner));
        dialog.Begin(owner);
        if (!dialog.Ended()) window->exec();
        if (!dialog.Ended()) dialog.EndDialog(IDCANCEL);
        dialog.Finish();
        dialog.Attach(nullptr);
        dialog.SetWindow(nullptr);
        return dialog.EndCode();
    }

  private:
    nolui::ModalRunner* previous_;
};

// The shown window of a dialog model of type M, or null.
template <class M>
DialogWindow* WindowOf() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* window = dynamic_cast<DialogWindow*>(w);
        if (window && window->isVisible() && dynamic_cast<M*>(&window->Model())) return window;
    }
    return nullptr;
}

// Steps run one after another from whichever event loop runs (the setting dialog's, then the
// launcher's): each waits until its condition holds, then acts from a fresh event (so that an
// act may run a loop of its own while the next steps go on). The script stops at its deadline
// and closes every window, so that the loops unwind.
class Script {
  public:
    Script& Then(std::function<bool()> ready, std::function<void()> act) {
        steps_.push_back({std::move(ready), std::move(act)});
        return *this;
    }
    void Start() {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start(10);
    }
    bool Done() const { return next_ == steps_.size(); }
    size_t Step() const { return next_; }

  private:
    void Tick() {
        if (Done()) return timer_.stop();
        if (clock_.elapsed() > 90000) {
            timer_.stop();
            ADD_FAILURE() << "step " << next_ << " was never ready";
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = dynamic_cast<DialogWindow*>(w); d && d->isVisible()) d->close();
            return;
        }
        Entry& s = steps_[next_];
        if (!s.ready()) return;
        ++next_;
        QTimer::singleShot(0, s.act);
    }
    struct Entry {
        std::function<bool()> ready;
        std::function<void()> act;
    };
    std::vector<Entry> steps_;
    size_t next_ = 0;
    QTimer timer_;
    QElapsedTimer clock_;
};

QWidget* Control(DialogWindow* window, int id) {
    QWidget* w = window ? window->Widget(id) : nullptr;
    EXPECT_NE(w, nullptr) << id;
    return w;
}

void Click(DialogWindow* window, int id) {
    if (QWidget* w = Control(window, id)) {
        EXPECT_TRUE(w->isVisible() && w->isEnabled()) << id;
        // A check box takes clicks on its box and text, not on the rest of its cell.
        QPoint at = w->rect().center();
        if (qobject_cast<QCheckBox*>(w)) at.setX(std::min(8, at.x()));
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at);
    }
}

// What a person sees of a running tool: the window fits the screen, every control its model
// enables is enabled on screen, OK (or Close) and Cancel among them.
void ExpectUsable(DialogWindow* window, const std::string& shot) {
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isEnabled());
    EXPECT_LE(window->frameGeometry().width(), 1366);
    EXPECT_LE(window->frameGeometry().height(), 768);
    nolui::DialogModel& model = window->Model();
    for (const auto& [id, w] : window->Widgets()) {
        const bool shown_enabled =
            !model.Enabled(id) || !model.Control(id).visible || w->isEnabled();
        EXPECT_TRUE(shown_enabled) << shot << ": control " << id << " is greyed out";
    }
    for (int id : {IDOK, IDCANCEL}) {
        QWidget* w = window->Widget(id);
        EXPECT_TRUE(!w || (w->isVisible() && w->isEnabled())) << shot << ": button " << id;
    }
    EXPECT_FALSE(nolui::qt::test::Grab(window, shot).empty());
}

// Types `text` into a field as a person does (click, select all, type) and leaves it with Tab.
void TypeInto(DialogWindow* window, int id, const QString& text) {
    auto* edit = qobject_cast<QLineEdit*>(Control(window, id));
    ASSERT_NE(edit, nullptr) << id;
    // The window itself takes the keys, not a picture window it owns (which Qt also counts as
    // "active" for its owner): the edit's change is applied when focus leaves it.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }));
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Tab);
}

// What the tools change in the item.
struct ItemData {
    int chapters = 0;
    uint8_t monochrome = 0;
    int32_t avg_idx = 0;
    int32_t i32_cnt = 0;
    bool operator==(const ItemData&) const = default;
};

ItemData DataOf(JobItem& item) {
    ItemData d;
    for (const SourceClip& c : *item.Clips()) d.chapters += c.vid.chap_cnt;
    d.monochrome = item.pic0.force_monochrome;
    d.avg_idx = item.ve_VBR_brate_avg_idx;
    d.i32_cnt = item.ve_i32_cnt;
    return d;
}

class ToolJourneys : public real_encode::EncodeFixture {
  protected:
    void SetUp() override {
        if (!Ok("ffmpeg -version")) GTEST_SKIP() << "needs ffmpeg";
        ASSERT_TRUE(analysis::views::Registered());
        EncodeFixture::SetUp();
        lumo::SetDialogSeam(old_seam_);  // the setting dialogs run for real
        before_windows_ = analysis::SetToolWindows(&windows_);
    }
    void TearDown() override {
        analysis::SetToolWindows(before_windows_);
        nolui::qt::SetBoxAnswers(nullptr);
        EncodeFixture::TearDown();
    }

    // A one-second clip at 29.97 frames a second, encoded once in multipass VBR so that the
    // item has its video information file.
    JobItem& EncodedItem() {
        JobItem& item = Item(Clip("clip.avi", "30000/1001", 1));
        item.ve_exec_mode = VE_EXEC_MODE_VBR;
        item.ve_VBR_pass = 1;
        item.ve_VBR_brate_avg_idx = 1500000 / 400;
        item.ve_VBR_brate_max_idx = 3000000 / 400;
        item.ve_VBR_brate_min_idx = 0;
        item.vi_file_enable = 1;
        real_encode::SetName(item.vi_filename, dir_ / "clip.vaf");
        lumo::SetDialogSeam(&seam_);
        EXPECT_TRUE(Encode(item));
        lumo::SetDialogSeam(old_seam_);
        return item;
    }

    analysis::views::ToolWindowsQt windows_{true};
    analysis::ToolWindows* before_windows_ = nullptr;
    ShownRunner runner_;
};

// One journey: a tool opened from a setting dialog, one control changed, the tool closed.
struct Journey {
    const char* name;
    int button;                                 // of the setting dialog
    std::function<DialogWindow*()> tool;        // the tool's window once shown
    std::function<void(DialogWindow*)> change;  // what the person changes
    std::function<void(ItemData&)> expect;      // the change in the item's data
    int close;                                  // IDOK or IDCANCEL in the tool
};

TEST_F(ToolJourneys, EachToolOpensUsableFromItsSettingDialogAndOkOrCancelDecideTheItem) {
    JobItem& item = EncodedItem();
    ASSERT_TRUE(std::filesystem::exists(dir_ / "clip.vaf"));
    std::vector<std::string> boxes;
    nolui::qt::SetBoxAnswers([&](const nolui::BoxRequest& r) {
        boxes.push_back(Utf16ToUtf8(r.text));
        return IDOK;
    });

    const auto picture = [](DialogWindow* w) { Click(w, analysis::Cpic::kMonochrome); };
    // A chapter ten frames in (the item's first frame starts a chapter anyway).
    const auto chapter = [](DialogWindow* w) {
        TypeInto(w, analysis::Cchap::kHours + 3, QStringLiteral("10"));
        TypeInto(w, analysis::Cchap::kName, QStringLiteral("Journey"));
        Click(w, analysis::Cchap::kRegister);
    };
    const auto vbr = [](DialogWindow* w) {
        TypeInto(w, analysis::VbrTool::kAvg + 1, QStringLiteral("2000000"));
    };
    const auto pulldown = [](DialogWindow* w) {
        Click(w, analysis::PulldownTool::kPhaseVideo);
        Click(w, analysis::PulldownTool::kSet);
    };
    const std::vector<Journey> journeys = {
        {"picture-ok", 1125, WindowOf<analysis::Cpic>, picture,
         [](ItemData& d) { d.monochrome = !d.monochrome; }, IDOK},
        {"picture-cancel", 1125, WindowOf<analysis::Cpic>, picture, nullptr, IDCANCEL},
        {"chapter-ok", 1129, WindowOf<analysis::Cchap>, chapter, [](ItemData& d) { ++d.chapters; },
         IDOK},
        {"chapter-cancel", 1129, WindowOf<analysis::Cchap>, chapter, nullptr, IDCANCEL},
        // The bit allocation window writes the item at every change; its only button closes.
        {"vbr-close", 1111, WindowOf<analysis::VbrTool>, vbr,
         [](ItemData& d) { d.avg_idx = 2000000 / 400; }, IDOK},
        {"pulldown-ok", 1116, WindowOf<analysis::PulldownTool>, pulldown,
         [](ItemData& d) { ++d.i32_cnt; }, IDOK},
        {"pulldown-cancel", 1116, WindowOf<analysis::PulldownTool>, pulldown, nullptr, IDCANCEL},
    };
    for (const Journey& j : journeys) {
        SCOPED_TRACE(j.name);
        ItemData expected = DataOf(item);
        if (j.expect) j.expect(expected);
        bool owner_disabled = false, owner_enabled_after = false;
        Script script;
        script
            .Then([] { return WindowOf<settings::SettingDialog>() != nullptr; },
                  [&] {
                      DialogWindow* setting = WindowOf<settings::SettingDialog>();
                      // The pulldown window needs inverse pulldown chosen; without an
                      // information file of the item it runs on its list alone.
                      if (j.button == 1116) {
                          const nolui::DialogModel& m = setting->Model();
                          if (!m.Checked(1115)) Click(setting, 1115);
                          if (m.Checked(1117)) Click(setting, 1117);
                          if (m.Checked(1047)) Click(setting, 1047);
                      }
                      Click(setting, j.button);
                  })
            .Then([&] { return j.tool() != nullptr; },
                  [&] {
                      DialogWindow* setting = WindowOf<settings::SettingDialog>();
                      owner_disabled = setting && !setting->isEnabled();
                      DialogWindow* tool = j.tool();
                      ExpectUsable(tool, std::string("journey-encoder-") + j.name);
                      j.change(tool);
                      Click(tool, j.close);
                  })
            .Then([&] { return j.tool() == nullptr; },
                  [&] {
                      DialogWindow* setting = WindowOf<settings::SettingDialog>();
                      owner_enabled_after = setting && setting->isEnabled();
                      Click(setting, IDOK);
                  });
        script.Start();
        NolSetting(nullptr, Handle(item));
        EXPECT_TRUE(script.Done()) << "stopped at step " << script.Step();
        EXPECT_TRUE(owner_disabled);
        EXPECT_TRUE(owner_enabled_after);
        EXPECT_EQ(DataOf(item), expected);
    }
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

// The Template setting dialog runs the picture window without a list or a viewer; its OK and
// Cancel decide what reaches the template's item.
TEST_F(ToolJourneys, ThePictureWindowOfTheTemplateDialogIsUsableAndOkOrCancelDecide) {
    for (const int close : {IDOK, IDCANCEL}) {
        SCOPED_TRACE(close);
        JobItem item;
        item.SetDefaults();
        const uint8_t before = item.pic0.force_monochrome;
        bool owner_disabled = false, owner_enabled_after = false;
        Script script;
        script
            .Then([] { return WindowOf<settings::SettingDialog>() != nullptr; },
                  [] { Click(WindowOf<settings::SettingDialog>(), 1125); })
            .Then([] { return WindowOf<analysis::Cpic>() != nullptr; },
                  [&] {
                      owner_disabled = !WindowOf<settings::SettingDialog>()->isEnabled();
                      DialogWindow* tool = WindowOf<analysis::Cpic>();
                      ExpectUsable(tool, close == IDOK ? "journey-template-picture-ok"
                                                       : "journey-template-picture-cancel");
                      Click(tool, analysis::Cpic::kMonochrome);
                      Click(tool, close);
                  })
            .Then([] { return WindowOf<analysis::Cpic>() == nullptr; },
                  [&] {
                      DialogWindow* setting = WindowOf<settings::SettingDialog>();
                      owner_enabled_after = setting->isEnabled();
                      Click(setting, IDOK);
                  });
        script.Start();
        lumo::DialogCall call{lumo::DialogKind::kTemplateSetting};
        call.item = lumo::HandleOf(&item);
        EXPECT_EQ(lumo::RunDialog(call), IDOK);
        EXPECT_TRUE(script.Done()) << "stopped at step " << script.Step();
        EXPECT_TRUE(owner_disabled);
        EXPECT_TRUE(owner_enabled_after);
        EXPECT_EQ(item.pic0.force_monochrome, close == IDOK ? !before : before);
    }
}

}  // namespace
