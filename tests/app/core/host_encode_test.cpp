// Encoding one file for a host program: the frame-rate windows, and NolDoEncode over the fake
// importer (the host's importer) with the settings and encoding dialogs answered through the
// dialog seam: refusals with their texts, the list written before and after the encode, the
// output names, and the job a source without audio becomes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "HostEncode.h"
#include "JobItem.h"
#include "NolDialogs.h"
#include "NolItems.h"
#include "NolLumo.h"
#include "TemplateStore.h"
#include "fake_importer.h"
#include "lumo_test_support.h"

namespace {

using lumo_test::CLSID_FakeImporter;
using lumo_test::FakeFile;
using lumo_test::FakeJournal;

// Checks how a host's single-file encode is prepared and reported, from frame-rate and file-name
// helpers up to whole NolDoEncode calls. No encoding takes place: the fake importer describes the
// source, and a recording seam stands in for the dialogs, copying the job it is handed and
// returning a chosen answer. A typical test serves a file under a path, fills in the control
// structure, calls Encode, and then inspects the recorded jobs and error lines. The fixture
// replaces process-wide state during setup and puts it back afterwards, so tests must not keep
// pointers into it.
TEST(ClassifyFrameRate, FiveWindows) {
    // Index 0 means that no window matched. The windows are narrow: 2397/100 counts as 24000/1001,
    // while 2399/100 falls between that and 24 and matches neither. A zero scale must also give 0
    // and not divide.
    const struct {
        uint32_t rate, scale;
        int index;
    } cases[] = {
        {30000, 1001, 4},
        {24000, 1001, 1},
        {24, 1, 2},
        {25, 1, 3},
        {30, 1, 5},
        {50, 1, 0},
        {2399, 100, 0},
        {2397, 100, 1},
        {60000, 1001, 0},
        {15, 1, 0},
        {0, 1, 0},
        {30, 0, 0},
        // Products past 32 bits.
        {300000000, 10000000, 5},
        {240000000, 10010000, 1},
        {4000000000u, 160000000, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lumo::ClassifyFrameRate(c.rate, c.scale), c.index) << c.rate << "/" << c.scale;
}

TEST(OutputBase, CutsOnlyInTheFileName) {
    // Only a dot after the last separator starts an extension, so the one in "my.dir" stays, and
    // "out.x.m2v" loses just its last part.
    const struct {
        const char16_t* path;
        const char16_t* base;
    } cases[] = {{u"C:\\out\\a.mpg", u"C:\\out\\a"},
                 {u"/tmp/my.dir/out", u"/tmp/my.dir/out"},
                 {u"/tmp/my.dir/out.x.m2v", u"/tmp/my.dir/out.x"},
                 {u"plain", u"plain"},
                 {u"", u""}};
    for (const auto& c : cases) EXPECT_EQ(lumo::OutputBase(c.path), c.base);
}

// A tracer that keeps the errors it is given.
class Errors final : public INolTrace {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The fixture owns the tracer as a plain member, so the reference count is a constant and
    // Release never deletes.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OpenFile(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CloseFile() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Error(BSTR s) override {
        lines.push_back(BstrToUtf8(s));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Warning(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Trace(int, BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTraceLevel(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTraceLevel(LONG*) override { return S_OK; }
    std::vector<std::string> lines;
};

// What a dialog saw of the item.
struct Seen {
    lumo::DialogKind kind;
    bool fixed_source, use_key_frame;
    // A copy made when the dialog is called, so what the answer or the later code changes in the
    // job does not show here.
    JobItem item;
    bool list_existed;
    // The clip count at the time of the call, or -1 when the job has no source list.
    int clips;
};

class HostEncode : public ::testing::Test {
  protected:
    HostEncode() : registry_(true) {}
    void SetUp() override {
        // The global is saved whole and then zeroed, so each test starts from the same state
        // whatever ran before; TearDown copies it back.
        saved_ = nol;
        std::memset(&nol, 0, sizeof nol);
        // Points into the fixture, so TearDown must restore nol before the tracer is destroyed.
        nol.log = &errors_;
        // These are given without a dot. After the zeroing they would be empty, and the derived
        // output names checked below would lack their extensions.
        u16copy(nol.vaf_ext, 8, u"vaf");
        u16copy(nol.i32_ext, 8, u"i32");
        u16copy(nol.mpa_ext, 8, u"mpa");
        u16copy(nol.ecl_ext, 8, u"ecl");
        DefaultItem.SetDefaults();
        ASSERT_TRUE(InitTemplateStore());
        previous_ = lumo::SetDialogSeam(&seam_);
        std::memset(&control_, 0, sizeof control_);
        // Has to follow the memset, which would otherwise wipe it.
        control_.size = sizeof control_;
    }
    void TearDown() override {
        // The seam is a fixture member too, so the earlier one must be back before the fixture
        // goes away.
        lumo::SetDialogSeam(previous_);
        nol = saved_;
        // One test writes its audio mode into this global, and the reset keeps that from reaching
        // the next test.
        DefaultItem.SetDefaults();
    }

    // Serving a path again replaces its entry. The journal belongs to the process, so entries
    // outlast the test that made them.
    void Serve(const std::string& path, const FakeFile& file) {
        auto& j = FakeJournal::Get();
        std::lock_guard<std::mutex> g(j.m);
        j.files[path] = file;
    }

    // Passes the fixture's control_, so a test sets its fields before calling. The output is taken
    // as UTF-16 so that names with backslashes can be given literally.
    HRESULT Encode(const std::string& source, const std::u16string& output) {
        return NolDoEncode(nullptr, Utf8ToUtf16(source).c_str(), output.c_str(), &control_,
                           CLSID_FakeImporter);
    }

    // The seam answers each kind with `answers` (IDOK when none) and records what it saw.
    class RecordingSeam final : public lumo::DialogSeam {
      public:
        int Run(const lumo::DialogCall& call) override {
            JobItem* item = lumo::ItemOf(call.item);
            // The record is taken before the answer runs, so it shows the job as the dialog
            // received it.
            Seen s{call.kind,
                   call.fixed_source,
                   call.use_key_frame,
                   *item,
                   !list.empty() && std::filesystem::exists(list),
                   item->src_list ? int(item->src_list->Clips().size()) : -1};
            seen.push_back(s);
            auto it = answers.find(call.kind);
            return it == answers.end() ? IDOK : it->second(*item);
        }
        std::vector<Seen> seen;
        // Answers get the job by reference and can change it, as a real dialog would, for the code
        // that runs after the dialog.
        std::map<lumo::DialogKind, std::function<int(JobItem&)>> answers;
        // When left empty, the existence check is skipped and list_existed is false.
        std::string list;
    };

    lumo_test::ScopedRegistry registry_;
    lumo_test::ScratchDir dir_;
    Errors errors_;
    CNol saved_;
    RecordingSeam seam_;
    lumo::DialogSeam* previous_ = nullptr;
    EncoderControl control_;
};

TEST_F(HostEncode, AutoStartWritesTheListBeforeAndAfterTheEncode) {
    const std::string src = dir_ / "host.avi";
    Serve(src, FakeFile{});
    const std::string list = dir_ / "job.ecl";
    seam_.list = list;
    control_.ecl_out = 1;
    control_.auto_start = 1;
    u16copy(control_.ecl_file_out, 260, Utf8ToUtf16(list));
    // The run leaves a value in the item that the list written after it carries.
    seam_.answers[lumo::DialogKind::kEncode] = [&](JobItem& item) {
        // Runs while the encode dialog is being answered, so finding the value here proves that
        // the list was written before the encode. The change to 2 below can reach the file only
        // through a second write.
        EXPECT_NE(lumo_test::ReadText(list).find("ve_P_cnt=4"), std::string::npos);
        item.ve_P_cnt = 2;
        return IDOK;
    };
    ASSERT_EQ(Encode(src, Utf8ToUtf16(dir_ / "out.mpg")), S_OK);
    // One record means that auto_start skipped the settings dialog.
    ASSERT_EQ(seam_.seen.size(), 1u);
    const Seen& s = seam_.seen[0];
    EXPECT_EQ(s.kind, lumo::DialogKind::kEncode);
    EXPECT_TRUE(s.use_key_frame);
    EXPECT_TRUE(s.list_existed);
    EXPECT_EQ(s.clips, 1);
    // The default fake file runs at 30000/1001, which is index 4 in the table of
    // ClassifyFrameRate.
    EXPECT_EQ(s.item.ve_frate_idx, 4);
    EXPECT_EQ(Utf16ToUtf8(s.item.title), "host.avi");
    EXPECT_EQ(Utf16ToUtf8(s.item.vid_file0), dir_ / "out.mpg");
    // The host's ".mpg" is replaced, not extended, by the extensions set in SetUp.
    EXPECT_EQ(Utf16ToUtf8(s.item.vi_filename), dir_ / "out.vaf");
    EXPECT_EQ(Utf16ToUtf8(s.item.ve_i32_filename), dir_ / "out.i32");
    EXPECT_EQ(s.item.ae_sample_freq, 48000);
    EXPECT_NE(lumo_test::ReadText(list).find("ve_P_cnt=2"), std::string::npos);
    EXPECT_TRUE(errors_.lines.empty());
}

TEST_F(HostEncode, TheSettingsDialogComesFirstUnlessAutoStart) {
    const std::string src = dir_ / "host.avi";
    Serve(src, FakeFile{});
    const struct {
        const char* name;
        int setting, encode;
        // Cancelling either dialog gives S_FALSE, which is a success code: a host that checks only
        // FAILED cannot tell it from a finished encode.
        HRESULT result;
        std::vector<lumo::DialogKind> kinds;
    } cases[] = {
        {"both confirmed",
         IDOK,
         IDOK,
         S_OK,
         {lumo::DialogKind::kSetting, lumo::DialogKind::kEncode}},
        {"settings cancelled", IDCANCEL, IDOK, S_FALSE, {lumo::DialogKind::kSetting}},
        {"encode stopped",
         IDOK,
         IDCANCEL,
         S_FALSE,
         {lumo::DialogKind::kSetting, lumo::DialogKind::kEncode}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seam_.seen.clear();
        // The lambdas refer to this round's row, so they are replaced at the start of each round
        // before Encode can call them.
        seam_.answers[lumo::DialogKind::kSetting] = [&](JobItem&) { return c.setting; };
        seam_.answers[lumo::DialogKind::kEncode] = [&](JobItem&) { return c.encode; };
        EXPECT_EQ(Encode(src, Utf8ToUtf16(dir_ / "out.mpg")), c.result);
        std::vector<lumo::DialogKind> kinds;
        for (const Seen& s : seam_.seen) kinds.push_back(s.kind);
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_TRUE(seam_.seen[0].fixed_source && seam_.seen[0].use_key_frame);
    }
}

TEST_F(HostEncode, SourcesTheEncoderDoesNotTakeAreRefusedWithTheirTexts) {
    control_.auto_start = 1;
    const struct {
        const char* name;
        Frac32u frate;
        bool audio;
        LONG rate;
        HRESULT result;
        const char* error;
        // A -1 leaves the field unchecked. In the refused rows all three values are unused, since
        // the loop moves on before comparing them.
        int DVD, xe_mode, ae_file;  // of the item encoded
    } cases[] = {
        {"50 fps", {50, 1}, true, 48000, E_INVALIDARG, "Frame rate 50 is not supported.", 0, 0, 0},
        {"23.99",
         {2399, 100},
         true,
         48000,
         E_INVALIDARG,
         "Frame rate 2399 is not supported.",
         0,
         0,
         0},
        {"22,050 Hz",
         {25, 1},
         true,
         22050,
         E_INVALIDARG,
         "Sampling rate 22050 is not supported.",
         0,
         0,
         0},
        {"no audio", {25, 1}, false, 0, S_OK, nullptr, 1, XE_EXEC_MODE_ES, 0},
        {"44.1 kHz", {24000, 1001}, true, 44100, S_OK, nullptr, 0, -1, -1},
        {"48 kHz", {24000, 1001}, true, 48000, S_OK, nullptr, 1, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errors_.lines.clear();
        seam_.seen.clear();
        FakeFile file;
        file.frate = c.frate;
        file.audio = c.audio;
        file.rate = c.rate;
        const std::string src = dir_ / (std::string(c.name) + ".avi");
        Serve(src, file);
        EXPECT_EQ(Encode(src, Utf8ToUtf16(dir_ / "out.m2v")), c.result);
        if (c.error) {
            // The whole list is compared, so a refusal must report exactly one line. The text
            // shows the rate's numerator alone: 2399/100 reads as 2399.
            EXPECT_EQ(errors_.lines, std::vector<std::string>{c.error});
            EXPECT_TRUE(seam_.seen.empty());
            continue;
        }
        ASSERT_EQ(seam_.seen.size(), 1u);
        const JobItem& item = seam_.seen[0].item;
        // The DVD flag follows the sound: on for 48 kHz and for a silent source, off for 44.1 kHz.
        EXPECT_EQ(item.ve_DVD, c.DVD);
        if (c.xe_mode >= 0) {
            EXPECT_EQ(item.xe_exec_mode, c.xe_mode);
        }
        if (c.ae_file >= 0) {
            EXPECT_EQ(item.ae_file_enable, c.ae_file);
        }
        // Holds for the silent row as well, where the importer reports a rate of 0.
        EXPECT_EQ(item.ae_sample_freq, c.rate);
    }
}

TEST_F(HostEncode, FailuresOfTheHostsImporterAndMissingArguments) {
    control_.auto_start = 1;
    FakeFile broken;
    broken.open_result = E_ACCESSDENIED;
    Serve(dir_ / "broken.avi", broken);
    // The importer's own failure code must come back to the host unchanged.
    EXPECT_EQ(Encode(dir_ / "broken.avi", u"/tmp/x.mpg"), E_ACCESSDENIED);
    // The expected code is the one the fake's GetFileInfo gives for a path it does not know; its
    // Open would give another.
    EXPECT_EQ(Encode(dir_ / "unknown.avi", u"/tmp/x.mpg"), E_NOTIMPL);
    const CLSID nothing = {0x1, 0x2, 0x3, {0, 0, 0, 0, 0, 0, 0, 4}};
    // No class is registered under this identifier. Only failure is required, not a particular
    // code.
    EXPECT_TRUE(FAILED(NolDoEncode(nullptr, u"/tmp/a.avi", u"/tmp/x.mpg", &control_, nothing)));
    EXPECT_EQ(NolDoEncode(nullptr, u"/tmp/a.avi", u"/tmp/x.mpg", nullptr, CLSID_FakeImporter),
              E_POINTER);
    EXPECT_TRUE(seam_.seen.empty());
}

TEST_F(HostEncode, OutputNamesFromTheHostsPath) {
    control_.auto_start = 1;
    const std::string src = dir_ / "host.avi";
    Serve(src, FakeFile{});
    const struct {
        const char16_t* output;
        // The audio mode decides the extension of the sound file: the configured "mpa" for MPG,
        // and "wav" or "aif" for the other two.
        int ae_mode;
        const char* video;
        const char* vaf;
        const char* audio;
    } cases[] = {
        // A backslash is a letter of the name, as the system reads it: the extension is ".b\c".
        {u"/tmp/a.b\\c", AE_EXEC_MODE_MPG, "/tmp/a.b\\c", "/tmp/a.vaf", "/tmp/a.mpa"},
        {u"\\\\?\\tmp.mpg", AE_EXEC_MODE_MPG, "\\\\?\\tmp.mpg", "\\\\?\\tmp.vaf", "\\\\?\\tmp.mpa"},
        {u"/tmp/my.dir/take", AE_EXEC_MODE_WAV, "/tmp/my.dir/take", "/tmp/my.dir/take.vaf",
         "/tmp/my.dir/take.wav"},
        {u"/tmp/x.m2v", AE_EXEC_MODE_AIFF, "/tmp/x.m2v", "/tmp/x.vaf", "/tmp/x.aif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.video);
        seam_.seen.clear();
        // The mode is set both here and in the stored previous settings below, so the job starts
        // with it whichever of the two it is read from.
        DefaultItem.ae_exec_mode = c.ae_mode;
        RegSetDword(HKEY_CURRENT_USER, (std::string(kTemplateStoreKey) + "\\prev").c_str(),
                    "ae_exec_mode", DWORD(c.ae_mode));
        ASSERT_EQ(Encode(src, c.output), S_OK);
        ASSERT_EQ(seam_.seen.size(), 1u);
        const JobItem& item = seam_.seen[0].item;
        EXPECT_EQ(Utf16ToUtf8(item.vid_file0), c.video);
        // Both video names hold the host's path exactly as given, even when it has no extension.
        EXPECT_EQ(Utf16ToUtf8(item.vid_file1), c.video);
        EXPECT_EQ(Utf16ToUtf8(item.vi_filename), c.vaf);
        EXPECT_EQ(Utf16ToUtf8(item.aud_file), c.audio);
    }
}

TEST_F(HostEncode, TheTemplateOrTheListInputStartsTheJob) {
    control_.auto_start = 1;
    const std::string src = dir_ / "host.avi";
    Serve(src, FakeFile{});
    control_.use_template = 1;
    u16copy(control_.template_name, 260, u"NTSC DVD with IVTC");
    ASSERT_EQ(Encode(src, u"/tmp/x.mpg"), S_OK);
    // The value comes from the named template and serves as the contrast for the second run.
    EXPECT_EQ(seam_.seen.back().item.ve_i32_pulldown, 1);
    // A list input read after the template wins.
    const std::string list = dir_ / "in.ecl";
    {
        // Lives only in this block, so its values can reach the job only through the file written
        // here.
        JobItem written;
        written.ve_P_cnt = 1;
        written.ve_i32_pulldown = 0;
        ASSERT_TRUE(WriteEclFile(list, written, lumo::MakeListContext()));
    }
    control_.ecl_in = 1;
    u16copy(control_.ecl_file_in, 260, Utf8ToUtf16(list));
    // The template is still switched on for this run, so a pulldown of 0 shows that the list
    // replaced the template's 1.
    ASSERT_EQ(Encode(src, u"/tmp/x.mpg"), S_OK);
    EXPECT_EQ(seam_.seen.back().item.ve_P_cnt, 1);
    EXPECT_EQ(seam_.seen.back().item.ve_i32_pulldown, 0);
}

}  // namespace
