// The watch folder in a temporary folder: which arrivals are queued (complete files only, each
// once, in order), what is logged at which level, a missing folder, stopping with names queued
// and a full queue.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "WatchFolder.h"
#include "platform/output_files.h"

namespace {

void Write(const std::string& path, const char* text = "x") {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text, f);
    std::fclose(f);
}

class Watch : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string templ = ::testing::TempDir() + "nolw-watch-XXXXXX";
        root_ = mkdtemp(templ.data());
        dir_ = root_ + "/in";
        ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    }
    void TearDown() override {
        watch_.reset();
        std::filesystem::remove_all(root_);
    }
    void StartWatch(const std::string& folder) {
        watch_ = std::make_unique<nolw::WatchFolder>(
            folder,
            [this](int level, const std::string& text) {
                std::lock_guard<std::mutex> lock(mutex_);
                log_.push_back(std::to_string(level) + " " + text);
            },
            [this] {
                std::lock_guard<std::mutex> lock(mutex_);
                cv_.notify_all();
            });
        watch_->Start();
    }
    // Names taken from the queue until `last` (or ten seconds).
    std::vector<std::string> TakeUntil(const std::string& last) {
        std::vector<std::string> names;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait_for(lock, std::chrono::milliseconds(100));
            }
            for (auto& n : watch_->TakeNames()) {
                names.push_back(n);
                if (n == last) return names;
            }
        }
        ADD_FAILURE() << "no " << last;
        return names;
    }
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }

    std::string root_, dir_;
    std::unique_ptr<nolw::WatchFolder> watch_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> log_;
};

TEST_F(Watch, QueuesCompleteArrivalsOnceInOrder) {
    Write(dir_ + "/before.avi");
    StartWatch(dir_);
    Write(dir_ + "/old.avi");
    EXPECT_EQ(TakeUntil("old.avi"), std::vector<std::string>{"old.avi"});
    // A slow writer: the file is queued only after it is closed, after the files written since.
    const int slow = open((dir_ + "/slow.avi").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(slow, "half", 4), 4);
    Write(dir_ + "/a.avi");
    Write(dir_ + "/b.avi");
    ASSERT_EQ(write(slow, "rest", 4), 4);
    close(slow);
    Write(root_ + "/moved.avi");
    ASSERT_EQ(rename((root_ + "/moved.avi").c_str(), (dir_ + "/moved.avi").c_str()), 0);
    ASSERT_EQ(rename((dir_ + "/old.avi").c_str(), (dir_ + "/renamed.avi").c_str()), 0);
    Write(dir_ + "/a.avi", "modified");                    // an existing file changed: nothing
    ASSERT_EQ(unlink((dir_ + "/before.avi").c_str()), 0);  // a removal: nothing
    Write(dir_ + "/end");
    EXPECT_EQ(TakeUntil("end"), (std::vector<std::string>{"a.avi", "b.avi", "slow.avi", "moved.avi",
                                                          "renamed.avi", "end"}));
    const auto log = Log();
    EXPECT_EQ(log.front(), "2 entered watch thread...");
    EXPECT_NE(std::find(log.begin(), log.end(), "1 file added: slow.avi"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "1 file name changed - new name: moved.avi"),
              log.end());
    EXPECT_EQ(watch_->PathOf("a.avi"), dir_ + "/a.avi");
    watch_->Stop();
    EXPECT_EQ(Log().back(), "2 leaving watch thread...");
    EXPECT_FALSE(watch_->Running());
}

TEST_F(Watch, MissingFolderEndsTheWatchWithAReason) {
    nolw::WatchFolder watch(
        root_ + "/none",
        [this](int level, const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex_);
            log_.push_back(std::to_string(level) + " " + text);
        },
        nullptr);
    watch.Start();
    for (int i = 0; i < 1000 && watch.Running(); ++i) usleep(10000);
    EXPECT_FALSE(watch.Running());
    const auto log = Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "1 can't watch folder(" + root_ +
                          "/none): there is no such folder; make it first, or name one that "
                          "exists");
    EXPECT_EQ(log[2], "2 leaving watch thread...");
}

TEST_F(Watch, StopLeavesQueuedNamesAndEndsPromptly) {
    StartWatch(dir_);
    Write(dir_ + "/q1.avi");
    Write(dir_ + "/q2.avi");
    for (int i = 0; i < 1000; ++i) {
        const auto log = Log();
        if (std::find(log.begin(), log.end(), "1 file added: q2.avi") != log.end()) break;
        usleep(10000);
    }
    const auto start = std::chrono::steady_clock::now();
    watch_->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const auto names = watch_->TakeNames();
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()),
              (std::vector<std::string>{"q1.avi", "q2.avi"}));
}

