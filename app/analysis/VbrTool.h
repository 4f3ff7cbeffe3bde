// VbrTool.h - the bit allocation window as the setting dialog's tool: the controls of the
// window over a Cvbr (VbrWindow.h holds every rule), the item's video information file opened
// before it, the planner's reports shown as they arrive.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ToolLaunch.h"
#include "VbrWindow.h"
#include "platform/ui/dialog.h"

namespace analysis {

// Opens the item's own video information file on `vinfo` (a file left open by an earlier
// launch, perhaps another item's, is closed first). False with `why` when it does not open.
bool OpenItemVinfo(INolVinfo& vinfo, JobItem& item, std::string& why);

// What a timecode dragged from a window carries: the private type of the application's timecode
// fields and the payload of a value (installed with the application's fields; without it the
// Pos field does not drag).
struct TimecodeDragFormat {
    std::string mime_type;
    std::function<std::string(uint32_t tc)> payload;
};
TimecodeDragFormat& TimecodeDrags();

class VbrTool final : public nolui::DialogModel {
  public:
    enum : int {
        kGraph = 1266,
        kScaleMax = 1267,
        kScaleMin = 1268,
        kStatus = 1269,
        kSlider = 1274,
        kBack10m = 1279,  // 1279-1286: the move buttons in Cvbr::Step order
        kAvg = 1292,      // trackbar; its edit is + 1, the edit's arrows the edit + kSpinOffset
        kMin = 1294,
        kMax = 1296,
        kMix = 1298,
        kFileSize = 1300,
        kExcludeOut = 1301,
        kLocalMin = 1314,
        kLocalMax = 1316,
        kLocalSet = 1318,
        kLocalReset = 1319,
        kLocalLock = 1320,
        kPos = 1321,
        kRateLine = 1335,
        kQuantiserLine = 1336,
        kPicture = 1337,
        kScaleButtons = 1338,  // 1338-1343: top -, top +, both down, both up, "#1", "#2"
        kModeRate = 1344,
        kModeQuantiser = 1345,
        kBottomMinus = 1346,
        kBottomPlus = 1347,
        kToStart = 1348,
        kToEnd = 1349,
    };
    static constexpr int kSpinOffset = 1000;

    // Over `vinfo`, open on the item's file; `queue` carries the planner's reports.
    VbrTool(const ToolContext& context, INolVinfo& vinfo, nolui::PostQueue& queue);
    ~VbrTool() override;

    Cvbr& Model() { return *vbr_; }
    const Cvbr& Model() const { return *vbr_; }
    // The graph changed (the view repaints it).
    void OnGraphChanged(std::function<void()> changed) { graph_changed_ = std::move(changed); }
    // The Pos field's timecode (what a drag from it carries).
    uint32_t PosTimecode() const { return vbr_->FieldValue(Cvbr::Field::Pos); }
    // The model changed outside the controls (a click in the graph): the controls follow.
    void ModelChanged() { ShowAll(); }

  protected:
    void OnInit() override;
    void OnCommand(int id) override;
    void OnChange(int id) override;
    void OnFocusLost(int id) override;
    bool OnSpin(int id, int delta) override;
    void OnDestroy() override;

  private:
    void ShowAll();
    void ShowPairs();

    ToolContext context_;
    std::unique_ptr<Cvbr> vbr_;
    std::function<void()> graph_changed_;
};

}  // namespace analysis
