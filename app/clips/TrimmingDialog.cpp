// TrimmingDialog.cpp - the trimming dialog's controls.
#include "TrimmingDialog.h"

#include <algorithm>
#include <cstdio>

#include "PositionText.h"
#include "TemplateStore.h"
#include "platform/registry.h"

namespace clips {

namespace {

using nolui::ControlKind;

// Widens byte by byte, so it fits only 7-bit text ending in a zero byte. Number and TcText qualify
// because they print nothing but digits, a minus sign and colons.
std::u16string Ascii(const char* s) {
    std::u16string out;
    for (; *s; ++s) out.push_back(char16_t(*s));
    return out;
}

// The text is also a yardstick: OnCommand compares the Current edit with Number of the committed
// frame to see whether the user changed it. Sync must therefore keep filling that edit through
// this same function.
std::u16string Number(LONG n) {
    char text[16];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(n));
    return Ascii(text);
}

// Packed 1 h 2 min 3 s 4 frames becomes "01:02:03:04", 11 characters, which is the limit the
// constructor gives the timecode edits. OnCommand compares against this exact format to detect a
// typed change.
std::u16string TcText(uint32_t tc) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", TcHours(tc), TcMinutes(tc),
                  TcSeconds(tc), TcFrames(tc));
    return Ascii(text);
}

// Paired by index with kFrameFields, so both must change together. Sync also relies on the order:
// indexes 0 to 2 are the source side, 3 to 5 the output side, and 2 and 5 are the Out points with
// their own range.
constexpr int kFrameEdits[] = {TrimmingDialog::kCurrent,  TrimmingDialog::kIn,
                               TrimmingDialog::kOut,      TrimmingDialog::kOutputCurrent,
                               TrimmingDialog::kOutputIn, TrimmingDialog::kOutputOut};
constexpr TrimField kFrameFields[] = {TrimField::kCurrent,  TrimField::kIn,
                                      TrimField::kOut,      TrimField::kOutputCurrent,
                                      TrimField::kOutputIn, TrimField::kOutputOut};
// Paired by index with kTcGroups; TcFieldIndex returns positions in this table that are then used
// in the other one.
constexpr int kTcEdits[] = {TrimmingDialog::kTcCurrent, TrimmingDialog::kTcIn,
                            TrimmingDialog::kTcOut, TrimmingDialog::kTcOffset};
constexpr TcGroup kTcGroups[] = {TcGroup::kCurrent, TcGroup::kIn, TcGroup::kOut, TcGroup::kOffset};
// Texts and icons follow the order of TransportButton: index b serves control kFirstTransport + b,
// and OnCommand casts that offset straight back to the enum.
const char16_t* const kTransportTexts[] = {u"<<", u"<", u"<|", u"[]", u"||", u">", u">>"};
const char* const kTransportIcons[] = {
    "media-seek-backward",  "media-playback-start-rtl", "go-previous",       "media-playback-stop",
    "media-playback-pause", "media-playback-start",     "media-seek-forward"};

}  // namespace

namespace {
// Any failed read gives nullopt, which leaves the choice of a maximum to CFileEdit. The value read
// here is the one OnDestroy wrote.
std::optional<uint32_t> StoredMaxSpeed() {
    DWORD value = 0;
    if (RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "max speed", &value) != 0)
        return std::nullopt;
    return value;
}
}  // namespace