TEST_F(Watch, FullQueueDropsWithOneLogLine) {
    StartWatch(dir_);
    const size_t files = nolw::WatchFolder::kMaxQueued + 10;
    for (size_t i = 0; i < files; ++i) Write(dir_ + "/f" + std::to_string(i));
    Write(dir_ + "/last");
    // Wait until the watch has handled the last file (its log line), then look at the queue.
    for (int i = 0; i < 1000; ++i) {
        const auto log = Log();
        if (std::find(log.begin(), log.end(), "1 file added: last") != log.end()) break;
        usleep(10000);
    }
    EXPECT_EQ(watch_->TakeNames().size(), nolw::WatchFolder::kMaxQueued);
    const auto log = Log();
    EXPECT_EQ(
        std::count_if(log.begin(), log.end(),
                      [](const std::string& l) { return l.rfind("1 watch queue full: ", 0) == 0; }),
        1);
}

}  // namespace

namespace {

bool Logged(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

TEST_F(Watch, TakesRegularFilesOnceTheyHoldTheirContent) {
    StartWatch(dir_);
    // A FIFO moved in is no source (and nothing waits for a writer of it).
    const std::string fifo = root_ + "/pipe.avi";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(rename(fifo.c_str(), (dir_ + "/pipe.avi").c_str()), 0);
    // Created empty (touched) and written later: taken after the close of its writing.
    const int touched = open((dir_ + "/touched.avi").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(touched, 0);
    close(touched);
    Write(dir_ + "/first.avi");
    EXPECT_EQ(TakeUntil("first.avi"), std::vector<std::string>{"first.avi"});
    Write(dir_ + "/touched.avi", "content");
    // A hard link to a complete file: nobody closes it in the folder.
    Write(root_ + "/linked.avi");
    ASSERT_EQ(link((root_ + "/linked.avi").c_str(), (dir_ + "/linked.avi").c_str()), 0);
    Write(dir_ + "/end");
    EXPECT_EQ(TakeUntil("end"), (std::vector<std::string>{"touched.avi", "linked.avi", "end"}));
    EXPECT_TRUE(Logged(Log(), "1 not a regular file, not taken: pipe.avi"));
}

// A file that arrived is an input of the process while it is in the folder: no output of any
// run may replace it. What the process's own runs write there is not queued.
TEST_F(Watch, ArrivedFilesAreInputsAndOwnOutputsAreNoSources) {
    StartWatch(dir_);
    Write(dir_ + "/d.avi");
    Write(dir_ + "/d.wav");
    EXPECT_EQ(TakeUntil("d.wav"), (std::vector<std::string>{"d.avi", "d.wav"}));
    std::string error;
    auto claim =
        nol::OutputClaim::Take({dir_ + "/d.wav", nol::OutputKind::kStream, "the audio"}, &error);
    EXPECT_EQ(claim, nullptr);
    EXPECT_NE(error.find("is the same file as the input <" + dir_ + "/d.wav>"), std::string::npos)
        << error;
    // Gone from the folder, it is no input any more.
    ASSERT_EQ(rename((dir_ + "/d.wav").c_str(), (root_ + "/d.wav").c_str()), 0);
    Write(dir_ + "/mark");
    EXPECT_EQ(TakeUntil("mark"), std::vector<std::string>{"mark"});
    ASSERT_EQ(rename((root_ + "/d.wav").c_str(), (dir_ + "/d.wav").c_str()), 0);
    EXPECT_EQ(TakeUntil("d.wav"), std::vector<std::string>{"d.wav"});
    ASSERT_EQ(unlink((dir_ + "/d.wav").c_str()), 0);
    Write(dir_ + "/mark2");
    EXPECT_EQ(TakeUntil("mark2"), std::vector<std::string>{"mark2"});
    claim =
        nol::OutputClaim::Take({dir_ + "/d.wav", nol::OutputKind::kStream, "the audio"}, &error);
    ASSERT_NE(claim, nullptr) << error;
    // A run's own file (kept under its temporary name, or put in place) is not taken.
    const int fd = claim->OpenForWriting();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "audio", 5), 5);
    close(fd);
    claim->MarkOpened();
    ASSERT_TRUE(claim->Commit(&error)) << error;
    Write(dir_ + "/end");
    EXPECT_EQ(TakeUntil("end"), std::vector<std::string>{"end"});
    EXPECT_TRUE(Logged(Log(), "2 written by this program, not a source: d.wav"));
}

// The ids of the process's threads.
std::set<std::string> ThreadIds() {
    std::set<std::string> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(task.path().filename().string());
    return ids;
}

// How often the threads not in `others` (the watch's threads: the program's and the
// platform's) have woken up so far, and how many there are.
struct Wakeups {
    size_t threads = 0;
    std::map<std::string, long> count;  // by thread id
    bool all_asleep = true;             // each is blocked now
    std::string said;                   // each thread's name, state and count
};
Wakeups WatchWakeups(const std::set<std::string>& others) {
    Wakeups w;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (others.count(task.path().filename().string())) continue;
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        ++w.threads;
        std::ifstream status(task.path() / "status");
        w.said += name;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("State:", 0) == 0) {
                w.all_asleep = w.all_asleep && line.find("S (sleeping)") != std::string::npos;
                w.said += " " + line.substr(7, 1);
            }
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                const long n = std::atol(line.c_str() + line.find(':') + 1);
                w.count[task.path().filename().string()] += n;
                w.said += " " + std::to_string(n);
            }
        }
        w.said += "; ";
    }
    return w;
}

