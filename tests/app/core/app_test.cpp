// The application object: start-up on (a copy of) the build tree's registry, the writers of the
// first subkey that gives two, the missing or unregistered server, the options with their
// defaults, the start and end lines of the log, the order of shutdown, and the plug-in look-ups.
#include <gtest/gtest.h>

#include <cstring>

#include "AviImporters.h"
#include "QtImporters.h"
#include "NolApp.h"
#include "NolLumo.h"
#include "NolPlugins.h"
#include "NolUtilities.h"
#include "SimpleImporters.h"
#include "TemplateStore.h"
#include "fake_importer.h"
#include "lumo_test_support.h"
#include "platform/kernel.h"

namespace {

using lumo_test::Lines;
using lumo_test::ReadText;
using lumo_test::RecordingBoxes;
using lumo_test::ScopedRegistry;
using lumo_test::ScratchDir;

// Starts and stops the application under registry contents that the tests arrange first, then
// compares result codes, the pointers kept in CNol and the log text. A ScopedRegistry has to be
// alive before keys are changed, and the keys must be in place before NolInitialize, InitApp or
// ReadOptions runs, because these read them at that moment. The first test goes through the
// exports and the global nol, while the later start-up tests use a zeroed local CNol. The shutdown
// test fills a CNol with fakes that report to the shared list behind Order, and takes the sequence
// of events from there.
constexpr const char* kExporters = "SOFTWARE\\Orvane\\Veltrane Encoder\\Exporters\\Lumo";
// The default value of this key names the server's class. With the key gone, or with text that is
// no class, start-up ends with E_FAIL.
constexpr const char* kEncoder = "SOFTWARE\\Orvane\\Veltrane Encoder\\Encoders\\Lumo";
// Written under HKEY_CURRENT_USER, unlike the two keys above, which belong to HKEY_LOCAL_MACHINE.
constexpr const char* kOptions = "Software\\Orvane\\Veltrane Encoder Lumo";

// Gives the path of a numbered exporter subkey: Sub(1) is kExporters followed by "\1".
std::string Sub(int n) { return std::string(kExporters) + "\\" + std::to_string(n); }

// Stores the class as text in the key's default value, which is where start-up looks for it. A
// failed ASSERT in here leaves only this helper, so the calling test carries on and fails at its
// own checks.
void SetClass(const std::string& key, const CLSID& clsid) {
    ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, key.c_str(), "", GuidToString(clsid)),
              ERROR_SUCCESS);
}

