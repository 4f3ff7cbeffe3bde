// The "Video settings" dialog (`Cvset`) over one job item: GOP structure, sequence switches,
// luminance range, quantiser scale type, offset line and packet size, and the door to the
// matrix dialog and the display extension dialogs. OK writes into the item; Cancel restores what
// the display extension dialogs wrote.
#pragma once

#include "DisplayExtension.h"
#include "JobItem.h"
#include "MatrixSet.h"
#include "platform/ui/dialog.h"

namespace lumo {

namespace vset_id {
inline constexpr int kGopText = 1132;
inline constexpr int kM = 1133;
inline constexpr int kNM = 1134;
inline constexpr int kGopHeader = 1135;
inline constexpr int kSeqHeader = 1136;
inline constexpr int kSeqEnd = 1137;
inline constexpr int kLastI = 1138;
inline constexpr int kMultiangle = 1139;
inline constexpr int kClosedGops = 1140;
inline constexpr int kFixedGop = 1141;
inline constexpr int kEqualGop = 1142;
inline constexpr int kNoMatrixSwitch = 1143;
inline constexpr int kPanscan = 1144;
inline constexpr int kTopFirst = 1145;
inline constexpr int kOffsetLine = 1146;
inline constexpr int kLum16 = 1147;
inline constexpr int kLum0 = 1148;
inline constexpr int kLinear = 1149;
inline constexpr int kNonlinear = 1150;
inline constexpr int kMatrices = 1151;
inline constexpr int kPacket = 1153;
// The up-down of an edit has the edit's id + 1000.
inline constexpr int kSpinOffset = 1000;
}  // namespace vset_id

// The picture pattern of `reps` GOPs: "/" and `k` sub-sequences of "I" followed by `nm` groups of
// (m - 1) "B" and a "P", each cut to m * nm characters; as many GOPs as fit 158 characters.
std::u16string GopPatternText(int m, int nm, int multiplier);

class Cvset final : public nolui::DialogModel {
  public:
    explicit Cvset(JobItem& item);

    // An up-down's proposal of `delta` (a packet-size step is 128): false when refused, the
    // value then unchanged.
    bool Spin(int updown_id, int delta);
    // The step of each up-down.
    static int SpinStep(int updown_id);

    int m() const { return m_; }
    int nm() const { return nm_; }
    int multiplier() const { return mult_; }
    int limit() const { return limit_; }
    const MatrixSet& matrices() const { return mats_; }

  protected:
    void OnInit() override;
    void OnCommand(int id) override;
    void OnChange(int id) override;
    void OnFocusLost(int id) override;

  private:
    void SetStructure(int id, int value);
    void ShowGop();
    void Apply();
    int* ValueOf(int edit_id);
    void Bounds(int edit_id, int* lo, int* hi) const;

    JobItem& item_;
    int m_ = 1, nm_ = 1, mult_ = 1, limit_ = 1, seq_ = 1, packet_ = 2048;
    bool structure_changed_ = false;
    MatrixSet mats_;
    DisplayExtensionValues dpy_;
    int32_t dpy_custom_ = 0;
    std::vector<int> modified_;
};

// Runs the video settings dialog on `item` (the entry of the setting dialogs' "Advanced..."
// button); returns its end code.
int RunVideoSettings(JobItem& item, HWND owner);

}  // namespace lumo
