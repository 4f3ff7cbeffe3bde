// VbrWindow.cpp - the bit allocation window's controller and its planning worker.
#include "VbrWindow.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "platform/text.h"

namespace {

// Keeps the state behind the window (rates, timecodes, named positions, current picture, graph
// offset) and plans the bit allocation on a worker thread. A change to the item's rates or to a
// local range calls AbortPlan and then RequestPlan; the worker wakes, plans with a copy of the
// settings, stores the result and posts its status back through the queue. Moves go through
// SetCurrent, which snaps to the start of a GOP, shows the frame and scrolls the graph. Open must
// succeed before planning can run, and Close joins the worker before it closes the information
// file.
constexpr int kRateFloor = 500000;        // lowest average and maximum bit rate
constexpr int kLocalRateFloor = 400;      // lowest local rate
constexpr int kRateUnit = 400;            // bit/s of one step of the item's rate fields
constexpr int kPositionNameChars = 39;    // a position name as typed
constexpr int64_t kGopLengthMax = 65535;  // pictures a GOP may hold (the record's counter)

const char* kStatusPlanFailed = "Plan failed";
const char* kStatusPlanNotStored = "Plan not stored";

}  // namespace

// The worker's side: what it plans with and where it reports. Kept alive by the worker.
struct Cvbr::Shared {
    // Both pointers are borrowed and used by the worker, so the objects behind them must live
    // until Close has joined the thread.
    INolVinfo* vinfo = nullptr;
    nolui::PostQueue* queue = nullptr;
    // Expires when Close resets life_, which is how a task still in the queue finds out that the
    // window has closed.
    std::weak_ptr<Cvbr*> life;

    std::mutex mutex;
    std::condition_variable wake;
    VbrPlanSettings settings;  // guarded by mutex
    bool replan = false;       // guarded by mutex
    bool quit = false;         // guarded by mutex
    // Polled by the planner through its address while it plans; stored atomically.
    alignas(std::atomic_ref<int>::required_alignment) int abort = 0;
    std::atomic<int> plans_stored{0};

    void StoreAbort(int v) { std::atomic_ref<int>(abort).store(v, std::memory_order_release); }
    int LoadAbort() { return std::atomic_ref<int>(abort).load(std::memory_order_acquire); }

    void Post(std::function<void(Cvbr&)> task) {
        // The lock is tried when the task runs, not when it is posted. A task that outlives the
        // window finds nothing to lock and does nothing, instead of calling into a closed Cvbr.
        queue->Post([life = life, task = std::move(task)] {
            if (const std::shared_ptr<Cvbr*> alive = life.lock()) task(**alive);
        });
    }
    void PostStatus(const char* text) {
        // Only the pointer is captured, so the text must stay valid until the queue gets to it, as
        // a string literal does.
        Post([text](Cvbr& w) { w.SetStatus(text); });
    }

    static void Run(const std::shared_ptr<Shared>& s);
};

void Cvbr::Shared::Run(const std::shared_ptr<Shared>& s) {
    // The outer loop sleeps until there is a request. The inner one plans again as long as a newer
    // request came in during planning, so a plan overtaken while it ran is not stored. The mutex
    // is held for the shared fields and not across VinfoPlan, which lets the window make requests
    // while a plan runs.
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(s->mutex);
            // The condition is tested before sleeping, so a request made before the thread got
            // here is not missed. When both flags are set, quit wins.
            s->wake.wait(lock, [&] { return s->replan || s->quit; });
            if (s->quit) return;
        }
        HRESULT planned = S_OK;
        for (;;) {
            VbrPlanSettings settings;
            {
                std::lock_guard<std::mutex> lock(s->mutex);
                if (s->quit) return;
                // Taking the request, copying its settings and clearing abort form one step under
                // the mutex. The abort raised for this request is used up with it, while a later
                // request sets replan again and is noticed after the plan.
                s->replan = false;
                settings = s->settings;
                s->StoreAbort(0);
            }
            s->PostStatus(kStatusPlanning);
            planned = s->vinfo->VinfoPlan(double(settings.avg), double(settings.min),
                                          double(settings.max), settings.vbr_cbr, &s->abort);
            std::lock_guard<std::mutex> lock(s->mutex);
            if (s->quit) return;
            // A plan that was cut short comes through here too: with replan set the loop goes
            // round again and its result is not looked at.
            if (!s->replan) break;
        }
        if (s->LoadAbort() != 0) continue;  // abandoned: a newer request follows
        if (FAILED(planned)) {
            s->PostStatus(kStatusPlanFailed);
            continue;
        }
        if (FAILED(s->vinfo->VinfoPlanSet())) {
            s->PostStatus(kStatusPlanNotStored);
            continue;
        }
        // Counted before the report is posted, so whoever reacts to the new status already finds
        // the new count.
        s->plans_stored.fetch_add(1);
        s->Post([](Cvbr& w) {
            w.Redraw();
            w.SetStatus(kStatusClean);
        });
    }
}