TEST(Startup, OnTheBuildRegistryEverythingIsMadeAndLogged) {
    ScopedRegistry reg(true);
    ScratchDir dir;
    const std::string log = dir / "lumo.log";
    // Both log options are needed for a file: the switch and the name. They are written before
    // NolInitialize because the log is opened during start-up.
    ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, kOptions, "logout", 1), ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, kOptions, "logname", log), ERROR_SUCCESS);
    ASSERT_EQ(NolInitialize(), S_OK);
    EXPECT_NE(nol.serv, nullptr);
    EXPECT_NE(nol.vinfo, nullptr);
    EXPECT_NE(nol.pdn, nullptr);
    EXPECT_NE(nol.exp0, nullptr);
    EXPECT_NE(nol.exp1, nullptr);
    // The two outputs need separate writer objects; one object handed out twice would pass both
    // null checks above.
    EXPECT_NE(nol.exp0, nol.exp1);
    EXPECT_NE(nol.log, nullptr);
    EXPECT_NE(nol.prof, nullptr);
    EXPECT_EQ(Utf16ToUtf8(nol.version.name), "Veltrane Encoder Lumo");
    EXPECT_TRUE(nol.logout);
    // The first run writes the built-in templates and starts from template 0.
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, kTemplateStoreKey));
    EXPECT_EQ(std::u16string(NolGetCurrentTemplateTitle()), u"Standard");
    // A successful look-up is more than a test: it also makes the template current and loads it
    // into DefaultItem, as the title and the frame rate index 3 below show.
    EXPECT_TRUE(NolFindTemplate(u"PAL DVD"));
    EXPECT_EQ(std::u16string(NolGetCurrentTemplateTitle()), u"PAL DVD");
    EXPECT_EQ(DefaultItem.ve_frate_idx, 3);
    // The title is compared with its case. A failed look-up changes nothing, so the template found
    // before stays current.
    EXPECT_FALSE(NolFindTemplate(u"pal dvd"));
    EXPECT_EQ(std::u16string(NolGetCurrentTemplateTitle()), u"PAL DVD");
    NolTerminate();
    EXPECT_EQ(nol.serv, nullptr);
    EXPECT_EQ(nol.log, nullptr);
    EXPECT_EQ(nol.exp0, nullptr);
    EXPECT_EQ(nol.prof, nullptr);

    // The file is read only after NolTerminate, since the end line is written during shutdown.
    const auto lines = Lines(ReadText(log));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("***** Started at ", 0), 0u) << lines[0];
    // Only the length of the time stamp can be checked, not its value. Equal length means that
    // month, day and time are padded with zeros, as in 01/01 00:00:00.
    EXPECT_EQ(lines[0].size(), std::strlen("***** Started at 2026/01/01 00:00:00 *****"));
    EXPECT_EQ(lines[1], "-- Veltrane Encoder Lumo Ver.1.00.00.00");
    EXPECT_EQ(lines[2].rfind("-- SDK Version ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find(" (built at "), std::string::npos);
    // The processor line ending in " -> 3" is expected once on a machine with at least four
    // processors and not at all on a smaller one, so the test holds on both.
    const bool many = GetSystemProcessorCount() > 3;
    const size_t main_lines = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        // The prefix has 16 characters and the ending 5, together 21. A size above 21 therefore
        // demands at least one character between them, and it also keeps size() - 5 from wrapping
        // below zero.
        return l.rfind("main processor: ", 0) == 0 && l.size() > 21 &&
               l.compare(l.size() - 5, 5, " -> 3") == 0;
    });
    EXPECT_EQ(main_lines, many ? 1u : 0u);
    EXPECT_EQ(lines.back().rfind("***** Terminated at ", 0), 0u) << lines.back();
}

TEST(Startup, TheWritersComeFromTheFirstSubkeyThatGivesTwo) {
    ScopedRegistry reg(true);
    // With subkey 0 gone, the incomplete subkey 1 comes before the complete subkey 3. The search
    // has to get past both the gap and the failed pair.
    RegDeleteTree(HKEY_LOCAL_MACHINE, Sub(0).c_str());
    SetClass(Sub(1), lumo_test::CLSID_FakeOnceWriter);  // gives one writer only
    SetClass(Sub(3), CLSID_CNolExp);
    CNol app{};
    // The journal is shared by the whole process, so the number of live writers is compared with
    // its value before the start instead of with zero.
    const int before = lumo_test::FakeJournal::Get().writers_live.load();
    ASSERT_EQ(lumo::InitApp(app), S_OK);
    // The half-made pair of subkey 1 was let go.
    EXPECT_EQ(lumo_test::FakeJournal::Get().writers_made.load(), 2);
    EXPECT_EQ(lumo_test::FakeJournal::Get().writers_live.load(), before);
    ASSERT_NE(app.exp0, nullptr);
    ASSERT_NE(app.exp1, nullptr);
    lumo::TerminateApp(app);
}

TEST(Startup, WithoutWritersStartUpFails) {
    ScopedRegistry reg(true);
    RegDeleteTree(HKEY_LOCAL_MACHINE, kExporters);
    // The same object goes through two failed starts. The second call works on what the first one
    // left, which is why a failure must not leave a writer pointer behind.
    CNol app{};
    // With no exporter key there is no creation whose result could be passed on, so the general
    // failure code comes back.
    EXPECT_EQ(lumo::InitApp(app), E_FAIL);
    // Writing the value creates the deleted parent keys again. The class yields one writer and
    // fails for the second, so the result now comes from a creation and differs from the first
    // call's.
    SetClass(Sub(2), lumo_test::CLSID_FakeOnceWriter);
    EXPECT_EQ(lumo::InitApp(app), E_OUTOFMEMORY);  // the last creation's result
    EXPECT_EQ(app.exp0, nullptr);
    EXPECT_EQ(app.exp1, nullptr);
}

