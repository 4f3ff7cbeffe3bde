// The plug-in's compile entry against a recording stand-in of the application core, driven by
// the test editor: start-up and shut-down pairing, the format and settings records, and the
// export's checks of what the editor passes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "NolPrm.h"
#include "core_standin.h"
#include "lumo_test_support.h"
#include "test_host.h"

namespace {

using prmtest::Core;
using prmtest::Host;

// Sends the plug-in's CompileEntry the selectors and records an editor would send, then checks the
// return codes, the filled records and what reached the recording core. The fixture resets the
// core record and the test host before each test and takes a settings block from the host's
// allocator, which exports pass on. After each test it sends a shutdown, frees that block and
// expects no live blocks and no double frees, so blocks a test receives from the plug-in must be
// freed by the test.
int32_t Call(int32_t selector, void* record, intptr_t extra = 0) {
    return nolprm::CompileEntry(selector, Host::Get().Parms(), record, extra);
}

// Replaces the real key state, so a test decides through `down` whether Shift counts as held.
class FakeShift final : public nolprm::ShiftKeyPort {
  public:
    bool ShiftDown() override { return down; }
    bool down = false;
};

class Entry : public ::testing::Test {
  protected:
    void SetUp() override {
        prmtest::ResetCore();
        Host::Get().Reset(prmtest::Clip{});
        old_shift_ = nolprm::SetShiftKeyPort(&shift_);
        settings_ = static_cast<EncoderControl*>(Host::Allocate(sizeof(EncoderControl)));
        // Exports refuse a block whose size differs, so without this line they would not reach the
        // core.
        settings_->size = sizeof(EncoderControl);
        settings_->auto_start = 1;
    }
    void TearDown() override {
        // Sent even when a test never started the plug-in: a shutdown without a running core ends
        // nothing and returns 0.
        Call(prmhost::kShutdown, nullptr);
        // shift_ dies with the fixture, so the former port has to be back before then.
        nolprm::SetShiftKeyPort(old_shift_);
        // Frees whatever settings_ holds now, which may be a block the test swapped in. A test
        // that frees the block itself must change the pointer, or the double-free check below
        // fails.
        if (settings_) Host::Free(settings_);
        EXPECT_EQ(Host::Get().double_frees, 0);
        EXPECT_EQ(Host::Get().LiveBlocks(), 0);
    }
    int32_t ExportW(const char16_t* path = u"/tmp/out.m2v") {
        auto rec = Host::Get().RecordW(settings_, path);
        return Call(prmhost::kCompileW, rec.get());
    }

