// Message boxes recorded instead of shown.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/ui/ports.h"

namespace prmtest {

class RecordingBoxes final : public nolui::BoxPort {
  public:
    struct Box {
        std::string text;
        std::string caption;
        UINT style;
    };
    RecordingBoxes() { previous_ = nolui::SetBoxPort(this); }
    ~RecordingBoxes() override { nolui::SetBoxPort(previous_); }
    int Show(const nolui::BoxRequest& r) override {
        std::lock_guard<std::mutex> g(mutex_);
        boxes_.push_back(Box{Utf16ToUtf8(r.text), Utf16ToUtf8(r.caption), r.style});
        return IDOK;
    }
    std::vector<Box> boxes() {
        std::lock_guard<std::mutex> g(mutex_);
        return boxes_;
    }

  private:
    nolui::BoxPort* previous_;
    std::mutex mutex_;
    std::vector<Box> boxes_;
};

}  // namespace prmtest
