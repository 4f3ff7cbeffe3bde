// Items encoded for real through NolEncode (the encoder server and the modules of the build) with
// the encoding dialog run headless: a registry copied from the build, clips with sound made by
// ffmpeg, an item set for a small CBR elementary stream, and the encode itself. Shared by the
// tests that judge real encodes and by the windows' tests over what they wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EncodeDialog.h"
#include "EncodeRun.h"
#include "JobItem.h"
#include "NolDialogs.h"
#include "NolLumo.h"
#include "lumo_test_support.h"
#include "platform/text.h"

namespace real_encode {

inline std::string Shell(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

inline bool Ok(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

template <size_t N>
void SetName(char16_t (&field)[N], const std::string& path) {
    std::u16string p = Utf8ToUtf16(path);
    std::fill(std::begin(field), std::end(field), u'\0');
    p.copy(field, std::min(p.size(), N - 1));
}

// Runs the encoding dialog headless; `watch` sees the run's controls as they change.
class HeadlessSeam final : public lumo::DialogSeam {
  public:
    int Run(const lumo::DialogCall& call) override {
        if (call.kind != lumo::DialogKind::kEncode) return lumo::kDialogNotRun;
        return lumo::RunEncodeHeadless(*reinterpret_cast<JobItem*>(call.item),
                                       call.use_key_frame ? 1 : 0, watch);
    }
    std::function<void(lumo::EncodeRun&, int)> watch;
};

class EncodeFixture : public testing::Test {
  protected:
    void SetUp() override {
        reg_ = std::make_unique<lumo_test::ScopedRegistry>(true);
        ASSERT_EQ(NolInitialize(), S_OK);
        initialized_ = true;
        old_seam_ = lumo::SetDialogSeam(&seam_);
    }
    void TearDown() override {
        if (!initialized_) return;
        lumo::SetDialogSeam(old_seam_);
        for (NolItem item : items_) NolCloseItem(item);
        NolTerminate();
        reg_.reset();
    }

    // A clip of `seconds` at `rate` with a two-tone stereo sound at 48 kHz.
    std::string Clip(const std::string& name, const char* rate, int seconds,
                     const char* src = "testsrc") {
        const std::string path = dir_ / name;
        EXPECT_TRUE(
            Ok("ffmpeg -nostdin -y -f lavfi -i " + std::string(src) + "=size=352x240:rate=" + rate +
               ":duration=" + std::to_string(seconds) +
               " -f lavfi -i \"aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=48000:d=" +
               std::to_string(seconds) + "\" -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le '" + path +
               "'"));
        return path;
    }

    // An item made from the clip, set for a small CBR elementary stream and no other output.
    JobItem& Item(const std::string& clip) {
        NolItem handle = NolCreateItem(nullptr, Utf8ToUtf16(clip).c_str());
        EXPECT_NE(handle, nullptr);
        items_.push_back(handle);
        JobItem& item = *reinterpret_cast<JobItem*>(handle);
        item.xe_exec_mode = XE_EXEC_MODE_ES;
        item.ve_exec_mode = VE_EXEC_MODE_CBR;
        item.ve_CBR_brate_avg_idx = 20000;
        // Not a DVD item: coded at the clip's own size (a new item starts as a DVD one, which
        // takes the DVD frame and scales the picture to fill it).
        item.ve_DVD = 0;
        item.ve_w = item.ve_src_roi.w;
        item.ve_h = item.ve_src_roi.h;
        item.ve_dst_roi = item.ve_src_roi;
        item.ve_seq_dpy_ext_display_w = item.ve_w * 3 / 4;
        item.ve_seq_dpy_ext_display_h = item.ve_h;
        item.ve_ofs_lines = 0;
        item.xe_file_enable = 1;
        item.vi_file_enable = 0;
        item.ve_i32_file_enable = 0;
        item.ae_file_enable = 0;
        item.ae_sample_freq = 48000;
        item.ae_mpg_mode = AE_MPG_MODE_STEREO;
        item.ae_extra_video_frames = 0;
        SetName(item.vid_file0, dir_ / "out.m2v");
        SetName(item.vid_file1, dir_ / "out1.m2v");
        SetName(item.aud_file, dir_ / "out.mpa");
        return item;
    }

    NolItem Handle(JobItem& item) { return reinterpret_cast<NolItem>(&item); }

    // Encodes the item; `passes` collects the pass labels the run showed.
    bool Encode(JobItem& item, std::vector<std::string>* passes = nullptr) {
        seam_.watch = [passes](lumo::EncodeRun& run, int id) {
            if (passes && id == lumo::encode_id::kPassLabel) passes->push_back(run.Text(id));
        };
        const bool ok = NolEncode(nullptr, Handle(item));
        seam_.watch = nullptr;
        return ok;
    }

    std::unique_ptr<lumo_test::ScopedRegistry> reg_;
    bool initialized_ = false;
    lumo_test::ScratchDir dir_;
    HeadlessSeam seam_;
    lumo::DialogSeam* old_seam_ = nullptr;
    std::vector<NolItem> items_;
};

}  // namespace real_encode
