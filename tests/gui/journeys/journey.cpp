// The journey harness (see journey.h).
#include "journey.h"

#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMimeData>
#include <QRadioButton>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "MainFrame.h"
#include "NolwSession.h"
#include "Program.h"
#include "gui_test.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/qt/backend.h"
#include "platform/ui/queue.h"

namespace journey {
namespace {

// Controls of the Encoder setting dialog.
constexpr int kPictureButton = 1125, kMultipassVbr = 1075, kCreateNew = 1110;
// The frame counter of the encoding window.
constexpr int kEncodingFrames = 1167;

// Journeys see the screen of a small laptop unless their program asks for another.
const bool kScreenPinned = setenv("NOL_UI_SCREEN", "1366x768", 0) == 0;

std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

// Drops each "&" that has a character after it and keeps that character as it is: "&Save" becomes
// "Save", and "A && B" becomes "A & B". A "&" at the very end stays.
QString WithoutMnemonic(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// The default answer of a box nobody answered in advance: its first button (Enter).
int DefaultAnswer(UINT style) {
    // The mask takes the icon and default-button bits out of the style, so a yes/no box with a
    // warning icon still gets IDYES.
    switch (style & MB_TYPEMASK) {
        case MB_YESNO:
        case MB_YESNOCANCEL:
            return IDYES;
        default:
            return IDOK;
    }
}

}  // namespace

// Gives the bare values, one to a line: the writer options drop the section names and the keys, so
// "stream=width,height" with "v:0" reads as "352" and then "240". An empty `select` asks about
// every stream. The path goes between single quotes in the shell command, so it must hold none
// itself.
std::string Probe(const fs::path& file, const std::string& entries, const std::string& select) {
    return Shell("ffprobe -v error " + (select.empty() ? "" : "-select_streams " + select + " ") +
                 "-show_entries " + entries + " -of default=nw=1:nk=1 '" + file.string() + "'");
}

void MakeClip(const fs::path& file, const ClipSpec& shape) {
    // The length of the pictures at 30000/1001 a second plus a millisecond, so that the sound does
    // not end before the last picture: 30 frames give 1.001 + 0.001 = 1.002 s.
    const std::string seconds = std::to_string(double(shape.frames) * 1001.0 / 30000.0 + 0.001);
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + shape.size +
                      ":rate=30000/1001,trim=end_frame=" + std::to_string(shape.frames) + " ";
    // The sine source has one channel; the pan filter copies it to both sides of a stereo track.
    if (shape.sound)
        cmd += "-f lavfi -i \"sine=frequency=440:sample_rate=48000:duration=" + seconds +
               ",pan=stereo|c0=c0|c1=c0\" -c:a pcm_s16le ";
    // Both branches end with the opening quote of the file name, which the last line closes. A
    // codec other than rawvideo is given a quality scale and full-range 4:2:0 pictures, so it must
    // be one that accepts them.
    cmd += std::string() +
           (shape.codec == "rawvideo" ? " -c:v rawvideo -pix_fmt bgr24 '"
                                      : " -c:v " + shape.codec + " -q:v 4 -pix_fmt yuvj420p '") +
           file.string() + "'";
    // A failed assertion leaves only this function: `Clip` still returns the path, so its caller
    // goes on with a file that may not be there.
    ASSERT_EQ(Shell(cmd), "") << cmd;
}

// The dialog is known by its picture button. `Control` may hand back a hidden control when no
// visible one exists, hence the test of visibility. Null means the dialog is not up, and the
// journeys wait on that both for its opening and for its closing.
QWidget* SettingDialog() {
    QWidget* button = Journey::Control(kPictureButton);
    return button && button->isVisible() ? button->window() : nullptr;
}

// Works in two runs of `During`: the first sets the first row to multipass in its setting dialog,
// the second encodes the list with F5 and returns once the encoding window has come and gone. With
// `once_active` the dialog is left alone until it is the active window, not merely visible.
void EncodeInMultipassVbr(Journey& j, bool once_active) {
    j.ClickRow(0);
    ASSERT_TRUE(Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return); },
                                {[&] {
                                     QWidget* setting = SettingDialog();
                                     if (!setting || (once_active && !setting->isActiveWindow()))
                                         return false;
                                     Journey::ClickIn(setting, kMultipassVbr);
                                     auto* anew = qobject_cast<QAbstractButton*>(
                                         Journey::Control(setting, kCreateNew));
                                     // A click toggles the button, so it is clicked only while
                                     // checked: whatever the item's settings were, it ends up
                                     // unchecked.
                                     if (anew && anew->isChecked())
                                         Journey::ClickIn(setting, kCreateNew);
                                     Journey::ClickIn(setting, IDOK);
                                     return true;
                                 },
                                 [] { return SettingDialog() == nullptr; }}));
    // The encode counts as running while the frame counter can be seen. `Control` may return a
    // hidden one, so finding it is not enough.
    auto encoding = [] {
        QWidget* frames = Journey::Control(kEncodingFrames);
        return frames && frames->isVisible();
    };
    // Two steps, since "no encoding window" is also true before the encode begins: the window must
    // first be seen, and only then does its absence mean the end.
    ASSERT_TRUE(Journey::During([&] { Journey::Key(j.List(), Qt::Key_F5); },
                                {encoding, [&] { return !encoding(); }}));
}

