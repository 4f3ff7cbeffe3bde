/*
 * Runs the template dialog on an in-memory copy of the store: Init fills the rows, the control
 * handlers change them, and OnOK writes them back. Each row carries a slot, the number its
 * template is stored under, while its place in rows_ is the display order, so moving a row leaves
 * its slot alone. used_ marks the slots that rows hold, and new rows take a free one. selection_
 * is the current row or -1; remembered_ keeps the last one while the last-used choice has the list
 * disabled.
 */
#include "TemplatesDialog.h"

#include <cstdio>
#include <utility>

#include "JobItem.h"
#include "NolDialogs.h"
#include "NolItems.h"
#include "NolLumo.h"
#include "NolUtilities.h"
#include "ParamText.h"
#include "TemplateList.h"
#include "platform/text.h"

namespace lumo {

std::u16string ParameterFileFilter() {
    static constexpr char16_t kFilter[] =
        u"Text Files (*.txt)\0*.txt\0CSV Files (*.csv)\0*.csv\0All Files\0*.*\0";
    // Each label and pattern ends in a null, and one more null ends the list. The array size
    // counts the literal's own terminator, which is that last null; building from the pointer
    // alone would stop after the first label.
    return std::u16string(kFilter, sizeof kFilter / sizeof kFilter[0]);
}

std::u16string FolderOf(const OpenFileResult& answer) {
    return answer.path.substr(0, std::min(answer.file_offset, answer.path.size()));
}

void TemplatesDialog::AddEntry(Row row, int slot, bool loaded) {
    row.entry.slot = slot;
    row.entry.loaded = loaded;
    rows_.push_back(std::move(row));
    // The slot must lie in 0 to kTemplateSlots - 1: bitset::set throws std::out_of_range
    // otherwise.
    used_.set(size_t(slot));
}

void TemplatesDialog::Init() {
    const TemplateListing listing = ReadTemplateListing();
    rows_.clear();
    used_.reset();
    selection_ = remembered_ = -1;
    if (!listing.store_open) {
        choice_ = Choice::kNone;
        return;
    }
    if (listing.order.empty()) {
        // The built-in templates, as the store's first run writes them; OK writes them.
        int slot = 0;
        for (const BuiltinTemplate& b : BuiltinTemplates()) {
            // Skipped before slot++ runs, so the remaining built-ins get consecutive slots from 0.
            if (std::string(b.subkey) == "prev") continue;
            Row row{b.params.title, TemplateEntry{}};
            row.entry.params = b.params;
            row.entry.modified = true;
            AddEntry(std::move(row), slot++, true);
        }
        selection_ = 0;
    } else {
        for (const TemplateRow& listed : listing.rows) {
            // Only the title is filled in and loaded stays false; OnEdit calls EnsureLoaded before
            // it uses the other parameters.
            Row row{listed.title, TemplateEntry{}};
            u16copy(row.entry.params.title, kTitleChars, listed.title);
            AddEntry(std::move(row), listed.slot, false);
            if (listed.slot == listing.check && selection_ < 0) selection_ = int(rows_.size()) - 1;
        }
    }
    remembered_ = selection_;
    // A negative check stands for the last-used choice. remembered_ was set just above, so with
    // the built-ins OnUseSelected can bring row 0 back.
    if (listing.check < 0) {
        choice_ = Choice::kLastUsed;
        list_enabled_ = load_enabled_ = false;
        selection_ = -1;
        return;
    }
    choice_ = Choice::kSelected;
    if (!rows_.empty()) {
        // No row has the checked slot, so the first row is taken.
        if (selection_ < 0) selection_ = 0;
        remembered_ = selection_;
        EnableMoves();
    }
}

bool TemplatesDialog::enabled(Control id) const {
    switch (id) {
        case kList:
            return list_enabled_;
        case kLoad:
            return load_enabled_;
        case kMoveUp:
            return up_enabled_;
        case kMoveDown:
            return down_enabled_;
        default:
            return true;
    }
}

void TemplatesDialog::EnableMoves() {
    up_enabled_ = selection_ > 0;
    down_enabled_ = selection_ >= 0 && selection_ + 1 < int(rows_.size());
}

void TemplatesDialog::Select(int row) {
    selection_ = remembered_ = row;
    EnableMoves();
}

void TemplatesDialog::OnUseLastUsed() {
    choice_ = Choice::kLastUsed;
    list_enabled_ = load_enabled_ = up_enabled_ = down_enabled_ = false;
    selection_ = -1;
}

void TemplatesDialog::OnUseSelected() {
    choice_ = Choice::kSelected;
    list_enabled_ = load_enabled_ = true;
    if (rows_.empty()) return;
    selection_ = remembered_ >= 0 && remembered_ < int(rows_.size()) ? remembered_ : -1;
    EnableMoves();
}

void TemplatesDialog::OnSelChange(int row) {
    if (row < -1 || row >= int(rows_.size())) return;
    Select(row);
}

void TemplatesDialog::OnMoveUp() {
    if (selection_ <= 0 || selection_ >= int(rows_.size())) return;
    // Whole rows are swapped, slots included: slots 4, 7 become 7, 4, and OnOK writes that as the
    // new order.
    std::swap(rows_[size_t(selection_)], rows_[size_t(selection_ - 1)]);
    Select(selection_ - 1);
}

void TemplatesDialog::OnMoveDown() {
    if (selection_ < 0 || selection_ + 1 >= int(rows_.size())) return;
    std::swap(rows_[size_t(selection_)], rows_[size_t(selection_ + 1)]);
    Select(selection_ + 1);
}

void TemplatesDialog::OnDelete() {
    if (selection_ < 0 || selection_ >= int(rows_.size())) return;
    const std::u16string& title = rows_[size_t(selection_)].title;
    const std::u16string text = u"Are you sure you want to delete '" + title + u"' ?";
    if (nolui::MessageBox(owner_, text, nol.version.name, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // The slot must be read before erase drops the row; once cleared, it can go to the next new
    // template.
    used_.reset(size_t(rows_[size_t(selection_)].entry.slot));
    rows_.erase(rows_.begin() + selection_);
    // The selection keeps its position, now the following row, or steps back at the end: with 3
    // rows, deleting row 2 selects min(2, 1) = 1.
    Select(rows_.empty() ? -1 : std::min(selection_, int(rows_.size()) - 1));
}

void TemplatesDialog::OnEdit() {
    if (selection_ < 0 || selection_ >= int(rows_.size())) return;
    Row& row = rows_[size_t(selection_)];
    row.entry.EnsureLoaded();
    JobItem item;
    JobItemFromTemplate(item, row.entry.params);
    DialogCall call{DialogKind::kTemplateSetting};
    call.owner = owner_;
    call.item = HandleOf(&item);
    if (RunDialog(call) != IDOK) return;
    const std::u16string title(item.title, u16len(item.title));
    if (title != row.title) {
        // A new template: the one edited stays as it was.
        const int slot = FirstFreeSlot(used_);
        if (slot < 0) return;
        Row made{title, TemplateEntry{}};
        TemplateFromJobItem(item, made.entry.params);
        made.entry.modified = true;
        // push_back may move the rows in memory, so the reference row must not be used after this
        // call.
        AddEntry(std::move(made), slot, true);
        Select(int(rows_.size()) - 1);
    } else {
        TemplateFromJobItem(item, row.entry.params);
        row.entry.modified = true;
    }
}

FileChoice TemplatesDialog::LoadRequest() const {
    FileChoice choice;
    choice.filter = ParameterFileFilter();
    choice.default_ext = u"txt";
    choice.initial_folder = CLastFolder("TemplateDir").GetFolder();
    choice.must_exist = true;
    return choice;
}

void TemplatesDialog::OnFileChosen(const OpenFileResult& answer) {
    if (!answer.chosen) return;
    TemplateParams params;
    params.SetDefaults();
    if (LoadTemplateFile(params, Utf16ToUtf8(answer.path)) == 0) {
        if (params.title[0] == 0) u16copy(params.title, kTitleChars, kNoNameTitle);
        const int slot = FirstFreeSlot(used_);
        if (slot >= 0) {
            Row made{std::u16string(params.title, u16len(params.title)), TemplateEntry{}};
            made.entry.params = params;
            made.entry.modified = true;
            AddEntry(std::move(made), slot, true);
            Select(int(rows_.size()) - 1);
        }
    }
    // The folder is kept even when the file did not load or no slot was free; only an answer
    // without a chosen file skips this.
    CLastFolder("TemplateDir").SetFolder(FolderOf(answer));
}

int TemplatesDialog::OnOK() {
    HKEY store = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kTemplateStoreKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                       &store, nullptr) != ERROR_SUCCESS)
        return IDCANCEL;
    // The key was opened only to learn that it can be, before anything is written; the calls below
    // do not use the handle.
    RegCloseKey(store);
    std::vector<uint8_t> order;
    for (Row& row : rows_) {
        order.push_back(uint8_t(row.entry.slot));
        row.entry.SaveIfModified();
    }
    WriteTemplateOrder(order);
    // check is the slot, not the row position: if the selected first row has slot 5, check is 5.
    // Without a selection -1 is stored, as DWORD 0xFFFFFFFF.
    const int32_t check =
        choice_ == Choice::kSelected && selection_ >= 0 && selection_ < int(rows_.size())
            ? rows_[size_t(selection_)].entry.slot
            : -1;
    RegSetDword(HKEY_CURRENT_USER, kTemplateStoreKey, "check", DWORD(check));
    // A template holding a value the encoder cannot take is not taken: the user is told why.
    std::string refusal;
    // Runs after the writes because the template is loaded by its slot number, not from the row in
    // memory.
    const int loaded = check < 0 ? LoadPreviousSetting(DefaultItem, &refusal)
                                 : LoadTemplateByIndex(DefaultItem, check, &refusal);
    if (loaded == 2)
        nolui::MessageBox(owner_, Utf8ToUtf16(refusal), nol.version.name, MB_OK | MB_ICONWARNING);
    return IDOK;
}

}  // namespace lumo
