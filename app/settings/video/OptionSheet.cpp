// OptionSheet.cpp - the option sheet and its four pages.
#include "OptionSheet.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "FieldText.h"
#include "NolApp.h"
#include "NolDialogs.h"
#include "NolTrace2.h"
#include "NolUtilities.h"
#include "TemplateList.h"
#include "VideoSettings.h"
#include "platform/com.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/modal.h"
#include "platform/ui/ports.h"

namespace lumo {

using namespace option_id;

namespace {

// Runs a sheet of up to four option pages that edit the application object and store the values
// under HKCU. A page is loaded from that object when it is first shown, and applying copies the
// controls back and writes the registry. The sheet finds the page owning a control id and passes
// commands and focus losses on to it, and it keeps the list of edited text fields that some pages
// consult. Applying skips pages that were not shown, because their controls were not loaded. This
// lock guards the two replaceable ports below.
std::mutex g_ports_lock;
FolderChooser g_folder_chooser;
WallClock g_clock = nullptr;

// Hands out a copy so that the chooser runs with the lock released; a chooser dialog may stay open
// for long, and it could otherwise block whoever installs another.
FolderChooser FolderChooserNow() {
    std::lock_guard<std::mutex> g(g_ports_lock);
    return g_folder_chooser;
}

// The installed clock is called with the lock held, so it must not call SetOptionClock or
// SetFolderChooser itself, which would lock the same mutex twice. Without one, the system time is
// used.
std::time_t Now() {
    std::lock_guard<std::mutex> g(g_ports_lock);
    return g_clock ? g_clock() : std::time(nullptr);
}

std::u16string Narrowed(const char* key) { return Utf8ToUtf16(key); }

// Builds the double-terminated list that Windows-style file dialogs take: each part ends with a
// NUL and one more NUL ends the list. The parts are label and pattern in turn, so {"All Files",
// "*.*"} becomes "All Files\0*.*\0\0".
std::u16string FilterOf(std::initializer_list<std::u16string_view> parts) {
    std::u16string f;
    for (std::u16string_view p : parts) {
        f += p;
        f.push_back(u'\0');
    }
    f.push_back(u'\0');
    return f;
}

// The folder part of a chosen file's path.
std::u16string FolderOf(const nolui::OpenFileResult& r) {
    // The separator stays on the result: "/logs/a.txt" with file_offset 6 gives "/logs/". The
    // offset is capped at the path's length, so substr cannot be asked for more than there is.
    return r.path.substr(0, std::min(r.file_offset, r.path.size()));
}

// A key of the options, opened for writing (created when missing).
class OptionsKey {
  public:
    // A failed open is kept in status_ and leaves key_ null, which turns the write calls into
    // no-ops; callers can therefore write without checking and ask for the outcome at the end.
    // Only the pointer to the path is kept, so the text must outlive this object.
    explicit OptionsKey(const char* path) : path_(path) {
        status_ =
            RegCreateKeyEx(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &key_, nullptr);
        if (status_ != ERROR_SUCCESS) key_ = nullptr;
    }
    ~OptionsKey() {
        if (key_) RegCloseKey(key_);
    }
    // Copying is barred because two owners would close the same handle twice.
    OptionsKey(const OptionsKey&) = delete;
    OptionsKey& operator=(const OptionsKey&) = delete;

    // The values may be taken: the key is open, or the settings store cannot be written at all
    // (the store said so in its box, once): the values then hold until the program ends.
    bool open() const { return key_ != nullptr || StoreCannotSave(); }
    void Dword(const char* name, DWORD value) {
        if (!key_) return;
        Keep(RegSetValueEx(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                           sizeof value));
    }
    void Text(const char* name, const std::u16string& value) {
        if (!key_) return;
        const std::string narrow = Utf16ToUtf8(value);
        // The size counts the terminating NUL, as REG_SZ data expects, so "txt" is stored as four
        // bytes.
        Keep(RegSetValueEx(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(narrow.c_str()),
                           DWORD(narrow.size() + 1)));
    }
    // The first failure, 0 when every step succeeded.
    LSTATUS status() const { return status_; }
    // Every value written, or none could be because the store cannot be written (said by the
    // store itself, once).
    bool Kept() const { return status_ == ERROR_SUCCESS || StoreCannotSave(); }
    // The warning of a failure, naming the key.
    std::u16string Failure() const {
        return u"The options could not be saved in HKEY_CURRENT_USER\\" + Narrowed(path_) + u":\n" +
               Utf8ToUtf16(GetSystemErrorText(DWORD(status_)));
    }

