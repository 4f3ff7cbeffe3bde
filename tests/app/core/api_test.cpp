// NolLumo as its callers load it: the module's registered classes, and an encode of two trimmed
// movie clips joined by an item's source list, judged by ffmpeg (frame count, every frame against
// ffmpeg's own cut of the sources, the audio against ffmpeg's own cut, resampling and splice).
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "JobItem.h"
#include "NolLumo.h"
#include "lumo_test_support.h"
#include "platform/comobj.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

using lumo_test::ScopedRegistry;
using lumo_test::ScratchDir;

std::vector<uint8_t> ReadBytes(const std::string& path) {
    const std::string s = lumo_test::ReadText(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(Module, RegistersItsClasses) {
    ComPtr<INolTrace> trace;
    ASSERT_EQ(
        CoCreateInstance(CLSID_CNolTrace2, nullptr, CLSCTX_ALL, IID_INolTrace, trace.put_void()),
        S_OK);
    ComPtr<INolImp> list;
    ASSERT_EQ(
        CoCreateInstance(CLSID_CNolSrcList, nullptr, CLSCTX_ALL, IID_INolImp, list.put_void()),
        S_OK);
    EXPECT_TRUE(list.As<INolImpX>(IID_INolImpX));
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID("NolLumo.NolTrace2", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_CNolTrace2);
    EXPECT_EQ(CLSIDFromProgID("NolLumo.NolSrcList.1", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_CNolSrcList);
    std::string description;
    EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, ("CLSID\\" + GuidToString(CLSID_CNolTrace2)).c_str(),
                           "", &description),
              ERROR_SUCCESS);
    EXPECT_EQ(description, "CNolTrace2 Object");
}

class StopSink final : public ComObject<StopSink, _INolServEvents> {
  public:
    void* GetInterface(REFIID riid) {
        return riid == DIID__INolServEvents ? static_cast<_INolServEvents*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE Cueing() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EncodingStarted(int, int) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GopEncoded(LONG, LONG, LONGLONG, double, double, TimeCode, TimeCode,
                                         double, double, double, LONG) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EncodingStopped() override {
        std::lock_guard<std::mutex> g(m_);
        stopped_ = true;
        cv_.notify_all();
        return S_OK;
    }
    bool Wait(int seconds) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::seconds(seconds), [this] { return stopped_; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool stopped_ = false;
};

constexpr int kW = 352, kH = 240;
constexpr size_t kFrameBytes = size_t(kW) * kH * 3 / 2;

std::vector<std::vector<uint8_t>> Frames(const std::vector<uint8_t>& data) {
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; at + kFrameBytes <= data.size(); at += kFrameBytes)
        out.emplace_back(data.begin() + long(at), data.begin() + long(at + kFrameBytes));
    return out;
}

double PsnrY(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sse = 0;
    for (size_t i = 0; i < size_t(kW) * kH; ++i)
        sse += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * kW * kH / sse);
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& raw) {
    std::vector<int16_t> s(raw.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(raw[2 * i] | (raw[2 * i + 1] << 8));
    return s;
}

// The lag (in sample frames, left channel) at which `ours` best matches `ref` around frame
// `at`, and the normalised correlation there.
std::pair<int, double> BestLag(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref,
                               size_t at, size_t window, int reach) {
    int best = 0;
    double best_c = -2;
    for (int lag = -reach; lag <= reach; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = at; i < at + window; ++i) {
            const long j = long(i) + lag;
            if (j < 0 || size_t(j) * 2 >= ref.size() || i * 2 >= ours.size()) continue;
            const double x = ours[2 * i], y = ref[2 * size_t(j)];
            xy += x * y, xx += x * x, yy += y * y;
        }
        const double c = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
        if (c > best_c) best_c = c, best = lag;
    }
    return {best, best_c};
}

// Two trimmed clips (one with 44.1 kHz sound) joined by the item's source list and encoded by
// the server as an elementary stream and a WAVE file.
TEST(SourceListEncode, TrimmedClipsJoinIntoOneEncode) {
    ScopedRegistry reg(true);
    ScratchDir dir;
    const std::string a = dir / "a.avi", b = dir / "b.avi";
    ASSERT_TRUE(
        Shell("ffmpeg -y -f lavfi -i testsrc=size=352x240:rate=30000/1001:duration=3 "
              "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*(200+300*t)*t)|0.3*sin(2*PI*(500+90*t)*t)"
              ":s=48000:d=3\" -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le " +
              a));
    ASSERT_TRUE(
        Shell("ffmpeg -y -f lavfi -i testsrc2=size=352x240:rate=30000/1001:duration=3 "
              "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*(900-150*t)*t)|0.3*sin(2*PI*(300+70*t)*t)"
              ":s=44100:d=3\" -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le " +
              b));
    ASSERT_EQ(NolInitialize(), S_OK);
    NolItem first = NolCreateItem(nullptr, Utf8ToUtf16(a).c_str());
    NolItem second = NolCreateItem(nullptr, Utf8ToUtf16(b).c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    JobItem& item = *reinterpret_cast<JobItem*>(first);
    std::vector<SourceClip>& clips = item.src_list->Clips();
    clips.push_back(reinterpret_cast<JobItem*>(second)->src_list->Clips()[0]);
    NolCloseItem(second);
    ASSERT_EQ(NolGetItemCount(first), 2);
    // Frames 30 to 74 of the first clip, 15 to 59 of the second.
    clips[0].vid.in_p = 30 * 4004;
    clips[0].vid.out_p = 75 * 4004;
    clips[1].vid.in_p = 15 * 4004;
    clips[1].vid.out_p = 60 * 4004;
    SumClipDurations(clips);
    for (SourceClip& c : clips) c.ComputeTimes(0);

    item.xe_exec_mode = XE_EXEC_MODE_ES;
    item.ve_exec_mode = VE_EXEC_MODE_CBR;
    item.ve_CBR_brate_avg_idx = 20000;
    item.ve_frate_idx = 4;
    // A plain MPEG-2 item at the clips' own picture size (the new item took the default's DVD
    // frame), so every frame compares with ffmpeg's cut of the sources; its lines stay where
    // they are.
    item.ve_DVD = 0;
    item.ve_w = kW;
    item.ve_h = kH;
    item.ve_src_roi = NolRect{0, 0, kW, kH};
    item.ve_dst_roi = NolRect{0, 0, kW, kH};
    item.ve_seq_dpy_ext_display_w = kW * 3 / 4;
    item.ve_seq_dpy_ext_display_h = kH;
    item.ve_ofs_lines = 0;
    // The run ends at the list's length, as the encode preparation sets it: 90 frames.
    item.xe_TCi = MakeTimeCode(1, 0, 0, 0);
    item.xe_TCo = MakeTimeCode(1, 0, 3, 0);
    item.xe_file_enable = 1;
    item.ae_file_enable = 1;
    item.ae_exec_mode = AE_EXEC_MODE_WAV;
    item.ae_mpg_mode = AE_MPG_MODE_STEREO;
    item.ae_sample_freq = 48000;
    item.vi_file_enable = 0;
    item.ve_i32_file_enable = 0;
    nol.serv->CheckParam(&item);
    ASSERT_EQ(item.ve_w, kW);
    ASSERT_EQ(item.ve_h, kH);

    auto sink = MakeComObject<StopSink>();
    ComPtr<IConnectionPointContainer> cpc =
        ComPtr<INolServ>(nol.serv).As<IConnectionPointContainer>(IID_IConnectionPointContainer);
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(cpc->FindConnectionPoint(DIID__INolServEvents, cp.put()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(cp->Advise(static_cast<_INolServEvents*>(sink.get()), &cookie), S_OK);
    ComPtr<INolImp> source;
    ASSERT_EQ(item.src_list->QueryInterface(IID_INolImp, source.put_void()), S_OK);
    ComPtr<INolServ2> serv2 = ComPtr<INolServ>(nol.serv).As<INolServ2>(IID_INolServ2);
    const std::string video = dir / "out.m2v", audio = dir / "out.wav";
    Bstr empty(""), v(video), w(audio);
    ASSERT_EQ(nol.serv->Open(&item, nullptr, empty.get(), v.get(), v.get(), w.get(), source.get(),
                             nol.exp0, nol.exp1),
              S_OK);
    ASSERT_EQ(serv2->Run2(0), S_OK);
    EXPECT_TRUE(sink->Wait(300));
    nol.serv->Close();
    cp->Unadvise(cookie);
    source.reset();
    NolCloseItem(first);
    NolTerminate();

    // Video: ffmpeg's decode against ffmpeg's own frames of the sources.
    const std::string ours = dir / "ours.yuv", ref_a = dir / "a.yuv", ref_b = dir / "b.yuv";
    ASSERT_TRUE(Shell("ffmpeg -y -v error -err_detect explode -i " + video +
                      " -f rawvideo -pix_fmt yuv420p " + ours));
    ASSERT_TRUE(Shell("ffmpeg -y -i " + a + " -f rawvideo -pix_fmt yuv420p " + ref_a));
    ASSERT_TRUE(Shell("ffmpeg -y -i " + b + " -f rawvideo -pix_fmt yuv420p " + ref_b));
    const auto out = Frames(ReadBytes(ours));
    const auto fa = Frames(ReadBytes(ref_a)), fb = Frames(ReadBytes(ref_b));
    ASSERT_EQ(out.size(), 90u);  // 45 + 45 trimmed frames
    for (int n = 0; n < 90; ++n) {
        const auto& src = n < 45 ? fa : fb;
        const int at = n < 45 ? 30 + n : 15 + n - 45;
        // The frame the in point names, and no other frame of its source, matches best.
        int best = -1;
        double best_psnr = 0;
        for (int k = 0; k < int(src.size()); ++k)
            if (const double p = PsnrY(out[n], src[k]); p > best_psnr) best_psnr = p, best = k;
        EXPECT_EQ(best, at) << "frame " << n;
        EXPECT_GT(best_psnr, 30.0) << "frame " << n;
    }

    // Audio: ffmpeg's own cut of each source at its in and out points, the second resampled to
    // 48 kHz, spliced; ours aligns with it at both clips.
    const std::string ours_pcm = dir / "ours.pcm", ref_pcm = dir / "ref.pcm";
    ASSERT_TRUE(Shell("ffmpeg -y -i " + audio + " -f s16le -ac 2 " + ours_pcm));
    ASSERT_TRUE(
        Shell("ffmpeg -y -i " + a + " -i " + b +
              " -filter_complex \"[0:a]atrim=start_sample=48048:end_sample=120120,"
              "asetpts=N/SR/TB[x];[1:a]aresample=48000,atrim=start_sample=24024:"
              "end_sample=96096,asetpts=N/SR/TB[y];[x][y]concat=n=2:v=0:a=1\" -f s16le -ac 2 " +
              ref_pcm));
    const auto os = Samples(ReadBytes(ours_pcm)), rs = Samples(ReadBytes(ref_pcm));
    ASSERT_GE(os.size() / 2, 144000u);
    ASSERT_EQ(rs.size() / 2, 144144u);
    const auto [lag_a, corr_a] = BestLag(os, rs, 20000, 4000, 3000);
    EXPECT_EQ(lag_a, 0);
    EXPECT_GT(corr_a, 0.999);
    for (size_t at : {72072 + 500, 72072 + 30000, 72072 + 65000}) {
        const auto [lag_b, corr_b] = BestLag(os, rs, at, 2000, 3000);
        EXPECT_EQ(lag_b, 0) << "at " << at;
        EXPECT_GT(corr_b, 0.999) << "at " << at;
    }
}

}  // namespace
