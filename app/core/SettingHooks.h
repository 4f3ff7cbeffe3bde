// SettingHooks.h - what the setting dialogs open that other libraries build: the video settings
// dialog ("Advanced..."), the area setting dialog and the tool windows (VBR, inverse pulldown,
// picture settings, chapters). Those libraries install their hooks once at start; without its
// hook "Advanced..." does nothing, the area button opens the settings library's own area
// dialog, and a tool button says in a message that its window is not available. The player
// runs as the playback dialog (RunDialog).
#pragma once

#include <functional>
#include <optional>

#include "SettingDialog.h"

namespace lumo {

struct SettingHooks {
    // Modal on the working item; returns its end code.
    std::function<int(JobItem& item, HWND owner)> video_settings;
    // Modal on copies of the values; the values it ended with on OK (unset: the area dialog).
    std::function<std::optional<settings::AreaValues>(const settings::AreaValues& values,
                                                      HWND owner)>
        area_setting;
    // Runs the tool window of `call.button` on the working item until it is closed, the
    // setting dialog disabled meanwhile; false when it has no window for that button.
    std::function<bool(const settings::SettingPorts::ToolCall& call, JobItem& item, HWND owner)>
        tool;
};

// Installs the hooks and returns those installed before (on the GUI thread).
SettingHooks SetSettingHooks(SettingHooks hooks);

}  // namespace lumo
