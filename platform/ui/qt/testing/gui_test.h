// Support for tests of Qt views (link NolUiQtTestMain, which brings main): the tests run on the
// offscreen platform (or the one NOL_UI_PLATFORM names; NOL_UI_SCREEN=WxH pins its screen), with
// the DejaVu Sans font at a pixel ratio of 1, every top-level window closed after each test, and
// any Qt warning outside a short list of harmless platform notices failing the test that caused it.
#pragma once

#include <string>

class QWidget;

namespace nolui::qt::test {

// Writes what the widget shows to screenshots/NAME.png in the build folder; returns the file's
// path (empty when it could not be written).
std::string Grab(QWidget* widget, const std::string& name);

}  // namespace nolui::qt::test
