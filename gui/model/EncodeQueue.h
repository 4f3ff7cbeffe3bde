// One encode at a time on the GUI thread. An encode runs inside the encoding dialog's own event
// loop, where a hand-over, a watched file or a command may ask for another: such a request is
// queued and runs when the running one has ended, instead of waiting for it in that loop.
#pragma once

#include <deque>
#include <functional>

namespace nolw {

class EncodeQueue {
  public:
    using Job = std::function<void()>;

    // Runs `job` now when no encode runs (then every job queued meanwhile), else queues it.
    void Request(Job job);
    bool Busy() const { return busy_; }
    size_t Waiting() const { return waiting_.size(); }
    // Drops the queued jobs (shutdown); the running one ends as it would.
    void DropWaiting() { waiting_.clear(); }

  private:
    bool busy_ = false;
    std::deque<Job> waiting_;
};

}  // namespace nolw
