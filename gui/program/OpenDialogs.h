// The dialogs the program runs, counted so that a handed-over batch can close its own.
#pragma once

#include <algorithm>
#include <vector>

#include "Program.h"
#include "platform/ui/modal.h"

namespace nolw {

// The dialogs running now, in the order they opened: the encoding dialog of a handed-over batch
// whose sender was stopped is closed through it, as its close box would close it.
class Program::OpenDialogs final : public nolui::ModalRunner {
  public:
    OpenDialogs() : inner_(&nolui::Modals()), previous_(nolui::SetModalRunner(this)) {}
    ~OpenDialogs() override {
        // Another runner installed over this one since stays.
        if (nolui::ModalRunner* now = nolui::SetModalRunner(previous_); now != this)
            nolui::SetModalRunner(now);
    }
    OpenDialogs(const OpenDialogs&) = delete;
    OpenDialogs& operator=(const OpenDialogs&) = delete;
    int Run(nolui::DialogModel& dialog, HWND owner) override {
        open_.push_back(&dialog);
        const int code = inner_->Run(dialog, owner);
        open_.erase(std::find(open_.begin(), open_.end(), &dialog));
        return code;
    }
    size_t Count() const { return open_.size(); }
    // Closes the dialogs opened after the first `keep`, the last first.
    void CloseAfter(size_t keep) {
        for (size_t i = open_.size(); i > keep; --i) open_[i - 1]->Close();
    }

  private:
    nolui::ModalRunner* inner_;
    nolui::ModalRunner* previous_;
    std::vector<nolui::DialogModel*> open_;
};

}  // namespace nolw
