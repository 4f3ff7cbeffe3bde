// ChapterWindow.h - the "Chapter list" window (Cchap) as a model: the rows of the item's chapter
// list with a timecode field and a description, the frame viewer following the field and the
// chosen row, list files, and Apply storing the rows into the clips' chapter tables.
#pragma once

#include <memory>

#include "ChapterList.h"
#include "TimecodeFields.h"
#include "ViewerToolWindow.h"

namespace analysis {

class Cchap final : public ViewerToolWindow {
  public:
    enum : int {
        kList = 1255,
        kHours = 1256,  // 1256-1259: the timecode field
        kSpin = 1260,
        kName = 1261,
        kRegister = 1263,
        kLoad = 1264,
        kSave = 1265,
        kApply = 999,
    };

    explicit Cchap(const ToolContext& context);

    const ChapterList& List() const { return *list_; }
    // Delete pressed in the list: the selected row goes, the next (or the last) is selected.
    void DeleteSelected() override;
    // Apply: the rows into the clips' tables; rows past what the tables hold are reported.
    void Apply() override;
    // The window became active: the viewer's field window is hidden, then the viewer shows
    // this window's frame again.
    void Activated() override;
    // "chap_x", "chap_y", "chap_w", "chap_h" and the column widths "chap_c0_wid" (TC, 83 when
    // missing) and "chap_c1_wid" (Description, 500).
    ToolWindowLayout StoredLayout() const override;
    void StoreLayout(const ToolWindowLayout& layout) override;

  protected:
    void OnInit() override;
    void OnCommand(int id) override;
    void OnChange(int id) override;
    void OnSelection(int id) override;
    void OnFocusLost(int id) override;
    bool OnKey(int id, UINT key) override;
    bool OnSpin(int id, int delta) override;
    void OnMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;
    void OnDestroy() override;

  private:
    void ShowRows();
    bool Accept(uint32_t tc);
    void Load();
    void Save();

    std::unique_ptr<ChapterList> list_;
    TimecodeFields field_{kHours};
};

}  // namespace analysis