  private:
    // A failure of the store's folder, which the store reports itself (in a box, once).
    bool StoreCannotSave() const {
        // These codes make Kept() true, so a full disk lets a page apply successfully and its
        // values stay in force in memory without a second warning from the sheet. Any other
        // failure is left for the page to report.
        switch (status_) {
            case ERROR_WRITE_PROTECT:
            case ERROR_ACCESS_DENIED:
            case ERROR_DISK_FULL:
                return true;
            default:
                return false;
        }
    }
    // The first failure sticks, so a later write that succeeds cannot hide it and Failure() names
    // the original cause.
    void Keep(LSTATUS st) {
        if (status_ == ERROR_SUCCESS) status_ = st;
    }
    const char* path_;
    HKEY key_ = nullptr;
    LSTATUS status_ = ERROR_SUCCESS;
};

// Any folder value other than the two special codes means that folder_name holds the path.
bool FolderIsName(const CNol& app) {
    return app.folder != NOL_FOLDER_OF_SOURCE && app.folder != NOL_FOLDER_CURRENT;
}

// "output" as the folder value stands.
void WriteFolder(OptionsKey& key, const CNol& app) {
    // The same registry value is a string for a named folder and a number for the two special
    // codes, so whoever reads it has to look at the type.
    if (FolderIsName(app))
        key.Text("output", app.folder_name);
    else
        key.Dword("output", DWORD(app.folder));
}

}  // namespace

void SetFolderChooser(FolderChooser chooser) {
    std::lock_guard<std::mutex> g(g_ports_lock);
    g_folder_chooser = std::move(chooser);
}

// The previous clock is returned so that a caller can put it back; null selects the system time.
WallClock SetOptionClock(WallClock clock) {
    std::lock_guard<std::mutex> g(g_ports_lock);
    WallClock old = g_clock;
    g_clock = clock;
    return old;
}

// ---- Pages ----

class OptionPageModel {
  public:
    // The page keeps references to the sheet and its application object. The sheet owns its pages,
    // so both stay valid for as long as a page is used.
    explicit OptionPageModel(COptionSheet& sheet) : sheet_(sheet), app_(sheet.app()) {}
    virtual ~OptionPageModel() = default;
    virtual OptionPage Kind() const = 0;
    virtual void Load() = 0;
    virtual void Command(int /*id*/) {}
    // An edit of the page left with its modify flag set.
    virtual void FocusLost(int /*id*/) {}
    // Stores the page; false after a failure was reported.
    virtual bool Apply() = 0;
    // Set by ShowPage just before Load runs. Until then the controls hold no settings, and
    // applying them would overwrite good values with blanks.
    bool built = false;
    bool changed = false;

  protected:
    COptionSheet& sheet_;
    CNol& app_;
};

namespace {

class CInput final : public OptionPageModel {
  public:
    using OptionPageModel::OptionPageModel;
    OptionPage Kind() const override { return kInputPage; }
    void Load() override {
        sheet_.SetChecked(kYuy2, app_.avi_dec_yuy2);
        sheet_.SetChecked(kConstantRate, app_.use_GetMovieNextInterestingTime);
    }
    void Command(int id) override { sheet_.MarkChanged(id); }
    bool Apply() override {
        bool ok = true;
        {
            // The inner block closes this key before the next one is opened. The two check boxes
            // live under different keys, and each is taken over only if its own key may be used,
            // so a failure on one does not hold back the other.
            OptionsKey key(kProductKey);
            if (key.open()) {
                app_.avi_dec_yuy2 = sheet_.Checked(kYuy2);
                key.Dword("avidecyuy2", app_.avi_dec_yuy2 ? 1 : 0);
            }
            // Report stands on the left of && so that it runs, and warns, whatever the earlier
            // result was.
            ok = Report(key) && ok;
        }
        OptionsKey family(kSuiteUserKey);
        if (family.open()) {
            app_.use_GetMovieNextInterestingTime = sheet_.Checked(kConstantRate);
            family.Dword("qtreadmethod", app_.use_GetMovieNextInterestingTime ? 1 : 0);
        }
        return Report(family) && ok;
    }

