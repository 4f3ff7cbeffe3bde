// The source list over fake importers: clips joined at their out points, seeks with the
// 2,000-tick tolerance, audio across clips with and without sound, the frame viewers' reads,
// and the mended faults (audio seeks at the importer's own rate, importers let go, no seek to
// frame -1, a long list within a few open files).
#include <gtest/gtest.h>

#include <algorithm>

#include "NolLumo.h"
#include "NolSrcList.h"
#include "fake_importer.h"
#include "platform/text.h"

namespace {

using ::SourceClip;
using lumo::CNolSrcList;
using lumo_test::CLSID_FakeImporter;
using lumo_test::FakeFile;
using lumo_test::FakeJournal;
using lumo_test::ReadStamp;
using lumo_test::SampleAt;

constexpr uint64_t kFrame = 4004;  // 30000/1001

// A clip of a fake file, trimmed to [in, out) ticks, audio positions at the file's own rate.
SourceClip MakeClip(const std::string& path, const FakeFile& file, uint64_t in, uint64_t out) {
    {
        auto& j = FakeJournal::Get();
        std::lock_guard<std::mutex> g(j.m);
        j.files[path] = file;
    }
    SourceClip c;
    c.Clear();
    c.vid.frate = file.frate;
    c.vid.width = file.width;
    c.vid.height = file.height;
    c.vid.format = file.format;
    c.vid.guid = CLSID_FakeImporter;
    c.vid.in_p = in;
    c.vid.out_p = out;
    SetClipPath(c.vid.path, &c.vid.name_ofs, Utf8ToUtf16(path).c_str(), path.size());
    static_cast<AudioInfo&>(c.aud) = AudioInfo{file.rate, file.channels, file.length};
    auto conv = [&](uint64_t t) { return (t * uint64_t(file.rate) + 60000) / 120000; };
    c.aud.in_p = conv(in);
    c.aud.out_p = conv(out);
    return c;
}

ComPtr<CNolSrcList> NewList(const std::vector<SourceClip>& clips) {
    auto list = MakeComObject<CNolSrcList>();
    for (const SourceClip& c : clips) list->AppendClip(c);
    return list;
}

std::vector<std::string> Seeks(const std::vector<std::string>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls)
        if (c.rfind("seek", 0) == 0 || c.rfind("rate", 0) == 0 || c.rfind("rewind", 0) == 0)
            out.push_back(c);
    return out;
}

class SourceList : public ::testing::Test {
  protected:
    void SetUp() override { FakeJournal::Get().Take(); }
    std::vector<unsigned char> frame_ = std::vector<unsigned char>(32 * 16 * 4);
    std::pair<int, LONG> Next(CNolSrcList* list, HRESULT expect = S_OK) {
        LONG key = 0;
        EXPECT_EQ(list->GetFrame(frame_.data(), &key), expect);
        return ReadStamp(frame_.data());
    }
};

// Two clips at 30000/1001 with 400,400 and 200,200 ticks between their in and out points.
std::vector<SourceClip> TwoClips(uint64_t first_length = 400400) {
    FakeFile a, b;
    a.id = 1;
    b.id = 2;
    a.frames = b.frames = 1000;
    return {MakeClip("a.fake", a, 10 * kFrame, 10 * kFrame + first_length),
            MakeClip("b.fake", b, 20 * kFrame, 20 * kFrame + 200200)};
}

