// Test stand-in for the picture loop over the video core (see ve_harness.h).
#include "ve_harness.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>

#include "engine_diag.h"
#include "engine_params.h"
#include "ve_analysis.h"
#include "ve_bits.h"
#include "ve_core.h"
#include "ve_driver.h"
#include "ve_motion.h"

namespace vt {

namespace {

struct AlignedDelete {
    void operator()(uint8_t* p) const { ::operator delete(p, std::align_val_t(64)); }
};
using Frame = std::unique_ptr<uint8_t, AlignedDelete>;

uint8_t avg(uint8_t a, uint8_t b) { return uint8_t((a + b + 1) >> 1); }

// A w x h 4:2:0 picture of zeros.
Picture420 blank_picture(int32_t w, int32_t h) {
    Picture420 p;
    p.w = w;
    p.h = h;
    p.y.resize(size_t(w) * h);
    p.cb.resize(size_t(w / 2) * (h / 2));
    p.cr.resize(size_t(w / 2) * (h / 2));
    return p;
}

// The 4:2:0 picture the coder loads from a packed 4:2:2 frame.
Picture420 subsample(const uint8_t* frame, int32_t w, int32_t h, bool progressive) {
    Picture420 p = blank_picture(w, h);
    const int32_t stride = 2 * w;
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = 0; c < w; ++c) p.y[size_t(r) * w + c] = frame[r * stride + 2 * c];
    }
    for (int32_t k = 0; k < h / 2; ++k) {
        for (int32_t c = 0; c < w / 2; ++c) {
            for (int32_t comp = 0; comp < 2; ++comp) {
                const int32_t byte = 4 * c + 1 + 2 * comp;
                uint8_t v;
                if (progressive) {
                    v = avg(frame[2 * k * stride + byte], frame[(2 * k + 1) * stride + byte]);
                } else if ((k & 1) == 0) {
                    const uint8_t a = frame[2 * k * stride + byte];
                    const uint8_t b = frame[(2 * k + 2) * stride + byte];
                    v = avg(a, avg(a, b));
                } else {
                    const uint8_t a = frame[(2 * k - 1) * stride + byte];
                    const uint8_t b = frame[(2 * k + 1) * stride + byte];
                    v = avg(b, avg(a, b));
                }
                (comp == 0 ? p.cb : p.cr)[size_t(k) * (w / 2) + c] = v;
            }
        }
    }
    return p;
}

}  // namespace

// The engine's input preparation of a frame whose two fields start at its lines 0 and 1.
void prepare_entry(ve_picture_entry* e, int32_t n, uint8_t* frame, bool progressive,
                   const ve_picture_setting* settings) {
    ve_input_picture in{};
    in.picture_number = n;
    in.field_number = 2 * n;
    in.planes[0] = frame;
    in.planes[1] = frame + ve_core.stride;
    in.top_field_first = 1;
    in.settings = settings;
    in.progressive_frame = progressive ? 1 : 0;
    ve_prepare_input_picture(&in);
    (void)e;  // the picture's ring entry, which the preparation fills
}

namespace {

// The reconstruction in a plane pair into a picture of its size.
void copy_recon(int32_t pair, Picture420& p) {
    const int32_t w = p.w, h = p.h;
    const uint8_t* luma = ve_pool.recon_planes[2 * pair] + 30752;
    const uint8_t* chroma = ve_pool.recon_planes[2 * pair + 1] + 30752;
    for (int32_t r = 0; r < h; ++r) std::memcpy(&p.y[size_t(r) * w], luma + r * 960, size_t(w));
    for (int32_t r = 0; r < h / 2; ++r) {
        std::memcpy(&p.cb[size_t(r) * (w / 2)], chroma + r * 960, size_t(w / 2));
        std::memcpy(&p.cr[size_t(r) * (w / 2)], chroma + r * 960 + 480, size_t(w / 2));
    }
}

double psnr_of(double squared_error, double count) {
    if (squared_error == 0.0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * count / squared_error);
}

double sse(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double s = 0.0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        s += d * d;
    }
    return s;
}

}  // namespace

