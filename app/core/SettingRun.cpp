// SettingRun.cpp - the setting dialogs run by the application: their ports to the encoder
// server, the other dialogs, remembered folders and file dialogs, and their registration.
#include <filesystem>
#include <memory>

#include "Dialogs.h"
#include "NolDialogs.h"
#include "NolItems.h"
#include "NolLumo.h"
#include "NolUtilities.h"
#include "SettingDialog.h"
#include "TemplateStore.h"
#include "platform/text.h"
#include "platform/ui/modal.h"

namespace lumo {
namespace {

class AppSettingPorts final : public settings::SettingPorts {
  public:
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
    bool DecoderPresent() override { return nol.decoder_board_present; }
    std::u16string Folder(std::u16string_view kind) override {
        return CLastFolder(Utf16ToUtf8(kind)).GetFolder();
    }
    void RememberFolder(std::u16string_view kind, std::u16string_view folder) override {
        CLastFolder(Utf16ToUtf8(kind)).SetFolder(folder);
    }
    std::u16string FullPath(const std::u16string& name) override {
        if (name.empty()) return name;
        std::error_code ec;
        const auto full = std::filesystem::absolute(std::filesystem::path(Utf16ToUtf8(name)), ec);
        return ec ? std::u16string() : Utf8ToUtf16(full.lexically_normal().string());
    }
};

settings::OutputExtensions Extensions() {
    return {nol.m2v_ext, nol.m2p_ext, nol.m1v_ext, nol.m1p_ext, nol.svc_ext,
            nol.vcd_ext, nol.mpa_ext, nol.vaf_ext, nol.i32_ext};
}

}  // namespace

void RegisterSettingDialogs() {
    RegisterDialog(DialogKind::kSetting, [](const DialogCall& call) {
        JobItem* item = ItemOf(call.item);
        if (!item) return kDialogNotRun;
        AppSettingPorts ports;
        settings::Csetting1 dialog(*item, call.fixed_source, call.use_key_frame, ports,
                                   Extensions());
        return nolui::RunModal(dialog, call.owner);
    });
    RegisterDialog(DialogKind::kTemplateSetting, [](const DialogCall& call) {
        JobItem* item = ItemOf(call.item);
        if (!item) return kDialogNotRun;
        AppSettingPorts ports;
        settings::Csetting2 dialog(*item, ports, Extensions());
        return nolui::RunModal(dialog, call.owner);
    });
}

}  // namespace lumo
