// The trimming dialog's rules over a preview of a 25-frame clip of ten seconds (250 frames), its
// transport against a recording player, and the position text readers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PositionText.h"
#include "Trimming.h"
#include "TrimmingDialog.h"
#include "fake_movie.h"
#include "TemplateStore.h"
#include "model_test_util.h"
#include "platform/comobj.h"
#include "platform/registry.h"

using clips::CFileEdit;
using clips::TcGroup;
using clips::TransportButton;
using clips::TrimField;

namespace {

// A player that journals the calls it gets.
class RecordingPlayer final : public ComObject<RecordingPlayer, INolPlay> {
  public:
    // Answers for the one interface the fake implements and gives null for any other id.
    void* GetInterface(REFIID riid) {
        if (riid == IID_INolPlay) return static_cast<INolPlay*>(this);
        return nullptr;
    }
    std::vector<std::string> calls;
    // Open, GetFrame, CheckEof and EventHook leave no trace in the journal, so a test can compare
    // the whole vector with the transport commands it expects.
    HRESULT STDMETHODCALLTYPE Open(LONG*, BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override { return Note("Close"); }
    HRESULT STDMETHODCALLTYPE Play() override { return Note("Play"); }
    HRESULT STDMETHODCALLTYPE RPlay() override { return Note("RPlay"); }
    HRESULT STDMETHODCALLTYPE Stop() override { return Note("Stop"); }
    HRESULT STDMETHODCALLTYPE Pause() override { return Note("Pause"); }
    HRESULT STDMETHODCALLTYPE RStep() override { return Note("RStep"); }
    HRESULT STDMETHODCALLTYPE Begin() override { return Note("Begin"); }
    HRESULT STDMETHODCALLTYPE End() override { return Note("End"); }
    HRESULT STDMETHODCALLTYPE FastForward() override { return Note("FastForward"); }
    HRESULT STDMETHODCALLTYPE FastRewind() override { return Note("FastRewind"); }
    // The speed is journaled as text with three decimals, so an irrational value such as 32^0.5
    // can be compared exactly, as "SetSpeed 5.657". The sign is kept and tells the direction.
    HRESULT STDMETHODCALLTYPE SetSpeed(double speed) override {
        char text[32];
        std::snprintf(text, sizeof text, "SetSpeed %.3f", speed);
        return Note(text);
    }
    HRESULT STDMETHODCALLTYPE GetSpeed(double*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetVolume(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetVolume(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFrame(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CheckEof() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetCaps(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EventHook(LONG*, UINT, UINT*, ULONG*) override { return S_OK; }

  private:
    // Records the call and reports success, so the dialog sees each journaled command as carried
    // out.
    HRESULT Note(const std::string& call) {
        calls.push_back(call);
        return S_OK;
    }
};

// 250 frames at 25 frames a second; the mapping of the preview may fail (a player without one).
class FakePreview final : public clips::TrimPreview {
  public:
    // The movie behind ImpEx gets the same rate and length as the preview's own answers. Tests
    // that later change count or duration do not change the movie.
    FakePreview() {
        clips_test::MovieShape shape;
        shape.frate = {25, 1};
        shape.claimed = shape.delivered = 250;
        movie = clips_test::MakeMovie(shape);
    }
    LONG FrameCount() const override { return count; }
    uint32_t InitialTc() const override { return initial_tc; }
    LONG Caps() const override { return caps; }
    Frac64u Duration() const override { return duration; }
    // Only notes the index. No position report follows, so the dialog's current position stays
    // where it was until a test reports one itself.
    bool RequestFrame(LONG index) override {
        requested.push_back(index);
        return true;
    }
    // A 25 fps frame lasts 120000 / 25 = 4800 ticks. With mapping off the call fails and leaves
    // the output untouched, so a caller has to look at the result before using it.
    HRESULT FrameToTime(LONG frame, uint64_t* ticks) override {
        if (!mapping) return E_FAIL;
        *ticks = uint64_t(frame) * 4800;
        return S_OK;
    }
    // Adding half a frame, 2400 ticks, rounds to the nearest frame: 30 output frames of 4004 ticks
    // are 120,120 ticks, and (120120 + 2400) / 4800 gives 25.
    HRESULT TimeToFrame(uint64_t ticks, LONG* frame) override {
        if (!mapping) return E_FAIL;
        *frame = LONG((ticks + 2400) / 4800);
        return S_OK;
    }
    INolImpEx* ImpEx() const override { return movie.get(); }
    INolPlay* Player() const override { return player.get(); }

    LONG count = 250;
    // The clip's own timecode starts at 01:00:00:00, which is why the timecodes expected in these
    // tests begin at one hour while the frame numbers begin at 0.
    uint32_t initial_tc = PackTimeCode(1, 0, 0, 0);
    // With no capability bits set the transport buttons are disabled; tests that need them set
    // this before they open a dialog.
    LONG caps = 0;
    Frac64u duration{10, 1};
    bool mapping = true;
    ComPtr<clips_test::FakeMovie> movie;
    // Empty unless a fixture fills it, so in the plain Trimming tests Player() returns null.
    ComPtr<RecordingPlayer> player;
    std::vector<LONG> requested;
};

// Holds the item, the clip and the preview that a dialog works on by reference. They outlive the
// dialogs opened in a test body, so what OnOK stores can be read from the clip or by a second
// dialog.
class Trimming : public testing::Test {
  protected:
    Trimming() : clip(std::make_unique<SourceClip>()) {
        clip->Clear();
        clip->vid.frate = {25, 1};
        clip->vid.duration = {10, 1};
        clip->vid.in_p = 0;
        // The whole clip: 250 frames of 4800 ticks are 1,200,000 ticks, or ten seconds.
        clip->vid.out_p = 250 * 4800;
        clip->aud.samples_per_sec = 48000;
        SetItemSourceRate(item, *clip);
        Rate(4, false);
    }
    // Sets the output rate and the conversion flag, then selects the time converter again.
    // Changing the two fields without that last call would leave the item with the converter of
    // the earlier rate.
    void Rate(int frate_idx, bool conv) {
        item.ve_frate_idx = frate_idx;
        item.ve_rate_conv = conv;
        SelectTimeConverter(item);
    }
    // Each call builds a new dialog from the clip's present contents, so opening again after OnOK
    // shows what was stored.
    std::unique_ptr<CFileEdit> Open() { return std::make_unique<CFileEdit>(item, *clip, preview); }

    JobItem item;
    std::unique_ptr<SourceClip> clip;
    FakePreview preview;
};

TEST_F(Trimming, FramesMapBetween25AndTheOutputRate) {
    Rate(4, true);  // 29.97 non-drop, converted
    auto dlg = Open();
    EXPECT_EQ(dlg->in_count(), 250);
    EXPECT_EQ(dlg->out_count(), 300);  // 10 s x 30000/1001, rounded
    // A source frame goes to the nearest output frame by its start time. Frame 249 starts at
    // 1,195,200 ticks, and divided by 4004 that is 298.501, so it becomes 299. Frame 400 lies past
    // the end and is held at 300, the output count.
    struct Case {
        LONG source;
        LONG output;
    };
    // Frame i starts at i/25 s; at 4004 ticks a frame that is i x 1.2 x 1.001 output frames.
    for (const Case& c :
         std::vector<Case>{{0, 0}, {25, 30}, {100, 120}, {249, 299}, {250, 300}, {400, 300}})
        EXPECT_EQ(dlg->ToOutput(c.source), c.output) << c.source;
    // The way back divides by 4800: output frame 299 starts at 1,197,196 ticks, which is 249.4
    // source frames and rounds to 249. An index past the end is held at 250.
    struct Back {
        LONG output;
        LONG source;
    };
    for (const Back& c :
         std::vector<Back>{{0, 0}, {30, 25}, {120, 100}, {299, 249}, {300, 250}, {1000, 250}})
        EXPECT_EQ(dlg->ToInput(c.output), c.source) << c.output;

    // Without conversion output frames are source frames: the count falls from 300 to 250 and both
    // mappings return their argument.
    dlg->OnRateConvOff();
    EXPECT_EQ(dlg->out_count(), 250);
    EXPECT_EQ(dlg->ToOutput(100), 100);
    EXPECT_EQ(dlg->ToInput(100), 100);

    // A clip whose duration has no denominator keeps its own count; nothing is divided by it.
    preview.duration = {10, 0};
    // The zero denominator must be met while the dialog is built, since the output count is worked
    // out there. The mapping then passes 400 through unchanged, although it is past the count of
    // 250.
    auto no_rate = Open();
    EXPECT_EQ(no_rate->out_count(), 250);
    EXPECT_EQ(no_rate->ToOutput(400), 400);
}

TEST_F(Trimming, OkStoresTheTimesOfTheOutputPointsSwappedWhenCrossed) {
    // Points are typed as output frames, and in_p and out_p are the ticks expected in the clip. In
    // the first case 300 x 4004 would be 1,201,200, past the clip's end, so 1,200,000 is stored.
    struct Case {
        const char* name;
        bool conv;
        bool mapping;  // the preview maps frames to times (an importer, or a player that can)
        LONG out_in, out_out;
        uint64_t in_p, out_p;
    };
    const std::vector<Case> cases = {
        // Converted, a point is the time of its output frame; output 300 is the clip's end.
        {"converted", true, true, 30, 300, 30 * 4004, 1200000},
        {"converted, crossed", true, true, 240, 60, 60 * 4004, 240 * 4004},
        {"not converted", false, true, 30, 200, 144000, 960000},
        {"converted, player without a mapping", true, false, 30, 120, 30 * 4004, 120 * 4004},
    };
    for (const Case& c : cases) {
        Rate(4, c.conv);
        preview.mapping = c.mapping;
        // OnOK of the previous case wrote into this same clip, so the full range is put back
        // before the next dialog reads it.
        clip->vid.in_p = 0;
        clip->vid.out_p = 250 * 4800;
        auto dlg = Open();
        // Crossed points are accepted while editing and put in order by OnOK: 240 and 60 are
        // stored with 60 x 4004 as In.
        dlg->CommitField(TrimField::kOutputIn, c.out_in);
        dlg->CommitField(TrimField::kOutputOut, c.out_out);
        dlg->OnOK();
        EXPECT_EQ(clip->vid.in_p, c.in_p) << c.name;
        EXPECT_EQ(clip->vid.out_p, c.out_p) << c.name;
        // Audio follows the video range at 48000 / 120000 = 0.4 samples a tick. The crossed case
        // spans 720,720 ticks and so 288,288 samples.
        EXPECT_EQ(clip->aud.out_p - clip->aud.in_p, (c.out_p - c.in_p) * 48000 / 120000) << c.name;
        EXPECT_TRUE(dlg->done());
    }
}

// A 25 fps clip in a 29.97 item with rate conversion: the output points typed are the points
// stored and shown again, none moved to the output frame of its nearest source frame.
TEST_F(Trimming, TypedOutputPointsSurviveOkAndReopening) {
    Rate(4, true);
    clip->vid.in_p = 0;
    clip->vid.out_p = 250 * 4800;
    // Consecutive starts cover different roundings between the two rates. Output frame 3 begins at
    // 12,012 ticks, nearest to source frame 3, and that frame begins nearest to output frame 4; a
    // point kept only as a source frame would come back moved.
    for (LONG in = 0; in < 12; ++in) {
        const LONG out = in + 30;
        auto dlg = Open();
        dlg->CommitField(TrimField::kOutputIn, in);
        dlg->CommitField(TrimField::kOutputOut, out);
        dlg->OnOK();
        auto again = Open();
        EXPECT_EQ(again->Field(TrimField::kOutputIn), in);
        EXPECT_EQ(again->Field(TrimField::kOutputOut), out);
        const TimeConverter& tc = again->converter();
        // The Out timecode is built from the output point, counted on from the clip's initial
        // timecode, and not from the rounded source frame.
        EXPECT_EQ(again->Timecode(TcGroup::kOut),
                  tc.FramesToTimeCode(uint32_t(tc.TimeCodeToFrames(preview.initial_tc) + out)));
        // OK without any edit has to store the same ticks again, otherwise a clip would drift each
        // time its dialog is opened and confirmed.
        again->OnOK();
        EXPECT_EQ(clip->vid.in_p, uint64_t(in) * 4004) << in;
        EXPECT_EQ(clip->vid.out_p, uint64_t(out) * 4004) << out;
    }
}

TEST_F(Trimming, OpeningPlacesTheClipsPointsAndShowsTheInFrame) {
    clip->vid.in_p = 50 * 4800;
    clip->vid.out_p = 200 * 4800;
    // At 25 fps without conversion, source and output frames are equal and a second is 25 frames,
    // so frame 50 is two seconds after the initial timecode and frame 200 is eight.
    Rate(3, false);
    auto dlg = Open();
    EXPECT_EQ(dlg->Field(TrimField::kIn), 50);
    EXPECT_EQ(dlg->Field(TrimField::kOut), 200);
    EXPECT_EQ(dlg->Field(TrimField::kOutputIn), 50);
    EXPECT_EQ(dlg->Timecode(TcGroup::kIn), PackTimeCode(1, 0, 2, 0));
    EXPECT_EQ(dlg->Timecode(TcGroup::kOut), PackTimeCode(1, 0, 8, 0));
    EXPECT_EQ(dlg->ticks(), (std::vector<LONG>{50, 200}));
    ASSERT_FALSE(preview.requested.empty());
    EXPECT_EQ(preview.requested.back(), 50);
    EXPECT_EQ(dlg->speed_label(), u"0.000");
    // A slider position of -1 goes with the label 0.000 and means that nothing is playing;
    // position 0 is already a real speed, the slowest one.
    EXPECT_EQ(dlg->speed_slider(), -1);
}

TEST_F(Trimming, FieldsAreClampedAndSpinsOutOfRangeIgnored) {
    Rate(3, false);
    auto dlg = Open();
    // Out is an exclusive end with the range 1 to 250, while In and Current are frame indexes from
    // 0 to 249. That is why 0 becomes 1 here and 1,000 becomes 249 in the next field.
    dlg->CommitFieldText(TrimField::kOutputOut, u"0");
    EXPECT_EQ(dlg->Field(TrimField::kOutputOut), 1);
    dlg->CommitFieldText(TrimField::kOutputIn, u"1,000");
    EXPECT_EQ(dlg->Field(TrimField::kOutputIn), 249);
    EXPECT_EQ(dlg->Field(TrimField::kIn), 249);
    dlg->CommitFieldText(TrimField::kIn, u"-12");  // the sign is skipped
    EXPECT_EQ(dlg->Field(TrimField::kIn), 12);
    dlg->CommitField(TrimField::kCurrent, 9999);
    EXPECT_EQ(preview.requested.back(), 249);

    // A typed value is clamped, but a spin proposal outside the range returns false. Out accepts
    // 250, the frame count, which In refuses.
    EXPECT_FALSE(dlg->Spin(TrimField::kOutputOut, 0));
    EXPECT_FALSE(dlg->Spin(TrimField::kOutputIn, 250));
    EXPECT_FALSE(dlg->Spin(TrimField::kOut, 251));
    EXPECT_TRUE(dlg->Spin(TrimField::kOut, 250));
    EXPECT_EQ(dlg->Field(TrimField::kOut), 250);
    EXPECT_TRUE(dlg->Spin(TrimField::kOutputOut, 250));
    EXPECT_EQ(dlg->Field(TrimField::kOutputOut), 250);
}

TEST_F(Trimming, AnOffsetPast24HoursWrapsAndMovesTheShownTimecodes) {
    Rate(3, false);
    auto dlg = Open();
    dlg->CommitField(TrimField::kIn, 50);
    EXPECT_EQ(dlg->Timecode(TcGroup::kIn), PackTimeCode(1, 0, 2, 0));
    // 25 hours wrap to 1 hour, the offset already in force: 3600 s x 25 fps is 90,000 frames, and
    // the In timecode does not change.
    dlg->SetTimecode(TcGroup::kOffset, PackTimeCode(25, 0, 0, 0));
    EXPECT_EQ(dlg->Timecode(TcGroup::kOffset), PackTimeCode(1, 0, 0, 0));
    EXPECT_EQ(dlg->offset_frames(), 90000);
    EXPECT_EQ(dlg->Timecode(TcGroup::kIn), PackTimeCode(1, 0, 2, 0));

    dlg->SetTimecode(TcGroup::kOffset, PackTimeCode(10, 0, 0, 0));
    EXPECT_EQ(dlg->Timecode(TcGroup::kIn), PackTimeCode(10, 0, 2, 0));
    // A group's timecode is counted from the offset.
    dlg->SetTimecode(TcGroup::kOut, PackTimeCode(10, 0, 4, 0));
    EXPECT_EQ(dlg->Field(TrimField::kOut), 100);
    // A step on the frames field without carrying.
    dlg->StepTimecode(TcGroup::kOut, 0x01);
    EXPECT_EQ(dlg->Field(TrimField::kOut), 101);

    // A new rate keeps the offset's text and counts again from the clip's own timecode.
    dlg->OnRateChange(5);
    EXPECT_EQ(dlg->Timecode(TcGroup::kOffset), PackTimeCode(10, 0, 0, 0));
    EXPECT_EQ(dlg->offset_frames(), 30 * 3600);
    EXPECT_EQ(dlg->Timecode(TcGroup::kIn), PackTimeCode(1, 0, 1, 20));
}

TEST_F(Trimming, FiftyAndSixtyFrameItemsCountAtTheirOwnRates) {
    // At 59.94 the ten seconds give 599.4 frames, rounded to 599, but timecodes count 60 frames to
    // the second, so one hour of offset is 216,000 frames.
    struct Case {
        int frate_idx;
        const char16_t* text;
        int fps;
        LONG out_count;
    };
    for (const Case& c :
         std::vector<Case>{{6, u"50", 50, 500}, {7, u"59.94", 60, 599}, {8, u"60", 60, 600}}) {
        Rate(c.frate_idx, true);
        auto dlg = Open();
        // A rate missing from the list would give a negative index, which the cast to size_t below
        // would turn into a huge one; the assertion ends the test first.
        ASSERT_GE(dlg->rate_index(), 0) << c.frate_idx;
        EXPECT_EQ(std::u16string(clips::OutputRates()[size_t(dlg->rate_index())].text), c.text);
        EXPECT_EQ(dlg->converter().GetFps(), c.fps);
        EXPECT_EQ(dlg->out_count(), c.out_count);
        EXPECT_EQ(dlg->offset_frames(), 3600 * c.fps);
    }
}

TEST_F(Trimming, ChaptersAscendReplaceAtTheSameFrameAndAreStoredUpTo1024) {
    Rate(3, false);
    auto dlg = Open();
    FrameInfo f{};
    f.scale = 25;
    // The frames are added out of order, and the rows come out as 20, 60, 100. The row added last
    // is the selected one: frame 60, at index 1.
    for (LONG frame : {100, 20, 60}) {
        // ShowPosition clears the index in the structure it is given, so it is filled in again
        // before each report.
        f.idx = frame;
        f.time = frame;
        dlg->ShowPosition(f);
        dlg->chapter_text = u"at " + std::u16string(1, char16_t(u'0' + frame / 20));
        dlg->AddChapter();
    }
    ASSERT_EQ(dlg->chapters().size(), 3u);
    EXPECT_EQ(dlg->chapters()[0].frame, 20);
    EXPECT_EQ(dlg->chapters()[1].frame, 60);
    EXPECT_EQ(dlg->chapters()[1].tc, PackTimeCode(1, 0, 2, 10));
    EXPECT_EQ(dlg->selected(), std::vector<int>{1});

    f.idx = 60;
    f.time = 60;
    dlg->ShowPosition(f);
    // A second chapter at frame 60 replaces the row there instead of adding one. Its 80 characters
    // are cut to the edit's limit here, and to 31 when the clip is stored.
    dlg->chapter_text = std::u16string(80, u'x');
    dlg->AddChapter();
    ASSERT_EQ(dlg->chapters().size(), 3u);
    EXPECT_EQ(dlg->chapters()[1].name.size(), clips::kChapterEditChars);

    // Both indexes refer to the rows as they stand before the call. Removing row 0 first must not
    // shift what index 2 means, or frame 60 would be lost instead of 100.
    dlg->DeleteChapters({0, 2});
    ASSERT_EQ(dlg->chapters().size(), 1u);
    // The marks left on the slider are In at 0, the one chapter at 60 and Out at 250.
    EXPECT_EQ(dlg->ticks(), (std::vector<LONG>{0, 60, 250}));

    dlg->OnOK();
    ASSERT_EQ(clip->vid.chap_cnt, 1);
    EXPECT_EQ(clip->vid.chap[0].time, 60u * 4800);
    EXPECT_EQ(std::u16string(clip->vid.chap[0].name), std::u16string(31, u'x'));

    // More rows than a clip holds: the first 1024 are stored.
    clip->vid.chap_cnt = 0;
    preview.count = 2000;
    clip->vid.duration = {80, 1};
    auto many = Open();
    for (LONG frame = 0; frame < 1100; ++frame) {
        f.idx = frame;
        f.time = frame;
        many->ShowPosition(f);
        many->AddChapter();
    }
    many->OnOK();
    EXPECT_EQ(clip->vid.chap_cnt, 1024);
    // The rows are in ascending order, so the 1024 kept are frames 0 to 1023 and the later 76 are
    // left out.
    EXPECT_EQ(clip->vid.chap[1023].time, 1023u * 4800);
}

TEST_F(Trimming, MarkButtonsWalkInChaptersAndOut) {
    Rate(3, false);
    clip->vid.chap_cnt = 2;
    clip->vid.chap[0].time = 80 * 4800;
    clip->vid.chap[1].time = 120 * 4800;
    clip->vid.in_p = 40 * 4800;
    clip->vid.out_p = 200 * 4800;
    auto dlg = Open();
    // The marks are 40, 80, 120 and 200. A mark at the current frame is passed over: from 120 the
    // next is 200 and the previous 80. Beyond the outer marks the buttons go to frame 0 or to the
    // last frame, 249.
    struct Case {
        LONG at;
        LONG next, previous;
    };
    for (const Case& c : std::vector<Case>{
             {0, 40, 0}, {40, 80, 0}, {100, 120, 80}, {120, 200, 80}, {230, 249, 200}}) {
        FrameInfo f{};
        f.scale = 25;
        f.idx = c.at;
        f.time = c.at;
        dlg->ShowPosition(f);
        dlg->NextMark();
        EXPECT_EQ(preview.requested.back(), c.next) << c.at;
        // The position is still c.at, because the preview reports nothing after NextMark's
        // request. From 40 the result is therefore 0, and not the 40 that a search from 80 would
        // find.
        dlg->PreviousMark();
        EXPECT_EQ(preview.requested.back(), c.previous) << c.at;
    }
}

TEST_F(Trimming, PositionReportsFillTheReadOutsAndZeroScalesAreDropped) {
    Rate(4, true);
    auto dlg = Open();
    FrameInfo f{};
    f.idx = 100;
    // Time and duration are both in units of 1/scale seconds: 400000 / 100000 is 4 s, and 4000 /
    // 100000 is 0.04 s, shown as 40 milliseconds.
    f.time = 400000;  // 4 s at 100,000 a second
    f.scale = 100000;
    f.duration = 4000;
    dlg->ShowPosition(f);
    EXPECT_EQ(dlg->time_label(), u"00:00:04.0000");
    EXPECT_EQ(dlg->duration_label(), u"40");
    EXPECT_EQ(dlg->slider(), 100);
    EXPECT_EQ(dlg->Field(TrimField::kOutputCurrent), 120);
    EXPECT_EQ(dlg->Timecode(TcGroup::kCurrent), PackTimeCode(1, 0, 4, 0));
    // The report is handed over by reference, and its index is reset once it has been taken.
    EXPECT_EQ(f.idx, 0);

    FrameInfo zero{};
    zero.idx = 7;
    zero.scale = 0;
    // With a scale of 0 there is no time to compute, so the whole report is ignored: the slider
    // stays at 100 and does not move to 7.
    dlg->ShowPosition(zero);
    EXPECT_EQ(dlg->slider(), 100);

    // The player's report of the last frame stops the speed read-out.
    preview.caps = 0x3FF;
    auto playing = Open();
    // The capability bits enable the button although this fixture has no player. The read-outs
    // change all the same, so Press must cope with a null player.
    playing->Press(TransportButton::kPlayForward);
    EXPECT_EQ(playing->speed_label(), u"1.000");
    FrameInfo last{};
    last.idx = 249;
    last.time = 249;
    last.scale = 25;
    // Index 249 is the last of 250 frames. The speed label and slider go back to their stopped
    // values while the direction stays forward.
    playing->OnCurrentPos(last);
    EXPECT_EQ(playing->speed_label(), u"0.000");
    EXPECT_EQ(playing->speed_slider(), -1);
    EXPECT_EQ(playing->direction(), 1);
}

class Transport : public Trimming {
  protected:
    // The base constructor has already set up item, clip and preview; the player and its
    // capabilities are added before a test opens its first dialog.
    Transport() {
        preview.player = MakeComObject<RecordingPlayer>();
        preview.caps = 0x3FF;
    }
    // Returned by reference, so Calls().clear() empties the player's own journal and not a copy.
    std::vector<std::string>& Calls() { return preview.player->calls; }
};

TEST_F(Transport, SpeedReadOutsFollowTheScaleAndTheMaximum) {
    auto dlg = Open();
    struct Case {
        int position;
        const char16_t* shown;
    };
    // The scale is exponential with 1.0 in the middle: speed = 32^((position - 100) / 100).
    // Position 150 gives 32^0.5 = 5.657, and position 0 gives 1/32, shown as 0.031. A position of
    // -1 is the stopped state.
    for (const Case& c : std::vector<Case>{{-1, u"0.000"},
                                           {0, u"0.031"},
                                           {50, u"0.177"},
                                           {100, u"1.000"},
                                           {150, u"5.657"},
                                           {200, u"32.000"}}) {
        dlg->SetSpeedDisplay(c.position, true);
        EXPECT_EQ(dlg->speed_label(), c.shown) << c.position;
    }
    // The inverse of the same scale: 2 is 32^0.2, so the slider goes to 100 + 20 = 120.
    dlg->SetSpeedValue(2.0, true);
    EXPECT_EQ(dlg->speed_label(), u"2.000");
    EXPECT_EQ(dlg->speed_slider(), 120);

    // A stored 0 or 1 is treated as no setting and gives the default of 32, while the same numbers
    // typed into an open dialog are raised to 2. A maximum of 1 would make each slider position
    // mean speed 1.
    for (uint32_t stored : {0u, 1u}) {
        auto other = std::make_unique<CFileEdit>(item, *clip, preview, stored);
        EXPECT_EQ(other->max_speed(), 32) << stored;
    }
    auto eight = std::make_unique<CFileEdit>(item, *clip, preview, 8u);
    EXPECT_EQ(eight->max_speed(), 8);
    for (int typed : {0, 1}) {
        dlg->OnMaxSpeed(typed);
        EXPECT_EQ(dlg->max_speed(), 2) << typed;
    }
}

TEST_F(Transport, ButtonsCallThePlayerAsTheStateAllows) {
    auto dlg = Open();
    dlg->Press(TransportButton::kStop);  // already stopped
    dlg->Press(TransportButton::kPause);
    EXPECT_EQ(Calls(), std::vector<std::string>{"Pause"});

    Calls().clear();
    dlg->OnSpeedSlider(150);  // stopped: starts forward at that speed
    EXPECT_EQ(dlg->direction(), 1);
    dlg->OnSpeedSlider(150);  // the same position again: nothing
    dlg->Press(TransportButton::kPlayBackward);
    EXPECT_EQ(dlg->direction(), -1);
    dlg->Press(TransportButton::kPlayForward);
    dlg->Press(TransportButton::kStop);
    dlg->Press(TransportButton::kPlayBackward);
    dlg->Press(TransportButton::kFastForward);
    dlg->Press(TransportButton::kStepBackward);
    // While playing, a change of direction is a SetSpeed with the other sign. After Stop there is
    // no running speed to turn, so backward play goes through RPlay. The repeated slider position
    // leaves no entry.
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"SetSpeed 5.657", "SetSpeed -5.657", "SetSpeed 5.657",
                                        "Stop", "RPlay", "FastForward", "RStep"}));
    EXPECT_EQ(dlg->direction(), 0);
    EXPECT_EQ(dlg->speed_label(), u"0.000");

    // A player that cannot set its speed turns with the plain play methods.
    Calls().clear();
    // This clears one bit, 0x200, of the 0x3FF used so far. Without it the speed slider and the
    // maximum speed make no player call.
    preview.caps = 0x1FF;
    auto plain = Open();
    plain->Press(TransportButton::kPlayForward);
    plain->Press(TransportButton::kPlayBackward);
    plain->OnSpeedSlider(150);
    plain->OnMaxSpeed(8);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Play", "RPlay"}));
    EXPECT_FALSE(plain->SpeedEnabled());

    // Without a player nothing is enabled and nothing is called.
    Calls().clear();
    // The player object is still in the preview and would journal a call; the zero capabilities
    // are what must hold Press back, in addition to disabling the buttons.
    preview.caps = 0;
    auto none = Open();
    for (int b = 0; b < 7; ++b) {
        EXPECT_FALSE(none->Enabled(TransportButton(b)));
        none->Press(TransportButton(b));
    }
    EXPECT_TRUE(Calls().empty());
}

TEST(PositionText, FieldsCellsAndNamedPositions) {
    struct Field {
        const char16_t* text;
        int32_t value;
    };
    // Characters that are not digits are skipped, so the comma and the minus sign vanish and the
    // result is not negative. A number too large for int32_t stops at 2147483647 instead of
    // wrapping.
    for (const Field& c : std::vector<Field>{{u"1,234", 1234},
                                             {u"-5", 5},
                                             {u"", 0},
                                             {u"99999999999999", 2147483647},
                                             // only the first 31 characters count
                                             {u"000000000000000000000000000000"
                                              u"1"
                                              u"7",
                                              1}})
        EXPECT_EQ(clips::ReadFrameField(c.text), c.value) << c.value;

    EXPECT_EQ(clips::ParseTimecodeCell(u"1:2:3:4"), PackTimeCode(1, 2, 3, 4));
    // Spaces before a number are accepted, and so is a negative field, which is packed as it
    // stands; range checks are left to the code that uses the value. Too few fields, or a letter
    // in one, give no result.
    EXPECT_EQ(clips::ParseTimecodeCell(u" 01: 02:-1:4"), PackTimeCode(1, 2, -1, 4));
    EXPECT_FALSE(clips::ParseTimecodeCell(u"1:2:3"));
    EXPECT_FALSE(clips::ParseTimecodeCell(u"1:2:x:3"));

    // A name of any length comes back whole; what is stored is cut by the caller.
    const std::u16string name = u"A scene with a name well over forty characters long, 63 max";
    // The spaces between timecode and name are dropped, and the name ends at the line break.
    const auto p = clips::ParseNamedPosition(u"10:20:30:15  " + name + u"\nnext line");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->tc, PackTimeCode(10, 20, 30, 15));
    EXPECT_EQ(p->name, name);
    EXPECT_EQ(clips::CutName(p->name, 29), name.substr(0, 29));
    // Two characters at most per number: "123" is not an hour.
    const auto wide = clips::ParseNamedPosition(u"123:00:00:00 x");
    EXPECT_FALSE(wide);
    // A timecode alone is a valid position with an empty name.
    const auto bare = clips::ParseNamedPosition(u"01:02:03:04");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->name, u"");
    // A surrogate pair is not split.
    EXPECT_EQ(clips::CutName(u"ab\xD83D\xDE00", 3), u"ab");
}

}  // namespace

namespace {

// The dialog's controls over the same preview: what the user types, clicks and spins.
TEST_F(Trimming, TheDialogsControlsDriveTheRulesAndShowTheirResults) {
    using D = clips::TrimmingDialog;
    // Declared before the dialog and so destroyed after it: the dialog reads and writes its
    // settings in the registry, and must find the test's own directory for as long as it lives.
    ScopedRegistryDir registry;
    Rate(4, true);
    D dlg(item, *clip, preview);
    EXPECT_EQ(dlg.Text(D::kOutputOut), u"300");
    EXPECT_EQ(dlg.Control(D::kRates).selection, 4);
    EXPECT_TRUE(dlg.Control(D::kConvOn).checked);
    EXPECT_FALSE(dlg.Control(D::kFirstTransport).enabled);

    // Typing changes only the text; leaving the field commits it. Output frame 30 starts at
    // 120,120 ticks, nearest to source frame 25, and at 30 frames to a second its timecode is one
    // second on.
    ASSERT_TRUE(dlg.Type(D::kOutputIn, u"30"));
    ASSERT_TRUE(dlg.LeaveFocus(D::kOutputIn));
    EXPECT_EQ(dlg.Text(D::kIn), u"25");
    EXPECT_EQ(dlg.Text(D::kTcIn), u"01:00:01:00");
    // An up-down proposal past the end is refused; one inside moves the point.
    ASSERT_TRUE(dlg.Spin(D::kOutputOut + D::kSpinOffset, true));
    EXPECT_EQ(dlg.Text(D::kOutputOut), u"300");
    ASSERT_TRUE(dlg.Spin(D::kOutputOut + D::kSpinOffset, false));
    EXPECT_EQ(dlg.Text(D::kOutputOut), u"299");
    // A timecode typed into a group; a text that is no timecode is put back.
    ASSERT_TRUE(dlg.Type(D::kTcOut, u"01:00:04:00"));
    ASSERT_TRUE(dlg.LeaveFocus(D::kTcOut));
    EXPECT_EQ(dlg.Text(D::kOutputOut), u"120");
    EXPECT_EQ(dlg.Text(D::kOut), u"100");
    ASSERT_TRUE(dlg.Type(D::kTcOut, u"soon"));
    ASSERT_TRUE(dlg.LeaveFocus(D::kTcOut));
    EXPECT_EQ(dlg.Text(D::kTcOut), u"01:00:04:00");

    FrameInfo f{};
    f.idx = 50;
    f.time = 50;
    f.scale = 25;
    f.duration = 1;
    // Delivers a position as the preview would after showing a frame; the chapter added next takes
    // its frame from it.
    dlg.Shown(f);
    EXPECT_EQ(dlg.Text(D::kCurrent), u"50");
    EXPECT_EQ(dlg.Text(D::kTime), u"00:00:02.0000");
    ASSERT_TRUE(dlg.Type(D::kChapterName, u"Middle"));
    ASSERT_TRUE(dlg.Click(D::kAdd));
    ASSERT_EQ(dlg.RowCount(D::kChapters), 1u);
    EXPECT_EQ(dlg.Control(D::kChapters).rows[0].cells,
              (std::vector<std::u16string>{u"50", u"01:00:02:00", u"Middle"}));
    // The ticks are copied and sorted, so the comparison does not depend on the order in which the
    // control received them.
    const auto ticks = [&] {
        std::vector<int> t = dlg.Control(D::kPosition).ticks;
        std::sort(t.begin(), t.end());
        return t;
    };
    EXPECT_EQ(ticks(), (std::vector<int>{25, 50, 100}));  // In, the chapter, Out
    // Enter in a changed Current edit (Add is the default button): the typed frame is
    // committed, and the chapter goes there.
    ASSERT_TRUE(dlg.Type(D::kCurrent, u"80"));
    ASSERT_TRUE(dlg.Type(D::kChapterName, u"Later"));
    ASSERT_TRUE(dlg.Click(D::kAdd));
    ASSERT_EQ(dlg.RowCount(D::kChapters), 2u);
    // The first cell is the source frame, but the timecode counts output frames: 80 x 4800 / 4004
    // rounds to 96, which is three seconds and 6 frames.
    EXPECT_EQ(dlg.Control(D::kChapters).rows[1].cells,
              (std::vector<std::u16string>{u"80", u"01:00:03:06", u"Later"}));
    EXPECT_EQ(ticks(), (std::vector<int>{25, 50, 80, 100}));
    // The Delete key takes every selected row and their ticks.
    ASSERT_TRUE(dlg.Type(D::kChapterName, u"Gone"));
    ASSERT_TRUE(dlg.Click(D::kAdd));  // at 80 again: only the description changes
    ASSERT_EQ(dlg.RowCount(D::kChapters), 2u);
    ASSERT_TRUE(dlg.Mark(D::kChapters, 0, true));
    ASSERT_TRUE(dlg.Mark(D::kChapters, 1, true));
    EXPECT_TRUE(dlg.PressKey(D::kChapters, nolui::kKeyDelete));
    EXPECT_EQ(dlg.RowCount(D::kChapters), 0u);
    EXPECT_EQ(ticks(), (std::vector<int>{25, 100}));
    ASSERT_TRUE(dlg.Type(D::kChapterName, u"Middle"));
    ASSERT_TRUE(dlg.Click(D::kAdd));

    ASSERT_TRUE(dlg.Type(D::kCurrent, u"70"));
    ASSERT_TRUE(dlg.Click(D::kOutButton));
    EXPECT_EQ(dlg.Text(D::kOut), u"70");
    EXPECT_EQ(dlg.Text(D::kOutputOut), u"84");
    // The Out button takes 250, the end of the clip, from an oversized Current text, not 249, the
    // last frame that can be shown.
    ASSERT_TRUE(dlg.Type(D::kCurrent, u"1,000"));
    ASSERT_TRUE(dlg.Click(D::kOutButton));
    EXPECT_EQ(dlg.Text(D::kOut), u"250");
    // Puts Out back to output frame 120, so the stored value below is tied to a typed output point
    // and not to the button's source frame.
    ASSERT_TRUE(dlg.Type(D::kTcOut, u"01:00:04:00"));
    ASSERT_TRUE(dlg.LeaveFocus(D::kTcOut));

    ASSERT_TRUE(dlg.Click(IDOK));
    // In is stored as 120,120 ticks, the time of the typed output frame. The source frame shown
    // beside it, 25, would have given 120,000.
    dlg.Finish();
    EXPECT_EQ(clip->vid.in_p, 30u * 4004);    // In typed as output frame 30
    EXPECT_EQ(clip->vid.out_p, 120u * 4004);  // Out typed as output frame 120
    EXPECT_EQ(clip->vid.chap_cnt, 1);
}

}  // namespace

namespace {

TEST_F(Trimming, TheMaximumSpeedIsStoredWhicheverWayTheDialogEnds) {
    using D = clips::TrimmingDialog;
    ScopedRegistryDir registry;
    preview.caps = 0x3FF;
    {
        D dlg(item, *clip, preview);
        EXPECT_EQ(dlg.Text(D::kMaxSpeed), u"32");
        ASSERT_TRUE(dlg.Type(D::kMaxSpeed, u"8"));
        ASSERT_TRUE(dlg.LeaveFocus(D::kMaxSpeed));
        // Cancel drops the edits of the clip but not this setting, which belongs to the user and
        // not to the item. The block ends the dialog before the registry is read.
        ASSERT_TRUE(dlg.Click(IDCANCEL));
        dlg.Finish();
    }
    DWORD stored = 0;
    ASSERT_EQ(RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "max speed", &stored), 0);
    EXPECT_EQ(stored, 8u);
    D again(item, *clip, preview);
    EXPECT_EQ(again.Text(D::kMaxSpeed), u"8");
    // A stored maximum of 1 is ignored when the next dialog is built, and the default of 32 is
    // shown.
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "max speed", 1);
    D ignored(item, *clip, preview);
    EXPECT_EQ(ignored.Text(D::kMaxSpeed), u"32");
}

}  // namespace

