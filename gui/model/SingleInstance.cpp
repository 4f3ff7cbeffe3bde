#include "SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace nolw {

namespace {

constexpr uint8_t kAck = 0x06;

using Clock = std::chrono::steady_clock;

std::string Errno(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

bool PrivateFolder(const std::string& dir, std::string& error) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) {
        error = Errno(("stat " + dir).c_str());
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        error = dir + " is not a folder of this user alone";
        return false;
    }
    return true;
}

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Reads exactly `size` bytes before the deadline; false on end, error or time-out.
bool ReadAll(int fd, uint8_t* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = read(fd, data, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        pollfd p{fd, POLLOUT, 0};
        const int ready = poll(&p, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool SocketAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

std::string InstanceDir(std::string& error) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string dir;
    if (runtime && runtime[0] == '/') {
        dir = runtime;
    } else {
        dir = "/tmp/nolw-" + std::to_string(getuid());
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            error = Errno(("mkdir " + dir).c_str());
            return {};
        }
    }
    if (!PrivateFolder(dir, error)) return {};
    return dir;
}

SingleInstance::SingleInstance(std::string dir) : dir_(std::move(dir)) {}

SingleInstance::~SingleInstance() {
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        unlink(SocketPath().c_str());
    }
    if (lock_fd_ >= 0) close(lock_fd_);  // releases the lock
}

std::string SingleInstance::LockPath() const { return dir_ + "/" + kInstanceName + ".lock"; }
std::string SingleInstance::SocketPath() const { return dir_ + "/" + kInstanceName + ".socket"; }

InstanceRole SingleInstance::Begin(const HandOverMessage& message, int timeout_ms,
                                   std::string& error) {
    sockaddr_un addr{};
    if (!SocketAddress(SocketPath(), addr)) {
        error = "socket path too long: " + SocketPath();
        return InstanceRole::kFailed;
    }
    lock_fd_ = open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0) {
        error = Errno(("open " + LockPath()).c_str());
        return InstanceRole::kFailed;
    }
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
        // First instance: a socket left by one that died is stale (the lock died with it).
        unlink(SocketPath().c_str());
        listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listen_fd_ < 0 ||
            bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            chmod(SocketPath().c_str(), 0600) != 0 || listen(listen_fd_, 8) != 0) {
            error = Errno("listen");
            if (listen_fd_ >= 0) close(listen_fd_);
            listen_fd_ = -1;
            return InstanceRole::kFailed;
        }
        return InstanceRole::kFirst;
    }
    const int lock_errno = errno;
    close(lock_fd_);
    lock_fd_ = -1;
    if (lock_errno != EWOULDBLOCK) {
        errno = lock_errno;
        error = Errno("flock");
        return InstanceRole::kFailed;
    }

    const std::vector<uint8_t> bytes = EncodeHandOver(message);
    if (bytes.empty()) {
        error = "the command line is too long to hand over";
        return InstanceRole::kFailed;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = Errno("socket");
        return InstanceRole::kFailed;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return InstanceRole::kAlone;  // the lock holder has no window yet (or none at all)
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    uint8_t ack = 0;
    const bool ok = WriteAll(fd, bytes.data(), bytes.size(), deadline) &&
                    ReadAll(fd, &ack, 1, deadline) && ack == kAck;
    close(fd);
    if (!ok) {
        error = "the running instance did not take the command line";
        return InstanceRole::kFailed;
    }
    return InstanceRole::kHandedOver;
}

ServedMessage SingleInstance::ServeOne(int timeout_ms) {
    ServedMessage served;
    if (listen_fd_ < 0) return served;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return served;
    served.accepted = true;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) {
        served.status = HandOverStatus::kBadMagic;
        served.why = "sender is another user";
        close(fd);
        return served;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<uint8_t> bytes(kHandOverHeaderSize);
    uint32_t payload = 0;
    if (!ReadAll(fd, bytes.data(), bytes.size(), deadline)) {
        served.status = HandOverStatus::kTruncated;
    } else if ((served.status = PeekHandOverLength(bytes, payload)) == HandOverStatus::kOk) {
        bytes.resize(kHandOverHeaderSize + payload);
        if (!ReadAll(fd, bytes.data() + kHandOverHeaderSize, payload, deadline))
            served.status = HandOverStatus::kTruncated;
        else
            served.status = DecodeHandOver(bytes, served.message);
    }
    if (served.status == HandOverStatus::kOk) {
        WriteAll(fd, &kAck, 1, deadline);
    } else {
        served.why = HandOverStatusText(served.status);
        served.message = {};
    }
    close(fd);
    return served;
}

}  // namespace nolw
