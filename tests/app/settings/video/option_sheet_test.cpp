// The option sheet as a model over an application record of the test's own, judged by that
// record, a registry of the test's own and the bytes of the log files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include <sys/stat.h>

#include "NolDialogs.h"
#include "NolTrace2.h"
#include "NolUtilities.h"
#include "OptionSheet.h"
#include "lumo_test_support.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/modal.h"

namespace {

using namespace lumo;
using namespace lumo::option_id;
using lumo_test::RecordingBoxes;
using lumo_test::ScopedRegistry;
using lumo_test::ScratchDir;

// Runs COptionSheet without a window on a record and a registry set up for each test: Begin loads
// the start page, Type, Click and LeaveFocus stand for the user, and IDOK writes back what
// changed. The fixture owns the temporary registry, the scratch folder, the caught message boxes
// and the App record with its tracer; it also fixes the clock and the time zone, because the
// opening lines of a log carry a time. A newly chosen log file is held by the tracer, so the tests
// call SettleHeldFile before they read its lines.
std::time_t FixedClock() { return 1797243630; }  // 2026/12/14 10:20:30 UTC

// An application record with the start-up defaults and a tracer.
struct App {
    CNol app{};
    ComPtr<CNolTrace2> tracer = MakeComObject<CNolTrace2>();
    App() {
        std::memset(&app, 0, sizeof app);
        u16copy(app.ecl_ext, EXT_SIZE, u"ecl");
        for (char16_t* ext : {app.m2v_ext, app.m1v_ext}) u16copy(ext, 8, u"mpv");
        for (char16_t* ext : {app.m2p_ext, app.m1p_ext, app.vcd_ext, app.svc_ext})
            u16copy(ext, 8, u"mpg");
        u16copy(app.mpa_ext, 8, u"mpa");
        u16copy(app.vaf_ext, 8, u"vaf");
        u16copy(app.version.name, 64, u"Test Encoder");
        app.version.versionMS = (1u << 16) | 2;
        app.version.versionLS = (3u << 16) | 4;
        u16copy(app.version.sdk_version, 16, u"5.6");
        u16copy(app.version.sdk_build_date, 16, u"Dec 1 2026");
        u16copy(app.version.sdk_build_time, 16, u"12:00:00");
        app.loglevel = 1;
        app.use_sse2 = true;
        app.log = tracer.get();
    }
    ~App() { tracer->CloseFile(); }
    // Brings record and tracer into the state of a program that is already logging: name, switch
    // and open file must agree, or the sheet would start from a log that is not there.
    void OpenLog(const std::string& path) {
        u16copy(app.logname, 260, Utf8ToUtf16(path));
        app.logout = true;
        Bstr name(path);
        ASSERT_EQ(tracer->OpenFile(name.get()), S_OK);
    }
    void Trace(const char* line) {
        Bstr text(line);
        tracer->Trace(1, text.get());
    }
};

// A file that does not exist reads as "" too, so an empty result alone does not show that the file
// was made.
std::string FileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Reads a value of the product key: "" when missing; DWORDs as their decimal text.
std::string Stored(const char* name, const char* key = kProductKey) {
    std::string text;
    if (RegGetString(HKEY_CURRENT_USER, key, name, &text) == ERROR_SUCCESS) return text;
    DWORD value = 0;
    // The "#" keeps the number 1 apart from a stored text "1".
    if (RegGetDword(HKEY_CURRENT_USER, key, name, &value) == ERROR_SUCCESS)
        return "#" + std::to_string(value);
    return "";
}

class FixedTime : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = SetOptionClock(FixedClock);
        const char* tz = std::getenv("TZ");
        // The value is copied before setenv may overwrite it, and had_tz_ tells an unset TZ from
        // an empty one, so TearDown can restore either.
        if (tz) old_tz_ = tz;
        had_tz_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        SetOptionClock(old_);
        if (had_tz_)
            setenv("TZ", old_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // From here on the registry cannot be written (its folder is a path under a plain file).
    void BreakRegistry() {
        std::ofstream(scratch_ / "file") << "x";
        setenv("NOL_REGISTRY_DIR", (scratch_ / "file/registry").c_str(), 1);
        // Drops what is cached from the old folder, so that the following calls go to the new one.
        RegResetCache();
    }
    ScopedRegistry reg_;
    ScratchDir scratch_;
    RecordingBoxes boxes_;
    // Declared after scratch_ and so destroyed before it: the tracer closes its file while the
    // folder is still there.
    App a_;

  private:
    WallClock old_ = nullptr;
    std::string old_tz_;
    bool had_tz_ = false;
};

using OptionSheet = FixedTime;

TEST_F(OptionSheet, MaskChoosesThePagesAndTheStartPageIsAmongThem) {
    // The start page is an index into the pages chosen by the mask: 1 is Misc, the second of two.
    COptionSheet sheet(u"Test Encoder", 1, nullptr, kExtensionsPage | kMiscPage, a_.app);
    sheet.Begin(nullptr);
    ASSERT_EQ(sheet.PageCount(), 2);
    EXPECT_EQ(sheet.PageTitle(0), u"Extensions");
    EXPECT_EQ(sheet.PageTitle(1), u"Misc");
    EXPECT_EQ(sheet.CurrentPage(), 1);
    EXPECT_FALSE(sheet.Has(kYuy2));
    EXPECT_FALSE(sheet.Has(kFolder));
    // The page not shown is not loaded and writes nothing.
    EXPECT_FALSE(sheet.PageBuilt(0));
    EXPECT_FALSE(sheet.Visible(1011));
    EXPECT_FALSE(sheet.Enabled(kApply));
    sheet.Click(kShutdown);
    EXPECT_TRUE(sheet.Enabled(kApply));
    sheet.Click(IDOK);
    EXPECT_EQ(sheet.EndCode(), kOptionsSaved);
    EXPECT_TRUE(a_.app.power_off);
    EXPECT_EQ(Stored("poweroff"), "#1");
    EXPECT_EQ(Stored("video2ext"), "");

    COptionSheet all(u"Test Encoder", 9, nullptr, 15, a_.app);
    all.Begin(nullptr);
    EXPECT_EQ(all.PageCount(), 4);
    EXPECT_EQ(all.CurrentPage(), 0) << "a start page out of range shows the first";
}

TEST_F(OptionSheet, OnlyChangedExtensionsAreWritten) {
    COptionSheet sheet(u"Test Encoder", 0, nullptr, kExtensionsPage, a_.app);
    sheet.Begin(nullptr);
    EXPECT_EQ(sheet.Text(1011), u"mpv");
    sheet.Type(1011, u"m2x");
    sheet.LeaveFocus(1011);
    EXPECT_TRUE(sheet.Enabled(kApply));
    sheet.Type(1013, u"mpg");  // typed as stored
    sheet.LeaveFocus(1013);
    // The field has eight characters with the closing zero, so seven of "vafile12" remain. No
    // LeaveFocus follows, so OK has to take the text straight from the edit.
    sheet.Type(1018, u"vafile12");  // cut at seven characters
    sheet.Click(IDOK);
    EXPECT_EQ(std::u16string(a_.app.m2v_ext), u"m2x");
    EXPECT_EQ(Stored("video2ext"), "m2x");
    EXPECT_EQ(Stored("programext"), "");
    EXPECT_EQ(std::u16string(a_.app.vaf_ext), u"vafile1");
    EXPECT_EQ(Stored("vinfoext"), "vafile1");
    EXPECT_EQ(Stored("eclext"), "");
}

TEST_F(OptionSheet, OutputFolderChoices) {
    struct Case {
        int button;
        std::u16string typed;
        std::string stored;
    };
    // A typed folder is taken as the system takes it: ".." after a link is in the folder the
    // link leads to, never cut from the letters.
    const std::string base = std::filesystem::canonical(scratch_.path()).string();
    std::filesystem::create_directories(scratch_.path() / "real" / "sub");
    // With lnk leading to real/sub, base/lnk/../videos is base/real/videos; cutting "lnk/.." out
    // of the text would give base/videos. The link target is relative to the link's own folder.
    std::filesystem::create_directory_symlink("real/sub", scratch_.path() / "lnk");
    // The choice is kept in one value: 0 or 1 as a number, or a path as text. The button for a
    // folder below with nothing typed falls back to 1, the current folder. The case with a path
    // stays last, since the sheet opened after the loop expects to find it stored.
    const Case cases[] = {
        {kSameFolder, u"", "#0"},
        {kCurrentFolder, u"", "#1"},
        {kFolderBelow, u"", "#1"},
        {kFolderBelow, Utf8ToUtf16(base + "/lnk/../videos"), base + "/real/videos"},
    };
    for (const Case& c : cases) {
        // The OK of the round before may have changed the record; back at 0 the sheet opens with
        // the folder edit grey.
        a_.app.folder = 0;
        COptionSheet sheet(u"Test Encoder", 0, nullptr, kOutputPage, a_.app);
        sheet.Begin(nullptr);
        EXPECT_FALSE(sheet.Enabled(kFolder));
        sheet.Click(c.button);
        EXPECT_EQ(sheet.Enabled(kFolder), c.button == kFolderBelow);
        if (!c.typed.empty()) {
            sheet.Type(kFolder, c.typed);
            sheet.LeaveFocus(kFolder);
            EXPECT_EQ(sheet.Text(kFolder), Utf8ToUtf16(c.stored));
        }
        sheet.Click(IDOK);
        EXPECT_EQ(Stored("output"), c.stored) << c.button;
    }
    // A stored folder name opens with its button and text.
    COptionSheet sheet(u"Test Encoder", 0, nullptr, kOutputPage, a_.app);
    sheet.Begin(nullptr);
    EXPECT_TRUE(sheet.Checked(kFolderBelow));
    EXPECT_EQ(sheet.Text(kFolder), Utf8ToUtf16(base + "/real/videos"));
}

TEST_F(OptionSheet, SwitchingTheLogWritesTheOpeningLinesIntoTheNewFile) {
    const std::string old_log = scratch_ / "old.txt";
    const std::string new_log = scratch_ / "new.txt";
    a_.OpenLog(old_log);
    COptionSheet sheet(u"Test Encoder", 0, nullptr, kMiscPage, a_.app);
    sheet.Begin(nullptr);
    EXPECT_TRUE(sheet.Checked(kLogfile));
    sheet.Type(kLogName, Utf8ToUtf16(new_log));
    sheet.LeaveFocus(kLogName);
    sheet.Click(IDOK);
    EXPECT_EQ(sheet.EndCode(), kOptionsSaved);
    // Held until the next run has checked it (here: settled with nothing against it).
    EXPECT_EQ(FileText(new_log), "");
    a_.tracer->SettleHeldFile("");
    EXPECT_EQ(FileText(new_log),
              "***** Logfile opened at 2026/12/14 10:20:30 *****\n"
              "-- Test Encoder Ver.1.02.03.04\n"
              "-- SDK Version 5.6 (built at Dec 1 2026 12:00:00)\n");
    EXPECT_EQ(FileText(old_log), "");
    EXPECT_EQ(Utf16ToUtf8(a_.app.logname), new_log);
    EXPECT_EQ(Stored("logname"), new_log);
    EXPECT_EQ(Stored("logout"), "#1");
}

TEST_F(OptionSheet, NamesDifferingOnlyInCaseAreTwoFiles) {
    const std::string lower = scratch_ / "log.txt";
    const std::string upper = scratch_ / "LOG.txt";
    a_.OpenLog(lower);
    COptionSheet sheet(u"Test Encoder", 0, nullptr, kMiscPage, a_.app);
    sheet.Begin(nullptr);
    // A comparison of names that ignored case would see no change here and keep log.txt open.
    sheet.Type(kLogName, Utf8ToUtf16(upper));
    sheet.LeaveFocus(kLogName);
    sheet.Click(IDOK);
    a_.tracer->SettleHeldFile("");
    EXPECT_NE(FileText(upper).find("Logfile opened"), std::string::npos);
    EXPECT_EQ(Utf16ToUtf8(a_.app.logname), upper);
}

TEST_F(OptionSheet, AnUnopenableNameKeepsTheOldLog) {
    const std::string old_log = scratch_ / "old.txt";
    a_.OpenLog(old_log);
    COptionSheet sheet(u"Test Encoder", 0, nullptr, kMiscPage, a_.app);
    sheet.Begin(nullptr);
    // The folder is not there, so the open fails, and the box shows the system's text together
    // with the name.
    const std::string bad = scratch_ / "missing-folder/new.txt";
    sheet.Type(kLogName, Utf8ToUtf16(bad));
    sheet.LeaveFocus(kLogName);
    sheet.Click(IDOK);
    EXPECT_FALSE(sheet.Ended()) << "a failure keeps the sheet open";
    ASSERT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_NE(boxes_.boxes()[0].text.find(bad), std::string::npos);
    EXPECT_NE(boxes_.boxes()[0].text.find("No such file or directory"), std::string::npos);
    EXPECT_EQ(Utf16ToUtf8(a_.app.logname), old_log);
    EXPECT_TRUE(a_.app.logout);
    // The record could be right while the file is closed; a traced line shows that the old log
    // still takes text.
    a_.Trace("still here");
    EXPECT_EQ(FileText(old_log), "still here\n");
    sheet.Click(IDCANCEL);
    EXPECT_EQ(sheet.EndCode(), 0);
}

TEST_F(OptionSheet, AnUnopenableLogDoesNotTurnLoggingOn) {
    COptionSheet sheet(u"Test Encoder", 0, nullptr, kMiscPage, a_.app);
    sheet.Begin(nullptr);
    EXPECT_FALSE(sheet.Enabled(kLogName));
    // Logging is off at the start, so the name edit is grey until the box is ticked.
    sheet.Click(kLogfile);
    EXPECT_TRUE(sheet.Enabled(kLogName));
    sheet.Type(kLogName, Utf8ToUtf16(scratch_.path().string()));  // a folder
    sheet.LeaveFocus(kLogName);
    sheet.Click(IDOK);
    EXPECT_FALSE(sheet.Ended());
    EXPECT_EQ(boxes_.boxes().size(), 1u);
    // The failed open takes the switch back everywhere: the record stays off, the box is unticked
    // again and 0 is stored, while the name that failed is not stored.
    EXPECT_FALSE(a_.app.logout);
    EXPECT_FALSE(sheet.Checked(kLogfile));
    EXPECT_EQ(Stored("logout"), "#0");
    EXPECT_EQ(Stored("logname"), "");
}

// A log chosen in the sheet is looked at without opening it: a FIFO nobody reads never holds the
// sheet, and is refused as what it is; a file the next run reads is never written (the log is
// held until that run's check, as the log of the options is at start-up).
TEST_F(OptionSheet, AChosenLogIsHeldUntilCheckedAndAFifoNeverWaits) {
    const std::string old_log = scratch_ / "old.txt";
    a_.OpenLog(old_log);
    const std::string fifo = scratch_ / "log.fifo";
    // Opening a FIFO for writing normally waits until a reader comes; a sheet that opened this one
    // would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        COptionSheet sheet(u"Test Encoder", 0, nullptr, kMiscPage, a_.app);
        sheet.Begin(nullptr);
        sheet.Type(kLogName, Utf8ToUtf16(fifo));
        sheet.LeaveFocus(kLogName);
        sheet.Click(IDOK);
        EXPECT_FALSE(sheet.Ended());
        ASSERT_EQ(boxes_.boxes().size(), 1u);
        EXPECT_NE(boxes_.boxes()[0].text.find(fifo), std::string::npos);
        EXPECT_NE(boxes_.boxes()[0].text.find("a FIFO, not a regular file"), std::string::npos)
            << boxes_.boxes()[0].text;
        EXPECT_EQ(Utf16ToUtf8(a_.app.logname), old_log);
        sheet.Click(IDCANCEL);
    }
    // A source of the next run chosen as the log: the run's check refuses it, and the file keeps
    // its bytes.
    const std::string source = scratch_ / "clip.avi";
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the sheet looks at it.
    std::ofstream(source) << "a source";
    COptionSheet sheet(u"Test Encoder", 0, nullptr, kMiscPage, a_.app);
    sheet.Begin(nullptr);
    sheet.Type(kLogName, Utf8ToUtf16(source));
    sheet.LeaveFocus(kLogName);
    sheet.Click(IDOK);
    EXPECT_EQ(sheet.EndCode(), kOptionsSaved);
    EXPECT_EQ(a_.tracer->HeldFile(), source);
    // A refusal may write to stderr; the capture keeps that out of the test output, and the text
    // is not checked.
    testing::internal::CaptureStderr();
    a_.tracer->SettleHeldFile("the log is a source of the run");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(FileText(source), "a source");
}

