// The quantiser matrix dialog as a model: the preset list, cell editing, mirror and transpose,
// and user sets saved in and deleted from a registry of the test's own (judged by its values).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "MatrixDialog.h"
#include "NolMatrices.h"
#include "lumo_test_support.h"
#include "platform/registry.h"
#include "platform/ui/modal.h"

namespace {

using namespace lumo;
using namespace lumo::qmat_id;
using lumo_test::RecordingBoxes;
using lumo_test::ScopedRegistry;
using lumo_test::ScratchDir;

// Drives the quantiser matrix dialog without a window: a Cqmat is built over a matrix set, Begin
// fills its controls, and Type, Click, Choose and LeaveFocus stand for the user. Results are read
// back from the control texts, the dialog's matrices and the values under kQmatKey. A
// ScopedRegistry comes before the dialog, because Begin lists the stored user sets after the five
// built-in ones, which makes row 5 the first user set. Where a message box is expected, a
// RecordingBoxes object catches it and supplies the answer.
MatrixSet Standard() { return MakeMatrixSet(nol_default_intra_matrix, nol_ramp_inter_matrix); }

// Asks for the size first and then for the data. A missing key, a missing value and a value of no
// bytes look the same to the caller: an empty vector.
std::vector<BYTE> StoredValue(const char* name, DWORD* type = nullptr) {
    HKEY key = nullptr;
    std::vector<BYTE> data;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kQmatKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return data;
    DWORD t = 0, size = 0;
    if (RegQueryValueEx(key, name, nullptr, &t, nullptr, &size) == ERROR_SUCCESS) {
        data.resize(size);
        RegQueryValueEx(key, name, nullptr, &t, data.data(), &size);
    }
    if (type) *type = t;
    RegCloseKey(key);
    return data;
}

void StoreValue(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kQmatKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// A matrix set that matches no built-in one.
MatrixSet Odd() {
    MatrixSet s = Standard();
    // Cell (0,1) becomes 40 while its mirror (1,0) keeps the standard value, so the first matrix
    // is not symmetric.
    s.Matrix(0)[1] = 40;
    s.RecomputeFlags();
    return s;
}

TEST(MatrixDialog, DefaultsSelectTheStandardSetting) {
    ScopedRegistry reg;
    Cqmat d(Standard());
    d.Begin(nullptr);
    EXPECT_EQ(d.Selection(kPreset), 0);
    EXPECT_EQ(d.Text(kPreset), u"Standard setting");
    EXPECT_FALSE(d.Enabled(kSave));
    EXPECT_FALSE(d.Enabled(kDelete));
    // The mirror and transpose buttons are on for a matrix that is not symmetric. The standard
    // intra matrix is not; the inter ramp is, so its three buttons are grey.
    for (int id : {kIntraUpperToLower, kIntraLowerToUpper, kIntraTranspose})
        EXPECT_TRUE(d.Enabled(id));
    for (int id : {kInterUpperToLower, kInterLowerToUpper, kInterTranspose})
        EXPECT_FALSE(d.Enabled(id));
    EXPECT_EQ(d.Text(Cell(0, 7, 7)), u"83");
    EXPECT_EQ(d.Text(Cell(1, 7, 7)), u"33");
    EXPECT_EQ(d.RowCount(kPreset), 5u);
}

TEST(MatrixDialog, BuiltInSetsFollowTheirTables) {
    const auto& sets = BuiltInMatrixSets();
    ASSERT_EQ(sets.size(), 5u);
    EXPECT_EQ(sets[1].set.Matrix(1)[63], 16);
    EXPECT_EQ(sets[2].set.Matrix(0)[6 * 8], 28);
    EXPECT_EQ(sets[3].set.Matrix(0)[5], 27);
    EXPECT_EQ(sets[3].set.Matrix(0)[6], 99);
    EXPECT_EQ(sets[3].set.Matrix(1)[7 * 8 + 7], 99);
    EXPECT_EQ(sets[4].set.Matrix(0)[3], 22);
    EXPECT_EQ(sets[4].set.Matrix(0)[4], 99);
    EXPECT_EQ(sets[4].set.Flag(0) + sets[4].set.Flag(1), 0);
    EXPECT_TRUE(IsSymmetric(nol_ramp_inter_matrix));
}

TEST(MatrixDialog, TypedCellsLoseDigitsAndEmptyCellsBecomeEight) {
    ScopedRegistry reg;
    Cqmat d(Standard());
    d.Begin(nullptr);
    const int cell = Cell(0, 2, 3);
    // 300 is more than a byte holds, so the cell keeps 30, and the matrix has the new value at
    // once, before the focus leaves.
    d.Type(cell, u"300");
    EXPECT_EQ(d.Text(cell), u"30");
    EXPECT_EQ(d.matrices().Matrix(0)[2 * 8 + 3], 30);
    // An edited built-in set: no selection, Save on.
    EXPECT_EQ(d.Selection(kPreset), -1);
    EXPECT_TRUE(d.Enabled(kSave));
    d.LeaveFocus(cell);
    EXPECT_EQ(d.Text(cell), u"30");
    d.Type(cell, u"");
    d.LeaveFocus(cell);
    EXPECT_EQ(d.Text(cell), u"8");
    EXPECT_EQ(d.matrices().Matrix(0)[2 * 8 + 3], 8);
    // Typing the old value back matches the preset again.
    d.Type(cell, u"27");
    EXPECT_EQ(d.Selection(kPreset), 0);
    EXPECT_FALSE(d.Enabled(kSave));
}

TEST(MatrixDialog, MirrorMakesSymmetricAndAnOffDiagonalEditUndoesIt) {
    ScopedRegistry reg;
    Cqmat d(Odd());
    d.Begin(nullptr);
    EXPECT_TRUE(d.Enabled(kIntraUpperToLower));
    // The 40 at (0,1) is copied to (1,0). With both halves equal the flag becomes 1 and the three
    // buttons, which would change nothing, go grey.
    d.Click(kIntraUpperToLower);
    EXPECT_EQ(d.matrices().Matrix(0)[1 * 8 + 0], 40);
    EXPECT_EQ(d.Text(Cell(0, 1, 0)), u"40");
    EXPECT_EQ(d.matrices().Flag(0), 1);
    for (int id : {kIntraUpperToLower, kIntraLowerToUpper, kIntraTranspose})
        EXPECT_FALSE(d.Enabled(id));
    d.Type(Cell(0, 3, 5), u"50");
    EXPECT_EQ(d.matrices().Flag(0), 0);
    for (int id : {kIntraUpperToLower, kIntraLowerToUpper, kIntraTranspose})
        EXPECT_TRUE(d.Enabled(id));
    // Lower onto upper, then transpose of a symmetric-looking swap.
    d.Click(kIntraLowerToUpper);
    EXPECT_EQ(d.matrices().Matrix(0)[3 * 8 + 5], d.matrices().Matrix(0)[5 * 8 + 3]);
    // The mirroring made the matrix symmetric and the transpose button grey. An edit of (0,7)
    // alone breaks the symmetry again, so the following click has a button to act on.
    d.Type(Cell(0, 0, 7), u"90");
    d.Click(kIntraTranspose);
    EXPECT_EQ(d.matrices().Matrix(0)[7 * 8 + 0], 90);
    EXPECT_EQ(d.Text(Cell(0, 7, 0)), u"90");
}

TEST(MatrixDialog, ChoosingAPresetCopiesItWithItsFlags) {
    ScopedRegistry reg;
    Cqmat d(Standard());
    d.Begin(nullptr);
    d.Choose(kPreset, 4);
    EXPECT_EQ(d.matrices().Matrix(0)[4], 99);
    EXPECT_EQ(d.Text(Cell(1, 0, 7)), u"99");
    EXPECT_TRUE(d.Enabled(kInterTranspose));
    EXPECT_FALSE(d.Enabled(kDelete));
}

TEST(MatrixDialog, SaveAddsSelectsAndWrites130Bytes) {
    ScopedRegistry reg;
    Cqmat d(Odd());
    d.Begin(nullptr);
    EXPECT_EQ(d.Selection(kPreset), -1);
    EXPECT_FALSE(d.Enabled(kSave)) << "no name typed yet";
    d.Type(kPreset, u"Mine");
    EXPECT_TRUE(d.Enabled(kSave));
    d.Click(kSave);
    EXPECT_EQ(d.RowCount(kPreset), 6u);
    EXPECT_EQ(d.Selection(kPreset), 5);
    EXPECT_TRUE(d.Enabled(kDelete));
    EXPECT_FALSE(d.Enabled(kSave));
    DWORD type = 0;
    const std::vector<BYTE> stored = StoredValue("Mine", &type);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(stored.size(), 130u);
    EXPECT_EQ(std::memcmp(stored.data(), d.matrices().bytes.data(), 130), 0);
    // The 130 bytes are 64 cells, a flag, 64 cells and a flag: offset 1 is intra cell (0,1), 64
    // the intra flag, 0 after the edit, and 129 the inter flag, 1 for the symmetric ramp.
    EXPECT_EQ(stored[1], 40);
    EXPECT_EQ(stored[64], 0);
    EXPECT_EQ(stored[129], 1);
}

TEST(MatrixDialog, ReservedNamesAreRefusedInAnyCase) {
    ScopedRegistry reg;
    RecordingBoxes boxes;
    Cqmat d(Odd());
    d.Begin(nullptr);
    d.Type(kPreset, u"mpeg STANDARD");
    d.Click(kSave);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "'mpeg STANDARD' is reserved. Please use another name.");
    EXPECT_EQ(d.RowCount(kPreset), 5u);
    EXPECT_EQ(d.Selection(kPreset), -1);
    EXPECT_TRUE(StoredValue("mpeg STANDARD").empty());
}

TEST(MatrixDialog, AnExistingNameIsReplacedInPlaceOnlyOnYes) {
    ScopedRegistry reg;
    MatrixSet first = Odd();
    StoreValue("Mine", REG_BINARY, first.bytes.data(), 130);
    StoreValue("Other", REG_BINARY, first.bytes.data(), 130);
    // No must come before Yes: both rounds use the same registry, and after a Yes the stored byte
    // is 20, where the No round expects 16.
    for (int answer : {IDNO, IDYES}) {
        RecordingBoxes boxes;
        boxes.answer = answer;
        MatrixSet changed = Odd();
        // (0,0) lies on the diagonal, so the flags stay right without recomputing. The change also
        // keeps the set from matching a stored one, which leaves no row selected and Save usable
        // once a name is typed.
        changed.Matrix(1)[0] = 20;
        Cqmat d(changed);
        d.Begin(nullptr);
        ASSERT_EQ(d.RowCount(kPreset), 7u);
        d.Type(kPreset, u"Mine");
        d.Click(kSave);
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text, "'Mine' already exists. Do you want to replace it ?");
        EXPECT_EQ(d.RowCount(kPreset), 7u);
        EXPECT_EQ(StoredValue("Mine").at(65), answer == IDYES ? 20 : 16);
        if (answer == IDYES) {
            EXPECT_EQ(d.Selection(kPreset), 5);
            EXPECT_EQ(d.presets()[5].Matrix(1)[0], 20);
        }
    }
}

