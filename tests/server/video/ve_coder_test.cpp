// The picture coding driver and the I-picture coders: slices, quantiser fields, DC predictors,
// the macroblock size limit, reconstruction, the per-picture decisions, GOP reports and headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine_diag.h"
#include "ve_bits.h"
#include "ve_core.h"
#include "ve_driver.h"
#include "ve_harness.h"
#include "ve_macroblock.h"
#include "ve_test_util.h"

namespace {

struct AlignedFree {
    void operator()(uint8_t* p) const { ::operator delete(p, std::align_val_t(64)); }
};

class VeCoder : public ::testing::Test {
  protected:
    void SetUp() override {
        ve_reset_core();
        engine_reset_errors();
    }

    void open(const engine_param_block& p) {
        ASSERT_EQ(ve_open_encoder(&p), 0);
        ve_driver_reset();
    }

    // A frame for the open picture size, filled by make (or flat grey).
    uint8_t* frame(int32_t n, const vt::FrameMaker& make) {
        const ve_core_state& c = ve_core;
        const size_t bytes = size_t(c.stride) * (c.mb_height * 16 + 16);
        auto* f = static_cast<uint8_t*>(::operator new(bytes, std::align_val_t(64)));
        std::memset(f, 0x80, bytes);
        if (make) make(n, f, c.param.ve_w, c.param.ve_h);
        frames_.emplace_back(f);
        return f;
    }

    // Prepares picture n and its schedule entry at coded index n.
    void schedule(int32_t n, int32_t type, bool gop_start, bool new_sequence,
                  const vt::FrameMaker& make = vt::make_test_frame, bool progressive = true) {
        vt::prepare_entry(ve_pool.entries[n & 63], n, frame(n, make), progressive,
                          &ve_core.settings[0]);
        engine_schedule_entry& s = ve_driver.schedule[n & 1023];
        s = engine_schedule_entry{};
        s.type = type;
        s.gop_start = gop_start ? 1 : 0;
        s.new_sequence = new_sequence ? 1 : 0;
        s.closed_gop = gop_start ? 1 : 0;
        s.picture_number = n;
        s.coded_index = n;
        s.field_count = 2;
        s.coded_field_index = 2 * n;
        s.forward_anchor = s.backward_anchor = -1;
    }

    // Codes coded index n with one worker.
    int32_t code(int32_t n, float factor) {
        ve_driver.coded_picture_count = n;
        ve_driver.qscale_factor = factor;
        if (ve_driver.schedule[n & 1023].type != 3) ve_swap_anchor_roles();
        char text[ENGINE_TEXT_SIZE];
        const int32_t rc = ve_code_picture(-1, text, sizeof(text));
        last_text_ = text;
        if (rc == 0) {
            ve_driver.stream_bytes += ve_driver.bit_count[0] / 8;
            ve_driver.coded_field_count += 2;
        }
        return rc;
    }

    vt::ParsedPicture parse(int32_t slot = 0) {
        const ve_picture_job& job = *ve_driver.jobs[slot];
        const bool mpeg1 = ve_core.param.ve_mpeg1 != 0;
        return vt::parse_intra_slices(
            ve_driver.buffers[slot], job.start_position, ve_driver.bit_count[slot], !mpeg1,
            mpeg1 || job.picture->frame_pred_frame_dct, job.dc_precision, ve_core.mb_width);
    }

