// The sequence display extension dialogs over a job item: the full one (`Csde`, every value) and
// the small one (`Csde1`, automatic configuration only), with the routine that runs them in turn.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "JobItem.h"
#include "platform/ui/dialog.h"

namespace lumo {

// The end code with which one of the two dialogs asks for the other in its place.
inline constexpr int kShowOtherDialog = 100;

namespace sde_id {
inline constexpr int kVideoFormat = 1527;
inline constexpr int kColourDescription = 1528;
inline constexpr int kColourPrimaries = 1529;
inline constexpr int kTransfer = 1530;
inline constexpr int kMatrixCoefficients = 1531;
inline constexpr int kDisplayWidth = 1532;
inline constexpr int kDisplayHeight = 1533;
inline constexpr int kAuto = 1534;
}  // namespace sde_id

// The item's seven display extension values, in one record.
struct DisplayExtensionValues {
    int32_t video_format = 0;
    int32_t display_w = 0;
    int32_t display_h = 0;
    int32_t color_description = 0;
    int32_t color_primaries = 0;
    int32_t transfer_characteristics = 0;
    int32_t matrix_coefficients = 0;

    static DisplayExtensionValues Of(const JobItem& item);
    void WriteTo(JobItem& item) const;
};

// The texts of the four lists, index = code.
const std::vector<std::u16string>& VideoFormatNames();
const std::vector<std::u16string>& ColourPrimariesNames();
const std::vector<std::u16string>& TransferNames();
const std::vector<std::u16string>& MatrixCoefficientNames();

class Csde final : public nolui::DialogModel {
  public:
    explicit Csde(JobItem& item);
    const DisplayExtensionValues& values() const { return work_; }

  protected:
    void OnInit() override;
    void OnCommand(int id) override;
    void OnSelection(int id) override;
    void OnChange(int id) override;
    void OnFocusLost(int id) override;

  private:
    void ShowCodes(bool on);
    JobItem& item_;
    DisplayExtensionValues work_;
    bool width_modified_ = false;
    bool height_modified_ = false;
};

class Csde1 final : public nolui::DialogModel {
  public:
    explicit Csde1(JobItem& item);

  protected:
    void OnInit() override;
    void OnCommand(int id) override;

  private:
    JobItem& item_;
};

// Runs the full dialog while the item's configuration is the user's own, else the small one,
// handing over between them until one ends. Cancel (or a dialog that cannot be shown) puts
// `ve_seq_dpy_ext_custom_config` back and answers 0; OK answers 1.
int RunDisplayExtension(JobItem& item, HWND owner);

}  // namespace lumo