TEST(MatrixDialog, ValuesOfAnotherTypeOrSizeAreSkipped) {
    ScopedRegistry reg;
    MatrixSet set = Odd();
    set.Flag(0) = 1;  // a stored flag that the bytes contradict
    StoreValue("a first", REG_BINARY, set.bytes.data(), 130);
    StoreValue("b short", REG_BINARY, set.bytes.data(), 129);
    StoreValue("c text", REG_SZ, "x", 2);
    StoreValue("d long", REG_BINARY, std::vector<BYTE>(131, 20).data(), 131);
    StoreValue("e last", REG_BINARY, Standard().bytes.data(), 130);
    Cqmat d(set);
    d.Begin(nullptr);
    // Of the five values two are REG_BINARY and exactly 130 bytes long, so the list has 5 + 2
    // rows; 129 and 131 bytes are refused alike.
    ASSERT_EQ(d.RowCount(kPreset), 7u);
    EXPECT_EQ(d.RowText(kPreset, 5), u"a first");
    EXPECT_EQ(d.RowText(kPreset, 6), u"e last");
    EXPECT_EQ(d.Selection(kPreset), 5);
    // The flag is worked out again from the cells: 40 at (0,1) against a different mirror cell
    // gives 0, whatever was stored.
    EXPECT_EQ(d.presets()[5].Flag(0), 0);
    EXPECT_TRUE(d.Enabled(kIntraUpperToLower));
}

