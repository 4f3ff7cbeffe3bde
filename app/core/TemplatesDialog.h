// The "Templates" dialog (102) as a model: the user orders, edits, imports and deletes the
// stored templates and chooses which one new items start from. Nothing reaches the store before
// OK; Cancel discards every change. The view binds its controls by the ids below, runs the file
// dialog that BrowseRequest describes and hands its answer to OnFileChosen.
#pragma once

#include <bitset>
#include <string>
#include <vector>

#include "FileChoice.h"
#include "TemplateStore.h"

namespace lumo {

class TemplatesDialog {
  public:
    enum Control : int {
        kUseLastUsed = 32786,  // radio "Use the last used &parameter set"
        kUseSelected = 32787,  // radio "Use the selected &template"
        kList = 32788,
        kLoad = 1126,
        kMoveUp = 32789,
        kMoveDown = 32790,
    };
    enum class Choice { kNone, kLastUsed, kSelected };

    struct Row {
        std::u16string title;  // as the list shows it
        TemplateEntry entry;
    };

    explicit TemplatesDialog(HWND owner = nullptr) : owner_(owner) {}

    // Reads the store (the built-in templates in memory when its order list is empty).
    void Init();

    // Controls.
    void OnUseLastUsed();
    void OnUseSelected();
    void OnSelChange(int row);
    void OnMoveUp();
    void OnMoveDown();
    // The Delete key in the list: asks first (through the message-box port).
    void OnDelete();
    // A double click: the template setting dialog (through the dialog seam) on the selected row.
    void OnEdit();
    // "Load...": what the file dialog shows, then its answer.
    FileChoice LoadRequest() const;
    void OnFileChosen(const OpenFileResult& answer);
    // OK writes the store and loads the default item (IDOK), or IDCANCEL when the store cannot
    // be opened. Cancel writes nothing.
    int OnOK();
    int OnCancel() { return IDCANCEL; }

    // State the view shows.
    const std::vector<Row>& rows() const { return rows_; }
    int selection() const { return selection_; }
    Choice choice() const { return choice_; }
    bool enabled(Control id) const;
    const std::bitset<kTemplateSlots>& used() const { return used_; }

  private:
    void AddEntry(Row row, int slot, bool loaded);
    void Select(int row);
    void EnableMoves();

    HWND owner_;
    std::vector<Row> rows_;
    std::bitset<kTemplateSlots> used_;
    int selection_ = -1;
    int remembered_ = -1;
    Choice choice_ = Choice::kNone;
    bool list_enabled_ = true;
    bool load_enabled_ = true;
    bool up_enabled_ = false;  // disabled in the resource
    bool down_enabled_ = false;
};

}  // namespace lumo