    std::vector<std::unique_ptr<uint8_t, AlignedFree>> frames_;
    std::string last_text_;
};

TEST_F(VeCoder, OneRowPictureIsOneSlice) {
    open(vt::default_params(64, 16, true));
    schedule(0, 1, true, true);
    ASSERT_EQ(code(0, 6.0f), 0) << last_text_;
    const vt::ParsedPicture p = parse();
    ASSERT_TRUE(p.error.empty()) << p.error;
    EXPECT_EQ(p.slices, 1);
    EXPECT_EQ(p.mbs.size(), 4u);
    EXPECT_EQ(ve_driver.bit_count[0] % 32, 0);
}

// The pass's kernel set follows the "usesse2" switch: off codes with the portable set, on with
// the fastest set the processor (as the suite's probe reports it) runs.
TEST_F(VeCoder, KernelSetFollowsTheSse2Switch) {
    for (const int32_t usesse2 : {0, 1}) {
        ve_driver.use_sse2 = usesse2;
        open(vt::default_params(64, 16, true));
        schedule(0, 1, true, true);
        ASSERT_EQ(code(0, 6.0f), 0) << last_text_;
        EXPECT_EQ(ve_driver.jobs[0]->kernels, ve_select_kernel_set(usesse2)) << usesse2;
        if (usesse2 == 0) {
            EXPECT_EQ(ve_driver.jobs[0]->kernels, ve_get_kernel_set(VE_KERNELS_PORTABLE));
        }
    }
}

// Two workers: the first codes the upper floor(rows / 2) macroblock rows, the second the rest.
TEST_F(VeCoder, TwoWorkersSplitAtHalfTheRowsRoundedDown) {
    open(vt::default_params(352, 240, true));  // 15 rows of 22 macroblocks
    schedule(0, 1, true, true);
    ve_driver.coded_picture_count = 0;
    ve_driver.qscale_factor = 6.0f;
    ve_swap_anchor_roles();
    char text[ENGINE_TEXT_SIZE];
    ASSERT_EQ(ve_code_picture(0, text, sizeof(text)), 0) << text;
    ASSERT_EQ(ve_code_picture(1, text, sizeof(text)), 0) << text;
    EXPECT_EQ(ve_driver.jobs[0]->first_mb, 0);
    EXPECT_EQ(ve_driver.jobs[0]->end_mb, 7 * 22);
    EXPECT_EQ(ve_driver.jobs[1]->first_mb, 7 * 22);
    EXPECT_EQ(ve_driver.jobs[1]->end_mb, 15 * 22);
}

// With dither on, each picture takes the dither table its random value picks (one of eight).
TEST_F(VeCoder, DitherTableIsChosenPerPicture) {
    engine_param_block p = vt::default_params(64, 32, false);
    p.pic0.dither = 1;
    p.pic0.dither_Y_max = 3;
    p.pic0.dither_C_max = 2;
    open(p);
    auto coded_with = [&](int32_t random) {
        schedule(0, 1, true, true);
        ve_pool.entries[0]->random = random;
        EXPECT_EQ(code(0, 3.0f), 0) << last_text_;
        return std::vector<uint32_t>(ve_driver.buffers[0],
                                     ve_driver.buffers[0] + ve_driver.bit_count[0] / 32);
    };
    const std::vector<uint32_t> table0 = coded_with(0);
    EXPECT_NE(coded_with(1), table0);
    EXPECT_NE(coded_with(5), table0);
    EXPECT_EQ(coded_with(8), table0);  // 8 picks table 0 again
}

// A predicted picture whose motion search left no f_codes is refused, not coded.
TEST_F(VeCoder, PredictedPictureWithoutFCodesIsRefused) {
    open(vt::default_params(64, 32, false));
    schedule(0, 1, true, true);
    ASSERT_EQ(code(0, 6.0f), 0) << last_text_;
    schedule(1, 2, false, false);  // f_codes stay -1
    EXPECT_EQ(code(1, 6.0f), -1);
    EXPECT_EQ(last_text_, "Picture 1 has no f_codes for its prediction\n");
    ve_pool.entries[1]->f_code[0][0] = ve_pool.entries[1]->f_code[0][1] = 2;
    EXPECT_EQ(code(1, 6.0f), 0) << last_text_;
}

TEST_F(VeCoder, QuantiserFieldsAndSlices) {
    for (bool mpeg1 : {false, true}) {
        SCOPED_TRACE(mpeg1 ? "MPEG-1" : "MPEG-2");
        ve_reset_core();
        open(vt::default_params(352, 288, mpeg1));
        // MPEG-2: an interlaced picture whose left half combs (fields apart), for field DCT.
        auto combed = [](int32_t n, uint8_t* f, int32_t w, int32_t h) {
            vt::make_test_frame(n, f, w, h);
            for (int32_t r = 1; r < h; r += 2) {
                for (int32_t x = 0; x < w / 2; ++x)
                    f[r * 2 * w + 2 * x] = uint8_t(f[r * 2 * w + 2 * x] / 2);
            }
        };
        schedule(0, 1, true, true, combed, mpeg1);
        ASSERT_EQ(code(0, 8.0f), 0) << last_text_;
        const vt::ParsedPicture p = parse();
        ASSERT_TRUE(p.error.empty()) << p.error;
        EXPECT_EQ(p.slices, ve_core.mb_height);
        ASSERT_EQ(int32_t(p.mbs.size()), ve_core.mb_count);
        int32_t quant_fields = 0, field_dct = 0, previous = -1;
        const ve_picture_entry& pic = *ve_driver.jobs[0]->picture;
        for (size_t i = 0; i < p.mbs.size(); ++i) {
            const vt::ParsedMacroblock& m = p.mbs[i];
            EXPECT_EQ(m.row * ve_core.mb_width + m.column, int32_t(i));
            // The coder's choice for the macroblock, before any re-coding.
            const int32_t expected = ve_core.qcode_by_scale[ve_mb_quantiser(
                pic.mb_stats[i].activity, ve_driver.jobs[0]->quantiser_factor)];
            EXPECT_EQ(m.quantiser_code, expected) << "macroblock " << i;
            if (m.slice_start) {
                EXPECT_FALSE(m.quant_field) << "the first macroblock of a slice carries none";
            } else {
                EXPECT_EQ(m.quant_field, m.quantiser_code != previous) << "macroblock " << i;
            }
            quant_fields += m.quant_field;
            field_dct += m.dct_type;
            previous = m.quantiser_code;
        }
        EXPECT_GT(quant_fields, 0);
        if (!mpeg1) {
            EXPECT_GT(field_dct, 0);
        }
        // The quantiser sum of the job is the sum of the macroblocks' quantiser_scale.
        int32_t sum = 0;
        for (const vt::ParsedMacroblock& m : p.mbs) sum += ve_core.qscale_by_code[m.quantiser_code];
        EXPECT_EQ(ve_driver.jobs[0]->quantiser_sum, sum);
        EXPECT_EQ(ve_driver.jobs[0]->intra_count, ve_core.mb_count);
    }
}

TEST_F(VeCoder, DcPredictorsRestartInEverySlice) {
    engine_param_block p = vt::default_params(128, 64, false);
    open(p);                              // defaults: factor 6 selects 10-bit DC
    schedule(0, 1, true, true, nullptr);  // flat grey 128
    ASSERT_EQ(code(0, 6.0f), 0) << last_text_;
    EXPECT_EQ(ve_driver.jobs[0]->dc_precision, 2);
    const vt::ParsedPicture parsed = parse();
    ASSERT_TRUE(parsed.error.empty()) << parsed.error;
    for (const vt::ParsedMacroblock& m : parsed.mbs) {
        for (int32_t b = 0; b < 6; ++b) EXPECT_EQ(m.dc[b], 512);
        if (m.slice_start) {
            EXPECT_EQ(m.first_dc_size, 0);  // no difference from 512
        }
    }
}

TEST_F(VeCoder, NothingIsReconstructedWithoutPredictedPictures) {
    engine_param_block p = vt::default_params(176, 144, false);
    p.ve_P_cnt = 0;
    p.ve_B_cnt = 0;
    open(p);
    for (uint8_t* plane : ve_pool.recon_planes) std::memset(plane, 0x5A, VE_RECON_PLANE_BYTES);
    schedule(0, 1, true, true);
    ASSERT_EQ(code(0, 6.0f), 0) << last_text_;
    for (uint8_t* plane : ve_pool.recon_planes) {
        EXPECT_TRUE(
            std::all_of(plane, plane + VE_RECON_PLANE_BYTES, [](uint8_t v) { return v == 0x5A; }));
    }
    // With P pictures the new anchor's planes are written.
    ve_reset_core();
    p.ve_P_cnt = 4;
    open(p);
    for (uint8_t* plane : ve_pool.recon_planes) std::memset(plane, 0x5A, VE_RECON_PLANE_BYTES);
    schedule(0, 1, true, true);
    ASSERT_EQ(code(0, 6.0f), 0) << last_text_;
    const uint8_t* luma = ve_pool.recon_planes[2 * ve_driver.anchor_newest];
    EXPECT_NE(luma[30752], 0x5A);
    EXPECT_EQ(luma[30751], 0x5A);  // the border stays
}

TEST_F(VeCoder, OversizedMacroblocksAreCodedAgainCoarser) {
    engine_param_block p = vt::default_params(176, 144, false);
    open(p);
    schedule(0, 1, true, true);
    ASSERT_EQ(code(0, 2.0f), 0) << last_text_;
    // Code the same picture again with a small limit (headers stay in front of the job).
    ve_picture_job& job = *ve_driver.jobs[0];
    const vt::ParsedPicture unlimited = parse();
    ASSERT_TRUE(unlimited.error.empty());
    constexpr int32_t kLimit = 400;
    job.intra_limit = kLimit;
    ve_driver.bit_count[0] = ve_code_picture_i_mpeg2(&job);
    const vt::ParsedPicture limited = parse();
    ASSERT_TRUE(limited.error.empty()) << limited.error;
    ASSERT_EQ(limited.mbs.size(), unlimited.mbs.size());
    int32_t raised = 0, raised_by_one = 0, dropped = 0;
    for (size_t i = 0; i < limited.mbs.size(); ++i) {
        const vt::ParsedMacroblock& m = limited.mbs[i];
        bool ac = false;
        for (const auto& block : m.ac) ac = ac || !block.empty();
        if (m.end - m.start > kLimit) {
            ADD_FAILURE() << "macroblock " << i << " takes " << m.end - m.start << " bits";
        }
        if (m.quantiser_code > unlimited.mbs[i].quantiser_code) ++raised;
        if (m.quantiser_code == unlimited.mbs[i].quantiser_code + 1) ++raised_by_one;
        if (m.quantiser_code == 31 && !ac) ++dropped;
        EXPECT_GE(m.quantiser_code, unlimited.mbs[i].quantiser_code);
    }
    EXPECT_GT(raised, 0);
    EXPECT_GT(raised_by_one, 0);  // the code steps one at a time, never past what is needed
    // The limited picture still decodes.
    job.intra_limit = 1;  // below what any macroblock needs: every one ends at 31 without AC
    ve_driver.bit_count[0] = ve_code_picture_i_mpeg2(&job);
    const vt::ParsedPicture starved = parse();
    ASSERT_TRUE(starved.error.empty()) << starved.error;
    for (const vt::ParsedMacroblock& m : starved.mbs) {
        EXPECT_EQ(m.quantiser_code, 31);
        for (const auto& block : m.ac) EXPECT_TRUE(block.empty());
    }
    std::vector<uint32_t> words(ve_driver.buffers[0],
                                ve_driver.buffers[0] + ve_driver.bit_count[0] / 32);
    ve_swap_words(words.data(), int32_t(words.size()));
    std::vector<uint8_t> stream(reinterpret_cast<uint8_t*>(words.data()),
                                reinterpret_cast<uint8_t*>(words.data()) + words.size() * 4);
    std::vector<vt::Picture420> decoded;
    std::string log;
    EXPECT_TRUE(vt::ffmpeg_decode(stream, "starved.m2v", 176, 144, &decoded, &log)) << log;
    EXPECT_EQ(decoded.size(), 1u);
    (void)dropped;
}

TEST_F(VeCoder, DcPrecisionFollowsTheQuantiserFactor) {
    engine_param_block p = vt::default_params(64, 32, false);
    p.pic0.intra_dc_precision_10_max = 6;
    p.pic0.intra_dc_precision_9_max = 128;
    open(p);
    ve_core.settings[0].dc_precision_by_q[127] = 0;  // row 127 marks factors of 127.5 and more
    ve_core.settings[0].dc_precision_by_q[6] = 0;    // marks a choice made at factor 6
    struct Step {
        int32_t type;
        float factor;
        int32_t precision;
    };
    const Step steps[] = {
        {1, 4.0f, 2},    // first picture of the pass: always chosen
        {1, 5.5f, 2},    // within 2.0 of the last chosen factor: kept
        {1, 6.0f, 2},    // exactly 2.0 away: still kept
        {1, 7.0f, 1},    // more than 2.0 away: chosen again (7 -> 9-bit)
        {3, 2.0f, 1},    // B pictures keep the anchor's precision
        {1, 8.9f, 1},    // within 2.0 of 7
        {1, 200.0f, 0},  // clamped to row 127
    };
    int32_t n = 0;
    for (const Step& s : steps) {
        schedule(n, s.type, n == 0, n == 0);
        for (auto& direction : ve_pool.entries[n & 63]->f_code) direction[0] = direction[1] = 3;
        const int32_t rc = code(n, s.factor);
        EXPECT_EQ(ve_driver.dc_precision, s.precision) << "step " << n;
        ASSERT_EQ(rc, 0) << last_text_;
        EXPECT_EQ(ve_driver.jobs[0]->dc_precision, s.precision);
        ++n;
    }
    // A new sequence always chooses again.
    schedule(n, 1, true, true);
    ASSERT_EQ(code(n, 199.0f), 0);
    EXPECT_EQ(ve_driver.dc_precision, 0);
    schedule(n + 1, 1, true, true);
    ASSERT_EQ(code(n + 1, 4.0f), 0);
    EXPECT_EQ(ve_driver.dc_precision, 2);
}

TEST_F(VeCoder, ScanFollowsTheSettingAndTheFrame) {
    struct Case {
        int32_t als;
        bool progressive;
        int32_t alternate;
    };
    const Case cases[] = {{0, false, 0}, {1, true, 1}, {2, false, 1}, {2, true, 0}};
    for (const Case& c : cases) {
        ve_reset_core();
        engine_param_block p = vt::default_params(64, 32, false);
        p.pic0.ALS = uint8_t(c.als);
        open(p);
        schedule(0, 1, true, true, vt::make_test_frame, c.progressive);
        ASSERT_EQ(code(0, 6.0f), 0);
        EXPECT_EQ(ve_driver.jobs[0]->alternate_scan, c.alternate) << c.als << c.progressive;
        EXPECT_EQ(ve_driver.current_scan, c.alternate ? ve_alternate_scan : ve_zigzag_scan);
    }
}

TEST_F(VeCoder, PicturesThatAreNotReadyAreRefused) {
    open(vt::default_params(64, 32, false));
    schedule(0, 1, true, true);
    ve_pool.entries[0]->ready[1] = 0;
    EXPECT_EQ(code(0, 6.0f), -1);
    EXPECT_NE(last_text_.find("not ready"), std::string::npos);
    ve_reset_core();  // not open at all
    char text[256];
    EXPECT_EQ(ve_code_picture(-1, text, sizeof(text)), -1);
}

std::vector<ve_gop_report> g_reports;
void collect(const ve_gop_report& r) { g_reports.push_back(r); }

TEST_F(VeCoder, GopReportsAndSequenceHeaders) {
    engine_param_block p = vt::default_params(64, 32, false);
    p.ve_SEQ_cnt = 2;
    open(p);
    g_reports.clear();
    ve_set_gop_report_hook(collect);
    std::vector<int32_t> header_bytes;
    std::vector<bool> sequence;
    for (int32_t n = 0; n < 9; ++n) {
        schedule(n, 1, n % 3 == 0, n == 0);
        ASSERT_EQ(code(n, 6.0f), 0);
        header_bytes.push_back(ve_driver.header_bytes);
        sequence.push_back(ve_driver.sequence_header_flag != 0);
        ve_driver.type_qsum[0] += 6.0;
        ve_driver.type_count[0] += 1;
    }
    ve_set_gop_report_hook(nullptr);
    // GOP starts at 0, 3 and 6; the first fires no report.
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0].encoded_frames, 3);
    EXPECT_EQ(g_reports[0].encoded_fields, 6);
    EXPECT_EQ(g_reports[0].closed_GOP, 1);
    EXPECT_DOUBLE_EQ(g_reports[0].qsv_avg_I, 6.0);
    EXPECT_DOUBLE_EQ(g_reports[0].qsv_avg_P, 0.0);
    EXPECT_EQ(g_reports[0].last_time_code.f, 3);
    EXPECT_EQ(g_reports[0].encoded_time.f, 3);
    EXPECT_EQ(g_reports[1].encoded_frames, 6);
    const double fps = 29.97;
    // Mbit/s: the bits over the time of the fields shown (two fields a frame at 29.97 Hz).
    const double pass_bits = 8.0 * double(g_reports[1].encoded_stream_size);
    EXPECT_NEAR(g_reports[1].avg_brate, pass_bits / (12.0 / 2.0 / fps) / 1e6, 1e-9);
    const double gop_bits =
        8.0 * double(g_reports[1].encoded_stream_size - g_reports[0].encoded_stream_size);
    EXPECT_NEAR(g_reports[1].cur_brate, gop_bits / (6.0 / 2.0 / fps) / 1e6, 1e-9);
    // Sequence headers: at the new sequence, then every second GOP.
    EXPECT_TRUE(sequence[0]);
    EXPECT_FALSE(sequence[3]);
    EXPECT_TRUE(sequence[6]);
    EXPECT_FALSE(sequence[1]);
    // Header bytes: sequence + GOP headers at 0, the GOP header alone at 3, none at 1.
    EXPECT_GT(header_bytes[0], header_bytes[3]);
    EXPECT_EQ(header_bytes[3], 8);
    EXPECT_EQ(header_bytes[1], 0);
}

