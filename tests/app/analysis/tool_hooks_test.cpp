// The setting dialog's tool buttons reach their tools through the setting hooks, as NolLumo
// installs them at start: the dialog runs through its export with a scripted runner, the tools
// are fakes (or the real windows over a stand-in information file) and the windows a recording
// port.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "NolDialogs.h"
#include "NolItems.h"
#include "NolLumo.h"
#include "SettingHooks.h"
#include "TemplateStore.h"
#include "TimecodeEdit.h"
#include "ToolHooks.h"
#include "ToolLaunch.h"
#include "VbrTool.h"
#include "lumo_test_support.h"
#include "model_test_util.h"
#include "platform/text.h"
#include "platform/ui/modal.h"
#include "vbr_test_fakes.h"

namespace {

using nolui::DialogModel;

class Windows final : public analysis::ToolWindows {
  public:
    Windows() : previous_(analysis::SetToolWindows(this)) {}
    ~Windows() override { analysis::SetToolWindows(previous_); }
    std::vector<std::string> log;
    bool refuse = false;  // no window can be made
    bool Open(DialogModel& tool, HWND owner) override {
        log.push_back("open " + Utf16ToUtf8(tool.Caption()));
        if (refuse) return false;
        tool.Begin(owner);
        tool.EndDialog(IDOK);  // closed at once
        return true;
    }
    void Activate(DialogModel&) override {}
    void Close(DialogModel& tool) override {
        log.push_back("close " + Utf16ToUtf8(tool.Caption()));
        tool.Finish();
    }
    void EnableOwner(HWND, bool enabled) override { log.push_back(enabled ? "enable" : "disable"); }
    bool RunUntil(const std::function<bool()>& done) override { return done(); }
    std::unique_ptr<Viewer> ShowViewer(ToolViewer&, HWND) override {
        log.push_back("viewer");
        return nullptr;
    }

  private:
    analysis::ToolWindows* previous_;
};

class ToolButtons : public ::testing::Test {
  protected:
    void SetUp() override {
        DefaultItem.SetDefaults();
        lumo::RegisterSettingDialogs();
        ASSERT_TRUE(InitTemplateStore());
        before_ = lumo::SetSettingHooks({});
        tools_before_ = analysis::Tools();
    }
    void TearDown() override {
        lumo::RegisterDialog(lumo::DialogKind::kSetting, {});
        lumo::SetSettingHooks(before_);
        analysis::Tools() = tools_before_;
        DefaultItem.SetDefaults();
    }
    // Names `name` in the test's own folder as the item's video information file, made on
    // disk unless `on_disk` is false; the path is returned.
    std::string OwnFile(JobItem& item, const std::string& name, bool on_disk = true) {
        const std::string path = scratch_ / name;
        if (on_disk) {
            std::ofstream(path, std::ios::binary) << "vaf";
        } else {
            std::filesystem::remove(path);
        }
        const std::u16string wide = Utf8ToUtf16(path);
        std::copy(wide.begin(), wide.end() + 1, item.vi_filename);
        return path;
    }
    lumo_test::ScopedRegistry registry_;
    lumo_test::ScratchDir scratch_;
    nolui::ScriptedRunner runner_;
    lumo::SettingHooks before_;
    analysis::ToolSet tools_before_;
};

TEST_F(ToolButtons, PictureAndChapterButtonsRunTheirToolsAtTheDialogsFrameRate) {
    auto item = std::make_unique<JobItem>();
    auto* clips = FakeClipList::Make();
    SourceClip& clip = clips->Add();
    clip.vid.width = 720;
    clip.vid.in_p = 0;
    clip.vid.out_p = 100 * 4004;
    item->src_list = clips;
    std::vector<std::string> seen;
    // The hooks installed before stay.
    lumo::SettingHooks hooks;
    hooks.video_settings = [&](JobItem&, HWND) {
        seen.push_back("video settings");
        return IDOK;
    };
    lumo::SetSettingHooks(hooks);
    lumo::InstallAnalysisTools();
    struct Made {
        analysis::ToolKind kind;
        INolClipList* clips;
        int frate_idx;
        bool encoder;
    };
    std::vector<Made> made;
    const auto tool = [&](const char16_t* caption) {
        return [&made, caption](const analysis::ToolContext& c) {
            made.push_back({c.kind, c.item->src_list, c.item->ve_frate_idx, c.encoder});
            return std::make_unique<DialogModel>(caption);
        };
    };
    analysis::Tools().picture = tool(u"Picture settings");
    analysis::Tools().chapter = tool(u"Chapter list");
    Windows windows;
    int chosen_rate = 0;
    runner_.Then([&](DialogModel& d) {
        // Another frame rate than the item's: the tools see the one chosen.
        for (int id = 1087; id <= 1091 && !chosen_rate; ++id) {
            if (!d.Checked(id) && d.Enabled(id) && d.Click(id)) chosen_rate = id - 1086;
        }
        EXPECT_TRUE(d.Click(1125));
        EXPECT_TRUE(d.Click(1129));
        EXPECT_TRUE(d.Click(1124));
        EXPECT_TRUE(d.Click(IDCANCEL));
    });
    NolSetting(nullptr, lumo::HandleOf(item.get()));
    ASSERT_NE(chosen_rate, 0);
    EXPECT_EQ(seen, std::vector<std::string>{"video settings"});
    // The fake clip list opens no importers: the tools run without a viewer.
    EXPECT_EQ(windows.log, (std::vector<std::string>{"open Picture settings", "disable", "enable",
                                                     "close Picture settings", "open Chapter list",
                                                     "disable", "enable", "close Chapter list"}));
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].kind, analysis::ToolKind::kPicture);
    EXPECT_EQ(made[1].kind, analysis::ToolKind::kChapter);
    for (const Made& m : made) {
        EXPECT_EQ(m.clips, clips);  // the working item's source list
        EXPECT_EQ(m.frate_idx, chosen_rate);
        EXPECT_TRUE(m.encoder);
    }
}