// The rules object is built first, since the controls below take their enabled state, note and
// contents from it. The controls must all exist before the closing Sync, which writes to them by
// id.
TrimmingDialog::TrimmingDialog(JobItem& item, SourceClip& clip, TrimPreview& preview)
    : DialogModel(u"Video trimming"),
      rules_(std::make_unique<CFileEdit>(item, clip, preview, StoredMaxSpeed())) {
    Add(kPosition, ControlKind::kSlider);
    Add(kPreviousMark, ControlKind::kIconButton, u"|<").icon = "media-skip-backward";
    for (int b = 0; b < 7; ++b)
        Add(kFirstTransport + b, ControlKind::kIconButton, kTransportTexts[b]).icon =
            kTransportIcons[b];
    Add(kNextMark, ControlKind::kIconButton, u">|").icon = "media-skip-forward";
    Add(kSpeed, ControlKind::kSlider);
    Add(kSpeedText, ControlKind::kStaticText);
    Add(kMaxSpeed, ControlKind::kNumberEdit).limit = 2;
    Add(kInButton, ControlKind::kPushButton, u"&In");
    Add(kOutButton, ControlKind::kPushButton, u"&Out");
    // An edit and its up-down are tied only by the id distance kSpinOffset; Sync and OnSpin
    // compute the same sum to get from one to the other.
    for (int id : kFrameEdits) {
        Add(id, ControlKind::kEditText).limit = 6;
        Add(id + kSpinOffset, ControlKind::kUpDown);
    }
    Add(kTime, ControlKind::kStaticText, u"00:00:00.0000");
    Add(kDuration, ControlKind::kStaticText, u"30");
    for (int id : kTcEdits) Add(id, ControlKind::kEditText).limit = 11;
    Add(kRates, ControlKind::kComboBox);
    Add(kConvOn, ControlKind::kRadio, u"On").group = 1;
    Add(kConvOff, ControlKind::kRadio, u"Off").group = 1;
    Add(kAdd, ControlKind::kPushButton, u"&Add");
    Add(kChapterName, ControlKind::kEditText).limit = kChapterEditChars;
    nolui::ControlState& list = Add(kChapters, ControlKind::kListView);
    list.multi_select = true;
    // Without a player the transport cannot play: the dialog says why.
    has_player_ = std::any_of(reinterpret_cast<const uint8_t*>(&clip.vid.guid2),
                              reinterpret_cast<const uint8_t*>(&clip.vid.guid2) + 8,
                              [](uint8_t b) { return b != 0; });
    // Three outcomes: no note when the player reports capabilities; the hint about the menu option
    // when it reports none but the clip's guid2 has a nonzero byte among its first eight;
    // otherwise the text saying that the clip has no player.
    Add(kTransportNote, ControlKind::kStaticText,
        rules_->caps() != 0 ? u""
        : has_player_
            ? u"To play the clip here, check \"Enable movie play if possible\" in the Option "
              u"menu of the edit list."
            : u"This clip has no player: only the mark buttons move the picture.");
    Add(IDOK, ControlKind::kPushButton, u"OK");
    Add(IDCANCEL, ControlKind::kPushButton, u"Cancel");

    std::vector<std::u16string> rates;
    for (const OutputRate& r : OutputRates()) rates.push_back(r.text);
    SetItems(kRates, rates);
    SetColumns(kChapters, {u"Frame", u"Timecode", u"Description"});
    const CFileEdit& r = *rules_;
    // Enabling is settled once here from the capability word; Sync does not touch it.
    for (int b = 0; b < 7; ++b) Enable(kFirstTransport + b, r.Enabled(TransportButton(b)));
    Enable(kSpeed, r.SpeedEnabled());
    Enable(kMaxSpeed, r.SpeedEnabled());
    Sync();
}

