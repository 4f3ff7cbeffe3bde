// The GUI queue: a mutex-guarded list of tasks, taken whole by the GUI thread.
#include "platform/ui/queue.h"

#include <atomic>
#include <thread>
#include <utility>

namespace nolui {

// Collects tasks under one mutex and runs them, in the order posted, on whichever thread calls
// Pump. Post signals threads blocked in Wait and, only when the list was empty, also calls the
// wake-up function, outside the lock so that it may use the queue.
void PostQueue::Post(Task task) {
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> g(mutex_);
        const bool was_empty = tasks_.empty();
        tasks_.push_back(std::move(task));
        if (was_empty) wake = wake_;
    }
    posted_.notify_all();
    if (wake) wake();
}

size_t PostQueue::Pump() {
    std::vector<Task> batch;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Tasks run unlocked and may post more. Those land in the emptied list and wait for the
        // next Pump, so a task that reposts itself cannot hold this one forever.
        batch.swap(tasks_);
    }
    for (Task& task : batch) task();
    return batch.size();
}

bool PostQueue::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> g(mutex_);
    return posted_.wait_for(g, timeout, [this] { return !tasks_.empty(); });
}

bool PostQueue::Empty() const {
    std::lock_guard<std::mutex> g(mutex_);
    return tasks_.empty();
}

void PostQueue::SetWakeUp(std::function<void()> wake) {
    bool waiting = false;
    {
        std::lock_guard<std::mutex> g(mutex_);
        wake_ = wake;
        waiting = !tasks_.empty();
    }
    // Tasks already waiting will cause no further empty-to-filled change, so the new function is
    // called once for them.
    if (wake && waiting) wake();
}

PostQueue& GuiQueue() {
    static PostQueue queue;
    return queue;
}

namespace {
std::atomic<std::thread::id> g_gui_thread{std::thread::id()};
}  // namespace

void BindGuiThread() { g_gui_thread.store(std::this_thread::get_id(), std::memory_order_release); }

bool OnGuiThread() {
    const std::thread::id gui = g_gui_thread.load(std::memory_order_acquire);
    // Until a thread is bound, any thread counts as the GUI thread.
    return gui == std::thread::id() || gui == std::this_thread::get_id();
}

}  // namespace nolui
