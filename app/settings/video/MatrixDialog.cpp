// MatrixDialog.cpp - the quantiser matrix dialog and its presets.
#include "MatrixDialog.h"

#include <algorithm>
#include <cstring>

#include "FieldText.h"
#include "NolLumo.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/ports.h"

namespace lumo {

using namespace qmat_id;

namespace {

// Drives a dialog that edits two 8x8 matrices in a working copy, next to a preset list whose first
// rows are built in and whose later rows come from the registry. A typed cell, a mirror or a
// transpose changes the working copy first and then refreshes what depends on it; picking a preset
// goes the other way and overwrites the copy. Combo box rows and entries of presets_ share one
// index, so each must be added or removed with the other. Saving and deleting change the registry
// first and the list only after that succeeded.
constexpr int kMinCell = 8;
constexpr int kCellLimit = 128;  // typed numbers from here lose their last digit
constexpr size_t kNameChars = 255;

std::u16string Replace(std::u16string pattern, const std::u16string& name) {
    const size_t at = pattern.find(u"%s");
    if (at != std::u16string::npos) pattern.replace(at, 2, name);
    return pattern;
}

std::u16string Lower(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return s;
}

int MatrixOfButton(int id) { return id >= kInterUpperToLower ? 1 : 0; }

}  // namespace

Cqmat::Cqmat(const MatrixSet& set) : DialogModel(u"Quantizer Matrices setting"), current_(set) {
    using nolui::ControlKind;
    current_.RecomputeFlags();
    Add(kIntraLabel, ControlKind::kStaticText, u"Intra");
    Add(kInterLabel, ControlKind::kStaticText, u"Non intra");
    for (int which = 0; which < 2; ++which)
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) Add(Cell(which, r, c), ControlKind::kNumberEdit).limit = 3;
    Add(kIntraUpperToLower, ControlKind::kIconButton).icon = "qmat-upper-to-lower";
    Add(kIntraLowerToUpper, ControlKind::kIconButton).icon = "qmat-lower-to-upper";
    Add(kIntraTranspose, ControlKind::kPushButton, u"&Transpose");
    Add(kInterUpperToLower, ControlKind::kIconButton).icon = "qmat-upper-to-lower";
    Add(kInterLowerToUpper, ControlKind::kIconButton).icon = "qmat-lower-to-upper";
    Add(kInterTranspose, ControlKind::kPushButton, u"T&ranspose");
    Add(kPresetLabel, ControlKind::kStaticText, u"&Preset");
    Add(kPreset, ControlKind::kComboBox).editable = true;
    Add(kSave, ControlKind::kPushButton, u"&Save...");
    Add(kDelete, ControlKind::kPushButton, u"&Delete");
    Add(IDOK, ControlKind::kPushButton, u"OK");
    Add(IDCANCEL, ControlKind::kPushButton, u"Cancel");
}

// The two blocks of 64 ids adjoin (1166 + 64 = 1230), so one range from 1166 to 1293 covers both
// grids.
bool Cqmat::IsCell(int id) { return id >= kFirstIntraCell && id < kFirstInterCell + 64; }

void Cqmat::OnInit() {
    // While this is false OnChange ignores cells, so text written during setup can neither mark a
    // cell as edited nor alter the matrices.
    initialised_ = false;
    presets_.clear();
    ClearRows(kPreset);
    // Built-in sets go in first, which lets Save and Delete recognise them by a row number below
    // kBuiltInMatrixSets.
    for (const NamedMatrixSet& s : BuiltInMatrixSets()) {
        presets_.push_back(s.set);
        AddRow(kPreset, s.name);
    }
    LoadUserSets();
    ShowCells();
    MatchPresets();
    SetButtons();
    Enable(IDOK, true);
    Enable(kSave, false);
    initialised_ = true;
}

void Cqmat::LoadUserSets() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kQmatKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    // A value that is too large, of another type or not exactly 130 bytes is passed over and the
    // scan goes on. Other errors end it, keeping the sets read so far.
    for (DWORD index = 0;; ++index) {
        char name[1024];
        DWORD name_chars = sizeof name;
        BYTE data[MatrixSet::kBytes];
        DWORD type = 0;
        DWORD size = sizeof data;
        const LSTATUS st = RegEnumValue(key, index, name, &name_chars, nullptr, &type, data, &size);
        if (st == ERROR_NO_MORE_ITEMS) break;
        if (st != ERROR_SUCCESS && st != ERROR_MORE_DATA) break;
        if (st != ERROR_SUCCESS || type != REG_BINARY || size != MatrixSet::kBytes) continue;
        MatrixSet set;
        std::memcpy(set.bytes.data(), data, MatrixSet::kBytes);
        // The flags decide which buttons are live: trust the bytes, not the stored flags.
        set.RecomputeFlags();
        presets_.push_back(set);
        AddRow(kPreset, Utf8ToUtf16(std::string_view(name, name_chars)));
    }
    RegCloseKey(key);
}