// Copies the whole state of the rules into the controls. The handlers change the rules first and
// then call this, so a value that was clamped or ignored shows up corrected. While syncing_ is
// set, OnChange and OnSelection return at once, so a control that reports being set here cannot
// feed its value back into the rules.
void TrimmingDialog::Sync() {
    syncing_ = true;
    const CFileEdit& r = *rules_;
    SetRange(kPosition, 0, std::max<LONG>(r.in_count() - 1, 0));
    SetPos(kPosition, r.slider());
    SetTicks(kPosition, std::vector<int>(r.ticks().begin(), r.ticks().end()));
    for (size_t k = 0; k < 6; ++k) {
        SetText(kFrameEdits[k], Number(r.Field(kFrameFields[k])));
        const int spin = kFrameEdits[k] + kSpinOffset;
        const bool output = k >= 3;
        const LONG count = output ? r.out_count() : r.in_count();
        // Out points are exclusive ends, so they run from 1 to count, while the other fields run
        // from 0 to count - 1. With 100 frames, In may be 0 to 99 and Out 1 to 100. With no
        // frames, the max below keeps the ranges valid as 1 to 1 and 0 to 0.
        const int lo = (k == 2 || k == 5) ? 1 : 0;
        const int hi = (k == 2 || k == 5) ? count : count - 1;
        SetRange(spin, lo, std::max(lo, int(hi)));
        SetPos(spin, r.Field(kFrameFields[k]));
    }
    for (size_t k = 0; k < 4; ++k) SetText(kTcEdits[k], TcText(r.Timecode(kTcGroups[k])));
    SetText(kTime, r.time_label());
    SetText(kDuration, r.duration_label());
    SetText(kSpeedText, r.speed_label());
    // The range starts at -1 because that is the slider value the rules begin with.
    SetRange(kSpeed, -1, 200);
    SetPos(kSpeed, r.speed_slider());
    SetText(kMaxSpeed, Number(r.max_speed()));
    SetSelection(kRates, r.rate_index());
    SetChecked(kConvOn, r.rate_conv());
    SetChecked(kConvOff, !r.rate_conv());
    std::vector<nolui::ControlRow> rows;
    for (size_t k = 0; k < r.chapters().size(); ++k) {
        const ChapterRow& c = r.chapters()[k];
        nolui::ControlRow row;
        row.cells = {Number(c.frame), TcText(c.tc), c.name};
        row.data = c.frame;
        // The marks are taken from the rules by row index, so replacing all rows does not lose a
        // multiple selection.
        row.selected =
            std::find(r.selected().begin(), r.selected().end(), int(k)) != r.selected().end();
        rows.push_back(std::move(row));
    }
    SetRows(kChapters, std::move(rows));
    // The chapter's name is the user's until the rules give one (Add, a chapter selected): a
    // refresh leaves what is being typed there.
    syncing_ = false;
}

namespace {
// Returns -1 for an id that is not a timecode edit, which lets the two callers below report false
// and leave everything unchanged.
int TcFieldIndex(int id) {
    for (size_t k = 0; k < 4; ++k)
        if (kTcEdits[k] == id) return int(k);
    return -1;
}
}  // namespace

// The steps are packed like a timecode, with frames in the low byte, and are added field by field
// without carrying.
bool TrimmingDialog::StepTimecodeField(int id, uint32_t steps) {
    const int k = TcFieldIndex(id);
    if (k < 0) return false;
    rules_->StepTimecode(kTcGroups[k], steps);
    Sync();
    return true;
}

bool TrimmingDialog::SetTimecodeField(int id, uint32_t tc) {
    const int k = TcFieldIndex(id);
    if (k < 0) return false;
    rules_->SetTimecode(kTcGroups[k], tc);
    Sync();
    return true;
}

void TrimmingDialog::Shown(const FrameInfo& shown) {
    // ShowPosition takes a modifiable reference, so it works on a copy and the caller's FrameInfo
    // stays as it was.
    FrameInfo f = shown;
    rules_->ShowPosition(f);
    Sync();
}

void TrimmingDialog::CurrentPos(const FrameInfo& pos) {
    FrameInfo f = pos;
    rules_->OnCurrentPos(f);
    Sync();
}

