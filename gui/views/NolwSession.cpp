// One run of the nolw program: start, loop, end (see NolwSession.h).
#include "NolwSession.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "LibraryApi.h"
#include "MainFrame.h"
#include "NolLumo.h"
#include "Program.h"
#include "SingleInstance.h"
#include "StopSignals.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/ports.h"
#include "platform/ui/queue.h"
#include "platform/ui/qt/backend.h"

namespace nolw {
namespace {

// How long a second instance tries to hand over (the first may be closing), and how long the
// first one gives a sender that connected to deliver its message.
constexpr int kHandOverTimeoutMs = 10000;
constexpr int kReadTimeoutMs = 2000;
// Senders read at once at most; later ones wait in the socket's queue.
constexpr size_t kMaxSendersReading = 16;

// While a stop signal is being handled: the windows of the running encode are cancelled as
// their Cancel buttons would be (again until the encode has ended, since a window may refuse
// while its run starts), and boxes take their escape answer.
void CancelOpenWindows() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog->isVisible()) dialog->reject();
    }
}

// A display to show the window on, or a window system named explicitly (tests name the
// offscreen one).
bool SomeoneCanSeeAWindow() {
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(var);
        if (v && *v) return true;
    }
    return false;
}

QtMessageHandler g_next_handler = nullptr;

void FilterQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QByteArray text = message.toLocal8Bit();
    if (nolui::qt::IsPlatformNotice(text.constData())) return;
    if (g_next_handler) {
        g_next_handler(type, context, message);
        return;
    }
    std::fprintf(stderr, "%s\n",
                 qFormatLogMessage(type, context, message).toLocal8Bit().constData());
}

}  // namespace

// The senders being read, each with its socket notifier and its deadline, all on the GUI thread.
class HandOverServer {
  public:
    HandOverServer(SingleInstance& instance, Program& program)
        : instance_(instance), program_(program) {
        if (instance.ListenFd() < 0) return;
        listener_ = std::make_unique<QSocketNotifier>(instance.ListenFd(), QSocketNotifier::Read);
        QObject::connect(listener_.get(), &QSocketNotifier::activated, [this] { AcceptAll(); });
    }
    ~HandOverServer() { Stop(); }

    // The program is ending: no more senders are taken (they become the first instance).
    void Stop() {
        listener_.reset();
        senders_.clear();
        instance_.End();
    }

  private:
    struct Sender {
        std::unique_ptr<HandOverConnection> connection;
        std::unique_ptr<QSocketNotifier> notifier;
        std::unique_ptr<QTimer> deadline;
    };

    void AcceptAll() {
        if (program_.Closing() || program_.Stopping()) {
            // Waiting senders get a reset and try again, to find the lock free.
            QTimer::singleShot(0, [this] { Stop(); });
            listener_->setEnabled(false);
            return;
        }
        while (senders_.size() < kMaxSendersReading) {
            ServedMessage refused;
            std::unique_ptr<HandOverConnection> connection = instance_.Accept(refused);
            if (!connection) {
                if (refused.accepted) Dropped(refused.why);
                if (!refused.accepted) break;
                continue;
            }
            const int id = next_++;
            Sender& s = senders_[id];
            s.connection = std::move(connection);
            s.notifier =
                std::make_unique<QSocketNotifier>(s.connection->Fd(), QSocketNotifier::Read);
            QObject::connect(s.notifier.get(), &QSocketNotifier::activated,
                             [this, id] { Read(id); });
            s.deadline = std::make_unique<QTimer>();
            s.deadline->setSingleShot(true);
            QObject::connect(s.deadline.get(), &QTimer::timeout, [this, id] {
                Dropped(HandOverStatusText(HandOverStatus::kTruncated));
                Forget(id);
            });
            s.deadline->start(kReadTimeoutMs);
            Read(id);
        }
        listener_->setEnabled(senders_.size() < kMaxSendersReading);
    }

