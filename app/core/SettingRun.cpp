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
    std::optional<std::u16string> BrowseOutput(const Browse& b, int* filter_index) override {
        const std::string kind = Utf16ToUtf8(b.folder);
        CLastFolder last(kind);
        nolui::OpenFileRequest request;
        request.save = true;
        request.overwrite_prompt = true;
        request.title = b.title;
        request.filter = b.filter;
        request.filter_index = b.filter_index;
        request.initial_folder = last.GetFolder();
        request.file_name = b.path;
        request.default_extension = b.default_extension;
        request.max_chars = kOutputNameChars;
        const nolui::OpenFileResult result = nolui::FileDialogs().OpenFile(request);
        if (!result.chosen) return std::nullopt;
        last.SetFolder(std::u16string_view(result.path).substr(0, result.file_offset));
        *filter_index = result.filter_index;
        return result.path;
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
