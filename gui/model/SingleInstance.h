// One job list program per user: the first instance holds a lock file and listens on a local
// socket beside it (user access only); a later instance hands its message (HandOver.h) over
// that socket, waits for the acknowledgement and ends. The folder is $XDG_RUNTIME_DIR, or a
// private folder under /tmp when it is not set.
#pragma once

#include <string>

#include "HandOver.h"

namespace nolw {

inline constexpr const char* kInstanceName = "NOL-Lumo";

// The folder for the lock and the socket: $XDG_RUNTIME_DIR, else /tmp/nolw-<uid> (made when
// missing). Empty, with `error` set, when the folder is not a private folder of this user.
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

class SingleInstance {
  public:
    explicit SingleInstance(std::string dir);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock and listens, or hands `message` to the instance that holds it and waits up
    // to `timeout_ms` for its acknowledgement.
    InstanceRole Begin(const HandOverMessage& message, int timeout_ms, std::string& error);

    // The listening socket (non-blocking), for the caller's event loop; -1 unless first.
    int ListenFd() const { return listen_fd_; }

    // Takes one waiting connection: checks that its peer is this user, reads one message within
    // `timeout_ms`, decodes it and acknowledges it when it is sound. Dropped messages are
    // closed without acknowledgement.
    ServedMessage ServeOne(int timeout_ms);

    std::string LockPath() const;
    std::string SocketPath() const;

  private:
    std::string dir_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
};

}  // namespace nolw
