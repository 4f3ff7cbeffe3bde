// A command run through the shell with what it printed, for the tests of our programs.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tooltest {

struct Output {
    int status = -1;   // the exit status; -1 when the command did not exit normally
    std::string text;  // standard output and standard error
};

inline Output RunCapturing(const std::string& command) {
    Output out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.text.append(buf, n);
    const int status = pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// A command started in the background (through the shell), its standard output and standard
// error read from one pipe, so that a test can wait for a line, signal it and collect the rest.
class Background {
  public:
    explicit Background(const std::string& command) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
    }
    ~Background() {
        if (pid_ > 0 && !finished_) {
            kill(pid_, SIGKILL);
            Finish();
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Reads the output until `text` has appeared (true) or the program has closed it (false).
    bool WaitFor(const std::string& text) {
        if (!out_) return false;
        size_t from = text_.size() > text.size() ? text_.size() - text.size() : 0;
        int c;
        while ((c = std::fgetc(out_)) != EOF) {
            text_ += char(c);
            if (text_.find(text, from) != std::string::npos) return true;
        }
        return false;
    }
    void Signal(int sig) const {
        if (pid_ > 0) kill(pid_, sig);
    }
    // Reads the rest of the output and waits for the program's end.
    Output Finish() {
        if (out_) {
            int c;
            while ((c = std::fgetc(out_)) != EOF) text_ += char(c);
            std::fclose(out_);
            out_ = nullptr;
        }
        Output result;
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        finished_ = true;
        result.text = text_;
        return result;
    }
    const std::string& text() const { return text_; }

  private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    std::string text_;
    bool finished_ = false;
};

}  // namespace tooltest
