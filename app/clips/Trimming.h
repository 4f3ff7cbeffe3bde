// Trimming.h - the video trimming dialog's rules (CFileEdit) without window code: in, out and
// current positions on the source and output sides, the output rates and their converters, the
// timecode offset, chapters, marks, OK; and the transport and speed control that drive a player.
//
// Source frames are the preview's frame indexes; output frames are counted at the rate chosen in
// the dialog, converted through the preview's time mapping when rate conversion is on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "JobItem.h"
#include "NolInterfaces.h"
#include "NolTypes.h"
#include "SourceClip.h"
#include "TimeBase.h"

namespace clips {

class CViewer1;

// What the dialog needs of its preview (CViewer1 in either mode; a fake in tests).
class TrimPreview {
  public:
    virtual ~TrimPreview() = default;
    virtual LONG FrameCount() const = 0;
    virtual uint32_t InitialTc() const = 0;  // packed
    virtual LONG Caps() const = 0;           // the player's capability word; 0 without one
    virtual Frac64u Duration() const = 0;    // the clip's VideoInfo duration (seconds)
    // False when the same frame was asked for again too soon.
    virtual bool RequestFrame(LONG index) = 0;
    virtual HRESULT FrameToTime(LONG frame, uint64_t* ticks) = 0;
    virtual HRESULT TimeToFrame(uint64_t ticks, LONG* frame) = 0;
    virtual INolImpEx* ImpEx() const = 0;  // may be null
    virtual INolPlay* Player() const = 0;  // null in importer mode
};

// The preview window as a TrimPreview.
class ViewerTrimPreview final : public TrimPreview {
  public:
    explicit ViewerTrimPreview(CViewer1& viewer) : viewer_(viewer) {}
    LONG FrameCount() const override;
    uint32_t InitialTc() const override;
    LONG Caps() const override;
    Frac64u Duration() const override;
    bool RequestFrame(LONG index) override;
    HRESULT FrameToTime(LONG frame, uint64_t* ticks) override;
    HRESULT TimeToFrame(uint64_t ticks, LONG* frame) override;
    INolImpEx* ImpEx() const override;
    INolPlay* Player() const override;

  private:
    CViewer1& viewer_;
};

// The output rates of the rate list: text, converter, rate a/b.
struct OutputRate {
    const char16_t* text;
    const TimeConverter* converter;
    uint64_t num;
    uint64_t den;
};
// The list's rates in order: 23.976, 24, 25, 29.97 DF, 29.97 NDF, 30, 50, 59.94, 60.
const std::vector<OutputRate>& OutputRates();
// The list index for an item's frame-rate index (1..8) and drop-frame flag; -1 for none.
int OutputRateIndexFor(int frate_idx, bool drop_frame);

struct ChapterRow {
    LONG frame;   // source frame
    uint32_t tc;  // packed timecode shown
    std::u16string name;
};

enum class TrimField { kCurrent, kIn, kOut, kOutputCurrent, kOutputIn, kOutputOut };
enum class TcGroup { kCurrent, kIn, kOut, kOffset };
enum class TransportButton {
    kFastBackward,
    kPlayBackward,
    kStepBackward,
    kStop,
    kPause,
    kPlayForward,
    kFastForward
};

inline constexpr int kDefaultMaxSpeed = 32;
inline constexpr size_t kChapterEditChars = 63;
inline constexpr size_t kStoredChapterChars = kClipChapterNameChars - 1;

class CFileEdit {
  public:
    // Opens over the clip (the edit list's private copy) of the item, with the preview already
    // open. `stored_max_speed`: the stored maximum speed, when there is one.
    CFileEdit(JobItem& item, SourceClip& clip, TrimPreview& preview,
              std::optional<uint32_t> stored_max_speed = std::nullopt);

    // ---- Source side ----
    void SetCurrent(LONG i);
    void SetIn(LONG i);
    void SetOut(LONG i);
    // ---- Output side ----
    void SetOutputCurrent(LONG o);
    void SetOutputIn(LONG o);
    void SetOutputOut(LONG o);
    // A value typed into a frame field (clamped by its rule).
    void CommitField(TrimField field, int64_t v);
    // The text of a frame field, read as the dialog reads it.
    void CommitFieldText(TrimField field, std::u16string_view text);
    // An up-down proposal; false when ignored.
    bool Spin(TrimField field, int64_t proposed);
    void InButton();
    void OutButton();
    // Timecode groups: a value set, or per-field steps (frames in the low byte) added without
    // carrying.
    void SetTimecode(TcGroup group, uint32_t tc);
    void StepTimecode(TcGroup group, uint32_t steps);
    void ChangeOffset(int64_t n);

