// PulldownTool.h - the inverse pulldown window as the setting dialog's tool: the controls of
// the window over a Ci32 (PulldownWindow.h holds every rule). The phase radios are two sets the
// model checks (a radio click asks the model; the view never decides alone).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "PulldownWindow.h"
#include "ToolLaunch.h"
#include "platform/ui/dialog.h"

namespace analysis {

// The "I32 information" report in a fixed-pitch text view, saved as UTF-8 by "Save as...".
class Cdump final : public nolui::DialogModel {
  public:
    enum : int { kText = 1000, kSaveAs = 1001 };
    explicit Cdump(std::string text);

  protected:
    void OnCommand(int id) override;

  private:
    std::string text_;
};

class PulldownTool final : public nolui::DialogModel {
  public:
    enum : int {
        kList = 1350,
        kPoint = 1351,  // the current point's timecode
        kField1 = 1355,
        kField2 = 1356,
        kBack = 1357,
        kForward = 1358,
        kGoverning = 1359,
        kPhaseAuto = 1361,
        kPhaseVideo = 1362,
        kPhaseProgressive = 1363,
        kPhaseFirst = 1364,   // 1364-1368: the cadence phases 1 .. 5 on the first field
        kPhaseSecond = 1369,  // 1369-1373: the cadence phases 1 .. 5 on the second field
        kSet = 1374,
        kDelete = 1375,
        kApply = 1388,
        kDetail = 1389,
        kDistance = 1409,
        kUndo = 1449,
        kRedo = 1450,
        kCache = 1452,
        kRecall = 1453,
        kSwap = 1454,
        kCompact = 1455,
        kOriginal = 1456,
        kDeleteAll = 1457,
    };

    // `file` null: no pulldown information file.
    PulldownTool(const ToolContext& context, INolPdnFile* file);

    Ci32& Model() { return *i32_; }
    // The detail report of the last "Detail..." (empty before one).
    const std::string& LastReport() const { return report_; }
    // The view's wait cursor around the rebuild (true: on).
    void OnBusy(std::function<void(bool)> busy) { busy_ = std::move(busy); }

  protected:
    void OnInit() override;
    void OnCommand(int id) override;
    void OnSelection(int id) override;

  private:
    void ShowRows();
    void ShowPoint();

    ToolContext context_;
    std::unique_ptr<Ci32> i32_;
    std::string report_;
    std::function<void(bool)> busy_;
};

}  // namespace analysis