void make_test_frame(int32_t n, uint8_t* frame, int32_t w, int32_t h) {
    uint32_t seed = 12345u + uint32_t(n) * 7919u;
    const double cx = w * (0.3 + 0.02 * n), cy = h * 0.5, radius = h * 0.2;
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = 0; c < w; c += 2) {
            uint8_t* px = frame + size_t(r) * 2 * w + 2 * c;
            for (int32_t k = 0; k < 2; ++k) {
                const int32_t x = c + k;
                double y = 40.0 + 150.0 * x / w + 30.0 * std::sin((r + 3 * n) * 0.05);
                const double dx = x - cx, dy = r - cy;
                if (dx * dx + dy * dy < radius * radius) y = 220.0;
                if (x > w * 3 / 4 && ((x / 2) & 1)) y -= 60.0;  // fine stripes
                seed = seed * 1664525u + 1013904223u;
                y += double(int32_t(seed >> 28) - 8) * 0.5;  // mild noise
                px[2 * k] = uint8_t(std::lround(std::fmin(235.0, std::fmax(16.0, y))));
            }
            px[1] = uint8_t(128 + int32_t(60.0 * std::sin(c * 0.02 + n * 0.1)));
            px[3] = uint8_t(128 + int32_t(50.0 * std::cos(r * 0.03)));
        }
    }
}

int32_t picture_type(const HarnessConfig& cfg, int32_t n) {
    const std::string& pattern = cfg.gop_pattern.empty() ? std::string("I") : cfg.gop_pattern;
    const int32_t at = n % cfg.gop;
    // The pattern's first letter starts each GOP; the rest repeats after it.
    const char t = at == 0 || pattern.size() == 1
                       ? pattern[0]
                       : pattern[1 + size_t(at - 1) % (pattern.size() - 1)];
    const int32_t type = t == 'P' ? 2 : (t == 'B' ? 3 : 1);
    // The last picture of the clip must be an anchor for the B pictures before it.
    return type == 3 && n == cfg.frames - 1 ? 2 : type;
}

namespace {

// What the picture loop works through: the pictures in coding order with their schedule entries,
// and the motion-search groups (each from the previous anchor to a new anchor, B pictures
// between) that must be searched before their pictures are coded.
struct ClipPlan {
    bool predicted = false;      // P or B pictures in the pattern
    std::vector<int32_t> order;  // picture numbers in coding order
    std::vector<engine_schedule_entry> schedule;
    std::vector<std::vector<int32_t>> groups;
    std::vector<int32_t> group_of;       // by coding index: the picture's group, -1 none
    std::vector<int32_t> newest_anchor;  // by coding index: analysed up to here before coding
};

bool keeps_recon(const HarnessConfig& cfg, const ClipPlan& plan) {
    return cfg.keep_reconstruction && (cfg.reconstruct || plan.predicted);
}

ClipPlan plan_clip(const HarnessConfig& cfg) {
    ClipPlan plan;
    plan.predicted = cfg.gop_pattern.find_first_of("PB") != std::string::npos;
    // Coding order: each anchor, then the B pictures shown before it.
    std::vector<int32_t> pending_b;
    for (int32_t n = 0; n < cfg.frames; ++n) {
        if (picture_type(cfg, n) == 3) {
            pending_b.push_back(n);
            continue;
        }
        plan.order.push_back(n);
        plan.order.insert(plan.order.end(), pending_b.begin(), pending_b.end());
        pending_b.clear();
    }
    const bool has_b = cfg.gop_pattern.find('B') != std::string::npos;
    const size_t count = plan.order.size();
    plan.schedule.resize(count);
    plan.group_of.assign(count, -1);
    plan.newest_anchor.resize(count);
    int32_t previous_anchor = -1, newest_anchor = -1;
    for (size_t index = 0; index < count; ++index) {
        const int32_t n = plan.order[index];
        const int32_t type = picture_type(cfg, n);
        if (type != 3) {
            previous_anchor = newest_anchor;
            newest_anchor = n;
            if (previous_anchor >= 0 && n - previous_anchor < 4) {
                plan.groups.emplace_back();
                for (int32_t k = previous_anchor; k <= n; ++k) plan.groups.back().push_back(k);
            }
        }
        if (!plan.groups.empty() && plan.groups.back().back() == newest_anchor)
            plan.group_of[index] = int32_t(plan.groups.size()) - 1;
        plan.newest_anchor[index] = newest_anchor;
        engine_schedule_entry& s = plan.schedule[index];
        s.type = type;
        s.gop_start = type == 1 && n % cfg.gop == 0 ? 1 : 0;
        s.new_sequence = index == 0 ? 1 : 0;
        s.closed_gop = s.gop_start && (n == 0 || !has_b) ? 1 : 0;
        s.picture_number = n;
        s.display_field_index = 2 * n;
        s.coded_index = int32_t(index);
        s.forward_anchor = type == 2 || type == 3 ? previous_anchor : -1;
        s.backward_anchor = type == 3 ? newest_anchor : -1;
        s.field_count = 2;
        s.coded_field_index = 2 * int32_t(index);
    }
    return plan;
}

// The engine's division of the picture loop between its workers: input preparation and the
// analysis step taken from counters both workers share, the motion-search groups alternating
// between the workers (one worker: all of them), and each worker coding its half of every picture
// once the picture's group is searched; the last half to finish joins the picture (vector check,
// output) before the next picture is set up. A worker with nothing to do waits for one that
// finishes a step.
class PictureLoop {
  public:
    PictureLoop(const HarnessConfig& cfg, const ClipPlan& plan, const std::vector<Frame>& frames,
                HarnessResult& result)
        : cfg_(cfg),
          plan_(plan),
          frames_(frames),
          result_(result),
          prepared_(size_t(cfg.frames)),
          analysed_(size_t(cfg.frames)),
          searched_(plan.groups.size()) {}

