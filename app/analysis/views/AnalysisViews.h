// AnalysisViews.h - the Qt side of the analysis windows: the tool windows the launcher shows
// (modeless dialogs over the setting dialog, which is disabled meanwhile, and a local event loop)
// and the viewer windows painting the viewer's pictures. The layouts of the chapter list and the
// picture settings are registered with the tool windows when the module loads.
#pragma once

#include <QFont>
#include <QMimeData>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <vector>

#include "ToolLaunch.h"
#include "VbrTool.h"
#include "platform/ui/qt/view.h"

namespace analysis::views {

// The main viewer window and, for a viewer with one, its field window right of it: fitted to the
// available area of the screen with the pictures' proportions, beside the window that opened
// them.
class ViewerWindowQt final : public ToolWindows::Viewer {
  public:
    ViewerWindowQt(ToolViewer& viewer, QWidget* owner);
    ~ViewerWindowQt() override;
    void Refresh() override;
    QWidget* Window(size_t i) const;

  private:
    void Place(const QSize& picture);

    ToolViewer& viewer_;
    QPointer<QWidget> opener_;
    std::vector<QPointer<QWidget>> windows_;
    QSize placed_;  // the picture size the windows were placed for
};

class ToolWindowsQt final : public ToolWindows {
  public:
    // `even_without_person`: show the windows on the offscreen platform too (tests).
    explicit ToolWindowsQt(bool even_without_person = false)
        : even_without_person_(even_without_person) {}
    ~ToolWindowsQt() override { delete focus_watch_.data(); }
    ToolWindowsQt(const ToolWindowsQt&) = delete;
    ToolWindowsQt& operator=(const ToolWindowsQt&) = delete;
    bool Open(nolui::DialogModel& tool, HWND owner) override;
    void Activate(nolui::DialogModel& tool) override;
    void Close(nolui::DialogModel& tool) override;
    void EnableOwner(HWND owner, bool enabled) override;
    bool RunUntil(const std::function<bool()>& done) override;
    std::unique_ptr<Viewer> ShowViewer(ToolViewer& viewer, HWND owner) override;
    // The window of an open tool (tests).
    QWidget* WindowOf(nolui::DialogModel& tool) const;

  private:
    // The person clicked a greyed owner (the window manager gave it the focus): its tool
    // windows come back over it, the newest active.
    void RaiseOver(QWindow* owner);

    bool even_without_person_;
    std::map<nolui::DialogModel*, std::unique_ptr<nolui::qt::DialogWindow>> windows_;
    std::vector<nolui::DialogModel*> opened_;  // the open tools, oldest first
    QPointer<QObject> focus_watch_;
};

// What a drag from the VBR window's Pos field carries (null without the fields' drag type).
QMimeData* PosDragData(const VbrTool& tool);

// The fixed-pitch font of the report view: the first of a few known monospace families that
// is installed and measures evenly wide, else the system's fixed font.
QFont ReportFont();

// True once the views are registered (linking this function keeps the registration).
bool Registered();

}  // namespace analysis::views
