// Platform layer: the end of a process with no thread still running. Libraries that end their
// own threads as the process exits (Qt's thread pools when its application object goes, its
// D-Bus thread among the static objects) wait for each thread only until its last step, and then
// delete the per-thread key under which those threads still free their records on their way out:
// a thread that has not run its key destructors by then keeps its record for ever, and a leak
// checker at exit finds it lost. A program that asks for it here waits, as it exits, until its
// other threads have ended.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace nol {

// From now on, the process's exit (a return from main, or exit()) first waits until the threads
// started after this call have ended, at most `limit`; threads still there then are named on
// standard error. What the libraries end at exit ends before this wait only when they started
// after this call: call it first in main. Once per process.
void WaitForThreadsAtExit(std::chrono::milliseconds limit = std::chrono::seconds(5));

// Waits until the process has no thread but the calling one, at most `limit`; true when none is
// left.
bool WaitForOtherThreadsToEnd(std::chrono::milliseconds limit);

// The process's threads other than the calling one, each as its id and name ("1234 QThread").
std::vector<std::string> OtherThreads();

}  // namespace nol