// The list must have a row already; `ClickRow` is the one that asserts it. The click makes the row
// current before Enter is sent to the list.
void EnterOnFirstRow(Journey& j) {
    auto* table = qobject_cast<QTableView*>(j.List());
    ASSERT_NE(table, nullptr);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table->visualRect(table->model()->index(0, 0)).center());
    Journey::Key(j.List(), Qt::Key_Return);
}

// The file may appear long before the encode is over, so the step also wants no modal window left.
// `output` must not exist beforehand, or the step can pass before the encode has begun.
bool EncodeTo(Journey& j, const fs::path& output, std::chrono::milliseconds limit) {
    return Journey::During([&] { Journey::Key(j.List(), Qt::Key_F5); },
                           {[&] { return Journey::Modal() == nullptr && fs::exists(output); }},
                           limit);
}

// Six frames of one light grey without sound, so that a dark strip in what is made from them
// stands out in `EdgesOf`. A failed ffmpeg fails the test, but the path is returned all the same.
fs::path LightClip(const Journey& j, const std::string& name, const std::string& size) {
    const fs::path clip = j.Work() / name;
    EXPECT_EQ(
        Shell("ffmpeg -nostdin -v error -y -f lavfi -i color=c=0xE0E0E0:size=" + size +
              ":rate=30000/1001 -frames:v 6 -c:v libx264 -pix_fmt yuv420p '" + clip.string() + "'"),
        "");
    return clip;
}

// The rectangle is not clipped, so it must lie inside the picture, and neither side may be zero,
// as the sum is divided by the area. The cast makes the area a double before the product is taken.
double GreyPicture::Mean(int x0, int y0, int w, int h) const {
    double sum = 0;
    for (int row = y0; row < y0 + h; ++row)
        for (int col = x0; col < x0 + w; ++col) sum += At(col, row);
    return sum / (double(w) * h);
}

// Never fails the test itself: a caller tells a failure by the empty `luma`. When the probe worked
// but the decoding did not, the width and height are still filled in.
GreyPicture FirstPictureInGrey(const fs::path& stream) {
    GreyPicture g;
    const std::string size = Probe(stream, "stream=width,height", "v:0");
    if (std::sscanf(size.c_str(), "%d\n%d", &g.width, &g.height) != 2) return g;
    const fs::path gray = stream.string() + ".gray";
    if (Shell("ffmpeg -nostdin -v error -y -i '" + stream.string() +
              "' -frames:v 1 -f rawvideo -pix_fmt gray '" + gray.string() + "'") != "")
        return g;
    std::string y = ReadAll(gray);
    // Grey pictures take one byte a pixel, so a 352x240 picture must be exactly 84480 bytes.
    // Anything else is dropped, which keeps a short file from being indexed beyond its end.
    if (y.size() == size_t(g.width) * size_t(g.height)) g.luma = std::move(y);
    return g;
}

