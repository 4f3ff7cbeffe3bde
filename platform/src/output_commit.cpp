// The commit: the outputs of a run take their names together, each replacing only the very file
// checked when it was claimed; when one cannot, those already placed go back.
#include "output_files_internal.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace nol {

using namespace output_internal;

bool OutputClaim::Commit(std::string* error, std::string* note) {
    if (finished_) return true;
    if (CommitOutputs({this}, error, note)) return true;
    // Placed, but a file that came in the last instant was replaced: said, and settled.
    if (finished_) return false;
    // A stream stays under its temporary name, as the message says; a working file goes.
    finished_ = true;
    if (spec_.kind == OutputKind::kWorking) Discard();
    if (!direct_ && !lost_ && spec_.kind == OutputKind::kStream) RecordKept();
    Release();
    return false;
}

CommitEnd OutputClaim::CommitUnlessStopped(const std::function<bool()>& stopped, std::string* error,
                                           std::string* note) {
    if (finished_) return CommitEnd::kPlaced;
    const CommitEnd end = CommitOutputsUnlessStopped({this}, stopped, error, note);
    // Stopped, placed, or placed with a file that came in the last instant replaced: settled.
    if (end != CommitEnd::kFailed || finished_) return end;
    finished_ = true;
    if (spec_.kind == OutputKind::kWorking) Discard();
    if (!direct_ && !lost_ && spec_.kind == OutputKind::kStream) RecordKept();
    Release();
    return end;
}

namespace {

std::string FailedRename(const std::string& from, const std::string& to, int err) {
    return "*** Could not rename the file <" + from + "> to <" + to + "> ***\n" +
           (err == EISDIR ? "<" + to + "> is a folder." : SystemText(err));
}

constexpr const char* kNoneTookItsName =
    "No output of the run took its name; every earlier file was left as it was.";

}  // namespace

std::string OutputClaim::ArrivedMessage(bool replaced) const {
    return "*** <" + resolved_ + "> is not the file that was there when the run began ***\n" +
           (replaced ? "Another file was put at that name during the run"
                     : "A file came to that name during the run") +
           "; it was left as it was, and " + spec_.role + " did not take its place.\n" +
           KeptSentence();
}

