// A run that failed or was stopped: what it wrote is kept apart (or goes), the earlier file stays,
// and the sentences that say where each is.
#include "output_files_internal.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

namespace nol {

using namespace output_internal;

std::string OutputClaim::KeptSentence() const {
    if (spec_.kind == OutputKind::kWorking)
        return Capitalised(spec_.role) + " the run wrote is removed: the next run makes it again.";
    return Capitalised(spec_.role) + " is kept in <" + write_path_ + ">.";
}

bool OutputClaim::KeepBytes() {
    if (lost_) return false;
    struct stat ours, there;
    if (lock_fd_ < 0 || ::fstat(lock_fd_, &ours) != 0) {
        lost_ = true;
        return false;
    }
    if (::lstat(write_path_.c_str(), &there) == 0 && IdOf(there) == IdOf(ours)) return true;
    // The temporary name holds another file now (or none): the bytes go to a new one.
    const int old_fd = std::exchange(lock_fd_, -1);
    const std::string old_path = write_path_;
    std::string ignored;
    DWORD code = 0;
    if (CreateTemporary(&ignored, &code)) {
        if (CopyContent(old_fd, lock_fd_)) {
            ::close(old_fd);
            return true;
        }
        Discard();
        ::close(lock_fd_);
    }
    lock_fd_ = old_fd;
    write_path_ = old_path;
    lost_ = true;
    return false;
}

// The name the file open as `fd` has now, as the kernel knows it, when that name still holds it
// (its folder may have been renamed or moved); empty when it has none.
static std::string NameNow(int fd) {
    struct stat ours, there;
    char at[PATH_MAX + 1];
    if (fd < 0 || ::fstat(fd, &ours) != 0) return {};
    const ssize_t n =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), at, sizeof at - 1);
    if (n <= 0 || size_t(n) >= sizeof at - 1 || at[0] != '/') return {};
    const std::string path(at, size_t(n));
    if (::lstat(path.c_str(), &there) != 0 || IdOf(there) != IdOf(ours)) return {};
    return path;
}

std::string OutputClaim::BytesSentence(const char* who) {
    struct stat ours, there;
    const bool open = lock_fd_ >= 0 && ::fstat(lock_fd_, &ours) == 0;
    const std::string bytes = std::to_string(open ? ours.st_size : 0);
    const std::string replaced = write_path_;
    const bool at_name =
        open && ::lstat(replaced.c_str(), &there) == 0 && IdOf(there) == IdOf(ours);
    if (!at_name && !lost_) {
        // The file may be whole at another name: its folder renamed or moved during the run. It
        // is named where it is and left there; no copy is made by the old name, which may lead
        // elsewhere now (a link put in place of the folder).
        const std::string now = NameNow(lock_fd_);
        if (!now.empty() && now != replaced)
            return "the " + bytes + " bytes " + who + " wrote are kept in <" + now +
                   ">: the file was moved there during the run (its folder was renamed or "
                   "moved), and was left there";
    }
    // What stands at the temporary name now: another file, or nothing (removed, with its folder
    // perhaps).
    const bool other = !at_name && ::lstat(replaced.c_str(), &there) == 0;
    const std::string folder = std::filesystem::path(replaced).parent_path().string();
    struct stat dir;
    const bool folder_gone = !other && ::stat(folder.empty() ? "." : folder.c_str(), &dir) != 0;
    const std::string what =
        other ? "<" + replaced +
                    "> was replaced by another file during the run, which was left as it was"
        : folder_gone
            ? "<" + replaced + "> was removed during the run with its folder <" + folder + ">"
            : "<" + replaced + "> was removed during the run";
    KeepBytes();
    if (lost_)
        return "the " + bytes + " bytes " + who + " wrote are lost: " + what +
               ", and no copy could be made";
    if (write_path_ != replaced)
        return what + "; the " + bytes + " bytes " + who + " wrote are kept in <" + write_path_ +
               ">";
    return "the " + bytes + " bytes " + who + " wrote are kept in <" + write_path_ + ">";
}

std::string OutputClaim::EarlierSentence() const {
    if (!earlier_at_.empty())
        return "the earlier <" + spec_.path + "> is kept in <" + earlier_at_ + ">.";
    return had_output_ ? "the earlier <" + spec_.path + "> was left as it was."
                       : "no <" + spec_.path + "> was made.";
}