TEST(Startup, WithoutTheServerKeyTheWritersAreReleased) {
    ScopedRegistry reg(true);
    RegDeleteTree(HKEY_LOCAL_MACHINE, kEncoder);
    CNol app{};
    EXPECT_EQ(lumo::InitApp(app), E_FAIL);
    // The writers are made before the server, so by the time the missing key is noticed both exist
    // and have to be given back.
    EXPECT_EQ(app.exp0, nullptr);
    EXPECT_EQ(app.exp1, nullptr);
    EXPECT_EQ(app.serv, nullptr);
    // The key is there again but its text cannot be read as a class identifier. This ends with the
    // same code as a missing key, not with a class error.
    ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, kEncoder, "", "not a class"), ERROR_SUCCESS);
    EXPECT_EQ(lumo::InitApp(app), E_FAIL);
    lumo::TerminateApp(app);  // the writers made before the failing step
}

// These two replace the real rights check, so that the outcome does not depend on the account that
// runs the tests.
bool NotAdmin() { return false; }
bool Admin() { return true; }

TEST(Startup, AnUnregisteredServerForAUserWithoutRights) {
    ScopedRegistry reg(true);
    // Only the class registration is removed. The encoder key still names the server, so start-up
    // gets as far as creating it and fails there with REGDB_E_CLASSNOTREG.
    RegDeleteTree(HKEY_CLASSES_ROOT, ("CLSID\\" + GuidToString(CLSID_CNolServ)).c_str());
    // Catches message boxes for as long as it lives. It has to exist before InitApp, which reports
    // the missing registration in a box.
    RecordingBoxes boxes;
    lumo::SetAdminCheck(&NotAdmin);
    CNol app{};
    EXPECT_EQ(lumo::InitApp(app), REGDB_E_CLASSNOTREG);
    // The check is taken out before the first ASSERT that follows, because a failed ASSERT leaves
    // the test at once and later tests would inherit the replaced check.
    lumo::SetAdminCheck(nullptr);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text,
              "NolServer.dll is not registered. Please run with administrator privilege this "
              "time.");
    EXPECT_EQ(boxes.boxes()[0].caption, "");
    // The mask keeps only the icon bits, so the kind of buttons in the box does not matter here.
    EXPECT_EQ(boxes.boxes()[0].style & MB_ICONMASK, MB_ICONSTOP);
    lumo::TerminateApp(app);
}

// The install folder's server library registers itself; its name is joined as a path.
TEST(Startup, AnAdministratorRegistersTheServerFromTheInstallFolder) {
    ScopedRegistry reg(true);
    const std::string key = "CLSID\\" + GuidToString(CLSID_CNolServ);
    RegDeleteTree(HKEY_CLASSES_ROOT, key.c_str());
    // The folder is given without a separator at its end; the one before the library's name has to
    // come from the join.
    ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\Veltrane Encoder\\Clients\\Lumo",
                           "InstallPath", std::string(NOL_BINARY_DIR) + "/bin"),
              ERROR_SUCCESS);
    lumo::SetAdminCheck(&Admin);
    CNol app{};
    EXPECT_EQ(lumo::InitApp(app), S_OK);
    lumo::SetAdminCheck(nullptr);
    // The key deleted above exists again, which proves that registration took place during InitApp
    // and that the server was then created from it.
    EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, key.c_str()));
    EXPECT_NE(app.serv, nullptr);
    lumo::TerminateApp(app);
}

// ---- Options ----

struct OptionCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and made of
    // letters, digits or underscores.
    const char* name;
    // Writes the registry values of the case. It runs before ReadOptions, and check then looks at
    // the fields that were filled.
    std::function<void()> set;
    std::function<void(const CNol&)> check;
};
// Found by GoogleTest through the argument's type. A failing case is then shown by its name
// instead of as a dump of the structure's bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, AreReadWithTheirDefaults) {
    // Made without the build tree's contents, since the first case relies on the options key being
    // absent.
    ScopedRegistry reg;
    GetParam().set();
    CNol app{};
    // Called directly instead of through InitApp, so these cases need neither a server nor
    // writers.
    lumo::ReadOptions(app);
    GetParam().check(app);
}