    // ---- Rates ----
    void OnRateConvOn();
    void OnRateConvOff();
    void OnRateChange(int index);

    // ---- Reports of the shown frame (GUI thread) ----
    void ShowPosition(FrameInfo& f);
    void OnCurrentPos(FrameInfo& f);

    // ---- Chapters and marks ----
    // A chapter at the current frame. `typed_current`: the Current edit's text, changed and not
    // yet committed; it is committed first and the chapter goes at its frame.
    void AddChapter(std::optional<std::u16string_view> typed_current = std::nullopt);
    void DeleteChapters(const std::vector<int>& rows);
    void OnChapterSelected(int row);
    // The rows marked in the list (several may be); rows out of range are left out.
    void SelectChapters(const std::vector<int>& rows);
    void PreviousMark();
    void NextMark();

    // ---- Ending ----
    void OnOK();

    // ---- Transport and speed ----
    void Press(TransportButton button);
    void OnSpeedSlider(int position);
    void OnMaxSpeed(int64_t typed);
    void SetSpeedDisplay(int position, bool move);
    void SetSpeedValue(double speed, bool move);
    double SpeedOf(int position) const;
    bool Enabled(TransportButton button) const;
    bool SpeedEnabled() const { return (caps_ & 0x200) != 0; }
    LONG caps() const { return caps_; }

    // ---- Mappings ----
    LONG ToOutput(LONG i) const;
    LONG ToInput(LONG o) const;
    uint64_t FrameTime(LONG i) const;
    LONG TimeFrame(uint64_t ticks) const;

    // ---- What the dialog shows ----
    LONG in_count() const { return in_count_; }
    LONG out_count() const { return out_count_; }
    bool rate_conv() const { return rate_conv_; }
    int rate_index() const { return rate_index_; }
    const TimeConverter& converter() const { return *converter_; }
    int32_t offset_frames() const { return offset_frames_; }
    LONG Field(TrimField field) const;
    uint32_t Timecode(TcGroup group) const;
    LONG slider() const { return slider_; }
    const std::vector<LONG>& ticks() const { return ticks_; }
    const std::vector<ChapterRow>& chapters() const { return chapters_; }
    const std::vector<int>& selected() const { return selected_; }
    std::u16string chapter_text;  // edit 1610 (at most 63 characters)
    const std::u16string& time_label() const { return time_label_; }
    const std::u16string& duration_label() const { return duration_label_; }
    const std::u16string& speed_label() const { return speed_label_; }
    int speed_slider() const { return speed_slider_; }
    int max_speed() const { return max_speed_; }
    int direction() const { return direction_; }
    bool done() const { return done_; }

  private:
    void RebuildTicks();
    void RefreshOutputs(bool rewrite_chapters);
    uint32_t TcOf(int64_t output_frame) const;
    // Where the In and Out points were set last (with rate conversion their times differ by
    // up to half a frame): kept from the clip, chosen as a source frame, or as an output frame.
    enum class PointFrom { kClip, kSource, kOutput };
    uint64_t PointTime(PointFrom from, uint64_t stored, LONG source, LONG output) const;
    void KeepStoredOutputPoints();
    LONG ClampLong(int64_t v, int64_t lo, int64_t hi) const;
    void SetSpeed(double speed);

    JobItem& item_;
    SourceClip& clip_;
    TrimPreview& preview_;
    LONG in_count_ = 0;
    LONG out_count_ = 0;
    bool rate_conv_ = false;
    int rate_index_ = -1;
    const TimeConverter* converter_ = nullptr;
    int32_t offset_frames_ = 0;
    uint64_t offset_time_ = 0;
    bool updating_ = false;
    LONG current_ = 0, in_ = 0, out_ = 0;
    LONG out_current_ = 0, out_in_ = 0, out_out_ = 0;
    uint32_t tc_current_ = 0, tc_in_ = 0, tc_out_ = 0, tc_offset_ = 0;
    LONG slider_ = 0;
    std::vector<LONG> ticks_;
    std::vector<ChapterRow> chapters_;
    std::vector<int> selected_;
    std::u16string time_label_ = u"00:00:00.0000";
    std::u16string duration_label_ = u"30";
    std::u16string speed_label_ = u"0.000";
    LONG caps_ = 0;
    PointFrom in_from_ = PointFrom::kSource;
    PointFrom out_from_ = PointFrom::kSource;
    int max_speed_ = kDefaultMaxSpeed;
    int direction_ = 0;
    int speed_slider_ = -1;
    int last_speed_position_ = -1;
    bool done_ = false;
};

}  // namespace clips
