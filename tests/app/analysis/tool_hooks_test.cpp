// The setting dialog's "Picture Quality..." and "Chapters..." buttons reach their tools through
// the setting hooks, as NolLumo installs them at start: the dialog runs through its export with
// a scripted runner, the tools are fakes and the windows a recording port.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "NolDialogs.h"
#include "NolItems.h"
#include "NolLumo.h"
#include "SettingHooks.h"
#include "TemplateStore.h"
#include "ToolHooks.h"
#include "ToolLaunch.h"
#include "lumo_test_support.h"
#include "model_test_util.h"
#include "platform/text.h"
#include "platform/ui/modal.h"

namespace {

using nolui::DialogModel;

class Windows final : public analysis::ToolWindows {
  public:
    Windows() : previous_(analysis::SetToolWindows(this)) {}
    ~Windows() override { analysis::SetToolWindows(previous_); }
    std::vector<std::string> log;
    bool Open(DialogModel& tool, HWND owner) override {
        log.push_back("open " + Utf16ToUtf8(tool.Caption()));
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
    lumo_test::ScopedRegistry registry_;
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

}  // namespace
