// AreaDialog.h - the "Area setting" dialog (126) as a model: the source region of the picture
// that is encoded and where it lands in the output frame, with their margins and zoom factors,
// the interpolation of the resize, progressive frames, mirroring and the line offset. It works
// on a copy of the values; Values() is what it ended with.
#pragma once

#include <set>

#include "SettingRules.h"
#include "platform/ui/dialog.h"

namespace settings {

class CSetRoi final : public nolui::DialogModel {
  public:
    // separator: the thousands separator of the numbers shown (0: none).
    CSetRoi(const AreaValues& values, char16_t separator);

    const AreaValues& Values() const { return v_; }

  protected:
    void OnInit() override;
    void OnCommand(int id) override;
    void OnChange(int id) override;
    void OnSelection(int id) override;
    void OnFocusLost(int id) override;

  private:
    void ShowNumber(int id, int64_t value);
    void ShowMargins(bool source);
    void ShowZoom(bool horizontal);
    void ShowFieldOrder();
    void RegionTyped(int id);

    AreaValues v_;
    char16_t separator_;
    std::set<int> modified_;  // region edits typed into since they last lost the focus
};

// The interpolation values in the order of the list (positions 0-5).
inline constexpr int kInterpolationValues[] = {1, 2, 4, 5, 6, 16};

}  // namespace settings
