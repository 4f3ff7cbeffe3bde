// One run of the nolw program: start, loop, end (see NolwSession.h).
#include "NolwSession.h"

#include <QApplication>
#include <QSocketNotifier>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "LibraryApi.h"
#include "MainFrame.h"
#include "NolLumo.h"
#include "Program.h"
#include "SingleInstance.h"
#include "platform/text.h"
#include "platform/ui/qt/backend.h"

namespace nolw {
namespace {

// How long a second instance waits for the first one's acknowledgement, and how long the first
// one waits for a message once a sender connected.
constexpr int kHandOverTimeoutMs = 10000;
constexpr int kReadTimeoutMs = 2000;

// "-batch" anywhere in the arguments (the parser decides later; here only the backend learns
// that nobody answers).
bool AsksForBatch(const std::vector<std::u16string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        const std::u16string& a = args[i];
        if (a.size() != 6 || (a[0] != u'-' && a[0] != u'/')) continue;
        std::string word;
        for (size_t k = 1; k < a.size(); ++k) word.push_back(char(std::tolower(int(a[k] & 0x7f))));
        if (word == "batch") return true;
    }
    return false;
}

std::u16string WorkingDir() {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    return Utf8ToUtf16(ec ? std::string("/") : cwd.string());
}

// Notices of the window system about what a platform cannot do or where it keeps its files:
// nothing a user of the program can act on.
constexpr std::array<std::string_view, 6> kPlatformNotices = {
    "This plugin does not support propagateSizeHints()",
    "This plugin does not support raise()",
    "This plugin does not support grabbing the keyboard",
    "This plugin does not support setParent!",
    "QStandardPaths: XDG_RUNTIME_DIR not set",
    "QStandardPaths: wrong permissions on runtime directory",
};

QtMessageHandler g_next_handler = nullptr;

void FilterQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QByteArray text = message.toLocal8Bit();
    for (std::string_view notice : kPlatformNotices)
        if (std::string_view(text.constData()).find(notice) != std::string_view::npos) return;
    if (g_next_handler) {
        g_next_handler(type, context, message);
        return;
    }
    std::fprintf(stderr, "%s\n",
                 qFormatLogMessage(type, context, message).toLocal8Bit().constData());
}

}  // namespace

void InstallQtMessageFilter() {
    const QtMessageHandler previous = qInstallMessageHandler(FilterQtMessage);
    if (previous != FilterQtMessage) g_next_handler = previous;
}

Session::Session() = default;

Session::~Session() { End(); }

bool Session::Begin(int& argc, char** argv, std::u16string working_dir) {
    std::vector<std::u16string> args;
    for (int i = 0; i < argc; ++i) args.push_back(Utf8ToUtf16(argv[i]));
    if (working_dir.empty()) working_dir = WorkingDir();

    std::string error;
    const std::string dir = InstanceDir(error);
    if (dir.empty()) {
        std::fprintf(stderr, "nolw: %s\n", error.c_str());
        code_ = 1;
        return false;
    }
    instance_ = std::make_unique<SingleInstance>(dir);
    switch (instance_->Begin(HandOverMessage{working_dir, args}, kHandOverTimeoutMs, error)) {
        case InstanceRole::kHandedOver:
            code_ = 0;
            return false;
        case InstanceRole::kFailed:
            std::fprintf(stderr, "nolw: %s\n", error.c_str());
            code_ = 1;
            return false;
        case InstanceRole::kAlone:
            std::fprintf(stderr, "nolw: %s\n", error.c_str());
            break;
        case InstanceRole::kFirst:
            break;
    }

    InstallQtMessageFilter();
    nolui::qt::StartOptions options;
    options.batch = AsksForBatch(args);
    // A window system started before (a test's) is left to whoever started it.
    const bool started_before = nolui::qt::Started();
    if (!nolui::qt::Start(argc, argv, options)) {
        std::fputs("nolw: the window system could not start\n", stderr);
        code_ = 1;
        return false;
    }
    window_system_ = !started_before;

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

    if (instance_->ListenFd() >= 0) {
        notifier_ = new QSocketNotifier(instance_->ListenFd(), QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, [this] {
            ServedMessage served = instance_->ServeOne(kReadTimeoutMs);
            if (!served.accepted) return;
            if (served.status != HandOverStatus::kOk) {
                LogLine(1, "hand-over dropped: " + served.why);
                std::fprintf(stderr, "nolw: hand-over dropped: %s\n", served.why.c_str());
                return;
            }
            program_->HandOver(served.message);
        });
    }

    if (!program_->Start(args, working_dir)) return false;
    frame_->show();
    return true;
}

int Session::Exec() {
    QApplication::exec();
    code_ = program_ ? program_->ExitCode() : code_;
    return code_;
}

void Session::End() {
    if (program_) code_ = program_->ExitCode();
    delete notifier_;
    notifier_ = nullptr;
    delete frame_;
    frame_ = nullptr;
    program_.reset();
    api_.reset();
    if (library_) NolTerminate();
    library_ = false;
    if (window_system_) nolui::qt::Stop();
    window_system_ = false;
    instance_.reset();
}

}  // namespace nolw
