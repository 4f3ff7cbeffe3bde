// Platform layer, user interface: the one queue through which any thread hands work to the GUI
// thread. Engine and worker threads never touch a dialog themselves: they post a closure (or a
// message for a dialog, see dialog.h) and the GUI thread runs it. The queue is a mutex-guarded
// list; a view backend fills the wake-up hook (Qt only wakes its event loop there), headless
// loops wait on the queue itself, and tests pump it by hand.
// May call: the C++ standard library only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace nolui {

class PostQueue {
  public:
    using Task = std::function<void()>;

    PostQueue() = default;
    PostQueue(const PostQueue&) = delete;
    PostQueue& operator=(const PostQueue&) = delete;

    // Any thread: appends the task; the wake-up hook runs (outside the lock) when the list was
    // empty. Never blocks on the GUI thread.
    void Post(Task task);

    // GUI thread: takes every task posted so far at once and runs them in order; tasks posted
    // while they run wait for the next Pump. Safe to call again from inside a task (a modal loop
    // opened by a task pumps the newer tasks). Returns the number of tasks run.
    size_t Pump();

    // Waits until a task is waiting or the timeout passes; true when one is waiting.
    bool Wait(std::chrono::milliseconds timeout);

    bool Empty() const;

    // Sets the hook that wakes the GUI thread's loop (null: none). When tasks are already
    // waiting, the new hook runs at once.
    void SetWakeUp(std::function<void()> wake);

  private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::vector<Task> tasks_;
    std::function<void()> wake_;
};

// The process's GUI queue.
PostQueue& GuiQueue();

// Posts a task to the GUI queue.
inline void PostToGui(PostQueue::Task task) { GuiQueue().Post(std::move(task)); }

// Names the calling thread the GUI thread (the backend does so at start). Until a thread is
// named, every thread counts as the GUI thread (headless programs and tests).
void BindGuiThread();
bool OnGuiThread();

}  // namespace nolui
