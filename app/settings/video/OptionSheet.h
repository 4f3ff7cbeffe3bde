// The program's option sheet (`COptionSheet`): up to four pages over the application object
// `nol` and the registry — `CInput` (decoding of sources), `COutput` (output folder),
// `CExtensions` (extensions of output files) and `COption` (log file and level, end of a list,
// SSE2). One control-id model holds the controls of the pages it shows; a page is loaded when
// first shown and asked to apply only then.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NolLumo.h"
#include "platform/ui/dialog.h"

namespace lumo {

namespace option_id {
// Output
inline constexpr int kSameFolder = 1002;
inline constexpr int kCurrentFolder = 1003;
inline constexpr int kFolderBelow = 1004;
inline constexpr int kFolder = 1005;
inline constexpr int kBrowseFolder = 1006;
// Misc
inline constexpr int kLogfile = 1007;
inline constexpr int kLogName = 1008;
inline constexpr int kBrowseLog = 1009;
inline constexpr int kShutdown = 1022;
inline constexpr int kPlaySound = 1023;
inline constexpr int kSoundFile = 1024;
inline constexpr int kBrowseSound = 1025;
inline constexpr int kUseSse2 = 1026;
inline constexpr int kLogLevel = 1535;
// Extensions: 1010 (encoder control list) to 1018 (video information file)
inline constexpr int kFirstExtension = 1010;
inline constexpr int kLastExtension = 1018;
// Input
inline constexpr int kYuy2 = 1019;
inline constexpr int kConstantRate = 1021;
// The sheet's Apply button.
inline constexpr int kApply = 12321;
}  // namespace option_id

// The page bits of the mask, in page order.
enum OptionPage : unsigned {
    kInputPage = 1,
    kOutputPage = 2,
    kExtensionsPage = 4,
    kMiscPage = 8,
};

// The end code of a sheet whose changes were saved (by OK or Apply); 0 otherwise.
inline constexpr int kOptionsSaved = 1;

// Picks a folder (title, initial folder); nothing when cancelled. The view installs the
// platform's chooser; without one no folder is chosen.
using FolderChooser = std::function<std::optional<std::u16string>(
    HWND owner, const std::u16string& title, const std::u16string& initial)>;
void SetFolderChooser(FolderChooser chooser);

// The clock of the log's opening line (tests fix it); null: the system's.
using WallClock = std::time_t (*)();
WallClock SetOptionClock(WallClock clock);

class OptionPageModel;

class COptionSheet final : public nolui::DialogModel {
  public:
    // `app` is the application object (`nol` in the program); `mask` chooses the pages, `start`
    // is an index among them (one out of range shows the first).
    COptionSheet(std::u16string caption, int start, HWND owner, unsigned mask, CNol& app);
    ~COptionSheet() override;

    int PageCount() const { return int(pages_.size()); }
    OptionPage PageKind(int index) const;
    std::u16string PageTitle(int index) const;
    // The page in front (the start page until the sheet begins); ShowPage brings one to the
    // front (loading it when first shown).
    int CurrentPage() const { return current_ >= 0 ? current_ : StartPage(); }
    // The page the sheet opens on: the start index asked for, or the first.
    int StartPage() const { return start_ >= 0 && start_ < PageCount() ? start_ : 0; }
    void ShowPage(int index);
    bool PageBuilt(int index) const;
    // The label beside an edit that has no text of its own (empty: none).
    static std::u16string FieldLabel(int id);
    // The controls of one kind of page.
    static std::vector<int> PageControls(OptionPage kind);

    // Marks the page of `id` changed (enables Apply), or clears the edit's modify flag.
    void MarkChanged(int id);
    void ClearModified(int id);
    // Sets an edit's modify flag as typing does (a path put in by a file button).
    void SetModified(int id);
    bool Modified(int id) const;
    HWND SheetOwner() const { return owner_; }
    CNol& app() { return app_; }
    // A warning box over the sheet.
    void Warn(const std::u16string& text);

  protected:
    void OnInit() override;
    void OnCommand(int id) override;
    void OnChange(int id) override;
    void OnFocusLost(int id) override;

  private:
    OptionPageModel* PageOf(int id);
    bool ApplyAll();

    CNol& app_;
    HWND owner_;
    int start_;
    int current_ = -1;
    bool saved_ = false;
    std::vector<std::unique_ptr<OptionPageModel>> pages_;
    std::vector<int> modified_;
};

// Runs the sheet for the dialog seam (`NolOptionSetting` and the Encoder Control menu).
int RunOptionSheet(HWND owner, int start, unsigned mask);

// Registers the video settings dialogs and the option sheet with the application's dialog seam.
void RegisterVideoSettingDialogs();

}  // namespace lumo