    // The loop of one worker (-1 the single worker, 0 or 1 one of two) until the clip is coded
    // or a step fails.
    void run(int32_t worker) {
        for (;;) {
            const Step step = take_step(worker);
            if (step.kind == Step::kEnd) return;
            if (!perform(worker, step)) return;
        }
    }

    // The time the joining worker spent in the harness's own copies (stream, reconstruction).
    double copy_seconds() const { return copy_seconds_; }
    // The bytes of the stream written into the result's stream.
    size_t written() const { return written_; }

  private:
    struct Step {
        enum Kind { kEnd, kPrepare, kAnalyse, kSearch, kCode } kind = kEnd;
        int32_t item = 0;  // picture number, group or coding index
    };

    // Pictures are prepared at most this far ahead of the one being coded (the picture ring
    // must still hold the anchors of the picture being coded).
    static constexpr int32_t kInputAhead = 16;
    static constexpr int32_t kScheduleAhead = 16;

    int32_t pictures() const { return int32_t(plan_.order.size()); }
    int32_t workers() const { return cfg_.workers == 2 ? 2 : 1; }

    // The next step for a worker, waiting until there is one (the lock held).
    Step take_step(int32_t worker) {
        std::unique_lock<std::mutex> lock(mutex_);
        const int32_t slot = std::max(worker, 0);
        for (;;) {
            if (failed_ || index_ == pictures()) return {};
            if (!set_up_ && ready_to_code(index_)) set_up_picture(index_);
            if (set_up_ && !half_taken_[slot]) {
                half_taken_[slot] = true;
                return {Step::kCode, index_};
            }
            const int32_t g = next_group_[slot];
            if (g < int32_t(plan_.groups.size()) && analysed_through_ >= plan_.groups[g].back()) {
                next_group_[slot] += workers();
                return {Step::kSearch, g};
            }
            const int32_t a = next_analysis_;
            if (a < cfg_.frames && prepared_through_ >= a) {
                ++next_analysis_;
                return {Step::kAnalyse, a};
            }
            const int32_t p = next_input_;
            if (p < cfg_.frames && p <= plan_.order[size_t(index_)] + kInputAhead) {
                ++next_input_;
                return {Step::kPrepare, p};
            }
            wake_.wait(lock);
        }
    }

