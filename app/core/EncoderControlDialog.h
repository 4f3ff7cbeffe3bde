// The "Encoder Control" dialog (131, menu 57) as a model: over a working copy of the caller's
// EncoderControl the user chooses whether an encode writes and reads an encode list, which
// template it starts from, and whether the Encoder setting dialog is skipped. OK copies the
// working copy back; Cancel leaves the caller's record as it was.
#pragma once

#include <string>
#include <vector>

#include "FileChoice.h"
#include "NolLumo.h"

namespace lumo {

class EncoderControlDialog {
  public:
    enum Control : int {
        kCreateEcl = 1536,
        kEclOut = 1537,
        kUseEcl = 1538,
        kEclIn = 1539,
        kUsePrevious = 1540,
        kUseTemplate = 1541,
        kTemplates = 1542,
        kBrowseOut = 1543,
        kBrowseIn = 1544,
        kAutoStart = 1545,
        kMenuExtensions = 32771,
        kMenuOption = 32772,
        kMenuAbout = 57664,
    };
    static constexpr size_t kEditChars = 259;

    EncoderControlDialog(HWND owner, EncoderControl* control);

    void Init();

    void OnCreateEcl(bool checked);
    void OnUseEcl(bool checked);
    void OnUsePrevious();
    void OnUseTemplate();
    void OnAutoStart(bool checked);
    void OnTemplateSelChange(int row);
    // The edits: typing sets the modify flag; losing the focus with it set stores the full path.
    void SetEclOutText(std::u16string text);
    void SetEclInText(std::u16string text);
    void OnEclOutKillFocus();
    void OnEclInKillFocus();
    FileChoice BrowseOutRequest() const;
    FileChoice BrowseInRequest() const;
    void OnEclOutChosen(const OpenFileResult& answer);
    void OnEclInChosen(const OpenFileResult& answer);
    // Menu: the option sheet (Extensions and Misc pages) on one of its pages, and the About box.
    void OnExtensions();
    void OnOption();
    void OnAbout();

    int OnOK();
    int OnCancel() { return IDCANCEL; }

    const EncoderControl& working() const { return work_; }
    const std::vector<std::u16string>& titles() const { return titles_; }
    int template_selection() const { return selection_; }
    const std::u16string& ecl_out_text() const { return out_text_; }
    const std::u16string& ecl_in_text() const { return in_text_; }
    bool checked(Control id) const;
    bool enabled(Control id) const;

  private:
    void OptionSheet(int page);
    void KillFocus(std::u16string& text, bool& modified, char16_t* field);
    void Chosen(const OpenFileResult& answer, std::u16string& text, char16_t* field);

    HWND owner_;
    EncoderControl* control_;
    EncoderControl work_;
    std::vector<std::u16string> titles_;
    int selection_ = -1;
    std::u16string out_text_, in_text_;
    bool out_modified_ = false, in_modified_ = false;
};

}  // namespace lumo
