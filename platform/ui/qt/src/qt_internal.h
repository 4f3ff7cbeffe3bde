// Pieces shared inside the Qt backend.
#pragma once

#include "platform/ui/dialog.h"
#include "platform/ui/ports.h"

class QWidget;

namespace nolui::qt {

// The file-dialog port (file_dialog.cpp).
FileDialogPort& FileDialogsPort();
// Runs a dialog model in its window modally on the GUI thread (view.cpp).
int RunDialogWindow(DialogModel& dialog, HWND owner);
// The window `owner` is in takes the keyboard again once a dialog or box it opened has gone.
void GiveKeyboardBack(QWidget* owner);

}  // namespace nolui::qt
