// Journeys with encode lists and settings a person keeps: a list saved after the setting dialog's
// every rate mode opens again whole, a list saved from an empty job list opens as an empty list,
// a list saved over the settings' own file is refused naming it, and settings that cannot be kept
// are said in a box once.
#include <sys/mount.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QTableView>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "MainFrame.h"
#include "Program.h"
#include "journey.h"
#include "platform/registry.h"
#include "save_steps.h"

namespace {

using namespace journey;

constexpr int kRateModes[] = {1073, 1074, 1075, 1076, 1077};

// Each rate mode of the setting dialog, "1st pass of VBR" among them: chosen and confirmed, the
// list saved, then opened again: the item comes back with no word of a value out of range.
TEST(Journeys, AListSavedAfterEachRateModeOpensWhole) {
    Journey j;
    const fs::path clip = j.Clip("clip.avi");
    ASSERT_TRUE(j.Start({clip.string()}));
    ASSERT_EQ(Rows(j), 1);
    for (int radio : kRateModes) {
        SCOPED_TRACE(radio);
        j.ClickRow(0);
        bool chosen = false;
        ASSERT_TRUE(Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return); },
                                    {[&] {
                                         QWidget* mpeg2 = Journey::Control(1068);
                                         if (!mpeg2) return false;
                                         Journey::Click(mpeg2);
                                         auto* rate = Journey::ControlAs<QAbstractButton>(radio);
                                         if (!rate) return false;
                                         Journey::Click(rate);
                                         chosen = rate->isChecked();
                                         Journey::Click(Journey::Control(IDOK));
                                         return true;
                                     },
                                     [] { return Journey::Modal() == nullptr; }}));
        EXPECT_TRUE(chosen);
        const fs::path list = j.Work() / ("rate-" + std::to_string(radio) + ".ecl");
        j.AnswerFileDialog(list);
        Choose(j, nolw::kCmdSaveAs);
        ASSERT_TRUE(fs::exists(list));
        j.AnswerFileDialog(list);
        Choose(j, nolw::kCmdOpen);
        EXPECT_EQ(Rows(j), 1);
        EXPECT_EQ(j.BoxesWith("out of range"), 0);
    }
    for (const ShownBox& b : j.Boxes()) ADD_FAILURE() << "box: " << b.text;
}

// A list with its header and no item, as one saved from an empty job list, opens as an empty
// list without a warning; so does it from the command line.
TEST(Journeys, AListSavedEmptyOpensEmpty) {
    Journey j;
    const fs::path list = j.Work() / "empty.ecl";
    std::ofstream(list, std::ios::binary)
        << "\xEF\xBB\xBF; Veltrane Encoder Lumo -- Encoder Control List\r\n";
    ASSERT_TRUE(j.Start({"-ecl", list.string()}));
    EXPECT_EQ(Rows(j), 0);
    j.AnswerFileDialog(list);
    Choose(j, nolw::kCmdOpen);
    EXPECT_EQ(Rows(j), 0);
    Journey::Screenshot(j.Frame(), "journey-list", "empty-opened");
    for (const ShownBox& b : j.Boxes()) ADD_FAILURE() << "box: " << b.text;
}

