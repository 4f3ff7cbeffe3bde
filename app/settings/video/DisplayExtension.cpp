// DisplayExtension.cpp - the sequence display extension dialogs.
#include "DisplayExtension.h"

#include "FieldText.h"
#include "SmallDialogs.h"
#include "platform/ui/modal.h"

namespace lumo {

namespace {
constexpr char16_t kCaption[] = u"Sequence display extension setting";
}

// Copies the seven display extension fields out of the item. The flag ve_seq_dpy_ext_custom_config
// is not among them: the dialogs write it straight to the item, and RunDisplayExtension takes care
// of restoring it.
DisplayExtensionValues DisplayExtensionValues::Of(const JobItem& item) {
    DisplayExtensionValues v;
    v.video_format = item.ve_seq_dpy_ext_video_format;
    v.display_w = item.ve_seq_dpy_ext_display_w;
    v.display_h = item.ve_seq_dpy_ext_display_h;
    v.color_description = item.ve_seq_dpy_ext_color_description;
    v.color_primaries = item.ve_seq_dpy_ext_color_primaries;
    v.transfer_characteristics = item.ve_seq_dpy_ext_transfer_characteristics;
    v.matrix_coefficients = item.ve_seq_dpy_ext_matrix_coefficients;
    return v;
}

// Mirror of Of(): a field added to one has to be added to the other, or an OK would lose or reset
// it.
void DisplayExtensionValues::WriteTo(JobItem& item) const {
    item.ve_seq_dpy_ext_video_format = video_format;
    item.ve_seq_dpy_ext_display_w = display_w;
    item.ve_seq_dpy_ext_display_h = display_h;
    item.ve_seq_dpy_ext_color_description = color_description;
    item.ve_seq_dpy_ext_color_primaries = color_primaries;
    item.ve_seq_dpy_ext_transfer_characteristics = transfer_characteristics;
    item.ve_seq_dpy_ext_matrix_coefficients = matrix_coefficients;
}

// Row order is the stored code, because OnSelection saves the row number as it is: picking "NTSC"
// stores 2. Reordering or removing a row would change the meaning of values already in items.
const std::vector<std::u16string>& VideoFormatNames() {
    static const std::vector<std::u16string> v = {u"Component", u"PAL", u"NTSC",
                                                  u"SECAM",     u"MAC", u"Unspecified"};
    return v;
}

// "(Forbidden)" and "Reserved" hold rows 0 and 3 so that each later row number still equals its
// code, such as 6 for "SMPTE 170M".
const std::vector<std::u16string>& ColourPrimariesNames() {
    static const std::vector<std::u16string> v = {u"(Forbidden)",
                                                  u"ITU-R BT.709",
                                                  u"Unspecified Video",
                                                  u"Reserved",
                                                  u"ITU-R BT.470-2 System M",
                                                  u"ITU-R BT.470-2 System B, G",
                                                  u"SMPTE 170M",
                                                  u"SMPTE 240M (1987)"};
    return v;
}

const std::vector<std::u16string>& TransferNames() {
    static const std::vector<std::u16string> v = [] {
        // Starts from a copy of the eight primaries names, so the linear entry lands on row 8. A
        // change to ColourPrimariesNames() also shifts the codes here.
        std::vector<std::u16string> t = ColourPrimariesNames();
        t.push_back(u"Linear transfer characteristics");
        return t;
    }();
    return v;
}

// Differs from the primaries list only in row 4, "FCC", so the two cannot share one table.
const std::vector<std::u16string>& MatrixCoefficientNames() {
    static const std::vector<std::u16string> v = {u"(Forbidden)",
                                                  u"ITU-R BT.709",
                                                  u"Unspecified Video",
                                                  u"Reserved",
                                                  u"FCC",
                                                  u"ITU-R BT.470-2 System B, G",
                                                  u"SMPTE 170M",
                                                  u"SMPTE 240M (1987)"};
    return v;
}

// ---- Csde ----

Csde::Csde(JobItem& item) : DialogModel(kCaption), item_(item) {
    using nolui::ControlKind;
    using namespace sde_id;
    Add(kVideoFormat, ControlKind::kComboBox);
    Add(kColourDescription, ControlKind::kCheckBox, u"Colour description");
    Add(kColourPrimaries, ControlKind::kComboBox);
    Add(kTransfer, ControlKind::kComboBox);
    Add(kMatrixCoefficients, ControlKind::kComboBox);
    Add(kDisplayWidth, ControlKind::kEditText).limit = 4;
    Add(kDisplayHeight, ControlKind::kEditText).limit = 4;
    Add(kAuto, ControlKind::kCheckBox, u"Auto configuration");
    Add(IDOK, ControlKind::kPushButton, u"OK");
    Add(IDCANCEL, ControlKind::kPushButton, u"Cancel");
}

void Csde::OnInit() {
    using namespace sde_id;
    // Edits go to this working copy and reach the item only on OK, which is why Cancel has no
    // value fields to undo.
    work_ = DisplayExtensionValues::Of(item_);
    width_modified_ = height_modified_ = false;
    SetItems(kVideoFormat, VideoFormatNames());
    SetItems(kColourPrimaries, ColourPrimariesNames());
    SetItems(kTransfer, TransferNames());
    SetItems(kMatrixCoefficients, MatrixCoefficientNames());
    SetSelection(kVideoFormat, work_.video_format);
    SetText(kDisplayWidth, NumberText(work_.display_w));
    SetText(kDisplayHeight, NumberText(work_.display_h));
    SetChecked(kColourDescription, work_.color_description != 0);
    ShowCodes(work_.color_description != 0);
    SetChecked(kAuto, false);
}

// Switching off greys the three lists and blanks them with row -1, but the codes stay in work_.
// Ticking the box again brings them back, and an OK while it is off still writes them unchanged.
void Csde::ShowCodes(bool on) {
    using namespace sde_id;
    for (int id : {kColourPrimaries, kTransfer, kMatrixCoefficients}) Enable(id, on);
    SetSelection(kColourPrimaries, on ? work_.color_primaries : -1);
    SetSelection(kTransfer, on ? work_.transfer_characteristics : -1);
    SetSelection(kMatrixCoefficients, on ? work_.matrix_coefficients : -1);
}

void Csde::OnSelection(int id) {
    using namespace sde_id;
    const int row = Selection(id);
    // Without a selected row the stored code is kept, so -1 never gets into work_.
    if (row < 0) return;
    switch (id) {
        case kVideoFormat:
            work_.video_format = row;
            break;
        case kColourPrimaries:
            work_.color_primaries = row;
            break;
        case kTransfer:
            work_.transfer_characteristics = row;
            break;
        case kMatrixCoefficients:
            work_.matrix_coefficients = row;
            break;
        default:
            break;
    }
}

// Only marks the size as edited; the text is parsed when the field is left or OK is pressed. A
// field nobody touched keeps its number without a trip through text.
void Csde::OnChange(int id) {
    if (id == sde_id::kDisplayWidth) width_modified_ = true;
    if (id == sde_id::kDisplayHeight) height_modified_ = true;
}

void Csde::OnFocusLost(int id) {
    if (id == sde_id::kDisplayWidth && width_modified_) {
        // Cleared before parsing, so the extra call on OK does nothing for a field that was
        // already taken over.
        width_modified_ = false;
        work_.display_w = DigitsValue(Text(id));
    } else if (id == sde_id::kDisplayHeight && height_modified_) {
        height_modified_ = false;
        work_.display_h = DigitsValue(Text(id));
    }
}

void Csde::OnCommand(int id) {
    using namespace sde_id;
    switch (id) {
        case kColourDescription:
            work_.color_description = Checked(id) ? 1 : 0;
            ShowCodes(Checked(id));
            break;
        case kAuto:
            if (Checked(id)) {
                // Goes to the item at once, not to work_, because the loop in RunDisplayExtension
                // reads it to pick the next dialog. The other edits made here are dropped, since
                // WriteTo runs only on OK.
                item_.ve_seq_dpy_ext_custom_config = 0;
                EndDialog(kShowOtherDialog);
            }
            break;
        case IDOK:
            // A size typed without leaving the field counts as well.
            OnFocusLost(kDisplayWidth);
            OnFocusLost(kDisplayHeight);
            // Has to follow both OnFocusLost calls, which may still change display_w and display_h
            // in work_.
            work_.WriteTo(item_);
            EndDialog(IDOK);
            break;
        case IDCANCEL:
            EndDialog(IDCANCEL);
            break;
        default:
            break;
    }
}

// ---- Csde1 ----

Csde1::Csde1(JobItem& item) : DialogModel(kCaption), item_(item) {
    using nolui::ControlKind;
    Add(sde_id::kAuto, ControlKind::kCheckBox, u"Auto configuration");
    Add(IDOK, ControlKind::kPushButton, u"OK");
    Add(IDCANCEL, ControlKind::kPushButton, u"Cancel");
}

// The tick matches the state that opened this dialog, a zero custom flag; clearing it is the
// request for the full dialog.
void Csde1::OnInit() { SetChecked(sde_id::kAuto, true); }

void Csde1::OnCommand(int id) {
    if (id == sde_id::kAuto) {
        if (!Checked(id)) {
            item_.ve_seq_dpy_ext_custom_config = 1;
            EndDialog(kShowOtherDialog);
        }
        return;
    }
    // Everything but the check box, OK and Cancel included, is left to the base class.
    DialogModel::OnCommand(id);
}

// Shows the full or the small dialog according to the item's custom flag and repeats while a
// dialog ends with kShowOtherDialog. Returns 1 on OK and 0 on any other ending.
int RunDisplayExtension(JobItem& item, HWND owner) {
    // Saved before the loop because each switch overwrites the flag in the item.
    const int32_t remembered = item.ve_seq_dpy_ext_custom_config;
    int code;
    do {
        if (item.ve_seq_dpy_ext_custom_config) {
            // A new object on each turn, so after a switch there and back the fields are loaded
            // from the item again.
            Csde full(item);
            code = nolui::RunModal(full, owner);
        } else {
            Csde1 small(item);
            code = nolui::RunModal(small, owner);
        }
    } while (code == kShowOtherDialog);
    if (code == IDOK) return 1;
    // Undoes the switches made on the way. With the flag at 0, unticking the small dialog sets it
    // to 1 and opens the full one; Cancel there puts it back to 0.
    item.ve_seq_dpy_ext_custom_config = remembered;
    return 0;
}

}  // namespace lumo
