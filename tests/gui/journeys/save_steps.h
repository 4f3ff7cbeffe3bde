// What the journeys through the saves and the analysis windows share: the controls they go
// through, and the steps a person takes on the way (a File menu command, a name typed in, a box
// ticked), for the journeys (journey.h) and the behaviour guard's program.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include "MainFrame.h"
#include "journey.h"

namespace journey {

// Controls of the windows the saves go through.
inline constexpr int kSaveParams = 1127;                // the setting dialog's "Save..."
inline constexpr int kToFile = 1461, kFileName = 1462;  // "Save parameters"
inline constexpr int kPictureButton = 1125, kChapterButton = 1129, kPulldownButton = 1116;
inline constexpr int kInversePulldown = 1115, kAutoDetection = 1117, kPulldownFile = 1047;
inline constexpr int kChapterSave = 1265, kPresetSave = 1254, kPictureListSave = 1204;
inline constexpr int kPulldownSave = 1459;
inline constexpr int kChapterFrames = 1259, kChapterName = 1261, kChapterRegister = 1263;
// The Templates dialog's list.
inline constexpr int kTemplateList = 32788;

// The rows of the job list; -1 when it shows no table.
inline int Rows(const Journey& j) {
    auto* table = qobject_cast<QTableView*>(j.List());
    return table ? table->model()->rowCount() : -1;
}

// The File menu's command `id`, chosen as a person does (its file dialog answered before).
inline void Choose(const Journey& j, int id) {
    QAction* action = j.Frame()->MenuAction(id);
    ASSERT_NE(action, nullptr) << id;
    ASSERT_TRUE(action->isEnabled()) << id;
    action->trigger();
    QApplication::processEvents();
}

// `text` typed into the line edit `id` of `window` over what it held, then Tab.
inline void TypeIn(QWidget* window, int id, const QString& text) {
    auto* e = qobject_cast<QLineEdit*>(Journey::Control(window, id));
    ASSERT_TRUE(Journey::Usable(e)) << id;
    Journey::Click(e);
    Journey::Key(e, Qt::Key_A, Qt::ControlModifier);  // (the window active, as at a keyboard)
    QTest::keyClicks(e, text);
    Journey::Key(e, Qt::Key_Tab);
}

// The box `id` of `window` clicked when it is not as `on` asks.
inline void Tick(QWidget* window, int id, bool on) {
    auto* b = qobject_cast<QAbstractButton*>(Journey::Control(window, id));
    if (b && b->isChecked() != on) Journey::ClickIn(window, id);
}

// Templates ▸ the first template ▸ Save..., with `name` answered in its file dialog; once
// `answered` holds (the save has answered), the template's setting dialog and the Templates
// dialog are closed. Whether every step was taken in time.
inline bool ExportFirstTemplate(
    Journey& j, const fs::path& name, const Journey::Step& answered = [] { return true; }) {
    QWidget* templates_button = j.ToolbarButton(nolw::kCmdTemplate);
    EXPECT_TRUE(Journey::Usable(templates_button));
    if (!templates_button) return false;
    QWidget* templates = nullptr;
    return Journey::During(
        [&] { Journey::Click(templates_button); },
        {[&templates] {
             auto* view = qobject_cast<QAbstractItemView*>(Journey::Control(kTemplateList));
             if (!view || !view->isVisible() || !view->window()->isEnabled()) return false;
             templates = view->window();
             Journey::DoubleClickFirstRowLater(view);
             return true;
         },
         [&] {
             QWidget* setting = SettingDialog();
             if (!setting || !setting->isEnabled() || !setting->isActiveWindow()) return false;
             j.AnswerFileDialog(name);
             Journey::ClickIn(setting, kSaveParams);
             return true;
         },
         answered,
         [] {
             QWidget* setting = SettingDialog();
             if (!setting || !setting->isEnabled()) return false;
             Journey::ClickIn(setting, IDCANCEL);
             return true;
         },
         [&templates] {
             if (SettingDialog() != nullptr || !templates->isEnabled()) return false;
             Journey::ClickIn(templates, IDCANCEL);
             return true;
         },
         [] { return Journey::Modal() == nullptr; }});
}

}  // namespace journey
