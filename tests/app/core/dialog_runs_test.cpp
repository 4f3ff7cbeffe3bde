// The application's dialogs run through their exports as a person would use them: the runner
// answers each dialog with a script of clicks, typing and choices by control identifier, and
// the store, the records and the files written judge the result.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Dialogs.h"
#include "NolDialogs.h"
#include "NolItems.h"
#include "NolLumo.h"
#include "SettingHooks.h"
#include "SmallDialogs.h"
#include "TemplateStore.h"
#include "lumo_test_support.h"
#include "model_test_util.h"
#include "platform/ui/modal.h"

namespace {

using lumo::EncoderControlDialog;
using lumo::ParamsDialog;
using lumo::TemplatesDialog;
using nolui::DialogModel;

// Runs dialogs without a screen by queuing scripts in the fixture's runner and then calling the
// export or RunModal that opens the dialog. Each dialog takes the next script when it opens, so
// scripts are queued beforehand and in opening order, with a nested dialog's script after that of
// its parent. Results are read from the registry, the job item or the written file instead of from
// the dialog. DefaultItem, the registered dialogs and the setting hooks are shared by the process,
// so whatever a test changes there has to be put back.
std::string SlotTitle(int slot) {
    std::string s;
    RegGetString(HKEY_CURRENT_USER,
                 (std::string(kTemplateStoreKey) + "\\" + std::to_string(slot)).c_str(), "", &s);
    return s;
}

// A file dialog that answers with a fixed path and keeps the requests.
class Files final : public nolui::FileDialogPort {
  public:
    // Installs itself and remembers the port that was active, which the destructor puts back. The
    // object must therefore live through the whole dialog run.
    Files() { previous_ = nolui::SetFileDialogPort(this); }
    ~Files() override { nolui::SetFileDialogPort(previous_); }
    nolui::OpenFileResult OpenFile(const nolui::OpenFileRequest& r) override {
        requests.push_back(r);
        nolui::OpenFileResult out;
        // An empty answer stands for a person who cancels: the result goes back without chosen
        // being set. The request has already been kept by then.
        if (answer.empty()) return out;
        out.chosen = true;
        out.path = Utf8ToUtf16(answer);
        // Index of the file name within the path: for "/tmp/a.ecl" the last slash is at 4, so the
        // name starts at 5. Without a slash, npos + 1 wraps to 0 and the whole path is the name.
        out.file_offset = out.path.rfind(u'/') + 1;
        out.extra = r.extra;
        // An empty extra_text means the field was left alone, so the text offered by the request
        // comes back unchanged.
        out.extra.text = extra_text.empty() ? r.extra.text : extra_text;
        return out;
    }
    std::vector<nolui::OpenFileRequest> requests;
    std::string answer;
    std::u16string extra_text;

