// The "Load parameters" (117) and "Save parameters" (118) dialogs of the Encoder setting dialog
// as models, and "Template name setting" (119). Load and Save work on the job item they are
// given: from or to a stored template, or a parameter file (".csv" in the comma syntax, any
// other name in the key-equals-value syntax).
#pragma once

#include <bitset>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FileChoice.h"
#include "JobItem.h"
#include "TemplateList.h"

namespace lumo {

// The parts both dialogs share: the template list, the two radios and the file name.
class ParamsDialog {
  public:
    enum Control : int {
        kFromTemplate = 1460,  // "Load from template" / "Save to template"
        kFromFile = 1461,      // "Load from file" / "Save to file"
        kList = 32788,
        kFileLabel = 1464,
        kFileName = 1462,
        kBrowse = 1463,
    };
    enum class Choice { kNone, kTemplate, kFile };

    explicit ParamsDialog(JobItem& item) : item_(item) {}
    virtual ~ParamsDialog() = default;

    void OnFromFile();
    void OnSelChange(int row);
    // The file name edit: the text typed.
    void SetFileText(std::u16string text) { file_text_ = std::move(text); }
    // "...": the edit's text becomes its full path and is offered; the answer fills the edit and
    // remembers its folder.
    FileChoice BrowseRequest();
    void OnFileChosen(const OpenFileResult& answer);
    int OnCancel() { return IDCANCEL; }

    const std::vector<TemplateRow>& rows() const { return rows_; }
    int selection() const { return selection_; }
    Choice choice() const { return choice_; }
    const std::u16string& file_text() const { return file_text_; }
    bool enabled(Control id) const;

  protected:
    void ReadList();
    void OnTemplateRadio();
    virtual bool save() const = 0;
    // The typed file name as its full path (FullPathOf); false when it names no file, saying in
    // a box why a relative name whose folder is gone is not taken.
    bool TakeFileText();

    JobItem& item_;
    std::vector<TemplateRow> rows_;
    TemplateListing listing_;
    int selection_ = -1;
    int remembered_ = -1;
    Choice choice_ = Choice::kTemplate;
    std::u16string file_text_;
    std::u16string agreed_name_;  // the name the last save dialog gave (replacing it agreed there)
    bool list_enabled_ = true;
    bool file_enabled_ = false;
};

class LoadParamsDialog final : public ParamsDialog {
  public:
    using ParamsDialog::ParamsDialog;
    void Init();
    void OnFromTemplate() { OnTemplateRadio(); }
    // A double click loads the selected template: IDOK when it did.
    std::optional<int> OnDblClk();
    // IDOK when the parameters were loaded; nothing (the dialog stays open) otherwise.
    std::optional<int> OnOK();
    // False when no template is selected or it was not loaded; a template holding a value the
    // encoder cannot take is refused (the item unchanged) and the user told why.
    bool LoadSelectedTemplate();
    // Why the last template was refused (empty: it was not).
    const std::string& refusal() const { return refusal_; }
    // 0, or -1 when the file cannot be opened; the converter follows the file's frame rate.
    int LoadFile(const std::u16string& path);

  private:
    std::string refusal_;
    bool save() const override { return false; }
};

class SaveParamsDialog final : public ParamsDialog {
  public:
    // Asks for the name of a new template ("Template name setting" on the item's title, 128
    // characters): true when confirmed with a name.
    using TitlePrompt = std::function<bool(char16_t* title)>;
    SaveParamsDialog(JobItem& item, TitlePrompt prompt)
        : ParamsDialog(item), prompt_(std::move(prompt)) {}
    void Init();
    void OnToTemplate() { OnTemplateRadio(); }
    std::optional<int> OnDblClk();
    // IDOK when saved, IDCANCEL with neither radio checked; nothing when the dialog stays open.
    std::optional<int> OnOK();
    bool SaveToRegistry();
    // 0, or -1 when the file cannot be written (an earlier file of that name is then intact;
    // save_fault() says which file and why).
    int SaveToFile(const std::u16string& path);
    const std::string& save_fault() const { return save_fault_; }
    const std::vector<uint8_t>& order() const { return order_; }

  private:
    bool save() const override { return true; }
    // The typed name taken as a full path and checked as every window save is (WindowSave.h):
    // false when it is refused or the person would not replace the file standing there.
    bool TakeSaveName();
    TitlePrompt prompt_;
    std::string save_fault_;
    std::vector<uint8_t> order_;
    std::bitset<kTemplateSlots> used_;
};

// "Template name setting" (119): edit 1465 over the title buffer (128 characters).
class TitleDialog {
  public:
    static constexpr int kName = 1465;
    explicit TitleDialog(char16_t* title);
    void SetText(std::u16string text) { text_ = Limited(std::move(text), 128); }
    const std::u16string& text() const { return text_; }
    // IDOK with the text (at most 127 characters) in the buffer; IDCANCEL when it is empty (the
    // buffer is then left as it was).
    int OnOK();
    int OnCancel() { return IDCANCEL; }

  private:
    char16_t* title_;
    std::u16string text_;
};

// The text of string 23.
inline constexpr const char16_t* kCreateTemplateRow = u"<Create new template...>";

}  // namespace lumo
