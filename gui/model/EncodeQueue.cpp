/*
 * Runs encode jobs one at a time, oldest first; a request made during a job waits for it.
 */
#include "EncodeQueue.h"

#include <utility>

namespace nolw {

void EncodeQueue::Request(Job job) {
    if (busy_) {
        waiting_.push_back(std::move(job));
        return;
    }
    busy_ = true;
    // Clears the flag even when a job throws.
    struct Idle {
        bool& busy;
        ~Idle() { busy = false; }
    } idle{busy_};
    job();
    while (!waiting_.empty()) {
        Job next = std::move(waiting_.front());
        waiting_.pop_front();
        next();
    }
}

}  // namespace nolw