// The VBR and pulldown buttons (multipass VBR, inverse pulldown chosen): the VBR window opens
// over the item's own information file, never over one another launch left open, and not at
// all when that file does not open or is not there (said in one box, in words, before the
// server is asked); the pulldown window opens with the item's list.
TEST_F(ToolButtons, VbrAndPulldownButtonsOpenTheirWindowsOverTheItemsOwnFile) {
    struct Case {
        const char* what;
        bool on_disk;
        HRESULT open_result;
        std::vector<std::string> opening;  // "open" is followed by the file's path
        std::vector<std::string> windows;
        const char* said;  // what the one box says first, or null for no box
    };
    const std::vector<std::string> pulldown = {"open Inverse 3:2 pulldown setting", "disable",
                                               "enable", "close Inverse 3:2 pulldown setting"};
    std::vector<std::string> both = {"open VBR bit allocation", "disable", "enable",
                                     "close VBR bit allocation"};
    both.insert(both.end(), pulldown.begin(), pulldown.end());
    const std::vector<Case> cases = {
        {"the item's file opens", true, S_OK, {"close", "init", "open", "close"}, both, nullptr},
        {"the item's file does not open",
         true,
         E_FAIL,
         {"close", "init", "open"},
         pulldown,
         "The VBR window needs the item's video information file"},
        {"the item's file is not there",
         false,
         S_OK,
         {"close"},
         pulldown,
         "\" does not exist.\n\nThe VBR window needs the item's video information file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<JobItem> item = VbrItem(600);
        const std::string path = OwnFile(*item, "own.vaf", c.on_disk);
        FakeVinfo file(*item->cur_conv, kVbrRef, 600);
        file.open_result = c.open_result;
        // Another item's file is open: the launch closes it first.
        file.opened = true;
        INolVinfo* const server_file = nol.vinfo;
        nol.vinfo = &file;
        lumo::InstallAnalysisTools();
        Windows windows;
        lumo_test::RecordingBoxes boxes;
        runner_.Then([](DialogModel& d) {
            for (int id : {1068, 1075, 1090, 1115}) EXPECT_TRUE(d.Click(id)) << id;
            EXPECT_TRUE(d.Click(1111));
            EXPECT_TRUE(d.Click(1116));
            EXPECT_TRUE(d.Click(IDCANCEL));
        });
        NolSetting(nullptr, lumo::HandleOf(item.get()));
        nol.vinfo = server_file;
        std::vector<std::string> opening = c.opening;
        for (std::string& step : opening)
            if (step == "open") step += " " + path;
        EXPECT_EQ(file.opening, opening);
        EXPECT_EQ(windows.log, c.windows);
        EXPECT_FALSE(file.opened);  // no file is left open behind the launch
        // A file that is missing or does not open: one box tells the user what makes it.
        const auto shown = boxes.boxes();
        ASSERT_EQ(shown.size(), c.said ? 1u : 0u);
        if (c.said) {
            EXPECT_NE(shown[0].text.find(c.said), std::string::npos) << shown[0].text;
            EXPECT_NE(shown[0].text.find("Encode the item once in multipass VBR"),
                      std::string::npos)
                << shown[0].text;
            if (!c.on_disk) {
                const std::string named = "The video information file \"" + path + "\"";
                EXPECT_EQ(shown[0].text.rfind(named, 0), 0u) << shown[0].text;
            }
        }
    }
}

// The VBR window's rate ceiling follows the mode chosen in the dialog: `ve_DVD` is 1 for MPEG-2
// for DVD and 0 for any other mode, whatever the item held before.
TEST_F(ToolButtons, TheVbrWindowSeesTheDvdFlagOfTheModeChosen) {
    struct Case {
        const char* what;
        bool for_dvd;
        int32_t dvd_seen;
    };
    for (const Case& c : {Case{"MPEG-2", false, 0}, Case{"MPEG-2 for DVD", true, 1}}) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<JobItem> item = VbrItem(600);
        item->ve_DVD = c.for_dvd ? 0 : 1;  // the item held the other flag
        OwnFile(*item, "own.vaf");
        FakeVinfo file(*item->cur_conv, kVbrRef, 600);
        INolVinfo* const server_file = nol.vinfo;
        nol.vinfo = &file;
        lumo::InstallAnalysisTools();
        int32_t seen = -1;
        analysis::Tools().vbr = [&seen](const analysis::ToolContext& ctx) {
            seen = ctx.item->ve_DVD;
            return std::make_unique<DialogModel>(u"VBR bit allocation");
        };
        Windows windows;
        runner_.Then([&c](DialogModel& d) {
            EXPECT_TRUE(d.Click(1068));
            if (d.Checked(1069) != c.for_dvd) {
                EXPECT_TRUE(d.Click(1069));
            }
            for (int id : {1075, 1090}) EXPECT_TRUE(d.Click(id)) << id;
            EXPECT_TRUE(d.Click(1111));
            EXPECT_TRUE(d.Click(IDCANCEL));
        });
        NolSetting(nullptr, lumo::HandleOf(item.get()));
        nol.vinfo = server_file;
        EXPECT_EQ(seen, c.dvd_seen);
    }
}