EdgeLight EdgesOf(const fs::path& stream) {
    const GreyPicture g = FirstPictureInGrey(stream);
    EdgeLight e;
    e.width = g.width;
    e.height = g.height;
    // Without a picture the size is passed on and `darkest` keeps its initial value.
    if (g.luma.empty()) return e;
    const int w = g.width, h = g.height;
    // Four strips 8 pixels thick, set 8 pixels in from the edges. For 352x240 these are columns 8
    // to 15 and 336 to 343 over rows 8 to 231, and rows 8 to 15 and 224 to 231 over columns 8 to
    // 343. The outermost 8 pixels are not measured, and both sides must be longer than 16.
    e.darkest = std::min({g.Mean(8, 8, 8, h - 16), g.Mean(w - 16, 8, 8, h - 16),
                          g.Mean(8, 8, w - 16, 8), g.Mean(8, h - 16, w - 16, 8)});
    return e;
}

// ---- Pre-answered message boxes ----
class Journey::BoxAnswers final : public nolui::BoxPort {
  public:
    int Show(const nolui::BoxRequest& request) override {
        // A box of another thread is shown by the GUI thread while the caller waits, as the
        // window system's port does.
        if (!nolui::OnGuiThread()) {
            // `code` is filled through a reference, which holds only because this thread waits for
            // the GUI thread. The false records that another thread asked for the box, though the
            // answer is worked out on the GUI thread.
            int code = IDOK;
            nolui::qt::RunOnGui([&] { code = Answer(request, false); });
            return code;
        }
        return Answer(request, true);
    }
    HWND ActiveWindow() override {
        // Widgets may be touched on the GUI thread only, so another thread is told there is no
        // active window.
        if (!nolui::OnGuiThread()) return nullptr;
        return nolui::qt::WindowOf(QApplication::activeWindow());
    }
    // Answers are used up in the order they were added, one a box, whatever the box says. Once
    // they run out, boxes get `DefaultAnswer`.
    void Add(int code) {
        std::lock_guard<std::mutex> g(mutex_);
        answers_.push_back(code);
    }
    // Holds every later box of the journey; nothing here turns it off again. An empty `seen` is
    // allowed: the box is then held without a callback.
    void Hold(std::function<void(const ShownBox&)> seen) {
        std::lock_guard<std::mutex> g(mutex_);
        hold_ = true;
        seen_ = std::move(seen);
    }
    std::vector<ShownBox> Shown() const {
        std::lock_guard<std::mutex> g(mutex_);
        return shown_;
    }

  private:
    // Records the box first, then lets the test look at it, and takes the answer last. An answer
    // that `seen` adds can therefore serve this very box, if none was waiting before it.
    int Answer(const nolui::BoxRequest& request, bool gui_thread) {
        ShownBox box{U8(request.text), U8(request.caption), request.style, gui_thread};
        bool hold = false;
        std::function<void(const ShownBox&)> seen;
        {
            // The callback is copied out and called without the lock: it may call `Boxes` or
            // `AnswerBox`, which take the same mutex, and a std::mutex locked twice by one thread
            // deadlocks.
            std::lock_guard<std::mutex> g(mutex_);
            shown_.push_back(box);
            hold = hold_;
            seen = seen_;
        }
        std::fprintf(stderr, "[box] %s\n", box.text.c_str());
        if (hold) {
            // Up as a person's box is: what the files are while it shows is what it says, and
            // its own loop handles what was posted to the GUI thread until the program settles.
            if (seen) seen(box);
            // This runs the event loop, so the timer of a surrounding `During` can go on firing
            // while the box is held.
            Journey::Settle();
        }
        std::lock_guard<std::mutex> g(mutex_);
        if (answers_.empty()) return DefaultAnswer(request.style);
        const int code = answers_.front();
        answers_.pop_front();
        return code;
    }
    // Guards all the fields below, as boxes may be asked for on other threads; mutable so that the
    // const `Shown` can lock it.
    mutable std::mutex mutex_;
    std::deque<int> answers_;
    std::vector<ShownBox> shown_;
    bool hold_ = false;
    std::function<void(const ShownBox&)> seen_;
};

