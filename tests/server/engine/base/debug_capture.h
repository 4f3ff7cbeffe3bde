// Captures the platform's debug output for a test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/debug.h"

// Installs itself as the debug output sink for as long as it lives and stores each text under a
// mutex, so threads may log while a test reads; the sink holds this object's address, hence no
// copying.
class DebugCapture {
  public:
    DebugCapture() {
        SetDebugOutputSink([this](const char* text) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(text);
        });
    }
    ~DebugCapture() { SetDebugOutputSink({}); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};