  private:
    nolui::FileDialogPort* previous_;
};

class DialogRuns : public ::testing::Test {
  protected:
    void SetUp() override {
        // DefaultItem is global and may hold values from an earlier test. It is reset before the
        // store is set up and again in TearDown.
        DefaultItem.SetDefaults();
        lumo::RegisterCoreDialogs();
        lumo::RegisterSettingDialogs();
        ASSERT_TRUE(InitTemplateStore());
    }
    void TearDown() override {
        // An empty handler removes the registration. The playback dialog is not in this list
        // because the one test that registers it also removes it.
        for (auto kind : {lumo::DialogKind::kTemplates, lumo::DialogKind::kAbout,
                          lumo::DialogKind::kEncoderControl, lumo::DialogKind::kSetting,
                          lumo::DialogKind::kTemplateSetting})
            lumo::RegisterDialog(kind, {});
        DefaultItem.SetDefaults();
    }
    // Built before SetUp runs and destroyed after TearDown, so the template store is created in
    // this test's own registry.
    lumo_test::ScopedRegistry registry_;
    lumo_test::ScratchDir dir_;
    nolui::ScriptedRunner runner_;
};

TEST_F(DialogRuns, TemplatesThroughNolTemplateSetting) {
    runner_.Then([](DialogModel& d) {
        EXPECT_EQ(d.RowCount(TemplatesDialog::kList), 6u);
        EXPECT_TRUE(d.Checked(TemplatesDialog::kUseSelected));
        // Row 0 is selected at first and cannot move further up.
        EXPECT_FALSE(d.Enabled(TemplatesDialog::kMoveUp));
        EXPECT_TRUE(d.Choose(TemplatesDialog::kList, 4));
        EXPECT_TRUE(d.Enabled(TemplatesDialog::kMoveUp));
        EXPECT_TRUE(d.Click(TemplatesDialog::kMoveUp));
        EXPECT_EQ(d.Selection(TemplatesDialog::kList), 3);
        EXPECT_EQ(d.RowText(TemplatesDialog::kList, 3), u"PAL DVD");
        EXPECT_TRUE(d.Click(IDOK));
    });
    EXPECT_TRUE(NolTemplateSetting(nullptr));
    std::vector<BYTE> order;
    RegGetBinary(HKEY_CURRENT_USER, kTemplateStoreKey, "", &order);
    // One byte per row, holding the slot shown there. Moving row 4 up swaps only the bytes 3 and
    // 4; the templates stay in their slots.
    EXPECT_EQ(order, (std::vector<BYTE>{0, 1, 2, 4, 3, 5}));
    EXPECT_EQ(Utf16ToUtf8(DefaultItem.title), "PAL DVD");
    EXPECT_EQ(DefaultItem.ve_frate_idx, 3);

    // The last used set: the list and Load... are disabled; Cancel keeps the store.
    runner_.Then([](DialogModel& d) {
        EXPECT_TRUE(d.Click(TemplatesDialog::kUseLastUsed));
        EXPECT_FALSE(d.Enabled(TemplatesDialog::kList));
        EXPECT_FALSE(d.Choose(TemplatesDialog::kList, 0));  // a disabled list takes nothing
        EXPECT_TRUE(d.Click(IDCANCEL));
    });
    EXPECT_FALSE(NolTemplateSetting(nullptr));
    DWORD check = 0;
    EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, kTemplateStoreKey, "check", &check), ERROR_SUCCESS);
    // This is the slot of PAL DVD and not its row, which is 3 since the move. The first run's OK
    // wrote it, and the cancelled run left it alone.
    EXPECT_EQ(check, 4u);
}

TEST_F(DialogRuns, EncoderSettingEditsACopyOfTheItem) {
    auto item = std::make_unique<JobItem>();
    item->ve_mpeg1 = 0, item->ve_DVD = 0, item->xe_exec_mode = 0, item->ve_24p_to_60i = 0;
    // Cancel: the item stays as it was, also for the fields the dialog writes at once.
    runner_.Then([](DialogModel& d) {
        EXPECT_EQ(d.Caption(), u"Encoder setting");
        EXPECT_TRUE(d.Click(1070));  // MPEG-1
        EXPECT_TRUE(d.Click(1114));  // "3:2", written at once into the copy
        EXPECT_TRUE(d.Click(IDCANCEL));
    });
    // Then only queues the script, so this still reads the value from before any click.
    const int is_32 = item->ve_is_32;
    EXPECT_FALSE(NolSetting(nullptr, lumo::HandleOf(item.get())));
    EXPECT_EQ(item->ve_mpeg1, 0);
    EXPECT_EQ(item->ve_is_32, is_32);
    // OK: the copy comes back.
    runner_.Then([](DialogModel& d) {
        EXPECT_TRUE(d.Click(1070));
        EXPECT_TRUE(d.Click(IDOK));
    });
    EXPECT_TRUE(NolSetting(nullptr, lumo::HandleOf(item.get())));
    EXPECT_EQ(item->ve_mpeg1, 1);
    EXPECT_EQ(item->ve_exec_mode, 1);
}