// ---- The file's shape ----

double VbrFrameRate(unsigned frate_idx) {
    // Codes 1 to 8 are the frame rate codes of MPEG-2 video. Others give 1.0 rather than 0,
    // because FileSizeKb divides by the rate.
    switch (frate_idx) {
        case 1:
            return 24000.0 / 1001.0;
        case 2:
            return 24.0;
        case 3:
            return 25.0;
        case 4:
            return 30000.0 / 1001.0;
        case 5:
            return 30.0;
        case 6:
            return 50.0;
        case 7:
            return 60000.0 / 1001.0;
        case 8:
            return 60.0;
        default:
            return 1.0;
    }
}

bool VbrShapeOf(const NolFileInfo& info, VbrFileShape& shape, std::string& why) {
    // B_cnt is taken per gap between reference pictures: 2 B and 4 P pictures give 3 * 5 = 15
    // pictures. The product is formed in 64 bits so that large counts reach the limit test without
    // overflowing. shape is written only once all the tests have passed.
    const int64_t gop = (int64_t(info.B_cnt) + 1) * (int64_t(info.P_cnt) + 1);
    if (gop > kGopLengthMax) {
        why = "its GOP of " + std::to_string(gop) + " pictures is longer than " +
              std::to_string(kGopLengthMax);
        return false;
    }
    // Later code depends on at least one picture: SetCurrent clamps to 0..frames_all - 1, and with
    // no pictures the upper bound would lie below the lower one.
    if (info.frames_all <= 0) {
        why = "it records no pictures";
        return false;
    }
    if (info.fields_all < 0) {
        why = "its field count is negative";
        return false;
    }
    shape.frame_rate = VbrFrameRate(info.frate_idx);
    shape.gop_length = int(gop);
    shape.frames_all = info.frames_all;
    shape.fields_all = info.fields_all;
    return true;
}

// ---- Life ----

Cvbr::Cvbr(JobItem& item, INolVinfo& vinfo, nolui::PostQueue& queue, Hooks hooks)
    : item_(item), vinfo_(vinfo), queue_(queue), hooks_(std::move(hooks)) {}

Cvbr::~Cvbr() { Close(); }

