/*
 * Fills a job item from a template slot or a parameter file, stores it to one, and edits a
 * template title. Init must run first, since it reads the template list and sets the starting
 * choice; the radio, list and file handlers then change that state, and OnOK acts on it. A double
 * click acts on the selected row directly. When a load or save does not succeed, the handler
 * returns nothing and the dialog stays open for another try.
 */
#include "ParamsDialogs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "NolLumo.h"
#include "NolUtilities.h"
#include "ParamText.h"
#include "TextFile.h"
#include "WindowSave.h"
#include "platform/text.h"
#include "platform/ui/ports.h"

namespace lumo {

// ---- Shared ----

void ParamsDialog::ReadList() {
    listing_ = ReadTemplateListing();
    rows_ = listing_.rows;
    // The first row whose slot equals the stored "check" value is selected, unless a selection is
    // already set. With rows for slots 4, 0 and 7 and a check of 7 the selection is 2; if that
    // slot is not listed it stays -1.
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].slot == listing_.check && selection_ < 0) selection_ = int(i);
    remembered_ = selection_;
}

bool ParamsDialog::enabled(Control id) const {
    switch (id) {
        case kList:
            return list_enabled_;
        case kFileName:
        case kBrowse:
            return file_enabled_;
        default:
            return true;
    }
}

void ParamsDialog::OnTemplateRadio() {
    choice_ = Choice::kTemplate;
    list_enabled_ = true;
    // remembered_ brings back the row that OnFromFile blanked, so switching between the radios
    // loses no selection.
    selection_ = remembered_;
    file_enabled_ = false;
}

void ParamsDialog::OnFromFile() {
    choice_ = Choice::kFile;
    list_enabled_ = false;
    selection_ = -1;
    file_enabled_ = true;
}

void ParamsDialog::OnSelChange(int row) {
    // -1 is accepted and means no row; a row outside the list leaves the selection as it was.
    if (row < -1 || row >= int(rows_.size())) return;
    selection_ = remembered_ = row;
}

bool ParamsDialog::TakeFileText() {
    std::string refusal;
    // The edit's text itself is replaced, so a name that is not taken is cleared. A path that is
    // too long gives no refusal text, and false is then returned without a box.
    file_text_ = FullPathOf(file_text_, &refusal);
    if (!refusal.empty())
        nolui::MessageBox(nolui::GetActiveWindow(), Utf8ToUtf16(refusal), nol.version.name,
                          MB_OK | MB_ICONWARNING);
    return !file_text_.empty();
}

FileChoice ParamsDialog::BrowseRequest() {
    file_text_ = FullPathOf(file_text_);
    FileChoice choice;
    choice.save = save();
    choice.filter = ParameterFileFilter();
    choice.default_ext = u"txt";
    choice.initial_folder = CLastFolder("Template1Dir").GetFolder();
    choice.initial_name = file_text_;
    choice.must_exist = !save();
    choice.overwrite_prompt = save();
    return choice;
}

void ParamsDialog::OnFileChosen(const OpenFileResult& answer) {
    if (!answer.chosen) return;
    file_text_ = answer.path;
    // Kept apart from file_text_ so that TakeSaveName can tell an untouched answer from a name
    // typed later.
    agreed_name_ = answer.path;
    CLastFolder("Template1Dir").SetFolder(FolderOf(answer));
}

// ---- Load ----

void LoadParamsDialog::Init() {
    ReadList();
    choice_ = Choice::kTemplate;
    list_enabled_ = true;
    file_enabled_ = false;
}

bool LoadParamsDialog::LoadSelectedTemplate() {
    if (selection_ < 0 || selection_ >= int(rows_.size())) return false;
    refusal_.clear();
    const int loaded = LoadTemplateByIndex(item_, rows_[size_t(selection_)].slot, &refusal_);
    if (loaded == 2)
        nolui::MessageBox(nolui::GetActiveWindow(), Utf8ToUtf16(refusal_), nol.version.name,
                          MB_OK | MB_ICONWARNING);
    return loaded == 0;
}

std::optional<int> LoadParamsDialog::OnDblClk() {
    if (LoadSelectedTemplate()) return IDOK;
    return std::nullopt;
}

int LoadParamsDialog::LoadFile(const std::u16string& path) {
    const std::string narrow = Utf16ToUtf8(path);
    FILE* f = OpenTextFileForReading(narrow);
    if (!f) return -1;
    if (SyntaxOfPath(narrow) == TextSyntax::Comma)
        ReadCsvItem(item_, f);
    else
        ReadEclItem(item_, f);
    std::fclose(f);
    // Done after the read, because the converter depends on the frame rate the file has just put
    // into the item.
    SelectTimeConverter(item_, 0);
    return 0;
}