TEST_F(DialogRuns, SettingButtonsReachTheirHooksAndThePlayer) {
    auto item = std::make_unique<JobItem>();
    item->ve_interpolation = 2;
    // The area dialog needs a first clip; without one its button is disabled.
    runner_.Then([](DialogModel& d) {
        EXPECT_FALSE(d.Enabled(1131));
        EXPECT_TRUE(d.Click(IDCANCEL));
    });
    EXPECT_FALSE(NolSetting(nullptr, lumo::HandleOf(item.get())));
    auto* clips = FakeClipList::Make();
    // Only the width is set. The area dialog at the end of this test therefore shows "720 x 0".
    clips->Add().vid.width = 720;
    item->src_list = clips;
    std::vector<std::string> seen;
    lumo::SettingHooks hooks;
    hooks.video_settings = [&](JobItem& it, HWND) {
        seen.push_back("video");
        // Written into the item that the hook is given. The value 12 reaches the caller's item
        // because the setting dialog is later closed with OK.
        it.ve_GOP_cnt = 12;
        return IDOK;
    };
    hooks.area_setting = [&](const settings::AreaValues& v, HWND) {
        seen.push_back("area " + std::to_string(v.interpolation));
        settings::AreaValues out = v;
        // The hook receives the item's 2 and answers 16. The answer is a separate set of values,
        // which the setting dialog has to carry back into the item.
        out.interpolation = 16;
        return std::optional<settings::AreaValues>(out);
    };
    hooks.tool = [&](const settings::SettingPorts::ToolCall& c, JobItem&, HWND) {
        seen.push_back("tool " + std::to_string(c.button) + (c.viewer ? " viewer" : ""));
        return true;
    };
    // The hooks hold references to locals of this test, so they must be taken out before it
    // returns. The earlier ones are kept for that.
    const lumo::SettingHooks before = lumo::SetSettingHooks(hooks);
    lumo::RegisterDialog(lumo::DialogKind::kPlayback, [&](const lumo::DialogCall& call) {
        seen.push_back(call.item ? "player on the item" : "player");
        return IDOK;
    });
    const bool decoder = nol.decoder_board_present;
    nol.decoder_board_present = true;
    runner_.Then([](DialogModel& d) {
        // The order of the clicks is the order expected in seen. Click answers false for a
        // disabled control, so this also shows that the clip and the decoder flag enabled the
        // buttons.
        for (int id : {1124, 1131, 1125, 1129, 1597}) EXPECT_TRUE(d.Click(id)) << id;
        EXPECT_TRUE(d.Click(IDOK));
    });
    EXPECT_TRUE(NolSetting(nullptr, lumo::HandleOf(item.get())));
    EXPECT_EQ(seen, (std::vector<std::string>{"video", "area 2", "tool 1125 viewer",
                                              "tool 1129 viewer", "player on the item"}));
    EXPECT_EQ(item->ve_GOP_cnt, 12);
    EXPECT_EQ(item->ve_interpolation, 16);
    // Without hooks and without the decoder the buttons do nothing but the area dialog of the
    // settings library, and 1597 is hidden.
    lumo::SetSettingHooks({});
    nol.decoder_board_present = false;
    seen.clear();
    runner_.Then([](DialogModel& d) {
        for (int id : {1124, 1131, 1125, 1129}) EXPECT_TRUE(d.Click(id)) << id;
        EXPECT_FALSE(d.Visible(1597));
        EXPECT_TRUE(d.Click(IDCANCEL));
    });
    // Taken by the area dialog, which opens inside the click on 1131 while the script above is
    // still running.
    runner_.Then([](DialogModel& d) {
        EXPECT_EQ(d.Caption(), u"Area setting");
        EXPECT_EQ(d.Text(1514), u"720 x 0");
        EXPECT_TRUE(d.Click(IDCANCEL));
    });
    EXPECT_FALSE(NolSetting(nullptr, lumo::HandleOf(item.get())));
    EXPECT_TRUE(seen.empty());
    nol.decoder_board_present = decoder;
    lumo::RegisterDialog(lumo::DialogKind::kPlayback, {});
    lumo::SetSettingHooks(before);
}

