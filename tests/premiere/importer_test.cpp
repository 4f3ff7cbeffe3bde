// CNolPrm over a running export of the test editor: what it tells of the export, the frames it
// copies out of the editor's padded bottom-up frames, the sound it converts, and its calls to the
// editor from two threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "NolPrm.h"
#include "core_standin.h"
#include "platform/comobj.h"
#include "test_host.h"

namespace {

using prmtest::Host;

// Fixture that puts the importer on top of a running export: Begin starts the export in the shared
// nolprm::prm and opens an importer on it, the tests pull frames and sound through imp_, and
// TearDown ends the export. As prm and the Host are shared by the tests, each export has to be
// ended before the next Begin.
class Importer : public ::testing::Test {
  protected:
    // The host is reset first, because the record and the parms come from it, and the export must
    // be running before the importer is opened. Tests that set fail_render_at or sound do so after
    // this call, since it resets the host. A failed ASSERT here leaves only Begin, not the test
    // that called it.
    void Begin(const prmtest::Clip& clip) {
        Host::Get().Reset(clip);
        record_ = Host::Get().RecordW(nullptr, u"/tmp/x.m2v");
        ASSERT_TRUE(nolprm::prm.BeginCompileW(record_.get(), Host::Get().Parms()));
        ASSERT_EQ(nolprm::CreateNolPrm(IID_INolImp, imp_.put_void()), S_OK);
        ASSERT_EQ(imp_->Open(nullptr), S_OK);
    }
    // A packed row is 48 * 4 = 192 bytes, and the padding makes the editor's rows longer, so a
    // copy that ignored the row stride would shift every row after the first.
    static prmtest::Clip Small() {
        prmtest::Clip c;
        c.width = 48;
        c.height = 20;
        c.row_padding = 40;
        return c;
    }
    void TearDown() override {
        // The importer is released while the export still runs, then the export is ended.
        // NothingOutsideAnExport has already ended it by now, so EndCompile has to bear a second
        // call.
        imp_.reset();
        nolprm::prm.EndCompile();
        EXPECT_EQ(Host::Get().overlaps, 0);
    }
    // A failed query is recorded but does not stop the test, which goes on with whatever pointer
    // came back.
    template <class I>
    ComPtr<I> As(REFIID iid) {
        ComPtr<I> p;
        EXPECT_EQ(imp_->QueryInterface(iid, p.put_void()), S_OK);
        return p;
    }
    // Sized for packed rows exactly, with no room for the editor's padding. The 0x55 fill makes
    // bytes the importer left unwritten show up when the buffer is compared with a picture.
    std::vector<unsigned char> Frame() const {
        const auto& c = Host::Get().clip();
        return std::vector<unsigned char>(size_t(c.width) * c.height * 4, 0x55);
    }
    // The picture as the importer delivers it: bottom row first, rows packed.
    static std::vector<unsigned char> BottomUp(const prmtest::Clip& c, int32_t frame) {
        const std::vector<uint8_t> top = prmtest::Picture(c, frame);
        const size_t row = size_t(c.width) * 4;
        std::vector<unsigned char> out(top.size());
        // Top row 0 goes to the last packed row: with 20 rows of 192 bytes it lands at offset 19 *
        // 192 = 3648.
        for (int32_t y = 0; y < c.height; ++y)
            std::memcpy(out.data() + size_t(c.height - 1 - y) * row, top.data() + y * row, row);
        return out;
    }

