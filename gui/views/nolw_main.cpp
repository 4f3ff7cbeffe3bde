// nolw: the job list program. One per user: a second start hands its arguments and working folder
// to the running one and ends (after a batch it handed over, with that batch's outcome).
// Without a display it runs on the offscreen platform, so that "-batch" works on a machine
// without one. SIGINT, SIGTERM and SIGHUP stop a running encode the orderly way and end it.
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LibraryApi.h"
#include "MainFrame.h"
#include "NolLumo.h"
#include "Program.h"
#include "SingleInstance.h"
#include "StopSignals.h"
#include "platform/text.h"
#include "platform/ui/qt/backend.h"

namespace {

// How long a second instance tries to hand over (the first may be closing), and how long the
// first one gives a sender that connected to deliver its message.
constexpr int kHandOverTimeoutMs = 10000;
constexpr int kReadTimeoutMs = 2000;
// Senders read at once at most; later ones wait in the socket's queue.
constexpr size_t kMaxSendersReading = 16;

// The senders being read, each with its socket notifier and its deadline, all on the GUI thread.
class HandOverServer {
  public:
    HandOverServer(nolw::SingleInstance& instance, nolw::Program& program)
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
        std::unique_ptr<nolw::HandOverConnection> connection;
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
            nolw::ServedMessage refused;
            std::unique_ptr<nolw::HandOverConnection> connection = instance_.Accept(refused);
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
                Dropped(nolw::HandOverStatusText(nolw::HandOverStatus::kTruncated));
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
            case nolw::HandOverConnection::Progress::kMore:
                return;
            case nolw::HandOverConnection::Progress::kDropped:
                Dropped(s.connection->Served().why);
                Forget(id);
                return;
            case nolw::HandOverConnection::Progress::kDone:
                break;
        }
        s.deadline->stop();
        s.notifier->setEnabled(false);
        const nolw::HandOverMessage message = s.connection->Served().message;
        if (!nolw::Program::BringsBatch(message)) {
            Forget(id);
            program_.HandOver(message);
            return;
        }
        // The sender waits for the outcome of its batch.
        program_.HandOver(message, [this, id](int status) {
            const auto waiting = senders_.find(id);
            if (waiting == senders_.end()) return;
            waiting->second.connection->SendOutcome(status);
            Forget(id);
        });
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
        nolw::LogLine(1, "hand-over dropped: " + why);
        std::fprintf(stderr, "nolw: hand-over dropped: %s\n", why.c_str());
    }

    nolw::SingleInstance& instance_;
    nolw::Program& program_;
    std::unique_ptr<QSocketNotifier> listener_;
    std::map<int, Sender> senders_;
    int next_ = 0;
};

// While a stop signal is being handled: the windows of the running encode are cancelled as
// their Cancel buttons would be (again until the encode has ended, since a window may refuse
// while its run starts), and boxes take their escape answer.
void CancelOpenWindows() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog->isVisible()) dialog->reject();
    }
}

std::u16string WorkingDir() {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    return Utf8ToUtf16(ec ? std::string("/") : cwd.string());
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);

    std::vector<std::u16string> args;
    for (int i = 0; i < argc; ++i) args.push_back(Utf8ToUtf16(argv[i]));
    const std::u16string working_dir = WorkingDir();

    std::string error;
    const std::string dir = nolw::InstanceDir(error);
    if (dir.empty()) {
        std::fprintf(stderr, "nolw: %s\n", error.c_str());
        return 1;
    }
    nolw::SingleInstance instance(dir);
    const nolw::HandOverMessage own{working_dir, args};
    const bool batch = nolw::Program::BringsBatch(own);
    int outcome = 0;
    switch (instance.Begin(own, kHandOverTimeoutMs, error, batch ? &outcome : nullptr)) {
        case nolw::InstanceRole::kHandedOver:
            if (!error.empty()) std::fprintf(stderr, "nolw: %s\n", error.c_str());
            if (outcome != 0) std::fputs("nolw: batch run: an item was not encoded\n", stderr);
            return outcome;
        case nolw::InstanceRole::kFailed:
            std::fprintf(stderr, "nolw: %s\n", error.c_str());
            return 1;
        case nolw::InstanceRole::kAlone:
            std::fputs("nolw: another instance holds the lock without a window: running alone\n",
                       stderr);
            break;
        case nolw::InstanceRole::kFirst:
            break;
    }

    // Caught from here on (a sender waiting for its batch's outcome ends at once on them).
    const nolw::StopSignalCatcher stop_signals;
    nolui::qt::StartOptions options;
    options.batch = batch;
    if (!nolui::qt::Start(argc, argv, options)) {
        std::fputs("nolw: the window system could not start\n", stderr);
        return 1;
    }

    const HRESULT hr = NolInitialize();
    if (FAILED(hr)) {
        // The result as it is: a negative code cut to an exit status could read as success.
        std::fprintf(stderr, "nolw: the application library did not start: 0x%08x\n", unsigned(hr));
        nolui::qt::Stop();
        return 1;
    }

    int code = 0;
    {
        nolw::LibraryApi api;
        nolw::Program program(api);
        auto* frame = new nolw::MainFrame(program);
        frame->setAttribute(Qt::WA_DeleteOnClose, false);
        frame->PlaceAt(nolw::Program::StoredRect());
        frame->ApplyColumns(nolw::Program::StoredColumns());
        program.Attach(*frame, nolw::DecoderBoardPresent());

        HandOverServer server(instance, program);

        // The stop signals, looked at between events (the handler only raises a flag).
        QTimer signal_watch;
        QObject::connect(&signal_watch, &QTimer::timeout, [&] {
            if (const int sig = stop_signals.Caught(); sig && !program.Stopping()) {
                program.StopBySignal(sig);
                server.Stop();
            }
            if (program.Stopping() && !program.Closing()) CancelOpenWindows();
        });
        signal_watch.start(100);

        if (program.Start(args, working_dir)) {
            frame->show();
            QApplication::exec();
            code = program.ExitCode();
        }
        signal_watch.stop();
        server.Stop();
        delete frame;
    }
    NolTerminate();
    nolui::qt::Stop();
    return code;
}