  private:
    bool Report(const OptionsKey& key) {
        if (key.Kept()) return true;
        sheet_.Warn(key.Failure());
        return false;
    }
};

class COutput final : public OptionPageModel {
  public:
    using OptionPageModel::OptionPageModel;
    OptionPage Kind() const override { return kOutputPage; }
    // All three radio buttons are derived from the one folder value. The path field is filled and
    // live only when a folder is named.
    void Load() override {
        const bool named = FolderIsName(app_);
        sheet_.SetChecked(kSameFolder, app_.folder == NOL_FOLDER_OF_SOURCE);
        sheet_.SetChecked(kCurrentFolder, app_.folder == NOL_FOLDER_CURRENT);
        sheet_.SetChecked(kFolderBelow, named);
        sheet_.SetText(kFolder, named ? std::u16string(app_.folder_name) : u"");
        sheet_.Enable(kFolder, named);
        sheet_.Enable(kBrowseFolder, named);
    }
    void Command(int id) override {
        switch (id) {
            case kSameFolder:
            case kCurrentFolder:
            case kFolderBelow:
                sheet_.Enable(kFolder, id == kFolderBelow);
                sheet_.Enable(kBrowseFolder, id == kFolderBelow);
                sheet_.MarkChanged(id);
                break;
            case kBrowseFolder:
                Browse();
                break;
            default:
                break;
        }
    }
    // The typed name is replaced by its full path before it is compared, so another spelling of
    // the folder already stored does not count as a change.
    void FocusLost(int id) override {
        if (id != kFolder) return;
        std::string refusal;
        const std::u16string full = FullPathOf(sheet_.Text(kFolder), &refusal);
        // A name that cannot be taken stays as typed: Apply says why.
        if (!refusal.empty()) return;
        sheet_.SetText(kFolder, full);
        if (full != Stored()) sheet_.MarkChanged(id);
    }
    bool Apply() override {
        if (sheet_.Checked(kSameFolder)) {
            app_.folder = NOL_FOLDER_OF_SOURCE;
        } else if (sheet_.Checked(kCurrentFolder)) {
            app_.folder = NOL_FOLDER_CURRENT;
        } else {
            // The name is checked before the application object is touched, so a refused one
            // leaves the previous folder in force. An empty name is not an error and falls back to
            // the current folder.
            std::string refusal;
            const std::u16string full = FullPathOf(sheet_.Text(kFolder), &refusal);
            if (!refusal.empty()) {
                sheet_.Warn(Utf8ToUtf16(refusal));
                return false;
            }
            std::memset(app_.folder_name, 0, sizeof app_.folder_name);
            if (full.empty())
                app_.folder = NOL_FOLDER_CURRENT;
            else
                u16copy(app_.folder_name, 260, full);
        }
        OptionsKey key(kProductKey);
        WriteFolder(key, app_);
        if (key.Kept()) return true;
        sheet_.Warn(key.Failure());
        return false;
    }