    FakeShift shift_;
    nolprm::ShiftKeyPort* old_shift_ = nullptr;
    EncoderControl* settings_ = nullptr;
};

// Starts do not nest: after two of them the first shutdown already ends the core, and the second
// finds nothing to end.
TEST_F(Entry, StartUpPairsOneCoreStartWithOneEnd) {
    prmhost::StartupRecord rec{};
    EXPECT_EQ(Call(prmhost::kStartup, &rec), 0);
    EXPECT_EQ(Call(prmhost::kStartup, &rec), 0);
    EXPECT_EQ(Core().initialized, 1);
    EXPECT_EQ(Call(prmhost::kShutdown, nullptr), 0);
    EXPECT_EQ(Call(prmhost::kShutdown, nullptr), 0);
    EXPECT_EQ(Core().terminated, 1);
}

TEST_F(Entry, AFailedCoreStartIsNotEndedAndIsRetried) {
    prmhost::StartupRecord rec{};
    Core().init_result = E_FAIL;
    // A failed core start comes back as 4, and the shutdown that follows must not call
    // NolTerminate.
    EXPECT_EQ(Call(prmhost::kStartup, &rec), 4);
    EXPECT_EQ(Call(prmhost::kShutdown, nullptr), 0);
    EXPECT_EQ(Core().terminated, 0);
    Core().init_result = S_OK;
    EXPECT_EQ(Call(prmhost::kStartup, &rec), 0);
    EXPECT_EQ(Core().initialized, 2);
    EXPECT_EQ(Call(prmhost::kShutdown, nullptr), 0);
    EXPECT_EQ(Core().terminated, 1);
}

TEST_F(Entry, StartUpRecordSpeaksTheHostsVersionWithinItsRange) {
    // The host's version is clamped to 4 through 7: 8 gives 7, 6 stays 6, and 3 gives 4. The
    // record is filled on each start call, also when the core is already running.
    const struct { int32_t host, used; } cases[] = {{8, 7}, {7, 7}, {6, 6}, {5, 5}, {4, 4}, {3, 4}};
    for (const auto& c : cases) {
        prmhost::StartupRecord rec{};
        Host::Get().Parms()->interface_version = c.host;
        ASSERT_EQ(Call(prmhost::kStartup, &rec), 0);
        EXPECT_EQ(rec.interface_version, c.used) << "host " << c.host;
        EXPECT_EQ(rec.compiler_id, prmhost::FourCc("NOLV"));
        EXPECT_EQ(rec.file_type, prmhost::FourCc("NOL2"));
        EXPECT_STREQ(rec.name, "Veltrane MPEG");
        const int32_t flags[] = {rec.flag_1, rec.flag_2, rec.flag_3, rec.flag_4,
                                 rec.flag_5, rec.flag_6, rec.flag_7, rec.flag_8};
        EXPECT_EQ(std::vector<int32_t>(std::begin(flags), std::end(flags)),
                  (std::vector<int32_t>{1, 1, 1, 0, 0, 1, 0, 1}));
    }
}

// Shared by the narrow and wide records, which have the same tail and differ in how the name is
// stored.
void ExpectVideoTail(const prmhost::VideoFormatTail& t) {
    EXPECT_EQ(t.has_setup, 1);
    EXPECT_EQ(t.depth_a, 48);
    EXPECT_EQ(t.depth_b, 0);
    EXPECT_EQ(t.depth_c, 32);
    EXPECT_EQ(t.width_step, 64);
    EXPECT_EQ(t.height_step, 64);
    EXPECT_EQ(t.max_width, 720);
    EXPECT_EQ(t.max_height, 576);
    EXPECT_EQ(t.flag_a, 1);
    EXPECT_EQ(t.flag_b, 0);
    EXPECT_EQ(t.flag_c, 1);
    EXPECT_EQ(t.flag_d, 1);
    EXPECT_EQ(t.limit_a, -1);
    EXPECT_EQ(t.limit_b, -1);
}

TEST_F(Entry, FormatRecordsDescribeTheOneFormatOfEachKind) {
    prmhost::VideoFormatRecord video;
    // Filled with 0xAB first, so a field the plug-in forgets to set cannot pass as zero.
    std::memset(&video, 0xAB, sizeof video);
    ASSERT_EQ(Call(prmhost::kGetVideoFormat, &video, 0), 0);
    EXPECT_EQ(video.subtype, prmhost::FourCc("NOLV"));
    EXPECT_STREQ(video.name, "MPEG-2 MP@ML");
    ExpectVideoTail(video.tail);

    prmhost::VideoFormatRecordW wide;
    std::memset(&wide, 0xAB, sizeof wide);
    ASSERT_EQ(Call(prmhost::kGetVideoFormatW, &wide, 0), 0);
    EXPECT_EQ(wide.subtype, prmhost::FourCc("NOLV"));
    EXPECT_EQ(std::u16string(wide.name), u"MPEG-2 MP@ML");
    ExpectVideoTail(wide.tail);

    prmhost::AudioFormatRecord audio;
    std::memset(&audio, 0xAB, sizeof audio);
    ASSERT_EQ(Call(prmhost::kGetAudioFormat, &audio, 0), 0);
    EXPECT_EQ(audio.subtype, prmhost::FourCc("NOLA"));
    EXPECT_EQ(audio.flag, 0);
    EXPECT_STREQ(audio.name, "MPEG-1 Audio");
    ASSERT_NE(audio.rates, nullptr);
    const double rates[] = {48000.0, 44100.0, 32000.0};
    for (int i = 0; i < prmhost::kAudioRateCount; ++i) {
        EXPECT_EQ(audio.rates[i].kind, 6);
        EXPECT_EQ(audio.rates[i].rate, rates[i]);
        EXPECT_EQ(audio.rates[i].sample_kind, 3);
    }
    // The list is the host's: it frees it.
    Host::Free(audio.rates);
}

TEST_F(Entry, FormatIndicesPastTheFirstLeaveTheRecordUntouched) {
    for (int32_t selector :
         {prmhost::kGetVideoFormat, prmhost::kGetVideoFormatW, prmhost::kGetAudioFormat}) {
        std::vector<unsigned char> rec(2048, 0xAB);
        // Only index 0 exists, so index 1 returns 1. Comparing the whole buffer shows that not a
        // single byte was written.
        EXPECT_EQ(Call(selector, rec.data(), 1), 1) << selector;
        EXPECT_EQ(rec, std::vector<unsigned char>(2048, 0xAB)) << selector;
    }
}

TEST_F(Entry, SettingsBlockIsMadeKeptOrReplaced) {
    // None: a zeroed block of the host's.
    prmhost::SettingsRecord none{nullptr};
    EXPECT_EQ(Call(prmhost::kShowSettings, &none), 0);
    ASSERT_NE(none.settings, nullptr);
    EXPECT_EQ(Core().prepared_block, none.settings);
    EXPECT_EQ(none.settings->size, 1568);
    const auto* bytes = reinterpret_cast<const unsigned char*>(none.settings);
    // Skips the four bytes of size at the front; the other 1568 - 4 = 1564 bytes must be zero.
    EXPECT_EQ(std::vector<unsigned char>(bytes + 4, bytes + 1568),
              std::vector<unsigned char>(1564, 0));

    // The right size: the same block.
    prmhost::SettingsRecord same{settings_};
    EXPECT_EQ(Call(prmhost::kShowSettings, &same), 0);
    EXPECT_EQ(same.settings, settings_);
    EXPECT_EQ(Core().prepared_block, settings_);
    EXPECT_EQ(settings_->auto_start, 1);

    // Another size: freed through the host and replaced.
    auto* old = static_cast<EncoderControl*>(Host::Allocate(64));
    old->size = 64;
    // Counted while the old block is still live, so forgetting to free it would show as live + 1.
    const int live = Host::Get().LiveBlocks();
    prmhost::SettingsRecord other{old};
    EXPECT_EQ(Call(prmhost::kShowSettings, &other), 0);
    EXPECT_NE(other.settings, nullptr);
    EXPECT_EQ(other.settings->size, 1568);
    EXPECT_EQ(Host::Get().LiveBlocks(), live);  // the old one went, a new one came
    // One for each of the three calls: a block was made, kept or replaced, and the core was handed
    // it each time.
    EXPECT_EQ(Core().prepared, 3);
    // These blocks were made by the plug-in and are now the host's to free; same.settings is the
    // fixture's own block and is left to TearDown.
    Host::Free(none.settings);
    Host::Free(other.settings);
}

TEST_F(Entry, ExportPassesThePathTheSettingsAndTheImporter) {
    EXPECT_EQ(ExportW(u"/tmp/wide out.m2v"), 0);
    EXPECT_EQ(Core().encodes, 1);
    EXPECT_EQ(Core().output, u"/tmp/wide out.m2v");
    EXPECT_EQ(Core().source, u"Adobe Premiere");
    EXPECT_EQ(Core().importer, CLSID_CNolPrm);
    EXPECT_EQ(Core().auto_start_seen, 1);

    // The narrow path is UTF-8 text in the record.
    auto rec = Host::Get().Record(settings_, "/tmp/f\xC3\xBCr mich.m2v");
    // The bytes C3 BC must arrive in the core as the single UTF-16 unit 00FC.
    EXPECT_EQ(Call(prmhost::kCompile, rec.get()), 0);
    EXPECT_EQ(Core().output, u"/tmp/f\u00FCr mich.m2v");

    // The suites are held only during the export.
    EXPECT_FALSE(nolprm::prm.Running());
    for (const char* s :
         {prmhost::kRenderSuiteName, prmhost::kAudioSuiteName, prmhost::kErrorSuiteName}) {
        // Two exports ran, one wide and one narrow, and each took and gave back every suite once.
        EXPECT_EQ(Host::Get().acquired[s], 2) << s;
        EXPECT_EQ(Host::Get().released[s], 2) << s;
    }
}

TEST_F(Entry, AFailedOrCancelledEncodeIsNeverReportedAsDone) {
    // S_FALSE is a success code to the SUCCEEDED macro, so a plain failure check would report that
    // encode as done; it has to give 2 like the real errors.
    for (HRESULT result : {E_FAIL, S_FALSE, E_INVALIDARG}) {
        Core().encode_result = result;
        EXPECT_EQ(ExportW(), 2) << result;
    }
}

TEST_F(Entry, AudioOnlyExportIsRefusedWithAWarning) {
    // Has to exist before the export, since it collects the message boxes shown while it lives.
    lumo_test::RecordingBoxes boxes;
    prmtest::Clip clip;
    clip.video = false;
    Host::Get().Reset(clip);
    EXPECT_EQ(ExportW(), 2);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "Does not support audio only streams.");
    EXPECT_EQ(boxes.boxes()[0].caption, "");
    EXPECT_EQ(boxes.boxes()[0].style, MB_ICONWARNING);
    EXPECT_EQ(Core().encodes, 0);
}

