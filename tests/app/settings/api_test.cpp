// The setting dialogs opened through the C API on a copy of the build tree's registry: the
// encoder dialog from NolSetting, from NolCreateItem with a parent and from a host encode, the
// template dialog from the Templates dialog's edit. The dialogs run with scripted clicks; the
// encoding dialog is a recorder; item texts and registry keys judge what was kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "JobItem.h"
#include "NolDialogs.h"
#include "NolItems.h"
#include "NolLumo.h"
#include "ParamText.h"
#include "TemplateStore.h"
#include "TemplatesDialog.h"
#include "fake_importer.h"
#include "item_dump.h"
#include "lumo_test_support.h"
#include "platform/text.h"
#include "platform/ui/modal.h"

namespace {

using lumo::ItemOf;
using lumo_test::CLSID_FakeImporter;
using lumo_test::FakeFile;
using lumo_test::FakeJournal;
using nolui::DialogModel;
using settings_test::Dump;

// Every value of a registry key under the current user, as text.
std::map<std::string, std::string> KeyDump(const std::string& sub) {
    std::map<std::string, std::string> out;
    std::vector<std::string> names;
    if (RegListValues(HKEY_CURRENT_USER, sub.c_str(), &names) != ERROR_SUCCESS) return out;
    for (const std::string& name : names) {
        DWORD d = 0;
        std::string s;
        std::vector<BYTE> b;
        if (RegGetDword(HKEY_CURRENT_USER, sub.c_str(), name.c_str(), &d) == ERROR_SUCCESS)
            out[name] = std::to_string(d);
        else if (RegGetString(HKEY_CURRENT_USER, sub.c_str(), name.c_str(), &s) == ERROR_SUCCESS)
            out[name] = "\"" + s + "\"";
        else if (RegGetBinary(HKEY_CURRENT_USER, sub.c_str(), name.c_str(), &b) == ERROR_SUCCESS)
            out[name] = "bytes " + std::to_string(b.size());
    }
    return out;
}

std::string SlotKey(int slot) {
    return std::string(kTemplateStoreKey) + "\\" + std::to_string(slot);
}

// What the encoding dialog was asked for.
struct EncodeSeen {
    bool key_frame;
    std::string item;
};

class SettingApi : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(NolInitialize(), S_OK);
        lumo::RegisterDialog(lumo::DialogKind::kEncode, [this](const lumo::DialogCall& call) {
            encodes_.push_back({call.use_key_frame, Dump(*ItemOf(call.item))});
            return encode_answer_;
        });
        source_ = dir_ / "host.avi";
        auto& j = FakeJournal::Get();
        std::lock_guard<std::mutex> g(j.m);
        j.files[source_] = FakeFile{};
    }
    void TearDown() override {
        lumo::RegisterDialog(lumo::DialogKind::kEncode, {});
        NolTerminate();
    }
    NolItem Create(HWND parent) {
        return NolCreateItem(parent, Utf8ToUtf16(dir_ / "tone.wav").c_str());
    }
    void WriteWave() { lumo_test::WriteSilentWave(dir_ / "tone.wav"); }
    HRESULT HostEncode(bool auto_start) {
        EncoderControl control;
        std::memset(&control, 0, sizeof control);
        control.size = sizeof control;
        control.auto_start = auto_start;
        return NolDoEncode(nullptr, Utf8ToUtf16(source_).c_str(),
                           Utf8ToUtf16(dir_ / "out.mpg").c_str(), &control, CLSID_FakeImporter);
    }

    lumo_test::ScopedRegistry reg_{true};
    lumo_test::ScratchDir dir_;
    nolui::ScriptedRunner runner_;
    std::vector<EncodeSeen> encodes_;
    int encode_answer_ = IDOK;
    std::string source_;
};

HWND FakeOwner() {
    static int window;
    return reinterpret_cast<HWND>(&window);
}