    void Read(int id) {
        const auto it = senders_.find(id);
        if (it == senders_.end() || !it->second.notifier->isEnabled()) return;
        Sender& s = it->second;
        switch (s.connection->Read()) {
            case HandOverConnection::Progress::kMore:
                return;
            case HandOverConnection::Progress::kDropped:
                Dropped(s.connection->Served().why);
                Forget(id);
                return;
            case HandOverConnection::Progress::kDone:
                break;
        }
        s.deadline->stop();
        s.notifier->setEnabled(false);
        const HandOverMessage message = s.connection->Served().message;
        if (!Program::WaitsForAnswer(message)) {
            Forget(id);
            program_.HandOver(message);
            return;
        }
        // The sender waits for the outcome of its batch, told at once why it waits; a stop it
        // relays (or its going away) stops that batch.
        const int batch = program_.HandOver(
            message,
            [this, id](int status, const std::string& said) {
                const auto waiting = senders_.find(id);
                if (waiting == senders_.end()) return;
                waiting->second.connection->SendOutcome(status, said);
                Forget(id);
            },
            [this, id](const std::string& note) {
                if (const auto waiting = senders_.find(id); waiting != senders_.end())
                    waiting->second.connection->SendNote(note);
            });
        const auto waiting = senders_.find(id);
        if (batch < 0 || waiting == senders_.end() || !waiting->second.notifier) return;
        QSocketNotifier* notifier = waiting->second.notifier.get();
        QObject::disconnect(notifier, nullptr, nullptr, nullptr);
        QObject::connect(notifier, &QSocketNotifier::activated, [this, id, batch] {
            const auto it = senders_.find(id);
            if (it == senders_.end() || !it->second.connection->SenderAskedToStop()) return;
            it->second.notifier->setEnabled(false);
            program_.StopHandedOverBatch(batch);
        });
        notifier->setEnabled(true);
    }

    // Later, outside the notifier's own signal.
    void Forget(int id) {
        if (const auto it = senders_.find(id); it != senders_.end()) {
            it->second.notifier->setEnabled(false);
            it->second.deadline->stop();
        }
        QTimer::singleShot(0, [this, id] {
            senders_.erase(id);
            if (listener_ && !program_.Closing()) AcceptAll();
        });
    }

    static void Dropped(const std::string& why) {
        LogLine(1, "hand-over dropped: " + why);
        std::fprintf(stderr, "nolw: hand-over dropped: %s\n", why.c_str());
    }

    SingleInstance& instance_;
    Program& program_;
    std::unique_ptr<QSocketNotifier> listener_;
    std::map<int, Sender> senders_;
    int next_ = 0;
};

void InstallQtMessageFilter() {
    const QtMessageHandler previous = qInstallMessageHandler(FilterQtMessage);
    if (previous != FilterQtMessage) g_next_handler = previous;
}

Session::Session() = default;

Session::~Session() { End(); }

