// Journeys: tests that use the suite as a person does. A Journey starts the real nolw program in
// this process (the startup its main() runs) with the build's registry copied into a folder of
// its own, its own settings, runtime and working folders, on the offscreen platform with a
// pinned screen (1366x768 unless NOL_UI_SCREEN says otherwise, e.g. "1600x1000") and the DejaVu
// font. It finds widgets by control id in whatever window is up (modal dialogs included), sends
// real events to them (clicks, keys, drops of files), answers file dialogs and message boxes in
// advance through the program's own ports, and checks what a person sees: a control visible and
// enabled, its caption beside it, the window inside the screen with every button reachable.
// Link nol_journey (it brings the tests' main); one journey per test case.
#pragma once

#include <gtest/gtest.h>

#include <QPoint>
#include <QSize>
#include <QString>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/ports.h"
#include "shell.h"

class QAbstractItemView;
class QWidget;

namespace nolw {
class MainFrame;
class Program;
class Session;
}  // namespace nolw

namespace journey {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a shell command; what it wrote on standard output and standard error.
using nol_test::Shell;
// ffprobe's value of one entry (e.g. "format=format_name", "stream=codec_name") of a file, the
// values one a line.
std::string Probe(const fs::path& file, const std::string& entries, const std::string& select = {});
using nol_test::ReadAll;

// A tiny movie (rawvideo in AVI) with a sine tone, made by ffmpeg.
struct ClipSpec {
    std::string size = "176x144";
    int frames = 15;
    bool sound = true;
    std::string codec = "rawvideo";  // or "mjpeg" for longer clips in little space
};
void MakeClip(const fs::path& file, const ClipSpec& shape = {});

// A message box the program showed, as the box port received it.
struct ShownBox {
    std::string text;
    std::string caption;
    UINT style = 0;
    bool gui_thread = true;  // shown from the GUI thread (false: an engine or worker thread)
};

// How long a journey's steps may take before the journey counts as hung: the steps wait for
// what they look for, and a sanitizer's build runs several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::chrono::milliseconds kStepsLimit = 180s;
#else
inline constexpr std::chrono::milliseconds kStepsLimit = 60s;
#endif

// A file dialog the program opened.
struct ShownFileDialog {
    bool save = false;
    std::string title;
    std::string initial_folder;
    std::string file_name;
};

class Journey {
  public:
    Journey();
    ~Journey();
    Journey(const Journey&) = delete;
    Journey& operator=(const Journey&) = delete;

    // The folder the program runs in (its working folder, where clips are made).
    const fs::path& Work() const { return work_; }
    const fs::path& Root() const { return root_; }
    fs::path Clip(const std::string& name, const ClipSpec& shape = {});

    // Starts nolw with `args` (after the program name) in Work(). False when the program ended at
    // once (ExitCode() says how).
    bool Start(const std::vector<std::string>& args = {});
    // Ends the program as main() does after its loop (idempotent; the destructor calls it).
    void End();
    int ExitCode() const;
    // The program's loop ended (the main window was destroyed).
    bool Ended() const;
    nolw::MainFrame* Frame() const;
    // The tool bar's button of a command of the main window, or null.
    QWidget* ToolbarButton(int command) const;
    nolw::Program* Prog() const;
    // The job list's table (where keys and drops go).
    QWidget* List() const;

    // ---- Pre-answered questions ----
    // The next file dialog chooses `file` (an empty path cancels it); dialogs beyond the answers
    // given are cancelled.
    void AnswerFileDialog(const fs::path& file);
    // The next message box is answered with `code`; boxes beyond the answers take their default
    // button (as a person pressing Enter).
    void AnswerBox(int code);
    std::vector<ShownBox> Boxes() const;
    // Boxes from now on stay up as a person's do: while one shows, the GUI thread goes on
    // handling what was posted to it (as a modal box's own loop does) until the program has
    // settled, and only then is the box answered. `seen` runs as each box of the GUI thread
    // shows, before anything else: what the files are then is what a person finds.
    void HoldBoxes(std::function<void(const ShownBox&)> seen = {});
    // File dialogs from now on are the program's own (Qt's dialog, driven by the act given to
    // nolui::qt::SetFileDialogActor) instead of the pre-answered ones; false: back to those.
    void ProgramFileDialogs(bool on);
    std::vector<ShownFileDialog> FileDialogs() const;
    // The boxes whose text holds `part`.
    int BoxesWith(const std::string& part) const;