    bool ready_to_code(int32_t index) const {
        const int32_t g = plan_.group_of[size_t(index)];
        return analysed_through_ >= plan_.newest_anchor[size_t(index)] &&
               (g < 0 || searched_[size_t(g)]);
    }

    // The driver's state for the picture at a coding index (under the lock; the picture before
    // it is joined and no half of this one is coded yet).
    void set_up_picture(int32_t index) {
        ve_driver_state& d = ve_driver;
        const int32_t ahead = std::min(pictures(), index + kScheduleAhead);
        for (int32_t i = index; i < ahead; ++i)
            d.schedule[i & (VE_SCHEDULE_RING - 1)] = plan_.schedule[size_t(i)];
        const int32_t n = plan_.order[size_t(index)];
        d.coded_picture_count = index;
        d.qscale_factor = cfg_.qscale_by_picture ? cfg_.qscale_by_picture(n) : cfg_.qscale_factor;
        d.matrix_set = cfg_.matrix_set;
        // The split value counts quarter rows.
        if (cfg_.first_rows_by_index) d.mb_row_split[0] = 4 * cfg_.first_rows_by_index(index);
        if (plan_.schedule[size_t(index)].type != 3) ve_swap_anchor_roles();
        set_up_ = true;
    }

    bool perform(int32_t worker, const Step& step) {
        switch (step.kind) {
            case Step::kPrepare:
                prepare_entry(ve_pool.entries[step.item & (VE_PICTURE_RING - 1)], step.item,
                              frames_[size_t(step.item)].get(), cfg_.mpeg1 || cfg_.progressive,
                              &ve_core.settings[0]);
                mark_done(prepared_, step.item, prepared_through_);
                return true;
            case Step::kAnalyse:
                ve_me_analyse_picture(step.item);
                mark_done(analysed_, step.item, analysed_through_);
                return true;
            case Step::kSearch: {
                const std::vector<int32_t>& group = plan_.groups[size_t(step.item)];
                ve_me_run_group(group.data(), int32_t(group.size()));
                int32_t ignored = 0;
                mark_done(searched_, step.item, ignored);
                return true;
            }
            case Step::kCode:
                return code_half(worker, step.item);
            case Step::kEnd:
                break;
        }
        return false;
    }

