// ToolHooks.cpp - the tool hook of the setting dialogs.
#include "ToolHooks.h"

#include "ChapterWindow.h"
#include "NolLumo.h"
#include "PictureWindow.h"
#include "NolUtilities.h"
#include "SettingHooks.h"
#include "ToolFiles.h"
#include "ToolLaunch.h"
#include "platform/text.h"

namespace lumo {

void InstallAnalysisTools() {
    analysis::ToolSet& tools = analysis::Tools();
    tools.picture = [](const analysis::ToolContext& c) {
        return std::make_unique<analysis::Cpic>(c);
    };
    tools.chapter = [](const analysis::ToolContext& c) {
        return std::make_unique<analysis::Cchap>(c);
    };
    analysis::Folders().get = [](std::string_view kind) { return CLastFolder(kind).GetFolder(); };
    analysis::Folders().set = [](std::string_view kind, std::u16string_view folder) {
        CLastFolder(kind).SetFolder(folder);
    };
    SettingHooks hooks = SetSettingHooks({});
    hooks.tool = [](const settings::SettingPorts::ToolCall& call, JobItem& item, HWND owner) {
        const std::optional<analysis::ToolKind> kind = analysis::ToolOfButton(call.button);
        if (!kind || !analysis::Tools().Of(*kind)) return false;
        const auto source = [](JobItem& it) {
            analysis::SourceSeek seek;
            if (nol.serv) {
                seek = [](INolImp* list, LONG frame) { return nol.serv->SeekVideo(list, frame); };
            }
            return analysis::ItemSource(it, std::move(seek));
        };
        analysis::ToolLauncher launcher(analysis::Tools(), analysis::Windows(), source, nullptr);
        launcher.Run(*kind, item, owner, call.viewer, call.pulldown_file);
        return true;
    };
    SetSettingHooks(std::move(hooks));
}

}  // namespace lumo