// Both helpers create the options key if it is missing, so a single call is enough to turn the
// case without a key into one with a key.
void Dword(const char* name, DWORD v) { RegSetDword(HKEY_CURRENT_USER, kOptions, name, v); }
void Text(const char* name, const std::string& v) {
    RegSetString(HKEY_CURRENT_USER, kOptions, name, v);
}
std::string U8(const char16_t* s) { return Utf16ToUtf8(s); }

INSTANTIATE_TEST_SUITE_P(
    Values, Options,
    ::testing::Values(OptionCase{"NoKeyAtAll", [] {},
                                 [](const CNol& a) {
                                     EXPECT_EQ(U8(a.ecl_ext), "ecl");
                                     EXPECT_EQ(U8(a.m2v_ext), "mpv");
                                     EXPECT_EQ(U8(a.mpa_ext), "mpa");
                                     EXPECT_EQ(U8(a.svc_ext), "mpg");
                                     EXPECT_EQ(U8(a.vaf_ext), "vaf");
                                     EXPECT_EQ(U8(a.i32_ext), "i32");
                                     EXPECT_EQ(a.folder, 0);
                                     EXPECT_TRUE(a.avi_dec_yuy2);
                                     EXPECT_TRUE(a.use_sse2);
                                     EXPECT_FALSE(a.logout);
                                     EXPECT_EQ(a.loglevel, 1);
                                     // The bars are shown (a store that cannot be
                                     // written never gets the key); the other two stay
                                     // false without the key.
                                     EXPECT_TRUE(a.show_toolbar);
                                     EXPECT_TRUE(a.show_statusbar);
                                     EXPECT_FALSE(a.show_grid);
                                     EXPECT_FALSE(a.tc_duration);
                                 }},
                      OptionCase{"KeyWithoutValues", [] { Dword("unrelated", 1); },
                                 [](const CNol& a) {
                                     EXPECT_TRUE(a.show_toolbar);
                                     EXPECT_TRUE(a.show_statusbar);
                                     EXPECT_FALSE(a.show_grid);
                                     EXPECT_TRUE(a.tc_duration);
                                 }},
                      OptionCase{"ExtensionsFitOrFallBack",
                                 [] {
                                     // Eight characters do not fit and the default "ecl" is used,
                                     // not a shortened text. The seven characters of "sevench" are
                                     // taken whole.
                                     Text("eclext", "eightchr");
                                     Text("vinfoext", "sevench");
                                     // A number where text is expected counts as no value, so
                                     // "i32" stays.
                                     Dword("i32ext", 5);
                                 },
                                 [](const CNol& a) {
                                     EXPECT_EQ(U8(a.ecl_ext), "ecl");
                                     EXPECT_EQ(U8(a.vaf_ext), "sevench");
                                     EXPECT_EQ(U8(a.i32_ext), "i32");
                                 }},
                      OptionCase{"OutputEmptyText", [] { Text("output", ""); },
                                 [](const CNol& a) { EXPECT_EQ(a.folder, 0); }},
                      OptionCase{"OutputCurrentFolder", [] { Dword("output", 1); },
                                 [](const CNol& a) { EXPECT_EQ(a.folder, 1); }},
                      OptionCase{"OutputOtherNumber", [] { Dword("output", 7); },
                                 [](const CNol& a) { EXPECT_EQ(a.folder, 0); }},
                      OptionCase{
                          "OutputFolder", [] { Text("output", "/srv/mpeg out"); },
                          [](const CNol& a) { EXPECT_EQ(U8(a.folder_name), "/srv/mpeg out"); }},
                      OptionCase{"LogLevelLowByte", [] { Dword("loglevel", 0x103); },
                                 [](const CNol& a) { EXPECT_EQ(a.loglevel, 3); }},
                      OptionCase{"Flags",
                                 [] {
                                     Dword("usesse2", 0);
                                     // Flags are true for a number other than 1 as well: 2 still
                                     // switches this one on.
                                     Dword("poweroff", 2);
                                     Dword("viewds", 1);
                                     Dword("showgrid", 1);
                                     // This option belongs to the encoder's own key, not to
                                     // kOptions, so the Dword helper cannot write it.
                                     RegSetDword(HKEY_CURRENT_USER,
                                                 "Software\\Orvane\\Veltrane Encoder",
                                                 "qtreadmethod", 1);
                                 },
                                 [](const CNol& a) {
                                     EXPECT_FALSE(a.use_sse2);
                                     EXPECT_TRUE(a.power_off);
                                     EXPECT_TRUE(a.view_ds);
                                     EXPECT_TRUE(a.show_grid);
                                     EXPECT_TRUE(a.use_GetMovieNextInterestingTime);
                                 }},
                      OptionCase{"LongTexts",
                                 [] {
                                     // The limit lies between these two lengths: 259 characters
                                     // are taken whole, while 260 leave the field empty instead of
                                     // cutting the text.
                                     Text("logname", std::string(259, 'l'));
                                     Text("playsoundfile", std::string(260, 's'));
                                 },
                                 [](const CNol& a) {
                                     EXPECT_EQ(U8(a.logname), std::string(259, 'l'));
                                     EXPECT_EQ(U8(a.wavfile_name), "");
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Startup, LogOutWithoutALogNameOpensNoFile) {
    ScopedRegistry reg(true);
    ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, kOptions, "logout", 1), ERROR_SUCCESS);
    CNol app{};
    // Capturing begins before InitApp and ends after TerminateApp, so that the start line is
    // caught when it goes to standard output for want of a file.
    testing::internal::CaptureStdout();
    ASSERT_EQ(lumo::InitApp(app), S_OK);
    // The switch was on in the registry but is cleared when no log name goes with it. Start-up
    // itself still succeeds.
    EXPECT_FALSE(app.logout);
    lumo::TerminateApp(app);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("***** Started at "), std::string::npos);
}

