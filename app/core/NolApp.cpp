// The application object `nol`, start-up and shutdown.
#include "NolApp.h"

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "Dialogs.h"
#include "EncodeDialogs.h"
#include "NolTemplates.h"
#include "NolTrace2.h"
#include "NolUtilities.h"
#include "platform/comobj.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/ports.h"
#ifdef NOL_HAVE_ANALYSIS_TOOLS
#include "ToolHooks.h"
#endif
#ifdef NOL_HAVE_VIDEO_SETTINGS
#include "OptionSheet.h"
#include "SettingHooks.h"
#include "VideoSettings.h"
#endif

CNol nol{};

namespace lumo {
namespace {

std::atomic<AdminCheck> g_admin_check{nullptr};

bool UserIsAdmin() {
    AdminCheck check = g_admin_check.load(std::memory_order_acquire);
    return check ? check() : IsUserAdmin();
}

template <class T>
void ReleaseInto(T*& p) {
    if (T* q = p) {
        p = nullptr;
        q->Release();
    }
}

// The default value of an HKLM key as a class identifier: S_OK; E_FAIL when it is missing or
// not a braced class identifier; the registry's error when the key does not open.
HRESULT ReadClassOfKey(HKEY key, CLSID* clsid) {
    std::string text;
    if (RegGetString(key, nullptr, "", &text) != ERROR_SUCCESS || text.empty() || text[0] != '{' ||
        !GuidFromString(text, clsid))
        return E_FAIL;
    return S_OK;
}

// Step 1: two writers of the first class under Exporters\Lumo\0..9 that gives both.
HRESULT CreateWriters(CNol& app) {
    HRESULT result = E_FAIL;
    for (int n = 0; n <= 9; ++n) {
        char name[160];
        std::snprintf(name, sizeof name, "%s\\%d", kExportersKey, n);
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        CLSID clsid{};
        if (SUCCEEDED(ReadClassOfKey(key, &clsid))) {
            result = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_INolExp,
                                      reinterpret_cast<void**>(&app.exp0));
            if (result == S_OK)
                result = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_INolExp,
                                          reinterpret_cast<void**>(&app.exp1));
        }
        RegCloseKey(key);
        if (result == S_OK) return S_OK;
        // A half-made pair is released before the next subkey is tried.
        ReleaseInto(app.exp1);
        ReleaseInto(app.exp0);
    }
    return result;
}

// Registers the server library found in the install folder (administrators only).
void RegisterServerLibrary() {
    std::string folder;
    if (RegGetString(HKEY_LOCAL_MACHINE, kClientKey, "InstallPath", &folder) != ERROR_SUCCESS ||
        folder.empty() || Utf8ToUtf16(folder).size() > 512)
        return;
    // The library's name is joined to the folder as a path.
    const std::string path = (std::filesystem::path(folder) / kServerLibrary).string();
    if (HMODULE module = LoadLibrary(path.c_str())) {
        if (auto reg =
                reinterpret_cast<DllRegisterServerFn>(GetProcAddress(module, "DllRegisterServer")))
            reg();
        FreeLibrary(module);
    }
}

// Step 2: the encoder server of Encoders\Lumo.
HRESULT CreateServer(CNol& app) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kEncoderKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        ReleaseInto(app.exp0);
        ReleaseInto(app.exp1);
        return E_FAIL;
    }
    CLSID clsid{};
    HRESULT hr = ReadClassOfKey(key, &clsid);
    RegCloseKey(key);
    if (FAILED(hr)) return hr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_INolServ,
                          reinterpret_cast<void**>(&app.serv));
    if (hr != REGDB_E_CLASSNOTREG) return hr;
    if (!UserIsAdmin()) {
        nolui::MessageBox(nolui::GetActiveWindow(),
                          u"NolServer.dll is not registered. Please run with administrator "
                          u"privilege this time.",
                          u"", MB_ICONSTOP);
        return REGDB_E_CLASSNOTREG;
    }
    RegisterServerLibrary();
    return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_INolServ,
                            reinterpret_cast<void**>(&app.serv));
}

std::string LocalTime(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[128];
    if (std::strftime(text, sizeof text, format, &tm) == 0) text[0] = 0;
    return text;
}

std::string Narrow(const char16_t* s) { return Utf16ToUtf8(s); }