  private:
    std::u16string Stored() const {
        return FolderIsName(app_) ? std::u16string(app_.folder_name) : u"";
    }
    // Without an installed chooser the button does nothing. Cancelling, or picking the folder
    // already stored, leaves the field as it was.
    void Browse() {
        FolderChooser choose = FolderChooserNow();
        if (!choose) return;
        const std::optional<std::u16string> folder =
            choose(sheet_.Window(), u"Specify output folder.", sheet_.Text(kFolder));
        if (!folder || *folder == Stored()) return;
        sheet_.SetText(kFolder, *folder);
        sheet_.SetModified(kFolder);
    }
};

class CExtensions final : public OptionPageModel {
  public:
    using OptionPageModel::OptionPageModel;
    OptionPage Kind() const override { return kExtensionsPage; }
    // Maps a control id to the buffer it edits. ValueName and COptionSheet::FieldLabel index their
    // tables by the same ids, so a new extension has to be inserted at the same position in all
    // three.
    static char16_t* Field(CNol& app, int id) {
        switch (id) {
            case 1010:
                return app.ecl_ext;
            case 1011:
                return app.m2v_ext;
            case 1012:
                return app.m1v_ext;
            case 1013:
                return app.m2p_ext;
            case 1014:
                return app.m1p_ext;
            case 1015:
                return app.mpa_ext;
            case 1016:
                return app.vcd_ext;
            case 1017:
                return app.svc_ext;
            default:
                return app.vaf_ext;
        }
    }
    // The id must lie between kFirstExtension and kLastExtension; the table is indexed without a
    // check.
    static const char* ValueName(int id) {
        static const char* const names[] = {"eclext",     "video2ext", "video1ext",
                                            "programext", "systemext", "audioext",
                                            "vcdext",     "svcdext",   "vinfoext"};
        return names[id - kFirstExtension];
    }
    void Load() override {
        for (int id = kFirstExtension; id <= kLastExtension; ++id)
            sheet_.SetText(id, Field(app_, id));
    }
    // Typing the stored text back clears the edit mark, so Apply then passes over this field. The
    // Apply button stays enabled once something has enabled it.
    void FocusLost(int id) override {
        if (sheet_.Text(id) != Field(app_, id))
            sheet_.MarkChanged(id);
        else
            sheet_.ClearModified(id);
    }
    // The key is tested before any field is read, so when it cannot be used all extensions keep
    // their values. After that only fields that are both edited and different are copied and
    // written, with the text cut to the seven characters the edit field allows.
    bool Apply() override {
        OptionsKey key(kProductKey);
        if (!key.open()) {
            sheet_.Warn(key.Failure());
            return false;
        }
        for (int id = kFirstExtension; id <= kLastExtension; ++id) {
            const std::u16string text = sheet_.Text(id).substr(0, 7);
            if (!sheet_.Modified(id) || text == Field(app_, id)) continue;
            u16copy(Field(app_, id), EXT_SIZE, text);
            key.Text(ValueName(id), text);
            sheet_.ClearModified(id);
        }
        if (key.Kept()) return true;
        sheet_.Warn(key.Failure());
        return false;
    }
};

class COption final : public OptionPageModel {
  public:
    using OptionPageModel::OptionPageModel;
    OptionPage Kind() const override { return kMiscPage; }
    void Load() override {
        sheet_.SetChecked(kLogfile, app_.logout);
        EnableLog(app_.logout);
        sheet_.SetText(kLogName, app_.logname);
        sheet_.SetText(kLogLevel, Utf8ToUtf16(std::to_string(int(app_.loglevel))));
        sheet_.SetChecked(kShutdown, app_.power_off);
        sheet_.SetText(kSoundFile, app_.wavfile_name);
        // Sound without a file cannot be played, so the option is switched off before the check
        // box and its dependent fields are set from it.
        if (app_.wavfile_name[0] == 0) app_.play_snd = false;
        sheet_.SetChecked(kPlaySound, app_.play_snd);
        EnableSound(app_.play_snd);
        sheet_.SetChecked(kUseSse2, app_.use_sse2);
    }
    void Command(int id) override {
        switch (id) {
            case kLogfile:
                EnableLog(sheet_.Checked(kLogfile));
                // Compared with the running state, so clicking back to it adds no new mark, though
                // a mark from the first click remains.
                if (sheet_.Checked(kLogfile) != app_.logout) sheet_.MarkChanged(id);
                break;
            case kPlaySound:
                EnableSound(sheet_.Checked(kPlaySound));
                sheet_.MarkChanged(id);
                break;
            case kShutdown:
                sheet_.MarkChanged(id);
                break;
            case kBrowseLog:
                BrowseLog();
                break;
            case kBrowseSound:
                BrowseSound();
                break;
            default:
                break;
        }
    }
    // File names are made absolute first and then compared with the stored ones. A refused name
    // returns with its edit mark still set, which Apply needs: it looks at the sound file only
    // while that mark is there. The log level is compared as a number, so a field without digits
    // counts as 0.
    void FocusLost(int id) override {
        if (id == kLogName || id == kSoundFile) {
            std::string refusal;
            const std::u16string full = FullPathOf(sheet_.Text(id), &refusal);
            // A name that cannot be taken stays as typed: Apply says why.
            if (!refusal.empty()) return;
            sheet_.SetText(id, full);
            if (full != (id == kLogName ? app_.logname : app_.wavfile_name))
                sheet_.MarkChanged(id);
            else
                sheet_.ClearModified(id);
        } else if (id == kLogLevel) {
            if (DigitsValue(sheet_.Text(id)) != app_.loglevel)
                sheet_.MarkChanged(id);
            else
                sheet_.ClearModified(id);
        }
    }
    bool Apply() override;

