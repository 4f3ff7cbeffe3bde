// Test stand-in for the picture loop over the video core (see ve_harness.h).
#include "ve_harness.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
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

Picture420 copy_recon(int32_t pair, int32_t w, int32_t h) {
    Picture420 p = blank_picture(w, h);
    const uint8_t* luma = ve_pool.recon_planes[2 * pair] + 30752;
    const uint8_t* chroma = ve_pool.recon_planes[2 * pair + 1] + 30752;
    for (int32_t r = 0; r < h; ++r) std::memcpy(&p.y[size_t(r) * w], luma + r * 960, size_t(w));
    for (int32_t r = 0; r < h / 2; ++r) {
        std::memcpy(&p.cb[size_t(r) * (w / 2)], chroma + r * 960, size_t(w / 2));
        std::memcpy(&p.cr[size_t(r) * (w / 2)], chroma + r * 960 + 480, size_t(w / 2));
    }
    return p;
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

HarnessResult encode_clip(const HarnessConfig& cfg, const FrameMaker& make) {
    HarnessResult result;
    engine_param_block p;
    engine_default_params(&p);
    p.ve_w = cfg.w;
    p.ve_h = cfg.h;
    p.ve_mpeg1 = cfg.mpeg1 ? 1 : 0;
    const bool predicted = cfg.gop_pattern.find_first_of("PB") != std::string::npos;
    p.ve_P_cnt = cfg.reconstruct || predicted ? 4 : 0;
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

    // Coding order: each anchor, then the B pictures shown before it.
    std::vector<int32_t> order;
    std::vector<int32_t> pending_b;
    for (int32_t n = 0; n < cfg.frames; ++n) {
        if (picture_type(cfg, n) == 3) {
            pending_b.push_back(n);
            continue;
        }
        order.push_back(n);
        order.insert(order.end(), pending_b.begin(), pending_b.end());
        pending_b.clear();
    }
    result.recon.resize(size_t(cfg.frames));
    const bool has_b = cfg.gop_pattern.find('B') != std::string::npos;
    // The schedule of every picture in coding order, written into the ring a little ahead of
    // the coder as the scheduler does: a GOP's I picture finds the B pictures shown before it.
    std::vector<engine_schedule_entry> schedule(order.size());
    {
        int32_t previous_anchor = -1, newest_anchor = -1;
        for (int32_t index = 0; index < int32_t(order.size()); ++index) {
            const int32_t n = order[size_t(index)];
            const int32_t type = picture_type(cfg, n);
            if (type != 3) {
                previous_anchor = newest_anchor;
                newest_anchor = n;
            }
            engine_schedule_entry& s = schedule[size_t(index)];
            s.type = type;
            s.gop_start = type == 1 && n % cfg.gop == 0 ? 1 : 0;
            s.new_sequence = index == 0 ? 1 : 0;
            s.closed_gop = s.gop_start && (n == 0 || !has_b) ? 1 : 0;
            s.picture_number = n;
            s.display_field_index = 2 * n;
            s.coded_index = index;
            s.forward_anchor = type == 2 || type == 3 ? previous_anchor : -1;
            s.backward_anchor = type == 3 ? newest_anchor : -1;
            s.field_count = 2;
            s.coded_field_index = 2 * index;
        }
    }
    constexpr int32_t kScheduleAhead = 16;
    int32_t previous_anchor = -1, newest_anchor = -1;
    int32_t prepared = -1;  // the last picture prepared and analysed
    char text[ENGINE_TEXT_SIZE];
    for (int32_t index = 0; index < int32_t(order.size()); ++index) {
        const auto coding_start = std::chrono::steady_clock::now();
        const int32_t n = order[size_t(index)];
        const int32_t type = picture_type(cfg, n);
        if (type != 3) {
            previous_anchor = newest_anchor;
            newest_anchor = n;
            // Input preparation and the analysis step of every picture up to the new anchor,
            // then the motion search of the group from the previous anchor to it.
            for (; prepared < n; ++prepared) {
                const int32_t k = prepared + 1;
                prepare_entry(ve_pool.entries[k & (VE_PICTURE_RING - 1)], k,
                              frames[size_t(k)].get(), cfg.mpeg1 || cfg.progressive,
                              &c.settings[0]);
                ve_me_analyse_picture(k);
            }
            if (previous_anchor >= 0 && n - previous_anchor < 4) {
                std::vector<int32_t> group;
                for (int32_t k = previous_anchor; k <= n; ++k) group.push_back(k);
                ve_me_run_group(group.data(), int32_t(group.size()));
            }
        }
        const int32_t ahead = std::min(int32_t(order.size()), index + kScheduleAhead);
        for (int32_t i = index; i < ahead; ++i)
            d.schedule[i & (VE_SCHEDULE_RING - 1)] = schedule[size_t(i)];

        d.coded_picture_count = index;
        d.qscale_factor = cfg.qscale_by_picture ? cfg.qscale_by_picture(n) : cfg.qscale_factor;
        d.matrix_set = cfg.matrix_set;
        if (type != 3) ve_swap_anchor_roles();

        int32_t bits = 0;
        if (cfg.workers == 2) {
            int32_t rc[2] = {0, 0};
            char texts[2][ENGINE_TEXT_SIZE];
            // Start the second half first so that either order of arrival is exercised.
            std::thread second([&] { rc[1] = ve_code_picture(1, texts[1], sizeof(texts[1])); });
            std::thread first([&] { rc[0] = ve_code_picture(0, texts[0], sizeof(texts[0])); });
            first.join();
            second.join();
            if (rc[0] != 0 || rc[1] != 0) {
                result.error = rc[0] != 0 ? texts[0] : texts[1];
                ++result.failures;
                return result;
            }
            bits = d.bit_count[0] + d.bit_count[1];
        } else {
            if (ve_code_picture(-1, text, sizeof(text)) != 0) {
                result.error = text;
                ++result.failures;
                return result;
            }
            bits = d.bit_count[0];
        }
        if (ve_check_vectors(cfg.workers, text, sizeof(text)) != 0) {
            result.error = text;
            ++result.failures;
            return result;
        }
        result.coding_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - coding_start).count();
        result.coded_types.push_back(type);
        result.dc_precision.push_back(d.dc_precision);
        result.job_dc_precision[0].push_back(d.jobs[0]->dc_precision);
        result.job_dc_precision[1].push_back(cfg.workers == 2 ? d.jobs[1]->dc_precision : -1);

        // Output: each slot's words in file byte order, slot 0 first.
        for (int32_t slot = 0; slot < cfg.workers; ++slot) {
            const int32_t slot_bits = d.bit_count[slot];
            std::vector<uint32_t> words(d.buffers[slot], d.buffers[slot] + slot_bits / 32);
            ve_swap_words(words.data(), int32_t(words.size()));
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words.data());
            result.stream.insert(result.stream.end(), bytes, bytes + slot_bits / 8);
        }
        if (type != 3 && (cfg.reconstruct || predicted))
            result.recon[size_t(n)] = copy_recon(d.anchor_newest, cfg.w, cfg.h);

        // Advance as the picture loop does.
        const int32_t quantiser_sum =
            d.jobs[0]->quantiser_sum + (cfg.workers == 2 ? d.jobs[1]->quantiser_sum : 0);
        d.type_qsum[type - 1] +=
            double(quantiser_sum) / c.mb_count * c.matrix_set_factor[d.matrix_set];
        d.type_count[type - 1] += 1;
        result.mean_quantiser_scale += double(quantiser_sum) / c.mb_count / cfg.frames;
        d.stream_bytes += bits / 8;
        d.coded_field_count += 2;
    }
    const uint8_t end_code[4] = {0x00, 0x00, 0x01, 0xB7};
    result.stream.insert(result.stream.end(), end_code, end_code + 4);
    return result;
}