// An id without a branch still ends in Sync. OK and Cancel return before it, since the dialog is
// already ending.
void TrimmingDialog::OnCommand(int id) {
    CFileEdit& r = *rules_;
    if (id >= kFirstTransport && id < kFirstTransport + 7) {
        r.Press(TransportButton(id - kFirstTransport));
    } else if (id == kPreviousMark) {
        r.PreviousMark();
    } else if (id == kNextMark) {
        r.NextMark();
    } else if (id == kInButton || id == kOutButton) {
        // The value in the Current edit, as typed.
        r.CommitField(id == kInButton ? TrimField::kIn : TrimField::kOut,
                      ReadFrameField(Text(kCurrent)));
    } else if (id == kConvOn) {
        r.OnRateConvOn();
    } else if (id == kConvOff) {
        r.OnRateConvOff();
    } else if (id == kAdd) {
        // The rules must know the typed name before AddChapter runs. Sync leaves the name edit
        // alone, so whatever the rules make of the name is written back explicitly at the end of
        // this branch.
        r.chapter_text = Text(kChapterName);
        // Add is the default button: Enter in a changed Current edit commits it first, and so
        // does Enter in a changed Current timecode (a text that is not a timecode is ignored).
        const std::u16string& typed = Text(kCurrent);
        const std::u16string& typed_tc = Text(kTcCurrent);
        // Holds a value only if the text differs from the committed timecode and also parses. The
        // comparison has to come before Sync, which would overwrite what was typed.
        const std::optional<uint32_t> tc = typed_tc != TcText(r.Timecode(TcGroup::kCurrent))
                                               ? ParseTimecodeCell(typed_tc)
                                               : std::nullopt;
        // When both the frame and the timecode were edited, the frame wins.
        if (typed != Number(r.Field(TrimField::kCurrent))) {
            r.AddChapter(typed);
        } else if (tc) {
            // The frame of that output timecode becomes the Current one and gets the chapter.
            r.SetTimecode(TcGroup::kCurrent, *tc);
            // SetTimecode moves the output position, which is then mapped back to a source frame
            // and kept inside the clip: in a clip of 100 frames, a mapped result of 120 becomes
            // 99. Handing it over as text makes AddChapter commit it as the Current frame first.
            const LONG last = std::max<LONG>(r.in_count() - 1, 0);
            r.AddChapter(Number(
                std::clamp<LONG>(r.ToInput(LONG(r.Field(TrimField::kOutputCurrent))), 0, last)));
        } else {
            r.AddChapter();
        }
        SetText(kChapterName, r.chapter_text);
    } else if (id == IDOK) {
        // OnOK has to run before the dialog ends; Cancel ends it without that call.
        r.OnOK();
        EndDialog(IDOK);
        return;
    } else if (id == IDCANCEL) {
        EndDialog(IDCANCEL);
        return;
    }
    Sync();
}

void TrimmingDialog::OnChange(int id) {
    if (syncing_) return;
    if (id == kPosition) {
        rules_->SetCurrent(Control(kPosition).pos);
    } else if (id == kSpeed) {
        rules_->OnSpeedSlider(Control(kSpeed).pos);
    } else {
        // Edits in other controls return without Sync, which would otherwise replace half-typed
        // text. Those texts are read later, on focus loss, a command or a spin.
        return;
    }
    Sync();
}

void TrimmingDialog::OnSelection(int id) {
    if (syncing_) return;
    if (id == kRates) {
        rules_->OnRateChange(Control(kRates).selection);
    } else if (id == kChapters) {
        // Collected in ascending order, so the first entry is the topmost marked row. With rows 1
        // and 3 marked, row 1 is the one passed to OnChapterSelected and its name is shown, then
        // both are stored as selected. With none marked, the name edit keeps its text.
        std::vector<int> marked;
        const auto& rows = Control(kChapters).rows;
        for (size_t k = 0; k < rows.size(); ++k)
            if (rows[k].selected) marked.push_back(int(k));
        if (!marked.empty()) {
            rules_->OnChapterSelected(marked.front());
            SetText(kChapterName, rules_->chapter_text);
        }
        rules_->SelectChapters(marked);  // the other marks stay
    } else {
        return;
    }
    Sync();
}

// Delete removes all marked chapters, and only when the list has the key; false leaves any other
// key unhandled.
bool TrimmingDialog::OnKey(int id, UINT key) {
    if (id != kChapters || key != nolui::kKeyDelete) return false;
    rules_->DeleteChapters(rules_->selected());
    Sync();
    return true;
}