bool Session::Begin(int& argc, char** argv, std::u16string working_dir) {
    // A reader of our output that goes away never stops a run half-committed.
    IgnoreClosedPipes();
    // A name whose bytes are not text would be taken with replacement characters: it is
    // skipped, saying so, and the others go on (a batch then ends with a failure status).
    TextArguments readable = ReadableArguments(std::vector<std::string>(argv, argv + argc));
    for (const std::string& why : readable.skipped) std::fprintf(stderr, "nolw: %s\n", why.c_str());
    const std::vector<std::u16string> args = std::move(readable.args);
    // Empty when it is gone: the relative names of the command line are refused then.
    if (working_dir.empty()) working_dir = WorkingFolder();

    // A command line that cannot be taken is refused here, before it reaches any instance.
    const CommandLineShape shape = ScanCommandLine(args);
    if (shape.refused) {
        std::fprintf(stderr, "nolw: %s\n", shape.refused->c_str());
        std::fwrite(UsageText().data(), 1, UsageText().size(), stderr);
        code_ = 1;
        return false;
    }

    std::string error;
    const std::string dir = InstanceDir(error);
    if (dir.empty()) {
        std::fprintf(stderr, "nolw: %s\n", error.c_str());
        code_ = 1;
        return false;
    }
    instance_ = std::make_unique<SingleInstance>(dir);
    const HandOverMessage own{working_dir, args};
    const bool batch = Program::BringsBatch(own);
    // A batch's sender waits for its outcome, and one that asks for a watch for the answer
    // whether the folder is watched.
    const bool waits = Program::WaitsForAnswer(own);
    // A batch's sender waits for its outcome: what the running instance says of the batch
    // meanwhile (that it waits for another encode) is said at once, and a stop signal is passed
    // on to it (it stops the batch, keeping earlier files, and sends the outcome).
    OutcomeWait wait;
    wait.note = [](const std::string& note) { std::fwrite(note.data(), 1, note.size(), stderr); };
    wait.stopping = [](int sig) {
        std::fprintf(stderr, "nolw: %s: stopping the batch handed to the running instance ...\n",
                     StopSignalName(sig));
    };
    switch (instance_->Begin(own, kHandOverTimeoutMs, error, waits ? &wait : nullptr)) {
        case InstanceRole::kHandedOver: {
            if (!error.empty()) std::fprintf(stderr, "nolw: %s\n", error.c_str());
            const int outcome = waits ? (readable.skipped.empty() || !batch ? wait.status : 1) : 0;
            // What the running instance said of this batch, as the batch's own run says it.
            std::fwrite(wait.said.data(), 1, wait.said.size(), stderr);
            if (outcome != 0 && wait.said.empty())
                std::fputs(batch ? "nolw: batch run: an item was not encoded\n"
                                 : "nolw: the running instance did not answer\n",
                           stderr);
            // A stop that reached the batch only once it had ended (while its outputs were put
            // in place, say) stopped nothing: said, with what stands.
            if (batch && outcome == 0 && wait.stopped_by)
                std::fprintf(stderr,
                             "nolw: batch run: the %s came once the batch had ended: every item "
                             "was encoded, and every output is in place\n",
                             StopSignalName(wait.stopped_by));
            code_ = outcome;
            return false;
        }
        case InstanceRole::kFailed:
            std::fprintf(stderr, "nolw: %s\n", error.c_str());
            code_ = 1;
            return false;
        case InstanceRole::kAlone:
            std::fputs("nolw: another instance holds the lock without a window: running alone\n",
                       stderr);
            break;
        case InstanceRole::kFirst:
            break;
    }

    // A window that nobody could see or close would run until it is killed.
    if (!shape.batch && !shape.watch && !shape.usage && !SomeoneCanSeeAWindow()) {
        std::fputs(
            "nolw: there is no display to show the window on (neither DISPLAY nor "
            "WAYLAND_DISPLAY is set, nor QT_QPA_PLATFORM). Encode from the terminal instead:\n"
            "    nolw -batch [-t TEMPLATE] [-ecl LIST] FILE...\n",
            stderr);
        code_ = 1;
        return false;
    }

    // Caught from here on (a sender waiting for its batch's outcome ends at once on them).
    stop_signals_ = std::make_unique<StopSignalCatcher>();
    InstallQtMessageFilter();
    nolui::qt::StartOptions options;
    options.batch = batch;
    // A window system started before (a test's) is left to whoever started it.
    const bool started_before = nolui::qt::Started();
    const char* asked = std::getenv("QT_QPA_PLATFORM");
    const bool platform_named = asked && *asked;
    if (!nolui::qt::Start(argc, argv, options)) {
        std::fputs("nolw: the window system could not start\n", stderr);
        code_ = 1;
        return false;
    }
    window_system_ = !started_before;
    // A display that is named but cannot be opened: a batch runs without it, a window would be
    // seen by nobody.
    if (!started_before && !platform_named && !shape.batch && !shape.watch && !shape.usage &&
        QGuiApplication::platformName() == QLatin1String("offscreen")) {
        std::fputs(
            "nolw: the display cannot be opened (DISPLAY or WAYLAND_DISPLAY names one that does "
            "not answer). Encode from the terminal instead:\n"
            "    nolw -batch [-t TEMPLATE] [-ecl LIST] FILE...\n",
            stderr);
        code_ = 1;
        return false;
    }

    // Settings that cannot be kept are said in a box as well: a person at a window never sees
    // standard error. (A batch says it there only.)
    if (!batch && nolui::qt::PersonCanAnswer()) {
        not_saved_listener_ = true;
        RegSetNotSavedListener([](const std::string& text) {
            nolui::PostToGui([text] {
                nolui::MessageBox(nolui::GetActiveWindow(), u"The " + Utf8ToUtf16(text),
                                  nol.version.name, MB_OK | MB_ICONWARNING);
            });
        });
    }

    const HRESULT hr = NolInitialize();
    if (FAILED(hr)) {
        // The result as it is: a negative code cut to an exit status could read as success.
        std::fprintf(stderr, "nolw: the application library did not start: 0x%08x\n", unsigned(hr));
        code_ = 1;
        return false;
    }
    library_ = true;

    api_ = std::make_unique<LibraryApi>();
    program_ = std::make_unique<Program>(*api_);
    frame_ = new MainFrame(*program_);
    frame_->setAttribute(Qt::WA_DeleteOnClose, false);
    frame_->PlaceAt(Program::StoredRect());
    frame_->ApplyColumns(Program::StoredColumns());
    program_->Attach(*frame_, DecoderBoardPresent());
    // What a list run finds between items is said in the status line (and the log), not in a
    // box that would hold the next item.
    if (JobCommands* commands = program_->Commands())
        commands->on_findings = [frame = frame_](const std::u16string& text) {
            frame->ShowFindings(text);
        };

    server_ = std::make_unique<HandOverServer>(*instance_, *program_);

    // The stop signals, looked at between events (the handler only raises a flag).
    signal_watch_ = new QTimer;
    QObject::connect(signal_watch_, &QTimer::timeout, [this] {
        if (const int sig = stop_signals_->Caught(); sig && !program_->Stopping()) {
            program_->StopBySignal(sig);
            server_->Stop();
        }
        if (program_->Stopping() && !program_->Closing()) CancelOpenWindows();
    });
    signal_watch_->start(100);

    for (const std::string& why : readable.skipped) program_->SkippedInput(why);
    if (!program_->Start(args, working_dir)) return false;
    // A stop that came while the program started (a settings lock waited for, say) is taken
    // before the first event, so that what the command line asked for never begins.
    if (const int sig = stop_signals_->Caught(); sig && !program_->Stopping()) {
        program_->StopBySignal(sig);
        server_->Stop();
    }
    // With no window to keep open, a watch that could not start leaves nothing to wait for.
    if (shape.watch && !batch && !nolui::qt::PersonCanAnswer()) {
        const WatchFolder* watch = program_->Watch();
        if (!watch || !watch->Began()) {
            std::string why =
                watch ? "the folder " + watch->Folder() + " cannot be watched: " + watch->Failure()
                : !program_->WatchRefusal().empty()
                    ? program_->WatchRefusal()
                    : std::string("the watch folder names a file, not a folder");
            if (!why.empty() && why.back() == '.') why.pop_back();
            std::fprintf(stderr, "nolw: %s; with no window to keep open, nolw ends\n", why.c_str());
            program_->Fail();
            return false;
        }
    }
    frame_->ShowAsPlaced();
    return true;
}

int Session::Exec() {
    QApplication::exec();
    code_ = program_ ? program_->ExitCode() : code_;
    return code_;
}

void Session::End() {
    if (program_) code_ = program_->ExitCode();
    if (not_saved_listener_) RegSetNotSavedListener(nullptr);
    not_saved_listener_ = false;
    delete signal_watch_;
    signal_watch_ = nullptr;
    if (server_) server_->Stop();
    server_.reset();
    delete frame_;
    frame_ = nullptr;
    program_.reset();
    api_.reset();
    if (library_) NolTerminate();
    library_ = false;
    if (window_system_) nolui::qt::Stop();
    window_system_ = false;
    stop_signals_.reset();
    instance_.reset();
}

}  // namespace nolw