// ---- Pre-answered file dialogs ----
class Journey::FileAnswers final : public nolui::FileDialogPort {
  public:
    // The request is recorded even when no answer waits. With no answer left, or with an empty
    // path as the answer, the result goes back without `chosen` being set; an empty path is used
    // up like any other answer. The filter index and the extra value are handed back as they came.
    nolui::OpenFileResult OpenFile(const nolui::OpenFileRequest& request) override {
        std::lock_guard<std::mutex> g(mutex_);
        shown_.push_back(
            {request.save, U8(request.title), U8(request.initial_folder), U8(request.file_name)});
        nolui::OpenFileResult result;
        result.filter_index = request.filter_index;
        result.extra = request.extra;
        if (answers_.empty()) return result;
        const fs::path file = answers_.front();
        answers_.pop_front();
        if (file.empty()) return result;
        result.chosen = true;
        result.path = Utf8ToUtf16(file.string());
        result.file_offset = file.string().size() - file.filename().string().size();
        return result;
    }
    void Add(const fs::path& file) {
        std::lock_guard<std::mutex> g(mutex_);
        answers_.push_back(file);
    }
    std::vector<ShownFileDialog> Shown() const {
        std::lock_guard<std::mutex> g(mutex_);
        return shown_;
    }

  private:
    mutable std::mutex mutex_;
    std::deque<fs::path> answers_;
    std::vector<ShownFileDialog> shown_;
};

