// SettingRun.cpp - the setting dialogs run by the application: their ports to the encoder
// server, the other dialogs, remembered folders and file dialogs, and their registration.
#include <memory>

#include "AreaDialog.h"
#include "Dialogs.h"
#include "NolDialogs.h"
#include "NolItems.h"
#include "NolLumo.h"
#include "NolUtilities.h"
#include "RunFiles.h"
#include "SettingDialog.h"
#include "SettingHooks.h"
#include "SmallDialogs.h"
#include "TemplateStore.h"
#include "platform/text.h"
#include "platform/ui/modal.h"

namespace lumo {
namespace {

// Built on the first call, so hooks can be installed even while static objects elsewhere are still
// being constructed, whatever their order.
SettingHooks& Hooks() {
    static SettingHooks hooks;
    return hooks;
}

// The tool window of a button of the setting dialogs, as a message names it.
const char16_t* ToolName(int button) {
    switch (button) {
        case 1111:
            return u"The VBR bit-allocation window";
        case 1116:
            return u"The inverse pulldown window";
        case 1125:
            return u"The picture settings window";
        case 1129:
            return u"The chapter list window";
        default:
            return u"This window";
    }
}

// Carries out what a setting dialog needs from outside itself, by an installed hook, another
// dialog or the encoder server, and hands the result back. One object serves one dialog run, and
// `dialog` must be set before that run so that the boxes and windows opened through Owner() have
// an owner.
class AppSettingPorts final : public settings::SettingPorts {
  public:
    // The dialog whose window owns what the ports open.
    const nolui::DialogModel* dialog = nullptr;
    HWND Owner() const { return dialog ? dialog->Window() : nullptr; }

    int VideoSettings(JobItem& item) override {
        // The hook is copied, so the function being run stays alive even if SetSettingHooks swaps
        // the set while its window is open. Calling an empty std::function would throw, hence the
        // test.
        const auto hook = Hooks().video_settings;
        return hook ? hook(item, Owner()) : IDCANCEL;
    }
    std::optional<settings::AreaValues> AreaSetting(const settings::AreaValues& values) override {
        if (const auto hook = Hooks().area_setting) return hook(values, Owner());
        // Without a hook the built-in dialog starts from the same values; an end other than IDOK
        // returns no values, so the caller can tell a cancel from an unchanged OK.
        settings::CSetRoi area(values, ThousandsSeparator());
        if (nolui::RunModal(area, Owner()) != IDOK) return std::nullopt;
        return area.Values();
    }
    void Tool(const ToolCall& call, JobItem& item) override {
        // Playback is a registered dialog, so it takes the item as a handle and never reaches the
        // tool hook.
        if (call.button == 1597) {
            DialogCall play{DialogKind::kPlayback};
            play.owner = Owner();
            play.item = HandleOf(&item);
            RunDialog(play);
            return;
        }
        // A hook that returns false has no window for this button, and control falls through to
        // the message just as it does with no hook.
        if (const auto hook = Hooks().tool; hook && hook(call, item, Owner())) return;
        // The windows come with the analysis libraries; until one is installed, say so.
        nolui::MessageBox(
            Owner(), std::u16string(ToolName(call.button)) + u" is not available in this build.",
            ProductTitle(), MB_OK | MB_ICONINFORMATION);
    }
    void CheckParam(JobItem& item) override {
        if (nol.serv) nol.serv->CheckParam(&item);
    }
    int Encode(JobItem& item, bool key_frame) override {
        DialogCall call{DialogKind::kEncode};
        call.item = HandleOf(&item);
        call.use_key_frame = key_frame;
        return RunDialog(call);
    }
    int Load(JobItem& item) override {
        Cload dialog(item);
        return nolui::RunModal(dialog, nullptr);
    }
    int Save(JobItem& item) override {
        Csave dialog(item);
        return nolui::RunModal(dialog, nullptr);
    }
    void SaveAsPrevious(const JobItem& item) override { SaveItemAsPrevious(item); }
    std::u16string ProductTitle() override { return nol.version.name; }
    // The separator the user's locale puts into "1000" (none when it puts none).
    char16_t ThousandsSeparator() override {
        // "1,000" has five units and gives the comma at index 1; "1000" has four and gives 0.
        const std::u16string grouped = NumberText(1000);
        return grouped.size() == 5 ? grouped[1] : char16_t(0);
    }
    bool DecoderPresent() override { return nol.decoder_board_present; }
    std::u16string Folder(std::u16string_view kind) override {
        return CLastFolder(Utf16ToUtf8(kind)).GetFolder();
    }
    void RememberFolder(std::u16string_view kind, std::u16string_view folder) override {
        CLastFolder(Utf16ToUtf8(kind)).SetFolder(folder);
    }
    std::u16string FullPath(const std::u16string& name) override {
        // An empty name has to return here: further down an empty result is taken as a gone folder
        // and would raise the box.
        if (name.empty()) return name;
        const std::string given = Utf16ToUtf8(name);
        const std::string full = ResolvedName(given);
        // A relative name whose folder is gone names no file: said, and the name is cleared.
        if (full.empty())
            nolui::MessageBox(Owner(), Utf8ToUtf16(GoneFolderRefusal(given)), ProductTitle(),
                              MB_OK | MB_ICONWARNING);
        return Utf8ToUtf16(full);
    }
};

settings::OutputExtensions Extensions() {
    // The values are matched by position, so their order must stay that of the fields of
    // OutputExtensions.
    return {nol.m2v_ext, nol.m2p_ext, nol.m1v_ext, nol.m1p_ext, nol.svc_ext,
            nol.vcd_ext, nol.mpa_ext, nol.vaf_ext, nol.i32_ext};
}

}  // namespace

SettingHooks SetSettingHooks(SettingHooks hooks) {
    // After the swap the parameter holds the earlier set, which the caller can keep and install
    // again later.
    std::swap(Hooks(), hooks);
    return hooks;
}

// Both runners turn the call's handle back into the item and end with kDialogNotRun when there is
// none. The ports are declared before the dialog that takes them, so they also outlive it.
void RegisterSettingDialogs() {
    RegisterDialog(DialogKind::kSetting, [](const DialogCall& call) {
        JobItem* item = ItemOf(call.item);
        if (!item) return kDialogNotRun;
        AppSettingPorts ports;
        settings::Csetting1 dialog(*item, call.fixed_source, call.use_key_frame, ports,
                                   Extensions());
        // Ports and dialog refer to each other, so this link has to wait until the dialog exists.
        // It must still come before RunModal, or the ports would open their windows without an
        // owner.
        ports.dialog = &dialog;
        return nolui::RunModal(dialog, call.owner);
    });
    RegisterDialog(DialogKind::kTemplateSetting, [](const DialogCall& call) {
        JobItem* item = ItemOf(call.item);
        if (!item) return kDialogNotRun;
        AppSettingPorts ports;
        settings::Csetting2 dialog(*item, ports, Extensions());
        ports.dialog = &dialog;
        return nolui::RunModal(dialog, call.owner);
    });
}

}  // namespace lumo