bool Cvbr::Open() {
    // A repeated call on an open window changes nothing. The failures below leave open_ false, so
    // Close would do nothing for them, and they close the file themselves after setting problem_.
    if (open_) return true;
    NolFileInfo info{};
    if (const HRESULT hr = vinfo_.VinfoFileInfo(&info); FAILED(hr)) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "The video information file's header could not be read (0x%08X).",
                      unsigned(hr));
        problem_ = text;
        vinfo_.VinfoClose();  // the window is not made: the file closes as with the window
        return false;
    }
    std::string why;
    if (!VbrShapeOf(info, shape_, why)) {
        problem_ = "The video information file cannot be shown: " + why + ".";
        vinfo_.VinfoClose();
        return false;
    }
    // The ceiling for all the rate pairs, in bit/s. It is settled here and holds until the next
    // Open.
    highest_ = item_.ve_DVD ? 9800000 : 15000000;
    ref_offset_ = RefFrameOffset(item_);
    // The item keeps rates in steps of 400 bit/s and the pairs show bit/s, so a stored 15000
    // becomes 6,000,000.
    values_[int(Pair::Min)] = item_.ve_VBR_brate_min_idx * kRateUnit;
    values_[int(Pair::Max)] = item_.ve_VBR_brate_max_idx * kRateUnit;
    values_[int(Pair::Avg)] = item_.ve_VBR_brate_avg_idx * kRateUnit;
    // The local rates are not kept in the item, so each Open starts them at their widest range.
    values_[int(Pair::LocalMin)] = kLocalRateFloor;
    values_[int(Pair::LocalMax)] = highest_;
    values_[int(Pair::Mix)] = item_.ve_VBR_VBR_CBR;
    for (uint32_t& f : fields_) f = 0;
    positions_.clear();
    // The second test keeps the loop inside the array should the count be larger than the array.
    for (int i = 0; i < item_.ve_pos_cnt && i < kSavedPositionCount; ++i) {
        const SavedPosition& p = item_.ve_pos[i];
        positions_.push_back({TimeCodeToWord(p.tc), std::u16string(p.name, u16len(p.name))});
    }
    // Sorted by the text shown in the list. AddPosition searches with the same order and would
    // insert in the wrong place without it.
    std::sort(positions_.begin(), positions_.end(), [](const Position& a, const Position& b) {
        return PositionText(a) < PositionText(b);
    });
    selected_position_ = -1;
    current_ = 0;
    offset_ = 0;
    graph_.mode = GraphMode::BitRate;
    graph_.LoadScales();

    life_ = std::make_shared<Cvbr*>(this);
    shared_ = std::make_shared<Shared>();
    shared_->vinfo = &vinfo_;
    shared_->queue = &queue_;
    shared_->life = life_;
    try {
        // The thread takes its own reference to Shared. The pointers and life must be set by now,
        // as the worker may use them as soon as a request arrives.
        worker_ = std::thread([s = shared_] { Shared::Run(s); });
    } catch (const std::system_error& e) {
        problem_ = std::string("The planning thread could not be started: ") + e.what() + ".";
        shared_.reset();
        life_.reset();
        vinfo_.VinfoClose();
        return false;
    }
    // Set before RequestPlan, which returns without doing anything while the window is not open.
    open_ = true;
    RequestPlan();
    // Pos shows the first picture from the start, as the graph would show it.
    NolVInfoPic first{};
    if (ReadPic(0, first)) fields_[int(Field::Pos)] = TimeCodeToWord(first.tc);
    shown_frame_ = 0;
    if (hooks_.show_frame) hooks_.show_frame(0);
    return true;
}

void Cvbr::Close() {
    // The model's destructor and the dialog may both call this; only the first call after a
    // successful Open does the work.
    if (!open_) return;
    open_ = false;
    // The positions go back into the item, names cut to what it keeps.
    item_.ve_pos_cnt = 0;
    for (const Position& p : positions_) {
        if (item_.ve_pos_cnt >= kSavedPositionCount) break;
        SavedPosition& out = item_.ve_pos[item_.ve_pos_cnt++];
        out.tc = TimeCodeFromWord(p.tc);
        u16copy(out.name, kSavedPositionNameChars, p.name);
    }
    graph_.SaveScales();
    // Raised first to cut a running plan short. The flags set under the mutex then end the
    // worker's loop, and replan is cleared because no further plan is wanted.
    shared_->StoreAbort(1);
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->replan = false;
        shared_->quit = true;
    }
    shared_->wake.notify_all();
    // The worker calls into vinfo_, so the file is closed only once the thread has ended.
    if (worker_.joinable()) worker_.join();
    life_.reset();  // reports still queued are dropped
    vinfo_.VinfoClose();
}