TEST_F(OptionSheet, ClearingLogfileClosesTheLogAndKeepsNameAndLevel) {
    const std::string log = scratch_ / "log.txt";
    a_.OpenLog(log);
    COptionSheet sheet(u"Test Encoder", 0, nullptr, kMiscPage, a_.app);
    sheet.Begin(nullptr);
    // The level is typed before the box is cleared, because clearing it greys the level edit.
    sheet.Type(kLogLevel, u"3");
    sheet.LeaveFocus(kLogLevel);
    sheet.Click(kLogfile);
    EXPECT_FALSE(sheet.Enabled(kLogLevel));
    sheet.Click(IDOK);
    a_.Trace("after");
    EXPECT_EQ(FileText(log), "");
    EXPECT_FALSE(a_.app.logout);
    EXPECT_EQ(Stored("logout"), "#0");
    EXPECT_EQ(Stored("loglevel"), "#3");
    EXPECT_EQ(a_.app.loglevel, 3);
    EXPECT_EQ(Utf16ToUtf8(a_.app.logname), log);
    LONG level = 0;
    // The level goes to three places even with logging off: registry, record and tracer.
    a_.tracer->GetTraceLevel(&level);
    EXPECT_EQ(level, 3);
}

TEST_F(OptionSheet, NoSoundFileMeansNoSound) {
    a_.app.play_snd = true;
    ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, kProductKey, "playsound", 1), ERROR_SUCCESS);
    COptionSheet sheet(u"Test Encoder", 0, nullptr, kMiscPage, a_.app);
    sheet.Begin(nullptr);
    EXPECT_FALSE(sheet.Checked(kPlaySound));
    EXPECT_FALSE(sheet.Enabled(kSoundFile));
    // Begin alone corrects the record, as there is no sound file to play; the registry still holds
    // its 1.
    EXPECT_FALSE(a_.app.play_snd);
    EXPECT_EQ(Stored("playsound"), "#1");
    // Choosing one.
    sheet.Click(kPlaySound);
    sheet.Type(kSoundFile, u"/tmp/./ding.wav");
    sheet.LeaveFocus(kSoundFile);
    sheet.Click(IDOK);
    EXPECT_EQ(Stored("playsound"), "#1");
    EXPECT_EQ(Stored("playsoundfile"), "/tmp/ding.wav");
}

