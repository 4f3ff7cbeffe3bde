// EditList.h - the edit list (dialog 121) as a model: one row per clip of a job item, each row
// holding its own copy of the clip; clips added from files (the chooser, keys, dropped files and
// folders one level deep), moved, duplicated, removed, given their own audio and trimmed. The
// item changes only when the dialog ends with OK and has rows. The application gives the
// chooser, the trimming and the audio dialog through EditListHost, and the registrations through
// ClipFiles.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ClipFiles.h"
#include "JobItem.h"
#include "platform/text.h"
#include "platform/ui/dialog.h"

namespace clips {

// Controls and menu commands of the edit list.
inline constexpr int kClipRows = 1466;
inline constexpr int kCmdAdd = 32783;
inline constexpr int kCmdTrim = 32784;
inline constexpr int kCmdUp = 32789;
inline constexpr int kCmdDown = 32790;
inline constexpr int kCmdMoviePlay = 32791;
inline constexpr int kCmdAudio = 32792;
inline constexpr int kCmdCopy = 57634;
inline constexpr int kColumnCount = 5;
inline constexpr std::array<int, kColumnCount> kDefaultColumnWidths = {120, 85, 60, 60, 120};

class EditListHost {
  public:
    virtual ~EditListHost() = default;
    // The source chooser ("&Add..."): the chosen path, empty when cancelled.
    virtual std::u16string ChooseVideoFile(HWND owner) = 0;
    // Trims the clip (its preview and the trimming dialog) and returns when the user is done.
    virtual void TrimClip(HWND owner, SourceClip& clip) = 0;
    // The clip's own audio (the audio dialog); true when it ended with OK.
    virtual bool EditClipAudio(HWND owner, SourceClip& clip) = 0;
};

struct EditListOptions {
    bool* view_ds = nullptr;  // "Enable movie play if possible": changed at once by its command
    bool show_grid = false;
    char16_t separator = UserThousandsSeparator();  // of the frame numbers shown (0: none)
};

// One entry of a context menu (id 0: a separator).
struct MenuEntry {
    int id = 0;
    std::u16string text;
    bool enabled = true;
};

// The stored layout of the window.
struct WindowRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};
struct EditListLayout {
    std::array<int, kColumnCount> widths = kDefaultColumnWidths;
    std::optional<std::array<int, kColumnCount>> order;  // column shown at each position
    std::optional<WindowRect> window;                    // only a rectangle of positive size
};
EditListLayout LoadEditListLayout();
// Stores the column widths and the display order (written when the list goes).
void SaveEditListColumns(const std::array<int, kColumnCount>& widths,
                         const std::optional<std::array<int, kColumnCount>>& order);
// Stores the window rectangle, only when its top and left are both 0 or more.
void SaveEditListWindow(const WindowRect& rect);

class CList2 final : public nolui::DialogModel {
  public:
    CList2(JobItem& item, ClipFiles& files, EditListHost& host, EditListOptions options = {});
    ~CList2() override;

    // The rows' clips in display order.
    size_t ClipCount() const { return clips_.size(); }
    const SourceClip& ClipAt(size_t row) const { return *clips_.at(row); }
    // Selected rows, lowest first.
    std::vector<int> SelectedRows() const;
    bool MoviePlay() const { return options_.view_ds && *options_.view_ds; }

    // Adds a clip at the end: true when a row was added. A file that cannot be added leaves the
    // list as it was and its reason is kept for the next report (ReportRefused).
    bool AddClip(const std::u16string& path);
    // Dropped names: files are added, folders one level deep (their files sorted by name,
    // hidden dot-files and sub-folders left out); one report names what was not added.
    void DropFiles(const std::vector<std::u16string>& names);
    // The list's keys: Delete removes the selected rows, Ctrl+A adds through the chooser.
    void KeyDown(WPARAM key, bool ctrl);
    // A menu's command (the view's context menus and the option menu).
    void MenuCommand(int id);
    // The context menu for a click over row `row` (-1: over no row), with grayed entries.
    std::vector<MenuEntry> ContextMenu(int row) const;

    // What was refused since the last report, one "name: reason" line each.
    const std::vector<std::u16string>& Refused() const { return refused_; }

  protected:
    void OnInit() override;
    void OnCommand(int id) override;
    void OnActivate(int id, int row) override;

  private:
    void AddWithDialog();
    void InsertRow(std::unique_ptr<SourceClip> clip, int index);
    std::vector<std::u16string> Cells(const SourceClip& clip) const;
    void RefreshRow(int row);
    void SelectOnly(int row);
    void MoveBy(int delta);
    void CopyClip();
    void DeleteSelected();
    void TrimRow(int row);
    void EditAudio();
    void ToggleMoviePlay();
    void Refuse(const std::u16string& path, const std::u16string& reason);
    void ReportRefused();
    void CopyRowsToItem();
    int FirstSelected() const;

    JobItem& item_;
    ClipFiles& files_;
    EditListHost& host_;
    EditListOptions options_;
    bool view_ds_at_open_ = false;
    std::vector<std::unique_ptr<SourceClip>> clips_;  // row i's clip
    std::vector<std::u16string> refused_;
};

}  // namespace clips