void Cqmat::ShowCells() {
    for (int which = 0; which < 2; ++which)
        for (int i = 0; i < 64; ++i)
            SetText(Cell(which, i / 8, i % 8),
                    Utf8ToUtf16(std::to_string(int(current_.Matrix(which)[i]))));
}

// The three buttons of a matrix have consecutive ids, so the loop covers both mirrors and the
// transpose. They are live only for an asymmetric matrix, as none of them would change a symmetric
// one.
void Cqmat::SetButtons() {
    for (int which = 0; which < 2; ++which) {
        const bool on = current_.Flag(which) == 0;
        const int first = which ? kInterUpperToLower : kIntraUpperToLower;
        for (int id = first; id < first + 3; ++id) Enable(id, on);
    }
}

void Cqmat::ClearPreset() {
    SetSelection(kPreset, -1);
    SetText(kPreset, u"");
}

// The first preset with equal matrices is shown, so among duplicates the lowest row wins. Without
// a match the name goes blank and nothing can be deleted.
void Cqmat::MatchPresets() {
    for (size_t i = 0; i < presets_.size(); ++i) {
        if (!presets_[i].SameMatrices(current_)) continue;
        SetSelection(kPreset, int(i));
        Enable(kSave, false);
        Enable(kDelete, int(i) >= kBuiltInMatrixSets);
        return;
    }
    ClearPreset();
    Enable(kSave, true);
    Enable(kDelete, false);
}

// The id minus the grid's first id is the raster index: 1239 - 1230 = 9, which is row 1, column 1.
// Retyping the stored number returns early and leaves buttons and preset alone. Otherwise the flag
// is recomputed before SetButtons, which reads it.
void Cqmat::CellEdited(int id, int value) {
    const int which = id >= kFirstInterCell ? 1 : 0;
    uint8_t& stored = current_.Matrix(which)[id - (which ? kFirstInterCell : kFirstIntraCell)];
    if (stored == value) return;
    stored = uint8_t(value);
    current_.Flag(which) = IsSymmetric(current_.Matrix(which)) ? 1 : 0;
    SetButtons();
    MatchPresets();
}

void Cqmat::OnChange(int id) {
    if (id == kPreset) {
        // The user types a name: the list's selection no longer stands for the text.
        SetSelection(kPreset, -1);
        Enable(kSave, !Text(kPreset).empty());
        return;
    }
    if (!IsCell(id) || !initialised_) return;
    modified_.insert(id);
    int value = DigitsValue(Text(id));
    // 127 is kept, while 128 becomes 12 in both the field and the matrix.
    if (value >= kCellLimit) {
        value /= 10;
        SetText(id, Utf8ToUtf16(std::to_string(value)));
    }
    CellEdited(id, value);
}

void Cqmat::OnFocusLost(int id) {
    if (id == kPreset) {
        if (Selection(kPreset) < 0) MatchPresets();
        return;
    }
    // Erasing the mark also tells whether the cell was edited at all. The minimum waits until here
    // because typing 16 passes through 1, which OnChange has to accept; a cell left at 5 or empty
    // becomes 8.
    if (!IsCell(id) || modified_.erase(id) == 0) return;
    if (DigitsValue(Text(id)) < kMinCell) {
        SetText(id, Utf8ToUtf16(std::to_string(kMinCell)));
        CellEdited(id, kMinCell);
    }
}

void Cqmat::OnSelection(int id) {
    if (id != kPreset) return;
    const int row = Selection(kPreset);
    if (row < 0 || size_t(row) >= presets_.size()) return;
    current_ = presets_[size_t(row)];
    ShowCells();
    SetButtons();
    Enable(kSave, false);
    Enable(kDelete, row >= kBuiltInMatrixSets);
}

// Walks the 28 cells above the diagonal and copies each to or from its mirror; for r = 1, c = 3
// the pair is index 11 and index 25. The result is symmetric by construction, so the flag is set
// without a test and this matrix's three buttons go dead.
void Cqmat::Mirror(int which, bool upper_to_lower) {
    uint8_t* m = current_.Matrix(which);
    for (int r = 0; r < 8; ++r)
        for (int c = r + 1; c < 8; ++c) {
            if (upper_to_lower)
                m[c * 8 + r] = m[r * 8 + c];
            else
                m[r * 8 + c] = m[c * 8 + r];
        }
    current_.Flag(which) = 1;
    ShowCells();
    SetButtons();
    MatchPresets();
}

