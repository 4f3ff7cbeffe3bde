// The single-instance lock and socket: a first instance, a second that hands over (from a
// thread and from another process), stale sockets, a lock held with nobody listening, bad
// messages dropped without acknowledgement, and a sender that stalls.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "SingleInstance.h"

namespace {

using nolw::InstanceRole;
using nolw::SingleInstance;

// A private folder for the lock and the socket, removed afterwards.
class InstanceFolder : public ::testing::Test {
  protected:
    // mkdtemp creates the folder with mode 0700 and overwrites the six X's in place, so it needs a
    // writable buffer rather than a literal.
    void SetUp() override {
        std::string templ = "/tmp/nolw-test-XXXXXX";  // short: socket paths are limited
        dir_ = mkdtemp(templ.data());
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Waits until the first instance has a connection waiting (or a second passed).
    static bool ConnectionWaiting(const SingleInstance& first) {
        // A listening socket becomes readable when a connection sits in its queue, so a true
        // result means the accept that follows will not block.
        pollfd p{first.ListenFd(), POLLIN, 0};
        return poll(&p, 1, 5000) == 1;
    }

    // A client that sends raw bytes and reports whether it got the acknowledgement byte.
    int RawClient(const SingleInstance& first) {
        // The kernel completes connect as soon as the connection is queued, before anyone accepts
        // it. That lets a test connect here and then serve the same connection from one thread.
        // The caller owns the returned descriptor and closes it.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, first.SocketPath().c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    }

    std::string dir_;
    // The names are UTF-16 here and must come back equal after the trip through the socket.
    // BadMessagesAreDroppedWithoutAcknowledgement also searches the encoded bytes for "a.avi", so
    // that argument must stay.
    const nolw::HandOverMessage message_{u"/some/folder", {u"nolw", u"a.avi", u"-auto"}};
};

TEST_F(InstanceFolder, SecondInstanceHandsOverAndTheFirstAcknowledges) {
    SingleInstance first(dir_);
    std::string error;
    ASSERT_EQ(first.Begin(message_, 1000, error), InstanceRole::kFirst) << error;
    struct stat st {};
    ASSERT_EQ(stat(first.SocketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Begin in the second instance blocks until the first answers, and the first is served by this
    // thread, so the second needs a thread of its own. If an ASSERT leaves the test early, the
    // future's destructor still waits for that thread.
    auto second = std::async(std::launch::async, [&] {
        SingleInstance other(dir_);
        std::string e;
        return other.Begin(message_, 5000, e);
    });
    ASSERT_TRUE(ConnectionWaiting(first));
    const nolw::ServedMessage served = first.ServeOne(2000);
    EXPECT_TRUE(served.accepted);
    ASSERT_EQ(served.status, nolw::HandOverStatus::kOk) << served.why;
    EXPECT_EQ(served.message.working_dir, message_.working_dir);
    EXPECT_EQ(served.message.args, message_.args);
    // Ask for the result only after ServeOne: get() blocks, and before serving there would be
    // nobody to answer the second instance.
    EXPECT_EQ(second.get(), InstanceRole::kHandedOver);
}

TEST_F(InstanceFolder, SecondProcessHandsOverAndExitsZero) {
    SingleInstance first(dir_);
    std::string error;
    ASSERT_EQ(first.Begin(message_, 1000, error), InstanceRole::kFirst) << error;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SingleInstance other(dir_);
        std::string e;
        // The child reports through its exit code, because a gtest failure recorded in its copy of
        // the process would never reach the parent. _exit also skips destructors, so the child's
        // inherited copy of first cannot clean up the socket the parent is still using.
        _exit(other.Begin({u"/elsewhere", {u"nolw", u"rel/b.avi"}}, 5000, e) ==
                      InstanceRole::kHandedOver
                  ? 0
                  : 1);
    }
    ASSERT_TRUE(ConnectionWaiting(first));
    const nolw::ServedMessage served = first.ServeOne(2000);
    ASSERT_EQ(served.status, nolw::HandOverStatus::kOk) << served.why;
    EXPECT_EQ(served.message.working_dir, u"/elsewhere");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A sender that waits for its batch gets the notes sent before the outcome at once, and relays a
// stop signal it catches; the first instance reads that as the sender's stop, then answers.
TEST_F(InstanceFolder, AWaitingSenderGetsNotesAndRelaysItsStop) {
    SingleInstance first(dir_);
    std::string error;
    ASSERT_EQ(first.Begin(message_, 1000, error), InstanceRole::kFirst) << error;
    // The pipe lets the parent see that the child's note callback ran while the outcome was still
    // unsent.
    int notes[2];
    ASSERT_EQ(pipe(notes), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(notes[0]);
        SingleInstance other(dir_);
        nolw::OutcomeWait wait;
        // Begin calls this while it waits. The exit codes tell failures apart: 3 for a failed pipe
        // write, 2 for no hand-over, 1 for a wrong outcome.
        wait.note = [&](const std::string& note) {
            if (write(notes[1], note.data(), note.size()) < 0) _exit(3);
        };
        std::string e;
        if (other.Begin({u"/elsewhere", {u"nolw", u"-batch", u"b.avi"}}, 5000, e, &wait) !=
            InstanceRole::kHandedOver)
            _exit(2);
        // 10: stopped by SIGTERM, with the outcome and what the run said.
        _exit(wait.stopped_by == SIGTERM && wait.status == 1 && wait.said == "stopped\n" ? 10 : 1);
    }
    // With the parent's write end closed, a child that dies early hangs up the pipe, so the poll
    // on it returns at once instead of running out its time.
    close(notes[1]);
    ASSERT_TRUE(ConnectionWaiting(first));
    nolw::ServedMessage refused;
    std::unique_ptr<nolw::HandOverConnection> sender = first.Accept(refused);
    ASSERT_NE(sender, nullptr) << refused.why;
    nolw::HandOverConnection::Progress progress = nolw::HandOverConnection::Progress::kMore;
    // The message may arrive in pieces, so Read is repeated while it reports kMore. At most 100
    // rounds of 50 ms bound the wait to about 5 seconds.
    for (int i = 0; i < 100 && progress == nolw::HandOverConnection::Progress::kMore; ++i) {
        pollfd p{sender->Fd(), POLLIN, 0};
        poll(&p, 1, 50);
        progress = sender->Read();
    }
    ASSERT_EQ(progress, nolw::HandOverConnection::Progress::kDone);
    EXPECT_FALSE(sender->SenderAskedToStop());
    ASSERT_TRUE(sender->SendNote("waiting\n"));
    char got[16] = {};
    pollfd n{notes[0], POLLIN, 0};
    // Seeing the note first proves that the child is already waiting inside Begin. A SIGTERM sent
    // before it was ready to catch the signal would simply kill it.
    ASSERT_EQ(poll(&n, 1, 5000), 1);
    EXPECT_EQ(std::string(got, size_t(read(notes[0], got, sizeof got))), "waiting\n");
    close(notes[0]);
    kill(child, SIGTERM);
    pollfd p{sender->Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_TRUE(sender->SenderAskedToStop());
    // The child checks exactly these values: status 1 and the text "stopped\n", together with
    // SIGTERM, give exit code 10.
    ASSERT_TRUE(sender->SendOutcome(1, "stopped\n"));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 10) << status;
}

TEST_F(InstanceFolder, LockIsFreedWithItsHolder) {
    std::string error;
    {
        SingleInstance first(dir_);
        ASSERT_EQ(first.Begin(message_, 1000, error), InstanceRole::kFirst);
    }
    // Leaving the inner scope destroyed the first instance, which must remove its socket file as
    // well as release the lock.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/NOL-Lumo.socket"));
    SingleInstance again(dir_);
    EXPECT_EQ(again.Begin(message_, 1000, error), InstanceRole::kFirst) << error;
}

TEST_F(InstanceFolder, StaleSocketIsReplaced) {
    // A socket file left by an instance that died: bound, never unlinked, nobody listens.
    SingleInstance probe(dir_);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, probe.SocketPath().c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Closing a bound Unix socket leaves its file behind, and a plain bind to the same path would
    // then fail with EADDRINUSE. Begin has to get past that file.
    close(fd);
    std::string error;
    EXPECT_EQ(probe.Begin(message_, 1000, error), InstanceRole::kFirst) << error;
}

TEST_F(InstanceFolder, LockHeldWithNobodyListeningRunsAlone) {
    SingleInstance probe(dir_);
    const int lock = open(probe.LockPath().c_str(), O_RDWR | O_CREAT, 0600);
    // A flock belongs to the open file description, so this one conflicts with the probe's own
    // attempt even inside one process.
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    std::string error;
    EXPECT_EQ(probe.Begin(message_, 1000, error), InstanceRole::kAlone);
    EXPECT_EQ(probe.ListenFd(), -1);
    close(lock);
}

TEST_F(InstanceFolder, BadMessagesAreDroppedWithoutAcknowledgement) {
    SingleInstance first(dir_);
    std::string error;
    ASSERT_EQ(first.Begin(message_, 1000, error), InstanceRole::kFirst);
    auto good = nolw::EncodeHandOver(message_);
    auto non_utf8 = good;
    const std::string name = "a.avi";
    // Overwriting one byte keeps every length intact, so only the encoding is wrong: 0xff never
    // occurs in valid UTF-8.
    const auto at = std::search(non_utf8.begin(), non_utf8.end(), name.begin(), name.end());
    ASSERT_NE(at, non_utf8.end());
    *at = 0xff;
    auto oversized = good;
    // 0x40 * 65536 = 4,194,304. The body itself does not grow, so kTooLarge rather than kTruncated
    // shows that the announced size is judged before the body is complete.
    oversized.at(6) = 0x40;  // 4 MB announced
    struct Bad {
        const char* name;
        std::vector<uint8_t> bytes;
        nolw::HandOverStatus status;
    };
    const Bad cases[] = {
        {"truncated", {good.begin(), good.end() - 3}, nolw::HandOverStatus::kTruncated},
        {"oversized", oversized, nolw::HandOverStatus::kTooLarge},
        {"not UTF-8", non_utf8, nolw::HandOverStatus::kBadEncoding},
        {"no header", {'N', 'O'}, nolw::HandOverStatus::kTruncated},
    };
    for (const auto& c : cases) {
        const int fd = RawClient(first);
        ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
        // Closing only the write half marks the end of the message while the read half stays open
        // for a possible acknowledgement.
        shutdown(fd, SHUT_WR);
        ASSERT_TRUE(ConnectionWaiting(first));
        const nolw::ServedMessage served = first.ServeOne(2000);
        EXPECT_EQ(served.status, c.status) << c.name;
        EXPECT_FALSE(served.why.empty()) << c.name;
        uint8_t ack = 0;
        // End of stream, or a reset when the first closed with bytes unread: no acknowledgement.
        EXPECT_LE(read(fd, &ack, 1), 0) << c.name << ": a dropped message was acknowledged";
        close(fd);
    }
}

TEST_F(InstanceFolder, StallingSenderDoesNotHangTheFirst) {
    SingleInstance first(dir_);
    std::string error;
    ASSERT_EQ(first.Begin(message_, 1000, error), InstanceRole::kFirst);
    const int fd = RawClient(first);
    const auto good = nolw::EncodeHandOver(message_);
    // The descriptor stays open with no shutdown, so the first sees no end of stream and only its
    // 200 ms limit can end the wait.
    ASSERT_EQ(write(fd, good.data(), 10), 10);  // and then nothing more
    ASSERT_TRUE(ConnectionWaiting(first));
    const auto start = std::chrono::steady_clock::now();
    const nolw::ServedMessage served = first.ServeOne(200);
    EXPECT_EQ(served.status, nolw::HandOverStatus::kTruncated);
    // The bound is far above 200 ms so that a slow machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    close(fd);
    // The first still serves the next sender.
    auto second = std::async(std::launch::async, [&] {
        SingleInstance other(dir_);
        std::string e;
        return other.Begin(message_, 5000, e);
    });
    ASSERT_TRUE(ConnectionWaiting(first));
    EXPECT_EQ(first.ServeOne(2000).status, nolw::HandOverStatus::kOk);
    EXPECT_EQ(second.get(), InstanceRole::kHandedOver);
}

TEST_F(InstanceFolder, FolderMustBePrivate) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied because setenv may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    std::string error;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    chmod(dir_.c_str(), 0700);
    EXPECT_EQ(nolw::InstanceDir(error), dir_) << error;
    // 0755 lets group and others read and enter the folder, which must give an empty path and a
    // reason.
    chmod(dir_.c_str(), 0755);
    EXPECT_EQ(nolw::InstanceDir(error), "");
    EXPECT_FALSE(error.empty());
    // The checks above are EXPECT, not ASSERT, so a failure still reaches this restore. A variable
    // that was unset is unset again, not left empty.
    if (old)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