bool OutputClaim::MoveToTemporary() {
    for (int n = 0; n < kTemporaryNames; ++n) {
        const std::string name = resolved_ + TemporarySuffix(n);
        if (RenameNoReplace(resolved_, name) == 0) {
            write_path_ = name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

std::string OutputClaim::ChangedMessage() const {
    return "*** <" + resolved_ +
           "> was changed during the run ***\nIt was written (or renamed or " +
           "linked) since the run began; it was left as it was, and " + spec_.role +
           " did not take its place.\n" + KeptSentence();
}

std::string OutputClaim::ReplacedArrival(const std::string& at) const {
    return "*** A file that came to <" + at + "> in the last instant was replaced ***\n" +
           "This file system cannot rename a file without replacing what stands at the new name " +
           "(FAT, exFAT): a file came to that name between the last look at it and the rename, " +
           "and it is gone." + (at == resolved_ ? " <" + at + "> holds " + spec_.role + "." : "");
}

bool OutputClaim::EarlierAsChecked(const std::string& at, bool renamed) const {
    struct stat st;
    return ::lstat(at.c_str(), &st) == 0 && IdOf(st) == checked_ &&
           LooksAs(st, checked_look_, !renamed);
}

bool OutputClaim::TakeName(std::string* error) {
    const std::string& name = resolved_;
    struct stat now;
    bool replaced = false;
    if (::lstat(name.c_str(), &now) != 0) {
        const int err = errno;
        // Nothing stands at the name: it is taken only while nothing does.
        if (err == ENOENT && RenameNoReplace(write_path_, name, &replaced) == 0) {
            if (NameHolds(name, lock_fd_)) {
                placed_ = Placed::kNew;
                if (replaced) Lost(ReplacedArrival(name));
                return true;
            }
            // Another file had come to the temporary name: it goes back there.
            const bool back = RenameNoReplace(name, write_path_) == 0;
            *error = NotOursMessage(back);
            return false;
        }
        const int failed = err == ENOENT ? errno : err;
        *error = failed == EEXIST ? ArrivedMessage(had_output_)
                                  : FailedRename(write_path_, name, failed) + "\n" + KeptSentence();
        return false;
    }
    if (S_ISDIR(now.st_mode)) {
        *error = FailedRename(write_path_, name, EISDIR) + "\n" + KeptSentence();
        return false;
    }
    // Only the very file that was checked when the run claimed the name is replaced ...
    if (!had_output_ || IdOf(now) != checked_) {
        *error = ArrivedMessage(had_output_);
        return false;
    }
    // ... only while it is no input of the process (a watched folder takes a file that came in
    // as a source, even one that was there, half written, when the run claimed its name) ...
    if (std::string input; FindInput(checked_, &input)) {
        *error = "*** <" + name + "> was not replaced ***\nIt became an input during the run (<" +
                 input + ">): an output must not overwrite an input. It was left as it was.\n" +
                 KeptSentence();
        return false;
    }
    // ... and as it was then: a file written since is a file that came during the run.
    if (!LooksAs(now, checked_look_, true)) {
        *error = ChangedMessage();
        return false;
    }
    MarkRunFile(checked_);
    if (RenameExchange(write_path_, name) == 0) {
        // What the exchange did is checked through the claim's own descriptor: the name holds
        // the run's file, the temporary name the earlier one, as it was checked.
        const bool ours = NameHolds(name, lock_fd_);
        const bool earlier = NameHoldsId(write_path_, checked_);
        const bool unchanged = earlier && EarlierAsChecked(write_path_, true);
        if (ours && unchanged) {
            placed_ = Placed::kExchanged;
            return true;
        }
        // Both go back where they were.
        const bool back = RenameExchange(write_path_, name) == 0;
        *error = !ours ? NotOursMessage(back) : earlier ? ChangedMessage() : ArrivedMessage(true);
        if (!back) error->append("\n").append(WhereAfterFailedUndo());
        return false;
    }
    if (!Unsupported(errno)) {
        *error = FailedRename(write_path_, name, errno) + "\n" + KeptSentence();
        return false;
    }
    // No exchange here (FAT, exFAT): the earlier file keeps a second name until every output has
    // its own; with no second name free, nothing is replaced.
    std::string backup;
    for (int n = 1; n < kTemporaryNames && backup.empty(); ++n) {
        const std::string candidate = name + ".earlier" + TemporarySuffix(n);
        if (RenameNoReplace(name, candidate, &replaced) == 0) {
            backup = candidate;
            if (replaced) Lost(ReplacedArrival(candidate));
        } else if (errno != EEXIST) {
            *error = FailedRename(name, candidate, errno) + "\nThe earlier <" + spec_.path +
                     "> could not be kept under a second name while the outputs take theirs, "
                     "so it was not replaced.\n" +
                     KeptSentence();
            return false;
        }
    }
    if (backup.empty()) {
        *error = "*** <" + name + "> was not replaced ***\nThis file system cannot exchange two " +
                 "files, and no second name is free to keep the earlier file while the outputs " +
                 "take their names: <" + name + ".earlier.1.part> to <" + name + ".earlier" +
                 TemporarySuffix(kTemporaryNames - 1) +
                 "> are all taken. Remove those that earlier runs left.\n" + KeptSentence();
        return false;
    }
    if (!EarlierAsChecked(backup, true)) {
        // Another file had come to the name, or the earlier one was written: it goes back there.
        const bool changed = NameHoldsId(backup, checked_);
        RenameNoReplace(backup, name);
        *error = changed ? ChangedMessage() : ArrivedMessage(true);
        return false;
    }
    if (RenameNoReplace(write_path_, name, &replaced) == 0) {
        if (NameHolds(name, lock_fd_)) {
            backup_ = backup;
            placed_ = Placed::kAside;
            if (replaced) Lost(ReplacedArrival(name));
            return true;
        }
        // Another file had come to the temporary name: both go back where they were.
        const bool back = RenameNoReplace(name, write_path_) == 0;
        *error = NotOursMessage(back);
        if (!back || RenameNoReplace(backup, name) != 0) {
            earlier_at_ = backup;
            *error += "\nThe earlier <" + spec_.path +
                      "> could not go back to its name: it is kept in <" + backup + ">.";
        }
        return false;
    }
    const int err = errno;
    *error = (err == EEXIST ? ArrivedMessage(false)
                            : FailedRename(write_path_, name, err) + "\n" + KeptSentence());
    if (RenameNoReplace(backup, name) != 0) {
        earlier_at_ = backup;
        *error += "\nThe earlier <" + spec_.path +
                  "> could not go back to its name: it is kept in <" + backup + ">.";
    }
    return false;
}

void OutputClaim::Lost(const std::string& message) {
    if (!lost_others_.empty()) lost_others_ += "\n";
    lost_others_ += message;
}

std::string OutputClaim::NotOursMessage(bool put_back) {
    const std::string temporary = write_path_;
    std::string text = "*** The temporary file <" + temporary + "> of <" + spec_.path +
                       "> was replaced by another file during the commit ***\n";
    text += put_back ? "That file was put back at <" + temporary + "> and left as it was"
                     : "That file now stands at <" + resolved_ + ">";
    // The run's bytes are still open through the claim: they go to a name of its own.
    const std::string bytes = BytesSentence("the run");
    text += "; " + bytes + "; " + EarlierSentence();
    return text;
}

std::string OutputClaim::WhereAfterFailedUndo() {
    if (NameHoldsId(resolved_, checked_)) return "The earlier <" + spec_.path + "> is at its name.";
    std::string text;
    if (NameHoldsId(write_path_, checked_)) {
        earlier_at_ = write_path_;
        text.append("The earlier <").append(spec_.path).append("> is kept in <");
        text.append(write_path_).append(">. ");
    }
    struct stat st;
    if (::lstat(resolved_.c_str(), &st) == 0)
        text.append("<").append(resolved_).append("> holds a file that is not the earlier one.");
    return text;
}

std::string OutputClaim::GiveNameBack() {
    const Placed placed = std::exchange(placed_, Placed::kNot);
    switch (placed) {
        case Placed::kExchanged:
            if (RenameExchange(write_path_, resolved_) == 0) return "";
            earlier_at_ = write_path_;
            return "The earlier <" + spec_.path +
                   "> could not go back to its name: it is kept in <" + write_path_ + ">, and <" +
                   spec_.path + "> holds what the run wrote.";
        case Placed::kNew:
            if (MoveToTemporary()) return "";
            return "<" + spec_.path + "> keeps what the run wrote (no file had that name before).";
        case Placed::kAside:
            if (MoveToTemporary() && RenameNoReplace(backup_, resolved_) == 0) return "";
            earlier_at_ = backup_;
            return "The earlier <" + spec_.path +
                   "> could not go back to its name: it is kept in <" + backup_ + ">.";
        case Placed::kNot:
            break;
    }
    return "";
}

void OutputClaim::DropEarlier() {
    const std::string at = placed_ == Placed::kExchanged ? write_path_
                           : placed_ == Placed::kAside   ? backup_
                                                         : std::string();
    placed_ = Placed::kNot;
    // (Another program that took the earlier file away meanwhile took it where it wanted.)
    if (at.empty() || !NameHoldsId(at, checked_)) return;
    // The earlier file, as it was checked (the commit's rename changed its change time); its
    // descriptor is closed before it goes.
    const Removal r = RemoveChecked(at, checked_, &checked_look_, &final_fd_);
    if (r.removed) {
        if (r.links <= 1) ForgetRunFile(checked_);
        return;
    }
    earlier_at_ = r.stays;
    Note("The earlier <" + spec_.path + "> was not removed: " + r.why + "; it stays in <" +
         r.stays + ">.");
}

bool CommitOutputs(const std::vector<OutputClaim*>& claims, std::string* error, std::string* note) {
    return CommitOutputsUnlessStopped(claims, nullptr, error, note) == CommitEnd::kPlaced;
}

std::string OutputClaim::StoppedSentence() {
    std::string text =
        "<" + resolved_ + ">: " +
        (had_output_ ? "the earlier file was left as it was; " : "no file of that name was made; ");
    if (spec_.kind == OutputKind::kWorking) {
        Discard();
        text += spec_.role + " the run wrote is removed: the next run makes it again.";
    } else {
        RecordKept();
        text += spec_.role + ", complete, is kept in <" + write_path_ + ">.";
    }
    return text;
}

CommitEnd CommitOutputsUnlessStopped(const std::vector<OutputClaim*>& claims,
                                     const std::function<bool()>& stopped, std::string* error,
                                     std::string* note) {
    std::string ignored;
    if (!error) error = &ignored;
    if (note) note->clear();
    std::vector<OutputClaim*> placing;
    // The bytes reach the disk first; then every temporary file is still the claim's own before
    // any output is touched (and each act is checked again once it is done, see TakeName).
    for (OutputClaim* c : claims)
        if (!c->finished_ && !c->direct_ && c->Written()) ::fdatasync(c->lock_fd_);
    for (OutputClaim* c : claims) {
        if (c->finished_ || c->direct_ || !c->Written()) continue;
        struct stat ours, there;
        if (::fstat(c->lock_fd_, &ours) != 0 || ::lstat(c->write_path_.c_str(), &there) != 0 ||
            ours.st_dev != there.st_dev || ours.st_ino != there.st_ino) {
            const std::string temporary = c->write_path_;
            std::string where;
            if (c->spec_.kind == OutputKind::kStream) {
                where = Capitalised(c->BytesSentence("the run")) + ".";
            } else {
                where = c->KeptSentence();
            }
            *error = "*** The temporary file <" + temporary + "> of <" + c->path() +
                     "> is no longer the one the run wrote ***\n" + where + "\n" + kNoneTookItsName;
            return CommitEnd::kFailed;
        }
        placing.push_back(c);
    }
    // A stop that came before the first rename (while the bytes reached the disk, say) is taken:
    // no output takes its name, every earlier file stays, and each output stays complete under
    // its temporary name. Once the first output has taken its name, the commit completes.
    if (!placing.empty() && stopped && stopped()) {
        std::string lines, notes;
        for (OutputClaim* c : claims) {
            if (c->finished_) continue;
            c->finished_ = true;
            if (!c->direct_ && c->Written()) {
                lines.append("\n").append(c->StoppedSentence());
            } else if (!c->direct_) {
                c->Discard();
            }
            c->Release();
            if (!c->notes_.empty()) notes.append("\n").append(std::exchange(c->notes_, {}));
        }
        *error =
            "*** The run was stopped before its outputs took their names ***\nThe run had "
            "finished its outputs, but the stop came first: none took its name, and every "
            "earlier file was left as it was." +
            lines + notes;
        return CommitEnd::kStopped;
    }
    // Each takes its name; an earlier file stays reachable until all have.
    for (size_t i = 0; i < placing.size(); ++i) {
        if (placing[i]->TakeName(error)) continue;
        std::string trouble;
        for (size_t j = i; j-- > 0;)
            if (const std::string t = placing[j]->GiveNameBack(); !t.empty())
                trouble.append("\n").append(t);
        if (!trouble.empty())
            *error += "\nThe outputs that had taken their names could not all go back:" + trouble;
        else if (claims.size() > 1 && placing[i]->earlier_at_.empty())
            *error += std::string("\n") + kNoneTookItsName;
        return CommitEnd::kFailed;
    }
    // All have their names: the earlier files go.
    for (OutputClaim* c : placing) c->DropEarlier();
    for (OutputClaim* c : placing) RecordPlaced(c->lock_fd_);
    std::string lost, notes;
    for (OutputClaim* c : claims) {
        if (c->finished_) continue;
        if (!c->direct_ && !c->Written()) c->Discard();
        c->finished_ = true;
        c->Release();
        for (std::string* from : {&c->lost_others_, &c->notes_}) {
            std::string& to = from == &c->lost_others_ ? lost : notes;
            if (from->empty()) continue;
            if (!to.empty()) to += "\n";
            to += std::exchange(*from, {});
        }
    }
    // A stop that came once the outputs had begun to take their names: said with what stands at
    // each name.
    if (stopped && stopped() && !placing.empty()) {
        std::string names;
        for (size_t i = 0; i < placing.size(); ++i)
            names.append(i == 0                    ? ""
                         : i + 1 == placing.size() ? " and "
                                                   : ", ")
                .append("<" + placing[i]->resolved_ + ">");
        const std::string after =
            "The stop came once the run had finished and its outputs were taking their names: "
            "the commit was completed, and every output is in place (" +
            names + " hold" + (placing.size() == 1 ? "s" : "") + " what the run wrote).";
        notes = notes.empty() ? after : after + "\n" + notes;
    }
    if (note) {
        *note = notes;
    } else if (!notes.empty()) {
        // A caller with no place to say it: standard error at least.
        std::fprintf(stderr, "%s\n", notes.c_str());
    }
    if (lost.empty()) return CommitEnd::kPlaced;
    // Every output took its name, but a file of someone else's is gone: the run says so and
    // fails (the claims are finished).
    *error = lost;
    if (!notes.empty() && !note) *error += "\n" + notes;
    return CommitEnd::kFailed;
}

}  // namespace nol