    // Held by the fixture so that it outlives the export begun with it; a second Begin replaces it
    // only after EndCompile.
    std::unique_ptr<prmhost::CompileRecordW> record_;
    ComPtr<INolImp> imp_;
};

TEST_F(Importer, TellsTheExportsRangeRateAndDuration) {
    prmtest::Clip c = Small();
    c.first_frame = 100;
    c.end_frame = 400;
    Begin(c);
    VideoInfo v{};
    ASSERT_EQ(imp_->GetVideoInfo(&v), S_OK);
    EXPECT_EQ(v.frate.num, 30000u);
    EXPECT_EQ(v.frate.den, 1001u);
    // The duration is expected unreduced: 300 frames of 1001/30000 s, or 10.01 s.
    EXPECT_EQ(v.duration.num, 300u * 1001u);
    EXPECT_EQ(v.duration.den, 30000u);
    EXPECT_EQ(v.width, 48);
    EXPECT_EQ(v.step, 48 * 4);
    EXPECT_EQ(v.height, 20);
    EXPECT_EQ(v.origin, BottomLeft);
    EXPECT_EQ(v.format, PF_RGB32);
    auto ex = As<INolImpEx>(IID_INolImpEx);
    LONG count = 0;
    EXPECT_EQ(ex->GetFrameCount(&count), S_OK);
    EXPECT_EQ(count, 300);
    std::vector<unsigned char> buf = Frame();
    LONG key = 0;
    // Exactly end_frame - first_frame = 300 frames are delivered; the request after them returns
    // S_FALSE.
    for (int i = 0; i < 300; ++i) ASSERT_EQ(imp_->GetFrame(buf.data(), &key), S_OK) << i;
    EXPECT_EQ(imp_->GetFrame(buf.data(), &key), S_FALSE);
    // The importer counts from 0 while the editor is asked for its own numbers, so frames 0 to 299
    // are rendered as 100 to 399.
    EXPECT_EQ(Host::Get().rendered.front(), 100);
    EXPECT_EQ(Host::Get().rendered.back(), 399);
    EXPECT_EQ(key, 1);
}

TEST_F(Importer, FramesArePackedFromTheEditorsPaddedRows) {
    Begin(Small());
    std::vector<unsigned char> buf = Frame();
    LONG key = 0;
    for (int32_t f = 0; f < 3; ++f) {
        ASSERT_EQ(imp_->GetFrame(buf.data(), &key), S_OK);
        EXPECT_EQ(buf, BottomUp(Small(), f)) << "frame " << f;
    }
    auto ex2 = As<INolImpEx2>(IID_INolImpEx2);
    FrameInfo info{};
    ASSERT_EQ(ex2->GetFrameByIndex(7, buf.data(), &info), S_OK);
    EXPECT_EQ(buf, BottomUp(Small(), 7));
    EXPECT_EQ(info.idx, 7);
    EXPECT_EQ(info.scale, 30000);
    EXPECT_EQ(info.duration, 1001);
    EXPECT_EQ(info.time, 7 * 1001);
    // The next frame follows the one asked by index.
    ASSERT_EQ(imp_->GetFrame(buf.data(), &key), S_OK);
    EXPECT_EQ(buf, BottomUp(Small(), 8));
    // By time: 0.5 s is frame 15 at 30000/1001 (14.985 rounded).
    ASSERT_EQ(ex2->GetFrameByTime(500, 1000, buf.data(), &info), S_OK);
    EXPECT_EQ(info.idx, 15);
    EXPECT_EQ(buf, BottomUp(Small(), 15));
}

TEST_F(Importer, TimeAndFrameArithmetic) {
    Begin(Small());
    auto ex = As<INolImpEx>(IID_INolImpEx);
    auto ex3 = As<INolImpEx3>(IID_INolImpEx3);
    const struct {
        LONGLONG time;
        LONG scale;
        LONG frame;
    } cases[] = {{0, 1000, 0}, {1001, 30000, 1}, {500, 1000, 15}, {16, 1000, 0}, {17, 1000, 1}};
    for (const auto& c : cases) {
        // Both start at -1, so a call that returned S_OK without writing its result could not pass
        // for frame 0.
        LONG frame = -1, frame3 = -1;
        ASSERT_EQ(ex->TimeToFrame(c.time, c.scale, &frame), S_OK);
        ASSERT_EQ(ex3->TimeToIndex(c.time, c.scale, &frame3), S_OK);
        EXPECT_EQ(frame, c.frame) << c.time << "/" << c.scale;
        EXPECT_EQ(frame3, frame);
    }
    LONG frame = 0;
    EXPECT_EQ(ex->TimeToFrame(100, 0, &frame), E_INVALIDARG);
    // A frame number past 32 bits is refused, not wrapped.
    EXPECT_EQ(ex->TimeToFrame(LONGLONG(1) << 40, 1, &frame), E_INVALIDARG);
    EXPECT_EQ(ex->TimeToFrame(-(LONGLONG(1) << 40), 1, &frame), E_INVALIDARG);
    LONGLONG time = 0;
    LONG scale = 0;
    // 3000000 * 1001 is 3003000000, more than a signed 32-bit value holds, so the product has to
    // be formed in 64 bits.
    ASSERT_EQ(ex->FrameToTime(3000000, &time, &scale), S_OK);
    EXPECT_EQ(time, 3000000LL * 1001);
    EXPECT_EQ(scale, 30000);
    TimeCodeD tcd{};
    TimeCode tc{};
    LONG num = 5;
    EXPECT_EQ(ex->GetInitialTimeCode(&tcd, &tc, &num), S_OK);
    EXPECT_EQ(num, 0);
}

TEST_F(Importer, RenderFailureFailsTheFrameAndMovesOn) {
    Begin(Small());
    // The second request fails, yet the position still advances: the third delivers picture 2
    // rather than trying picture 1 again.
    Host::Get().fail_render_at = 1;
    std::vector<unsigned char> buf = Frame();
    LONG key = 0;
    EXPECT_EQ(imp_->GetFrame(buf.data(), &key), S_OK);
    EXPECT_EQ(imp_->GetFrame(buf.data(), &key), E_FAIL);
    EXPECT_EQ(imp_->GetFrame(buf.data(), &key), S_OK);
    EXPECT_EQ(buf, BottomUp(Small(), 2));
}

TEST_F(Importer, NothingOutsideAnExport) {
    Begin(Small());
    nolprm::prm.EndCompile();
    VideoInfo v{};
    // Non-zero start values, so the zero rate checked below proves that GetAudioInfo cleared it.
    AudioInfo a{1, 2, 3};
    EXPECT_EQ(imp_->GetVideoInfo(&v), S_FALSE);
    EXPECT_EQ(imp_->GetAudioInfo(&a), S_FALSE);
    EXPECT_EQ(a.samples_per_sec, 0);
    std::vector<unsigned char> buf = Frame();
    LONG key = 0;
    // S_FALSE counts as success in COM, so FAILED tells a missing export from the ordinary end of
    // the clip.
    EXPECT_TRUE(FAILED(imp_->GetFrame(buf.data(), &key)));
    short s[4];
    EXPECT_TRUE(FAILED(imp_->GetAudio1(4, s)));
}

TEST_F(Importer, SoundInfoFollowsTheVideosLength) {
    prmtest::Clip c = Small();
    c.first_frame = 100;
    c.end_frame = 400;
    Begin(c);
    AudioInfo a{};
    ASSERT_EQ(imp_->GetAudioInfo(&a), S_OK);
    EXPECT_EQ(a.samples_per_sec, 48000);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.length, 480480u);  // 300 frames of 1001/30000 s
    imp_.reset();
    nolprm::prm.EndCompile();
    // Without sound the info call returns S_FALSE and clears the 48000 left in a, while OpenAudio
    // still succeeds.
    c.audio = false;
    Begin(c);
    EXPECT_EQ(imp_->GetAudioInfo(&a), S_FALSE);
    EXPECT_EQ(a.samples_per_sec, 0);
    EXPECT_EQ(imp_->OpenAudio(), S_OK);
}

