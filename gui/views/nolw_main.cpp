// nolw: the job list program. One per user: a second start hands its arguments and working folder
// to the running one and ends. Without a display it runs on the offscreen platform, so that
// "-batch" works on a machine without one.
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "LibraryApi.h"
#include "MainFrame.h"
#include "NolLumo.h"
#include "Program.h"
#include "SingleInstance.h"
#include "platform/text.h"
#include "platform/ui/qt/backend.h"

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
    switch (instance.Begin(nolw::HandOverMessage{working_dir, args}, kHandOverTimeoutMs, error)) {
        case nolw::InstanceRole::kHandedOver:
            return 0;
        case nolw::InstanceRole::kFailed:
            std::fprintf(stderr, "nolw: %s\n", error.c_str());
            return 1;
        case nolw::InstanceRole::kAlone:
            std::fprintf(stderr, "nolw: %s\n", error.c_str());
            break;
        case nolw::InstanceRole::kFirst:
            break;
    }

    nolui::qt::StartOptions options;
    options.batch = AsksForBatch(args);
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

        QSocketNotifier* notifier = nullptr;
        if (instance.ListenFd() >= 0) {
            notifier = new QSocketNotifier(instance.ListenFd(), QSocketNotifier::Read);
            QObject::connect(notifier, &QSocketNotifier::activated, [&] {
                nolw::ServedMessage served = instance.ServeOne(kReadTimeoutMs);
                if (!served.accepted) return;
                if (served.status != nolw::HandOverStatus::kOk) {
                    nolw::LogLine(1, "hand-over dropped: " + served.why);
                    std::fprintf(stderr, "nolw: hand-over dropped: %s\n", served.why.c_str());
                    return;
                }
                program.HandOver(served.message);
            });
        }

        if (program.Start(args, working_dir)) {
            frame->show();
            QApplication::exec();
        }
        code = program.ExitCode();  // 0 after the usage text, 1 after a refused start
        delete notifier;
        delete frame;
    }
    NolTerminate();
    nolui::qt::Stop();
    return code;
}