TEST_F(SettingApi, EncoderSettingAssignsBackOnlyOnOk) {
    WriteWave();
    NolItem handle = Create(nullptr);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(runner_.Captions().empty());  // no parent: no dialog
    JobItem& item = *ItemOf(handle);
    item.xe_exec_mode = XE_EXEC_MODE_ES, item.ve_mpeg1 = 0, item.ve_DVD = 0;
    item.ve_24p_to_60i = 0, item.ve_is_32 = 0;
    INolClipList* const list = item.src_list;
    const std::string before = Dump(item);

    // Edits written at once into the working copy and an encode from the dialog, then Cancel:
    // the item is as it was.
    runner_.Then([](DialogModel& d) {
        EXPECT_TRUE(d.Click(1070));  // MPEG-1
        EXPECT_TRUE(d.Click(1114));  // "3:2", written at once
        EXPECT_TRUE(d.Type(1030, u"Renamed"));
        EXPECT_TRUE(d.Click(1130));  // Encode Now
        EXPECT_TRUE(d.Click(IDCANCEL));
    });
    EXPECT_FALSE(NolSetting(FakeOwner(), handle));
    EXPECT_EQ(Dump(item), before);
    EXPECT_EQ(item.src_list, list);
    ASSERT_EQ(encodes_.size(), 1u);
    EXPECT_FALSE(encodes_[0].key_frame);
    EXPECT_NE(encodes_[0].item.find("title=Renamed"), std::string::npos);
    EXPECT_NE(encodes_[0].item.find("ve_mpeg1=1"), std::string::npos);
    ASSERT_EQ(runner_.Owners().size(), 1u);
    EXPECT_EQ(runner_.Owners()[0], FakeOwner());

    // OK: the copy comes back, on the item's own source list.
    runner_.Then([](DialogModel& d) {
        EXPECT_TRUE(d.Click(1070));
        EXPECT_TRUE(d.Click(1114));
        EXPECT_TRUE(d.Click(IDOK));
    });
    EXPECT_TRUE(NolSetting(nullptr, handle));
    EXPECT_EQ(item.ve_mpeg1, 1);
    EXPECT_EQ(item.ve_is_32, 1);
    EXPECT_EQ(item.src_list, list);
    EXPECT_EQ(NolGetItemCount(handle), 1);
    NolCloseItem(handle);
}