  private:
    // The name, its browse button and the level follow the log check box as a group; EnableSound
    // does the same for the sound file.
    void EnableLog(bool on) {
        for (int id : {kLogName, kBrowseLog, kLogLevel}) sheet_.Enable(id, on);
    }
    void EnableSound(bool on) {
        for (int id : {kSoundFile, kBrowseSound}) sheet_.Enable(id, on);
    }
    void BrowseLog();
    void BrowseSound();
    bool OpenLog(const std::u16string& path, bool was_on);
    void OpeningLines();
    void Trace(const std::string& line) {
        if (!app_.log) return;
        Bstr text(line);
        app_.log->Trace(1, text.get());
    }
};

void COption::BrowseLog() {
    CLastFolder folder("LogDir");
    nolui::OpenFileRequest r;
    r.owner = sheet_.Window();
    r.filter = FilterOf({u"Log Files (*.txt)", u"*.txt", u"All Files", u"*.*"});
    // A save dialog is used because the log need not exist yet, whereas BrowseSound insists on an
    // existing file.
    r.save = true;
    r.overwrite_prompt = true;
    r.default_extension = u"txt";
    r.initial_folder = folder.GetFolder();
    r.file_name = FullPathOf(sheet_.Text(kLogName));
    const nolui::OpenFileResult answer = nolui::FileDialogs().OpenFile(r);
    if (!answer.chosen) return;
    if (answer.path != app_.logname) {
        sheet_.SetText(kLogName, answer.path);
        sheet_.SetModified(kLogName);
        sheet_.MarkChanged(kLogName);
    }
    // The folder is remembered after any confirmed choice, even if the same file was picked, but
    // not after a cancel.
    folder.SetFolder(FolderOf(answer));
}

void COption::BrowseSound() {
    CLastFolder folder("WaveDir");
    nolui::OpenFileRequest r;
    r.owner = sheet_.Window();
    r.filter = FilterOf({u"Wave files (*.wav)", u"*.wav", u"All Files", u"*.*"});
    r.file_must_exist = true;
    r.default_extension = u"wav";
    r.initial_folder = folder.GetFolder();
    r.file_name = FullPathOf(sheet_.Text(kSoundFile));
    const nolui::OpenFileResult answer = nolui::FileDialogs().OpenFile(r);
    if (!answer.chosen) return;
    folder.SetFolder(FolderOf(answer));
    if (answer.path != app_.wavfile_name) {
        sheet_.SetText(kSoundFile, answer.path);
        // Apply ignores the sound field without this mark, so a file chosen by browsing has to set
        // it just as typing does.
        sheet_.SetModified(kSoundFile);
        sheet_.MarkChanged(kSoundFile);
    }
}

// Writes the heading of a newly accepted log, so it runs only after OpenLog has returned true.
// Each version half is split into two 16-bit numbers: versionMS 0x00040005 with versionLS
// 0x00060007 prints "Ver.4.05.06.07".
void COption::OpeningLines() {
    char line[512];
    const std::time_t now = Now();
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(line, sizeof line, "***** Logfile opened at %Y/%m/%d %H:%M:%S *****", &local);
    Trace(line);
    const NolVersion& v = app_.version;
    std::snprintf(line, sizeof line, "-- %s Ver.%d.%02d.%02d.%02d", Utf16ToUtf8(v.name).c_str(),
                  int(v.versionMS >> 16), int(v.versionMS & 0xFFFF), int(v.versionLS >> 16),
                  int(v.versionLS & 0xFFFF));
    Trace(line);
    std::snprintf(line, sizeof line, "-- SDK Version %s (built at %s %s)",
                  Utf16ToUtf8(v.sdk_version).c_str(), Utf16ToUtf8(v.sdk_build_date).c_str(),
                  Utf16ToUtf8(v.sdk_build_time).c_str());
    Trace(line);
}

// Makes `path` the log. A file that cannot be opened is reported with the cause in words and
// leaves the log as it was (the old file still open when logging was on). Like the log of the
// options at start-up, the new one is only held: its first line is written once it is known to be
// none of the files of the next run (or when the session ends).
bool COption::OpenLog(const std::u16string& path, bool was_on) {
    // Looked at without opening it (a FIFO would wait here for a reader) and before the tracer
    // lets go of the old file.
    std::string failure =
        path.empty() ? std::string("no file name") : WhyNotAppendable(Utf16ToUtf8(path).c_str());
    if (failure.empty()) {
        // This tracer can take the name now and open the file later. Any other tracer falls
        // through to the immediate open below.
        if (auto* tracer = dynamic_cast<lumo::CNolTrace2*>(app_.log)) {
            tracer->OpenFileLater(Utf16ToUtf8(path));
            return true;
        }
    }
    if (failure.empty() && app_.log) {
        Bstr name(path);
        if (SUCCEEDED(app_.log->OpenFile(name.get()))) return true;
        // The tracer has said why; it has closed the old file, which is opened again.
        if (was_on) {
            // app_.logname still names the old file here, because Apply copies the new path only
            // after this method has succeeded.
            Bstr old(app_.logname);
            app_.log->OpenFile(old.get());
        }
        return false;
    }
    // Reached when the path was rejected or there is no tracer; in the second case the missing
    // tracer is given as the cause, even if the path was bad too.
    if (!app_.log) failure = "no tracer";
    sheet_.Warn(u"The log file " + path + u" cannot be opened:\n" + Utf8ToUtf16(failure));
    return false;
}

bool COption::Apply() {
    // Kept before app_.logout is overwritten, because the steps below need it to tell a newly
    // started log from a renamed one and to go back if the new log cannot be opened.
    const bool was_on = app_.logout;
    app_.use_sse2 = sheet_.Checked(kUseSse2);
    app_.power_off = sheet_.Checked(kShutdown);
    app_.play_snd = sheet_.Checked(kPlaySound);
    app_.logout = sheet_.Checked(kLogfile);
    app_.loglevel = static_cast<int8_t>(DigitsValue(sheet_.Text(kLogLevel)) & 0xFF);
    if (app_.log) app_.log->SetTraceLevel(app_.loglevel);

    OptionsKey key(kProductKey);
    if (!key.open()) {
        // Neither file name changes and the log stays as it is.
        app_.logout = was_on;
        sheet_.Warn(key.Failure());
        return false;
    }
    // Writes the folder from the application object, not from controls. The sheet creates and
    // applies the output page ahead of this one, so a folder chosen in the same round is already
    // in it.
    WriteFolder(key, app_);
    key.Dword("usesse2", app_.use_sse2 ? 1 : 0);
    key.Dword("poweroff", app_.power_off ? 1 : 0);
    key.Dword("playsound", app_.play_snd ? 1 : 0);
    bool opened_ok = true;
    // A new sound file is taken only while sound is on. With sound off the edit mark survives, so
    // switching sound on and applying again still picks the name up.
    if (app_.play_snd && sheet_.Modified(kSoundFile)) {
        std::string refusal;
        const std::u16string full = FullPathOf(sheet_.Text(kSoundFile), &refusal);
        if (!refusal.empty()) {
            // The sound file stays as it was.
            sheet_.Warn(Utf8ToUtf16(refusal));
            opened_ok = false;
        } else if (full != app_.wavfile_name) {
            u16copy(app_.wavfile_name, 260, full);
            key.Text("playsoundfile", app_.wavfile_name);
        }
        sheet_.ClearModified(kSoundFile);
    }
    if (app_.logout) {
        std::string refusal;
        const std::u16string path = FullPathOf(sheet_.Text(kLogName), &refusal);
        if (!refusal.empty()) sheet_.Warn(Utf8ToUtf16(refusal));
        // Names are compared exactly: two names that differ in case are two files here.
        if (!was_on || path != app_.logname) {
            // A refused name stops at the first test and does not reach OpenLog. The stored name
            // changes only after the open succeeded, and the opening lines follow last so that
            // they go to the new log.
            if (refusal.empty() && OpenLog(path, was_on)) {
                u16copy(app_.logname, 260, path);
                key.Text("logname", app_.logname);
                OpeningLines();
            } else {
                opened_ok = false;
                // Logging stays on only with a log open: the old one, or none.
                app_.logout = was_on;
                // If logging was off, the box is cleared to show that it stayed off. If it was on,
                // the box stays ticked and logging goes on under the old name.
                if (!was_on) sheet_.SetChecked(kLogfile, false);
                EnableLog(app_.logout);
            }
        }
        sheet_.ClearModified(kLogName);
    } else if (app_.log) {
        app_.log->CloseFile();
    }
    // Written after the log was handled, since a failed open may have put app_.logout back.
    key.Dword("logout", app_.logout ? 1 : 0);
    // Going through uint8_t prevents sign extension: a level of -1 is stored as 255, not
    // 4294967295.
    key.Dword("loglevel", DWORD(uint8_t(app_.loglevel)));
    if (!key.Kept()) {
        sheet_.Warn(key.Failure());
        return false;
    }
    // False here means that the registry writes were accepted but a sound or log file was not,
    // which keeps the sheet open for a correction.
    return opened_ok;
}

}  // namespace

// ---- The sheet ----

std::vector<int> COptionSheet::PageControls(OptionPage kind) {
    switch (kind) {
        case kInputPage:
            return {kYuy2, kConstantRate};
        case kOutputPage:
            return {kSameFolder, kCurrentFolder, kFolderBelow, kFolder, kBrowseFolder};
        case kExtensionsPage: {
            std::vector<int> ids;
            for (int id = kFirstExtension; id <= kLastExtension; ++id) ids.push_back(id);
            return ids;
        }
        default:
            return {kLogfile,   kLogName,   kBrowseLog,   kLogLevel, kShutdown,
                    kPlaySound, kSoundFile, kBrowseSound, kUseSse2};
    }
}

// The mask decides which pages exist, and their order is fixed. A page index counts only those
// included: with just the output and misc pages, 0 is output and 1 is misc. Each page's controls
// are added along with it, so code must not assume that a control of an excluded page exists.
COptionSheet::COptionSheet(std::u16string caption, int start, HWND owner, unsigned mask, CNol& app)
    : DialogModel(std::move(caption)), app_(app), owner_(owner), start_(start) {
    using nolui::ControlKind;
    if (mask & kInputPage) {
        pages_.push_back(std::make_unique<CInput>(*this));
        Add(kYuy2, ControlKind::kCheckBox, u"Try decoding in &YUY2 format.");
        Add(kConstantRate, ControlKind::kCheckBox, u"Read frames at constant frame rate");
    }
    if (mask & kOutputPage) {
        pages_.push_back(std::make_unique<COutput>(*this));
        // The shared group number makes the three choices exclude one another.
        Add(kSameFolder, ControlKind::kRadio, u"&Same folder as input file").group = 1;
        Add(kCurrentFolder, ControlKind::kRadio, u"&Current folder").group = 1;
        Add(kFolderBelow, ControlKind::kRadio, u"Folder specified &below").group = 1;
        Add(kFolder, ControlKind::kEditText).limit = 250;
        Add(kBrowseFolder, ControlKind::kPushButton, u"...");
    }
    if (mask & kExtensionsPage) {
        pages_.push_back(std::make_unique<CExtensions>(*this));
        for (int id = kFirstExtension; id <= kLastExtension; ++id)
            Add(id, ControlKind::kEditText).limit = 7;
    }
    if (mask & kMiscPage) {
        pages_.push_back(std::make_unique<COption>(*this));
        Add(kLogfile, ControlKind::kCheckBox, u"Logfile");
        // 259 characters and a terminating NUL fill the 260 elements that Apply copies into.
        Add(kLogName, ControlKind::kEditText).limit = 259;
        Add(kBrowseLog, ControlKind::kPushButton, u"...");
        Add(kLogLevel, ControlKind::kNumberEdit).limit = 1;
        Add(kShutdown, ControlKind::kCheckBox, u"&Shutdown");
        Add(kPlaySound, ControlKind::kCheckBox, u"&Play sound");
        Add(kSoundFile, ControlKind::kEditText).limit = 259;
        Add(kBrowseSound, ControlKind::kPushButton, u"...");
        Add(kUseSse2, ControlKind::kCheckBox, u"Use SSE&2 instruction set");
    }
    Add(IDOK, ControlKind::kPushButton, u"OK");
    Add(IDCANCEL, ControlKind::kPushButton, u"Cancel");
    Add(kApply, ControlKind::kPushButton, u"&Apply");
    // A page's controls appear when the page is first shown.
    for (const auto& page : pages_)
        for (int id : PageControls(page->Kind())) Show(id, false);
}

// Defined here because the page class is complete only in this file, and destroying the owned
// pages needs its full definition.
COptionSheet::~COptionSheet() = default;

// An index outside the list throws std::out_of_range, a negative one included, since it turns into
// a huge size_t. PageBuilt and ShowPage accept such an index and do nothing with it.
OptionPage COptionSheet::PageKind(int index) const { return pages_.at(size_t(index))->Kind(); }

// Supplies captions for edit fields, which are added without text of their own; other ids give an
// empty string. The & marks the access key.
std::u16string COptionSheet::FieldLabel(int id) {
    static const char16_t* const extensions[] = {u"Encoder &control list",
                                                 u"MPEG-2 Video &elementary stream",
                                                 u"MPEG-1 Video e&lementary stream",
                                                 u"MPEG-2 &Program stream",
                                                 u"MPEG-1 &System stream",
                                                 u"MPEG-1 &Audio elementary stream",
                                                 u"&Video CD",
                                                 u"S&uper Video CD",
                                                 u"Video &information file"};
    if (id >= kFirstExtension && id <= kLastExtension) return extensions[id - kFirstExtension];
    switch (id) {
        case kLogName:
            return u"F&ilename";
        case kLogLevel:
            return u"Log le&vel";
        default:
            return {};
    }
}

std::u16string COptionSheet::PageTitle(int index) const {
    switch (PageKind(index)) {
        case kInputPage:
            return u"Input";
        case kOutputPage:
            return u"Output";
        case kExtensionsPage:
            return u"Extensions";
        default:
            return u"Misc";
    }
}

bool COptionSheet::PageBuilt(int index) const {
    return index >= 0 && index < PageCount() && pages_[size_t(index)]->built;
}

// Loading happens once, so going back to a page keeps edits that have not been applied. A bad
// index changes nothing, not even the current page.
void COptionSheet::ShowPage(int index) {
    if (index < 0 || index >= PageCount()) return;
    current_ = index;
    OptionPageModel& page = *pages_[size_t(index)];
    if (page.built) return;
    page.built = true;
    for (int id : PageControls(page.Kind())) Show(id, true);
    page.Load();
}

void COptionSheet::OnInit() {
    Enable(kApply, false);
    ShowPage(StartPage());
}

// Goes through the pages in order and gives null for an id that belongs to none, such as OK,
// Cancel or Apply.
OptionPageModel* COptionSheet::PageOf(int id) {
    for (const auto& page : pages_) {
        const std::vector<int> ids = PageControls(page->Kind());
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) return page.get();
    }
    return nullptr;
}

