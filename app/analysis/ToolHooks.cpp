// ToolHooks.cpp - the tool hook of the setting dialogs.
#include "ToolHooks.h"

#include "NolLumo.h"
#include "SettingHooks.h"
#include "ToolLaunch.h"

namespace lumo {

void InstallAnalysisTools() {
    SettingHooks hooks = SetSettingHooks({});
    hooks.tool = [](const settings::SettingPorts::ToolCall& call, JobItem& item, HWND owner) {
        const std::optional<analysis::ToolKind> kind = analysis::ToolOfButton(call.button);
        if (!kind) return;
        const auto source = [](JobItem& it) {
            analysis::SourceSeek seek;
            if (nol.serv) {
                seek = [](INolImp* list, LONG frame) { return nol.serv->SeekVideo(list, frame); };
            }
            return analysis::ItemSource(it, std::move(seek));
        };
        analysis::ToolLauncher launcher(analysis::Tools(), analysis::Windows(), source, nullptr);
        launcher.Run(*kind, item, owner, call.viewer, call.pulldown_file);
    };
    SetSettingHooks(std::move(hooks));
}

}  // namespace lumo