// ---- Shutdown order ----

std::vector<std::string>& Order() {
    static std::vector<std::string> order;
    return order;
}

// Common base of the fakes. Its destructor writes the release entry, so an entry means that the
// last reference was given up, not merely that Release was called.
template <class Derived, class I>
class Recorded : public ComObject<Derived, I> {
  public:
    // Only the pointer is kept, and the destructor still reads it, so the text must outlive the
    // object. The string literals used below do.
    explicit Recorded(const char* name) : name_(name) {}
    ~Recorded() override { Order().push_back(std::string("release ") + name_); }
    void* GetInterface(REFIID) { return nullptr; }

  protected:
    const char* name_;
};

class FakeTrace final : public Recorded<FakeTrace, INolTrace> {
  public:
    FakeTrace() : Recorded("log") {}
    HRESULT STDMETHODCALLTYPE OpenFile(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CloseFile() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Error(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Warning(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Trace(int, BSTR text) override {
        // The first 19 characters are exactly "***** Terminated at". Cutting there drops the time
        // stamp, which would differ on every run.
        Order().push_back("trace " + BstrToUtf8(text).substr(0, 19));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTraceLevel(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTraceLevel(LONG*) override { return S_OK; }
};

class FakeExp final : public Recorded<FakeExp, INolExp> {
  public:
    explicit FakeExp(const char* name) : Recorded(name) {}
    HRESULT STDMETHODCALLTYPE Open(BSTR, LONG, LONG, LONG, LONG, LONG, LONG) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close2(unsigned char*, LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Allocate(LONG, unsigned char**) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Commit(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Commit2(LONG, LONG, LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE MarkClose() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTracer(INolTrace*) override { return S_OK; }
};

class FakeServ final : public Recorded<FakeServ, INolServ> {
  public:
    FakeServ() : Recorded("serv") {}
    HRESULT STDMETHODCALLTYPE GetVersion(NolVersion*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Initialize(int, int, int, int) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Terminate() override {
        // Recorded apart from the release, so the test can tell stopping the server from letting
        // it go.
        Order().push_back("terminate serv");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InitParam(NolParam*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CheckParam(NolParam*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Open(NolParam*, I32State*, BSTR, BSTR, BSTR, BSTR, INolImp*, INolExp*,
                                   INolExp*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Run() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SeekVideo(INolImp*, LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FinalizeSVCD() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTracer(INolTrace*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetProfiler(INolProfile*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE hasSSE2() override { return S_OK; }
};

class FakeProfile final : public Recorded<FakeProfile, INolProfile> {
  public:
    FakeProfile() : Recorded("prof") {}
    HRESULT STDMETHODCALLTYPE InitProfile() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetFrameRateIndex(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FrameRead() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE StreamReadBegin() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE StreamReadEnd() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DecompressBegin() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DecompressEnd() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBegin() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeEnd() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeinterlaceBegin() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeinterlaceEnd() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ColorSpaceConvertBegin() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ColorSpaceConvertEnd() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetResult(ProfileResult*) override { return S_OK; }
};

template <class T, class I, class... A>
I* Held(A... a) {
    T* t = new T(a...);
    t->AddRef();
    return t;
}

TEST(Shutdown, TheEndLineThenTheServerThenEveryInterfaceInOrder) {
    CNol app{};
    app.serv = Held<FakeServ, INolServ>();
    app.exp0 = Held<FakeExp, INolExp>("exp0");
    app.exp1 = Held<FakeExp, INolExp>("exp1");
    app.log = Held<FakeTrace, INolTrace>();
    app.prof = Held<FakeProfile, INolProfile>();
    lumo::TerminateApp(app);
    // The end line comes first, while the log is still alive. The server is stopped before the
    // writers go, and the log outlasts both the writers and the server.
    EXPECT_EQ(Order(), (std::vector<std::string>{"trace ***** Terminated at", "terminate serv",
                                                 "release exp1", "release exp0", "release serv",
                                                 "release log", "release prof"}));
    EXPECT_EQ(app.serv, nullptr);
    EXPECT_EQ(app.exp0, nullptr);
    EXPECT_EQ(app.log, nullptr);
    lumo::TerminateApp(app);  // nothing left: nothing happens
    // Seven entries are still there after the second call, so neither another end line nor another
    // stop was recorded. The cleared pointers make repeated shutdown harmless.
    EXPECT_EQ(Order().size(), 7u);
}

// ---- Plug-in look-ups ----

TEST(Plugins, ClassesByExtension) {
    ScopedRegistry reg(true);
    CLSID c{};
    // The extension is matched without regard to case, and the paths here use both kinds of
    // separator.
    EXPECT_EQ(nolplugins::LookupImporterClsid("/clips/Take.AVI", &c), 0);
    EXPECT_EQ(c, CLSID_CNolAVI2);
    EXPECT_EQ(nolplugins::LookupImporterClsid("C:\\clips\\tone.wav", &c), 0);
    EXPECT_EQ(c, CLSID_CNolWav);
    // The dot belongs to the folder, so this name has no extension. The class left over from the
    // look-up before must be cleared as well, which the next line checks.
    EXPECT_EQ(nolplugins::LookupImporterClsid("/a.b/noext", &c), -1);
    EXPECT_EQ(c, CLSID{});
    EXPECT_EQ(nolplugins::LookupImporterClsid("clip.xyz", &c), -1);
    EXPECT_EQ(nolplugins::LookupPlayerClsid("clip.avi", &c), 0);
    EXPECT_EQ(c, CLSID_CNolAVI2Play);
    EXPECT_EQ(nolplugins::LookupPlayerClsid("clip.mp4", &c), 0);
    EXPECT_EQ(c, CLSID_CNolQTPlay7);
    EXPECT_EQ(nolplugins::LookupPlayerClsid("tone.wav", &c), -1);  // sound has no player
    // Adds an importer whose text is no class. The look-up then answers 13, which tells an
    // unusable entry from the -1 of an extension that is not registered.
    ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\Veltrane Encoder\\Importers\\bad",
                           "", "not-a-class"),
              ERROR_SUCCESS);
    EXPECT_EQ(nolplugins::LookupImporterClsid("x.bad", &c), 13);
    EXPECT_EQ(c, CLSID{});
    // A value of the wrong type is answered in the same way as unreadable text.
    ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\Veltrane Encoder\\Importers\\num",
                          "", 5),
              ERROR_SUCCESS);
    EXPECT_EQ(nolplugins::LookupImporterClsid("x.num", &c), 13);
    // An overlong extension of 100 letters is answered like an unknown one.
    EXPECT_EQ(nolplugins::LookupImporterClsid("x." + std::string(100, 'e'), &c), -1);
}

}  // namespace