// ---- The journey ----
Journey::Journey()
    : boxes_(std::make_unique<BoxAnswers>()), files_(std::make_unique<FileAnswers>()) {
    (void)kScreenPinned;
    // mkdtemp writes the real name over the X's in place, so it needs a buffer it may change.
    std::string templ = testing::TempDir() + "journey-XXXXXX";
    root_ = mkdtemp(templ.data());
    for (const char* sub : {"reg", "config", "data", "cache", "run", "work"})
        fs::create_directory(root_ / sub);
    // The XDG rules want the runtime folder open to its owner alone (mode 0700), whatever the
    // umask made of it.
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    work_ = root_ / "work";
    // Must come before the variable is pointed at the journey's own folder below. Just these two
    // hives are carried over, each if it exists; everything the program writes goes to the copies.
    if (const char* reg = std::getenv("NOL_REGISTRY_DIR"))
        for (const char* hive : {"HKLM.reg", "HKCR.reg"})
            if (fs::exists(fs::path(reg) / hive))
                fs::copy_file(fs::path(reg) / hive, root_ / "reg" / hive);
    setenv("NOL_REGISTRY_DIR", (root_ / "reg").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    // Comes after the variable is set, so that nothing remembered from the former folder is used.
    RegResetCache();
    std::error_code ec;
    old_cwd_ = fs::current_path(ec);
    // Relative names the program is given, or makes up, now land in the work folder. The former
    // folder is kept for the destructor.
    fs::current_path(work_, ec);
    nolui::qt::SetPersonPresent(true);
    // Each call returns the port that was in force. The destructor puts both back, and
    // `ProgramFileDialogs` uses the former file port in between.
    old_boxes_ = nolui::SetBoxPort(boxes_.get());
    old_files_ = nolui::SetFileDialogPort(files_.get());
}

// True puts back the port from before the journey, false the answers given in advance. Answers
// still waiting are kept while the other port is in use.
void Journey::ProgramFileDialogs(bool on) {
    nolui::SetFileDialogPort(on ? old_files_ : files_.get());
}

// The order matters: the session ends while the journey's ports still answer, and the ports are
// put back before `boxes_` and `files_` are destroyed. The current folder is left before the tree
// is removed. After a failure the tree stays, with the files the program made.
Journey::~Journey() {
    End();
    nolui::SetBoxPort(old_boxes_);
    nolui::SetFileDialogPort(old_files_);
    nolui::qt::SetPersonPresent(false);
    std::error_code ec;
    if (!old_cwd_.empty()) fs::current_path(old_cwd_, ec);
    if (!testing::Test::HasFailure()) fs::remove_all(root_, ec);
}

fs::path Journey::Clip(const std::string& name, const ClipSpec& shape) {
    const fs::path file = work_ / name;
    MakeClip(file, shape);
    return file;
}

// `argv_` points into the strings of `arg_text_`, so those must not change once the pointers are
// taken; both are members and so outlive this call. One argument gives `argc_` 2 and three entries
// in `argv_`, the last being the null that the count leaves out.
bool Journey::Start(const std::vector<std::string>& args) {
    arg_text_ = {"nolw"};
    arg_text_.insert(arg_text_.end(), args.begin(), args.end());
    argv_.clear();
    for (std::string& a : arg_text_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    argc_ = int(arg_text_.size());
    session_ = std::make_unique<nolw::Session>();
    // On a refused start the session is kept, so `ExitCode` can still be asked and `End` still
    // ends it.
    if (!session_->Begin(argc_, argv_.data(), Utf8ToUtf16(work_.string()))) return false;
    QWidget* frame = session_->Frame();
    frame->activateWindow();
    // The outcome is not checked: a window that does not become active within the time does not
    // fail the start.
    WaitFor([frame] { return frame->isActiveWindow(); }, 30s);
    if (QWidget* list = List()) list->setFocus();
    QApplication::processEvents();
    return true;
}

// Keeps the session object, so `ExitCode` can be read afterwards. The destructor calls this again,
// so `session_->End()` must bear a second call.
void Journey::End() {
    if (!session_) return;
    session_->End();
}

int Journey::ExitCode() const { return session_ ? session_->ExitCode() : -1; }

// True before `Start` as well, as there is no frame then.
bool Journey::Ended() const {
    nolw::MainFrame* frame = Frame();
    return !frame || !frame->isVisible();
}

nolw::MainFrame* Journey::Frame() const { return session_ ? session_->Frame() : nullptr; }
nolw::Program* Journey::Prog() const { return session_ ? session_->Prog() : nullptr; }
QWidget* Journey::List() const { return Frame() ? Frame()->Table() : nullptr; }

void Journey::AnswerFileDialog(const fs::path& file) { files_->Add(file); }
void Journey::AnswerBox(int code) { boxes_->Add(code); }
void Journey::HoldBoxes(std::function<void(const ShownBox&)> seen) {
    boxes_->Hold(std::move(seen));
}
std::vector<ShownBox> Journey::Boxes() const { return boxes_->Shown(); }
std::vector<ShownFileDialog> Journey::FileDialogs() const { return files_->Shown(); }

// Counts boxes, not occurrences: a box with `part` twice in its text adds one. Case matters, and
// an empty `part` matches every box.
int Journey::BoxesWith(const std::string& part) const {
    int n = 0;
    for (const ShownBox& b : Boxes()) n += b.text.find(part) != std::string::npos;
    return n;
}

// Null when there is no frame, no such action, or no toolbar that shows it.
QWidget* Journey::ToolbarButton(int command) const {
    QAction* action = Frame() ? Frame()->ToolbarAction(command) : nullptr;
    if (!action) return nullptr;
    for (QToolBar* bar : Frame()->findChildren<QToolBar*>())
        if (QWidget* w = bar->widgetForAction(action)) return w;
    return nullptr;
}

// Looks in the active modal dialog first, so that a control of the same number in a window behind
// it is not taken instead. Then come the visible controls of the visible windows, and last the
// first hidden one found there. A caller that needs the control on screen must test for that
// itself.
QWidget* Journey::Control(int id) {
    const QString name = QStringLiteral("control-%1").arg(id);
    if (QWidget* modal = Modal())
        if (auto* w = modal->findChild<QWidget*>(name)) return w;
    QWidget* hidden = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (QWidget* w : top->findChildren<QWidget*>(name)) {
            if (w->isVisible()) return w;
            if (!hidden) hidden = w;
        }
    }
    return hidden;
}

// Searches the given window alone and does not look at visibility; `ClickIn` leaves that to
// `Usable`.
QWidget* Journey::Control(const QWidget* window, int id) {
    return window ? window->findChild<QWidget*>(QStringLiteral("control-%1").arg(id)) : nullptr;
}

QWidget* Journey::Window(const QString& title) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowTitle() == title) return top;
    return nullptr;
}

