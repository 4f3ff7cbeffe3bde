// The commands of the job list program that act on the list: encoding, the row commands, and
// the list file commands with the save question. Each is fired by its command id (menus, the
// toolbar, accelerators and tests alike). Encodes go through the EncodeQueue.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "EncodeQueue.h"
#include "JobList.h"

namespace nolw {

inline constexpr int kCmdBatch = 32786;
inline constexpr int kCmdNew = 57600;
inline constexpr int kCmdOpen = 57601;
inline constexpr int kCmdSave = 57603;
inline constexpr int kCmdSaveAs = 57604;

class JobCommands {
  public:
    // `list_window` is the parent of item dialogs, `frame` of the end of a list run.
    JobCommands(JobList& list, ItemApi& api, EncodeQueue& queue, HWND list_window, HWND frame);

    // Toolbar states that change with the row count (ToolbarChanges), for the frame.
    std::function<void(const std::map<int, bool>&)> on_toolbar;
    // A finished batch run: true when every row encoded (the frame then closes).
    std::function<void(bool all_encoded)> on_batch_done;
    // What a run found that no one asked about (a file it passed by), said between items in
    // the status line without stopping the list; the log holds it too.
    std::function<void(const std::u16string& text)> on_findings;
    // The title of the row the last run of every row stopped at (empty: none did).
    const std::u16string& FailedTitle() const { return failed_title_; }

    // Runs the command `id`; false for an id this object does not handle.
    bool Execute(int id);

    // Encodes every row (Encode, batch); false when an item failed or was cancelled.
    void EncodeAll(bool batch);
    void EncodeSelected();
    void PlaySelected();
    void AddWithDialog();
    void CountChanged(int before);

    // The save question: IDYES (saved), IDNO or IDCANCEL. Asked again while saving fails.
    int PromptSaveChanges();
    bool SaveList();
    bool SaveListAs();
    void NewList();
    void OpenList();

  private:
    NolItem ItemAt(int row) const;
    void SayFindings();
    // Saves the list as `path` once the one check of window saves agreed (ItemApi::AgreeToSave).
    bool SaveAs(const std::u16string& path);
    int FirstSelected() const;
    JobList& list_;
    ItemApi& api_;
    EncodeQueue& queue_;
    HWND list_window_;
    HWND frame_;
    std::u16string failed_title_;
};

}  // namespace nolw