TEST_F(DialogRuns, TemplatesDeleteKeyAndLoadButton) {
    lumo_test::RecordingBoxes boxes;
    // The answer to the question that comes before a delete. It must be set before the dialog
    // runs.
    boxes.answer = IDYES;
    Files files;
    {
        FILE* f = std::fopen((dir_ / "mine.txt").c_str(), "wb");
        std::fputs("title=From a file\n", f);
        std::fclose(f);
    }
    files.answer = dir_ / "mine.txt";
    runner_.Then([](DialogModel& d) {
        d.Choose(TemplatesDialog::kList, 0);
        // The Delete key is no control that a script could click, so the handler is called on the
        // concrete dialog class.
        static_cast<lumo::Ctemplate&>(d).OnDeleteKey();
        EXPECT_EQ(d.RowCount(TemplatesDialog::kList), 5u);
        EXPECT_TRUE(d.Click(TemplatesDialog::kLoad));
        EXPECT_EQ(d.RowText(TemplatesDialog::kList, 5), u"From a file");
        EXPECT_EQ(d.Selection(TemplatesDialog::kList), 5);
        d.Click(IDOK);
    });
    EXPECT_TRUE(NolTemplateSetting(nullptr));
    ASSERT_EQ(files.requests.size(), 1u);
    EXPECT_EQ(files.requests[0].default_extension, u"txt");
    EXPECT_TRUE(files.requests[0].file_must_exist);
    // The loaded template stands in the last row but is stored in slot 0, the one freed by
    // deleting 'Standard'. Row and slot are independent of each other.
    EXPECT_EQ(SlotTitle(0), "From a file");
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "Are you sure you want to delete 'Standard' ?");
}

TEST_F(DialogRuns, AboutShowsTheVersion) {
    const NolVersion saved = nol.version;
    // Each number holds two parts of 16 bits: 0x00030001 gives 3 and 1, 0x00020009 gives 2 and 9.
    // All but the first are shown with two digits, hence 3.01.02.09.
    nol.version.versionMS = 0x00030001;
    nol.version.versionLS = 0x00020009;
    u16copy(nol.version.name, 64, u"Lumo");
    std::u16string line;
    runner_.Then([&](DialogModel& d) {
        line = d.Text(lumo::AboutTexts::kVersionLine);
        d.Click(IDOK);
    });
    NolAboutBox(nullptr);
    // The global version is restored before the check, so it is right again whatever the check
    // finds.
    nol.version = saved;
    EXPECT_EQ(Utf16ToUtf8(line), "Lumo Ver.3.01.02.09");
}