    // Marks an item done, advances the count of items done without a gap, wakes the workers.
    void mark_done(std::vector<char>& done, int32_t item, int32_t& through) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done[size_t(item)] = 1;
            while (through + 1 < int32_t(done.size()) && done[size_t(through + 1)]) ++through;
        }
        wake_.notify_all();
    }

    bool fail(const char* text) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failed_) result_.error = text;
            failed_ = true;
            ++result_.failures;
        }
        wake_.notify_all();
        return false;
    }

    bool code_half(int32_t worker, int32_t index) {
        char text[ENGINE_TEXT_SIZE];
        if (ve_code_picture(workers() == 2 ? worker : -1, text, sizeof(text)) != 0)
            return fail(text);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (failed_) return false;
            if (++halves_done_ < workers()) return true;
        }
        if (!join(index)) return false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++index_;
            set_up_ = false;
            half_taken_[0] = half_taken_[1] = false;
            halves_done_ = 0;
        }
        wake_.notify_all();
        return true;
    }

    // The join of a coded picture: the vector check, the output, the picture loop's advance.
    bool join(int32_t index) {
        ve_driver_state& d = ve_driver;
        const ve_core_state& c = ve_core;
        char text[ENGINE_TEXT_SIZE];
        if (ve_check_vectors(workers(), text, sizeof(text)) != 0) return fail(text);
        const int32_t n = plan_.order[size_t(index)];
        const int32_t type = plan_.schedule[size_t(index)].type;
        collect_output(n, type);
        int32_t bits = 0, quantiser_sum = 0;
        for (int32_t slot = 0; slot < workers(); ++slot) {
            bits += d.bit_count[slot];
            quantiser_sum += d.jobs[slot]->quantiser_sum;
        }
        d.type_qsum[type - 1] +=
            double(quantiser_sum) / c.mb_count * c.matrix_set_factor[d.matrix_set];
        d.type_count[type - 1] += 1;
        result_.mean_quantiser_scale += double(quantiser_sum) / c.mb_count / cfg_.frames;
        d.stream_bytes += bits / 8;
        d.coded_field_count += 2;
        return true;
    }

    // The harness's copies of a coded picture: each slot's words in file byte order (slot 0
    // first), the picture's decisions and, for an anchor, the reconstruction. Timed apart.
    void collect_output(int32_t n, int32_t type) {
        const auto start = std::chrono::steady_clock::now();
        const ve_driver_state& d = ve_driver;
        result_.coded_types.push_back(type);
        result_.dc_precision.push_back(d.dc_precision);
        result_.job_dc_precision[0].push_back(d.jobs[0]->dc_precision);
        result_.job_dc_precision[1].push_back(workers() == 2 ? d.jobs[1]->dc_precision : -1);
        for (int32_t slot = 0; slot < workers(); ++slot) {
            const int32_t slot_bits = d.bit_count[slot];
            words_.assign(d.buffers[slot], d.buffers[slot] + slot_bits / 32);
            ve_swap_words(words_.data(), int32_t(words_.size()));
            const size_t size = size_t(slot_bits / 8);
            if (written_ + size > result_.stream.size())
                result_.stream.resize(std::max(2 * result_.stream.size(), written_ + size));
            std::memcpy(result_.stream.data() + written_, words_.data(), size);
            written_ += size;
        }
        if (type != 3 && keeps_recon(cfg_, plan_))
            copy_recon(d.anchor_newest, result_.recon[size_t(n)]);
        copy_seconds_ +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    const HarnessConfig& cfg_;
    const ClipPlan& plan_;
    const std::vector<Frame>& frames_;
    HarnessResult& result_;

    std::mutex mutex_;
    std::condition_variable wake_;
    // Input preparation, the analysis step and the motion search: what is done, the count done
    // without a gap (the last such picture number), and what is taken next.
    std::vector<char> prepared_, analysed_, searched_;
    int32_t prepared_through_ = -1, analysed_through_ = -1;
    int32_t next_input_ = 0, next_analysis_ = 0;
    int32_t next_group_[2] = {0, 1};
    // Coding: the coding index in hand, whether its driver state is set up, the halves taken
    // and finished.
    int32_t index_ = 0;
    bool set_up_ = false;
    bool half_taken_[2] = {false, false};
    int32_t halves_done_ = 0;
    bool failed_ = false;
    // Written by the joining worker only, read after the loop.
    double copy_seconds_ = 0.0;
    size_t written_ = 0;
    std::vector<uint32_t> words_;
};

}  // namespace

