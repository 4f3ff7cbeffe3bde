// VbrWindow.h - the bit allocation window's controller: the plan settings of the item (average,
// minimum, maximum bit rate and the VBR/CBR mix) with their rules, local allocations over a
// range of GOPs, moves through the coded pictures, named positions, and the planning worker.
//
// Threads: everything here runs on the GUI thread except the planning worker. At each request
// the GUI thread copies the four settings under a mutex and wakes the worker; the worker plans
// with that copy, never reads the controller's other state, and reports only by posting to the
// GUI queue (status texts, a redraw). Only the GUI thread writes the item. A change aborts the
// running plan (the abort flag is stored atomically; the planner polls it) and requests a new
// one, so any burst of changes stores one plan with the final values. Closing aborts, tells the
// worker to quit and joins it; the worker never waits for the GUI thread, so closing never hangs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BitRateGraph.h"
#include "JobItem.h"
#include "NolInterfaces.h"
#include "platform/ui/queue.h"

// The plan settings the worker plans with (bit/s, and the mix 0 .. 100).
struct VbrPlanSettings {
    int avg = 0;
    int min = 0;
    int max = 0;
    int vbr_cbr = 0;
    bool operator==(const VbrPlanSettings&) const = default;
};

// The window's reading of a video information file's header; refused headers give a reason.
struct VbrFileShape {
    double frame_rate = 1.0;
    int gop_length = 1;  // pictures
    int frames_all = 0;
    int fields_all = 0;
};
bool VbrShapeOf(const NolFileInfo& info, VbrFileShape& shape, std::string& why);
// Frames a second of a frame-rate index (1.0 for an unknown index).
double VbrFrameRate(unsigned frate_idx);

class Cvbr {
  public:
    // The slider-spin pairs of the window.
    enum class Pair { Avg, Min, Max, Mix, LocalMin, LocalMax };
    // The picture steps of the move buttons.
    enum class Step { Back10m, Back1m, Back10s, BackGop, Fwd10m, Fwd1m, Fwd10s, FwdGop };
    // What happens to a picture range.
    enum class Local { Set, Reset, Lock };
    // Timecode fields of the window.
    enum class Field { In, Out, Pos, Set, Prev };

    struct Hooks {
        std::function<void(int frame)> show_frame;  // the viewer (GUI thread)
        std::function<void()> redraw;               // the graph (GUI thread)
        std::function<void()> status_changed;       // the status label (GUI thread)
    };

    struct Position {
        uint32_t tc = 0;
        std::u16string name;
    };

    static constexpr const char* kStatusStart = "Compute..";
    static constexpr const char* kStatusPlanning = "Planning..";
    static constexpr const char* kStatusClean = "Clean";

    // Over an open video information file; `queue` carries the worker's reports.
    Cvbr(JobItem& item, INolVinfo& vinfo, nolui::PostQueue& queue, Hooks hooks = {});
    ~Cvbr();  // closes
    Cvbr(const Cvbr&) = delete;
    Cvbr& operator=(const Cvbr&) = delete;

    // Reads the file's header (refusing one the window cannot work with), sets the pairs from
    // the item, starts the worker, requests the first plan and shows picture 0. False with
    // `Problem()` when the header is refused or the worker cannot start (the file is then closed,
    // as the window would close it).
    bool Open();
    // Writes the positions back into the item, stops the worker (a running plan is abandoned,
    // nothing stored), joins it and closes the file. Safe to call twice.
    void Close();
    bool IsOpen() const { return open_; }
    const std::string& Problem() const { return problem_; }

    const VbrFileShape& Shape() const { return shape_; }
    int HighestRate() const { return highest_; }
    const std::string& Status() const { return status_; }

    // ---- The pairs ----
    int Value(Pair pair) const { return values_[int(pair)]; }
    int Lowest(Pair pair) const;
    int Highest(Pair pair) const;
    // The trackbar moved to v (already rounded and clamped by the pair): always applied.
    void OnScroll(Pair pair, int v);
    // An up-down arrow with the notification's delta (the ranges run upward: the up arrow's
    // positive delta lowers a bit rate by it and raises the mix by it).
    void OnStep(Pair pair, int delta);
    // A number typed into the pair's edit, on leaving it.
    void OnTyped(Pair pair, int64_t typed);
    // The estimated file size in kilobytes.
    int64_t FileSizeKb() const;

