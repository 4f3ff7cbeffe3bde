// VbrTool.h - the bit allocation window as the setting dialog's tool: the controls of the
// window over a Cvbr (VbrWindow.h holds every rule), the item's video information file opened
// before it, the planner's reports shown as they arrive.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "TimecodeFields.h"
#include "ToolLaunch.h"
#include "VbrWindow.h"
#include "platform/ui/dialog.h"

namespace analysis {

// What a user is told when the item's video information file does not open.
inline constexpr const char16_t* kVinfoAdvice =
    u"The VBR window needs the item's video information file (.vaf). Encode the item once in "
    u"multipass VBR: that run writes the file, and the VBR window opens on it afterwards (with "
    u"\"Create new\" cleared, so that later runs keep what the window sets).";

// Opens the item's own video information file on `vinfo` (a file left open by an earlier
// launch, perhaps another item's, is closed first). False with `why` when it does not open.
bool OpenItemVinfo(INolVinfo& vinfo, JobItem& item, std::string& why);

// What a timecode dragged from a window carries: the private type of the application's timecode
// fields and the payload of a value (installed with the application's fields; without it the
// Pos field does not drag).
struct TimecodeDragFormat {
    std::string mime_type;
    std::function<std::string(uint32_t tc)> payload;
    // The timecode a payload of that type carries (nothing for one that is not a timecode).
    std::function<std::optional<uint32_t>(const std::string& payload)> read;
    // The application's timecode clipboard (0: empty): what a field copies and pastes.
    std::function<uint32_t()> clipboard;
    std::function<void(uint32_t tc)> set_clipboard;
};
TimecodeDragFormat& TimecodeDrags();

class VbrTool final : public nolui::DialogModel {
  public:
    enum : int {
        kGraph = 1266,
        kScaleMax = 1267,
        kScaleMin = 1268,
        kStatus = 1269,
        kFirstTc = 1270,  // 1270-1273: the first picture of the graph (read-only)
        kSlider = 1274,
        kLastTc = 1275,   // 1275-1278: the last picture of the graph (read-only)
        kBack10m = 1279,  // 1279-1286: the move buttons in Cvbr::Step order
        kPositionName = 1287,
        kAddPosition = 1288,
        kPositions = 1289,
        kDeletePosition = 1290,
        kDeleteAllPositions = 1291,
        kAvg = 1292,  // trackbar; its edit is + 1, the edit's arrows the edit + kSpinOffset
        kMin = 1294,
        kMax = 1296,
        kMix = 1298,
        kFileSize = 1300,
        kExcludeOut = 1301,
        kInFromPos = 1302,
        kIn = 1303,  // 1303-1306
        kMoveToIn = 1307,
        kOutFromPos = 1308,
        kOut = 1309,  // 1309-1312
        kMoveToOut = 1313,
        kLocalMin = 1314,
        kLocalMax = 1316,
        kLocalSet = 1318,
        kLocalReset = 1319,
        kLocalLock = 1320,
        kPos = 1321,    // 1321-1324 (read-only)
        kSetTc = 1325,  // 1325-1328
        kMoveToSet = 1329,
        kPrev = 1330,  // 1330-1333 (read-only)
        kMoveToPrev = 1334,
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
    // The model changed outside the controls (a click in the graph): the controls follow. The
    // edits of In, Out and Set are what those fields hold: the model takes them at each action.
    void ModelChanged() {
        ReadTypedFields();
        ShowAll();
    }
    // The timecode fields by their first edit, and the text "hh:mm:ss:ff" of their edits.
    static const std::array<TimecodeFields, 7>& Fields();
    std::u16string FieldText(int first) const;

    // Where the window was (x, y, width, height in screen pixels), kept in the registry as
    // "vbr_x", "vbr_y", "vbr_w" and "vbr_h": nothing when a value is missing or the place is
    // absurd (a view uses it only where a screen shows it).
    static std::optional<std::array<int, 4>> StoredPlace();
    static void StorePlace(const std::array<int, 4>& place);

    // How far a slider moves for an arrow key (line) and for Page Up/Down or a click beside
    // the handle (page): 100,000 and 1,000,000 bit/s for the rate sliders, 1 and 10 for V/C,
    // one GOP and a sixteenth of the file in whole GOPs for the position slider.
    struct SliderSteps {
        int line = 1;
        int page = 10;
    };
    SliderSteps StepsOf(int slider) const;

  protected:
    void OnInit() override;
    void OnCommand(int id) override;
    void OnChange(int id) override;
    void OnSelection(int id) override;
    void OnFocusLost(int id) override;
    bool OnSpin(int id, int delta) override;
    void OnMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;
    void OnDestroy() override;

  private:
    void ShowAll();
    void ShowPairs();
    void ShowFields();
    void ShowPositions();
    // The typed In, Out and Set timecodes into the model.
    void ReadTypedFields();
    bool OnFieldCommand(int id);

    ToolContext context_;
    INolVinfo& vinfo_;
    bool began_ = false;  // the window was made and its start ran
    std::unique_ptr<Cvbr> vbr_;
    std::function<void()> graph_changed_;
};

}  // namespace analysis
