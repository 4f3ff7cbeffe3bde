// The watch folder: a thread that learns the names of files arriving in one folder (complete
// files: created ones once their writer has closed them, moved-in ones on arrival), logs them,
// queues them and wakes the GUI thread, which takes the names and encodes them one at a time.
// Each watch keeps its own folder; the program replaces a watch by a new one. Every file that
// arrives is a source, queued or not: it is an input of the process for as long as it is in the
// folder, so that no encode's output replaces it. What this program's own runs write into the
// folder (their temporary files, the outputs they became) is no source and is not queued; it is
// the program's own only under the name it was seen under and while nobody else wrote to it. A
// file written again in place is no arrival: nothing is queued (one that is not the program's
// own is held as an input from then on).
// WatchOutputs keeps what the watched encodes wrote, so that a source never replaces another
// source's outputs.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/types.h"

struct JobItem;

namespace nolw {

class WatchFolder {
  public:
    // Log lines with their level (1: events and failures, 2: thread start and end).
    using Log = std::function<void(int level, const std::string& text)>;
    // Called on the watch thread after names were queued: post a wake-up to the GUI thread.
    using Wake = std::function<void()>;

    static constexpr size_t kMaxQueued = 1024;

    WatchFolder(std::string folder, Log log, Wake wake);
    ~WatchFolder();  // stops the thread and waits for it
    WatchFolder(const WatchFolder&) = delete;
    WatchFolder& operator=(const WatchFolder&) = delete;

    // Starts the thread; returns once the folder is watched (or the watch failed), so that every
    // file arriving afterwards is seen.
    void Start();
    void Stop();
    bool Running() const;
    // After Start: whether the folder is watched, and why not (empty when it is).
    bool Began() const { return failure_.empty(); }
    const std::string& Failure() const { return failure_; }
    const std::string& Folder() const { return folder_; }
    // The queued names (relative to the folder), oldest first; the queue is emptied.
    std::deque<std::string> TakeNames();
    // The full path of a queued name.
    std::string PathOf(const std::string& name) const { return folder_ + "/" + name; }

  private:
    void Run(std::promise<void>& ready);
    void Push(const std::string& name);
    // A name arrived: a source is marked as an input and queued; true when it was queued.
    bool Arrived(const std::string& name);
    // A file was written again in place: nothing is queued; one that is not this program's own
    // unchanged file is held as an input from now on.
    void Rewritten(const std::string& name);
    // The name left the folder (removed or renamed away).
    void Left(const std::string& name);
    std::string folder_;
    Log log_;
    Wake wake_;
    HANDLE stop_ = nullptr;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::deque<std::string> names_;
    bool running_ = false;
    bool dropped_ = false;  // names were dropped since the last TakeNames
    std::string failure_;   // why the folder could not be watched (set before Start returns)
    // The sources in the folder, each held as an input (the watch thread's own).
    struct Sources;
    std::unique_ptr<Sources> sources_;
};

// The files the encodes of watched sources wrote, each with the source it was encoded from (both
// as full paths). Outputs are compared as files: two names of one file (links, "..", a bind mount)
// are one output.
class WatchOutputs {
  public:
    struct Output {
        std::string path;
        std::string what;  // "video output", ...
    };
    // The files an item's encode writes.
    static std::vector<Output> OutputsOf(const JobItem& item);
    // Why `source` must not be encoded to `outputs`: one of them is a file the encode of another
    // source wrote (a message naming both sources and the file); "" when it may be.
    std::string Refusal(const std::string& source, const std::vector<Output>& outputs) const;

    // An encode of `source` to `outputs` begins: what each output name holds now.
    struct Attempt {
        std::string source;
        std::vector<Output> outputs;
        std::vector<std::string> before;  // identities of the files at the names ("" for none)
    };
    static Attempt Begin(const std::string& source, std::vector<Output> outputs);
    // The encode ended: every output it wrote (all when it succeeded, else those whose name now
    // holds another file than before) belongs to its source from now on.
    void End(const Attempt& attempt, bool succeeded);

    size_t Count() const { return owners_.size(); }

  private:
    std::map<std::string, std::string> owners_;  // output path -> its source
};

}  // namespace nolw