// A watch with nothing arriving does nothing: its threads sleep until a change comes (none
// looks at the folder by time), whether the folder is there or gone; what arrives then is taken
// at once. (The idle spell is what is measured: longer than two looks a watch that looked by
// time would take.)
TEST_F(Watch, AnIdleWatchWakesOnlyForChanges) {
    constexpr auto kIdle = std::chrono::milliseconds(1200);
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "the folder gone" : "the folder there");
        // (a sanitizer's own thread, started with the process's first thread, is there before)
        std::thread([] {}).join();
        const std::set<std::string> others = ThreadIds();
        StartWatch(dir_);
        if (gone) {
            std::filesystem::remove_all(dir_);
            for (int i = 0; i < 1000 && !Logged(Log(), "1 watch folder(" + dir_ +
                                                           ") is gone: it "
                                                           "is watched again when it comes back");
                 ++i)
                usleep(10000);
        }
        // (once each has gone to sleep: starting, it runs)
        Wakeups before = WatchWakeups(others);
        for (int i = 0; i < 1000 && !before.all_asleep; ++i) {
            usleep(10000);
            before = WatchWakeups(others);
        }
        ASSERT_TRUE(before.all_asleep) << before.said;
        ASSERT_GE(before.threads, 2u);
        std::this_thread::sleep_for(kIdle);
        const Wakeups after = WatchWakeups(others);
        // (a thread that was ending as the spell began may be gone by its end)
        long woken = 0;
        for (const auto& [id, n] : after.count) {
            const auto was = before.count.find(id);
            woken += was == before.count.end() ? n + 1 : n - was->second;
        }
        EXPECT_EQ(woken, 0) << "woken in " << kIdle.count() << " ms idle: " << before.said
                            << " then " << after.said;
        if (gone) {
            ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
            for (int i = 0; i < 1000 && !Logged(Log(), "1 watch folder(" + dir_ +
                                                           ") is back: watching it again");
                 ++i)
                usleep(10000);
        }
        Write(dir_ + "/idle.avi");
        EXPECT_EQ(TakeUntil("idle.avi"), std::vector<std::string>{"idle.avi"});
        watch_.reset();
        std::filesystem::remove(dir_ + "/idle.avi");
    }
}