// shared_ is kept after Close, so the count can still be read then. It is 0 before the first Open.
int Cvbr::PlansStored() const { return shared_ ? shared_->plans_stored.load() : 0; }

// ---- Planning ----

void Cvbr::RequestPlan() {
    if (!shared_ || !open_) return;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // Taken from the item's stored steps, so the plan runs with the rounded rates. replan is a
        // flag and not a count: several requests made before the worker gets to them lead to one
        // plan with the latest settings.
        shared_->settings = {item_.ve_VBR_brate_avg_idx * kRateUnit,
                             item_.ve_VBR_brate_min_idx * kRateUnit,
                             item_.ve_VBR_brate_max_idx * kRateUnit, item_.ve_VBR_VBR_CBR};
        shared_->replan = true;
    }
    shared_->wake.notify_one();
}

void Cvbr::AbortPlan() {
    // Only stops the plan that is running. The worker does not start over by itself, so a
    // RequestPlan has to follow.
    if (shared_) shared_->StoreAbort(1);
}

void Cvbr::SetStatus(std::string text) {
    status_ = std::move(text);
    if (hooks_.status_changed) hooks_.status_changed();
}

void Cvbr::Redraw() {
    if (hooks_.redraw) hooks_.redraw();
}

// ---- The pairs ----

int Cvbr::Lowest(Pair pair) const {
    // Min and the mix take the default and may go down to 0.
    switch (pair) {
        case Pair::Avg:
        case Pair::Max:
            return kRateFloor;
        case Pair::LocalMin:
        case Pair::LocalMax:
            return kLocalRateFloor;
        default:
            return 0;
    }
}

int Cvbr::Highest(Pair pair) const { return pair == Pair::Mix ? 100 : highest_; }

// Gives a global rate in steps of 400 bit/s and the mix as it is. The local rates have no place in
// the item, so theirs is the shown value in bit/s.
int Cvbr::StoredOf(Pair pair) const {
    switch (pair) {
        case Pair::Avg:
            return item_.ve_VBR_brate_avg_idx;
        case Pair::Min:
            return item_.ve_VBR_brate_min_idx;
        case Pair::Max:
            return item_.ve_VBR_brate_max_idx;
        case Pair::Mix:
            return item_.ve_VBR_VBR_CBR;
        default:
            return values_[int(pair)];
    }
}

int Cvbr::ClampTyped(Pair pair, int64_t v) const {
    // Typed and stepped values have their own floors, separate from the trackbar's range in
    // Lowest. The value stays in 64 bits until it is clamped, so a typed 999999999999 becomes the
    // highest rate instead of being cut to some other int.
    int64_t lo = 0;
    const int64_t hi = Highest(pair);
    if (pair == Pair::Avg || pair == Pair::Max || pair == Pair::LocalMax) lo = kRateFloor;
    return int(std::clamp(v, lo, hi));
}

void Cvbr::ApplyGlobal(Pair pair, int v) {
    int& avg = item_.ve_VBR_brate_avg_idx;
    int& min = item_.ve_VBR_brate_min_idx;
    int& max = item_.ve_VBR_brate_max_idx;
    // v is in bit/s, or the plain value for the mix. The switch keeps min <= avg <= max by pulling
    // the others to the value just set, so the last change wins: with a stored min of 7500, an
    // average of 2,000,000 is stored as 5000 and takes min down to 5000 as well.
    ShowPair(pair, v);
    switch (pair) {
        case Pair::Avg:
            // Division rounds down to a whole step: 1,234,567 is stored as 3086, which stands for
            // 1,234,400.
            avg = v / kRateUnit;
            if (avg < min) min = avg, ShowPair(Pair::Min, v);
            if (max < avg) max = avg, ShowPair(Pair::Max, v);
            break;
        case Pair::Min:
            min = v / kRateUnit;
            if (max < min) max = min, ShowPair(Pair::Max, v);
            if (avg < min) avg = min, ShowPair(Pair::Avg, v);
            break;
        case Pair::Max:
            max = v / kRateUnit;
            if (max < min) min = max, ShowPair(Pair::Min, v);
            if (max < avg) avg = max, ShowPair(Pair::Avg, v);
            break;
        case Pair::Mix:
            item_.ve_VBR_VBR_CBR = v;
            break;
        default:
            return;
    }
    // The order matters. With the request first, the worker could take it and clear abort before
    // the abort came in; the new plan would then be abandoned with no request left to restart it.
    AbortPlan();
    RequestPlan();
}