TEST_F(VeCoder, OneGopPerSequenceRepeatsTheSequenceHeader) {
    open(vt::default_params(64, 32, false));  // ve_SEQ_cnt 1
    for (int32_t n = 0; n < 4; ++n) {
        schedule(n, 1, n % 2 == 0, n == 0);
        ASSERT_EQ(code(n, 6.0f), 0);
        EXPECT_EQ(ve_driver.sequence_header_flag != 0, n % 2 == 0) << n;
        EXPECT_EQ(ve_driver.buffers[0][0], n % 2 == 0 ? 0x1B3u : 0x100u) << n;
    }
}

TEST_F(VeCoder, VbvRetryOfAGopStartKeepsTheSequenceHeaderCadence) {
    engine_param_block p = vt::default_params(64, 32, false);
    p.ve_SEQ_cnt = 3;
    open(p);
    // Every picture starts a GOP; sequence headers at 0 (new sequence), 3 and 6. Pictures 3
    // (with a header) and 4 (without) are each coded a second time after a VBV overflow.
    std::vector<bool> sequence;
    for (int32_t n = 0; n < 7; ++n) {
        schedule(n, 1, true, n == 0);
        if (n == 3 || n == 4) {
            ve_driver.coded_picture_count = n;
            ve_driver.qscale_factor = 6.0f;
            ve_swap_anchor_roles();
            char text[ENGINE_TEXT_SIZE];
            ASSERT_EQ(ve_code_picture(-1, text, sizeof(text)), 0) << text;
            const bool first_attempt = ve_driver.sequence_header_flag != 0;
            ve_driver.vbv_retry = 1;
            ASSERT_EQ(ve_code_picture(-1, text, sizeof(text)), 0) << text;
            ve_driver.vbv_retry = 0;
            EXPECT_EQ(ve_driver.sequence_header_flag != 0, first_attempt) << n;
            sequence.push_back(ve_driver.sequence_header_flag != 0);
            ve_driver.stream_bytes += ve_driver.bit_count[0] / 8;
            ve_driver.coded_field_count += 2;
        } else {
            ASSERT_EQ(code(n, 6.0f), 0);
            sequence.push_back(ve_driver.sequence_header_flag != 0);
        }
        EXPECT_EQ(ve_driver.buffers[0][0], sequence.back() ? 0x1B3u : 0x1B8u) << n;
    }
    EXPECT_EQ(sequence, (std::vector<bool>{true, false, false, true, false, false, true}));
}