HarnessResult encode_clip(const HarnessConfig& cfg, const FrameMaker& make) {
    HarnessResult result;
    engine_param_block p;
    engine_default_params(&p);
    p.ve_w = cfg.w;
    p.ve_h = cfg.h;
    p.ve_mpeg1 = cfg.mpeg1 ? 1 : 0;
    const ClipPlan plan = plan_clip(cfg);
    p.ve_P_cnt = cfg.reconstruct || plan.predicted ? 4 : 0;
    p.ve_B_cnt = cfg.gop_pattern.find('B') != std::string::npos ? 2 : 0;
    p.ve_GOP_cnt = cfg.gop;
    p.ve_exec_mode = VE_EXEC_MODE_OPV;
    if (cfg.mpeg1) {
        p.ve_q_scale_type = 0;
        p.ve_DVD = 0;
        p.ve_adjust_q_matrix = 0;
        p.ve_exec_mode = VE_EXEC_MODE_CBR;
        p.ve_ignore_vbv = 1;
        p.ve_CBR_brate_avg_idx = 2875;
        p.ve_VBV_buffer_size_idx = 20;
    }
    if (cfg.adjust) cfg.adjust(p);

    engine_reset_errors();
    if (ve_open_encoder(&p) != 0) {
        result.error = "open failed";
        result.failures = 1;
        return result;
    }
    ve_driver_state& d = ve_driver;
    d.use_sse2 = cfg.sse2 ? 1 : 0;
    ve_driver_reset();
    if (cfg.sse2 && cfg.kernel_set >= 0)
        d.kernels = ve_get_kernel_set(ve_kernel_set_id(cfg.kernel_set));
    const ve_core_state& c = ve_core;

    // Frames: as many lines as the macroblock rows cover, the last line repeated below.
    const int32_t lines = c.mb_height * 16 + 16;
    std::vector<Frame> frames;
    for (int32_t n = 0; n < cfg.frames; ++n) {
        uint8_t* f = static_cast<uint8_t*>(
            ::operator new(size_t(c.stride) * lines + 64, std::align_val_t(64)));
        make(n, f, cfg.w, cfg.h);
        for (int32_t r = cfg.h; r < lines; ++r) {
            std::memcpy(f + size_t(r) * c.stride, f + size_t(cfg.h - 1) * c.stride,
                        size_t(c.stride));
        }
        frames.emplace_back(f);
        result.source.push_back(subsample(f, cfg.w, cfg.h, cfg.mpeg1 || cfg.progressive));
    }
    // The stream's room (4 bits a pixel, grown when a clip needs more) and the anchors' pictures
    // are made before the loop: the loop only copies into memory in use already.
    result.stream.resize(size_t(cfg.w) * size_t(cfg.h) / 2 * size_t(cfg.frames));
    result.recon.resize(size_t(cfg.frames));
    for (int32_t n = 0; n < cfg.frames && keeps_recon(cfg, plan); ++n)
        if (picture_type(cfg, n) != 3) result.recon[size_t(n)] = blank_picture(cfg.w, cfg.h);

    PictureLoop loop(cfg, plan, frames, result);
    // The coding time: the loop's wall time without the harness's copies. Two workers are
    // started before the clock and released together.
    std::chrono::steady_clock::time_point start;
    if (cfg.workers == 2) {
        std::mutex gate_mutex;
        std::condition_variable gate;
        bool open = false;
        auto worker = [&](int32_t index) {
            {
                std::unique_lock<std::mutex> lock(gate_mutex);
                gate.wait(lock, [&] { return open; });
            }
            loop.run(index);
        };
        std::thread second(worker, 1), first(worker, 0);
        {
            std::lock_guard<std::mutex> lock(gate_mutex);
            open = true;
            start = std::chrono::steady_clock::now();
        }
        gate.notify_all();
        first.join();
        second.join();
    } else {
        start = std::chrono::steady_clock::now();
        loop.run(-1);
    }
    result.coding_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() -
        loop.copy_seconds();
    result.stream.resize(loop.written());
    if (result.failures) return result;
    const uint8_t end_code[4] = {0x00, 0x00, 0x01, 0xB7};
    result.stream.insert(result.stream.end(), end_code, end_code + 4);
    return result;
}

std::string ffmpeg_file_arg(const std::string& path) {
    // "file:" keeps a name that holds ':' from being read as a protocol; a relative name is
    // opened in ffmpeg's folder, which is ours.
    std::string quoted = "'file:";
    for (const char c : path) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

namespace {

// A folder of this process for the files handed to ffmpeg, made new (the temporary folder may be
// shared with processes whose ids repeat ours) and removed at exit.
const std::string& scratch_folder() {
    static const std::string folder = [] {
        std::string name = (std::filesystem::temp_directory_path() / "ve_harness-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) {
            std::fprintf(stderr, "cannot make a scratch folder %s: %s\n", name.c_str(),
                         std::strerror(errno));
            std::abort();
        }
        static const struct Remover {
            std::string path;
            ~Remover() {
                std::error_code ec;
                std::filesystem::remove_all(path, ec);
            }
        } remover{name};
        return name;
    }();
    return folder;
}

}  // namespace

bool ffmpeg_decode(const std::vector<uint8_t>& stream, const std::string& name, int32_t w,
                   int32_t h, std::vector<Picture420>* pictures, std::string* log) {
    const std::string base = scratch_folder() + "/" + name;
    const std::string in = base, out = base + ".yuv", err = base + ".log";
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    }
    const std::string cmd = "ffmpeg -nostdin -hide_banner -v error -err_detect explode -i " +
                            ffmpeg_file_arg(in) +
                            " -f rawvideo -pix_fmt yuv420p -fps_mode passthrough -y " +
                            ffmpeg_file_arg(out) + " 2> '" + err + "'";
    const int rc = std::system(cmd.c_str());
    std::ifstream le(err);
    std::stringstream ls;
    ls << le.rdbuf();
    *log = ls.str();
    std::ifstream yuv(out, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(yuv)),
                              std::istreambuf_iterator<char>());
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::remove(err.c_str());
    if (rc != 0 || !log->empty()) return false;
    const size_t frame = size_t(w) * h * 3 / 2;
    pictures->clear();
    for (size_t at = 0; at + frame <= data.size(); at += frame) {
        Picture420 p;
        p.w = w;
        p.h = h;
        p.y.assign(data.begin() + long(at), data.begin() + long(at + size_t(w) * h));
        const size_t q = size_t(w / 2) * (h / 2);
        p.cb.assign(data.begin() + long(at + size_t(w) * h),
                    data.begin() + long(at + size_t(w) * h + q));
        p.cr.assign(data.begin() + long(at + size_t(w) * h + q),
                    data.begin() + long(at + size_t(w) * h + 2 * q));
        pictures->push_back(std::move(p));
    }
    return true;
}

