// The plug-in's user interface inside the editor: Qt started on the host's thread when the host
// has no QApplication (offscreen without a display), and the Shift key read from Qt.
#include <QGuiApplication>

#include "NolPrm.h"
#include "platform/ui/qt/backend.h"

namespace nolprm {

namespace {

class QtShiftKey final : public ShiftKeyPort {
  public:
    bool ShiftDown() override {
        return nolui::qt::Started() &&
               (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier);
    }
};

QtShiftKey g_shift;
bool g_started_here = false;

}  // namespace

void StartUserInterface() {
    if (nolui::qt::Started()) return;
    static int argc = 1;
    static char name[] = "NolPrmImporter";
    static char* argv[] = {name, nullptr};
    if (!nolui::qt::Start(argc, argv)) return;
    g_started_here = true;
    // A port installed before (a test's) stays.
    if (ShiftKeyPort* before = SetShiftKeyPort(&g_shift)) SetShiftKeyPort(before);
}

void StopUserInterface() {
    if (!g_started_here) return;
    g_started_here = false;
    if (ShiftKeyPort* now = SetShiftKeyPort(nullptr); now != &g_shift) SetShiftKeyPort(now);
    nolui::qt::Stop();
}

}  // namespace nolprm