// A list that only looks empty (lines ended by CR alone, bytes that are not lines of a list) is
// not taken for an empty list: the title keeps "noname", a box says the list held no item the
// program could read, and Ctrl+S after adding an item asks for a name instead of writing over the
// user's list.
TEST(Journeys, AListThatOnlyLooksEmptyIsNeverSavedOver) {
    Journey j;
    const fs::path clip = j.Clip("clip.avi");
    const std::string header = "; Veltrane Encoder Lumo -- Encoder Control List";
    std::string binary = header + "\n";
    for (int i = 0; i < 600; ++i) binary.push_back(char((i * 7919 + 13) % 251));
    const fs::path cr = j.Work() / "cr.ecl", junk = j.Work() / "junk.ecl";
    std::ofstream(cr, std::ios::binary) << header << "\r\r[item]\rtitle=mine\r";
    std::ofstream(junk, std::ios::binary) << binary;
    ASSERT_TRUE(j.Start({"-ecl", cr.string()}));
    EXPECT_EQ(Rows(j), 0);
    EXPECT_TRUE(j.Frame()->windowTitle().endsWith(QStringLiteral(" -- noname")))
        << j.Frame()->windowTitle().toStdString();
    EXPECT_EQ(
        j.BoxesWith("The encode list " + cr.string() + " held no item the program could read"), 1);
    j.AnswerFileDialog(junk);
    Choose(j, nolw::kCmdOpen);
    EXPECT_EQ(
        j.BoxesWith("The encode list " + junk.string() + " held no item the program could read"),
        1);
    EXPECT_TRUE(j.Frame()->windowTitle().contains(QStringLiteral(" -- noname")))
        << j.Frame()->windowTitle().toStdString();
    // An item added, then Ctrl+S: the file dialog is asked for a name, and the answer given is
    // where the list goes.
    j.AnswerFileDialog(clip);
    Choose(j, nolw::kCmdAdd);
    ASSERT_EQ(Rows(j), 1);
    const fs::path saved = j.Work() / "saved.ecl";
    j.AnswerFileDialog(saved);
    const size_t dialogs = j.FileDialogs().size();
    Journey::Key(j.List(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(Journey::WaitFor([&] { return fs::exists(saved); }, 10s));
    ASSERT_GT(j.FileDialogs().size(), dialogs);
    EXPECT_TRUE(j.FileDialogs().back().save);
    EXPECT_EQ(ReadAll(cr), header + "\r\r[item]\rtitle=mine\r");
    EXPECT_EQ(ReadAll(junk), binary);
    Journey::Screenshot(j.Frame(), "journey-list", "unreadable-list-not-named");
}

// A file whose name holds a line break is refused when it is added, from the command line and when
// dropped, naming it in words: no list is later saved with lines that read back as other keys.
TEST(Journeys, ANameWithALineBreakIsRefusedWhenAdded) {
    Journey j;
    const fs::path clip = j.Clip("clip.avi");
    const fs::path odd = j.Work() / "clip\naud_file=notes.txt\ntitle=x.avi";
    fs::copy_file(clip, odd);
    std::ofstream(j.Work() / "notes.txt") << "mine";
    ASSERT_TRUE(j.Start({odd.string(), clip.string()}));
    EXPECT_EQ(Rows(j), 1);
    const std::string said =
        (j.Work() / "clip\\naud_file=notes.txt\\ntitle=x.avi").string() +
        "\n    the name holds a line break, which a line of an encode list cannot hold";
    EXPECT_EQ(j.BoxesWith(said), 1);
    EXPECT_EQ(j.Boxes().size(), 1u);
    Journey::Drop(j.List(), {odd});
    EXPECT_TRUE(Journey::WaitFor([&] { return j.BoxesWith(said) == 2; }, 10s));
    EXPECT_EQ(Rows(j), 1);
    const fs::path list = j.Work() / "list.ecl";
    j.AnswerFileDialog(list);
    Choose(j, nolw::kCmdSaveAs);
    ASSERT_TRUE(fs::exists(list));
    EXPECT_EQ(ReadAll(list).find("notes.txt"), std::string::npos);
    EXPECT_EQ(ReadAll(j.Work() / "notes.txt"), "mine");
    EXPECT_EQ(j.Boxes().size(), 2u);
    for (const ShownBox& b : j.Boxes()) std::printf("box: %s\n", b.text.c_str());
}

// Save As onto the registry file of the settings: the box names the file, says what it is and
// why no door writes it (not the system's bare "Permission denied"), and the file stays the
// settings.
TEST(Journeys, AListSavedOverTheSettingsFileIsRefusedNamingIt) {
    Journey j;
    const fs::path clip = j.Clip("clip.avi");
    ASSERT_TRUE(j.Start({clip.string()}));
    const std::string hive = RegHiveFilePath(HKEY_CURRENT_USER);
    ASSERT_TRUE(fs::is_regular_file(hive)) << hive;
    j.AnswerFileDialog(hive);
    Choose(j, nolw::kCmdSaveAs);
    Journey::Settle();
    EXPECT_EQ(j.BoxesWith("The encode list " + hive +
                          " cannot be written: it is the registry file of the settings <" + hive +
                          ">. No door of the suite writes its own files"),
              1);
    EXPECT_EQ(j.BoxesWith("Permission denied"), 0);
    // Still the settings (the folder chosen is remembered in them), with no line of a list.
    const std::string kept = ReadAll(hive);
    EXPECT_NE(kept.find("NOL registry hive"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("Encoder Control List"), std::string::npos) << kept;
    EXPECT_EQ(Rows(j), 1);
}

// A registry folder that cannot be written: the window says so in a box, once, naming the folder
// and the cause.
TEST(Journeys, SettingsThatCannotBeKeptAreSaidInABoxOnce) {
    Journey j;
    const fs::path ro = j.Root() / "ro";
    fs::create_directories(ro);
    if (mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "this machine does not let the test mount a small file system";
    struct Unmount {
        fs::path dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{ro};
    for (const char* hive : {"HKLM.reg", "HKCR.reg"})
        fs::copy_file(fs::path(NOL_BINARY_DIR) / "registry" / hive, ro / hive);
    ASSERT_EQ(mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    setenv("NOL_REGISTRY_DIR", ro.c_str(), 1);
    RegResetCache();

    const fs::path clip = j.Clip("clip.avi");
    ASSERT_TRUE(j.Start({clip.string()}));
    const std::string said = "registry folder " + ro.string() +
                             " cannot be written (Read-only file system): settings changed now "
                             "are not kept.";
    EXPECT_TRUE(Journey::WaitFor([&] { return j.BoxesWith(said) > 0; }, 10s));
    // More settings kept (the setting dialog's OK makes the previous setting): still one box.
    j.ClickRow(0);
    ASSERT_TRUE(Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return); },
                                {[] {
                                     QWidget* ok = Journey::Control(IDOK);
                                     if (!ok) return false;
                                     Journey::Click(ok);
                                     return true;
                                 },
                                 [] { return Journey::Modal() == nullptr; }}));
    Journey::Settle();
    EXPECT_EQ(j.BoxesWith(said), 1);
    EXPECT_EQ(Rows(j), 1);
}

// Save As with a "\" in the name writes that very file, as Linux spells the name (the name the
// file dialog checked): the folder a and the user's a/b.ecl stay as they were, and the list
// opens again from 'a\b.ecl'.
TEST(Journeys, SaveAsTakesABackslashAsACharacterOfTheName) {
    Journey j;
    const fs::path clip = j.Clip("clip.avi");
    ASSERT_TRUE(j.Start({clip.string()}));
    ASSERT_EQ(Rows(j), 1);
    fs::create_directory(j.Work() / "a");
    const std::string theirs = "the user's list\n";
    std::ofstream(j.Work() / "a" / "b.ecl") << theirs;
    const fs::path list = j.Work() / "a\\b.ecl";
    j.AnswerFileDialog(list);
    Choose(j, nolw::kCmdSaveAs);
    std::ifstream in(j.Work() / "a" / "b.ecl");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), theirs);
    ASSERT_TRUE(fs::exists(list));
    j.AnswerFileDialog(list);
    Choose(j, nolw::kCmdOpen);
    EXPECT_EQ(Rows(j), 1);
    for (const ShownBox& b : j.Boxes()) ADD_FAILURE() << "box: " << b.text;
}

// A list reads "\" between folders (lists may come from Windows), so a list whose item names a
// file with "\" in its name would read back as another file: Save As refuses it, naming the name,
// and writes nothing.
TEST(Journeys, AListIsNotSavedWithANameItWouldReadAsAnother) {
    Journey j;
    j.Clip("ep\\1.avi");
    ASSERT_TRUE(j.Start({"ep\\1.avi"}));
    ASSERT_EQ(Rows(j), 1);
    const fs::path list = j.Work() / "list.ecl";
    j.AnswerFileDialog(list);
    Choose(j, nolw::kCmdSaveAs);
    EXPECT_FALSE(fs::exists(list));
    EXPECT_EQ(j.BoxesWith("the name <" + (fs::canonical(j.Work()) / "ep\\1.avi").string() +
                          "> holds \"\\\", which a list reads as a folder separator"),
              1);
}

}  // namespace
