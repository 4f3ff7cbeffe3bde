/*
 * Carries out the job list's commands by turning a command id into work on the list, the encoding
 * interface and the file dialogs. Encodes go through the queue, so the rows they cover are read
 * when the job starts, not when the command was given; the other commands act at once. Commands
 * that replace the list first offer to save changes, and each save passes one check before
 * anything is written. Outcomes reach the owner through callbacks, which are called only when set.
 */
#include "JobCommands.h"

#include <algorithm>

#include "platform/ui/ports.h"

namespace nolw {

JobCommands::JobCommands(JobList& list, ItemApi& api, EncodeQueue& queue, HWND list_window,
                         HWND frame)
    : list_(list), api_(api), queue_(queue), list_window_(list_window), frame_(frame) {}

// Gives null for a row outside the list, including the -1 that FirstSelected returns for no
// selection.
NolItem JobCommands::ItemAt(int row) const {
    return row >= 0 && row < int(list_.Rows().size()) ? list_.At(row).item : nullptr;
}

int JobCommands::FirstSelected() const {
    const std::vector<int> rows = list_.SelectedRows();
    return rows.empty() ? -1 : rows.front();
}

void JobCommands::SayFindings() {
    const std::u16string found = api_.RunFindings();
    if (!found.empty() && on_findings) on_findings(found);
}

// `before` must be read ahead of the change, since the current count is taken here. An empty map
// means nothing to change, and the callback is left out.
void JobCommands::CountChanged(int before) {
    const std::map<int, bool> changes = ToolbarChanges(before, list_.RowCount());
    if (on_toolbar && !changes.empty()) on_toolbar(changes);
}

bool JobCommands::Execute(int id) {
    const int before = list_.RowCount();
    switch (id) {
        case kCmdEncode:
            EncodeAll(false);
            return true;
        case kCmdBatch:
            EncodeAll(true);
            return true;
        case kCmdEncodeSelected:
            EncodeSelected();
            return true;
        case kCmdPlayback:
            PlaySelected();
            return true;
        case kCmdAdd:
            AddWithDialog();
            return true;
        case kCmdSetting:
            if (FirstSelected() >= 0) list_.EditSettings(FirstSelected(), list_window_);
            return true;
        case kCmdEditList:
            if (const int r = FirstSelected(); r >= 0 && api_.EditList(list_window_, ItemAt(r))) {
                list_.Update(r);
                list_.SetModified(true);
            }
            return true;
        case kCmdUp:
            list_.MoveSelected(-1);
            return true;
        case kCmdDown:
            list_.MoveSelected(+1);
            return true;
        case kCmdCopy:
            list_.CopySelected();
            return true;
        case kCmdDelete:
            list_.DeleteSelected();
            CountChanged(before);
            return true;
        case kCmdProperty:
            if (FirstSelected() >= 0) api_.ShowProperty(list_window_, ItemAt(FirstSelected()));
            return true;
        case kCmdNew:
            NewList();
            return true;
        case kCmdOpen:
            OpenList();
            return true;
        case kCmdSave:
            SaveList();
            return true;
        case kCmdSaveAs:
            SaveListAs();
            return true;
        default:
            // Tells the caller that the id is not handled here; a known command gives true even
            // when it did nothing or failed.
            return false;
    }
}

void JobCommands::EncodeAll(bool batch) {
    if (list_.RowCount() == 0) {
        // An empty batch counts as a success and reports it at once, without entering the queue.
        if (batch && on_batch_done) on_batch_done(true);
        return;
    }
    // The job captures `this` and may run after the call returns, so this object must outlive it.
    queue_.Request([this, batch] {
        bool all = true;
        failed_title_.clear();
        // The rows are counted when the run starts: rows added meanwhile wait for the next run.
        const int n = list_.RowCount();
        // Before anything is written: an item whose output is a file the run reads, or that
        // another item writes, does not run; in a batch, the list does not.
        std::vector<NolItem> items;
        for (int i = 0; i < n; ++i) items.push_back(ItemAt(i));
        const std::vector<bool> refused = api_.CheckOutputs(items, list_.ListFile());
        if (batch && std::find(refused.begin(), refused.end(), true) != refused.end()) {
            if (on_batch_done) on_batch_done(false);
            return;
        }
        // The second bound covers rows removed while an encode's event loop runs; `n` alone could
        // then point past the end.
        for (int i = 0; i < n && i < list_.RowCount(); ++i) {
            if (size_t(i) < refused.size() && refused[i]) {
                all = false;
                continue;
            }
            list_.Select(i, true);
            const bool encoded = api_.Encode(list_window_, ItemAt(i));
            SayFindings();
            // The failed row stays selected and ends the run, and its title is kept. A refused row
            // only clears `all`, and the rows after it still run.
            if (!encoded) {
                all = false;
                failed_title_ = api_.Title(ItemAt(i));
                break;
            }
            list_.Select(i, false);
        }
        api_.FinishedEncoding(frame_);
        if (batch && on_batch_done) on_batch_done(all);
    });
}

void JobCommands::EncodeSelected() {
    queue_.Request([this] {
        const std::vector<int> rows = list_.SelectedRows();
        std::vector<NolItem> items;
        for (int r : rows) items.push_back(ItemAt(r));
        const std::vector<bool> refused = api_.CheckOutputs(items, list_.ListFile());
        const size_t s = rows.size();
        size_t done = 0;
        // `done` counts the selected rows met, not those encoded, because `refused` follows the
        // order of the selection: with rows 2 and 5 selected, row 5 is tested against refused[1].
        // An encoded row is deselected, so a run that stops early leaves the failed and unreached
        // rows selected.
        for (int i = 0; i < list_.RowCount() && done < s; ++i) {
            if (!list_.At(i).selected) continue;
            const bool skip = done < refused.size() && refused[done];
            ++done;
            if (skip) continue;
            list_.Select(i, true);
            const bool encoded = api_.Encode(list_window_, ItemAt(i));
            SayFindings();
            if (!encoded) break;
            list_.Select(i, false);
        }
    });
}

void JobCommands::PlaySelected() {
    const std::vector<int> rows = list_.SelectedRows();
    // Goes through the rows as selected at the start, since each played row is deselected on the
    // way. A playback that returns false ends the loop with its own row still selected.
    for (int r : rows) {
        list_.Select(r, true);
        if (!api_.Playback(list_window_, ItemAt(r))) break;
        list_.Select(r, false);
    }
}

void JobCommands::AddWithDialog() {
    const int before = list_.RowCount();
    std::u16string path;
    if (api_.ChooseVideoFile(list_window_, path)) list_.AddFile(path);
    CountChanged(before);
}

int JobCommands::PromptSaveChanges() {
    const std::u16string name = list_.ListFile().empty() ? u"noname" : list_.ListFile();
    // Yes is returned only after a save succeeded. If the save fails or its dialog is cancelled,
    // the question comes back, so callers need to stop only on IDCANCEL.
    for (;;) {
        const int answer = nolui::MessageBox(list_window_, u"Save changes to '" + name + u"' ?",
                                             api_.ProductTitle(), MB_YESNOCANCEL | MB_ICONQUESTION);
        if (answer != IDYES) return answer;
        if (!list_.ListFile().empty() && SaveAs(list_.ListFile())) return IDYES;
        if (SaveListAs()) return IDYES;
    }
}

bool JobCommands::SaveList() {
    // A list without a file name, or one whose save is declined or fails, goes on to the dialog.
    if (!list_.ListFile().empty() && SaveAs(list_.ListFile())) return true;
    return SaveListAs();
}

namespace {

constexpr const char* kListFolder = "EclDir";

nolui::OpenFileRequest ListFileRequest(HWND owner, ItemApi& api, bool save) {
    const std::u16string ext = api.ListExtension();
    nolui::OpenFileRequest request;
    request.owner = owner;
    request.initial_folder = api.LastFolder(kListFolder);
    // Pairs of label and pattern, each part ended by a NUL, with one more NUL closing the list.
    // The NULs are built by count because a literal appended as a pointer would stop at its first
    // one.
    request.filter = u"Encoder Control List (*." + ext + u")" + std::u16string(1, u'\0') + u"*." +
                     ext + std::u16string(1, u'\0') + u"All Files" + std::u16string(1, u'\0') +
                     u"*.*" + std::u16string(2, u'\0');
    request.default_extension = ext;
    request.save = save;
    request.overwrite_prompt = save;
    request.file_must_exist = !save;
    return request;
}

// The list file dialog, starting in the remembered folder; the chosen file's folder is
// remembered after OK.
nolui::OpenFileResult ChooseListFile(HWND owner, ItemApi& api, bool save) {
    nolui::OpenFileResult chosen = nolui::FileDialogs().OpenFile(ListFileRequest(owner, api, save));
    if (chosen.chosen)
        api.RememberFolder(kListFolder,
                           chosen.path.substr(0, std::min(chosen.file_offset, chosen.path.size())));
    return chosen;
}

}  // namespace

bool JobCommands::SaveListAs() {
    const nolui::OpenFileResult chosen = ChooseListFile(list_window_, api_, true);
    return chosen.chosen && SaveAs(chosen.path);
}

bool JobCommands::SaveAs(const std::u16string& path) {
    // The name the list was opened from or saved to is checked as a new one is: by then it may
    // have become a source of an item, or a file no door writes.
    return api_.AgreeToSave(list_window_, path, &list_) && list_.SaveTo(path);
}

void JobCommands::NewList() {
    if (list_.Modified() && PromptSaveChanges() == IDCANCEL) return;
    const int before = list_.RowCount();
    list_.CloseAll();
    CountChanged(before);
}

void JobCommands::OpenList() {
    if (list_.Modified() && PromptSaveChanges() == IDCANCEL) return;
    const int before = list_.RowCount();
    const nolui::OpenFileResult chosen = ChooseListFile(list_window_, api_, false);
    // Cancelling here comes after the save question, so changes may already be saved while the
    // list stays open.
    if (!chosen.chosen) return;
    // A list that cannot be opened leaves the one on screen as it was (its box says why).
    list_.OpenInstead(chosen.path);
    CountChanged(before);
}

}  // namespace nolw