TEST_F(Entry, MissingSuiteOrBrokerFailsSilentlyAndReleasesWhatWasTaken) {
    lumo_test::RecordingBoxes boxes;
    for (const char* missing :
         {prmhost::kRenderSuiteName, prmhost::kAudioSuiteName, prmhost::kErrorSuiteName}) {
        // Starts each round with fresh counts, so the comparison below covers this export alone.
        Host::Get().Reset(prmtest::Clip{});
        Host::Get().missing_suite = missing;
        EXPECT_EQ(ExportW(), 2) << missing;
        // Whatever was acquired before the missing suite stopped the export must have been
        // released equally often. Indexing released may insert a zero entry, which is harmless
        // here because the loop walks acquired.
        for (const auto& [name, count] : Host::Get().acquired)
            EXPECT_EQ(Host::Get().released[name], count) << missing << ": " << name;
        EXPECT_FALSE(nolprm::prm.Running());
    }
    Host::Get().Reset(prmtest::Clip{});
    Host::Get().no_broker = true;
    EXPECT_EQ(ExportW(), 2);
    // The recorder spans all four failed exports, so none of them showed a message.
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(Core().encodes, 0);
}

TEST_F(Entry, MissingOrForeignSettingsBlockIsRefused) {
    lumo_test::RecordingBoxes boxes;
    Host::Free(settings_);
    // ExportW passes this pointer on, so the first export runs with no settings at all.
    settings_ = nullptr;
    EXPECT_EQ(ExportW(), 2);
    // A short block of another size: its auto_start byte is never read or written.
    auto* shortBlock = static_cast<EncoderControl*>(Host::Allocate(16));
    shortBlock->size = 16;
    // Lets ExportW pass the short block and TearDown free it.
    settings_ = shortBlock;
    EXPECT_EQ(ExportW(), 2);
    EXPECT_EQ(Core().encodes, 0);
    // Unlike a missing suite, a refused settings block is reported: two exports, two messages.
    EXPECT_EQ(boxes.boxes().size(), 2u);
}

