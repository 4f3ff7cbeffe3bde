#include "Program.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <utility>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "ListNames.h"
#include "LibraryApi.h"
#include "NolPlugins.h"
#include "NolLumo.h"
#include "TemplateStore.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "StopSignals.h"
#include "platform/text.h"
#include "platform/ui/modal.h"
#include "platform/ui/ports.h"
#include "platform/ui/queue.h"

namespace nolw {

bool DecoderBoardPresent(const char* library) {
    // What the library loads stays mapped after the probe (its libraries keep their own
    // allocations reachable); only its presence is asked.
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle && !std::strchr(library, '/')) {
        // By name failed (a sanitizer's dlopen does not see the run path): beside this module,
        // where the application's layer looks for it too, or beside the program.
        std::error_code error;
        std::filesystem::path folder;
        Dl_info self{};
        if (dladdr(reinterpret_cast<void*>(&DecoderBoardPresent), &self) && self.dli_fname &&
            std::strchr(self.dli_fname, '/'))
            folder = std::filesystem::path(self.dli_fname).parent_path();
        else
            folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
        if (!folder.empty())
            handle = dlopen((folder / library).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    }
    if (!handle) return false;
    dlclose(handle);
    return true;
}

namespace fs = std::filesystem;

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

constexpr const char* kPosNames[4] = {"list1 pos (left)", "list1 pos (top)", "list1 pos (right)",
                                      "list1 pos (bottom)"};
// Whether the window was maximised (the four values above are its place when it is not).
constexpr const char* kMaximizedName = "list1 maximized";

std::optional<uint32_t> ReadDword(HKEY key, const char* name) {
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return std::nullopt;
    return uint32_t(value);
}

void WriteDword(HKEY key, const char* name, uint32_t value) {
    const DWORD v = value;
    RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

class Key {
  public:
    explicit Key(bool write) {
        if (write)
            ok_ = RegCreateKeyEx(HKEY_CURRENT_USER, kLumoRegistryKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, &key_, nullptr) == ERROR_SUCCESS;
        else
            ok_ = RegOpenKeyEx(HKEY_CURRENT_USER, kLumoRegistryKey, 0, KEY_READ, &key_) ==
                  ERROR_SUCCESS;
    }
    ~Key() {
        if (ok_) RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    explicit operator bool() const { return ok_; }
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
    bool ok_ = false;
};

std::u16string Text(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

}  // namespace

// The dialogs running now, in the order they opened: the encoding dialog of a handed-over batch
// whose sender was stopped is closed through it, as its close box would close it.
class Program::OpenDialogs final : public nolui::ModalRunner {
  public:
    OpenDialogs() : inner_(&nolui::Modals()), previous_(nolui::SetModalRunner(this)) {}
    ~OpenDialogs() override {
        // Another runner installed over this one since stays.
        if (nolui::ModalRunner* now = nolui::SetModalRunner(previous_); now != this)
            nolui::SetModalRunner(now);
    }
    OpenDialogs(const OpenDialogs&) = delete;
    OpenDialogs& operator=(const OpenDialogs&) = delete;
    int Run(nolui::DialogModel& dialog, HWND owner) override {
        open_.push_back(&dialog);
        const int code = inner_->Run(dialog, owner);
        open_.erase(std::find(open_.begin(), open_.end(), &dialog));
        return code;
    }
    size_t Count() const { return open_.size(); }
    // Closes the dialogs opened after the first `keep`, the last first.
    void CloseAfter(size_t keep) {
        for (size_t i = open_.size(); i > keep; --i) open_[i - 1]->Close();
    }

  private:
    nolui::ModalRunner* inner_;
    nolui::ModalRunner* previous_;
    std::vector<nolui::DialogModel*> open_;
};

namespace {

// A name as a log line shows it: its control characters spelled out.
std::string Shown(const std::string& name) { return Utf16ToUtf8(VisibleName(Utf8ToUtf16(name))); }

// Boxes raised on the GUI thread while a handed-over batch is read and checked are held, answered
// with their default, and shown once the sender has its answer: nobody's click holds the sender.
class DeferredBoxes final : public nolui::BoxPort {
  public:
    DeferredBoxes() : inner_(&nolui::Boxes()), previous_(nolui::SetBoxPort(this)) {}
    ~DeferredBoxes() override {
        if (nolui::BoxPort* now = nolui::SetBoxPort(previous_); now != this) nolui::SetBoxPort(now);
    }
    DeferredBoxes(const DeferredBoxes&) = delete;
    DeferredBoxes& operator=(const DeferredBoxes&) = delete;
    int Show(const nolui::BoxRequest& request) override {
        {
            std::lock_guard<std::mutex> lock(seen_mutex_);
            seen_.push_back(nolui::BoxLine(request));
            seen_texts_.push_back(Utf16ToUtf8(request.text));
        }
        if (!nolui::OnGuiThread()) return inner_->Show(request);
        held_.push_back(request);
        // What nobody's answer would give: nothing is thrown away unasked.
        switch (request.style & MB_TYPEMASK) {
            case MB_YESNO:
                return IDYES;
            case MB_YESNOCANCEL:
                return IDCANCEL;
            default:
                return IDOK;
        }
    }
    HWND ActiveWindow() override { return inner_->ActiveWindow(); }
    std::vector<nolui::BoxRequest> Take() { return std::exchange(held_, {}); }
    // The lines of every box asked for (on any thread), from the `from`th on, and their count.
    std::vector<std::string> Seen(size_t from = 0) const {
        std::lock_guard<std::mutex> lock(seen_mutex_);
        return from < seen_.size()
                   ? std::vector<std::string>(seen_.begin() + ptrdiff_t(from), seen_.end())
                   : std::vector<std::string>{};
    }
    // Their texts alone (without the caption), from the `from`th on.
    std::vector<std::string> SeenTexts(size_t from = 0) const {
        std::lock_guard<std::mutex> lock(seen_mutex_);
        return from < seen_texts_.size()
                   ? std::vector<std::string>(seen_texts_.begin() + ptrdiff_t(from),
                                              seen_texts_.end())
                   : std::vector<std::string>{};
    }
    size_t SeenCount() const {
        std::lock_guard<std::mutex> lock(seen_mutex_);
        return seen_.size();
    }

  private:
    nolui::BoxPort* inner_;
    nolui::BoxPort* previous_;
    std::vector<nolui::BoxRequest> held_;
    mutable std::mutex seen_mutex_;
    std::vector<std::string> seen_;
    std::vector<std::string> seen_texts_;
};

// A name of a field resolved as the system resolves it, a relative one (any name that does not
// start with "/": "x:NAME" too) taken in `folder`; false with `why` when the full name does not
// fit the field (it is never cut).
template <size_t N>
bool TakeNameIn(char16_t (&field)[N], const std::u16string& folder, std::string& why,
                int32_t* name_ofs = nullptr) {
    if (!field[0]) return true;
    const std::u16string full = FullPath(field, folder, &why);
    if (full.empty()) return false;
    if (full.size() >= N) {
        why = "The path <" + Utf16ToUtf8(full) + "> is " + std::to_string(full.size()) +
              " characters long; at most " + std::to_string(N - 1) + " can be held.";
        return false;
    }
    u16copy(field, N, full);
    if (name_ofs) *name_ofs = int32_t(full.rfind(u'/') + 1);
    return true;
}

// Every relative name of an item (its outputs, its clips' files) taken in the folder of whoever
// gave the item, as a name typed there would be.
bool TakeNamesIn(JobItem& item, const std::u16string& folder, std::string& why) {
    bool ok = TakeNameIn(item.vid_file0, folder, why) && TakeNameIn(item.vid_file1, folder, why) &&
              TakeNameIn(item.aud_file, folder, why) && TakeNameIn(item.vi_filename, folder, why) &&
              TakeNameIn(item.ve_i32_filename, folder, why);
    if (std::vector<SourceClip>* clips = item.Clips()) {
        for (SourceClip& clip : *clips) {
            ok = ok && TakeNameIn(clip.vid.path, folder, why, &clip.vid.name_ofs) &&
                 TakeNameIn(clip.aud.path, folder, why, &clip.aud.name_ofs);
        }
    }
    return ok;
}

}  // namespace

Program::Program(ItemApi& api) : api_(api), list_(api) {}

Program::~Program() {
    *alive_ = false;
    dialogs_.reset();
    watch_.reset();
}

FrameRect Program::StoredRect() {
    FrameRect rect;
    Key key(false);
    if (!key) return rect;
    int* fields[4] = {&rect.left, &rect.top, &rect.right, &rect.bottom};
    for (int i = 0; i < 4; ++i)
        if (const auto v = ReadDword(key.get(), kPosNames[i])) *fields[i] = int32_t(*v);
    if (const auto v = ReadDword(key.get(), kMaximizedName)) rect.maximized = *v != 0;
    return rect;
}

ColumnLayout Program::StoredColumns() {
    Key key(false);
    if (!key) return ColumnLayout{};
    std::array<std::optional<uint32_t>, kColumnCount> widths;
    for (int i = 0; i < kColumnCount; ++i)
        widths[size_t(i)] = ReadDword(key.get(), ("list1 col wid " + std::to_string(i)).c_str());
    return LayoutFromValues(widths, ReadDword(key.get(), "list1 order"));
}

void Program::Attach(FrameWindow& frame, bool decoder_present) {
    frame_ = &frame;
    dialogs_ = std::make_unique<OpenDialogs>();
    commands_ =
        std::make_unique<JobCommands>(list_, api_, queue_, frame.ListWindow(), frame.Frame());
    commands_->on_toolbar = [this](const std::map<int, bool>& changes) { ToolbarChanged(changes); };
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
        if (batch_mode_ || stopping_) {
            CloseWhenIdle();
            return;
        }
        // A hand-over ended batch mode: the window closes as its close command does, with the
        // save question for a list that changed.
        frame_->Later(0, [this, alive = alive_] {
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

void Program::CloseWhenIdle() {
    frame_->Later(0, [this, alive = alive_] {
        if (!*alive || closing_) return;
        // Encodes queued behind the batch, and batches handed over and taken, run to their end
        // first (their senders wait for them).
        if (queue_.Busy() || (!replies_.empty() && !stopping_)) {
            frame_->Later(100, [this] { CloseWhenIdle(); });
            return;
        }
        closing_ = true;
        frame_->Destroy();
    });
}

void Program::ToolbarChanged(const std::map<int, bool>& changes) {
    if (frame_) frame_->SetToolbarStates(changes);
}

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

std::u16string WhyNotAdded(const std::u16string& path, const std::u16string& refusal) {
    const std::string narrow = Utf16ToUtf8(path);
    std::error_code ec;
    const fs::file_status status = fs::status(narrow, ec);
    if (ec == std::errc::filename_too_long) {
        const std::string why = NameTooLongText(narrow.c_str());
        return Utf8ToUtf16(why.empty() ? "the name is too long" : why);
    }
    if (ec || !fs::exists(status)) return u"the file does not exist";
    // Not opened to see: a FIFO or a device would hold the open for good.
    if (!fs::is_regular_file(status) && !fs::is_directory(status))
        return u"it is not a regular file (a FIFO, a socket or a device cannot be a source)";
    if (FILE* f = std::fopen(narrow.c_str(), "rb"))
        std::fclose(f);
    else
        return u"the file can't be read: " + Utf8ToUtf16(std::strerror(errno));
    const std::string ext = nolplugins::PluginExtension(narrow);
    if (ext.empty()) return u"the name has no extension, so no importer can be chosen";
    CLSID clsid{};
    if (nolplugins::LookupImporterClsid(narrow, &clsid) != 0)
        return u"no importer is registered for \"." + Utf8ToUtf16(ext) + u"\" files";
    if (!refusal.empty()) return u"its importer could not read it: " + refusal;
    return u"its importer could not read it (a damaged file, or contents it does not know)";
}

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

bool Program::BringsBatch(const HandOverMessage& message) {
    const CommandLineShape shape = ScanCommandLine(message.args);
    if (!shape.refused) return shape.batch;
    // A refused command line that names the batch word still gets its refusal as an outcome.
    for (size_t i = 1; i < message.args.size(); ++i) {
        const std::u16string& a = message.args[i];
        if (a.size() != 6 || (a[0] != u'-' && a[0] != u'/')) continue;
        std::string word;
        for (size_t k = 1; k < a.size(); ++k) word.push_back(char(std::tolower(int(a[k] & 0x7f))));
        if (word == "batch") return true;
    }
    return false;
}

bool Program::WaitsForAnswer(const HandOverMessage& message) {
    return BringsBatch(message) || ScanCommandLine(message.args).watch;
}

int Program::HandOver(const HandOverMessage& message, Reply reply, Note note) {
    if (BringsBatch(message)) return RunHandedOverBatch(message, std::move(reply), std::move(note));
    // A watch asked for is answered once it is known whether it was kept, with why not; the
    // sender waits for no box meanwhile (they are shown after the answer).
    const bool watch = ScanCommandLine(message.args).watch;
    if (reply && !watch) reply(0, {});
    if (stopping_ || closing_) {
        if (reply && watch) reply(1, "nolw: the running instance is closing; nothing was taken\n");
        return -1;
    }
    frame_->Raise();
    if (message.args.size() < 2) return -1;
    const int before = list_.RowCount();
    auto boxes = watch ? std::make_unique<DeferredBoxes>() : nullptr;
    Parse(message.args, message.working_dir);
    if (boxes) {
        if (reply)
            reply(watch_failure_.empty() ? 0 : 1,
                  watch_failure_.empty() ? std::string() : "nolw: " + watch_failure_ + "\n");
        std::vector<nolui::BoxRequest> held = boxes->Take();
        boxes.reset();
        for (const nolui::BoxRequest& box : held)
            nolui::MessageBox(frame_->Frame(), box.text, box.caption, box.style);
    }
    commands_->CountChanged(before);
    frame_->ListChanged();
    ReportFailedFiles();
    return -1;
}

namespace {

// The files of a batch handed over, gathered in a list of their own, with what its sender is to
// be told of them.
class HandedOverBatch final : public CommandLineTarget {
  public:
    HandedOverBatch(ItemApi& api, std::u16string sender_folder)
        : list(api), sender_folder_(std::move(sender_folder)), api_(api) {}
    void AddFile(const std::u16string& path) override {
        const size_t dot = path.rfind(u'.');
        const bool is_list = dot != std::u16string::npos &&
                             std::u16string_view(path).substr(dot + 1) == api_.ListExtension();
        const int before = list.RowCount();
        const size_t boxes_before = SeenBoxes();
        if (list.AddFile(path)) {
            if (!is_list) PlaceInSendersFolder(before);
            return;
        }
        failed = true;
        named.push_back(path);
        Say("nolw: batch run: " + Utf16ToUtf8(VisibleName(path)) + " gave no item" +
            (is_list ? ListCause(boxes_before)
                     : ": " + Utf16ToUtf8(list.LastCause().empty()
                                              ? WhyNotAdded(path, list.LastRefusal())
                                              : list.LastCause())));
    }
    bool LoadList(const std::u16string& path) override {
        const size_t boxes_before = SeenBoxes();
        const bool ok = list.LoadList(path);
        if (!ok) {
            failed = true;
            named.push_back(path);
            Say("nolw: batch run: " + Utf16ToUtf8(VisibleName(path)) + " gave no item" +
                ListCause(boxes_before));
        }
        return ok;
    }
    bool FindTemplate(const std::u16string& name) override {
        if (NolFindTemplate(name.c_str())) return true;
        if (template_refused) return false;
        // As in the program's own batch: never encoded with another template than the one asked.
        template_refused = true;
        char16_t refusal[512];
        if (NolGetTemplateRefusal(refusal, 512))
            Say("nolw: batch run: " + Utf16ToUtf8(refusal) + "; nothing was encoded");
        else
            Say("nolw: batch run: no template is named \"" + Utf16ToUtf8(name) +
                "\"; nothing was encoded");
        return false;
    }
    void SetVerbose() override {
        if (nol.log) nol.log->SetTraceLevel(3);
    }
    bool IsExistingNonFolder(const std::u16string& path) override {
        std::error_code ec;
        const fs::file_status status = fs::status(Utf16ToUtf8(path), ec);
        return !ec && fs::exists(status) && !fs::is_directory(status);
    }
    void WriteUsage(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    void RefuseName(const std::u16string&, const std::string& why) override {
        failed = true;
        Say("nolw: batch run: " + why);
    }
    // A line for the sender; kept also on this program's standard error and in its log.
    void Say(const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        LogLine(1, line);
        Pass(line);
    }
    // A line for the sender alone (the window says it its own way).
    void Pass(const std::string& line) {
        if (said.size() + line.size() < kMaxOutcomeText) said += line + "\n";
    }
    JobList list;
    bool failed = false;
    bool template_refused = false;
    std::string said;
    std::string refusal;  // why a name of the batch cannot be held (nothing is encoded then)
    std::vector<std::u16string> named;  // the files it names that gave no item
    DeferredBoxes* boxes = nullptr;     // what the reading of its files says in boxes

  private:
    size_t SeenBoxes() const { return boxes ? boxes->SeenCount() : 0; }
    // Why a list gave no item, as its reading said it (in a box the window shows later): the
    // sender hears it as the batch run alone says it.
    std::string ListCause(size_t boxes_before) const {
        std::string cause;
        if (boxes)
            for (const std::string& text : boxes->SeenTexts(boxes_before))
                cause += (cause.empty() ? ": " : "; ") + text;
        if (cause.empty()) return "";
        while (!cause.empty() && (cause.back() == '\n' || cause.back() == '.')) cause.pop_back();
        return cause;
    }

    // Outputs of items made from files that the options place in "the current folder": the
    // folder is the sender's, as it is for the program's own batch.
    void PlaceInSendersFolder(int from) {
        if (nol.folder != NOL_FOLDER_CURRENT || from == list.RowCount()) return;
        // The sender's folder is gone: its items' outputs have no folder to go to.
        if (sender_folder_.empty()) {
            if (refusal.empty())
                refusal =
                    "The outputs go to the current folder, and the folder the batch was "
                    "given in no longer exists.";
            return;
        }
        std::u16string current = WorkingFolder();
        if (current.empty() || current == sender_folder_) return;
        if (current.back() != u'/') current.push_back(u'/');
        std::u16string sender = sender_folder_;
        if (sender.back() != u'/') sender.push_back(u'/');
        for (int row = from; row < list.RowCount(); ++row) {
            JobItem* item = reinterpret_cast<JobItem*>(list.At(row).item);
            if (!item) continue;
            Move(item->vid_file0, current, sender);
            Move(item->vid_file1, current, sender);
            Move(item->aud_file, current, sender);
            Move(item->vi_filename, current, sender);
            Move(item->ve_i32_filename, current, sender);
        }
    }
    template <size_t N>
    void Move(char16_t (&field)[N], const std::u16string& from, const std::u16string& to) {
        const std::u16string name(field);
        if (!name.starts_with(from) || name.find(u'/', from.size()) != std::u16string::npos) return;
        const std::u16string moved = to + name.substr(from.size());
        if (moved.size() >= N) {
            if (refusal.empty())
                refusal = "The path <" + Utf16ToUtf8(moved) + "> is " +
                          std::to_string(moved.size()) + " characters long; at most " +
                          std::to_string(N - 1) + " can be held.";
            return;
        }
        u16copy(field, N, moved);
    }

    std::u16string sender_folder_;
    ItemApi& api_;
};

}  // namespace

int Program::RunHandedOverBatch(const HandOverMessage& message, Reply reply, Note note) {
    const int id = next_reply_++;
    replies_[id] = Waiting{std::move(reply)};
    auto batch = std::make_shared<HandedOverBatch>(api_, message.working_dir);
    // Until the files of the batch are known, the log keeps its lines: none reaches a file the
    // batch names. Then (however the reading ends) a log that is one of them is left for good.
    api_.HoldLog();
    struct SettleLog {
        SettleLog(ItemApi& a, HandedOverBatch& b) : api(a), batch(b) {}
        SettleLog(const SettleLog&) = delete;
        SettleLog& operator=(const SettleLog&) = delete;
        ItemApi& api;
        HandedOverBatch& batch;
        ~SettleLog() {
            std::vector<NolItem> items;
            for (int i = 0; i < batch.list.RowCount(); ++i) items.push_back(batch.list.At(i).item);
            api.SettleLog(items, batch.list.ListFile(), batch.named);
        }
    };
    std::optional<SettleLog> settle_log(std::in_place, api_, *batch);
    auto finish = [this, id, batch](int status) {
        const auto it = replies_.find(id);
        if (it == replies_.end()) return;
        Reply r = std::move(it->second.reply);
        replies_.erase(it);
        if (r) r(status, batch->said);
    };
    // What the batch's reading and checking raise is shown once its sender has its answer.
    auto boxes = std::make_unique<DeferredBoxes>();
    batch->boxes = boxes.get();
    auto show_held = [&] {
        batch->boxes = nullptr;
        std::vector<nolui::BoxRequest> held = boxes->Take();
        boxes.reset();
        if (!held.empty())
            frame_->Later(0, [this, held, alive = alive_] {
                if (!*alive || closing_ || stopping_) return;
                for (const nolui::BoxRequest& box : held)
                    nolui::MessageBox(frame_->Frame(), box.text, box.caption, box.style);
            });
    };
    auto answered = [&](int status) {
        settle_log.reset();
        finish(status);
        show_held();
        return -1;
    };
    if (stopping_ || closing_) {
        batch->Say("nolw: batch run: the running instance is closing; nothing was encoded");
        return answered(1);
    }
    // Only the files it brought are encoded; the list, the window and its mode stay as they are.
    const CommandLineResult result = ParseCommandLine(message.args, message.working_dir, *batch);
    if (result.refused) {
        batch->Say("nolw: " + *result.refused + "\n" + std::string(UsageText()));
        return answered(1);
    }
    if (result.usage) return answered(0);
    if (batch->template_refused) return answered(1);
    if (!batch->refusal.empty()) {
        batch->Say("nolw: batch run: " + batch->refusal + " Nothing was encoded.");
        return answered(1);
    }
    // Every name the sender gave is the sender's: those in a list it brought too.
    std::vector<NolItem> items;
    for (int i = 0; i < batch->list.RowCount(); ++i) {
        std::string why;
        JobItem* item = reinterpret_cast<JobItem*>(batch->list.At(i).item);
        if (item && !TakeNamesIn(*item, message.working_dir, why)) {
            batch->Say("nolw: batch run: " + why + " Nothing was encoded.");
            return answered(1);
        }
        items.push_back(batch->list.At(i).item);
    }
    settle_log.reset();
    if (result.wait_ms) wait_ms_ = *result.wait_ms;
    // A watch it asks for that cannot be kept fails it, saying why (the watch before goes on).
    if (const std::string why = WatchOutcome(result); !why.empty()) {
        batch->failed = true;
        // (A name refused was said as it was read.)
        if (!result.watch_refused || batch->said.find(*result.watch_refused) == std::string::npos)
            batch->Say("nolw: batch run: " + why);
    }
    // The whole list is checked at once, as the program's own batch is (and again when it
    // starts): one refused output refuses the batch, and its sender learns it now.
    const std::vector<bool> refused = api_.CheckOutputs(items, batch->list.ListFile());
    if (std::find(refused.begin(), refused.end(), true) != refused.end()) {
        for (const std::string& why : api_.CheckRefusals()) batch->Say(why);
        batch->Say("nolw: batch run: an output of the list is refused; nothing was encoded");
        return answered(1);
    }
    if (items.empty()) {
        if (!batch->failed && !result.watch) batch->Say("nolw: batch run: nothing to encode");
        return answered(batch->failed ? 1 : 0);
    }
    show_held();
    frame_->SetTemplateText(Text(NolGetCurrentTemplateTitle()));
    if (queue_.Busy() && note)
        note("nolw: batch run: waiting for the encode running in the window to end\n");
    frame_->Later(0, [this, id, batch, finish, alive = alive_] {
        if (!*alive || closing_ || stopping_) return finish(1);
        queue_.Request([this, id, batch, finish, alive] {
            if (!*alive) return;
            const auto waiting = replies_.find(id);
            if (waiting == replies_.end() || waiting->second.stopped) return;
            // Checked again now that it starts: files may have come or gone meanwhile. Boxes of
            // the run, as in the program's own batch, wait for nobody: they are shown once its
            // sender has the outcome.
            std::vector<NolItem> items;
            for (int i = 0; i < batch->list.RowCount(); ++i)
                items.push_back(batch->list.At(i).item);
            auto boxes = std::make_unique<DeferredBoxes>();
            auto show_held = [this, &boxes] {
                std::vector<nolui::BoxRequest> held = boxes->Take();
                boxes.reset();
                // A window that is being stopped or closed waits for no click.
                if (closing_ || stopping_) return;
                for (const nolui::BoxRequest& box : held)
                    nolui::MessageBox(frame_->Frame(), box.text, box.caption, box.style);
            };
            const std::vector<bool> refused = api_.CheckOutputs(items, batch->list.ListFile());
            if (std::find(refused.begin(), refused.end(), true) != refused.end()) {
                for (const std::string& why : api_.CheckRefusals()) batch->Say(why);
                batch->Say(
                    "nolw: batch run: an output of the list is refused; nothing was encoded");
                finish(1);
                show_held();
                return;
            }
            bool all = !batch->failed;
            if (all && batch->list.RowCount() == 0)
                batch->Say("nolw: batch run: the list holds no item: nothing to encode");
            for (int i = 0; i < batch->list.RowCount(); ++i) {
                const auto it = replies_.find(id);
                if (closing_ || stopping_ || it == replies_.end() || it->second.stopped) {
                    all = false;
                    break;
                }
                encoding_batch_ = id;
                encode_depth_ = dialogs_ ? dialogs_->Count() : 0;
                const size_t boxes_before = boxes->SeenCount();
                const bool encoded = api_.Encode(frame_->ListWindow(), batch->list.At(i).item);
                encoding_batch_ = -1;
                // What the item's run said in its boxes, its sender hears as the program's
                // own batch says it: the causes of a failure, what a stopped run left.
                // True when one of them says a file of the run took an output's name.
                const auto pass_boxes = [&] {
                    bool placed = false;
                    for (const std::string& line : boxes->Seen(boxes_before)) {
                        placed = placed || line.find("> holds the first ") != std::string::npos ||
                                 line.find(" is complete and kept as <") != std::string::npos ||
                                 line.find("every output is in place") != std::string::npos;
                        batch->Pass(line);
                    }
                    return placed;
                };
                const auto now = replies_.find(id);
                if (now != replies_.end() && now->second.stopped) {
                    all = false;
                    const bool placed = pass_boxes();
                    batch->Say("nolw: batch run: stopped; the item \"" +
                               Utf16ToUtf8(api_.Title(batch->list.At(i).item)) +
                               (placed
                                    ? "\" was not finished; what it wrote until the stop stands at "
                                      "an output's name"
                                    : "\" was not finished; none of its outputs was put in "
                                      "place"));
                    break;
                }
                if (!encoded) {
                    all = false;
                    pass_boxes();
                    batch->Say("nolw: batch run: the item \"" +
                               Utf16ToUtf8(api_.Title(batch->list.At(i).item)) +
                               "\" was not encoded");
                    break;
                }
            }
            if (!all) LogLine(1, "batch handed over: an item was not encoded");
            finish(all ? 0 : 1);
            show_held();
        });
    });
    return id;
}

void Program::StopHandedOverBatch(int id) {
    const auto it = replies_.find(id);
    if (it == replies_.end() || it->second.stopped) return;
    it->second.stopped = true;
    LogLine(1, "batch handed over: its sender was stopped; the batch stops");
    std::fputs("nolw: a batch handed over: its sender was stopped; the batch stops\n", stderr);
    if (encoding_batch_ == id) {
        // Answered once its encode has ended.
        CloseStoppedEncode(id);
        return;
    }
    // Not begun: it never begins.
    Reply reply = std::move(it->second.reply);
    replies_.erase(it);
    if (reply) reply(1, "nolw: batch run: stopped before it began; nothing was encoded\n");
}

void Program::CloseStoppedEncode(int id) {
    if (encoding_batch_ != id || !dialogs_) return;
    // As its Cancel button would, again until the encode has ended (a dialog may refuse while
    // its run starts).
    dialogs_->CloseAfter(encode_depth_);
    frame_->Later(100, [this, id, alive = alive_] {
        if (*alive) CloseStoppedEncode(id);
    });
}

void Program::ReplyAll(int status, const std::string& said) {
    std::map<int, Waiting> waiting = std::exchange(replies_, {});
    for (auto& [id, w] : waiting)
        if (w.reply) w.reply(status, said);
}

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

bool Program::Parse(const std::vector<std::u16string>& args, const std::u16string& working_dir) {
    missing_template_.reset();
    refused_template_.reset();
    watch_failure_.clear();
    const CommandLineResult result = ParseCommandLine(args, working_dir, *this);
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
    if (missing_template_ || refused_template_) {
        std::string text;
        if (refused_template_) {
            text = *refused_template_;
        } else {
            text = "no template is named \"" + Utf16ToUtf8(*missing_template_) + "\"";
            std::string names;
            char16_t title[kTitleChars];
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
        frame_->Later(0, [this, text, alive = alive_] {
            if (*alive && !closing_)
                nolui::MessageBox(frame_->Frame(), Utf8ToUtf16(text), u"", MB_OK);
        });
    }
    // Each command line sets the mode anew: a hand-over without "-batch" ends batch mode.
    batch_mode_ = result.batch;
    if (result.watch_refused) watch_refusal_ = *result.watch_refused;
    if (result.wait_ms) wait_ms_ = *result.wait_ms;
    watch_failure_ = WatchOutcome(result);
    // A batch whose watch cannot be kept fails, saying why, as a handed-over one does.
    // (A name refused was counted as it was read.)
    if (result.batch && !watch_failure_.empty() &&
        (!result.watch_refused || std::find(failed_inputs_.begin(), failed_inputs_.end(),
                                            *result.watch_refused) == failed_inputs_.end()))
        SkippedInput(watch_failure_);
    if (const int id = result.PostedCommand()) {
        frame_->Later(0, [this, id, alive = alive_] {
            if (*alive && !closing_) Execute(id);
        });
    }
    return true;
}

void Program::Execute(int id) {
    if (closing_ || stopping_ || !commands_) return;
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
    if (!closing_) frame_->ListChanged();
}

bool Program::MayClose() {
    if (batch_mode_ || !list_.Modified()) return true;
    return commands_->PromptSaveChanges() != IDCANCEL;
}

void Program::Drop(const std::vector<std::u16string>& paths, bool with_dialog) {
    const int before = list_.RowCount();
    const HWND parent = with_dialog ? frame_->ListWindow() : nullptr;
    for (const std::u16string& path : paths) {
        std::error_code ec;
        const fs::path p(Utf16ToUtf8(path));
        const fs::file_status status = fs::status(p, ec);
        if (ec || !fs::exists(status)) {
            // The system's words, then which file and why, so that a person can act on it.
            const std::string cause =
                (ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)).message();
            nolui::MessageBox(frame_->Frame(),
                              u"GetFileAttributes() failed\n" + path + u"\n" + Utf8ToUtf16(cause),
                              u"", MB_OK);
            continue;
        }
        if (!fs::is_directory(status)) {
            list_.AddFile(path, parent);
            continue;
        }
        // One level: the plain, visible files of the folder in name order.
        std::vector<fs::path> files;
        for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code entry_ec;
            if (name.empty() || name[0] == '.' || !it->is_regular_file(entry_ec) || entry_ec)
                continue;
            files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) list_.AddFile(Utf8ToUtf16(f.string()), parent);
        // A folder that gave nothing (or not all it holds) is named with the files that gave no
        // item, with why.
        if (ec)
            list_.AddFailedFile(path, u"the folder can't be read: " + Utf8ToUtf16(ec.message()));
        else if (files.empty())
            list_.AddFailedFile(path,
                                u"the folder holds no file to add (only the visible files "
                                u"directly in it are added, not the folders in it)");
    }
    commands_->CountChanged(before);
    frame_->ListChanged();
    ReportFailedFiles();
}

void Program::Shutdown(const FrameRect& rect, const ColumnLayout& columns) {
    closing_ = true;
    *alive_ = false;
    if (watch_) watch_->Stop();
    watch_.reset();
    queue_.DropWaiting();
    ReplyAll(1, "nolw: batch run: the running instance closed before the batch was encoded\n");
    Key key(true);
    if (!key) return;
    if (rect.left >= 0 && rect.top >= 0) {
        const int fields[4] = {rect.left, rect.top, rect.right, rect.bottom};
        for (int i = 0; i < 4; ++i) WriteDword(key.get(), kPosNames[i], uint32_t(fields[i]));
    }
    WriteDword(key.get(), kMaximizedName, rect.maximized ? 1 : 0);
    WriteDword(key.get(), "showtoolbar", nol.show_toolbar);
    WriteDword(key.get(), "showstatusbar", nol.show_statusbar);
    WriteDword(key.get(), "showgrid", nol.show_grid);
    WriteDword(key.get(), "tcduration", nol.tc_duration);
    WriteDword(key.get(), "list1 order", OrderValue(columns.order));
    for (int i = 0; i < kColumnCount; ++i)
        WriteDword(key.get(), ("list1 col wid " + std::to_string(i)).c_str(),
                   columns.widths[size_t(i)]);
}

std::string Program::StartWatch(const std::u16string& folder) {
    std::weak_ptr<bool> alive = alive_;
    auto watch = std::make_unique<WatchFolder>(Utf16ToUtf8(folder), LogLine, [this, alive] {
        // Watch thread: only a wake-up for the GUI thread.
        nolui::PostToGui([this, alive] {
            if (const auto a = alive.lock(); a && *a) TakeWatchedNames();
        });
    });
    watch->Start();
    // A new watch replaces the running one (each keeps its own folder); one that cannot watch
    // its folder replaces none that works.
    if (!watch->Began() && watch_ && watch_->Began()) {
        std::string why = "the folder " + watch->Folder() +
                          " cannot be watched: " + watch->Failure() + "; the watch of " +
                          watch_->Folder() + " goes on";
        LogLine(1, why);
        return why;
    }
    watch_ = std::move(watch);
    return watch_->Began()
               ? std::string()
               : "the folder " + watch_->Folder() + " cannot be watched: " + watch_->Failure();
}

std::string Program::WatchOutcome(const CommandLineResult& result) {
    if (result.watch) return StartWatch(*result.watch);
    if (!result.watch_refused) return {};
    std::string why = *result.watch_refused;
    if (watch_ && watch_->Began()) why += "; the watch of " + watch_->Folder() + " goes on";
    LogLine(1, why);
    return why;
}

void Program::TakeWatchedNames() {
    if (!watch_ || closing_ || stopping_) return;
    for (const std::string& name : watch_->TakeNames()) {
        // What our own encodes write into the folder is no source: the watch queues none of it
        // (it knows those files by what they are, not by their names).
        const std::string path = watch_->PathOf(name);
        LogLine(2, Shown(path));
        frame_->Later(int(wait_ms_), [this, path, alive = alive_] {
            if (!*alive || closing_ || stopping_) return;
            queue_.Request([this, path, alive] {
                if (*alive && !closing_ && !stopping_) EncodeWatched(path);
            });
        });
    }
}

void Program::EncodeWatched(const std::string& path) {
    // A name a list could not hold is refused as the batch refuses it, saying why.
    const std::u16string wide = Utf8ToUtf16(path);
    if (const std::u16string why = NameLineRefusal(wide); !why.empty()) {
        LogLine(1, "not encoded: " + Shown(path) + ": " + Utf16ToUtf8(why));
        return;
    }
    // Opened without waiting for a writer (a FIFO would block here), kept open while it is
    // encoded; only a regular file is a source.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        LogLine(1, "Can't open file(" + Shown(path) + "): err " + std::to_string(errno));
        return;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        LogLine(1, "not a regular file, not encoded: " + Shown(path));
        return;
    }
    if (NolItem item = api_.CreateItem(nullptr, Utf8ToUtf16(path))) {
        const auto* job = reinterpret_cast<const JobItem*>(item);
        // A source never replaces what the encode of another watched source wrote.
        const std::vector<WatchOutputs::Output> outputs = WatchOutputs::OutputsOf(*job);
        if (const std::string refusal = watch_outputs_.Refusal(path, outputs); !refusal.empty()) {
            LogLine(1, refusal);
        } else {
            const WatchOutputs::Attempt attempt = WatchOutputs::Begin(path, outputs);
            watch_encoding_ = true;
            const bool encoded = api_.Encode(frame_->Frame(), item);
            watch_encoding_ = false;
            // A stop signal fails the program only when it cut the encode short: one that was
            // already writing its last output when the signal came ends well.
            if (!encoded && stopping_) exit_code_ = 1;
            watch_outputs_.End(attempt, encoded);
        }
        api_.CloseItem(item);
    } else {
        // Said as the batch says it: which file, and why it gave no item.
        LogLine(1, "not encoded: " + Shown(path) +
                       " gave no item: " + Utf16ToUtf8(WhyNotAdded(wide, api_.ItemRefusal())));
    }
}

void Program::AddFile(const std::u16string& path) {
    const int before = list_.RowCount();
    list_.AddFile(path);
    if (list_.RowCount() == before) {
        inputs_failed_ = true;
        // The cause is taken now: the library says only why its last item was refused. An encode
        // list has said why it did not load.
        const size_t dot = path.rfind(u'.');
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

bool Program::LoadList(const std::u16string& path) {
    const bool ok = list_.LoadList(path);
    if (!ok) {
        inputs_failed_ = true;
        failed_inputs_.push_back(Utf16ToUtf8(path) + " gave no item");
    }
    return ok;
}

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
    if (nol.log) nol.log->SetTraceLevel(3);
}

bool Program::IsExistingNonFolder(const std::u16string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(Utf16ToUtf8(path), ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

void Program::WriteUsage(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void Program::RefuseName(const std::u16string& name, const std::string& why) {
    SkippedInput(why);
    list_.AddFailedFile(name, Utf8ToUtf16(why));
}

}  // namespace nolw
