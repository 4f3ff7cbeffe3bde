// Terminal.h - the progress port that writes to the terminal (silent installs, the uninstaller).
#pragma once

#include <cstdio>
#include <string>

#include "Install.h"

namespace nolsetup {

class TerminalProgress : public Progress {
  public:
    // `program` begins every problem line ("setup", "uinst").
    explicit TerminalProgress(const char* program = "setup") : program_(program) {}
    void Phase(const std::string& text) override { std::printf("%s\n", text.c_str()); }
    void Range(int) override {}
    void Step(const std::string& name) override { std::printf("  %s\n", name.c_str()); }
    void Problem(const std::string& text) override {
        std::fprintf(stderr, "%s: %s\n", program_, text.c_str());
    }
    bool ConfirmForeignFolder(const std::string&) override { return false; }

  private:
    const char* program_;
};

// Prints the closing lines; returns the exit code (0 only when everything worked).
inline int FinishReport(const InstallResult& r, const char* done_text,
                        const char* program = "setup") {
    std::fflush(stdout);
    if (!r.completed) {
        std::fprintf(stderr, "%s: stopped: %s\n", program, r.stop_reason.c_str());
        return 1;
    }
    if (!r.problems.empty()) {
        std::fprintf(stderr, "%s: finished with %zu problem(s):\n", program, r.problems.size());
        for (const std::string& p : r.problems) std::fprintf(stderr, "  %s\n", p.c_str());
        return 1;
    }
    std::printf("%s\n", done_text);
    return 0;
}

}  // namespace nolsetup