QWidget* Journey::Modal() { return QApplication::activeModalWidget(); }

// Tests `done` before the time, so it is asked at least once even with a limit of zero, which
// `During` relies on. The limit is looked at between rounds only: a handler that opens a dialog
// with its own loop can hold a round for longer.
bool Journey::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        // Waits up to 5 ms for work from other threads, which also keeps the loop from spinning,
        // then runs what has come.
        nolui::GuiQueue().Wait(5ms);
        nolui::GuiQueue().Pump();
    }
}

namespace {

// Closes the innermost modal dialog, else every window the program opened over another (a
// window with a transient parent), as a person's Escape or close box does.
void CloseWindowsOverTheMain() {
    // One dialog a call: those beneath it are left for the later ticks of the timer in `During`.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        return;
    }
    // The main window has no transient parent and so stays open.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowHandle() && top->windowHandle()->transientParent())
            top->close();
}

}  // namespace

// A round is over when a zero timer has fired and the GUI queue is empty. It is done three times
// because what one round handles may post more work.
void Journey::Settle() {
    for (int round = 0; round < 3; ++round) {
        // Shared, not a plain local: if `WaitFor` gives up first, the timer may still fire after
        // this round has ended and must find the flag alive.
        auto reached = std::make_shared<bool>(false);
        QTimer::singleShot(0, [reached] { *reached = true; });
        WaitFor([&] { return *reached && nolui::GuiQueue().Empty(); });
    }
}

// `action` may sit in a dialog's own event loop until the dialog closes, so the steps run from a
// timer that this loop serves. A step returns false until its moment has come and is asked again
// at the next tick, so it should act only when about to return true. `next` moves on after a step
// returns: one that opens a modal dialog must do so through `Later`, or the steps that handle the
// dialog would never get their turn.
bool Journey::During(const std::function<void()>& action, std::vector<Step> steps,
                     std::chrono::milliseconds limit) {
    // A watchdog for a GUI thread that never comes back to an event loop.
    struct Watch {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto watch = std::make_shared<Watch>();
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()
                                 ? testing::UnitTest::GetInstance()->current_test_info()->name()
                                 : "";
    std::thread dog([watch, limit, test] {
        std::unique_lock<std::mutex> g(watch->m);
        // The extra 30 s leave time for the late steps' dialogs to be closed first: a limit of 60
        // s is reported as 90 s. The predicate also covers `done` being set before the wait
        // begins.
        if (!watch->cv.wait_for(g, limit + 30s, [&] { return watch->done; })) {
            std::fprintf(stderr,
                         "journey %s: the GUI thread did not come back to its event loop within "
                         "%lld s: the program hangs\n",
                         test.c_str(), static_cast<long long>(limit.count() / 1000 + 30));
            // The GUI thread is stuck and cannot be unwound, so the process ends at once, without
            // destructors, with status 3.
            std::_Exit(3);
        }
    });

    // The timer's handler and this function share these by reference without a lock, as both run
    // on the GUI thread and the timer is stopped before they go out of scope.
    size_t next = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    bool late = false;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (late) {
            // (a step that never finishes leaves the action's dialogs open: they are closed,
            // so that the action returns and the test goes on to fail by the step's name)
            CloseWindowsOverTheMain();
            return;
        }
        while (next < steps.size() && steps[next]()) ++next;
        if (next == steps.size()) {
            timer.stop();
        } else if (std::chrono::steady_clock::now() > end) {
            // From here on no step is tried again, even if its condition comes true later; the
            // ticks only close windows, at a slower pace.
            late = true;
            std::fprintf(stderr, "journey %s: step %zu of %zu did not finish within %lld ms\n",
                         test.c_str(), next + 1, steps.size(),
                         static_cast<long long>(limit.count()));
            timer.setInterval(200);
        }
    });
    timer.start();
    // An empty action is allowed: the steps then run from the wait below alone.
    if (action) action();
    // The action may have returned with steps left, so they get what remains of the limit: 15 s if
    // it took 45 s of 60. The clamp to zero keeps a late return from giving a negative wait.
    WaitFor([&] { return next == steps.size(); },
            std::chrono::duration_cast<std::chrono::milliseconds>(std::max(
                end - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0))));
    timer.stop();
    {
        // Must happen before the join: with `done` unset the watchdog would run out its time there
        // and end the whole process.
        std::lock_guard<std::mutex> g(watch->m);
        watch->done = true;
    }
    watch->cv.notify_all();
    dog.join();
    if (next < steps.size())
        ADD_FAILURE() << "journey step " << next + 1 << " of " << steps.size()
                      << " did not finish within " << limit.count() << " ms";
    return next == steps.size();
}

