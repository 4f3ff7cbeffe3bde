// ToolHooks.cpp - the tool hook of the setting dialogs.
#include "ToolHooks.h"

#include "ChapterWindow.h"
#include "NolLumo.h"
#include "NolUtilities.h"
#include "PictureWindow.h"
#include "PulldownTool.h"
#include "TimecodeEdit.h"
#include "SettingHooks.h"
#include "ToolFiles.h"
#include "ToolLaunch.h"
#include "VbrTool.h"
#include "platform/text.h"
#include "platform/ui/ports.h"
#include "platform/ui/queue.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace lumo {

void InstallAnalysisTools() {
    analysis::ToolSet& tools = analysis::Tools();
    tools.picture = [](const analysis::ToolContext& c) {
        return std::make_unique<analysis::Cpic>(c);
    };
    tools.chapter = [](const analysis::ToolContext& c) {
        return std::make_unique<analysis::Cchap>(c);
    };
    // The bit allocation window works on the item's video information file, opened before it
    // through the encoder server; without the server the window is not offered.
    tools.before_vbr = [](JobItem& item) {
        if (!nol.vinfo) {
            nolui::MessageBox(nullptr, u"The VBR bit-allocation window needs the encoder server.",
                              nol.version.name, MB_OK | MB_ICONSTOP);
            return false;
        }
        // A file that is not there is said in words, in one box, before the server is asked
        // to open it (the server reports a file it cannot open with its system code). A file
        // whose presence cannot be learnt is left to the server. Whatever file an earlier
        // launch left open is closed all the same: no window is opened over it.
        const std::u16string_view field(item.vi_filename, std::size(item.vi_filename));
        const std::u16string file(field.substr(0, field.find(u'\0')));
        std::error_code ec;
        const bool missing =
            file.empty() ||
            (!std::filesystem::exists(std::filesystem::path(Utf16ToUtf8(file)), ec) && !ec);
        if (missing) {
            if (nol.vinfo->VinfoOpened() == S_OK) nol.vinfo->VinfoClose();
            const std::u16string named =
                file.empty() ? std::u16string(u"The item names no video information file.")
                             : u"The video information file \"" + file + u"\" does not exist.";
            nolui::MessageBox(nullptr, named + u"\n\n" + std::u16string(analysis::kVinfoAdvice),
                              nol.version.name, MB_OK | MB_ICONINFORMATION);
            return false;
        }
        // The server has already reported a file that does not open; the user is told what
        // makes it.
        std::string why;
        if (analysis::OpenItemVinfo(*nol.vinfo, item, why)) return true;
        nolui::MessageBox(nullptr, std::u16string(analysis::kVinfoAdvice), nol.version.name,
                          MB_OK | MB_ICONINFORMATION);
        return false;
    };
    tools.vbr = [](const analysis::ToolContext& c) -> std::unique_ptr<nolui::DialogModel> {
        if (!nol.vinfo) return nullptr;
        return std::make_unique<analysis::VbrTool>(c, *nol.vinfo, nolui::GuiQueue());
    };
    tools.log = []() -> INolTrace* { return nol.log; };
    tools.pulldown = [](const analysis::ToolContext& c) {
        return std::make_unique<analysis::PulldownTool>(c, nol.pdn);
    };
    // The VBR window's timecode fields drag, take, copy and paste timecodes as the
    // application's fields do.
    analysis::TimecodeDrags() = {
        kTimecodeMimeType, [](uint32_t tc) { return EncodeTimecodeDrag(nullptr, tc); },
        [](const std::string& payload) -> std::optional<uint32_t> {
            const std::optional<TimecodeDrag> drag = DecodeTimecodeDrag(payload);
            if (!drag) return std::nullopt;
            return drag->tc;
        },
        [] { return TimecodeGroup::Clipboard(); },
        [](uint32_t tc) { TimecodeGroup::SetClipboard(tc); }};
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
