// PulldownView.h - the layout of the inverse pulldown window (../PulldownTool.h holds its
// controls, ../PulldownWindow.h every rule).
#pragma once

#include "PulldownTool.h"
#include "platform/ui/qt/view.h"

namespace analysis::views {

void PulldownView(nolui::qt::DialogWindow& w, PulldownTool& d);

}  // namespace analysis::views
