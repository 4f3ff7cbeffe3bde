// PictureWindow.h - the "Picture settings" window (Cpic) as a model: one picture setting with its
// caption edited through presets, trackbar and spin edit pairs, check boxes and radio buttons,
// with the response of its horizontal filters drawn as a graph. Over the encoder setting
// dialog's item (item mode) it edits the item's list of settings by timecode with two timecode
// fields, the frame viewer and picture list files; over a template's item (template mode) only
// the base setting.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "ChapterList.h"
#include "FilterResponse.h"
#include "PictureSettingList.h"
#include "PresetFile.h"
#include "SliderSpinEdit.h"
#include "TimecodeFields.h"
#include "ViewerToolWindow.h"

namespace analysis {

class Cpic final : public ViewerToolWindow {
  public:
    enum : int {
        // Both modes.
        kNatural = 1205,  // 1205-1207: preset groups
        kPresetEntry = 1208,
        kCaptionEdit = 1209,
        kLow = 1210,
        kLowLabel = 1213,
        kHigh = 1216,
        kHighLabel = 1219,
        kGraph = 1222,
        kReadout = 1223,  // 1223-1225
        kVertical = 1226,
        kDither = 1229,
        kLetterbox = 1236,
        kTop = 1237,
        kBottom = 1238,
        kReset = 1239,
        kFillNo = 1240,    // 1240-1242
        kDc8 = 1243,       // 1243-1245
        kScanAuto = 1246,  // 1246 Auto, 1247 Zigzag, 1248 Alternate
        kFades = 1249,
        kBlack = 1250,
        kProgressive = 1251,
        kMonochrome = 1252,
        kLoadPreset = 1253,
        kSavePreset = 1254,
        kSet = 1198,
        kApply = 999,
        // Item mode.
        kList = 1183,
        kFrom = 1185,  // 1185-1188
        kFromSpin = 1189,
        kFromToTo = 1190,
        kToOn = 1191,
        kTo = 1192,  // 1192-1195
        kToSpin = 1196,
        kToToFrom = 1197,
        kChapters = 1199,
        kDelete = 1200,
        kDeleteAll = 1201,
        kLoadList = 1203,
        kSaveList = 1204,
    };
    // The up-down of an edit has the edit's identifier + 1000.
    static constexpr int kSpinOffset = 1000;

    explicit Cpic(const ToolContext& context);

    bool ItemMode() const { return list_ != nullptr; }
    const Pict& Working() const { return pict_; }
    const std::u16string& WorkingCaption() const { return caption_; }
    const PictureSettingList* List() const { return list_.get(); }
    const PresetSelection& Presets() const { return presets_; }

    // The graph: its size (the view's), what to draw, how often it was drawn, and the readout
    // for a mouse position (shown in 1223-1225).
    void ResizeGraph(int width, int height);
    const FilterResponseGraph& Graph() const { return graph_; }
    int GraphDraws() const { return graph_draws_; }
    void GraphMouse(int x, int y);
    // Called after each new computation of the graph (the view repaints it).
    void OnGraphChanged(std::function<void()> changed) { graph_changed_ = std::move(changed); }

    // The window became active: the viewer shows this window's frame again (item mode).
    void Activated() override;
    // Delete pressed in the list.
    void DeleteSelected() override;
    // "&Apply": the working setting set at the from-field, then the list into the item (item
    // mode), or the base setting into the item (template mode).
    void Apply() override;
    // Item mode: the column widths "pic_TC_w" (82 when missing) and "pic_dsc_w" (130); a
    // stored width above 0 stays the default for the rest of the process. No place is kept.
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
    void DeclareCommon();
    void DeclareList();
    int PairValue(size_t pair) const;
    void PairChanged(size_t pair, int value);
    void EnablePair(size_t pair, bool on);
    void ShowPresetSelection();
    void MarkPreset();
    void DrawGraph();
    void ApplyToControls();
    void SetLines(int id, int value);
    void Radio(int first, int count, int on);
    void LoadPreset();
    void SavePreset();
    // Item mode.
    void ShowRows();
    bool Accept(const TimecodeFields& field, uint32_t tc);
    void SelectRowInForce(uint32_t tc, bool reload = false);
    void RowFocused(int row);
    void ShowField(const TimecodeFields& field);
    void EnableTo(bool on);
    void SetPicture();
    void LoadList();
    void SaveList();

    Pict pict_{};
    std::u16string caption_;
    PresetSelection presets_;
    std::array<SliderSpinEdit, 8> pairs_;
    FilterResponseGraph graph_;
    int graph_draws_ = 0;
    std::function<void()> graph_changed_;
    // Item mode.
    std::unique_ptr<PictureSettingList> list_;
    std::unique_ptr<ChapterList> axis_;  // the item's time line (offsets, frames, labels)
    TimecodeFields from_{kFrom}, to_{kTo};
};

}  // namespace analysis
