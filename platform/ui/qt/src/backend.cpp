// The Qt backend: start, GUI-thread hand-over, timers, message boxes, tray and power-off.
#include "platform/ui/qt/backend.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QIcon>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/ui/modal.h"
#include "platform/ui/queue.h"
#include "platform/ui/system.h"
#include "platform/ui/timers.h"
#include "qt_internal.h"

namespace nolui::qt {
namespace {

// Connects the toolkit-neutral user-interface ports to Qt. Start picks a platform, creates or
// adopts the QApplication, binds the calling thread as the GUI thread and installs the port
// objects; Stop undoes this in the reverse spirit, emptying the GUI queue before the application
// goes. Port calls may come from other threads: nearly all Qt work passes through RunOnGui, which
// runs a task at once or posts it to the queue and waits. The g_started flag gates boxes and
// window lookup, so before Start and after Stop they fall back to answers that need no Qt.
std::atomic<bool> g_started{false};
std::atomic<bool> g_person{false};
std::atomic<bool> g_batch{false};
// Kept apart from g_person because Start overwrites that one: a value set through SetPersonPresent
// before Start still holds after it.
std::atomic<bool> g_person_forced{false};
// Set only when Start made the application itself; null when it adopted a running one, which Stop
// then leaves alive.
QApplication* g_own_app = nullptr;
QObject* g_waker = nullptr;  // lives on the GUI thread for the rest of the process

// Guards g_box_answers. Show copies the function under this lock and calls the copy after
// releasing it, so an answer may itself call SetBoxAnswers without a deadlock.
std::mutex g_hook_mutex;
std::function<int(const BoxRequest&)> g_box_answers;

QString Q(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// ---- Timers: QTimer on the GUI thread ----
class QtTimers final : public TimerPort {
  public:
    // The map, the counter and the QTimer are touched only inside the task, on the GUI thread, so
    // they need no lock. Handles count up from 1, so 0 is never a live timer. The callback is
    // copied into the connection and lives as long as the timer does.
    int Start(UINT period_ms, std::function<void()> fire) override {
        int handle = 0;
        RunOnGui([&] {
            auto* timer = new QTimer(g_waker);
            timer->setInterval(static_cast<int>(period_ms));
            QObject::connect(timer, &QTimer::timeout, timer, [fire] { fire(); });
            handle = next_++;
            timers_[handle] = timer;
            timer->start();
        });
        return handle;
    }
    // An unknown or already stopped handle is ignored, so stopping twice is harmless. The handle
    // leaves the map at once, although the timer object is deleted later by the event loop.
    void Stop(int handle) override {
        RunOnGui([&] {
            auto it = timers_.find(handle);
            if (it == timers_.end()) return;
            it->second->stop();
            it->second->deleteLater();  // may be inside its own timeout
            timers_.erase(it);
        });
    }

  private:
    std::map<int, QTimer*> timers_;  // GUI thread only
    int next_ = 1;
};

// ---- Message boxes ----
QMessageBox::StandardButton ButtonOf(int code) {
    switch (code) {
        case IDOK:
            return QMessageBox::Ok;
        case IDCANCEL:
            return QMessageBox::Cancel;
        case IDYES:
            return QMessageBox::Yes;
        case IDNO:
            return QMessageBox::No;
    }
    // A code without a button here makes box.button() give null in ShowBoxOnGui, which then
    // rejects the box instead of clicking.
    return QMessageBox::NoButton;
}

// The inverse of ButtonOf. 0 means no known button, which ShowBoxOnGui replaces with the box's
// closing code.
int CodeOf(QMessageBox::StandardButton b) {
    switch (b) {
        case QMessageBox::Ok:
            return IDOK;
        case QMessageBox::Cancel:
            return IDCANCEL;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        default:
            return 0;
    }
}

// Must run on the GUI thread, as it builds and executes a widget. The style bits choose icon and
// buttons; `answer`, when set, stands in for the person.
int ShowBoxOnGui(const BoxRequest& r, const std::function<int(const BoxRequest&)>& answer) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (r.style & MB_ICONMASK) {
        case MB_ICONERROR:
            icon = QMessageBox::Critical;
            break;
        case MB_ICONQUESTION:
            icon = QMessageBox::Question;
            break;
        case MB_ICONWARNING:
            icon = QMessageBox::Warning;
            break;
        case MB_ICONINFORMATION:
            icon = QMessageBox::Information;
            break;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    // `first` is the button Enter takes, `escape` the one Escape takes, and `closed` the code
    // returned when the box ends with no button clicked. The last two must agree in each case
    // below: for MB_YESNO they are No and IDNO. MB_OK and any type without a case keep the single
    // OK button.
    QMessageBox::StandardButton first = QMessageBox::Ok, escape = QMessageBox::Ok;
    int closed = IDOK;
    switch (r.style & MB_TYPEMASK) {
        case MB_OKCANCEL:
            buttons = QMessageBox::Ok | QMessageBox::Cancel;
            escape = QMessageBox::Cancel;
            closed = IDCANCEL;
            break;
        case MB_YESNOCANCEL:
            buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
            first = QMessageBox::Yes;
            escape = QMessageBox::Cancel;
            closed = IDCANCEL;
            break;
        case MB_YESNO:
            buttons = QMessageBox::Yes | QMessageBox::No;
            first = QMessageBox::Yes;
            escape = QMessageBox::No;
            closed = IDNO;
            break;
    }
    // WidgetOf gives null for an owner that is no longer a living widget, and the active window
    // then serves as parent.
    QWidget* parent = WidgetOf(r.owner);
    if (!parent) parent = QApplication::activeWindow();
    QMessageBox box(icon, r.caption.empty() ? QStringLiteral("Error") : Q(r.caption), Q(r.text),
                    buttons, parent);
    box.setDefaultButton(first);
    box.setEscapeButton(escape);
    // The lambda may hold references to locals and parameters because exec() below blocks until
    // the box ends. With the box as context, a call still pending is dropped when the box is
    // destroyed.
    if (answer) {
        // Answered while the box is open and its loop runs, as a person would.
        QTimer::singleShot(0, &box, [&box, &r, &answer] {
            QAbstractButton* b = box.button(ButtonOf(answer(r)));
            if (b)
                b->click();
            else
                box.reject();
        });
    }
    box.exec();
    // Null when the box was rejected without a click, as happens above for an answer that names no
    // button of this box.
    QAbstractButton* clicked = box.clickedButton();
    const int code = clicked ? CodeOf(box.standardButton(clicked)) : 0;
    box.hide();
    GiveKeyboardBack(parent);
    return code ? code : closed;
}

class QtBoxes final : public BoxPort {
  public:
    int Show(const BoxRequest& r) override {
        std::function<int(const BoxRequest&)> answer;
        {
            std::lock_guard<std::mutex> g(g_hook_mutex);
            answer = g_box_answers;
        }
        // A box is shown only while the backend runs and either a test answer or a person is there
        // to end it; otherwise exec() would block for good. A test answer is enough by itself,
        // even on the offscreen platform.
        if (!g_started.load() || (!answer && !PersonCanAnswer())) return AnswerWithoutPerson(r);
        int code = IDOK;
        RunOnGui([&] { code = ShowBoxOnGui(r, answer); });
        return code;
    }
    // Qt's active window may only be asked for on the GUI thread, so other threads get null
    // instead of being made to wait.
    HWND ActiveWindow() override {
        if (!OnGuiThread() || !g_started.load()) return nullptr;
        return WindowOf(QApplication::activeWindow());
    }
};

// ---- Modal dialogs ----
class QtRunner final : public ModalRunner {
  public:
    // From another thread it calls itself again on the GUI thread and blocks until the dialog has
    // ended, so `dialog` and `owner` stay valid throughout.
    int Run(DialogModel& dialog, HWND owner) override {
        if (!OnGuiThread()) {
            int code = kModalNotRun;
            RunOnGui([&] { code = Run(dialog, owner); });
            return code;
        }
        return RunDialogWindow(dialog, owner);
    }
};

// ---- Tray ----
class QtTrayIcon final : public TrayIcon {
  public:
    // Takes over the icon that QtTray::Add made. The QPointer turns null if Qt deletes the icon
    // first, which makes the later calls do nothing.
    explicit QtTrayIcon(QSystemTrayIcon* icon) : icon_(icon) {}
    // The handle may be dropped on any thread, but the Qt object has to be deleted on the GUI
    // thread.
    ~QtTrayIcon() override {
        QPointer<QSystemTrayIcon> icon = icon_;
        RunOnGui([icon] { delete icon.data(); });
    }
    void SetTip(const std::u16string& tip) override {
        QPointer<QSystemTrayIcon> icon = icon_;
        const QString text = Q(tip);
        RunOnGui([icon, text] {
            if (icon) icon->setToolTip(text);
        });
    }

  private:
    QPointer<QSystemTrayIcon> icon_;
};

class QtTray final : public TrayPort {
  public:
    // Returns null when the desktop has no system tray. `request` is only read while RunOnGui
    // blocks, so the task may refer to it.
    std::unique_ptr<TrayIcon> Add(const TrayRequest& request) override {
        QSystemTrayIcon* made = nullptr;
        RunOnGui([&] {
            if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
            QIcon icon;
            if (!request.icon.empty())
                icon = QIcon::fromTheme(QString::fromStdString(request.icon));
            // The theme gives a null icon for a name it does not have, so the application's icon
            // and then a stock one follow; a tray icon without a picture would not be visible.
            if (icon.isNull()) icon = QApplication::windowIcon();
            if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
            made = new QSystemTrayIcon(icon);
            made->setToolTip(Q(request.tip));
            // Copied because the connection outlives the request.
            std::function<void()> clicked = request.clicked;
            QObject::connect(made, &QSystemTrayIcon::activated, made,
                             [clicked](QSystemTrayIcon::ActivationReason why) {
                                 // Only a plain click counts; double clicks, middle clicks and
                                 // context-menu requests are also reported through this signal and
                                 // are ignored.
                                 if (why == QSystemTrayIcon::Trigger && clicked) clicked();
                             });
            made->show();
        });
        if (!made) return nullptr;
        return std::make_unique<QtTrayIcon>(made);
    }
};

// ---- Power-off through logind on the system bus ----
class LogindPower final : public PowerPort {
  public:
    // "challenge" means the user may power off after authenticating. It counts as possible because
    // PowerOff asks for an interactive call, which allows that prompt. Without a system bus or
    // logind the answer is false.
    bool CanPowerOff() override {
        QDBusInterface manager(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QDBusConnection::systemBus());
        if (!manager.isValid()) return false;
        QDBusReply<QString> reply = manager.call(QStringLiteral("CanPowerOff"));
        return reply.isValid() && (reply.value() == QLatin1String("yes") ||
                                   reply.value() == QLatin1String("challenge"));
    }
    // True means that logind accepted the request, not that the machine has gone down yet.
    bool PowerOff() override {
        QDBusInterface manager(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QDBusConnection::systemBus());
        if (!manager.isValid()) return false;
        QDBusReply<void> reply = manager.call(QStringLiteral("PowerOff"), true);  // interactive
        return reply.isValid();
    }
};

// Made by the first Start and kept over Stop, so a later Start goes on with the same handle count.
QtTimers* g_timers = nullptr;
QtBoxes g_boxes;
QtRunner g_runner;
QtTray g_tray;
LogindPower g_power;

}  // namespace

bool Start(int& argc, char** argv, const StartOptions& options) {
    if (g_started.load()) return true;
    if (!QApplication::instance()) {
        auto named = [](const char* var) {
            const char* v = std::getenv(var);
            return v && *v;
        };
        if (options.offscreen) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        } else if (!named("QT_QPA_PLATFORM")) {
            // The display named, and the offscreen platform when it cannot be opened (no
            // server there, no access): a run that needs no person still runs.
            const bool x = named("DISPLAY"), wayland = named("WAYLAND_DISPLAY");
            const char* session = std::getenv("XDG_SESSION_TYPE");
            const bool wayland_first = wayland && session && std::strcmp(session, "wayland") == 0;
            // Qt tries the listed platforms in order. With both displays named, a Wayland session
            // gives "wayland;xcb;offscreen" and any other session "xcb;wayland;offscreen"; with
            // neither named only "offscreen" remains.
            QByteArray platforms;
            if (wayland_first) platforms += "wayland;";
            if (x) platforms += "xcb;";
            if (wayland && !wayland_first) platforms += "wayland;";
            platforms += "offscreen";
            qputenv("QT_QPA_PLATFORM", platforms);
        }
        g_own_app = new QApplication(argc, argv);
    }
    // A running application may be a QCoreApplication or QGuiApplication, which cannot carry
    // widgets. Nothing has been bound or installed at this point, so the caller can go on without
    // the backend.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    BindGuiThread();
    // Asks for the platform Qt really loaded, since the list above may have fallen through to
    // offscreen.
    const QString platform = QGuiApplication::platformName();
    g_batch.store(options.batch);
    g_person.store(platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"));
    if (!g_waker) g_waker = new QObject();
    if (!g_timers) g_timers = new QtTimers();
    g_started.store(true);
    SetTimerPort(g_timers);
    SetBoxPort(&g_boxes);
    SetFileDialogPort(&FileDialogsPort());
    SetModalRunner(&g_runner);
    SetTrayPort(&g_tray);
    SetPowerPort(&g_power);
    QObject* waker = g_waker;
    // The wake-up may be called on the posting thread. The queued connection moves the Pump to the
    // thread the waker lives on, which is the GUI thread, and runs it from the event loop.
    GuiQueue().SetWakeUp([waker] {
        QMetaObject::invokeMethod(
            waker, [] { GuiQueue().Pump(); }, Qt::QueuedConnection);
    });
    return true;
}

bool Started() { return g_started.load(); }

void Stop() {
    if (!g_started.load()) return;
    // With the wake-up gone, one last Pump runs what is already queued, so that a thread waiting
    // in RunOnGui for such a task is released.
    GuiQueue().SetWakeUp(nullptr);
    GuiQueue().Pump();
    SetTimerPort(nullptr);
    SetBoxPort(nullptr);
    SetFileDialogPort(nullptr);
    SetModalRunner(nullptr);
    SetTrayPort(nullptr);
    SetPowerPort(nullptr);
    g_started.store(false);
    // Comes last, after the ports no longer lead to Qt. Deleting null is harmless when the
    // application was not made here.
    delete g_own_app;
    g_own_app = nullptr;
}

// On the offscreen platform with SetPersonPresent(true) this is (false or true) and not batch, so
// true; in a batch run it is false whatever the other flags say.
bool PersonCanAnswer() { return (g_person.load() || g_person_forced.load()) && !g_batch.load(); }

void SetPersonPresent(bool present) { g_person_forced.store(present); }

// The handle is simply the widget's address, not a native window identifier; null stays null.
HWND WindowOf(QWidget* widget) { return reinterpret_cast<HWND>(widget); }

// Compares addresses with the living widgets instead of casting the handle back, so a handle whose
// widget is gone is never dereferenced. The widget list belongs to the GUI thread, hence null
// elsewhere.
QWidget* WidgetOf(HWND window) {
    if (!window || !g_started.load() || !OnGuiThread()) return nullptr;
    for (QWidget* w : QApplication::allWidgets()) {
        if (reinterpret_cast<HWND>(w) == window) return w;
    }
    return nullptr;
}

void RunOnGui(const std::function<void()>& task) {
    // Posting from the GUI thread would wait for a queue that only this same thread empties, so
    // the task runs directly.
    if (OnGuiThread()) {
        task();
        return;
    }
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared, not on the stack: the waiting thread can wake and return while the GUI thread is
    // still inside notify_all or releasing the mutex. `task` can be held by reference, because the
    // caller stays here until it has run.
    auto done = std::make_shared<Done>();
    GuiQueue().Post([&task, done] {
        task();
        std::lock_guard<std::mutex> g(done->m);
        done->done = true;
        done->cv.notify_all();
    });
    std::unique_lock<std::mutex> g(done->m);
    // The predicate covers a task that finished before the wait began, as well as spurious
    // wake-ups.
    done->cv.wait(g, [&] { return done->done; });
}

void SetBoxAnswers(std::function<int(const BoxRequest& request)> answer) {
    std::lock_guard<std::mutex> g(g_hook_mutex);
    g_box_answers = std::move(answer);
}

bool IsPlatformNotice(std::string_view message) {
    static constexpr std::string_view kNotices[] = {
        "This plugin does not support propagateSizeHints()",
        "This plugin does not support raise()",
        "This plugin does not support grabbing the keyboard",
        "This plugin does not support setParent!",
        "QStandardPaths: XDG_RUNTIME_DIR not set",
        "QStandardPaths: wrong permissions on runtime directory",
    };
    // Looks for the notice anywhere in the message, so text before or after it does not matter.
    for (std::string_view notice : kNotices)
        if (message.find(notice) != std::string_view::npos) return true;
    return false;
}

}  // namespace nolui::qt