// Flag and buttons are left alone because swapping across the diagonal cannot make an asymmetric
// matrix symmetric, or the reverse.
void Cqmat::Transpose(int which) {
    uint8_t* m = current_.Matrix(which);
    for (int r = 0; r < 8; ++r)
        for (int c = r + 1; c < 8; ++c) std::swap(m[r * 8 + c], m[c * 8 + r]);
    ShowCells();
    MatchPresets();
}

int Cqmat::Ask(const std::u16string& text, unsigned style) {
    return nolui::MessageBox(Window(), text, nol.version.name, style);
}

void Cqmat::Save() {
    // A selected row means the text still stands for a listed preset, so only a freshly typed name
    // goes on.
    if (Selection(kPreset) >= 0 || Text(kPreset).empty()) return;
    std::u16string name = Text(kPreset);
    if (name.size() > kNameChars) name.resize(kNameChars);
    int found = -1;
    // Registry value names ignore case, so a name that differs only in the case of A to Z counts
    // as the same preset.
    for (size_t i = 0; i < RowCount(kPreset); ++i)
        if (Lower(RowText(kPreset, int(i))) == Lower(name)) {
            found = int(i);
            break;
        }
    if (found >= 0 && found < kBuiltInMatrixSets) {
        Ask(Replace(u"'%s' is reserved. Please use another name.", name), MB_ICONWARNING);
        ClearPreset();
        return;
    }
    if (found >= 0 && Ask(Replace(u"'%s' already exists. Do you want to replace it ?", name),
                          MB_ICONQUESTION | MB_YESNO) != IDYES)
        return;
    HKEY key = nullptr;
    LSTATUS st =
        RegCreateKeyEx(HKEY_CURRENT_USER, kQmatKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &key, nullptr);
    if (st == ERROR_SUCCESS) {
        // A replacement keeps the spelling already in the list, so row and value name stay the
        // same.
        const std::string narrow = Utf16ToUtf8(found >= 0 ? RowText(kPreset, found) : name);
        st = RegSetValueEx(key, narrow.c_str(), 0, REG_BINARY, current_.bytes.data(),
                           MatrixSet::kBytes);
        RegCloseKey(key);
    }
    if (st != ERROR_SUCCESS) {
        // The list shows only what the registry holds.
        Ask(u"The matrices could not be saved in HKEY_CURRENT_USER\\" + Utf8ToUtf16(kQmatKey) +
                u":\n" + Utf8ToUtf16(GetSystemErrorText(DWORD(st))),
            MB_ICONWARNING);
        return;
    }
    if (found >= 0) {
        presets_[size_t(found)] = current_;
        SetSelection(kPreset, found);
    } else {
        presets_.push_back(current_);
        SetSelection(kPreset, AddRow(kPreset, name));
    }
    Enable(kSave, false);
    Enable(kDelete, true);
}

void Cqmat::Delete() {
    const int row = Selection(kPreset);
    // This also covers -1, the state without a selection.
    if (row < kBuiltInMatrixSets) return;
    const std::u16string name = RowText(kPreset, row);
    if (Ask(Replace(u"Are you sure you want to delete '%s' ?", name), MB_ICONQUESTION | MB_YESNO) !=
        IDYES)
        return;
    HKEY key = nullptr;
    LSTATUS st = RegOpenKeyEx(HKEY_CURRENT_USER, kQmatKey, 0, KEY_READ | KEY_SET_VALUE, &key);
    if (st == ERROR_SUCCESS) {
        st = RegDeleteValue(key, Utf16ToUtf8(name).c_str());
        RegCloseKey(key);
        // A value already gone is what was asked for.
        if (st == ERROR_FILE_NOT_FOUND) st = ERROR_SUCCESS;
    }
    if (st != ERROR_SUCCESS) {
        Ask(u"'" + name + u"' could not be deleted from HKEY_CURRENT_USER\\" +
                Utf8ToUtf16(kQmatKey) + u":\n" + Utf8ToUtf16(GetSystemErrorText(DWORD(st))),
            MB_ICONWARNING);
        return;
    }
    // Row and entry go together so that later rows still match their index. The deleted preset's
    // matrices stay in the cells as the working copy.
    RemoveRow(kPreset, row);
    presets_.erase(presets_.begin() + row);
    ClearPreset();
    Enable(kDelete, false);
}

void Cqmat::OnCommand(int id) {
    switch (id) {
        case kIntraUpperToLower:
        case kInterUpperToLower:
            Mirror(MatrixOfButton(id), true);
            break;
        case kIntraLowerToUpper:
        case kInterLowerToUpper:
            Mirror(MatrixOfButton(id), false);
            break;
        case kIntraTranspose:
        case kInterTranspose:
            Transpose(MatrixOfButton(id));
            break;
        case kSave:
            Save();
            break;
        case kDelete:
            Delete();
            break;
        default:
            DialogModel::OnCommand(id);
            break;
    }
}

}  // namespace lumo