bool ffmpeg_decode(const std::vector<uint8_t>& stream, const std::string& name, int32_t w,
                   int32_t h, std::vector<Picture420>* pictures, std::string* log) {
    const std::string base = std::filesystem::temp_directory_path().string() + "/ve_" +
                             std::to_string(getpid()) + "_" + name;
    const std::string in = base, out = base + ".yuv", err = base + ".log";
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    }
    const std::string cmd = "ffmpeg -nostdin -hide_banner -v error -err_detect explode -i '" + in +
                            "' -f rawvideo -pix_fmt yuv420p -fps_mode passthrough -y '" + out +
                            "' 2> '" + err + "'";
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
    const std::string base = std::filesystem::temp_directory_path().string() + "/ve_" +
                             std::to_string(getpid()) + "_probe_" + name;
    {
        std::ofstream f(base, std::ios::binary);
        f.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    }
    const std::string cmd =
        "ffprobe -v error -select_streams v -show_entries frame=pict_type "
        "-of csv=p=0 '" +
        base + "' > '" + base + ".txt' 2>/dev/null";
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
    const std::string base = std::filesystem::temp_directory_path().string() + "/ve_" +
                             std::to_string(getpid()) + "_mbtype_" + name;
    {
        std::ofstream f(base, std::ios::binary);
        f.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    }
    const std::string cmd = "ffmpeg -nostdin -threads 1 -debug mb_type -i '" + base +
                            "' -f null - > /dev/null 2> '" + base + ".txt'";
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