TEST_F(OptionSheet, InputPageWritesBothKeys) {
    a_.app.avi_dec_yuy2 = true;
    COptionSheet sheet(u"Test Encoder", 0, nullptr, kInputPage, a_.app);
    sheet.Begin(nullptr);
    EXPECT_TRUE(sheet.Checked(kYuy2));
    sheet.Click(kYuy2);
    sheet.Click(kConstantRate);
    sheet.Click(IDOK);
    EXPECT_FALSE(a_.app.avi_dec_yuy2);
    EXPECT_TRUE(a_.app.use_GetMovieNextInterestingTime);
    EXPECT_EQ(Stored("avidecyuy2"), "#0");
    // This value lives under a key of its own, so the default key of Stored does not serve.
    EXPECT_EQ(Stored("qtreadmethod", "Software\\Orvane\\Veltrane Encoder"), "#1");
}

// A product key that cannot be written: each page says so, with the key and the system's
// text, and the sheet does not report the options saved.
TEST_F(OptionSheet, AnUnwritableKeyIsReportedAndNothingClaimedSaved) {
    const std::string log = scratch_ / "log.txt";
    a_.OpenLog(log);
    COptionSheet sheet(u"Test Encoder", 0, nullptr, 15, a_.app);
    sheet.Begin(nullptr);
    // Pages are built when first shown, and an unbuilt page writes nothing; showing the other
    // three makes OK reach all four.
    for (int page = 1; page < 4; ++page) sheet.ShowPage(page);
    sheet.Type(1011, u"zz");
    sheet.LeaveFocus(1011);
    sheet.Type(kLogName, Utf8ToUtf16(scratch_ / "other.txt"));
    sheet.LeaveFocus(kLogName);
    // Broken after the pages have loaded, so the failure is met in writing and not in reading.
    BreakRegistry();
    sheet.Click(IDOK);
    EXPECT_FALSE(sheet.Ended());
    const auto shown = boxes_.boxes();
    ASSERT_GE(shown.size(), 4u);
    for (const auto& box : shown)
        EXPECT_NE(box.text.find("HKEY_CURRENT_USER\\Software\\Orvane"), std::string::npos)
            << box.text;
    // Record and log follow the registry: as nothing could be stored, the extension is still "mpv"
    // and the old log is still open and takes the next line.
    EXPECT_EQ(std::u16string(a_.app.m2v_ext), u"mpv");
    EXPECT_EQ(Utf16ToUtf8(a_.app.logname), log);
    EXPECT_TRUE(a_.app.logout);
    a_.Trace("kept");
    EXPECT_EQ(FileText(log), "kept\n");
    sheet.Click(IDCANCEL);
    EXPECT_EQ(sheet.EndCode(), 0);
}

