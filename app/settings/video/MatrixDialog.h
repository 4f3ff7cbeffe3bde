// The "Quantizer Matrices setting" dialog (`Cqmat`): two 8x8 grids of cells, the mirror and
// transpose buttons of each, and the preset list of built-in and user matrix sets (user sets are
// REG_BINARY values of 130 bytes under HKCU "...\Qmat").
#pragma once

#include <set>
#include <string>
#include <vector>

#include "MatrixSet.h"
#include "platform/ui/dialog.h"

namespace lumo {

namespace qmat_id {
inline constexpr int kIntraLabel = 1154;
inline constexpr int kInterLabel = 1155;
inline constexpr int kIntraUpperToLower = 1156;
inline constexpr int kIntraLowerToUpper = 1157;
inline constexpr int kIntraTranspose = 1158;
inline constexpr int kInterUpperToLower = 1159;
inline constexpr int kInterLowerToUpper = 1160;
inline constexpr int kInterTranspose = 1161;
inline constexpr int kPresetLabel = 1162;
inline constexpr int kPreset = 1163;
inline constexpr int kDelete = 1164;
inline constexpr int kSave = 1165;
inline constexpr int kFirstIntraCell = 1166;
inline constexpr int kFirstInterCell = 1230;
// The cell of matrix `which` (0 intra, 1 non-intra) at row r, column c.
constexpr int Cell(int which, int r, int c) {
    return (which ? kFirstInterCell : kFirstIntraCell) + 8 * r + c;
}
}  // namespace qmat_id

// The registry key of the user sets, under HKCU.
inline constexpr const char* kQmatKey = "Software\\Orvane\\Veltrane Encoder Lumo\\Qmat";

class Cqmat final : public nolui::DialogModel {
  public:
    // Works on a copy of `set`; its symmetry flags are recomputed.
    explicit Cqmat(const MatrixSet& set);

    const MatrixSet& matrices() const { return current_; }
    // The preset list, parallel to the combo box's rows.
    const std::vector<MatrixSet>& presets() const { return presets_; }

  protected:
    void OnInit() override;
    void OnCommand(int id) override;
    void OnChange(int id) override;
    void OnSelection(int id) override;
    void OnFocusLost(int id) override;

  private:
    static bool IsCell(int id);
    void ShowCells();
    void SetButtons();
    void MatchPresets();
    void ClearPreset();
    void CellEdited(int id, int value);
    void Mirror(int which, bool upper_to_lower);
    void Transpose(int which);
    void LoadUserSets();
    void Save();
    void Delete();
    int Ask(const std::u16string& text, unsigned style);

    MatrixSet current_;
    std::vector<MatrixSet> presets_;
    std::set<int> modified_;
    bool initialised_ = false;
};

}  // namespace lumo
