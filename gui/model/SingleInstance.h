// One job list program per user: the first instance holds a lock file and listens on a local
// socket beside it (user access only); a later instance hands its message (HandOver.h) over
// that socket, waits for the acknowledgement and ends. A sender whose message is not taken (the
// first instance is closing) tries again until it is taken or the lock is free, when it becomes
// the first instance itself. A sender that hands over a batch may wait for its outcome after the
// acknowledgement: one status byte, then what the run said for the sender's standard error (a
// 32-bit little-endian length and UTF-8 text). Before that, the first instance may send notes
// for the sender's standard error at once (kNoteByte, then a length and text as above: why the
// batch waits), and the sender may send kStopByte (a stop signal was caught: stop my batch); a
// sender that leaves (its end of the socket closed) stops its batch too. The folder is
// $XDG_RUNTIME_DIR, or a private folder under $TMPDIR (else /tmp) when it is not set or its socket
// path would not fit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HandOver.h"

namespace nolw {

// (The platform names the same files: platform/instance_files.h.)
inline constexpr const char* kInstanceName = "NOL-Lumo";

// After the acknowledgement of a batch: a note that precedes the outcome (first instance to
// sender), and the sender's request to stop its batch (sender to first instance).
inline constexpr uint8_t kNoteByte = 0x02;
inline constexpr uint8_t kStopByte = 0x18;

// A sender that waits for the outcome of the batch it handed over.
struct OutcomeWait {
    int status = 1;    // 0: every file encoded
    std::string said;  // what the run said of it, for the sender's standard error
    // Told at once with each note the first instance sends while the batch waits or runs.
    std::function<void(const std::string& note)> note;
    // The stop signal (SIGINT, SIGTERM, SIGHUP) caught while waiting, which was relayed to the
    // first instance (0: none); `stopping` is told of it at once.
    int stopped_by = 0;
    std::function<void(int sig)> stopping;
};

// The folder for the lock and the socket: $XDG_RUNTIME_DIR, else (when it is not set, or is too
// long for a socket path) nolw-<uid> under $TMPDIR or /tmp, made 0700 when missing. Empty, with
// `error` set, when the folder is not a private folder of this user.
std::string InstanceDir(std::string& error);

enum class InstanceRole {
    kFirst,       // this process holds the lock and listens
    kHandedOver,  // the first instance took the message and acknowledged it
    kAlone,       // the lock is held but nobody listens: run without lock or socket
    kFailed,      // no lock, no socket, or the first instance did not acknowledge
};

struct ServedMessage {
    bool accepted = false;  // a connection was waiting
    HandOverStatus status = HandOverStatus::kTruncated;
    HandOverMessage message;  // valid when status is kOk
    std::string why;          // the reason a message was dropped
};

// One accepted sender, read without blocking: the caller reads when the socket has bytes.
class HandOverConnection {
  public:
    explicit HandOverConnection(int fd);
    ~HandOverConnection();
    HandOverConnection(const HandOverConnection&) = delete;
    HandOverConnection& operator=(const HandOverConnection&) = delete;

    int Fd() const { return fd_; }
    enum class Progress { kMore, kDone, kDropped };
    // Reads what has arrived. kDone: a whole sound message was read and acknowledged (Served()
    // holds it); kDropped: the message is unsound or the sender left (Served().why says why).
    Progress Read();
    const ServedMessage& Served() const { return served_; }
    // The outcome of a handed-over batch, for a sender that waits for it (0 or 1), with what the
    // run said for the sender's standard error (cut to kMaxOutcomeText).
    bool SendOutcome(int status, const std::string& said = {});
    // A note for a waiting sender's standard error, sent at once (cut to kMaxOutcomeText).
    bool SendNote(const std::string& text);
    // After the message was taken: reads what the sender sent since, without blocking. True
    // when it asked to stop its batch (kStopByte), or left (its end closed).
    bool SenderAskedToStop();

  private:
    Progress Drop(HandOverStatus status, std::string why = {});
    int fd_;
    std::vector<uint8_t> bytes_;
    size_t need_;
    bool done_ = false;
    ServedMessage served_;
};

class SingleInstance {
  public:
    explicit SingleInstance(std::string dir);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock and listens, or hands `message` to the instance that holds it, trying for
    // up to `timeout_ms` until it is acknowledged or the lock is free. With `wait`, a sender
    // whose message was taken then waits (without a limit) for the outcome, passing the notes
    // on as they come: status 1 when the first instance ended before it sent one. While it
    // waits, a stop signal is caught and relayed (the first instance stops the batch and sends
    // its outcome); one caught before the message was taken ends the attempt (kFailed).
    InstanceRole Begin(const HandOverMessage& message, int timeout_ms, std::string& error,
                       OutcomeWait* wait = nullptr);
    // Closes the socket and frees the lock (the instance is ending): later senders become the
    // first instance instead of handing over to one that no longer reads.
    void End();

    // The listening socket (non-blocking), for the caller's event loop; -1 unless first.
    int ListenFd() const { return listen_fd_; }

    // Takes one waiting connection: null when none waits, or when its peer is another user
    // (`refused` then says why).
    std::unique_ptr<HandOverConnection> Accept(ServedMessage& refused);
    // Takes one waiting connection: checks that its peer is this user, reads one message within
    // `timeout_ms`, decodes it and acknowledges it when it is sound. Dropped messages are
    // closed without acknowledgement.
    ServedMessage ServeOne(int timeout_ms);

    std::string LockPath() const;
    std::string SocketPath() const;

  private:
    enum class Attempt { kTaken, kNotTaken, kNobody };
    Attempt HandOver(const std::vector<uint8_t>& bytes, int timeout_ms, std::string& error,
                     OutcomeWait* wait, const std::function<int()>& caught);
    std::string dir_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
};

}  // namespace nolw