TEST_F(SourceList, ClipsJoinWhereTheirOutPointsEnd) {
    auto list = NewList(TwoClips());
    ASSERT_EQ(list->Open(nullptr), S_OK);
    ASSERT_EQ(list->OpenVideo(), S_OK);
    EXPECT_EQ(Seeks(FakeJournal::Get().Take()),
              (std::vector<std::string>{"seek a.fake 10", "seek b.fake 20"}));
    VideoInfo info{};
    ASSERT_EQ(list->GetVideoInfo(&info), S_OK);
    EXPECT_EQ(info.duration.num, 1001u);  // 600,600 ticks in lowest terms
    EXPECT_EQ(info.duration.den, 200u);
    EXPECT_EQ(info.frate.num, 30000u);
    for (LONG n = 0; n < 100; ++n) ASSERT_EQ(Next(list.get()), std::make_pair(1, 10 + n)) << n;
    for (LONG n = 0; n < 50; ++n) ASSERT_EQ(Next(list.get()), std::make_pair(2, 20 + n)) << n;
    // After the last clip the list goes on reading its importer; the caller stops at the length.
    EXPECT_EQ(Next(list.get()), std::make_pair(2, 70));
    EXPECT_EQ(list->Clip(1).vid.offset, 400400u);
}

// A clip whose importer runs out a whole frame or more before the clip's out point ends the
// item (the list fails with the clip, its file and the frame said), instead of cutting the item
// short without a word.
TEST_F(SourceList, AClipWhoseImporterEndsAFrameEarlyFailsTheItem) {
    FakeFile a, b;
    a.id = 1;
    a.frames = 3;  // ends before its out point
    b.id = 2;
    auto list =
        NewList({MakeClip("a.fake", a, 0, 10 * kFrame), MakeClip("b.fake", b, 0, kFrame * 5)});
    ASSERT_EQ(list->Open(nullptr), S_OK);
    ASSERT_EQ(list->OpenVideo(), S_OK);
    for (LONG n = 0; n < 3; ++n) EXPECT_EQ(Next(list.get()), std::make_pair(1, n));
    LONG key = 0;
    EXPECT_EQ(list->GetFrame(frame_.data(), &key), E_FAIL);
}

// An importer that runs out less than a frame before the out point (a length stated a little
// long) hands over to the next clip at once.
TEST_F(SourceList, AClipWhoseImporterEndsWithinAFrameHandsOverAtOnce) {
    FakeFile a, b;
    a.id = 1;
    a.frames = 10;
    b.id = 2;
    auto list = NewList({MakeClip("a.fake", a, 0, 10 * kFrame + kFrame * 3 / 5),
                         MakeClip("b.fake", b, 0, kFrame * 5)});
    ASSERT_EQ(list->Open(nullptr), S_OK);
    ASSERT_EQ(list->OpenVideo(), S_OK);
    for (LONG n = 0; n < 10; ++n) EXPECT_EQ(Next(list.get()), std::make_pair(1, n));
    EXPECT_EQ(Next(list.get()), std::make_pair(2, 0));
    EXPECT_EQ(Next(list.get()), std::make_pair(2, 1));
}

struct SeekCase {
    const char* name;
    uint64_t first_length;
    LONG index;
    int clip;  // 0 or 1
    LONG importer_frame;
};