void Cvbr::PushLocalPartner(Pair pair, int v) {
    // Keeps LocalMin from passing LocalMax by taking the partner along: LocalMin at 5,000,000
    // lifts a LocalMax of 4,000,000 to the same value. Nothing is planned, as the local rates take
    // effect only through OnLocal.
    if (pair == Pair::LocalMin && Value(Pair::LocalMax) < v) ShowPair(Pair::LocalMax, v);
    if (pair == Pair::LocalMax && Value(Pair::LocalMin) > v) ShowPair(Pair::LocalMin, v);
}

void Cvbr::OnScroll(Pair pair, int v) {
    // The value is used without a clamp, since the trackbar's range was itself set from Lowest and
    // Highest.
    if (pair == Pair::LocalMin || pair == Pair::LocalMax) {
        ShowPair(pair, v);
        PushLocalPartner(pair, v);
        return;
    }
    ApplyGlobal(pair, v);
}

void Cvbr::OnStep(Pair pair, int delta) {
    if (pair == Pair::LocalMin || pair == Pair::LocalMax) {
        // Computed in 64 bits so that a large delta cannot overflow before the clamp.
        const int v = ClampTyped(pair, int64_t(Value(pair)) - delta);
        if (v == Value(pair)) return;
        ShowPair(pair, v);
        PushLocalPartner(pair, v);
        return;
    }
    // Steps from the stored value rather than the shown one, so a rate moves from a whole 400
    // bit/s step. The rates go against the sign of delta, the mix goes with it.
    const int64_t v = pair == Pair::Mix ? int64_t(StoredOf(pair)) + delta
                                        : int64_t(StoredOf(pair)) * kRateUnit - delta;
    OnTyped(pair, v);
}

void Cvbr::OnTyped(Pair pair, int64_t typed) {
    const int v = ClampTyped(pair, typed);
    if (pair == Pair::LocalMin || pair == Pair::LocalMax) {
        ShowPair(pair, v);
        PushLocalPartner(pair, v);
        return;
    }
    // Compared in stored units, so a value that rounds to the rate already set starts no new plan.
    // With 15000 stored, 6,000,150 also gives 15000 and the edit goes back to 6,000,000. Without
    // this, leaving an unchanged edit would abandon the running plan.
    const int stored = pair == Pair::Mix ? v : v / kRateUnit;
    if (stored == StoredOf(pair)) {
        ShowPair(pair, StoredOf(pair) * (pair == Pair::Mix ? 1 : kRateUnit));
        return;
    }
    ApplyGlobal(pair, v);
}

int64_t Cvbr::FileSizeKb() const {
    // Bits per second over 2 and 8 and the frame rate gives bytes per field. At 6,000,000 bit/s
    // and 25 frames a second that is 15000, and 1500 fields make 22500 kB of 1000 bytes. The
    // constant added below makes floor round a started kB up.
    const double bytes_per_field =
        double(item_.ve_VBR_brate_avg_idx) * kRateUnit / 2 / 8 / shape_.frame_rate;
    return int64_t(std::floor(bytes_per_field * 0.001 * shape_.fields_all + 0.999999999));
}

// ---- Fields and the local range ----