// The dialog's stored place and chapter column widths: defaults when missing, a stored 0 kept, a
// place only when both halves are stored; a place left or above the screen is not stored.
TEST(TrimmingLayout, StoredPlaceAndColumnWidthsRoundTrip) {
    ScopedRegistryDir registry;
    clips::TrimmingLayout layout = clips::LoadTrimmingLayout();
    EXPECT_EQ(layout.widths, clips::kDefaultChapterWidths);
    EXPECT_FALSE(layout.position);

    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "edit pos (left)", 30);
    // Column 1 takes the stored 0 as a real width, while the other two have no value and keep
    // their defaults of 57 and 680.
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "edit_c1_wid", 0);
    layout = clips::LoadTrimmingLayout();
    EXPECT_EQ(layout.widths, (std::array<int, 3>{57, 0, 680}));
    EXPECT_FALSE(layout.position);  // the top is missing

    struct Case {
        int left, top;
        bool stored;
    };
    for (const Case& c : {Case{12, 34, true}, Case{-5, 40, false}, Case{0, -1, false}}) {
        SCOPED_TRACE(testing::Message() << c.left << "," << c.top);
        // Without this the place stored by an earlier case, or the lone left value above, would
        // still be found by the cases that expect none.
        RegDeleteTree(HKEY_CURRENT_USER, kLumoRegistryKey);
        clips::SaveTrimmingLayout({70, 110, 300}, c.left, c.top);
        layout = clips::LoadTrimmingLayout();
        EXPECT_EQ(layout.widths, (std::array<int, 3>{70, 110, 300}));
        // Stops before the optional is dereferenced below if its presence is not what the case
        // expects.
        ASSERT_EQ(layout.position.has_value(), c.stored);
        if (c.stored) {
            EXPECT_EQ(*layout.position, std::make_pair(c.left, c.top));
        }
    }
}