class Seeking : public SourceList, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(Seeking, LandsInTheClipThatHoldsTheTarget) {
    const SeekCase& c = GetParam();
    auto list = NewList(TwoClips(c.first_length));
    ASSERT_EQ(list->Open(nullptr), S_OK);
    ASSERT_EQ(list->OpenVideo(), S_OK);
    FakeJournal::Get().Take();
    ASSERT_EQ(list->SeekVideo(c.index, frame_.data()), S_OK);
    const auto seeks = Seeks(FakeJournal::Get().Take());
    ASSERT_FALSE(seeks.empty());
    EXPECT_EQ(seeks.back(), std::string(c.clip ? "seek b.fake " : "seek a.fake ") +
                                std::to_string(c.importer_frame));
    EXPECT_EQ(Next(list.get()), std::make_pair(c.clip + 1, c.importer_frame));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, Seeking,
    ::testing::Values(SeekCase{"LastFrameOfTheFirst", 400400, 99, 0, 109},
                      SeekCase{"FirstFrameOfTheSecond", 400400, 100, 1, 20},
                      // 400,400 lies within 2,000 ticks of the first clip's end at 401,400.
                      SeekCase{"WithinTheTolerance", 401400, 100, 1, 20},
                      SeekCase{"JustOutsideTheTolerance", 402404, 100, 0, 110}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SourceList, ASeekPastTheLastClipIsRefused) {
    auto list = NewList(TwoClips());
    ASSERT_EQ(list->Open(nullptr), S_OK);
    ASSERT_EQ(list->OpenVideo(), S_OK);
    EXPECT_EQ(list->SeekVideo(150, frame_.data()), E_INVALIDARG);
    int i = -1;
    uint64_t t = 1;
    EXPECT_EQ(list->FindClip(500000, &i, &t), S_OK);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(t, 500000 - 400400 + 20 * kFrame);
    EXPECT_EQ(list->FindClip(700000, &i, &t), E_INVALIDARG);
    // A time before zero, wrapped, lies in no clip.
    for (const uint64_t wrapped : {~uint64_t{0}, ~uint64_t{0} - 1000, uint64_t(0) - 400400})
        EXPECT_EQ(list->FindClip(wrapped, &i, &t), E_INVALIDARG) << wrapped;
}

TEST_F(SourceList, WithoutClipsNothingOpensAndNothingSeeks) {
    auto list = NewList({});
    EXPECT_EQ(list->Open(nullptr), E_UNEXPECTED);
    EXPECT_EQ(list->OpenVideo(), E_UNEXPECTED);
    EXPECT_EQ(list->OpenAudio(), E_UNEXPECTED);
    EXPECT_EQ(list->SeekVideo(0, frame_.data()), S_FALSE);
    EXPECT_EQ(list->SeekAudio(0), S_FALSE);
    VideoInfo v;
    AudioInfo a;
    EXPECT_EQ(list->GetVideoInfo(&v), E_UNEXPECTED);
    EXPECT_EQ(list->GetAudioInfo(&a), E_UNEXPECTED);
    int i = 5;
    uint64_t t = 5;
    EXPECT_EQ(list->FindClip(0, &i, &t), S_FALSE);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(list->GetFileInfo(nullptr, &v, &a), E_NOTIMPL);
}

TEST_F(SourceList, TheFirstImporterFailureIsReturned) {
    FakeFile bad;
    bad.open_result = E_ACCESSDENIED;
    auto list =
        NewList({MakeClip("ok.fake", FakeFile{}, 0, kFrame), MakeClip("bad.fake", bad, 0, kFrame)});
    EXPECT_EQ(list->Open(nullptr), E_ACCESSDENIED);
    SourceClip missing = MakeClip("x.fake", FakeFile{}, 0, kFrame);
    SetClipPath(missing.vid.path, &missing.vid.name_ofs, u"not-there.fake", 14);
    auto other = NewList({missing});
    EXPECT_EQ(other->Open(nullptr), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(SourceList, FrameRates) {
    FakeFile plain, ex;
    ex.ex = true;
    auto list = NewList({MakeClip("plain.fake", plain, 2 * kFrame, 9 * kFrame),
                         MakeClip("ex.fake", ex, 3 * kFrame, 9 * kFrame)});
    ASSERT_EQ(list->Open(nullptr), S_OK);
    EXPECT_EQ(list->SetFrameRate(9), E_INVALIDARG);
    ASSERT_EQ(list->SetFrameRate(3), S_OK);
    EXPECT_EQ(list->FrameDuration(), 4800u);
    // Without INolImpEx the rate comes first, then the seek at the list's new frame duration;
    // with it the seek at the importer's own frame comes first.
    EXPECT_EQ(Seeks(FakeJournal::Get().Take()),
              (std::vector<std::string>{"rate plain.fake 3", "seek plain.fake 2", "seek ex.fake 3",
                                        "rate ex.fake 3"}));
    ASSERT_EQ(list->SetFrameRate(0), S_OK);
    EXPECT_EQ(list->FrameDuration(), kFrame);
    EXPECT_EQ(list->TimeToFrameIndex(2002), 1u);
    EXPECT_EQ(list->TimeToFrameIndex(2001), 0u);
}

TEST_F(SourceList, AudioRunsAcrossClipsAndIsSilentWhereAClipHasNone) {
    FakeFile a, b, c;
    a.id = 1;
    b.id = 2;
    b.audio = false;
    c.id = 3;
    auto list = NewList({MakeClip("a.fake", a, 120000, 240000),    // samples 48,000..96,000
                         MakeClip("b.fake", b, 0, 12000),          // 4,800 silent
                         MakeClip("c.fake", c, 240000, 360000)});  // 96,000..144,000
    ASSERT_EQ(list->Open(nullptr), S_OK);
    ASSERT_EQ(list->OpenAudio(), S_OK);
    AudioInfo info{};
    ASSERT_EQ(list->GetAudioInfo(&info), S_OK);
    EXPECT_EQ(info.length, 48000u + 4800u + 48000u);
    std::vector<short> l(48000 + 4800 + 100), r(l.size());
    ASSERT_EQ(list->GetAudio2(LONG(l.size()), l.data(), r.data()), S_OK);
    for (size_t i = 0; i < l.size(); ++i) {
        short want = i < 48000          ? SampleAt(1, 48000 + int64_t(i))
                     : i < 48000 + 4800 ? short(0)
                                        : SampleAt(3, 96000 + int64_t(i - 52800));
        ASSERT_EQ(l[i], want) << i;
        ASSERT_EQ(r[i], want) << i;
    }
    // Interleaved and mono reads continue where it stopped.
    std::vector<short> i2(4);
    ASSERT_EQ(list->GetAudio2i(2, i2.data()), S_OK);
    EXPECT_EQ(i2[0], SampleAt(3, 96100));
    EXPECT_EQ(i2[3], SampleAt(3, 96101));
    short m = 0;
    ASSERT_EQ(list->GetAudio1(1, &m), S_OK);
    EXPECT_EQ(m, SampleAt(3, 96102));
    // A seek lands in the clip that holds the position.
    ASSERT_EQ(list->SeekAudio(48000 + 10), S_OK);
    ASSERT_EQ(list->GetAudio1(1, &m), S_OK);
    EXPECT_EQ(m, 0);
    ASSERT_EQ(list->SeekAudio(52800 + 7), S_OK);
    ASSERT_EQ(list->GetAudio1(1, &m), S_OK);
    EXPECT_EQ(m, SampleAt(3, 96007));
    EXPECT_EQ(list->SeekAudio(100800), E_INVALIDARG);
}

// The list's positions are at the rate asked for; importers count their file's frames.
TEST_F(SourceList, AudioSeeksReachTheImporterAtItsOwnRate) {
    FakeFile cd;
    cd.rate = 44100;
    cd.id = 4;
    auto list = NewList({MakeClip("cd.fake", cd, 120000, 360000)});
    ASSERT_EQ(list->Open(nullptr), S_OK);
    ASSERT_EQ(list->OpenVideo(), S_OK);
    ASSERT_EQ(list->OpenAudio(), S_OK);
    FakeJournal::Get().Take();
    ASSERT_EQ(list->SetAudioFormat(48000, 2, 0), S_OK);
    EXPECT_EQ(list->Clip(0).aud.in_p, 48000u);
    EXPECT_EQ(list->Clip(0).aud.out_p, 144000u);
    // The new rate places the importer at the in point again.
    EXPECT_EQ(FakeJournal::Get().Take(), (std::vector<std::string>{"seekaudio cd.fake 44100"}));
    ASSERT_EQ(list->RewindAudio(), S_OK);
    ASSERT_EQ(list->SeekAudio(4800), S_OK);  // 0.1 s after the in point
    EXPECT_EQ(FakeJournal::Get().Take(),
              (std::vector<std::string>{"seekaudio cd.fake 44100", "seekaudio cd.fake 44100",
                                        "seekaudio cd.fake 48510"}));
}

// Opened at each clip's own rate, then read at another: every clip still gives exactly its
// length from its in point, so the clips after it start where they should.
TEST_F(SourceList, ARateChangeKeepsEachClipsLength) {
    FakeFile cd, dat;
    cd.rate = 44100;
    cd.id = 1;
    dat.id = 2;
    auto list = NewList({MakeClip("cd.fake", cd, 60060, 240240),       // 72,072 samples at 48 kHz
                         MakeClip("dat.fake", dat, 120120, 240240)});  // 48,048
    ASSERT_EQ(list->Open(nullptr), S_OK);
    ASSERT_EQ(list->OpenVideo(), S_OK);
    ASSERT_EQ(list->OpenAudio(), S_OK);
    ASSERT_EQ(list->SetAudioFormat(48000, 2, 1), S_OK);
    AudioInfo info{};
    ASSERT_EQ(list->GetAudioInfo(&info), S_OK);
    EXPECT_EQ(info.length, 72072u + 48048u);
    std::vector<short> pcm(2 * size_t(info.length));
    ASSERT_EQ(list->GetAudio2i(LONG(info.length), pcm.data()), S_OK);
    EXPECT_EQ(pcm[0], SampleAt(1, 22072));  // the importer counts its file's frames
    EXPECT_EQ(pcm[2 * 72071], SampleAt(1, 22072 + 72071));
    EXPECT_EQ(pcm[2 * 72072], SampleAt(2, 48048));
    EXPECT_EQ(pcm[2 * (72072 + 48047)], SampleAt(2, 48048 + 48047));
}

TEST_F(SourceList, ImportersAreLetGoWhenTheListClosesOrOpensAgain) {
    FakeFile a, sound;
    auto clip = MakeClip("v.fake", a, 0, 10 * kFrame);
    MakeClip("s.fake", sound, 0, 10 * kFrame);
    SetClipPath(clip.aud.path, &clip.aud.name_ofs, u"s.fake", 6);
    clip.aud.guid = CLSID_FakeImporter;
    auto list = NewList({clip, MakeClip("w.fake", a, 0, 10 * kFrame)});
    const int before = FakeJournal::Get().live.load();
    ASSERT_EQ(list->Open(nullptr), S_OK);
    EXPECT_EQ(FakeJournal::Get().live.load(), before + 3);
    ASSERT_EQ(list->Open(nullptr), S_OK);
    EXPECT_EQ(FakeJournal::Get().live.load(), before + 3);
    ASSERT_EQ(list->OpenVideo(), S_OK);
    ASSERT_EQ(list->OpenAudio(), S_OK);
    ASSERT_EQ(list->CloseAudio(), S_OK);
    EXPECT_EQ(FakeJournal::Get().live.load(), before + 2);  // the separate audio importer
    EXPECT_EQ(list->RewindAudio(), E_UNEXPECTED);
    ASSERT_EQ(list->Close(), S_OK);
    EXPECT_EQ(FakeJournal::Get().live.load(), before);
}

TEST_F(SourceList, TheViewersFrameZeroNeedsNoSeekBeforeIt) {
    auto list = NewList(TwoClips());
    ASSERT_EQ(list->Open(nullptr), S_OK);
    ASSERT_EQ(list->OpenVideo(), S_OK);
    std::vector<unsigned char> scratch(32 * 16 * 2), bgr(32 * 16 * 3);
    for (int n = 0; n < 3; ++n) list->GetFrameX(scratch.data(), bgr.data(), nullptr);
    FakeJournal::Get().Take();
    int frm = 0;
    VideoInfo v{};
    ASSERT_EQ(list->GetFrameX2(0, &frm, scratch.data(), bgr.data(), &v), S_OK);
    EXPECT_EQ(ReadStamp(bgr.data()), std::make_pair(1, LONG(10)));
    for (const auto& c : FakeJournal::Get().Take()) EXPECT_EQ(c.find("-1"), std::string::npos) << c;
    frm = 5;
    ASSERT_EQ(list->GetFrameX2(5 * kFrame, &frm, scratch.data(), bgr.data(), &v), S_OK);
    EXPECT_EQ(Seeks(FakeJournal::Get().Take()).back(), "seek a.fake 14");
    EXPECT_EQ(v.width, 32);
}

TEST_F(SourceList, TheViewersReadFramesByTimeWhereTheImporterCan) {
    FakeFile a;
    a.ex2 = true;
    a.id = 7;
    auto list = NewList({MakeClip("t.fake", a, 10 * kFrame, 40 * kFrame)});
    ASSERT_EQ(list->Open(nullptr), S_OK);
    ASSERT_EQ(list->OpenVideo(), S_OK);
    std::vector<unsigned char> scratch(32 * 16 * 2), bgr(32 * 16 * 3);
    int frm = -1;
    ASSERT_EQ(list->GetFrameX2(3 * kFrame, &frm, scratch.data(), bgr.data(), nullptr), S_OK);
    EXPECT_EQ(frm, 13);
    EXPECT_EQ(ReadStamp(bgr.data()), std::make_pair(7, LONG(13)));
    EXPECT_EQ(list->Clip(0).vid.pos, 14 * kFrame);
}

TEST_F(SourceList, TheViewersStopAfterTheLastClip) {
    auto list = NewList({MakeClip("a.fake", FakeFile{}, 0, 2 * kFrame),
                         MakeClip("b.fake", FakeFile{}, 0, 1 * kFrame)});
    ASSERT_EQ(list->Open(nullptr), S_OK);
    ASSERT_EQ(list->OpenVideo(), S_OK);
    std::vector<unsigned char> scratch(32 * 16 * 2), bgr(32 * 16 * 3);
    VideoInfo v{};
    for (int n = 0; n < 3; ++n) EXPECT_EQ(list->GetFrameX(scratch.data(), bgr.data(), &v), S_OK);
    EXPECT_EQ(list->GetFrameX(scratch.data(), bgr.data(), &v), S_FALSE);
}

TEST_F(SourceList, FrameAlignedAudioPositionsTruncate) {
    FakeFile a;
    auto clip = MakeClip("a.fake", a, 4005, 4005 + 10 * kFrame);
    auto list = NewList({clip});
    ASSERT_EQ(list->SetClipAudioFormat(48000, 48000, 2, 1, 4), S_OK);
    EXPECT_EQ(list->Clip(0).aud.in_p, 1601u);  // 4,004 ticks, 1,601.6 samples
    list->Clip(0).nosync = 1;
    ASSERT_EQ(list->SetClipAudioFormat(48000, 48000, 2, 1, 4), S_OK);
    EXPECT_EQ(list->Clip(0).aud.in_p, 0u);
    EXPECT_EQ(list->Clip(0).aud.out_p, 16016u);
}

// A tracer that keeps the errors it is given.
class ErrorTrace final : public ComObject<ErrorTrace, INolTrace> {
  public:
    std::vector<std::string> errors;
    void* GetInterface(REFIID riid) {
        return riid == IID_INolTrace ? static_cast<INolTrace*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE OpenFile(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CloseFile() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Error(BSTR s) override {
        errors.push_back(BstrToUtf8(s));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Warning(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Trace(int, BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTraceLevel(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTraceLevel(LONG* level) override {
        *level = 0;
        return S_OK;
    }
};

// A list of many clips keeps few files open: each side opens a clip when it reads it and
// closes the least recently read one, and a clip opened again is placed at its in point.
TEST_F(SourceList, ALongListKeepsFewImportersOpen) {
    constexpr int kClips = 30;
    std::vector<SourceClip> clips;
    for (int i = 0; i < kClips; ++i) {
        FakeFile f;
        f.id = i + 1;
        f.audio = i % 7 != 3;  // some clips have no sound
        clips.push_back(MakeClip("long" + std::to_string(i) + ".fake", f, 2 * kFrame, 5 * kFrame));
    }
    auto list = NewList(clips);
    const int before = FakeJournal::Get().live.load();
    auto bounded = [&] {
        EXPECT_LE(list->OpenVideoImporters(), CNolSrcList::kOpenClipLimit);
        EXPECT_LE(list->OpenAudioImporters(), CNolSrcList::kOpenClipLimit);
        EXPECT_LE(FakeJournal::Get().live.load() - before, int(2 * CNolSrcList::kOpenClipLimit));
    };
    ASSERT_EQ(list->Open(nullptr), S_OK);
    bounded();
    ASSERT_EQ(list->OpenVideo(), S_OK);
    bounded();
    ASSERT_EQ(list->OpenAudio(), S_OK);
    bounded();
    ASSERT_EQ(list->SetAudioFormat(48000, 2, 1), S_OK);
    AudioInfo ainfo{};
    ASSERT_EQ(list->GetAudioInfo(&ainfo), S_OK);
    ASSERT_EQ(ainfo.length, ULONG(kClips * 4805));  // 12,012 ticks of each clip at 48 kHz
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(list->RewindVideo(), S_OK);
        ASSERT_EQ(list->RewindAudio(), S_OK);
        for (int i = 0; i < kClips; ++i) {
            for (LONG n = 0; n < 3; ++n) ASSERT_EQ(Next(list.get()), std::make_pair(i + 1, 2 + n));
            std::vector<short> pcm(2 * 4805);
            ASSERT_EQ(list->GetAudio2i(4805, pcm.data()), S_OK);
            const bool sound = i % 7 != 3;
            EXPECT_EQ(pcm[0], sound ? SampleAt(i + 1, 3203) : short(0)) << i;
            EXPECT_EQ(pcm[2 * 4804], sound ? SampleAt(i + 1, 3203 + 4804) : short(0)) << i;
            bounded();
        }
    }
    // Seeks reach clips whose files were closed.
    ASSERT_EQ(list->SeekVideo(3 * 25 + 1, frame_.data()), S_OK);
    EXPECT_EQ(Next(list.get()), std::make_pair(26, LONG(3)));
    ASSERT_EQ(list->SeekVideo(1, frame_.data()), S_OK);
    EXPECT_EQ(Next(list.get()), std::make_pair(1, LONG(3)));
    ASSERT_EQ(list->SeekAudio(4805 * 20 + 10), S_OK);
    short m = 0;
    ASSERT_EQ(list->GetAudio1(1, &m), S_OK);
    EXPECT_EQ(m, SampleAt(21, 3213));
    bounded();
    list->Close();
    EXPECT_EQ(FakeJournal::Get().live.load(), before);

    // A clip whose file cannot be opened is named with the cause.
    clips[20] = MakeClip("gone.fake", FakeFile{}, 0, kFrame);
    {
        std::lock_guard<std::mutex> g(FakeJournal::Get().m);
        FakeJournal::Get().files.erase("gone.fake");
    }
    auto broken = NewList(clips);
    auto trace = MakeComObject<ErrorTrace>();
    broken->SetTracer(trace.get());
    ASSERT_EQ(broken->Open(nullptr), S_OK);
    EXPECT_EQ(broken->OpenVideo(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(trace->errors.size(), 1u);
    EXPECT_EQ(
        trace->errors[0].rfind("Clip 21 of the list, gone.fake: the file cannot be opened: ", 0),
        0u)
        << trace->errors[0];
    broken->Close();
}

TEST_F(SourceList, ACopyHasItsOwnClips) {
    auto list = NewList(TwoClips());
    auto copy = MakeComObject<CNolSrcList>();
    CNolSrcList::CopyClips(copy.get(), list.get());
    ASSERT_EQ(copy->ClipCount(), 2u);
    copy->Clip(0).vid.in_p = 0;
    EXPECT_EQ(list->Clip(0).vid.in_p, 10 * kFrame);
    CNolSrcList::CopyClips(list.get(), list.get());
    EXPECT_EQ(list->ClipCount(), 2u);
}

}  // namespace