// Answers file dialogs with one path and keeps the requests.
class ChooseFile final : public nolui::FileDialogPort {
  public:
    // Takes the place of the current port for its lifetime. The destructor puts back the previous
    // one, so such objects must end in the reverse order of their making.
    explicit ChooseFile(std::u16string path) : path_(std::move(path)) {
        previous_ = nolui::SetFileDialogPort(this);
    }
    ~ChooseFile() override { nolui::SetFileDialogPort(previous_); }
    nolui::OpenFileResult OpenFile(const nolui::OpenFileRequest& r) override {
        requests.push_back(r);
        nolui::OpenFileResult result;
        result.chosen = true;
        result.path = path_;
        // Index of the first character after the last slash: 12 for "/tmp/sounds/end.wav". Without
        // a slash, rfind gives npos and the addition wraps to 0.
        result.file_offset = path_.rfind(u'/') + 1;
        return result;
    }
    std::vector<nolui::OpenFileRequest> requests;

  private:
    std::u16string path_;
    nolui::FileDialogPort* previous_;
};

TEST_F(OptionSheet, FileButtonsAskThePortAndRememberTheFolders) {
    a_.app.logout = true;
    const std::string log = scratch_ / "chosen.txt";
    COptionSheet sheet(u"Test Encoder", 0, nullptr, kMiscPage, a_.app);
    sheet.Begin(nullptr);
    {
        ChooseFile files(Utf8ToUtf16(log));
        sheet.Click(kBrowseLog);
        ASSERT_EQ(files.requests.size(), 1u);
        const nolui::OpenFileRequest& r = files.requests[0];
        EXPECT_TRUE(r.save);
        EXPECT_TRUE(r.overwrite_prompt);
        EXPECT_EQ(r.default_extension, u"txt");
        // The length is given because the text holds zeros: 17 + 1 + 5 + 1 + 9 + 1 + 3 + 2 = 39.
        // Without it the string would end at the first zero, after "Log Files (*.txt)".
        EXPECT_EQ(r.filter, std::u16string(u"Log Files (*.txt)\0*.txt\0All Files\0*.*\0\0", 39));
    }
    EXPECT_EQ(Utf16ToUtf8(sheet.Text(kLogName)), log);
    EXPECT_TRUE(sheet.Enabled(kApply));
    // Written as soon as a file is chosen, before OK; the folder keeps its closing slash.
    EXPECT_EQ(Stored("LogDir"), scratch_.path().string() + "/");
    {
        sheet.Click(kPlaySound);
        ChooseFile files(u"/tmp/sounds/end.wav");
        sheet.Click(kBrowseSound);
        ASSERT_EQ(files.requests.size(), 1u);
        EXPECT_TRUE(files.requests[0].file_must_exist);
        EXPECT_FALSE(files.requests[0].save);
        EXPECT_EQ(files.requests[0].default_extension, u"wav");
    }
    EXPECT_EQ(Stored("WaveDir"), "/tmp/sounds/");
    sheet.Click(IDOK);
    EXPECT_EQ(sheet.EndCode(), kOptionsSaved);
    EXPECT_EQ(Stored("logname"), log);
    EXPECT_EQ(Stored("playsoundfile"), "/tmp/sounds/end.wav");
    a_.tracer->SettleHeldFile("");
    EXPECT_NE(FileText(log).find("Logfile opened"), std::string::npos);
}

// The exports run the sheet through the registered runner with their masks.
TEST_F(OptionSheet, TheSeamRunsTheSheetWithTheCallersMask) {
    RegisterVideoSettingDialogs();
    nolui::ScriptedRunner runner;
    int pages = 0, current = -1;
    // The step runs inside RunDialog, while the sheet is open, and copies the numbers out for the
    // checks after it. The initial 0 and -1 make those checks fail if the step never ran.
    runner.Then([&](nolui::DialogModel& d) {
        auto& sheet = dynamic_cast<COptionSheet&>(d);
        pages = sheet.PageCount();
        current = sheet.CurrentPage();
        d.Click(IDCANCEL);
    });
    DialogCall call{DialogKind::kOptionSheet};
    call.page = 1;
    // 12 is 8 + 4, two bits of the four in 15, hence two pages; page 1 is the second of them.
    call.page_mask = 12;
    EXPECT_EQ(RunDialog(call), 0);
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(current, 1);
}

}  // namespace
