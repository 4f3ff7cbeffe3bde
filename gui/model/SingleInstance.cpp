/*
 * Lets one process hold a file lock and listen on a local socket, while later starts pass their
 * command line to it. Begin tries the lock in a loop: the winner binds the socket, and a loser
 * connects and hands over, trying again until the deadline. The sender writes the encoded message
 * and gets one acknowledgement byte; if it waits for the batch, it then reads notes and a final
 * outcome, and may send a stop byte back. On the receiving side Accept checks the sender's user
 * and HandOverConnection gathers the message from a non-blocking socket. The lock alone decides
 * who is first, so the socket file is replaced or removed only by its holder.
 */
#include "SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/instance_files.h"
#include "platform/output_files.h"
#include "platform/stop_signals.h"

namespace nolw {

namespace {

// Read sends this only after the whole message was decoded, so a sender that gets it knows its
// command line was understood.
constexpr uint8_t kAck = 0x06;

using Clock = std::chrono::steady_clock;

// Reads errno when called, so it has to run before any cleanup, such as close, that may change it.
std::string Errno(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

bool PrivateFolder(const std::string& dir, std::string& error) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a folder is refused by the S_ISDIR test
    // below.
    if (lstat(dir.c_str(), &st) != 0) {
        error = Errno(("stat " + dir).c_str());
        return false;
    }
    // Any permission bit for group or others counts: 0700 passes, 0750 and 0701 do not. This
    // matters because whoever can enter the folder can reach the lock and the socket.
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        error = dir + " is not a folder of this user alone (it must be a folder that only " +
                "this user may enter)";
        return false;
    }
    return true;
}

// Made for poll: -1 waits without limit, and a deadline already past gives 0, which still tests
// the descriptor once without waiting.
int MillisecondsLeft(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return -1;  // no limit
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Reads exactly `size` bytes before the deadline; false on end, error or time-out.
bool ReadAll(int fd, uint8_t* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        // The time left is worked out anew in each round, so interruptions and partial reads do
        // not stretch the deadline.
        const int ready = poll(&p, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = read(fd, data, size);
        // A non-blocking descriptor can be reported ready and still give nothing; that is no
        // error, and poll is asked again.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// False can mean that part of the data went out, so the same connection cannot be used to send it
// again.
bool WriteAll(int fd, const uint8_t* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        pollfd p{fd, POLLOUT, 0};
        const int ready = poll(&p, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        // MSG_NOSIGNAL turns a vanished reader into an EPIPE error; without it SIGPIPE could end
        // the process.
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// A file that is not a socket, in words.
std::string FileKind(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISREG(mode)) return "a file";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "something";
}

bool SocketAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The path needs room for its closing zero, so a path exactly as long as sun_path is refused
    // as well.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

namespace {

// nolw-<uid> under $TMPDIR or /tmp (nol::InstanceFolder), made (user access only) when missing.
bool MakePrivateTempFolder(const std::string& dir, std::string& error) {
    // A folder already there is no error, as an earlier start will have left one. It may belong to
    // someone else, though, so InstanceDir must still pass it to PrivateFolder.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make the folder " + dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

std::string InstanceDir(std::string& error) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string dir = nol::InstanceFolder();
    // Not $XDG_RUNTIME_DIR (not set, or so long that the socket's path would not fit its
    // address): a short private folder of this user instead.
    if ((!runtime || dir != runtime) && !MakePrivateTempFolder(dir, error)) return {};
    // Both kinds of folder go through this check. An empty result means failure, with the reason
    // in `error`.
    if (!PrivateFolder(dir, error)) return {};
    return dir;
}

SingleInstance::SingleInstance(std::string dir) : dir_(std::move(dir)) {}

SingleInstance::~SingleInstance() { End(); }

// The socket goes first, while the lock is still held. If the lock were released earlier, the next
// process could bind its own socket and the unlink here would remove it. Calling End again does
// nothing.
void SingleInstance::End() {
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        // Reached only with a listening descriptor, so a start that merely handed over does not
        // remove the holder's socket.
        unlink(SocketPath().c_str());
        listen_fd_ = -1;
    }
    if (lock_fd_ >= 0) {
        // The lock file itself stays on disk. If it were removed, a process with the old file open
        // and one that made a new file could both hold a lock.
        nol::UnprotectFile(LockPath());
        close(lock_fd_);  // releases the lock
    }
    lock_fd_ = -1;
}

std::string SingleInstance::LockPath() const { return nol::InstanceLockPath(dir_); }
std::string SingleInstance::SocketPath() const { return nol::InstanceSocketPath(dir_); }

InstanceRole SingleInstance::Begin(const HandOverMessage& message, int timeout_ms,
                                   std::string& error, OutcomeWait* wait) {
    // A sender that will wait for its batch catches the stop signals from the start: one that
    // comes while it waits is relayed, one that comes before the batch was taken ends it here.
    std::optional<nol::StopSignals> signals;
    if (wait) signals.emplace();
    // Gives 0 when no signal came and also when this start does not wait, so `stopped` cannot end
    // a start without a wait.
    const std::function<int()> caught = [&] { return signals ? signals->caught() : 0; };
    auto stopped = [&] {
        const int sig = caught();
        if (sig)
            error = std::string("stopped by ") + nol::StopSignals::Name(sig) +
                    " before the running instance took the batch; nothing was handed over";
        return sig != 0;
    };
    sockaddr_un addr{};
    // Checked once for both roles: bind uses this address, and HandOver builds the same one
    // without testing again.
    if (!SocketAddress(SocketPath(), addr)) {
        error = "socket path too long: " + SocketPath();
        return InstanceRole::kFailed;
    }
    const std::vector<uint8_t> bytes = EncodeHandOver(message);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    bool connected_once = false;
    for (int attempt = 0;; ++attempt) {
        // O_CLOEXEC matters for the lock: it belongs to the open file, so a child program that
        // inherited the descriptor could keep it held after this process ended. O_NOFOLLOW refuses
        // a symbolic link at the lock's name.
        lock_fd_ = open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock_fd_ < 0) {
            error = Errno(("open " + LockPath()).c_str());
            return InstanceRole::kFailed;
        }
        // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, so that the hand-over can be
        // tried instead of waiting.
        if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
            // No run of this process writes the lock it holds.
            nol::ProtectFile(LockPath(), "the instance lock of nolw");
            // First instance: a socket left by one that died is stale (the lock died with it).
            // Anything else at that name is not ours and is left alone.
            struct stat st {};
            if (lstat(SocketPath().c_str(), &st) == 0) {
                if (!S_ISSOCK(st.st_mode)) {
                    error = "cannot listen for other starts at " + SocketPath() + ": " +
                            FileKind(st.st_mode) +
                            " is in the way there (not this program's socket); remove it";
                    return InstanceRole::kFailed;
                }
                // bind fails when the name exists, even if nobody listens there any more. Holding
                // the lock is what makes this removal right.
                unlink(SocketPath().c_str());
            }
            // Non-blocking, so that Accept returns at once when no sender is waiting.
            listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            // The order matters: connections are refused until listen, so the socket has its final
            // mode before anyone can connect.
            if (listen_fd_ < 0 ||
                bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                chmod(SocketPath().c_str(), 0600) != 0 || listen(listen_fd_, 32) != 0) {
                error = Errno(("cannot listen for other starts at " + SocketPath()).c_str());
                if (listen_fd_ >= 0) close(listen_fd_);
                listen_fd_ = -1;
                return InstanceRole::kFailed;
            }
            return InstanceRole::kFirst;
        }
        // Saved because close may change errno, and the value decides between a held lock and a
        // real error.
        const int lock_errno = errno;
        close(lock_fd_);
        lock_fd_ = -1;
        if (lock_errno != EWOULDBLOCK) {
            errno = lock_errno;
            error = Errno("flock");
            return InstanceRole::kFailed;
        }
        // Tested only once the lock is known to be taken: a first instance hands nothing over, so
        // a command line too long to encode does not stop it.
        if (bytes.empty()) {
            error = "the command line is too long to hand over";
            return InstanceRole::kFailed;
        }
        if (stopped()) return InstanceRole::kFailed;
        switch (HandOver(bytes, MillisecondsLeft(deadline), error, wait, caught)) {
            case Attempt::kTaken:
                // Also the result when the batch failed or its outcome never came; the caller
                // finds that in the OutcomeWait.
                return InstanceRole::kHandedOver;
            case Attempt::kNotTaken:
                // Remembered for the end: a holder that accepted a connection but never took the
                // message is a failure, while one nobody could connect to gives kAlone.
                connected_once = true;
                break;
            case Attempt::kNobody:
                break;
        }
        // The holder is ending (or has no window yet): once it is gone the lock is free and
        // this start becomes the first instance; until then its socket may take the message.
        if (stopped()) return InstanceRole::kFailed;
        // Tested after the attempt, so even a timeout of 0 tries the lock and the hand-over once.
        if (Clock::now() >= deadline) break;
        // poll ignores a negative descriptor, so this is a plain pause that a caught signal cuts
        // short. It grows from 20 ms by 10 each round and stays at 200 from attempt 18 on.
        pollfd none{-1, 0, 0};
        poll(&none, 0, std::min(20 + 10 * attempt, 200));
    }
    if (!connected_once) {
        // HandOver may have left the text of a failed socket call, but being alone is not reported
        // as an error.
        error.clear();
        return InstanceRole::kAlone;  // the lock holder has no window (or none at all)
    }
    error = "the running instance did not take the command line";
    return InstanceRole::kFailed;
}

namespace {

// A length and that many bytes of text (cut to kMaxOutcomeText), read before the deadline.
bool ReadText(int fd, std::string& text, Clock::time_point deadline) {
    uint8_t length[4] = {};
    if (!ReadAll(fd, length, 4, deadline)) return false;
    // The lowest byte comes first: 2, 1, 0, 0 is 258. The casts keep the shift of the top byte out
    // of signed arithmetic.
    const uint32_t size = uint32_t(length[0]) | uint32_t(length[1]) << 8 |
                          uint32_t(length[2]) << 16 | uint32_t(length[3]) << 24;
    // Tested before the text is given its size, so a wrong length cannot ask for a huge buffer.
    // Cutting is done by the sending side; here a longer text fails.
    if (size > kMaxOutcomeText) return false;
    text.assign(size, '\0');
    return ReadAll(fd, reinterpret_cast<uint8_t*>(text.data()), text.size(), deadline);
}

// Waits (without a limit: the batch runs as long as it runs) for the outcome of a batch that was
// taken, passing its notes on and relaying the first stop signal caught meanwhile.
void WaitForOutcome(int fd, OutcomeWait& wait, const std::function<int()>& caught,
                    std::string& error) {
    bool relayed = false;
    for (;;) {
        if (!relayed) {
            if (const int sig = caught()) {
                relayed = true;
                wait.stopped_by = sig;
                if (wait.stopping) wait.stopping(sig);
                WriteAll(fd, &kStopByte, 1, Clock::now() + std::chrono::milliseconds(1000));
            }
        }
        pollfd p{fd, POLLIN, 0};
        // Until a signal is relayed, poll wakes every 100 ms, so one caught just after the check
        // above is still noticed soon. After that only the other side's data matters and the wait
        // has no limit.
        const int ready = poll(&p, 1, relayed ? -1 : 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        uint8_t kind = 0;
        // The kind, the length and the text share this one second, so a sender that stalls in the
        // middle of a frame does not hold the wait for ever.
        const auto soon = Clock::now() + std::chrono::milliseconds(1000);
        // A closed connection also wakes poll; the read then finds the end, and the batch counts
        // as failed below.
        if (!ReadAll(fd, &kind, 1, soon)) break;
        std::string text;
        const bool got_text = ReadText(fd, text, soon);
        if (kind == kNoteByte) {
            if (!got_text) break;
            if (wait.note) wait.note(text);
            continue;
        }
        // The status counts even when its text did not arrive. 0 and 1 are the values SendOutcome
        // writes, so kNoteByte has to differ from both.
        wait.status = kind == 0 ? 0 : 1;
        if (got_text) wait.said = std::move(text);
        return;
    }
    // Reached by each break above: the connection ended or failed before an outcome came.
    wait.status = 1;
    error = "the running instance ended before the batch handed to it was encoded";
}

}  // namespace

SingleInstance::Attempt SingleInstance::HandOver(const std::vector<uint8_t>& bytes, int timeout_ms,
                                                 std::string& error, OutcomeWait* wait,
                                                 const std::function<int()>& caught) {
    sockaddr_un addr{};
    SocketAddress(SocketPath(), addr);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = Errno("socket");
        return Attempt::kNobody;
    }
    // Nobody listens: the holder has not bound its socket yet or has already removed it. Begin
    // then waits and tries again.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return Attempt::kNobody;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    uint8_t ack = 0;
    // If the receiver drops the message, it closes the connection, so the read ends without an
    // acknowledgement and the result is kNotTaken.
    const bool ok = WriteAll(fd, bytes.data(), bytes.size(), deadline) &&
                    ReadAll(fd, &ack, 1, deadline) && ack == kAck;
    // The deadline covers only the hand-over; from here the sender waits as long as the batch
    // runs.
    if (ok && wait) WaitForOutcome(fd, *wait, caught, error);
    close(fd);
    return ok ? Attempt::kTaken : Attempt::kNotTaken;
}

// Takes over the descriptor, which must be non-blocking for Read to return between pieces. `need_`
// starts as the header's size and grows once the header tells the payload's length.
HandOverConnection::HandOverConnection(int fd) : fd_(fd), need_(kHandOverHeaderSize) {
    served_.accepted = true;
}

HandOverConnection::~HandOverConnection() {
    if (fd_ >= 0) close(fd_);
}

// Closing at once tells the sender that its message was not taken. The message is emptied so that
// the caller cannot act on half of it.
HandOverConnection::Progress HandOverConnection::Drop(HandOverStatus status, std::string why) {
    served_.status = status;
    served_.why = why.empty() ? HandOverStatusText(status) : std::move(why);
    served_.message = {};
    close(fd_);
    fd_ = -1;
    return Progress::kDropped;
}

// To be called again whenever the descriptor is readable, as long as it returns kMore; bytes
// already received are kept between calls. After the end it repeats its result without reading.
HandOverConnection::Progress HandOverConnection::Read() {
    if (done_) return Progress::kDone;
    if (fd_ < 0) return Progress::kDropped;
    for (;;) {
        const size_t have = bytes_.size();
        bytes_.resize(need_);
        // Asks for no more than this message still needs, so a stop byte sent after it stays in
        // the socket for SenderAskedToStop.
        const ssize_t n = read(fd_, bytes_.data() + have, need_ - have);
        if (n < 0) {
            bytes_.resize(have);
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return Progress::kMore;
            return Drop(HandOverStatus::kTruncated);
        }
        // Cut back to what really arrived, since the buffer was enlarged to the full size before
        // the read.
        bytes_.resize(have + size_t(n));
        if (n == 0) return Drop(HandOverStatus::kTruncated);
        if (bytes_.size() < need_) continue;
        if (need_ == kHandOverHeaderSize) {
            uint32_t payload = 0;
            // The header is judged before any payload is awaited, so a stranger's bytes are
            // dropped early.
            if (const HandOverStatus s = PeekHandOverLength(bytes_, payload);
                s != HandOverStatus::kOk)
                return Drop(s);
            need_ = kHandOverHeaderSize + payload;
            // An empty payload has to go on to the decoding: another round would read 0 bytes and
            // take that for the end of the connection.
            if (payload > 0) continue;
        }
        const HandOverStatus s = DecodeHandOver(bytes_, served_.message);
        if (s != HandOverStatus::kOk) return Drop(s);
        served_.status = s;
        done_ = true;
        // The connection can stay open for a whole batch to carry notes, so the buffer is given
        // back now.
        bytes_.clear();
        bytes_.shrink_to_fit();
        const auto deadline = Clock::now() + std::chrono::milliseconds(1000);
        WriteAll(fd_, &kAck, 1, deadline);
        return Progress::kDone;
    }
}

// A frame is the kind byte, four length bytes with the lowest first, and the text: 300 bytes of
// text are announced as 44, 1, 0, 0. Longer text is cut to the limit ReadText accepts.
bool HandOverConnection::SendNote(const std::string& text) {
    if (fd_ < 0) return false;
    const uint32_t size = uint32_t(std::min<size_t>(text.size(), kMaxOutcomeText));
    std::vector<uint8_t> bytes{kNoteByte};
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(size >> (8 * i)));
    bytes.insert(bytes.end(), text.begin(), text.begin() + size);
    return WriteAll(fd_, bytes.data(), bytes.size(),
                    Clock::now() + std::chrono::milliseconds(1000));
}

// Call it only after Read returned kDone, because it consumes bytes and would eat into the
// message. It does not wait: with nothing to read it returns false.
bool HandOverConnection::SenderAskedToStop() {
    if (fd_ < 0) return true;
    for (;;) {
        uint8_t byte = 0;
        const ssize_t n = read(fd_, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        if (n <= 0) return true;  // the sender left
        if (byte == kStopByte) return true;
        // Anything else after the message is ignored.
    }
}

// Has the layout of a note with the status in place of the kind. Any failure is sent as 1, so a
// status of 3 arrives as 1. It must be the last frame, as the sender stops reading after it.
bool HandOverConnection::SendOutcome(int status, const std::string& said) {
    if (fd_ < 0) return false;
    const uint32_t size = uint32_t(std::min<size_t>(said.size(), kMaxOutcomeText));
    std::vector<uint8_t> bytes{uint8_t(status == 0 ? 0 : 1)};
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(size >> (8 * i)));
    bytes.insert(bytes.end(), said.begin(), said.begin() + size);
    return WriteAll(fd_, bytes.data(), bytes.size(),
                    Clock::now() + std::chrono::milliseconds(1000));
}

// A null result has two meanings: with `refused.accepted` false no connection was taken, with it
// true one came and was turned away.
std::unique_ptr<HandOverConnection> SingleInstance::Accept(ServedMessage& refused) {
    refused = {};
    if (listen_fd_ < 0) return nullptr;
    // On Linux the new descriptor does not inherit the listener's flags, so both are asked for
    // again.
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return nullptr;
    ucred peer{};
    socklen_t length = sizeof peer;
    // The user id comes from the kernel and not from the message, so the sender cannot choose it.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) {
        refused.accepted = true;
        refused.status = HandOverStatus::kBadMagic;
        refused.why = "sender is another user";
        close(fd);
        return nullptr;
    }
    return std::make_unique<HandOverConnection>(fd);
}

// Does not wait for a sender: with none there it returns at once, and the timeout limits only the
// reading of a message.
ServedMessage SingleInstance::ServeOne(int timeout_ms) {
    ServedMessage served;
    std::unique_ptr<HandOverConnection> connection = Accept(served);
    if (!connection) return served;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const HandOverConnection::Progress progress = connection->Read();
        // The connection closes on return, so no notes or outcome can follow; a sender that waits
        // for its batch would see that as an early end.
        if (progress != HandOverConnection::Progress::kMore) return connection->Served();
        pollfd p{connection->Fd(), POLLIN, 0};
        const int ready = poll(&p, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            // Out of time or poll failed: what is known of the connection is kept, but it is
            // reported as cut short and without a message.
            served = connection->Served();
            served.status = HandOverStatus::kTruncated;
            served.why = HandOverStatusText(served.status);
            served.message = {};
            return served;
        }
    }
}

}  // namespace nolw