void Journey::Click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    // A check box or radio button takes clicks on its box and text only, not on the room its
    // layout gives it beyond them: a person clicks the box.
    QPoint at = widget->rect().center();
    if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget))
        at.setX(std::min(8, at.x()));
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
}

// A control that is hidden, disabled or outside its window fails the test but is still clicked;
// only a missing one is passed over.
void Journey::ClickIn(QWidget* window, int id) {
    QWidget* w = Control(window, id);
    EXPECT_TRUE(Usable(w)) << id;
    if (w) Click(w);
}

// The click goes to the viewport, which takes the mouse in Qt's item views and whose coordinates
// `visualRect` uses. Nothing is scrolled, so the row must be in view.
void Journey::ClickRow(int row) const {
    auto* table = qobject_cast<QTableView*>(List());
    ASSERT_NE(table, nullptr);
    ASSERT_GT(table->model()->rowCount(), row);
    const QRect cell = table->visualRect(table->model()->index(row, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
}

// Returns before the clicks happen, so a dialog they open does not hold the caller. The place is
// worked out now, so the view must stay alive and keep its layout until the event loop runs them.
void Journey::DoubleClickFirstRowLater(QAbstractItemView* view) {
    const QRect row = view->visualRect(view->model()->index(0, 0));
    Later([view, row] {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, row.center());
    });
}

// Runs `act` once, when control is back in an event loop. This lets a step return true before the
// dialog it opens starts its own loop.
void Journey::Later(std::function<void()> act) { QTimer::singleShot(0, std::move(act)); }

void Journey::Key(QWidget* widget, int key, int modifiers) {
    ASSERT_NE(widget, nullptr);
    // Keys go to the active window (its shortcuts too), as at a keyboard.
    QWidget* window = widget->window();
    if (!window->isActiveWindow()) {
        window->activateWindow();
        WaitFor([window] { return window->isActiveWindow(); }, 30s);
    }
    QTest::keyClick(widget, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
}

// Sends a drag-enter and a drop, with no move between them. Item views take drops on their
// viewport, so the target is changed to that. The mime data may live on the stack because
// `sendEvent` returns only after the event is handled.
void Journey::Drop(QWidget* target, const std::vector<fs::path>& files, int modifiers) {
    ASSERT_NE(target, nullptr);
    if (auto* view = qobject_cast<QAbstractItemView*>(target)) target = view->viewport();
    QList<QUrl> urls;
    for (const fs::path& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(f.string()));
    QMimeData mime;
    mime.setUrls(urls);
    const QPointF at = QPointF(target->rect().center());
    const auto mods = Qt::KeyboardModifiers(modifiers);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, mods);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted()) << "the drop target refuses the files";
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, mods);
    QApplication::sendEvent(target, &drop);
}

// Passes when the control and its parents up to its window are visible and enabled, and the
// control lies wholly inside the window; one cut off by a single pixel fails. Null is a failure
// too, so callers need no test of their own.
testing::AssertionResult Journey::Usable(const QWidget* widget) {
    if (!widget) return testing::AssertionFailure() << "no such control";
    const QString name = widget->objectName();
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (!w->isVisible())
            return testing::AssertionFailure()
                   << name.toStdString() << ": " << w->metaObject()->className() << " "
                   << w->objectName().toStdString() << " is not visible";
        if (!w->isEnabled())
            return testing::AssertionFailure()
                   << name.toStdString() << ": " << w->metaObject()->className() << " "
                   << w->objectName().toStdString() << " is disabled";
        if (w->isWindow()) break;
    }
    const QWidget* window = widget->window();
    const QRect in_window(widget->mapTo(window, QPoint(0, 0)), widget->size());
    if (!window->rect().contains(in_window))
        return testing::AssertionFailure() << name.toStdString() << " lies outside its window";
    return testing::AssertionSuccess();
}