bool OutputClaim::HoldsNothing() const {
    struct stat ours;
    return lock_fd_ >= 0 && ::fstat(lock_fd_, &ours) == 0 && ours.st_size == 0 &&
           NameHoldsId(write_path_, IdOf(ours));
}

std::string OutputClaim::Abandon() {
    if (finished_) return "";
    finished_ = true;
    std::string text;
    if (direct_) {
        // Nothing to keep apart.
    } else if (spec_.kind == OutputKind::kWorking || !opened_) {
        // A working file the run did not finish is of no use to a later run.
        Discard();
    } else if (HoldsNothing()) {
        // Not a byte of the stream reached the disk (it was full, say): nothing is kept apart.
        Discard();
        text = Capitalised(spec_.role) + " <" + spec_.path +
               "> was not written: the run failed before any of it reached the disk; " +
               EarlierSentence();
    } else {
        text = Capitalised(spec_.role) + " <" + spec_.path +
               "> was not finished: " + BytesSentence("the run") + "; " + EarlierSentence();
        if (!lost_) RecordKept();
    }
    Release();
    if (!notes_.empty()) text.append(text.empty() ? "" : "\n").append(std::exchange(notes_, {}));
    return text;
}

namespace {

// True when the stream open as `fd` holds no picture: it is empty, or it is an MPEG video or
// system stream (it starts with a start code) in which no picture starts, and which is no
// audio-only system stream (audio packets and no video). Any other stream (an audio stream, a
// WAVE file) is left to its writer.
bool HoldsNoPicture(int fd) {
    unsigned char buf[1 << 16];
    uint32_t window = 0xFFFFFFFFu;
    off_t at = 0;
    bool first = true, audio = false, video = false;
    for (;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0) return false;
        if (n == 0) return !(audio && !video);
        if (first) {
            if (n < 3 || buf[0] != 0 || buf[1] != 0 || buf[2] != 1) return false;
            first = false;
        }
        for (ssize_t i = 0; i < n; ++i) {
            window = (window << 8) | buf[i];
            if ((window & 0xFFFFFF00u) != 0x00000100u) continue;
            const unsigned code = window & 0xFF;
            if (code == 0x00) return false;  // a picture starts
            if (code == 0xB3 || (code >= 0xE0 && code <= 0xEF)) video = true;
            if (code >= 0xC0 && code <= 0xDF) audio = true;
        }
        at += n;
    }
}

}  // namespace

bool OutputClaim::Stop(std::string* note) {
    if (note) note->clear();
    if (finished_) return true;
    // What the claim could not remove is said after what became of the output.
    const auto settled = [&] {
        Release();
        if (!notes_.empty() && note) *note += (note->empty() ? "" : "\n") + notes_;
        notes_.clear();
        return true;
    };
    // A stream stopped before its first picture is no stream a reader can use: it takes no name
    // (the temporary file the claim made goes) and an earlier file stays as it was.
    if (!direct_ && spec_.kind == OutputKind::kStream && Written() && lock_fd_ >= 0 &&
        HoldsNoPicture(lock_fd_)) {
        finished_ = true;
        Discard();
        if (note)
            *note = Capitalised(spec_.role) + " <" + spec_.path +
                    "> was not written: the run was stopped before its first picture" +
                    (had_output_ ? "; the earlier file was kept as it was." : ".");
        return settled();
    }
    // What a stopped run wrote never replaces an earlier file.
    if (direct_ || !Written() || !had_output_) {
        std::string notes;
        if (!Commit(note, &notes)) {
            // What became of the files is said beside the failure.
            if (note && !notes.empty()) *note += (note->empty() ? "" : "\n") + notes;
            return false;
        }
        if (note) *note = notes;
        return true;
    }
    finished_ = true;
    if (spec_.kind == OutputKind::kWorking) {
        Discard();
        if (note)
            *note = Capitalised(spec_.role) + " <" + spec_.path +
                    "> was not replaced by a stopped run: the earlier file was kept as it was.";
        return settled();
    }
    ::fdatasync(lock_fd_);
    const std::string bytes = BytesSentence("the stopped run");
    if (note)
        *note = Capitalised(spec_.role) + " <" + spec_.path +
                "> was not replaced by a stopped run: the earlier file was kept as it was; " +
                bytes + ".";
    if (!lost_) RecordKept();
    return settled();
}

}  // namespace nol
