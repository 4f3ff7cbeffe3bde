// The job list program without its window: the command router, the command line of the start and
// of every hand-over, batch runs with their exit code, the watch folder feeding the encode queue,
// the stored window geometry and view flags, and the end of the program. The main window (a view)
// implements FrameWindow and fires every command through Execute.
// Program.cpp holds the command router, the command line and the end; the hand-over server is in
// HandOverServer.cpp (with HandedOverBatch.h), the watch folder and drops in WatchAndDrop.cpp,
// the stored geometry and view flags in WindowPlaces.cpp.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "EncodeQueue.h"
#include "HandOver.h"
#include "JobCommands.h"
#include "JobList.h"
#include "WatchFolder.h"

namespace nolw {

// Frame command ids (the list's own are in JobList.h and JobCommands.h).
enum FrameCommand : int {
    kCmdOptionInput = 32770,
    kCmdOptionOutput = 32771,
    kCmdOptionExtensions = 32772,
    kCmdOptionMisc = 32773,
    kCmdTemplate = 32776,
    kCmdGrid = 32782,
    kCmdTimecode = 32783,
    kCmdMilliseconds = 32784,
    kCmdAbout = 57664,
    kCmdExit = 57665,
    kCmdViewToolbar = 59392,
    kCmdViewStatusBar = 59393,
};

// The status-bar prompt of a command (empty for none).
std::u16string CommandPrompt(int id);

// What the program asks of its main window.
class FrameWindow {
  public:
    virtual ~FrameWindow() = default;
    virtual HWND Frame() = 0;
    virtual HWND ListWindow() = 0;
    // The rows, selection or title changed.
    virtual void ListChanged() = 0;
    virtual void SetTemplateText(const std::u16string& text) = 0;
    virtual void SetToolbarStates(const std::map<int, bool>& states) = 0;
    virtual void SetChecked(int id, bool on) = 0;
    virtual void ShowToolbar(bool on) = 0;
    virtual void ShowStatusBar(bool on) = 0;
    virtual void ShowGrid(bool on) = 0;
    virtual void AddPlaybackCommand() = 0;
    // Brings the window to the front (a hand-over).
    virtual void Raise() = 0;
    // Ends the window (no question); the program's loop then ends.
    virtual void Destroy() = 0;
    // Runs `task` on the GUI thread's loop later (after `ms` milliseconds).
    virtual void Later(int ms, std::function<void()> task) = 0;
};

// Window geometry kept between runs: left, top, right, bottom of the window as it is when not
// maximised, and whether it was maximised.
struct FrameRect {
    int left = 100, top = 100, right = 840, bottom = 500;
    bool maximized = false;
};

// Why a file gave no item: it cannot be read, no importer is registered for its extension, or
// its importer could not read it (with what the library said, `refusal`, when it said anything).
std::u16string WhyNotAdded(const std::u16string& path, const std::u16string& refusal = {});

// Whether the decoder board's library loads (found by name on the run path); it is unloaded at
// once and nothing of it is called.
inline constexpr const char* kDecoderBoardLibrary = "libStradisDecoder.so";
bool DecoderBoardPresent(const char* library = kDecoderBoardLibrary);

class Program final : public CommandLineTarget {
  public:
    explicit Program(ItemApi& api);
    ~Program() override;

    JobList& List() { return list_; }
    ItemApi& Api() { return api_; }

    // Stored geometry (the default when a value is missing) and view flags, before the window.
    static FrameRect StoredRect();
    static ColumnLayout StoredColumns();

    // The window is made: applies the view flags and the probe, disables the row commands.
    void Attach(FrameWindow& frame, bool decoder_present);
    // Parses the program's own arguments; false when the usage text was written (no window).
    bool Start(const std::vector<std::u16string>& args, const std::u16string& working_dir);
    // A second instance's message. One that brings "-batch" encodes only the files it brought,
    // in a run of its own, and leaves the list, the window and the mode as they are; its names
    // are taken in the sender's folder (the files it names, the list, and every relative name in
    // that list). That run is checked as the program's own batch is (its inputs, its template,
    // every output against the list, the sources, the registry files, the log and each other),
    // at once and again when it starts; `reply` then learns its outcome (0: every file encoded,
    // 1: not) with what the run said of it for the sender's standard error, once that run has
    // ended. A batch refused, or with nothing to encode, is answered at once (boxes it raises
    // are shown after the answer); one that must wait for the encode running in the window says
    // so through `note` at once. The id of a batch still to be answered (for
    // StopHandedOverBatch), else -1. Any other message acts on the list as the program's own
    // command line does and ends batch mode.
    using Reply = std::function<void(int status, const std::string& said)>;
    using Note = std::function<void(const std::string& line)>;
    int HandOver(const HandOverMessage& message, Reply reply = {}, Note note = {});
    // The sender of a handed-over batch was stopped (or left): a batch still waiting does not
    // start; a running one stops its encode as a stop signal does (earlier files are kept). Its
    // sender is answered with 1.
    void StopHandedOverBatch(int id);
    // True when a message brings "-batch" (its sender then waits for the outcome).
    static bool BringsBatch(const HandOverMessage& message);
    // True when its sender waits for an answer: a batch, or a watch folder (answered with 1 and
    // the cause when the folder cannot be watched; a watch that works is then kept).
    static bool WaitsForAnswer(const HandOverMessage& message);