// The folder comes back wherever the going took it: removed, renamed away, or removed with the
// folders above it and made again with them; each time it is watched again, from changes alone.
TEST_F(Watch, AFolderGoneAnyWayIsWatchedAgainWhenItComesBack) {
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> go;
        std::function<void(const std::string& folder)> come_back;
    };
    namespace fs = std::filesystem;
    const Case cases[] = {
        {"removed", [](const std::string& f) { fs::remove_all(f); },
         [](const std::string& f) { fs::create_directory(f); }},
        {"renamed away and back", [](const std::string& f) { fs::rename(f, f + ".away"); },
         [](const std::string& f) { fs::rename(f + ".away", f); }},
        {"removed with the folders above",
         [](const std::string& f) { fs::remove_all(fs::path(f).parent_path().parent_path()); },
         [](const std::string& f) { fs::create_directories(f); }},
    };
    const std::string folder = root_ + "/a/b/in";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(folder);
        log_.clear();
        StartWatch(folder);
        c.go(folder);
        auto logged_within = [this](const std::string& line) {
            for (int i = 0; i < 1000; ++i) {
                if (Logged(Log(), line)) return true;
                usleep(10000);
            }
            return false;
        };
        EXPECT_TRUE(logged_within("1 watch folder(" + folder +
                                  ") is gone: it is watched again when it comes back"));
        c.come_back(folder);
        EXPECT_TRUE(logged_within("1 watch folder(" + folder + ") is back: watching it again"));
        Write(folder + "/back.avi");
        EXPECT_EQ(TakeUntil("back.avi"), std::vector<std::string>{"back.avi"});
        watch_.reset();
        fs::remove_all(root_ + "/a");
    }
}

TEST_F(Watch, FolderThatGoesAndComesBackIsWatchedAgain) {
    StartWatch(dir_);
    std::filesystem::remove_all(dir_);
    auto logged_within = [this](const std::string& line) {
        for (int i = 0; i < 1000; ++i) {
            if (Logged(Log(), line)) return true;
            usleep(10000);
        }
        return false;
    };
    EXPECT_TRUE(logged_within("1 watch folder(" + dir_ +
                              ") is gone: it is watched again when it comes back"));
    EXPECT_TRUE(watch_->Running());
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    EXPECT_TRUE(logged_within("1 watch folder(" + dir_ + ") is back: watching it again"));
    Write(dir_ + "/again.avi");
    EXPECT_EQ(TakeUntil("again.avi"), std::vector<std::string>{"again.avi"});
}

}  // namespace

// ---- What the watched encodes wrote ----

namespace {

// An output of a.avi's encode is refused to another source by any name of it; a.avi's own new
// version may write it again; a name an encode that failed did not write stays free.
TEST_F(Watch, AnOutputOfOneSourceIsRefusedToAnotherByAnyName) {
    nolw::WatchOutputs outputs;
    const std::string a = dir_ + "/a.avi", b = dir_ + "/a.mov";
    const std::vector<nolw::WatchOutputs::Output> of_a = {{dir_ + "/a.mpv", "video output"},
                                                          {dir_ + "/a.wav", "audio output"}};
    auto attempt = nolw::WatchOutputs::Begin(a, of_a);
    Write(dir_ + "/a.mpv");
    Write(dir_ + "/a.wav");
    outputs.End(attempt, true);
    // A failed encode of c.avi that wrote nothing under c.mpv and kept an earlier c.wav.
    Write(dir_ + "/c.wav");
    attempt = nolw::WatchOutputs::Begin(
        dir_ + "/c.avi", {{dir_ + "/c.mpv", "video output"}, {dir_ + "/c.wav", "audio output"}});
    outputs.End(attempt, false);
    EXPECT_EQ(outputs.Count(), 2u);

    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink(dir_.c_str(), (root_ + "/linked").c_str()), 0);
    struct Case {
        const char* name;
        std::string output;
        std::string named;  // the name of the written file the refusal gives besides ("": same)
    } const cases[] = {
        {"the same name", dir_ + "/a.wav", ""},
        {"through \"..\"", dir_ + "/sub/../a.mpv", dir_ + "/a.mpv"},
        {"through a linked folder", root_ + "/linked/a.mpv", dir_ + "/a.mpv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string refusal =
            outputs.Refusal(b, {{dir_ + "/b.mpv", "video output"}, {c.output, "audio output"}});
        EXPECT_EQ(refusal.rfind("Not encoded: <" + b + ">: its audio output <" + c.output + ">", 0),
                  0u)
            << refusal;
        EXPECT_NE(refusal.find("written by the encode of <" + a + "> in this watch"),
                  std::string::npos)
            << refusal;
        if (!c.named.empty()) {
            EXPECT_NE(refusal.find(" is <" + c.named + ">, which was"), std::string::npos);
        }
        EXPECT_EQ(outputs.Refusal(a, {{c.output, "audio output"}}), "");
    }
    EXPECT_EQ(outputs.Refusal(b, {{dir_ + "/c.mpv", "video output"},
                                  {dir_ + "/c.wav", "audio output"},
                                  {dir_ + "/b.mpv", "video output"}}),
              "");
}

}  // namespace