TEST_F(DialogRuns, EncoderControlThroughNolPrepareEncode) {
    EncoderControl control;
    // Clears the whole structure, which is later compared byte by byte, and must come before size
    // is set.
    std::memset(&control, 0, sizeof control);
    control.size = sizeof control;
    u16copy(control.template_name, 260, u"pal");
    Files files;
    files.answer = dir_ / "jobs.ecl";
    const struct {
        const char* name;
        int end;
    } cases[] = {{"cancel", IDCANCEL}, {"ok", IDOK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EncoderControl before = control;
        runner_.Then([&](DialogModel& d) {
            using E = EncoderControlDialog;
            // The lower-case "pal" was enough to select "PAL DVD" in row 4. The list stays
            // disabled until the template box is checked.
            EXPECT_EQ(d.Selection(E::kTemplates), 4);
            EXPECT_FALSE(d.Enabled(E::kTemplates));
            EXPECT_FALSE(d.Click(E::kBrowseOut));  // disabled until the box is checked
            EXPECT_TRUE(d.Click(E::kCreateEcl));
            EXPECT_TRUE(d.Click(E::kBrowseOut));
            EXPECT_EQ(Utf16ToUtf8(d.Text(E::kEclOut)), dir_ / "jobs.ecl");
            EXPECT_TRUE(d.Click(E::kUseTemplate));
            EXPECT_TRUE(d.Choose(E::kTemplates, 2));
            EXPECT_TRUE(d.Click(E::kUseEcl));
            // A bare file name is typed here. By the end it has become a full path in the current
            // folder.
            EXPECT_TRUE(d.Type(E::kEclIn, u"in.ecl"));
            EXPECT_TRUE(d.LeaveFocus(E::kEclIn));
            EXPECT_TRUE(d.Click(E::kAutoStart));
            d.Click(c.end);
        });
        // The result is S_OK after Cancel as well, so a caller learns nothing about the choice
        // from it.
        EXPECT_EQ(NolPrepareEncode(nullptr, &control), S_OK);
        if (c.end == IDCANCEL) {
            EXPECT_EQ(std::memcmp(&control, &before, sizeof control), 0);
            continue;
        }
        EXPECT_EQ(control.ecl_out, 1);
        EXPECT_EQ(control.ecl_in, 1);
        EXPECT_EQ(control.use_template, 1);
        EXPECT_EQ(control.auto_start, 1);
        EXPECT_EQ(Utf16ToUtf8(control.template_name), "NTSC DVD with IVTC");
        EXPECT_EQ(Utf16ToUtf8(control.ecl_file_out), dir_ / "jobs.ecl");
        EXPECT_EQ(Utf16ToUtf8(control.ecl_file_in),
                  std::filesystem::current_path().string() + "/in.ecl");
    }
    ASSERT_FALSE(files.requests.empty());
    EXPECT_TRUE(files.requests[0].save);
    // Choosing the job list's output file does not ask about overwriting, unlike saving parameters
    // to a file further down.
    EXPECT_FALSE(files.requests[0].overwrite_prompt);
}

TEST_F(DialogRuns, SaveAsANewTemplateAsksForItsName) {
    JobItem item;
    u16copy(item.title, kTitleChars, u"clip.avi");
    item.ve_P_cnt = 1;
    lumo::Csave save(item);
    runner_.Then([](DialogModel& d) {
        // The six built-in templates fill rows 0 to 5, and the entry for a new one follows them.
        EXPECT_EQ(d.RowText(ParamsDialog::kList, 6), u"<Create new template...>");
        EXPECT_TRUE(d.Choose(ParamsDialog::kList, 6));
        d.Click(IDOK);
        EXPECT_FALSE(d.Ended());  // the empty name saved nothing
        d.Click(IDOK);
    });
    // Two name dialogs open from the one save dialog, one for each OK. The first returns an empty
    // name, which keeps the save dialog open.
    runner_.Then([](DialogModel& d) {
        d.Type(lumo::TitleDialog::kName, u"");
        d.Click(IDOK);
    });
    runner_.Then([](DialogModel& d) {
        // The second name dialog offers the item's title again and not the empty text entered
        // before.
        EXPECT_EQ(d.Text(lumo::TitleDialog::kName), u"clip.avi");
        d.Type(lumo::TitleDialog::kName, u"Quick");
        d.Click(IDOK);
    });
    EXPECT_EQ(nolui::RunModal(save, nullptr), IDOK);
    EXPECT_EQ(SlotTitle(6), "Quick");
}

TEST_F(DialogRuns, SaveToAFileCarriesTheTemplateName) {
    JobItem item;
    u16copy(item.title, kTitleChars, u"clip.avi");
    Files files;
    files.answer = dir_ / "params.csv";
    // Differs from the item's title, so the file shows which of the two was used: the title is
    // only what the field offers at first.
    files.extra_text = u"Named in the dialog";
    lumo::Csave save(item);
    runner_.Then([](DialogModel& d) {
        EXPECT_FALSE(d.Enabled(ParamsDialog::kBrowse));
        d.Click(ParamsDialog::kFromFile);
        EXPECT_FALSE(d.Enabled(ParamsDialog::kList));
        d.Click(ParamsDialog::kBrowse);
        d.Click(IDOK);
    });
    EXPECT_EQ(nolui::RunModal(save, nullptr), IDOK);
    ASSERT_EQ(files.requests.size(), 1u);
    EXPECT_EQ(files.requests[0].extra.kind, nolui::ExtraFieldKind::kEditText);
    EXPECT_EQ(files.requests[0].extra.text, u"clip.avi");
    EXPECT_TRUE(files.requests[0].overwrite_prompt);
    const std::string text = lumo_test::ReadText(dir_ / "params.csv");
    EXPECT_NE(text.find("title,Named in the dialog"), std::string::npos);
}

TEST_F(DialogRuns, LoadByDoubleClick) {
    JobItem item;
    lumo::Cload load(item);
    // Activating a row ends the dialog like OK, without a click on the button, and loads that
    // row's template into the item.
    runner_.Then([](DialogModel& d) { d.Activate(ParamsDialog::kList, 5); });
    EXPECT_EQ(nolui::RunModal(load, nullptr), IDOK);
    EXPECT_EQ(item.ve_closed_GOP_all, 1);
    EXPECT_EQ(item.ve_frate_idx, 3);
}

}  // namespace