std::optional<int> LoadParamsDialog::OnOK() {
    if (choice_ == Choice::kTemplate) {
        if (!LoadSelectedTemplate()) return std::nullopt;
    } else if (choice_ == Choice::kFile) {
        if (!TakeFileText() || LoadFile(file_text_) != 0) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return IDOK;
}

// ---- Save ----

void SaveParamsDialog::Init() {
    ReadList();
    order_ = listing_.order;
    // Slots are taken from the order list, not from rows_, so a listed slot whose key is missing
    // still counts as used.
    for (uint8_t slot : order_) used_.set(slot);
    // A full order list leaves no slot for a new template, so the dialog starts on the file choice
    // and gets no create row.
    if (order_.size() >= size_t(kTemplateSlots)) {
        OnFromFile();
        return;
    }
    rows_.push_back(TemplateRow{-1, kCreateTemplateRow});
    // The create row was just added last: after three template rows it has index 3. It is the
    // fallback when the "check" slot is not listed.
    if (selection_ < 0) selection_ = remembered_ = int(rows_.size()) - 1;
    choice_ = Choice::kTemplate;
    list_enabled_ = true;
    file_enabled_ = false;
}

bool SaveParamsDialog::SaveToRegistry() {
    if (selection_ < 0 || selection_ >= int(rows_.size())) return false;
    const TemplateRow& row = rows_[size_t(selection_)];
    if (row.slot >= 0) {
        // Overwriting a template keeps its listed title, so the item takes that title before it is
        // stored.
        u16copy(item_.title, kTitleChars, row.title);
        SaveItemAsTemplate(item_, row.slot);
        return true;
    }
    // The slot is sought before the prompt, so no name is asked for when none is free. The order
    // list is written after the template is stored, so a cancelled prompt or a failed store adds
    // no entry.
    const int slot = FirstFreeSlot(used_);
    if (slot < 0) return false;
    if (!prompt_ || !prompt_(item_.title)) return false;
    if (SaveItemAsTemplate(item_, slot) != 0) return false;
    used_.set(size_t(slot));
    order_.push_back(uint8_t(slot));
    WriteTemplateOrder(order_);
    return true;
}

std::optional<int> SaveParamsDialog::OnDblClk() {
    if (SaveToRegistry()) return IDOK;
    return std::nullopt;
}

int SaveParamsDialog::SaveToFile(const std::u16string& path) {
    const std::string narrow = Utf16ToUtf8(path);
    save_fault_.clear();
    TextFileOutput out;
    bool ok = out.Open(narrow);
    if (ok) {
        if (SyntaxOfPath(narrow) == TextSyntax::Comma)
            WriteItemCsv(item_, out.file());
        else
            WriteItemText(item_, out.file());
        ok = out.Commit();
    }
    if (ok) return 0;
    // errno is copied first, as the string work below may change it.
    const int err = errno;
    std::string why;
    if (!out.refusal().empty())
        why = out.refusal();
    else if (!out.line_fault().empty())
        why = out.line_fault() + " holds a line break, which would be read as other lines.";
    else
        why = std::string(err == EINVAL ? "it is no regular file" : std::strerror(err)) + ".";
    save_fault_ =
        "The parameter file " + narrow + " cannot be written: " + why + " Nothing was written.";
    return -1;
}

bool SaveParamsDialog::TakeSaveName() {
    if (!TakeFileText()) return false;
    WindowSave check;
    check.path = Utf16ToUtf8(file_text_);
    check.what = "the parameter file";
    check.item = &item_;
    // A name the save dialog gave was agreed to there; a typed one is asked about here.
    check.replace_agreed = !agreed_name_.empty() && file_text_ == agreed_name_;
    return AgreeToWindowSave(nolui::GetActiveWindow(), nol.version.name, check);
}

std::optional<int> SaveParamsDialog::OnOK() {
    if (choice_ == Choice::kTemplate) {
        if (!SaveToRegistry()) return std::nullopt;
    } else if (choice_ == Choice::kFile) {
        if (!TakeSaveName()) return std::nullopt;
        if (SaveToFile(file_text_) != 0) {
            nolui::MessageBox(nolui::GetActiveWindow(), Utf8ToUtf16(save_fault_), nol.version.name,
                              MB_OK | MB_ICONWARNING);
            return std::nullopt;
        }
    } else {
        return IDCANCEL;
    }
    return IDOK;
}

// ---- Template name ----

TitleDialog::TitleDialog(char16_t* title) : title_(title) {
    if (title_) text_ = Limited(std::u16string(title_, u16len(title_)), 128);
}

int TitleDialog::OnOK() {
    if (text_.empty() || !title_) return IDCANCEL;
    // One unit less than the buffer leaves room for the terminator; text_ may hold 128 units, and
    // the last is then dropped.
    u16copy(title_, kTitleChars, Limited(text_, kTitleChars - 1));
    return IDOK;
}

}  // namespace lumo