// A text option: taken when it is a string that fits the member with its terminator.
void ReadText(HKEY key, const char* name, char16_t* member, size_t chars, const char16_t* def) {
    u16copy(member, chars, def);
    if (!key) return;
    DWORD type = REG_NONE;
    DWORD bytes = 0;
    if (RegQueryValueEx(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        return;
    std::string value;
    if (RegGetString(key, nullptr, name, &value) != ERROR_SUCCESS) return;
    const std::u16string wide = Utf8ToUtf16(value);
    if (wide.size() + 1 > chars) return;
    u16copy(member, chars, wide);
}

bool ReadFlag(HKEY key, const char* name, bool def) {
    return ReadRegDword(key, name, def ? 1 : 0) != 0;
}

// "output": DWORD 0 or 1 (the folder mode), or text (a folder; empty: mode 0).
void ReadFolder(HKEY key, CNol& app) {
    std::memset(app.folder_name, 0, sizeof app.folder_name);
    app.folder = NOL_FOLDER_OF_SOURCE;
    if (!key) return;
    DWORD type = REG_NONE;
    DWORD bytes = 0;
    if (RegQueryValueEx(key, "output", nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return;
    if (type == REG_DWORD) {
        // Only the two modes are taken; any other number keeps the default.
        const DWORD mode = ReadRegDword(key, "output", 0);
        app.folder = mode == 1 ? NOL_FOLDER_CURRENT : NOL_FOLDER_OF_SOURCE;
    } else if (type == REG_SZ) {
        ReadText(key, "output", app.folder_name, 260, u"");
    }
}

}  // namespace

AdminCheck SetAdminCheck(AdminCheck check) {
    return g_admin_check.exchange(check, std::memory_order_acq_rel);
}

void TraceLine(const CNol& app, int level, const std::string& text) {
    if (!app.log) return;
    Bstr b(text);
    app.log->Trace(level, b.get());
}

void ReadOptions(CNol& app) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        key = nullptr;
    ReadText(key, "eclext", app.ecl_ext, EXT_SIZE, u"ecl");
    ReadText(key, "video2ext", app.m2v_ext, 8, u"mpv");
    ReadText(key, "video1ext", app.m1v_ext, 8, u"mpv");
    ReadText(key, "audioext", app.mpa_ext, 8, u"mpa");
    ReadText(key, "programext", app.m2p_ext, 8, u"mpg");
    ReadText(key, "systemext", app.m1p_ext, 8, u"mpg");
    ReadText(key, "svcdext", app.svc_ext, 8, u"mpg");
    ReadText(key, "vcdext", app.vcd_ext, 8, u"mpg");
    ReadText(key, "vinfoext", app.vaf_ext, 8, u"vaf");
    ReadText(key, "i32ext", app.i32_ext, 8, u"i32");
    ReadText(key, "logname", app.logname, 260, u"");
    ReadFolder(key, app);
    ReadText(key, "playsoundfile", app.wavfile_name, 260, u"");
    app.avi_dec_yuy2 = ReadFlag(key, "avidecyuy2", true);
    app.use_sse2 = ReadFlag(key, "usesse2", true);
    app.power_off = ReadFlag(key, "poweroff", false);
    app.play_snd = ReadFlag(key, "playsound", false);
    app.view_tv = ReadFlag(key, "viewtv", false);
    app.view_ds = ReadFlag(key, "viewds", false);
    app.logout = ReadFlag(key, "logout", false);
    app.loglevel = static_cast<int8_t>(ReadRegDword(key, "loglevel", 1) & 0xFF);
    // The toolbar and the status bar are shown when the key cannot be opened (a settings store
    // that cannot be written never gets it, and a window without them has no way to say so);
    // without the key the grid and timecode lengths stay false.
    app.show_toolbar = ReadFlag(key, "showtoolbar", true);
    app.show_statusbar = ReadFlag(key, "showstatusbar", true);
    if (key) {
        app.show_grid = ReadFlag(key, "showgrid", false);
        app.tc_duration = ReadFlag(key, "tcduration", true);
        RegCloseKey(key);
    }
    // The reading method of the movie library.
    HKEY suite = nullptr;
    app.use_GetMovieNextInterestingTime = false;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kSuiteUserKey, 0, KEY_READ, &suite) == ERROR_SUCCESS) {
        app.use_GetMovieNextInterestingTime = ReadRegDword(suite, "qtreadmethod", 0) != 0;
        RegCloseKey(suite);
    }
    // A folder text whose first character is zero is the source's folder.
    if (app.folder != NOL_FOLDER_OF_SOURCE && app.folder != NOL_FOLDER_CURRENT &&
        app.folder_name[0] == 0)
        app.folder = NOL_FOLDER_OF_SOURCE;
}