void Cvbr::StepField(Field f, uint32_t step) {
    // The four bytes are added one by one, without a carry between them, so a step byte of 0xFF
    // takes one off: 0x0A + 0xFF leaves 0x09. The trip through a frame number then turns the sum
    // into a proper timecode and holds it within the file's pictures.
    const uint32_t v = fields_[int(f)];
    uint32_t sum = 0;
    for (int shift = 0; shift < 32; shift += 8)
        sum |= (((v >> shift) + (step >> shift)) & 0xFFu) << shift;
    const TimeConverter& conv = *item_.cur_conv;
    const int64_t frames = std::clamp<int64_t>(conv.TimeCodeToFrames(sum), ref_offset_,
                                               int64_t(ref_offset_) + shape_.frames_all - 1);
    fields_[int(f)] = conv.FramesToTimeCode(uint32_t(frames));
}

uint32_t Cvbr::ItemEndTimecode() const {
    return item_.cur_conv->FramesToTimeCode(
        uint32_t(int64_t(RefFrameOffset(item_)) + ItemFrameCount(item_)));
}

std::optional<Cvbr::Range> Cvbr::GetLocalRange() {
    uint32_t in = fields_[int(Field::In)];
    uint32_t out = fields_[int(Field::Out)];
    // A timecode of 0 counts as not set: In falls back to the item's start and Out to its end.
    // Filling in Out also writes xe_TCo into the item.
    if (in == 0) in = TimeCodeToWord(item_.xe_TCi);
    if (out == 0) {
        out = ItemEndTimecode();
        item_.xe_TCo = TimeCodeFromWord(out);
    }
    // Points given in reverse order are swapped and written back, so the fields show the range
    // that is used.
    if (out < in) {
        std::swap(in, out);
        fields_[int(Field::In)] = in;
        fields_[int(Field::Out)] = out;
    }
    Range r;
    if (FAILED(vinfo_.VinfoTC2FrameIdx(TimeCodeFromWord(in), &r.i0)) ||
        FAILED(vinfo_.VinfoTC2FrameIdx(TimeCodeFromWord(out), &r.i1))) {
        return std::nullopt;
    }
    NolVInfoPic p0{}, p1{};
    if (!ReadPic(r.i0, p0) || !ReadPic(r.i1, p1)) return std::nullopt;
    // The pictures found need not carry the timecodes asked for. A range that ends before In or
    // begins after Out lies outside the file and is refused.
    if (TimeCodeToWord(p1.tc) < in || TimeCodeToWord(p0.tc) > out) return std::nullopt;
    // i1 is where the range stops. With the out point at picture 199, 200 is passed on to include
    // it and 199 to leave it out.
    if (!exclude_out_) ++r.i1;
    return r;
}

HRESULT Cvbr::OnLocal(Local what) {
    const std::optional<Range> range = GetLocalRange();
    if (what == Local::Set) {
        // Brings the local rates within the global Min and Max and puts them in order: with
        // globals of 2,000,000 and 8,000,000, a local 400..9,800,000 becomes 2,000,000..8,000,000.
        // hi_bound is kept from falling below lo_bound because std::clamp requires that.
        const int lo_bound = Value(Pair::Min);
        const int hi_bound = std::max(Value(Pair::Max), lo_bound);
        const int a = std::clamp(Value(Pair::LocalMin), lo_bound, hi_bound);
        const int b = std::clamp(Value(Pair::LocalMax), lo_bound, hi_bound);
        ShowPair(Pair::LocalMin, std::min(a, b));
        ShowPair(Pair::LocalMax, std::max(a, b));
    }
    HRESULT hr = S_OK;
    // Without a range no allocation call is made and hr stays S_OK, yet the plan is still
    // requested again below.
    if (range) {
        switch (what) {
            case Local::Set:
                hr =
                    vinfo_.VinfoUserBitAllocSet(range->i0, range->i1, double(Value(Pair::LocalMin)),
                                                double(Value(Pair::LocalMax)));
                break;
            case Local::Reset:
                hr = vinfo_.VinfoUserBitAllocClear(range->i0, range->i1);
                break;
            case Local::Lock:
                hr = vinfo_.VinfoUserLock(range->i0, range->i1);
                break;
        }
    }
    local_failure_ = FAILED(hr) ? "The range's allocation was not stored." : "";
    Redraw();
    AbortPlan();
    RequestPlan();
    return hr;
}

