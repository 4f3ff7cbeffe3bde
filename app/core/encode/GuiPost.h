// GuiPost.h - how a model running work on other threads hands a step to the GUI thread. Engine
// and worker threads never touch window state: they store their figures and post a step; the
// GUI thread runs the steps in the order posted. The view layer implements this over its posting
// queue; tests use ManualPost and run the steps themselves.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace lumo {

class GuiPost {
  public:
    virtual ~GuiPost() = default;
    // Any thread; never blocks on the GUI thread.
    virtual void Post(std::function<void()> step) = 0;
};

// Steps kept until the owner runs them (tests, and loops that pump by hand).
class ManualPost final : public GuiPost {
  public:
    void Post(std::function<void()> step) override {
        std::lock_guard<std::mutex> lock(mutex_);
        steps_.push_back(std::move(step));
    }
    // Runs the steps posted so far, and those they post, in order; the number run.
    size_t RunPending() {
        size_t n = 0;
        for (;;) {
            std::function<void()> step;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (steps_.empty()) return n;
                step = std::move(steps_.front());
                steps_.pop_front();
            }
            step();
            ++n;
        }
    }
    size_t Pending() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return steps_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> steps_;
};

}  // namespace lumo