    // ---- Finding and driving ----
    // The widget of control `id` in the active modal dialog, else in any visible top-level window
    // (null: none).
    static QWidget* Control(int id);
    // The widget of control `id` in `window` (null: none): for windows up side by side, whose
    // controls may share identifiers (OK and Cancel).
    static QWidget* Control(const QWidget* window, int id);
    // The visible top-level window titled `title` (null: none).
    static QWidget* Window(const QString& title);
    template <class W>
    static W* ControlAs(int id) {
        return qobject_cast<W*>(Control(id));
    }
    // The window of the innermost modal dialog (null: none).
    static QWidget* Modal();
    // Processes events until `done` holds or `limit` passes; whether it held.
    static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s);
    // Processes events until what was posted before has been handled, and what that posted in
    // turn (the program's own queue included): the program has done what it does in answer to
    // the events sent so far.
    static void Settle();
    // A script step run from the event loop, again and again until it returns true.
    using Step = std::function<bool()>;
    // Runs `action` (a key or a click that may open modal dialogs and return only when they have
    // ended) while `steps` run in order from the event loop (every 10 ms), then waits for the
    // steps left. True when every step finished within `limit`; a GUI thread that is stuck (never
    // back in an event loop) ends the test program with a message once the limit has passed.
    // A step that opens a modal dialog itself holds the later steps until that dialog ends (the
    // steps' timer does not fire inside its own handler): open one from `action`, or from a
    // QTimer::singleShot the step starts.
    static bool During(const std::function<void()>& action, std::vector<Step> steps,
                       std::chrono::milliseconds limit = kStepsLimit);
    // A click on the widget (on the box of a check box or radio button).
    static void Click(QWidget* widget);
    // Clicks control `id` of `window` as a person does (it must be usable).
    static void ClickIn(QWidget* window, int id);
    // A click on row `row` of the job list.
    void ClickRow(int row) const;
    // Runs `act` from a fresh event: a click that runs a loop of its own (a modal dialog, a
    // tool's loop) leaves the journey's steps going.
    static void Later(std::function<void()> act);
    // A click and a double click on the first row of `view`, as a person opens it, run Later.
    static void DoubleClickFirstRowLater(QAbstractItemView* view);
    static void Key(QWidget* widget, int key, int modifiers = 0);
    // Drops `files` on `target` as a file manager does (drag enter, then drop, with file URLs).
    static void Drop(QWidget* target, const std::vector<fs::path>& files, int modifiers = 0);

    // ---- What a person sees ----
    // The widget and all its ancestors visible and enabled, and inside its window.
    static testing::AssertionResult Usable(const QWidget* widget);
    // A visible label (or group title) with `caption` (mnemonic marks ignored) in the same
    // window, to the left of the value on its row or just above it.
    static testing::AssertionResult CaptionBeside(const QWidget* value, const QString& caption);
    // The window's frame inside the screen's available area cut to `usable` (1366x720: a
    // 1366x768 screen less a taskbar), and every visible button inside it.
    static testing::AssertionResult FitsScreen(const QWidget* window,
                                               QSize usable = QSize(1366, 720));
    // Writes screenshots/<name>-<state>.png in the build folder; its path (empty: failed).
    static std::string Screenshot(QWidget* widget, const std::string& name,
                                  const std::string& state);

  private:
    class BoxAnswers;
    class FileAnswers;

    fs::path root_, work_, old_cwd_;
    std::vector<std::string> arg_text_;
    std::vector<char*> argv_;
    int argc_ = 0;
    std::unique_ptr<nolw::Session> session_;
    std::unique_ptr<BoxAnswers> boxes_;
    std::unique_ptr<FileAnswers> files_;
    nolui::BoxPort* old_boxes_ = nullptr;
    nolui::FileDialogPort* old_files_ = nullptr;
};

// The setting dialog up (Encoder or Template setting: the one with the picture button), or null.
QWidget* SettingDialog();
// Sets the first row's rate mode to multipass VBR on the information file it keeps (in its
// setting dialog, opened with Enter) and encodes the list with F5: the item then has the file its
// VBR window and its player read. With `once_active`, the dialog is changed only once it is the
// active window (as a window manager makes it).
void EncodeInMultipassVbr(Journey& j, bool once_active = false);

// Enter on the first row of the list (clicked first), as a person opens its settings.
void EnterOnFirstRow(Journey& j);
// F5 on the list; true once `output` exists and no window of the run is up.
bool EncodeTo(Journey& j, const fs::path& output, std::chrono::milliseconds limit = 60s);

// A clip `name` in the journey's work folder of one flat light colour, six pictures of `size`
// (e.g. "640x360") at 29.97 frame/s in H.264: any part of a frame the picture leaves shows dark
// in an encoded stream.
fs::path LightClip(const Journey& j, const std::string& name, const std::string& size);

// The first picture of a stream, decoded to 8-bit grey by ffmpeg.
struct GreyPicture {
    int width = 0, height = 0;  // the stream's coded size (as far as ffprobe gave it)
    std::string luma;           // width x height bytes, row by row; empty: not decoded
    double At(int col, int row) const {
        return double(static_cast<unsigned char>(luma[size_t(row) * size_t(width) + size_t(col)]));
    }
    // The mean luma of the `w` x `h` pixels from (`x0`, `y0`).
    double Mean(int x0, int y0, int w, int h) const;
};
GreyPicture FirstPictureInGrey(const fs::path& stream);

// The coded size of `stream` and the darkest mean luma of four strips along the edges of its
// first picture (each 8 pixels wide, 8 from the edge); -1 when it cannot be decoded.
struct EdgeLight {
    int width = 0, height = 0;
    double darkest = -1;
};
EdgeLight EdgesOf(const fs::path& stream);

}  // namespace journey
