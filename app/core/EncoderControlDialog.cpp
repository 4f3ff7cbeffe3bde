/*
 * Holds the state behind the Encoder Control dialog: a private copy of the caller's record, and
 * the texts, titles and selected row derived from it. The constructor fills the copy, Init must
 * then run once before anything is shown, and the event methods change the copy until OnOK writes
 * it back whole. A typed path stays in its text member and reaches the copy when the edit loses
 * the focus, while a browsed path goes to both at once.
 */
#include "EncoderControlDialog.h"

#include <cstring>

#include "NolDialogs.h"
#include "NolUtilities.h"
#include "TemplateList.h"
#include "platform/text.h"
#include "platform/ui/ports.h"

namespace lumo {

namespace {

// A fixed field may be full and have no terminating null, so the scan stops at `chars` as well.
std::u16string Field(const char16_t* f, size_t chars) {
    size_t n = 0;
    while (n < chars && f[n]) ++n;
    return std::u16string(f, n);
}

// Folds only A to Z; other characters must match exactly. An empty prefix matches every text,
// which is why Init does not search for an empty name.
bool StartsWithNoCase(const std::u16string& text, const std::u16string& prefix) {
    if (prefix.size() > text.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char16_t a = text[i], b = prefix[i];
        if (a >= u'A' && a <= u'Z') a = char16_t(a - u'A' + u'a');
        if (b >= u'A' && b <= u'Z') b = char16_t(b - u'A' + u'a');
        if (a != b) return false;
    }
    return true;
}

// The filter is a row of null-terminated label and pattern pairs, closed by one more null. With
// the extension "ecl" the first pair is "Encoder Control List (*.ecl)" and "*.ecl". The nulls are
// appended as single characters, because one inside a literal would cut the text short there.
std::u16string EclFilter() {
    const std::u16string ext = Field(nol.ecl_ext, EXT_SIZE);
    std::u16string f = u"Encoder Control List (*." + ext + u")";
    f += u'\0';
    f += u"*." + ext;
    f += u'\0';
    f += u"All Files";
    f += u'\0';
    f += u"*.*";
    f += u'\0';
    f += u'\0';
    return f;
}

}  // namespace

EncoderControlDialog::EncoderControlDialog(HWND owner, EncoderControl* control)
    : owner_(owner), control_(control) {
    // The record is copied as raw bytes, so it must stay trivially copyable. Without a caller's
    // record the flags are all 0, which shows as the previous parameter set with both lists off.
    if (control_)
        std::memcpy(&work_, control_, sizeof work_);
    else
        std::memset(&work_, 0, sizeof work_);
}

void EncoderControlDialog::Init() {
    // The titles are appended, so a second Init would list each template twice.
    for (const TemplateRow& row : ReadTemplateListing().rows) titles_.push_back(row.title);
    out_text_ = Field(work_.ecl_file_out, kEditChars);
    in_text_ = Field(work_.ecl_file_in, kEditChars);
    const std::u16string wanted = Field(work_.template_name, 260);
    // The first row is the fallback, or -1 without templates. A stored name selects the first
    // title that begins with it: "dvd" finds "DVD film" before a later "DVD".
    selection_ = titles_.empty() ? -1 : 0;
    if (!wanted.empty()) {
        for (size_t i = 0; i < titles_.size(); ++i) {
            if (StartsWithNoCase(titles_[i], wanted)) {
                selection_ = int(i);
                break;
            }
        }
    }
}

bool EncoderControlDialog::checked(Control id) const {
    switch (id) {
        case kCreateEcl:
            return work_.ecl_out;
        case kUseEcl:
            return work_.ecl_in;
        case kUsePrevious:
            // Both radios read the same flag, so exactly one of them is checked.
            return !work_.use_template;
        case kUseTemplate:
            return work_.use_template;
        case kAutoStart:
            return work_.auto_start;
        default:
            return false;
    }
}

bool EncoderControlDialog::enabled(Control id) const {
    switch (id) {
        case kEclOut:
        case kBrowseOut:
            return work_.ecl_out;
        case kEclIn:
        case kBrowseIn:
            return work_.ecl_in;
        case kTemplates:
            return work_.use_template;
        default:
            return true;
    }
}

void EncoderControlDialog::OnCreateEcl(bool on) { work_.ecl_out = on ? 1 : 0; }
void EncoderControlDialog::OnUseEcl(bool on) { work_.ecl_in = on ? 1 : 0; }
void EncoderControlDialog::OnUsePrevious() { work_.use_template = 0; }
void EncoderControlDialog::OnUseTemplate() { work_.use_template = 1; }
void EncoderControlDialog::OnAutoStart(bool on) { work_.auto_start = on ? 1 : 0; }

void EncoderControlDialog::OnTemplateSelChange(int row) {
    // A row outside the list, such as -1, leaves both the selection and the stored name as they
    // were.
    if (row < 0 || row >= int(titles_.size())) return;
    selection_ = row;
    if (titles_[size_t(row)].size() < 127) u16copy(work_.template_name, 260, titles_[size_t(row)]);
}

void EncoderControlDialog::SetEclOutText(std::u16string text) {
    out_text_ = Limited(std::move(text), kEditChars);
    out_modified_ = true;
}

void EncoderControlDialog::SetEclInText(std::u16string text) {
    in_text_ = Limited(std::move(text), kEditChars);
    in_modified_ = true;
}

void EncoderControlDialog::KillFocus(std::u16string& text, bool& modified, char16_t* field) {
    if (!modified) return;
    // Cleared before the message box can open, so a further focus loss while it is up returns at
    // once.
    modified = false;
    std::string refusal;
    text = FullPathOf(text, &refusal);
    u16copy(field, 260, text);
    // A relative name whose folder is gone names no list.
    if (!refusal.empty())
        nolui::MessageBox(owner_, Utf8ToUtf16(refusal), nol.version.name, MB_OK | MB_ICONWARNING);
}

void EncoderControlDialog::OnEclOutKillFocus() {
    KillFocus(out_text_, out_modified_, work_.ecl_file_out);
}
void EncoderControlDialog::OnEclInKillFocus() {
    KillFocus(in_text_, in_modified_, work_.ecl_file_in);
}

FileChoice EncoderControlDialog::BrowseOutRequest() const {
    FileChoice choice;
    choice.save = true;
    choice.filter = EclFilter();
    choice.default_ext = Field(nol.ecl_ext, EXT_SIZE);
    choice.initial_folder = CLastFolder("EclDir").GetFolder();
    choice.initial_name = Field(work_.ecl_file_out, 260);
    choice.overwrite_prompt = false;
    return choice;
}

FileChoice EncoderControlDialog::BrowseInRequest() const {
    // Takes over the filter, extension and last folder from the request for writing, then changes
    // what differs for reading.
    FileChoice choice = BrowseOutRequest();
    choice.save = false;
    choice.initial_name = Field(work_.ecl_file_in, 260);
    choice.must_exist = true;
    return choice;
}

void EncoderControlDialog::Chosen(const OpenFileResult& answer, std::u16string& text,
                                  char16_t* field) {
    // The field has room for 260 characters with the null: a path of 259 is taken, and one of 260
    // changes neither the text, the field nor the remembered folder.
    if (!answer.chosen || answer.path.size() >= 260) return;
    text = answer.path;
    u16copy(field, 260, answer.path);
    CLastFolder("EclDir").SetFolder(FolderOf(answer));
}

void EncoderControlDialog::OnEclOutChosen(const OpenFileResult& answer) {
    Chosen(answer, out_text_, work_.ecl_file_out);
}
void EncoderControlDialog::OnEclInChosen(const OpenFileResult& answer) {
    Chosen(answer, in_text_, work_.ecl_file_in);
}

void EncoderControlDialog::OptionSheet(int page) {
    DialogCall call{DialogKind::kOptionSheet};
    call.owner = owner_;
    call.page = page;
    // The mask is 12 and admits two pages; `page`, 0 or 1, says which of them opens.
    call.page_mask = 4 | 8;
    RunDialog(call);
}

void EncoderControlDialog::OnExtensions() { OptionSheet(0); }
void EncoderControlDialog::OnOption() { OptionSheet(1); }

void EncoderControlDialog::OnAbout() {
    DialogCall call{DialogKind::kAbout};
    call.owner = owner_;
    RunDialog(call);
}

int EncoderControlDialog::OnOK() {
    // The caller's record is written only here, so until OK it keeps its old values. Without one
    // the result is still IDOK.
    if (control_) std::memcpy(control_, &work_, sizeof work_);
    return IDOK;
}

}  // namespace lumo