std::string ffprobe_picture_types(const std::vector<uint8_t>& stream, const std::string& name) {
    const std::string base = scratch_folder() + "/probe_" + name;
    {
        std::ofstream f(base, std::ios::binary);
        f.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    }
    const std::string cmd =
        "ffprobe -v error -select_streams v -show_entries frame=pict_type "
        "-of csv=p=0 " +
        ffmpeg_file_arg(base) + " > '" + base + ".txt' 2>/dev/null";
    const int rc = std::system(cmd.c_str());
    std::ifstream in(base + ".txt");
    std::string types, line;
    while (std::getline(in, line))
        if (!line.empty()) types += line[0];
    std::remove(base.c_str());
    std::remove((base + ".txt").c_str());
    return rc == 0 ? types : std::string();
}

PredictionCounts ffmpeg_p_prediction_counts(const std::vector<uint8_t>& stream,
                                            const std::string& name) {
    const std::string base = scratch_folder() + "/mbtype_" + name;
    {
        std::ofstream f(base, std::ios::binary);
        f.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    }
    const std::string cmd = "ffmpeg -nostdin -threads 1 -debug mb_type -i " +
                            ffmpeg_file_arg(base) + " -f null - > /dev/null 2> '" + base + ".txt'";
    const int rc = std::system(cmd.c_str());
    PredictionCounts counts;
    std::ifstream in(base + ".txt");
    std::string line;
    bool in_p = false;
    // One decoding thread keeps each picture's map in one piece. Each map follows "New frame,
    // type: X"; each macroblock is three characters after the "] " of the log prefix: '>' forward,
    // '-' 16x8 partitions, '=' interlaced (field).
    while (rc == 0 && std::getline(in, line)) {
        if (line.find("New frame, type:") != std::string::npos) {
            in_p = line.find("type: P") != std::string::npos;
            continue;
        }
        const size_t start = line.find("] ");
        if (!in_p || line.rfind("[mpeg2video", 0) != 0 || start == std::string::npos) continue;
        for (size_t i = start + 2; i + 3 <= line.size(); i += 3) {
            const std::string mb = line.substr(i, 3);
            if (mb == ">-=") {
                ++counts.field;
            } else if (mb[0] == '>') {
                ++counts.frame;
            } else {
                ++counts.other;
            }
        }
    }
    std::remove(base.c_str());
    std::remove((base + ".txt").c_str());
    return counts;
}

double psnr_luma(const Picture420& a, const Picture420& b) {
    return psnr_of(sse(a.y, b.y), double(a.y.size()));
}

double psnr_all(const Picture420& a, const Picture420& b) {
    return psnr_of(sse(a.y, b.y) + sse(a.cb, b.cb) + sse(a.cr, b.cr),
                   double(a.y.size() + a.cb.size() + a.cr.size()));
}

}  // namespace vt