// The temporal_reference of the picture header in slot 0's buffer.
int32_t temporal_reference() {
    const uint32_t* buf = ve_driver.buffers[0];
    for (int32_t w = 0; w * 32 < ve_driver.jobs[0]->start_position; ++w) {
        if (buf[w] == 0x00000100u) return int32_t(buf[w + 1] >> 22);
    }
    return -1;
}

// The time_code_pictures field of the GOP header in slot 0's buffer.
int32_t gop_time_code_pictures() {
    const uint32_t* buf = ve_driver.buffers[0];
    for (int32_t w = 0; w * 32 < ve_driver.jobs[0]->start_position; ++w) {
        if (buf[w] == 0x000001B8u) return int32_t(buf[w + 1] >> 7) & 63;
    }
    return -1;
}

TEST_F(VeCoder, TemporalReferenceCountsFromTheFirstPictureShownInTheGop) {
    open(vt::default_params(64, 32, false));
    // Coded order I2 B0 B1 (an open GOP: the B pictures are shown before the I), then I5 P8:
    // the I pictures are the third and the first picture of their GOPs.
    struct Coded {
        int32_t number, type, backward;
        bool gop_start;
    };
    const Coded order[] = {
        {2, 1, -1, true}, {0, 3, 2, false}, {1, 3, 2, false}, {5, 1, -1, true}, {8, 2, -1, false}};
    for (int32_t i = 0; i < 5; ++i) {
        engine_schedule_entry& s = ve_driver.schedule[i];
        s = engine_schedule_entry{};
        s.type = order[i].type;
        s.gop_start = order[i].gop_start ? 1 : 0;
        s.new_sequence = i == 0 ? 1 : 0;
        s.picture_number = order[i].number;
        s.coded_index = i;
        s.field_count = 2;
        s.coded_field_index = 2 * i;
        s.forward_anchor = -1;
        s.backward_anchor = order[i].backward;
    }
    for (int32_t n : {0, 1, 2, 5}) {
        vt::prepare_entry(ve_pool.entries[n & 63], n, frame(n, vt::make_test_frame), true,
                          &ve_core.settings[0]);
    }
    for (int32_t i : {0, 3}) {
        ve_driver.coded_picture_count = i;
        ve_driver.qscale_factor = 6.0f;
        ve_swap_anchor_roles();
        char text[ENGINE_TEXT_SIZE];
        ASSERT_EQ(ve_code_picture(-1, text, sizeof(text)), 0) << text;
        EXPECT_EQ(temporal_reference(), i == 0 ? 2 : 0) << "coded index " << i;
        // The GOP header's time code (time_code_pictures) is that of picture 0, then 5.
        EXPECT_EQ(gop_time_code_pictures(), i == 0 ? 0 : 5) << "coded index " << i;
    }
}

