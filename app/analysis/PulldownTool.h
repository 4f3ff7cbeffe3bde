// PulldownTool.h - the inverse pulldown window as the setting dialog's tool: the controls of
// the window over a Ci32 (PulldownWindow.h holds every rule). The phase radios are two sets the
// model checks (a radio click asks the model; the view never decides alone).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "PulldownWindow.h"
#include "SliderSpinEdit.h"
#include "TimecodeFields.h"
#include "ToolLaunch.h"
#include "ViewerToolWindow.h"
#include "platform/ui/dialog.h"

namespace analysis {

// The "I32 information" report in a fixed-pitch text view, saved as UTF-8 by the menu command
// "&File" > "Save &as..." (kSaveAs).
class Cdump final : public nolui::DialogModel {
  public:
    enum : int { kText = 1516, kSaveAs = 57604 };
    explicit Cdump(std::string text);
    // The menu's command: a save dialog ("Log Files", the overwrite question), then the text.
    void SaveAs();

  protected:
    void OnCommand(int id) override;

  private:
    std::string text_;
};

// A tool window whose layout is kept in the registry (read when the window opens, stored when
// it closes) and that hears when its window becomes active.
class ToolLayoutKeeper {
  public:
    virtual ~ToolLayoutKeeper() = default;
    virtual ToolWindowLayout StoredLayout() const = 0;
    virtual void StoreLayout(const ToolWindowLayout& layout) = 0;
    virtual void Activated() {}
};

class PulldownTool final : public nolui::DialogModel, public ToolLayoutKeeper {
  public:
    enum : int {
        kList = 1350,
        kPoint = 1351,  // 1351-1354: the current point's timecode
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
        kShortFields = 1376,  // up-down 2376
        kFindShort = 1377,
        kLongFields = 1378,  // up-down 2378
        kFindLong = 1379,
        kFindVideo = 1380,
        kUpwards = 1381,
        kPairingBar = 1383,
        kPairing = 1384,  // up-down 2384
        kToleranceBar = 1385,
        kTolerance = 1386,  // up-down 2386
        kInitialSetting = 1387,
        kApply = 1388,
        kDetail = 1389,
        kBaseToCurrent = 1390,
        kCurrentToBase = 1391,
        kBase = 1392,  // 1392-1395: the base point's timecode
        kBaseField1 = 1396,
        kBaseField2 = 1397,
        kBaseBack = 1398,
        kBaseForward = 1399,
        kBaseCycle = 1400,
        kMirror = 1402,  // the current point, read only
        kMirrorField1 = 1406,
        kMirrorField2 = 1407,
        kCycle = 1408,
        kDistance = 1409,
        // Marks 1 to 3 at kMark + 13 * i: "Search", "<=", "=>", the timecode (+3 .. +6), the
        // field radios (+7, +8), "<" (+9), ">" (+10), the cycle button (+11), the distance (+12).
        kMark = 1410,
        kMarkStride = 13,
        kUndo = 1449,
        kRedo = 1450,
        kChapters = 1451,
        kCache = 1452,
        kRecall = 1453,
        kSwap = 1454,
        kCompact = 1455,
        kOriginal = 1456,
        kDeleteAll = 1457,
        kLoad = 1458,
        kSave = 1459,
        kSpinOffset = 1000,  // an edit's up-down
    };
    static constexpr const char* kNotFoundAskText = "Not found. Search opposite direction ?";
    static constexpr const char* kNotFoundText = "Not found.";

    // `file` null: no pulldown information file.
    PulldownTool(const ToolContext& context, INolPdnFile* file);

    Ci32& Model() { return *i32_; }
    // The detail report of the last "Detail..." (empty before one).
    const std::string& LastReport() const { return report_; }
    // The view's wait cursor around the rebuild (true: on).
    void OnBusy(std::function<void(bool)> busy) { busy_ = std::move(busy); }

    // The list's column widths, "i32 col wid 0" .. "i32 col wid 2" (110, 64 and 94 when missing
    // or 0); the window's own place is not kept.
    ToolWindowLayout StoredLayout() const override;
    void StoreLayout(const ToolWindowLayout& layout) override;
    // The window became active: the viewer shows its field window and the current point's
    // field again (another window may have moved it meanwhile).
    void Activated() override;

  protected:
    void OnInit() override;
    void OnCommand(int id) override;
    void OnSelection(int id) override;
    void OnChange(int id) override;
    void OnFocusLost(int id) override;
    bool OnSpin(int id, int delta) override;
    void OnMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;

  private:
    // The controls of one point (0: the point has none of that kind).
    struct PointControls {
        Ci32::PointId id;
        TimecodeFields field;
        int field1, back, forward, cycle, label, take, give, search;
    };
    void ShowRows();
    void ShowPoint();
    void ShowPoints();
    bool PointCommand(int id);
    const PointControls* PointOfField(int edit_id) const;
    void RunSearch(Ci32::Search kind);
    int SearchFields(int edit) const;
    void Load();
    void Save();

    ToolContext context_;
    std::unique_ptr<Ci32> i32_;
    std::vector<PointControls> points_;
    SliderSpinEdit pairing_, tolerance_;
    std::string report_;
    std::function<void(bool)> busy_;
};

}  // namespace analysis
