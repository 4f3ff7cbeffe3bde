/*
 * Routes commands, applies command lines to the job list and settles when the program ends and
 * with which exit code. Attach connects the window and must come before Start, which uses frame_
 * and commands_. Parse hands this object to ParseCommandLine, whose callbacks (AddFile, LoadList,
 * FindTemplate, RefuseName) note failures in members; Parse, the batch-done callback and
 * ReportFailedFiles turn those into messages and the exit code. Deferred work goes through
 * FrameWindow::Later and checks alive_ and closing_, since the window or the program may be going
 * by the time it runs.
 */
#include "Program.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "ListNames.h"
#include "LibraryApi.h"
#include "NolPlugins.h"
#include "OpenDialogs.h"
#include "NolLumo.h"
#include "TemplateStore.h"
#include "platform/kernel.h"
#include "StopSignals.h"
#include "platform/text.h"
#include "platform/ui/modal.h"
#include "platform/ui/ports.h"

namespace nolw {

// Tries the loader's own search first, then one full path built from a folder. RTLD_NOW resolves
// every symbol during the load, so a library with missing symbols counts as absent here and does
// not fail at a later call.
bool DecoderBoardPresent(const char* library) {
    // What the library loads stays mapped after the probe (its libraries keep their own
    // allocations reachable); only its presence is asked.
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // A name with a slash is a path that dlopen takes as it stands, so a second folder is tried
    // for bare names only.
    if (!handle && !std::strchr(library, '/')) {
        // By name failed (a sanitizer's dlopen does not see the run path): beside this module,
        // where the application's layer looks for it too, or beside the program.
        std::error_code error;
        std::filesystem::path folder;
        Dl_info self{};
        // The address of this very function leads dladdr to the file of the module that holds it.
        // A file name without a slash gives no folder, and then the program's own link in /proc is
        // read; with the error_code overload a failure there does not throw but leaves the folder
        // empty, which skips the second load.
        if (dladdr(reinterpret_cast<void*>(&DecoderBoardPresent), &self) && self.dli_fname &&
            std::strchr(self.dli_fname, '/'))
            folder = std::filesystem::path(self.dli_fname).parent_path();
        else
            folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
        if (!folder.empty())
            handle = dlopen((folder / library).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    }
    if (!handle) return false;
    // Because of RTLD_NODELETE this gives back the handle but leaves the library mapped.
    dlclose(handle);
    return true;
}

namespace fs = std::filesystem;

// Searches the table from the top; an id that is not in it, such as 32777, gives an empty string.
std::u16string CommandPrompt(int id) {
    struct Prompt {
        int id;
        const char16_t* text;
    };
    static constexpr Prompt kPrompts[] = {
        {32769, u"Start encoding"},
        {32770, u"Specify the input signal setting"},
        {32771, u"Specify the output folder of an output file"},
        {32772, u"Set up the extensions of output files"},
        {32773, u"Perform various kinds of setup"},
        {32774, u"Add a movie file to the list"},
        {32775, u"Append movie files"},
        {32776, u"Select/Edit Template"},
        {32778, u"Open Encoder setting window"},
        {32779, u"Move the selected item upward"},
        {32780, u"Move the selected item downward"},
        {32781, u"Show property of the selected items"},
        {32782, u"Show or hide grid"},
        {32783, u"Show duration in timecode"},
        {32784, u"Show duration in milliseconds"},
        {32785, u"Encode selected items"},
        {57600, u"Create a new list"},
        {57601, u"Open an existing list"},
        {57603, u"Save the active list"},
        {57604, u"Save the active list with a new name"},
        {57632, u"Delete selected items"},
        {57634, u"Copy selected item"},
        {57664, u"Display program information, version number and copyright"},
        {57665, u"Quit the application; prompts to save documents"},
        {59392, u"Show or hide the toolbar"},
        {59393, u"Show or hide the status bar"},
    };
    for (const Prompt& p : kPrompts)
        if (p.id == id) return p.text;
    return {};
}

namespace {

// A null title becomes an empty string, because constructing a std::u16string from a null pointer
// is undefined.
std::u16string Text(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

}  // namespace

// The list works on the same library object as the program. Both are handed a reference, so that
// object has to outlive this one.
Program::Program(ItemApi& api) : api_(api), list_(api) {}

// The flag is cleared first: tasks still waiting in the window's loop hold their own share of it
// and return when they find it false. Dropping dialogs_ then puts the earlier modal runner back.
Program::~Program() {
    *alive_ = false;
    dialogs_.reset();
    watch_.reset();
}

// Order matters here: the dialog counter is installed before any command can open a dialog, and
// commands_ is made before its callbacks are set. The callbacks capture this object, which owns
// commands_. The frame is kept as a plain pointer and must stay valid while commands run.
void Program::Attach(FrameWindow& frame, bool decoder_present) {
    frame_ = &frame;
    dialogs_ = std::make_unique<OpenDialogs>();
    commands_ =
        std::make_unique<JobCommands>(list_, api_, queue_, frame.ListWindow(), frame.Frame());
    commands_->on_toolbar = [this](const std::map<int, bool>& changes) { ToolbarChanged(changes); };
    // Runs at the end of a batch run of the list. Failed inputs and a failed encode are reported
    // separately and either one sets the exit code to 1; nothing here sets it back to 0.
    commands_->on_batch_done = [this](bool all_encoded) {
        batch_running_ = false;
        batch_done_ = true;
        if (inputs_failed_) {
            for (const std::string& failure : failed_inputs_)
                std::fprintf(stderr, "nolw: batch run: %s\n", failure.c_str());
            if (failed_inputs_.empty())
                std::fputs("nolw: batch run: a file of the command line gave no item\n", stderr);
            exit_code_ = 1;
        }
        // An empty list with no failed input arrives here as all encoded: it gets a line on
        // standard error, and the exit code is left as it was.
        if (all_encoded && !inputs_failed_ && list_.RowCount() == 0)
            std::fputs("nolw: batch run: the list holds no item: nothing to encode\n", stderr);
        if (!all_encoded) {
            const std::u16string title = commands_->FailedTitle();
            if (title.empty())
                std::fputs("nolw: batch run: an item was not encoded\n", stderr);
            else
                std::fprintf(stderr, "nolw: batch run: the item \"%s\" was not encoded\n",
                             Utf16ToUtf8(title).c_str());
            exit_code_ = 1;
        }
        // Batch mode and a stop signal close without a question, once the queue is idle.
        if (batch_mode_ || stopping_) {
            CloseWhenIdle();
            return;
        }
        // A hand-over ended batch mode: the window closes as its close command does, with the
        // save question for a list that changed.
        frame_->Later(0, [this, alive = alive_] {
            // The close is posted so that this callback returns before the window goes. By then
            // the program may be gone or already closing, so both are checked first.
            if (*alive && !closing_) Execute(kCmdExit);
        });
    };
    nol.decoder_board_present = decoder_present;
    if (decoder_present) frame.AddPlaybackCommand();
    frame.SetTemplateText(Text(NolGetCurrentTemplateTitle()));
    frame.ShowToolbar(nol.show_toolbar);
    frame.SetChecked(kCmdViewToolbar, nol.show_toolbar);
    frame.ShowStatusBar(nol.show_statusbar);
    frame.SetChecked(kCmdViewStatusBar, nol.show_statusbar);
    frame.ShowGrid(nol.show_grid);
    frame.SetChecked(kCmdGrid, nol.show_grid);
    frame.SetChecked(kCmdTimecode, nol.tc_duration);
    frame.SetChecked(kCmdMilliseconds, !nol.tc_duration);
    frame.SetToolbarStates({{kCmdSetting, false},
                            {kCmdCopy, false},
                            {kCmdDelete, false},
                            {kCmdUp, false},
                            {kCmdDown, false},
                            {kCmdEncode, false}});
    frame.ListChanged();
}

// Posts a check and does not close at once, so a caller inside a command or callback can finish
// first. While work remains, the check is repeated every 100 ms.
void Program::CloseWhenIdle() {
    frame_->Later(0, [this, alive = alive_] {
        // Several checks can be waiting together, for example after a batch end and a stop signal;
        // the first to close sets closing_, and the others return here, so Destroy is called once.
        if (!*alive || closing_) return;
        // Encodes queued behind the batch, and batches handed over and taken, run to their end
        // first (their senders wait for them).
        if (queue_.Busy() || (!replies_.empty() && !stopping_)) {
            frame_->Later(100, [this] { CloseWhenIdle(); });
            return;
        }
        // Set before Destroy, so that commands or signals arriving while the window goes are
        // ignored.
        closing_ = true;
        frame_->Destroy();
    });
}

void Program::ToolbarChanged(const std::map<int, bool>& changes) {
    if (frame_) frame_->SetToolbarStates(changes);
}

// Parses first, then settles the log with the items now in the list, then updates the window and
// shows the failures. The follow-up steps run even when Parse returns false. The row count from
// before the parse lets the commands see how the list changed.
bool Program::Start(const std::vector<std::u16string>& args, const std::u16string& working_dir) {
    const int before = list_.RowCount();
    const bool ok = Parse(args, working_dir);
    // The log gets its first line only now that the files of the command line are known.
    std::vector<NolItem> items;
    for (const JobList::Row& row : list_.Rows()) items.push_back(row.item);
    api_.SettleLog(items, list_.ListFile());
    commands_->CountChanged(before);
    frame_->ListChanged();
    ReportFailedFiles();
    return ok;
}

// The checks run from the general to the particular, and the first that fails gives the reason, so
// each later one can rely on those before it. For a readable "clip.xyz" without an importer, the
// name, existence, type and read checks pass, the extension is found, and the lookup gives: no
// importer is registered for ".xyz" files.
std::u16string WhyNotAdded(const std::u16string& path, const std::u16string& refusal) {
    const std::string narrow = Utf16ToUtf8(path);
    std::error_code ec;
    const fs::file_status status = fs::status(narrow, ec);
    // Tested before existence, because a name that is too long also sets ec and would otherwise be
    // reported as a missing file.
    if (ec == std::errc::filename_too_long) {
        const std::string why = NameTooLongText(narrow.c_str());
        return Utf8ToUtf16(why.empty() ? "the name is too long" : why);
    }
    if (ec || !fs::exists(status)) return u"the file does not exist";
    // Not opened to see: a FIFO or a device would hold the open for good.
    if (!fs::is_regular_file(status) && !fs::is_directory(status))
        return u"it is not a regular file (a FIFO, a socket or a device cannot be a source)";
    // Opening is the test of read permission; errno is read straight after the failed open, before
    // another call can change it.
    if (FILE* f = std::fopen(narrow.c_str(), "rb"))
        std::fclose(f);
    else
        return u"the file can't be read: " + Utf8ToUtf16(std::strerror(errno));
    const std::string ext = nolplugins::PluginExtension(narrow);
    if (ext.empty()) return u"the name has no extension, so no importer can be chosen";
    CLSID clsid{};
    if (nolplugins::LookupImporterClsid(narrow, &clsid) != 0)
        return u"no importer is registered for \"." + Utf8ToUtf16(ext) + u"\" files";
    // Reached when an importer is registered, so the fault lies in reading. The library's own
    // words are preferred to the general text.
    if (!refusal.empty()) return u"its importer could not read it: " + refusal;
    return u"its importer could not read it (a damaged file, or contents it does not know)";
}

// Takes the failures out of the list, so a later action does not report them again. A cause noted
// when the file failed is used as it is; otherwise the reason is worked out now from the path and
// the refusal.
void Program::ReportFailedFiles() {
    const std::vector<JobList::FailedFile> failed = list_.TakeFailedFiles();
    if (failed.empty() || !frame_) return;
    std::u16string text = failed.size() == 1 ? u"This file was not added to the list:"
                                             : u"These files were not added to the list:";
    for (const JobList::FailedFile& f : failed) {
        text += u'\n';
        text += VisibleName(f.path);
        text += u"\n    ";
        text += f.cause.empty() ? WhyNotAdded(f.path, f.refusal) : f.cause;
    }
    nolui::MessageBox(frame_->Frame(), text, api_.ProductTitle(), MB_OK | MB_ICONWARNING);
}

// The first signal counts: later ones, or one that comes while the window is closing, do nothing.
// stopping_ is set before the rest, since Execute and CloseWhenIdle read it: new commands are
// refused, and waiting senders no longer hold up the close.
void Program::StopBySignal(int sig) {
    if (stopping_ || closing_) return;
    stopping_ = true;
    const char* name = StopSignalName(sig);
    std::fprintf(stderr, "nolw: %s: stopping ...\n", name);
    LogLine(1, std::string(name) + ": stopping ...");
    if (watch_) watch_->Stop();
    // Encodes not yet begun do not begin; the running one is stopped by the view.
    queue_.DropWaiting();
    // (A watched file's encode is judged by its outcome when it ends.)
    if ((queue_.Busy() && !watch_encoding_) || (batch_mode_ && !batch_done_)) exit_code_ = 1;
    CloseWhenIdle();
}

// Serves the program's own start and later hand-overs alike. What FindTemplate and the watch noted
// for the previous command line is cleared first, since the callbacks keep the first template
// failure they meet.
bool Program::Parse(const std::vector<std::u16string>& args, const std::u16string& working_dir) {
    missing_template_.reset();
    refused_template_.reset();
    watch_failure_.clear();
    const CommandLineResult result = ParseCommandLine(args, working_dir, *this);
    // Read before started_ is set below: a refused command line at start-up sets the exit code,
    // while the same one handed over later leaves it alone.
    const bool own_start = !started_;
    if (result.refused) {
        // Nothing of it was done: the reason with the usage text, and a failure at start-up.
        std::fputs(("nolw: " + *result.refused + "\n").c_str(), stderr);
        std::fwrite(UsageText().data(), 1, UsageText().size(), stderr);
        if (own_start) exit_code_ = 1;
        started_ = true;
        return false;
    }
    if (result.usage) return false;
    started_ = true;
    // FindTemplate recorded one of the two: a refused template brings its own text, an unknown
    // name is answered with the names that exist.
    if (missing_template_ || refused_template_) {
        std::string text;
        if (refused_template_) {
            text = *refused_template_;
        } else {
            text = "no template is named \"" + Utf16ToUtf8(*missing_template_) + "\"";
            std::string names;
            char16_t title[kTitleChars];
            // Counts up until the library reports no further title. With templates A and B the
            // loop builds "A", "B" in quotes, the comma coming from the second name on; with none,
            // names stays empty and the other ending is used.
            for (int i = 0; NolGetTemplateTitle(i, title, kTitleChars); ++i)
                names += (names.empty() ? "\"" : ", \"") + Utf16ToUtf8(title) + "\"";
            text += names.empty() ? "; there are no templates" : "; the templates are " + names;
        }
        if (result.batch) {
            // A batch run never encodes with a template other than the one it asked for.
            std::fputs(("nolw: batch run: " + text + "; nothing was encoded\n").c_str(), stderr);
            // The program's own start ends here with the failure; a hand-over brings nothing.
            if (own_start) exit_code_ = 1;
            return false;
        }
        LogLine(1, text);
        // The box waits for the loop so that parsing can finish first. The text is captured by
        // copy because the local is gone by then.
        frame_->Later(0, [this, text, alive = alive_] {
            if (*alive && !closing_)
                nolui::MessageBox(frame_->Frame(), Utf8ToUtf16(text), u"", MB_OK);
        });
    }
    // Each command line sets the mode anew: a hand-over without "-batch" ends batch mode.
    batch_mode_ = result.batch;
    // Both this and the wait time keep their earlier value when the new command line does not
    // bring one.
    if (result.watch_refused) watch_refusal_ = *result.watch_refused;
    if (result.wait_ms) wait_ms_ = *result.wait_ms;
    watch_failure_ = WatchOutcome(result);
    // A batch whose watch cannot be kept fails, saying why, as a handed-over one does.
    // (A name refused was counted as it was read.)
    if (result.batch && !watch_failure_.empty() &&
        (!result.watch_refused || std::find(failed_inputs_.begin(), failed_inputs_.end(),
                                            *result.watch_refused) == failed_inputs_.end()))
        SkippedInput(watch_failure_);
    // The command is posted, so it starts after Start has settled the log and updated the window.
    // Zero means that there is none.
    if (const int id = result.PostedCommand()) {
        frame_->Later(0, [this, id, alive = alive_] {
            if (*alive && !closing_) Execute(id);
        });
    }
    return true;
}

// Every command passes this gate: nothing runs before Attach or once the program is stopping or
// closing. Frame commands are handled here, and the rest go to the list's commands.
void Program::Execute(int id) {
    if (closing_ || stopping_ || !commands_) return;
    // Set before the command runs: the batch-done callback clears it, and setting it afterwards
    // could leave it true for a run that had already ended.
    if (id == kCmdBatch) batch_running_ = true;
    const HWND frame = frame_->Frame();
    switch (id) {
        case kCmdExit:
            if (MayClose()) {
                closing_ = true;
                frame_->Destroy();
            }
            return;
        case kCmdOptionInput:
        case kCmdOptionOutput:
        case kCmdOptionExtensions:
        case kCmdOptionMisc:
            // The four ids are consecutive, so the difference is the page number: 32770 gives 0
            // and 32773 gives 3. A new option id has to keep the run unbroken.
            NolOptionSetting(frame, id - kCmdOptionInput);
            break;
        case kCmdTemplate:
            if (NolTemplateSetting(frame))
                frame_->SetTemplateText(Text(NolGetCurrentTemplateTitle()));
            break;
        case kCmdAbout:
            NolAboutBox(frame);
            break;
        case kCmdViewToolbar:
            nol.show_toolbar = !nol.show_toolbar;
            frame_->ShowToolbar(nol.show_toolbar);
            frame_->SetChecked(id, nol.show_toolbar);
            break;
        case kCmdViewStatusBar:
            nol.show_statusbar = !nol.show_statusbar;
            frame_->ShowStatusBar(nol.show_statusbar);
            frame_->SetChecked(id, nol.show_statusbar);
            break;
        case kCmdGrid:
            nol.show_grid = !nol.show_grid;
            frame_->ShowGrid(nol.show_grid);
            frame_->SetChecked(id, nol.show_grid);
            break;
        case kCmdTimecode:
        case kCmdMilliseconds:
            // Two menu entries share one flag: exactly one of them is checked, and picking the one
            // already checked changes nothing but redraws the durations.
            nol.tc_duration = id == kCmdTimecode;
            frame_->SetChecked(kCmdTimecode, nol.tc_duration);
            frame_->SetChecked(kCmdMilliseconds, !nol.tc_duration);
            list_.RefreshDurations();
            break;
        default:
            commands_->Execute(id);  // ids without a handler do nothing
            ReportFailedFiles();
            break;
    }
    // A command can run dialogs, and the window may have begun to close meanwhile; it is then not
    // updated any more.
    if (!closing_) frame_->ListChanged();
}

// An unchanged list or batch mode closes without a question. Otherwise any answer but Cancel lets
// the window go; the saving itself is left to the prompt.
bool Program::MayClose() {
    if (batch_mode_ || !list_.Modified()) return true;
    return commands_->PromptSaveChanges() != IDCANCEL;
}

// The flags come first, so that waiting tasks do nothing from here on. The watch ends before the
// queue is emptied, so it cannot feed new encodes into it. Senders still waiting are answered with
// 1, since their batch will not be encoded.
void Program::Shutdown(const FrameRect& rect, const ColumnLayout& columns) {
    closing_ = true;
    *alive_ = false;
    if (watch_) watch_->Stop();
    watch_.reset();
    queue_.DropWaiting();
    ReplyAll(1, "nolw: batch run: the running instance closed before the batch was encoded\n");
    StorePlaces(rect, columns);
}

void Program::AddFile(const std::u16string& path) {
    const int before = list_.RowCount();
    list_.AddFile(path);
    // Success is judged by the row count alone: a path that adds no row is a failed input,
    // whatever the list said of it.
    if (list_.RowCount() == before) {
        inputs_failed_ = true;
        // The cause is taken now: the library says only why its last item was refused. An encode
        // list has said why it did not load.
        const size_t dot = path.rfind(u'.');
        // Compares the text after the last dot exactly, upper and lower case being different. For
        // an encode list the message ends at "gave no item"; for other files the cause follows,
        // the list's own one before the one worked out here.
        const bool is_list = dot != std::u16string::npos &&
                             std::u16string_view(path).substr(dot + 1) == api_.ListExtension();
        failed_inputs_.push_back(
            Utf16ToUtf8(VisibleName(path)) + " gave no item" +
            (is_list ? ""
                     : ": " + Utf16ToUtf8(list_.LastCause().empty()
                                              ? WhyNotAdded(path, list_.LastRefusal())
                                              : list_.LastCause())));
    }
}

// A failure is noted for the batch's exit code as well as returned, so the batch reports it even
// if the caller goes on.
bool Program::LoadList(const std::u16string& path) {
    const bool ok = list_.LoadList(path);
    if (!ok) {
        inputs_failed_ = true;
        failed_inputs_.push_back(Utf16ToUtf8(path) + " gave no item");
    }
    return ok;
}

// Selects the template as well as finding it, so the window's template text is renewed on success.
// On failure the library's refusal text separates a template that is refused from a name that is
// unknown. The first failure of a parse is kept, and later ones do not replace it.
bool Program::FindTemplate(const std::u16string& name) {
    if (!NolFindTemplate(name.c_str())) {
        char16_t refusal[512];
        if (NolGetTemplateRefusal(refusal, 512)) {
            if (!missing_template_ && !refused_template_) refused_template_ = Utf16ToUtf8(refusal);
        } else if (!missing_template_ && !refused_template_) {
            missing_template_ = name;
        }
        return false;
    }
    frame_->SetTemplateText(Text(NolGetCurrentTemplateTitle()));
    return true;
}

void Program::SetVerbose() {
    // The log may not exist, and then the request is dropped.
    if (nol.log) nol.log->SetTraceLevel(3);
}

// True for anything that exists and is not a folder, so also for a FIFO or a device. A path whose
// status cannot be read counts as not existing.
bool Program::IsExistingNonFolder(const std::u16string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(Utf16ToUtf8(path), ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

void Program::WriteUsage(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushed at once, so the text is out even if the process ends without the normal clean-up of
    // its streams.
    std::fflush(stdout);
}

// Noted twice for two readers: the batch's standard error and exit code, and the box that
// ReportFailedFiles shows, where this cause is used unchanged.
void Program::RefuseName(const std::u16string& name, const std::string& why) {
    SkippedInput(why);
    list_.AddFailedFile(name, Utf8ToUtf16(why));
}

}  // namespace nolw