// Apply is enabled even when no page owns the id.
void COptionSheet::MarkChanged(int id) {
    if (OptionPageModel* page = PageOf(id)) page->changed = true;
    Enable(kApply, true);
}

bool COptionSheet::Modified(int id) const {
    return std::find(modified_.begin(), modified_.end(), id) != modified_.end();
}

void COptionSheet::ClearModified(int id) {
    modified_.erase(std::remove(modified_.begin(), modified_.end(), id), modified_.end());
}

// The test keeps each id in the list at most once.
void COptionSheet::SetModified(int id) {
    if (!Modified(id)) modified_.push_back(id);
}

void COptionSheet::OnChange(int id) { SetModified(id); }

// Passing through a field without editing it has no effect, so a page neither rewrites nor
// compares text the user left alone.
void COptionSheet::OnFocusLost(int id) {
    if (!Modified(id)) return;
    OptionPageModel* page = PageOf(id);
    if (page && page->built) page->FocusLost(id);
}

void COptionSheet::Warn(const std::u16string& text) {
    nolui::MessageBox(Window(), text, Caption(), MB_ICONWARNING);
}

// A failing page does not stop the ones after it, so one round can save part of the settings and
// show several warnings. Apply stays enabled after a failure so that the user can try again.
bool COptionSheet::ApplyAll() {
    bool ok = true;
    for (const auto& page : pages_) {
        if (!page->built) continue;
        if (page->Apply())
            page->changed = false;
        else
            ok = false;
    }
    // Stays set once a round has fully succeeded, because Cancel cannot take those settings back.
    if (ok) saved_ = true;
    Enable(kApply, !ok);
    return ok;
}

void COptionSheet::OnCommand(int id) {
    switch (id) {
        case IDOK:
            // A failure keeps the sheet open: the user has been told and may cancel.
            if (ApplyAll()) EndDialog(kOptionsSaved);
            break;
        case kApply:
            ApplyAll();
            break;
        case IDCANCEL:
            // Cancelling after a successful Apply still answers kOptionsSaved, so the caller
            // learns that options changed; otherwise it answers 0.
            EndDialog(saved_ ? kOptionsSaved : 0);
            break;
        default:
            if (OptionPageModel* page = PageOf(id)) page->Command(id);
            break;
    }
}

// The sheet works directly on the global application object, so applied settings are in force
// before this returns. The mask picks the pages and `start` the one to open with.
int RunOptionSheet(HWND owner, int start, unsigned mask) {
    COptionSheet sheet(nol.version.name, start, owner, mask, nol);
    return nolui::RunModal(sheet, owner);
}

// Must run before anything asks for the option sheet by its dialog kind; the call carries the
// owner, start page and page mask.
void RegisterVideoSettingDialogs() {
    RegisterDialog(DialogKind::kOptionSheet, [](const DialogCall& call) {
        return RunOptionSheet(call.owner, call.page, call.page_mask);
    });
}

}  // namespace lumo