TEST_F(Entry, ExportsTheEngineCannotTakeAreRefusedWithAMessage) {
    // Each row spoils one aspect of a clip that otherwise exports, so the refusal can be tied to
    // it. Width 1920 and height 1080, for example, exceed the 720 by 576 given in the format
    // record. The lambdas capture nothing, which lets them convert to plain function pointers.
    const struct {
        const char* name;
        void (*change)(prmtest::Clip&);
        const char* text;
    } cases[] = {
        {"zero time base", [](prmtest::Clip& c) { c.time_base = 0; }, "frame timing"},
        {"zero duration", [](prmtest::Clip& c) { c.frame_duration = 0; }, "frame timing"},
        {"negative duration", [](prmtest::Clip& c) { c.frame_duration = -1001; }, "frame timing"},
        {"empty range", [](prmtest::Clip& c) { c.end_frame = c.first_frame; }, "no frames"},
        {"reversed range", [](prmtest::Clip& c) { c.first_frame = 50, c.end_frame = 10; },
         "no frames"},
        {"too wide", [](prmtest::Clip& c) { c.width = 1920; }, "cannot be encoded"},
        {"too high", [](prmtest::Clip& c) { c.height = 1080; }, "cannot be encoded"},
        {"no width", [](prmtest::Clip& c) { c.width = 0; }, "cannot be encoded"},
        {"negative height", [](prmtest::Clip& c) { c.height = -480; }, "cannot be encoded"},
        {"channel kind 3", [](prmtest::Clip& c) { c.channel_kind = 3; }, "channel layout"},
        {"no sampling rate", [](prmtest::Clip& c) { c.audio_rate = 0; }, "sampling rate"},
    };
    for (const auto& c : cases) {
        // A new recorder for each row, so the single box expected below belongs to this case.
        lumo_test::RecordingBoxes boxes;
        prmtest::Clip clip;
        c.change(clip);
        Host::Get().Reset(clip);
        EXPECT_EQ(ExportW(), 2) << c.name;
        ASSERT_EQ(boxes.boxes().size(), 1u) << c.name;
        EXPECT_NE(boxes.boxes()[0].text.find(c.text), std::string::npos)
            << c.name << ": " << boxes.boxes()[0].text;
        // The checks come before any suite is acquired, so a refusal leaves nothing to release.
        EXPECT_TRUE(Host::Get().acquired.empty()) << c.name;
    }
    EXPECT_EQ(Core().encodes, 0);
    // Channel kind 3 without sound exports the pictures.
    prmtest::Clip silent;
    silent.channel_kind = 3;
    silent.audio = false;
    Host::Get().Reset(silent);
    EXPECT_EQ(ExportW(), 0);
}

TEST_F(Entry, ShiftHeldShowsTheSettingsDialogOnceAndKeepsAutoStart) {
    shift_.down = true;
    EXPECT_EQ(ExportW(), 0);
    EXPECT_EQ(Core().auto_start_seen, 0);
    EXPECT_EQ(settings_->auto_start, 1);
    shift_.down = false;
    EXPECT_EQ(ExportW(), 0);
    EXPECT_EQ(Core().auto_start_seen, 1);
    // Without auto_start, Shift changes nothing.
    settings_->auto_start = 0;
    shift_.down = true;
    EXPECT_EQ(ExportW(), 0);
    EXPECT_EQ(Core().auto_start_seen, 0);
    // The earlier value is what must remain, so a block that came with 0 may not end up with 1.
    EXPECT_EQ(settings_->auto_start, 0);
}

TEST_F(Entry, UnknownSelectorsAreNotHandled) {
    // The record is null here, so the entry has to turn these selectors down without reading it.
    for (int32_t selector : {99, 3, -1, 14}) EXPECT_EQ(Call(selector, nullptr), -100) << selector;
}

}  // namespace