TEST(MatrixDialog, DeleteAsksAndRemovesOnlyAUserSet) {
    ScopedRegistry reg;
    RecordingBoxes boxes;
    boxes.answer = IDYES;
    const MatrixSet set = Odd();
    StoreValue("Mine", REG_BINARY, set.bytes.data(), 130);
    Cqmat d(Standard());
    d.Begin(nullptr);
    d.Type(kPreset, u"x");  // no selection: Delete does nothing
    EXPECT_FALSE(d.Click(kDelete));
    EXPECT_TRUE(boxes.boxes().empty());
    d.Choose(kPreset, 5);
    ASSERT_TRUE(d.Click(kDelete));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "Are you sure you want to delete 'Mine' ?");
    EXPECT_EQ(d.RowCount(kPreset), 5u);
    EXPECT_EQ(d.Selection(kPreset), -1);
    EXPECT_TRUE(StoredValue("Mine").empty());
}

// A registry that cannot be written: Save and Delete warn with the key and the system's text
// and leave the list as the registry has it.
TEST(MatrixDialog, UnwritableKeyIsReportedAndTheListKept) {
    ScopedRegistry reg;
    StoreValue("Mine", REG_BINARY, Odd().bytes.data(), 130);
    RecordingBoxes boxes;
    boxes.answer = IDYES;
    Cqmat d(Standard());
    d.Begin(nullptr);
    // The dialog has to read "Mine" before the folder is changed, or there would be nothing to
    // delete.
    ASSERT_EQ(d.RowCount(kPreset), 6u);
    // From here on the registry's folder is a path under a plain file.
    ScratchDir scratch;
    // No folder can be made below a plain file, not even by root, so this fails where removed
    // permission bits might not.
    std::ofstream(scratch / "file") << "x";
    // Copied into a string, since the pointer from getenv may not outlive the setenv that follows.
    const std::string old = std::getenv("NOL_REGISTRY_DIR");
    setenv("NOL_REGISTRY_DIR", (scratch / "file/registry").c_str(), 1);
    RegResetCache();
    d.Choose(kPreset, 5);
    d.Click(kDelete);
    // The edit makes the matrices match no listed set; with "New" typed, that turns Save on.
    d.Type(Cell(1, 0, 0), u"60");
    d.Type(kPreset, u"New");
    d.Click(kSave);
    // Put back before the checks, so that a failed ASSERT does not leave the broken path behind
    // and StoredValue reads the real test registry.
    setenv("NOL_REGISTRY_DIR", old.c_str(), 1);
    RegResetCache();
    const auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 3u);
    // Box 0 is the delete question, answered Yes; box 1 reports the failed delete and box 2 the
    // failed save.
    EXPECT_NE(shown[1].text.find("Software\\Orvane\\Veltrane Encoder Lumo\\Qmat"),
              std::string::npos);
    EXPECT_NE(shown[2].text.find("Software\\Orvane\\Veltrane Encoder Lumo\\Qmat"),
              std::string::npos);
    EXPECT_EQ(d.RowCount(kPreset), 6u);
    EXPECT_EQ(d.RowText(kPreset, 5), u"Mine");
    EXPECT_FALSE(StoredValue("Mine").empty());
    EXPECT_TRUE(StoredValue("New").empty());
}

}  // namespace