HRESULT InitApp(CNol& app) {
    HRESULT hr = CreateWriters(app);
    if (hr != S_OK) return hr;
    hr = CreateServer(app);
    if (FAILED(hr)) return hr;
    hr = app.serv->QueryInterface(IID_INolVinfo, reinterpret_cast<void**>(&app.vinfo));
    if (FAILED(hr)) return hr;
    hr = app.serv->QueryInterface(IID_INolPdnFile, reinterpret_cast<void**>(&app.pdn));
    if (FAILED(hr)) return hr;
    hr = CoCreateInstance(CLSID_CNolTrace2, nullptr, CLSCTX_ALL, IID_INolTrace,
                          reinterpret_cast<void**>(&app.log));
    if (FAILED(hr)) return hr;
    hr = CoCreateInstance(CLSID_CNolProfile, nullptr, CLSCTX_ALL, IID_INolProfile,
                          reinterpret_cast<void**>(&app.prof));
    if (FAILED(hr)) return hr;

    app.serv->GetVersion(&app.version);
    app.serv->SetTracer(app.log);
    app.serv->SetProfiler(app.prof);
    app.exp0->SetTracer(app.log);
    app.exp1->SetTracer(app.log);

    LoadTemplatesAtStartup();

    // The icons come with the views (no resources here): the handles stay null.
    ReadOptions(app);

    if (app.logname[0] == 0) app.logout = false;
    if (app.logout) {
        // Checked against the session's files before its first line is written.
        if (auto* tracer = dynamic_cast<CNolTrace2*>(app.log)) {
            tracer->OpenFileLater(Utf16ToUtf8(std::u16string_view(app.logname)));
        } else {
            Bstr name(app.logname);
            app.log->OpenFile(name.get());
        }
    }
    app.log->SetTraceLevel(app.loglevel);

    TraceLine(app, 1, LocalTime("***** Started at %Y/%m/%d %H:%M:%S *****"));
    char line[512];
    std::snprintf(line, sizeof line, "-- %s Ver.%d.%02d.%02d.%02d",
                  Narrow(app.version.name).c_str(), int(app.version.versionMS >> 16),
                  int(app.version.versionMS & 0xFFFF), int(app.version.versionLS >> 16),
                  int(app.version.versionLS & 0xFFFF));
    TraceLine(app, 1, line);
    std::snprintf(line, sizeof line, "-- SDK Version %s (built at %s %s)",
                  Narrow(app.version.sdk_version).c_str(),
                  Narrow(app.version.sdk_build_date).c_str(),
                  Narrow(app.version.sdk_build_time).c_str());
    TraceLine(app, 1, line);

    // The themed drawing of image buttons is always available here.
    app.is_XP_or_later = true;

    if (GetSystemProcessorCount() > 3) {
        const DWORD before = SetThreadIdealProcessor(GetCurrentThread(), 3);
        std::snprintf(line, sizeof line, "main processor: %d -> 3", static_cast<int>(before));
        TraceLine(app, 1, line);
    }

    return app.serv->Initialize(2, app.use_sse2 ? 1 : 0, 0, 0);
}

void TerminateApp(CNol& app) {
    NolSettleLog(nullptr, 0, nullptr);
    TraceLine(app, 1, LocalTime("***** Terminated at %Y/%m/%d %H:%M:%S *****"));
    if (app.serv) app.serv->Terminate();
    ReleaseInto(app.exp1);
    ReleaseInto(app.exp0);
    ReleaseInto(app.pdn);
    ReleaseInto(app.vinfo);
    ReleaseInto(app.serv);
    ReleaseInto(app.log);
    ReleaseInto(app.prof);
}

}  // namespace lumo

HRESULT NolInitialize() {
    // The movie library needs no start here; the locale of every category from the system.
    std::setlocale(LC_ALL, "");
    lumo::RegisterCoreDialogs();
    lumo::RegisterSettingDialogs();
    lumo::RegisterEncodeDialogs();
#ifdef NOL_HAVE_VIDEO_SETTINGS
    lumo::RegisterVideoSettingDialogs();
    // "Advanced..." of the setting dialogs opens the video settings over the working item.
    lumo::SettingHooks hooks = lumo::SetSettingHooks({});
    hooks.video_settings = [](JobItem& item, HWND owner) {
        return lumo::RunVideoSettings(item, owner);
    };
    lumo::SetSettingHooks(std::move(hooks));
#endif
#ifdef NOL_HAVE_ANALYSIS_TOOLS
    // The picture settings and chapter list (and the other tools) over the working item.
    lumo::InstallAnalysisTools();
#endif
    return lumo::InitApp(nol);
}

void NolTerminate() {
    lumo::ReleaseDefaultItemSources();
    lumo::TerminateApp(nol);
}