TEST_F(VeCoder, RepeatModeWritesNoHeadersAndUsesTheSparePlanes) {
    open(vt::default_params(64, 32, false));
    schedule(0, 1, true, true);
    ve_driver.repeat_mode = 1;
    ve_driver.repeat_index = 0;
    ve_driver.qscale_factor = 6.0f;
    char text[256];
    ASSERT_EQ(ve_code_picture(-1, text, sizeof(text)), 0) << text;
    EXPECT_EQ(ve_driver.jobs[0]->start_position, 0);
    EXPECT_EQ(ve_driver.buffers[0][0], 0x00000101u);  // a slice start code
    EXPECT_EQ(ve_driver.jobs[0]->plane_a[0], ve_pool.recon_planes[4]);
    EXPECT_LT(ve_driver.last_qscale_factor, 0.0f);  // not stored in repeat mode
}

// The vector check: f_codes within Main Profile at Main Level (horizontal 8 allowed), and the
// signed extremes within -(8 << f) .. (8 << f) - 1 half-samples.
TEST_F(VeCoder, VectorCheck) {
    open(vt::default_params(64, 32, false));
    char text[256];
    ve_picture_job& job = *ve_driver.jobs[0];
    for (int32_t& f : job.f_code) f = -1;
    ve_clear_vectors(job);
    ve_clear_vectors(*ve_driver.jobs[1]);
    EXPECT_EQ(ve_check_vectors(1, text, sizeof(text)), 0);
    job.f_code[0] = 2;
    job.f_code[1] = 2;
    ve_note_vector(job, 0, -32);  // -(8 << 2): the legal minimum
    ve_note_vector(job, 0, 31);   // (8 << 2) - 1: the legal maximum
    EXPECT_EQ(ve_check_vectors(1, text, sizeof(text)), 0);
    ve_note_vector(job, 0, 32);  // one above
    EXPECT_EQ(ve_check_vectors(1, text, sizeof(text)), -1);
    EXPECT_STREQ(text, "Internal error: bad MV detected   2: 32   2:  0 /  -1:  0  -1:  0\n");
    ve_clear_vectors(job);
    ve_note_vector(job, 0, -33);  // one below
    EXPECT_EQ(ve_check_vectors(1, text, sizeof(text)), -1);
    ve_clear_vectors(job);
    ve_note_vector(*ve_driver.jobs[1], 1, 40);  // the second worker's half counts too
    EXPECT_EQ(ve_check_vectors(2, text, sizeof(text)), -1);
    EXPECT_EQ(ve_check_vectors(1, text, sizeof(text)), 0);
    ve_clear_vectors(*ve_driver.jobs[1]);
    // Large legitimate motion: a horizontal f_code of 8 passes, 9 fails; vertical 5 passes, 6
    // fails.
    job.f_code[0] = 8;
    ve_note_vector(job, 0, -2048);
    ve_note_vector(job, 0, 2047);
    EXPECT_EQ(ve_check_vectors(1, text, sizeof(text)), 0);
    job.f_code[0] = 9;
    EXPECT_EQ(ve_check_vectors(1, text, sizeof(text)), -1);
    job.f_code[0] = 2;
    ve_clear_vectors(job);
    job.f_code[1] = 5;
    EXPECT_EQ(ve_check_vectors(1, text, sizeof(text)), 0);
    job.f_code[1] = 6;
    EXPECT_EQ(ve_check_vectors(1, text, sizeof(text)), -1);
    // Constrained MPEG-1: an f_code of 5 fails even when no vector uses it.
    ve_core.param.ve_mpeg1 = 1;
    ve_core.param.ve_mpeg1_cpf = 1;
    job.f_code[1] = 2;
    EXPECT_EQ(ve_check_vectors(1, text, sizeof(text)), 0);
    job.f_code[2] = 5;
    EXPECT_EQ(ve_check_vectors(1, text, sizeof(text)), -1);
    ve_core.param.ve_mpeg1_cpf = 0;
    EXPECT_EQ(ve_check_vectors(1, text, sizeof(text)), 0);
}

}  // namespace
