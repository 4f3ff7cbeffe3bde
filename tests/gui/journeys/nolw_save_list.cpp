// The job-list window saving its list as a person does, for the behaviour guard: nolw runs as its
// main() runs it (with the arguments after LIST), and once its list holds an item, File ▸ Save As
// is chosen with its file dialog answered LIST, then File ▸ Save (over the list it has just
// written); then the program ends as its close does. Nothing else is written by this program.
// Usage: nolw_save_list LIST [nolw arguments...]
// Exit status 0 when the list was written and then replaced by the second save.
#include <sys/stat.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QTableView>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "JobCommands.h"
#include "MainFrame.h"
#include "NolwSession.h"
#include "platform/text.h"
#include "platform/ui/ports.h"

namespace {

// The file dialogs answer the list's name.
class AnswerList final : public nolui::FileDialogPort {
  public:
    explicit AnswerList(std::string path) : path_(std::move(path)) {}
    nolui::OpenFileResult OpenFile(const nolui::OpenFileRequest& request) override {
        nolui::OpenFileResult result;
        result.filter_index = request.filter_index;
        result.extra = request.extra;
        result.chosen = true;
        result.path = Utf8ToUtf16(path_);
        const size_t slash = path_.rfind('/');
        result.file_offset = slash == std::string::npos ? 0 : slash + 1;
        return result;
    }

  private:
    std::string path_;
};

// Processes the window's events until `done` holds or three minutes have passed (a loaded
// machine runs the traced window slowly); whether it held.
template <class Done>
bool WaitFor(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The file at `path` (device and inode), or {0, 0}.
std::pair<dev_t, ino_t> FileAt(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? std::pair{st.st_dev, st.st_ino}
                                          : std::pair<dev_t, ino_t>{};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: nolw_save_list LIST [nolw arguments...]\n");
        return 2;
    }
    const std::string list = argv[1];
    std::vector<char*> args{argv[0]};
    for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    int count = int(args.size()) - 1;

    nolw::Session session;
    if (!session.Begin(count, args.data())) {
        std::fprintf(stderr, "nolw_save_list: the window did not start (%d)\n", session.ExitCode());
        return 1;
    }
    // The window system's own port is in place once the window is up: the answers go over it.
    AnswerList answers(list);
    nolui::FileDialogPort* const system_dialogs = nolui::SetFileDialogPort(&answers);
    int status = 0;
    const auto rows = [&] { return session.Frame()->Table()->model()->rowCount(); };
    const auto choose = [&](int command) {
        QAction* action = session.Frame()->MenuAction(command);
        if (!action || !action->isEnabled()) return false;
        action->trigger();
        QApplication::processEvents();
        return true;
    };
    if (!WaitFor([&] { return rows() > 0; })) {
        std::fprintf(stderr, "nolw_save_list: the list holds no item\n");
        status = 1;
    } else if (!choose(nolw::kCmdSaveAs) || FileAt(list) == std::pair<dev_t, ino_t>{}) {
        std::fprintf(stderr, "nolw_save_list: Save As wrote no %s\n", list.c_str());
        status = 1;
    } else {
        const auto first = FileAt(list);
        if (!choose(nolw::kCmdSave) || FileAt(list) == first ||
            FileAt(list) == std::pair<dev_t, ino_t>{}) {
            std::fprintf(stderr, "nolw_save_list: Save did not replace %s\n", list.c_str());
            status = 1;
        }
    }
    nolui::SetFileDialogPort(system_dialogs);
    session.End();
    return status != 0 ? status : session.ExitCode();
}