    // A stop signal (SIGINT, SIGTERM, SIGHUP): the running encode is stopped (the view cancels
    // its windows while Stopping()), queued encodes and the watch end, and the window goes
    // without a question once the encode has ended. The exit code is 1 when an encode was
    // stopped or a batch run did not finish.
    void StopBySignal(int sig);
    bool Stopping() const { return stopping_; }
    // The list commands, once Attach has made them (null before).
    JobCommands* Commands() const { return commands_.get(); }
    bool Closing() const { return closing_; }

    // Fires command `id` (menus, toolbar, accelerators, tests). Unknown ids do nothing.
    void Execute(int id);
    // The window's close request: true when the window may go (no unsaved list, or the question
    // was not cancelled, or a batch run).
    bool MayClose();
    // Files dropped on the list: files are added (with the setting dialog when `with_dialog`),
    // folders give their visible plain files of the first level.
    void Drop(const std::vector<std::u16string>& paths, bool with_dialog);
    // The window is going: stops the watch, drops queued encodes, stores geometry and flags.
    void Shutdown(const FrameRect& rect, const ColumnLayout& columns);

    // The exit code: 0, or 1 after a batch run in which an item or a named input failed, or a
    // batch start that was refused (an unknown template).
    int ExitCode() const { return exit_code_; }
    // The program ends without having done what it was started for.
    void Fail() { exit_code_ = 1; }
    // A name of the command line could not be taken (`why` says which and why): a batch ends
    // with a failure status, naming it.
    void SkippedInput(const std::string& why) {
        inputs_failed_ = true;
        failed_inputs_.push_back(why);
    }
    bool BatchMode() const { return batch_mode_; }
    const WatchFolder* Watch() const { return watch_.get(); }
    // Why the watch folder of the command line was not taken (empty: it was, or none was named).
    const std::string& WatchRefusal() const { return watch_refusal_; }
    const EncodeQueue& Queue() const { return queue_; }
    uint32_t WaitMs() const { return wait_ms_; }

    // CommandLineTarget.
    void AddFile(const std::u16string& path) override;
    bool LoadList(const std::u16string& path) override;
    bool FindTemplate(const std::u16string& name) override;
    void SetVerbose() override;
    bool IsExistingNonFolder(const std::u16string& path) override;
    void WriteUsage(std::string_view text) override;
    void RefuseName(const std::u16string& name, const std::string& why) override;

  private:
    // Stores the window's geometry and view flags for the next run.
    static void StorePlaces(const FrameRect& rect, const ColumnLayout& columns);
    bool Parse(const std::vector<std::u16string>& args, const std::u16string& working_dir);
    // Starts a watch of `folder` in place of the running one; why it cannot watch it (the
    // running watch then goes on), or "".
    std::string StartWatch(const std::u16string& folder);
    // What the watch a command line names came to: "" when it watches (or none was named), else
    // why not.
    std::string WatchOutcome(const CommandLineResult& result);
    void TakeWatchedNames();
    void EncodeWatched(const std::string& path);
    int RunHandedOverBatch(const HandOverMessage& message, Reply reply, Note note);
    void ReplyAll(int status, const std::string& said);
    // Closes the encoding dialog of stopped batch `id` until its encode has ended.
    void CloseStoppedEncode(int id);
    void CloseWhenIdle();
    void ToolbarChanged(const std::map<int, bool>& changes);
    // One box naming every file the last action (the command line, a hand-over, a drop, Add)
    // could not add, each with the reason; nothing when all were added.
    void ReportFailedFiles();

    ItemApi& api_;
    JobList list_;
    EncodeQueue queue_;
    std::unique_ptr<JobCommands> commands_;
    FrameWindow* frame_ = nullptr;
    std::unique_ptr<WatchFolder> watch_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    uint32_t wait_ms_ = 0;
    std::string watch_refusal_;
    std::string watch_failure_;  // why the watch of the last command line parsed is not kept
    bool batch_mode_ = false;
    bool batch_running_ = false;  // a batch run of the list has started and not ended
    bool batch_done_ = false;     // a batch run of the list has ended
    bool closing_ = false;
    bool stopping_ = false;
    // Senders of batch hand-overs still waiting for their outcome, by run.
    struct Waiting {
        Reply reply;
        bool stopped = false;  // its sender was stopped or left
    };
    std::map<int, Waiting> replies_;
    int next_reply_ = 0;
    int encoding_batch_ = -1;  // the handed-over batch whose item is encoding now
    size_t encode_depth_ = 0;  // the dialogs open before that encode began
    // The dialogs running now (the encoding dialog of a stopped batch is closed through it).
    class OpenDialogs;
    std::unique_ptr<OpenDialogs> dialogs_;
    bool inputs_failed_ = false;
    WatchOutputs watch_outputs_;   // what each watched source's encode wrote
    bool watch_encoding_ = false;  // a watched file's encode is running
    int exit_code_ = 0;
    std::vector<std::string> failed_inputs_;  // the files of inputs_failed_, each with its cause
    bool started_ = false;                    // the program's own command line has been parsed
    std::optional<std::u16string> missing_template_;  // a "-t" name of the parse that is unknown
    std::optional<std::string> refused_template_;     // why a "-t" template of the parse is refused
};

}  // namespace nolw