// ---- Moves ----

bool Cvbr::ReadPic(int idx, NolVInfoPic& pic) const {
    return SUCCEEDED(vinfo_.VinfoPicGet(idx, &pic));
}

int Cvbr::SetCurrent(int a, bool centered) {
    // Callers may pass any int, and values outside the file end at its first or last picture. When
    // that picture cannot be read, only the slider moves; the current picture, the timecode and
    // the graph stay.
    a = std::clamp(a, 0, shape_.frames_all - 1);
    NolVInfoPic pic{};
    if (!ReadPic(a, pic)) {
        slider_pos_ = a;
        return current_;
    }
    // The first picture of the GOP; a record claiming more pictures before it than the file has
    // starts at the file's first.
    current_ = std::max(0, a - int(pic.frame_idx_in_gop));
    // Read again because pic still describes the picture asked for, while the frame, the slider
    // and Pos must show the first one of its GOP.
    if (ReadPic(current_, pic)) {
        const bool field_frames = item_.ve_i32_pulldown && !item_.ve_24p_to_60i;
        // With this kind of pulldown the frame is counted in displayed fields, two to a frame:
        // field 25 belongs to frame 12.
        shown_frame_ = field_frames ? pic.field_idx_dpy / 2 : pic.frame_idx_dpy;
        if (hooks_.show_frame) hooks_.show_frame(shown_frame_);
        slider_pos_ = pic.frame_idx_dpy;
        fields_[int(Field::Pos)] = TimeCodeToWord(pic.tc);
    } else {
        slider_pos_ = current_;
    }
    const bool visible = current_ >= offset_ && current_ <= offset_ + graph_.width() - 1;
    // Centres only when the picture is out of sight, so short moves do not shift the graph. With a
    // width of 600 in a file of 1200, picture 1000 asks for offset 700 and gets 600, the last that
    // fills the graph. A file shorter than the graph stays at 0. The other branches scroll just
    // far enough.
    if (centered && !visible) {
        offset_ = std::clamp(current_ - graph_.width() / 2, 0,
                             std::max(shape_.frames_all - graph_.width(), 0));
    } else if (current_ < offset_) {
        offset_ = current_;
    } else if (current_ > offset_ + graph_.width() - 1) {
        offset_ = current_ - graph_.width() + 1;
    }
    Redraw();
    return current_;
}

void Cvbr::MoveCenteredFromPos(int a) {
    // Pos has to be saved before SetCurrent replaces it.
    fields_[int(Field::Prev)] = fields_[int(Field::Pos)];
    SetCurrent(a, true);
}

void Cvbr::Move(Step step) {
    // Counted in pictures: 18000 is ten minutes at 30 a second. One GOP back needs only -1,
    // because current_ is a GOP's first picture and SetCurrent snaps to the start of the one
    // before: from 30 with GOPs of 15 it goes to 29 and then to 15. The last entry is not used, as
    // FwdGop takes the GOP length.
    static constexpr int kSteps[] = {-18000, -1800, -300, -1, 18000, 1800, 300, 0};
    const int by = step == Step::FwdGop ? shape_.gop_length : kSteps[int(step)];
    MoveCenteredFromPos(int(std::clamp<int64_t>(int64_t(current_) + by, INT_MIN, INT_MAX)));
}

void Cvbr::MoveToStart() { MoveCenteredFromPos(0); }
void Cvbr::MoveToEnd() { MoveCenteredFromPos(shape_.frames_all - 1); }
void Cvbr::MoveToSlider(int pos) { MoveCenteredFromPos(pos); }

void Cvbr::MoveToField(Field f) {
    const uint32_t tc = fields_[int(f)];  // read before Prev takes Pos
    // Moving to Prev therefore swaps the two, and repeating it goes back and forth between two
    // places. Prev changes even when the timecode leads to no picture.
    fields_[int(Field::Prev)] = fields_[int(Field::Pos)];
    int idx = 0;
    if (SUCCEEDED(vinfo_.VinfoTC2FrameIdx(TimeCodeFromWord(tc), &idx))) SetCurrent(idx, true);
}