// Commits the field being left, whether or not its text changed. The closing Sync shows the value
// the rules settled on and restores a timecode that did not parse.
void TrimmingDialog::OnFocusLost(int id) {
    for (size_t k = 0; k < 6; ++k)
        if (id == kFrameEdits[k]) rules_->CommitFieldText(kFrameFields[k], Text(id));
    for (size_t k = 0; k < 4; ++k)
        if (id == kTcEdits[k]) {
            // A text that is not a timecode is put back as it was.
            if (const auto tc = ParseTimecodeCell(Text(id))) rules_->SetTimecode(kTcGroups[k], *tc);
        }
    if (id == kMaxSpeed) rules_->OnMaxSpeed(ReadFrameField(Text(kMaxSpeed)));
    Sync();
}

TrimmingLayout LoadTrimmingLayout() {
    TrimmingLayout layout;
    for (int c = 0; c < 3; ++c) {
        const std::string name = "edit_c" + std::to_string(c) + "_wid";
        DWORD value = 0;
        // Each width is read on its own, and a missing one keeps the layout's default. The cap is
        // applied while the value is still unsigned, so 4294967295 becomes 10000 rather than a
        // negative int.
        if (RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, name.c_str(), &value) == 0)
            layout.widths[c] = static_cast<int>(std::min<DWORD>(value, 10000));
    }
    DWORD left = 0, top = 0;
    // The position is set only when both halves can be read, never from one coordinate alone.
    if (RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "edit pos (left)", &left) == 0 &&
        RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "edit pos (top)", &top) == 0)
        layout.position = {static_cast<int32_t>(left), static_cast<int32_t>(top)};
    return layout;
}

void SaveTrimmingLayout(const std::array<int, 3>& widths, int left, int top) {
    for (int c = 0; c < 3; ++c) {
        const std::string name = "edit_c" + std::to_string(c) + "_wid";
        RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, name.c_str(),
                    static_cast<DWORD>(std::max(widths[c], 0)));
    }
    // A negative coordinate leaves the previously stored position in place; the widths above have
    // been saved by then.
    if (left < 0 || top < 0) return;
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "edit pos (left)", static_cast<DWORD>(left));
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "edit pos (top)", static_cast<DWORD>(top));
}

// Gives a place only when both coordinates are stored, so the caller must handle nullopt.
std::optional<std::pair<int, int>> LoadPreviewPlace() {
    DWORD left = 0, top = 0;
    if (RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "preview pos (left)", &left) != 0 ||
        RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "preview pos (top)", &top) != 0)
        return std::nullopt;
    return std::pair<int, int>{static_cast<int32_t>(left), static_cast<int32_t>(top)};
}

void SavePreviewPlace(int left, int top) {
    // As with the dialog's own position, a negative coordinate writes neither value, so the stored
    // pair stays consistent.
    if (left < 0 || top < 0) return;
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "preview pos (left)",
                static_cast<DWORD>(left));
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "preview pos (top)", static_cast<DWORD>(top));
}

void TrimmingDialog::OnDestroy() {
    // Stored here rather than in the OK branch, so saving the maximum does not depend on which
    // button ended the dialog.
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "max speed", DWORD(rules_->max_speed()));
}

bool TrimmingDialog::OnSpin(int id, int delta) {
    for (size_t k = 0; k < 6; ++k)
        if (id == kFrameEdits[k] + kSpinOffset) {
            // Current steps from the text in its edit, so a typed but uncommitted 250 with a delta
            // of 1 proposes 251. The other fields step from the up-down position that Sync last
            // set.
            const int64_t base = k == 0 ? ReadFrameField(Text(kCurrent)) : Control(id).pos;
            rules_->Spin(kFrameFields[k], base + delta);
            Sync();
            // Returns true even if the rules ignored the proposal; Sync has then put the old value
            // back.
            return true;
        }
    return false;
}

}  // namespace clips
