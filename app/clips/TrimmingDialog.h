// TrimmingDialog.h - the "Video trimming" dialog: the controls over the trimming rules
// (CFileEdit, Trimming.h). Each timecode group is one edit showing "hh:mm:ss:ff".
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "Trimming.h"
#include "platform/ui/dialog.h"

namespace clips {

// The stored place of the dialog and the widths of its chapter columns.
inline constexpr std::array<int, 3> kDefaultChapterWidths = {57, 90, 680};
struct TrimmingLayout {
    std::array<int, 3> widths = kDefaultChapterWidths;  // a stored 0 is kept
    std::optional<std::pair<int, int>> position;        // left, top: only when both are stored
};
TrimmingLayout LoadTrimmingLayout();
// Stores the widths; the position only when left and top are both 0 or more.
void SaveTrimmingLayout(const std::array<int, 3>& widths, int left, int top);
// The stored place (left, top of its client area) of the trimming preview: only when both are
// stored; saved only when both are 0 or more.
std::optional<std::pair<int, int>> LoadPreviewPlace();
void SavePreviewPlace(int left, int top);

class TrimmingDialog final : public nolui::DialogModel {
  public:
    enum : int {
        kPosition = 1467,
        kPreviousMark = 1468,
        kNextMark = 1476,
        kFirstTransport = 1469,  // 1469 .. 1475 in TransportButton order
        kSpeed = 1548,
        kSpeedText = 1526,
        kMaxSpeed = 1549,
        kInButton = 1482,
        kOutButton = 1488,
        kCurrent = 1477,
        kIn = 1483,
        kOut = 1489,
        kTime = 1598,
        kDuration = 1605,
        kOutputCurrent = 1606,
        kOutputIn = 1607,
        kOutputOut = 1608,
        kTcCurrent = 1478,
        kTcIn = 1484,
        kTcOut = 1490,
        kTcOffset = 1034,
        kRates = 1602,
        kConvOn = 1603,
        kConvOff = 1604,
        kAdd = 1609,
        kChapterName = 1610,
        kChapters = 1601,
        kSpinOffset = 1000,     // an up-down's id is its edit's plus this
        kTransportNote = 1620,  // why the transport cannot play (empty when it can)
    };

    // The maximum speed comes from the stored "max speed" value and is stored again when the
    // dialog ends, whichever way.
    TrimmingDialog(JobItem& item, SourceClip& clip, TrimPreview& preview);

    CFileEdit& Rules() { return *rules_; }
    // A frame the preview shows (GUI thread).
    void Shown(const FrameInfo& shown);
    // A position the preview's player reported (GUI thread).
    void CurrentPos(const FrameInfo& pos);
    // Rewrites every control from the rules.
    void Sync();
    // A timecode field (kTcCurrent, kTcIn, kTcOut, kTcOffset) stepped by the arrow and page keys
    // (`steps`: four signed bytes, frames in the low one) or set by a paste or a drop. False for
    // an id of no timecode field.
    bool StepTimecodeField(int id, uint32_t steps);
    bool SetTimecodeField(int id, uint32_t tc);

  protected:
    void OnCommand(int id) override;
    void OnChange(int id) override;
    void OnSelection(int id) override;
    void OnFocusLost(int id) override;
    bool OnKey(int id, UINT key) override;
    bool OnSpin(int id, int delta) override;
    void OnDestroy() override;

  private:
    std::unique_ptr<CFileEdit> rules_;
    bool has_player_ = false;
    bool syncing_ = false;
};

}  // namespace clips