void Cvbr::MoveToPosition(int index) {
    // An index outside the list, such as -1 for no selection, changes nothing, not even Prev.
    if (index < 0 || size_t(index) >= positions_.size()) return;
    selected_position_ = index;
    fields_[int(Field::Prev)] = fields_[int(Field::Pos)];
    int idx = 0;
    if (SUCCEEDED(vinfo_.VinfoTC2FrameIdx(TimeCodeFromWord(positions_[size_t(index)].tc), &idx)))
        SetCurrent(idx, true);
}

void Cvbr::Reactivate() {
    // Asks for the last frame again without moving anything.
    if (shown_frame_ >= 0 && hooks_.show_frame) hooks_.show_frame(shown_frame_);
}

// ---- Positions ----

std::u16string Cvbr::PositionText(const Position& p) {
    char text[24];
    // Zero padding to two digits makes the order of the texts the order of the times, with the
    // name deciding between equal timecodes. The sort in Open and the search in AddPosition build
    // on this.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d  ", TcHours(p.tc), TcMinutes(p.tc),
                  TcSeconds(p.tc), TcFrames(p.tc));
    return Utf8ToUtf16(text) + p.name;
}

bool Cvbr::AddPosition(std::u16string name) {
    if (name.size() > size_t(kPositionNameChars)) name.resize(kPositionNameChars);
    NolVInfoPic pic{};
    // The position is that of the current picture, the first of its GOP, and not of the typed Set
    // field. Nothing is added when it cannot be read.
    if (!ReadPic(current_, pic)) return false;
    Position p{TimeCodeToWord(pic.tc), std::move(name)};
    const std::u16string text = PositionText(p);
    // Finds the place after any equal texts, so a duplicate is kept and goes behind the earlier
    // one.
    const auto at = std::upper_bound(
        positions_.begin(), positions_.end(), text,
        [](const std::u16string& t, const Position& q) { return t < PositionText(q); });
    const auto added = positions_.insert(at, std::move(p));
    selected_position_ = int(added - positions_.begin());
    return true;
}

void Cvbr::DeletePosition() {
    if (selected_position_ < 0 || size_t(selected_position_) >= positions_.size()) return;
    positions_.erase(positions_.begin() + selected_position_);
    // The selection stays at the same index, now the next position, or falls back to the last one.
    // Deleting the only position gives -1, no selection.
    selected_position_ = std::min(selected_position_, int(positions_.size()) - 1);
}

void Cvbr::DeleteAllPositions() {
    positions_.clear();
    selected_position_ = -1;
}

// ---- The graph ----

GraphDrawing Cvbr::DrawGraph() const {
    GraphInputs in;
    in.offset = offset_;
    in.current = current_;
    in.frames_all = shape_.frames_all;
    in.frame_rate = shape_.frame_rate;
    in.min_idx = item_.ve_VBR_brate_min_idx;
    in.max_idx = item_.ve_VBR_brate_max_idx;
    in.drop_frame = item_.xe_drop_frame != 0;
    // The graph reads pictures through this callback alone and so needs no access to the file.
    return graph_.Draw(in, [this](int i, NolVInfoPic& pic) { return ReadPic(i, pic); });
}

void Cvbr::OnScaleButton(GraphScaleButton button) {
    graph_.OnScaleButton(button);
    Redraw();
}

void Cvbr::SetGraphMode(GraphMode mode) {
    graph_.mode = mode;
    Redraw();
}

void Cvbr::OnGraphButtonDown(int x, int y) {
    const int picture = graph_.PictureAt(x, y, offset_);
    // A negative result means that the click hit no picture; Prev is then left as it was.
    if (picture < 0) return;
    fields_[int(Field::Prev)] = fields_[int(Field::Pos)];
    SetCurrent(picture);
}