// A bit allocation window that cannot be shown (nobody to answer it) leaves no video
// information file open behind it.
TEST_F(ToolButtons, AVbrWindowThatCannotBeShownClosesItsFile) {
    std::unique_ptr<JobItem> item = VbrItem(600);
    OwnFile(*item, "own.vaf");
    FakeVinfo file(*item->cur_conv, kVbrRef, 600);
    INolVinfo* const server_file = nol.vinfo;
    nol.vinfo = &file;
    lumo::InstallAnalysisTools();
    Windows windows;
    windows.refuse = true;
    runner_.Then([](DialogModel& d) {
        for (int id : {1068, 1075, 1090}) EXPECT_TRUE(d.Click(id)) << id;
        EXPECT_TRUE(d.Click(1111));
        EXPECT_TRUE(d.Click(IDCANCEL));
    });
    NolSetting(nullptr, lumo::HandleOf(item.get()));
    nol.vinfo = server_file;
    EXPECT_EQ(windows.log, std::vector<std::string>{"open VBR bit allocation"});
    EXPECT_FALSE(file.opened);
}

// The VBR window's fields drag and take timecodes under the application's fields' own type:
// what one side writes the other reads, a payload that is not ours gives nothing, and the
// clipboard is the application's.
TEST(AnalysisTimecodeDrags, TheApplicationsDragTypeAndClipboardCarryATimecodeBothWays) {
    lumo::InstallAnalysisTools();
    const analysis::TimecodeDragFormat& format = analysis::TimecodeDrags();
    EXPECT_EQ(format.mime_type, lumo::kTimecodeMimeType);
    ASSERT_TRUE(format.payload && format.read);
    for (uint32_t tc : {0u, PackTimeCode(1, 2, 3, 4), PackTimeCode(23, 59, 59, 29)})
        EXPECT_EQ(format.read(format.payload(tc)), tc) << std::hex << tc;
    for (const char* other : {"", "01:00:00:00", "garbage"})
        EXPECT_EQ(format.read(other), std::nullopt) << other;
    // Copy and paste share the application's timecode clipboard.
    ASSERT_TRUE(format.clipboard && format.set_clipboard);
    format.set_clipboard(PackTimeCode(1, 2, 3, 4));
    EXPECT_EQ(lumo::TimecodeGroup::Clipboard(), PackTimeCode(1, 2, 3, 4));
    lumo::TimecodeGroup::SetClipboard(PackTimeCode(2, 0, 0, 0));
    EXPECT_EQ(format.clipboard(), PackTimeCode(2, 0, 0, 0));
    format.set_clipboard(0);
}

}  // namespace
