// Journeys through the templates new items start from, on a fresh settings store.
#include <QAbstractButton>
#include <QTableView>
#include <string>

#include "journey.h"

namespace {

using namespace journey;

// Controls of the Encoder setting dialog.
constexpr int kMultipassVbr = 1075, kOnePassCbr = 1074, kCreateNew = 1110;

// On a fresh settings store the window says new items start from "Standard": a setting dialog
// closed with OK changes the item it was opened on, and the next item added still starts from
// Standard (one-pass CBR), not from that dialog.
TEST(Journeys, ANewItemStartsFromTheTemplateTheWindowShows) {
    Journey j;
    const fs::path first = j.Clip("first.avi");
    const fs::path second = j.Clip("second.avi");
    ASSERT_TRUE(j.Start({first.string()}));
    auto* table = qobject_cast<QTableView*>(j.List());
    ASSERT_NE(table, nullptr);
    j.ClickRow(0);
    ASSERT_TRUE(Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return); },
                                {[&] {
                                     QWidget* setting = SettingDialog();
                                     if (!setting) return false;
                                     Journey::ClickIn(setting, kMultipassVbr);
                                     auto* anew = qobject_cast<QAbstractButton*>(
                                         Journey::Control(setting, kCreateNew));
                                     if (anew && anew->isChecked())
                                         Journey::ClickIn(setting, kCreateNew);
                                     Journey::ClickIn(setting, IDOK);
                                     return true;
                                 },
                                 [] { return SettingDialog() == nullptr; }}));

    Journey::Drop(j.List(), {second});
    ASSERT_TRUE(Journey::WaitFor([&] { return table->model()->rowCount() == 2; }));
    j.ClickRow(1);
    bool vbr = true, cbr = false;
    ASSERT_TRUE(Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return); },
                                {[&] {
                                     QWidget* setting = SettingDialog();
                                     if (!setting) return false;
                                     auto* multipass = qobject_cast<QAbstractButton*>(
                                         Journey::Control(setting, kMultipassVbr));
                                     auto* one_pass = qobject_cast<QAbstractButton*>(
                                         Journey::Control(setting, kOnePassCbr));
                                     if (!multipass || !one_pass) return false;
                                     vbr = multipass->isChecked();
                                     cbr = one_pass->isChecked();
                                     Journey::ClickIn(setting, IDCANCEL);
                                     return true;
                                 },
                                 [] { return SettingDialog() == nullptr; }}));
    EXPECT_FALSE(vbr) << "the new item copied the setting dialog of the first";
    EXPECT_TRUE(cbr);
}

}  // namespace