// `caption` is given without its "&" and must match the whole text, apart from spaces at the ends.
// A label has to stand to the left of the value or above it, while a group box has to contain it.
testing::AssertionResult Journey::CaptionBeside(const QWidget* value, const QString& caption) {
    if (!value)
        return testing::AssertionFailure() << "no value for \"" << caption.toStdString() << '"';
    const QWidget* window = value->window();
    const QRect v(value->mapTo(window, QPoint(0, 0)), value->size());
    std::string seen;
    auto near = [&](const QWidget* label) {
        const QRect l(label->mapTo(window, QPoint(0, 0)), label->size());
        // The two overlap in height, so a label need not be lined up exactly with its value.
        const bool same_row = l.top() < v.bottom() && v.top() < l.bottom();
        // With the value starting at x 200, a label ending at x 120 leaves a gap of 80 and counts;
        // one ending at x 30 leaves 170 and does not. An overlap of 2 pixels is tolerated.
        const bool left = same_row && l.right() <= v.left() + 2 && v.left() - l.right() < 160;
        const bool above = l.bottom() <= v.top() + 2 && v.top() - l.bottom() < 24 &&
                           l.left() < v.right() && v.left() < l.right();
        return left || above;
    };
    for (const QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        QString text;
        if (auto* l = qobject_cast<const QLabel*>(w))
            text = l->text();
        else if (auto* g = qobject_cast<const QGroupBox*>(w))
            text = g->title();
        else
            continue;
        if (WithoutMnemonic(text).trimmed() != caption) continue;
        if (qobject_cast<const QGroupBox*>(w) ? w->isAncestorOf(value) : near(w))
            return testing::AssertionSuccess();
        // The same text may stand elsewhere in the window, so the search goes on; the places
        // passed over are listed if none fits. They are relative to each widget's parent.
        seen += " (one at " + std::to_string(w->x()) + "," + std::to_string(w->y()) + ")";
    }
    return testing::AssertionFailure() << "no caption \"" << caption.toStdString() << "\" beside "
                                       << value->objectName().toStdString() << seen;
}

// `usable` can only shrink the area, which keeps the screen's top left corner: 1024x600 on a
// 1366x768 screen refuses a window 700 wide at x 400, as it ends at 1100. The frame is measured
// with its title bar.
testing::AssertionResult Journey::FitsScreen(const QWidget* window, QSize usable) {
    if (!window) return testing::AssertionFailure() << "no window";
    const QScreen* screen = window->screen() ? window->screen() : QApplication::primaryScreen();
    QRect area = screen->availableGeometry();
    area.setWidth(std::min(area.width(), usable.width()));
    area.setHeight(std::min(area.height(), usable.height()));
    const QRect frame = window->frameGeometry();
    if (!area.contains(frame))
        return testing::AssertionFailure()
               << window->windowTitle().toStdString() << ": frame " << frame.width() << "x"
               << frame.height() << " at " << frame.x() << "," << frame.y() << " outside "
               << area.width() << "x" << area.height();
    // A button can reach beyond the window that holds it, so each visible one is checked in screen
    // coordinates as well. Buttons of other windows that are children of this one are skipped.
    for (const QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        if (!b->isVisible() || b->window() != window) continue;
        const QRect r(b->mapToGlobal(QPoint(0, 0)), b->size());
        if (!area.contains(r))
            return testing::AssertionFailure() << "button \"" << b->text().toStdString() << "\" at "
                                               << r.x() << "," << r.y() << " is off the screen";
    }
    return testing::AssertionSuccess();
}

// Returns an empty string when there is no widget; otherwise the picture is named by `name` and
// `state` with a dash between.
std::string Journey::Screenshot(QWidget* widget, const std::string& name,
                                const std::string& state) {
    if (!widget) return {};
    return nolui::qt::test::Grab(widget, name + "-" + state);
}

}  // namespace journey