    // ---- Timecode fields and the local range ----
    uint32_t FieldValue(Field f) const { return fields_[int(f)]; }
    void SetField(Field f, uint32_t tc) { fields_[int(f)] = tc; }
    void SetExcludeOut(bool on) { exclude_out_ = on; }
    // In and Out := Pos.
    void CopyPosTo(Field f) { fields_[int(f)] = fields_[int(Field::Pos)]; }
    // A step typed into a field (pairs of signed bytes), clamped to the file's frames.
    void StepField(Field f, uint32_t step);

    struct Range {
        int i0 = 0, i1 = 0;  // [i0, i1)
    };
    std::optional<Range> GetLocalRange();
    // "&Set", "Reset", "Lock": the range's allocation, then a redraw and a new plan. A failure
    // of the file's call is shown in the status label (the server traced it already).
    HRESULT OnLocal(Local what);

    // ---- Moves ----
    int Current() const { return current_; }
    int ShownFrame() const { return shown_frame_; }
    int SliderPos() const { return slider_pos_; }
    int GraphOffset() const { return offset_; }
    // The graph over a client area of this size (before Open; the scales start standard).
    void SetGraphSize(int client_width, int client_height) {
        graph_ = BitRateGraph(client_width, client_height);
    }
    int GraphWidth() const { return graph_.width(); }
    const BitRateGraph& Graph() const { return graph_; }
    // The graph's spans and texts for the window's state.
    GraphDrawing DrawGraph() const;
    void OnScaleButton(GraphScaleButton button);
    void SetGraphMode(GraphMode mode);
    // A click in the graph (graph coordinates): that picture's GOP becomes the current one.
    void OnGraphButtonDown(int x, int y);
    // The GOP of picture a (clamped to the file) becomes the current one; returns it.
    int SetCurrent(int a, bool centered = false);
    void Move(Step step);
    void MoveToStart();
    void MoveToEnd();
    void MoveToSlider(int pos);
    // "Move" beside a field: to its timecode (Prev first takes Pos, so Prev toggles).
    void MoveToField(Field f);
    void MoveToPosition(int index);
    // Shows the remembered frame again (the window was activated).
    void Reactivate();

    // ---- Positions ----
    const std::vector<Position>& Positions() const { return positions_; }
    int SelectedPosition() const { return selected_position_; }
    static std::u16string PositionText(const Position& p);
    // A position at the current picture; false when its record cannot be read.
    bool AddPosition(std::u16string name);
    void DeletePosition();
    void DeleteAllPositions();

    // The last failure of a local allocation (empty after one that was stored).
    const std::string& LocalFailure() const { return local_failure_; }

    // ---- The worker (tests) ----
    // Plans stored since opening.
    int PlansStored() const;

  private:
    struct Shared;  // the worker's side, kept alive by the worker while it runs

    void ApplyGlobal(Pair pair, int v);
    void ShowPair(Pair pair, int v) { values_[int(pair)] = v; }
    int ClampTyped(Pair pair, int64_t v) const;
    int StoredOf(Pair pair) const;
    void PushLocalPartner(Pair pair, int v);
    void RequestPlan();
    void AbortPlan();
    void SetStatus(std::string text);
    void Redraw();
    bool ReadPic(int idx, NolVInfoPic& pic) const;
    void MoveCenteredFromPos(int a);
    uint32_t ItemEndTimecode() const;

    JobItem& item_;
    INolVinfo& vinfo_;
    nolui::PostQueue& queue_;
    Hooks hooks_;
    std::shared_ptr<Cvbr*> life_;  // posted reports run only while it holds this

    bool open_ = false;
    std::string problem_;
    std::string status_ = kStatusStart;
    VbrFileShape shape_;
    int highest_ = 15000000;
    int ref_offset_ = 0;
    int values_[6] = {};
    uint32_t fields_[5] = {};
    bool exclude_out_ = false;

    int current_ = 0;
    int shown_frame_ = -1;
    int slider_pos_ = 0;
    int offset_ = 0;
    BitRateGraph graph_{604, 164};

    std::vector<Position> positions_;
    int selected_position_ = -1;

    std::string local_failure_;

    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};
