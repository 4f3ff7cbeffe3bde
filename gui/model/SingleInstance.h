// One job list program per user: the first instance holds a lock file and listens on a local
// socket beside it (user access only); a later instance hands its message (HandOver.h) over
// that socket, waits for the acknowledgement and ends. A sender whose message is not taken (the
// first instance is closing) tries again until it is taken or the lock is free, when it becomes
// the first instance itself. A sender that hands over a batch may wait for its outcome after the
// acknowledgement: one status byte, then what the run said for the sender's standard error (a
// 32-bit little-endian length and UTF-8 text). The folder is $XDG_RUNTIME_DIR, or a private
// folder under $TMPDIR (else /tmp) when it is not set or its socket path would not fit.
#pragma once

#include <memory>
#include <string>

#include <vector>

#include "HandOver.h"

namespace nolw {

inline constexpr const char* kInstanceName = "NOL-Lumo";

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
    // up to `timeout_ms` until it is acknowledged or the lock is free. With `outcome`, a sender
    // whose message was taken then waits (without a limit) for the outcome: 1 when the first
    // instance ended before it sent one; `said` then holds what the run said for the sender.
    InstanceRole Begin(const HandOverMessage& message, int timeout_ms, std::string& error,
                       int* outcome = nullptr, std::string* said = nullptr);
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
                     int* outcome, std::string* said);
    std::string dir_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
};

}  // namespace nolw