// The reference conversion: nearbyint rounds ties to even in the default rounding mode, and the
// clamp comes before the cast. Full scale 1.0 gives 32768 and is held at 32767, while -1.0 fits as
// -32768.
short Expected(double x) {
    const double v = std::nearbyint(x);
    return short(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

TEST_F(Importer, SoundIsConvertedRoundedAndSaturated) {
    const std::vector<float> left = {1.0f,         -1.0f,        0.5f,   0.25f,
                                     1.5f / 32768, 2.5f / 32768, -0.75f, 0.0f};
    const std::vector<float> right = {1.0f,         -1.0f,        -0.5f,  0.5f,
                                      2.5f / 32768, 0.5f / 32768, -0.75f, 3.0f};
    const LONG n = LONG(left.size());
    prmtest::Clip c = Small();
    Begin(c);
    // The pattern repeats every n samples, so each request of n gets the same values although the
    // stream moves on.
    Host::Get().sound = [&](int ch, int64_t i) { return (ch ? right : left)[size_t(i % n)]; };
    ASSERT_EQ(imp_->OpenAudio(), S_OK);

    std::vector<short> l(n), r(n), i2(2 * n), mono(n);
    ASSERT_EQ(imp_->GetAudio2(n, l.data(), r.data()), S_OK);
    EXPECT_EQ(l[0], 32767);
    EXPECT_EQ(l[1], -32768);
    EXPECT_EQ(l[2], 16384);
    EXPECT_EQ(l[4], 2);  // ties to even
    EXPECT_EQ(l[5], 2);
    for (LONG k = 0; k < n; ++k) {
        EXPECT_EQ(l[k], Expected(double(left[k]) * 32768)) << k;
        EXPECT_EQ(r[k], Expected(double(right[k]) * 32768)) << k;
    }
    ASSERT_EQ(imp_->GetAudio2i(n, i2.data()), S_OK);
    for (LONG k = 0; k < n; ++k) {
        EXPECT_EQ(i2[2 * k], l[k]) << k;
        EXPECT_EQ(i2[2 * k + 1], r[k]) << k;
    }
    // Stereo to mono: the rounded average.
    ASSERT_EQ(imp_->GetAudio1(n, mono.data()), S_OK);
    // The average is taken before clamping. For the last pair, 0.0 and 3.0, it is 49152 and
    // saturates to 32767; averaging the converted samples would give about 16384.
    for (LONG k = 0; k < n; ++k)
        EXPECT_EQ(mono[k], Expected(double(left[k] + right[k]) * 16384)) << k;
    EXPECT_EQ(mono[4], 2);  // (1.5 + 2.5) / 2 = 2
    EXPECT_EQ(mono[5], 2);  // 1.5 ties to 2

    // Mono sound is duplicated into both channels.
    imp_.reset();
    nolprm::prm.EndCompile();
    c.channel_kind = 1;
    Begin(c);
    // Channel 1 would saturate at 9.0, so reading it for a mono clip would be noticed.
    Host::Get().sound = [&](int ch, int64_t i) { return ch ? 9.0f : left[size_t(i % n)]; };
    ASSERT_EQ(imp_->OpenAudio(), S_OK);
    ASSERT_EQ(imp_->GetAudio2(n, l.data(), r.data()), S_OK);
    EXPECT_EQ(l, r);
    ASSERT_EQ(imp_->GetAudio2i(n, i2.data()), S_OK);
    for (LONG k = 0; k < n; ++k) {
        EXPECT_EQ(i2[2 * k], Expected(double(left[k]) * 32768)) << k;
        EXPECT_EQ(i2[2 * k + 1], i2[2 * k]) << k;
    }
    ASSERT_EQ(imp_->GetAudio1(n, mono.data()), S_OK);
    EXPECT_EQ(mono, l);
}

TEST_F(Importer, SoundRewindsOnlyToItsStart) {
    Begin(Small());
    ASSERT_EQ(imp_->OpenAudio(), S_OK);
    std::vector<short> a(100), b(100);
    ASSERT_EQ(imp_->GetAudio1(100, a.data()), S_OK);
    // A refused seek must not reset the editor's sound; the later SeekAudio(0) and RewindAudio
    // account for the two resets.
    EXPECT_EQ(imp_->SeekAudio(50), E_INVALIDARG);
    EXPECT_EQ(Host::Get().audio_resets, 0);
    ASSERT_EQ(imp_->SeekAudio(0), S_OK);
    ASSERT_EQ(imp_->GetAudio1(100, b.data()), S_OK);
    EXPECT_EQ(a, b);
    ASSERT_EQ(imp_->RewindAudio(), S_OK);
    EXPECT_EQ(Host::Get().audio_resets, 2);
}

TEST_F(Importer, SecondsOfSoundInOneRequest) {
    Begin(Small());
    ASSERT_EQ(imp_->OpenAudio(), S_OK);
    const LONG n = 48000 * 20;
    std::vector<short> buf(2 * size_t(n));
    ASSERT_EQ(imp_->GetAudio2i(n, buf.data()), S_OK);
    ASSERT_EQ(imp_->GetAudio1(n, buf.data()), S_OK);
    EXPECT_EQ(Host::Get().audio_frames, 2 * n);
    // The second request continues where the first ended, so its last sample is number 2 * n - 1 =
    // 1919999 of the stream.
    EXPECT_EQ(buf[n - 1], Expected((double(prmtest::Sine(Host::Get().clip(), 0, 2 * n - 1)) +
                                    double(prmtest::Sine(Host::Get().clip(), 1, 2 * n - 1))) *
                                   16384));
}

TEST_F(Importer, FramesAndSoundPulledAtOnceNeverMeetAtTheEditor) {
    prmtest::Clip c = Small();
    c.end_frame = 60;
    Begin(c);
    ASSERT_EQ(imp_->OpenAudio(), S_OK);
    std::thread frames([&] {
        std::vector<unsigned char> buf = Frame();
        LONG key = 0;
        // Ends at S_FALSE after the 60th frame; an earlier failure would also end it and leave
        // render_calls short.
        while (imp_->GetFrame(buf.data(), &key) == S_OK) {
        }
    });
    std::thread sound([&] {
        std::vector<short> l(1601), r(1601);
        for (int i = 0; i < 60; ++i) imp_->GetAudio2(1601, l.data(), r.data());
    });
    frames.join();
    sound.join();
    // The counters are read only after both joins. Sound adds up to 60 * 1601 = 96060 sample
    // frames, about 1601.6 being the length of one picture.
    EXPECT_EQ(Host::Get().render_calls, 60);
    EXPECT_EQ(Host::Get().audio_frames, 60 * 1601);
    EXPECT_EQ(Host::Get().overlaps, 0);
}

}  // namespace
