// ToolHooks.h - the setting dialogs' tool buttons (1111 VBR, 1116 pulldown, 1125 picture
// settings, 1129 chapters) wired to the tool launcher through the setting hooks. Compiled into
// NolLumo's core, which installs them at start.
#pragma once

namespace lumo {

// Sets the setting hooks' tool: a launch of the button's tool over the item's source list, with
// the encoder server placing the list at a frame. Keeps the other hooks.
void InstallAnalysisTools();

}  // namespace lumo
