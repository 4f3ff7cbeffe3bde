// Pieces shared inside the Qt backend.
#pragma once

#include "platform/ui/dialog.h"
#include "platform/ui/ports.h"

namespace nolui::qt {

// The file-dialog port (file_dialog.cpp).
FileDialogPort& FileDialogsPort();
// Runs a dialog model in its window modally on the GUI thread (view.cpp).
int RunDialogWindow(DialogModel& dialog, HWND owner);

}  // namespace nolui::qt