TEST_F(SettingApi, ANewItemWithAParentIsOpenedInTheDialog) {
    WriteWave();
    // What the dialog makes of an item created without a parent, for comparison. Its OK also
    // makes the item the default that new items start from.
    NolItem plain = Create(nullptr);
    ASSERT_NE(plain, nullptr);
    const auto script = [](int end) {
        return [end](DialogModel& d) {
            EXPECT_EQ(d.Caption(), u"Encoder setting");
            EXPECT_EQ(d.Text(1030), u"tone.wav");
            EXPECT_TRUE(d.Type(1030, u"Typed title"));
            EXPECT_TRUE(d.Click(end));
        };
    };
    runner_.Then(script(IDOK));
    ASSERT_TRUE(NolSetting(nullptr, plain));
    const std::string confirmed = Dump(*ItemOf(plain));
    EXPECT_NE(confirmed.find("title=Typed title\r\n"), std::string::npos);
    NolItem again = Create(nullptr);
    ASSERT_NE(again, nullptr);
    const std::string made = Dump(*ItemOf(again));
    NolCloseItem(again);
    const struct {
        const char* name;
        int end;
        const std::string& expected;
    } cases[] = {{"cancelled", IDCANCEL, made}, {"confirmed", IDOK, confirmed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runner_.Then(script(c.end));
        NolItem handle = Create(FakeOwner());
        ASSERT_NE(handle, nullptr);  // the item is returned either way
        EXPECT_EQ(runner_.Pending(), 0u);
        EXPECT_EQ(runner_.Owners().back(), FakeOwner());
        EXPECT_EQ(Dump(*ItemOf(handle)), c.expected);
        EXPECT_EQ(NolGetItemCount(handle), 1);
        NolCloseItem(handle);
    }
    NolCloseItem(plain);
}

TEST_F(SettingApi, AHostEncodeAsksForTheSettingsLocked) {
    const struct {
        const char* name;
        bool encode_now;
        int end;
        HRESULT result;
        size_t encodes;  // encoding dialogs run
    } cases[] = {
        {"cancelled", false, IDCANCEL, S_FALSE, 0},
        {"encoded from the dialog, then cancelled", true, IDCANCEL, S_FALSE, 1},
        {"confirmed", false, IDOK, S_OK, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        encodes_.clear();
        runner_.Then([&](DialogModel& d) {
            EXPECT_EQ(d.Caption(), u"Encoder setting");
            // The frame rate and sampling rate are the source's.
            for (int id : {1087, 1088, 1089, 1090, 1091, 1053, 1054, 1055})
                EXPECT_FALSE(d.Enabled(id)) << id;
            if (c.encode_now) {
                EXPECT_TRUE(d.Click(1130));
            }
            EXPECT_TRUE(d.Click(c.end));
        });
        EXPECT_EQ(HostEncode(false), c.result);
        EXPECT_EQ(runner_.Pending(), 0u);
        ASSERT_EQ(encodes_.size(), c.encodes);
        for (const EncodeSeen& e : encodes_) EXPECT_TRUE(e.key_frame);
    }
    // Started at once: no setting dialog.
    encodes_.clear();
    EXPECT_EQ(HostEncode(true), S_OK);
    EXPECT_EQ(encodes_.size(), 1u);
    EXPECT_EQ(runner_.Captions().size(), std::size(cases));
}

TEST_F(SettingApi, TemplatesEditStoresBackOrMakesANewTemplate) {
    using T = lumo::TemplatesDialog;
    ASSERT_TRUE(InitTemplateStore());
    const auto slot0 = KeyDump(SlotKey(0));
    ASSERT_EQ(slot0.at("ve_is_32"), "0");
    ASSERT_FALSE(RegKeyExists(HKEY_CURRENT_USER, SlotKey(6).c_str()));

    // Cancel in the template dialog, then OK in the Templates dialog: nothing changes.
    runner_.Then([](DialogModel& d) {
        EXPECT_TRUE(d.Activate(T::kList, 0));
        EXPECT_TRUE(d.Click(IDOK));
    });
    runner_.Then([](DialogModel& d) {
        EXPECT_EQ(d.Caption(), u"Template setting");
        EXPECT_EQ(d.Text(1030), u"Standard");
        EXPECT_TRUE(d.Click(1070));
        EXPECT_TRUE(d.Click(IDCANCEL));
    });
    EXPECT_TRUE(NolTemplateSetting(nullptr));
    EXPECT_EQ(KeyDump(SlotKey(0)), slot0);

    // OK with the same title stores the template back: once as the dialog leaves it, then with
    // one change, which is then the only difference.
    for (bool three_two : {false, true}) {
        runner_.Then([](DialogModel& d) {
            EXPECT_TRUE(d.Activate(T::kList, 0));
            EXPECT_TRUE(d.Click(IDOK));
        });
        runner_.Then([three_two](DialogModel& d) {
            if (three_two) {
                EXPECT_TRUE(d.Click(1114));  // "3:2"
            }
            EXPECT_TRUE(d.Click(IDOK));
        });
        EXPECT_TRUE(NolTemplateSetting(nullptr));
    }
    const auto changed = KeyDump(SlotKey(0));
    EXPECT_EQ(changed.at("ve_is_32"), "1");
    runner_.Then([](DialogModel& d) {
        EXPECT_TRUE(d.Activate(T::kList, 0));
        EXPECT_TRUE(d.Click(IDOK));
    });
    runner_.Then([](DialogModel& d) {
        EXPECT_TRUE(d.Click(1113));  // "2:3" back
        EXPECT_TRUE(d.Click(IDOK));
    });
    EXPECT_TRUE(NolTemplateSetting(nullptr));
    auto expected = changed;
    expected["ve_is_32"] = "0";
    EXPECT_EQ(KeyDump(SlotKey(0)), expected);
    runner_.Then([](DialogModel& d) {
        EXPECT_TRUE(d.Activate(T::kList, 0));
        EXPECT_TRUE(d.Click(IDOK));
    });
    runner_.Then([](DialogModel& d) {
        EXPECT_TRUE(d.Click(1114));
        EXPECT_TRUE(d.Click(IDOK));
    });
    EXPECT_TRUE(NolTemplateSetting(nullptr));
    EXPECT_EQ(KeyDump(SlotKey(0)), changed);

    // A new title makes a new template at the first free slot; the edited one stays.
    runner_.Then([](DialogModel& d) {
        EXPECT_TRUE(d.Activate(T::kList, 0));
        EXPECT_EQ(d.RowCount(T::kList), 7u);
        EXPECT_EQ(d.RowText(T::kList, 6), u"Mine");
        EXPECT_EQ(d.Selection(T::kList), 6);
        EXPECT_TRUE(d.Click(IDOK));
    });
    runner_.Then([](DialogModel& d) {
        EXPECT_TRUE(d.Type(1030, u"Mine"));
        EXPECT_TRUE(d.Click(1072));  // VCD
        EXPECT_TRUE(d.Click(IDOK));
    });
    EXPECT_TRUE(NolTemplateSetting(nullptr));
    EXPECT_EQ(KeyDump(SlotKey(0)), changed);
    const auto mine = KeyDump(SlotKey(6));
    EXPECT_EQ(mine.at(""), "\"Mine\"");
    EXPECT_EQ(mine.at("xe_exec_mode"), std::to_string(XE_EXEC_MODE_VCD));
    std::vector<BYTE> order;
    RegGetBinary(HKEY_CURRENT_USER, kTemplateStoreKey, "", &order);
    EXPECT_EQ(order, (std::vector<BYTE>{0, 1, 2, 3, 4, 5, 6}));
}

TEST_F(SettingApi, ToolButtonsOpenTheItemsOwnFilesOrSayWhyNot) {
    WriteWave();
    NolItem handle = Create(nullptr);
    ASSERT_NE(handle, nullptr);
    lumo_test::RecordingBoxes boxes;
    runner_.Then([](DialogModel& d) {
        EXPECT_TRUE(d.Click(1068));  // MPEG-2
        EXPECT_TRUE(d.Click(1075));  // multipass VBR: the VBR window
        EXPECT_TRUE(d.Click(1090));  // 29.97
        EXPECT_TRUE(d.Click(1115));  // inverse pulldown: its window
        for (int id : {1111, 1116}) EXPECT_TRUE(d.Click(id)) << id;
        EXPECT_TRUE(d.Click(IDCANCEL));
    });
    const std::string before = Dump(*ItemOf(handle));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(NolSetting(nullptr, handle));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Dump(*ItemOf(handle)), before);
    // No first pass has written the item's video information file: one box names the missing
    // file in words and says how to get it, and the VBR window does not open.
    ASSERT_EQ(boxes.boxes().size(), 1u);
    const std::string said = boxes.boxes()[0].text;
    EXPECT_NE(said.find("tone.vaf\" does not exist"), std::string::npos) << said;
    EXPECT_NE(said.find("Encode the item once in multipass VBR"), std::string::npos) << said;
    EXPECT_EQ(err.find("VBR bit allocation"), std::string::npos) << err;
    // The pulldown window needs no file; here no one could answer it, so it is not shown.
    EXPECT_NE(err.find("Inverse 3:2 pulldown setting: no one can answer here; not shown."),
              std::string::npos)
        << err;
    NolCloseItem(handle);
}

}  // namespace
