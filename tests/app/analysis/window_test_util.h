// Helpers of the window model tests: a viewer that records its requests, boxes and file
// dialogs answered by the test, and a two-clip item at 29.97 frames a second.
#pragma once

#include <string>
#include <vector>

#include "ToolViewer.h"
#include "analysis_test_util.h"
#include "platform/text.h"
#include "platform/ui/ports.h"

inline constexpr uint64_t kFrame = 4004;  // 29.97 frames a second

class RecordingViewer final : public ToolViewer {
  public:
    std::vector<std::string> calls;
    bool ShowFrame(int index) override {
        calls.push_back("frame " + std::to_string(index));
        return true;
    }
    bool ShowTime(uint64_t time, int index) override {
        calls.push_back("time " + std::to_string(time / kFrame) + " frame " +
                        std::to_string(index));
        return true;
    }
    void HideFieldWindow() override { calls.push_back("hide field window"); }
    std::vector<ViewerPicture> Pictures() const override { return {}; }
};

class RecordedBoxes final : public nolui::BoxPort {
  public:
    RecordedBoxes() : previous_(nolui::SetBoxPort(this)) {}
    ~RecordedBoxes() override { nolui::SetBoxPort(previous_); }
    int Show(const nolui::BoxRequest& r) override {
        texts.push_back(Utf16ToUtf8(r.text));
        return IDOK;
    }
    std::vector<std::string> texts;

  private:
    nolui::BoxPort* previous_;
};

class AnsweredFiles final : public nolui::FileDialogPort {
  public:
    AnsweredFiles() : previous_(nolui::SetFileDialogPort(this)) {}
    ~AnsweredFiles() override { nolui::SetFileDialogPort(previous_); }
    nolui::OpenFileResult OpenFile(const nolui::OpenFileRequest& r) override {
        requests.push_back(r);
        nolui::OpenFileResult out;
        out.chosen = !path.empty();
        out.path = Utf8ToUtf16(path);
        out.file_offset = out.path.rfind(u'/') + 1;
        out.filter_index = filter_index;
        return out;
    }
    std::string path;
    int filter_index = 1;
    std::vector<nolui::OpenFileRequest> requests;

  private:
    nolui::FileDialogPort* previous_;
};

// Frame 0 of the item is source frame 100 of clip 1, labelled 01:00:03:10 (the reference
// 01:00:00:00 labels source frame 0); clip 2 (source frames 50 .. 150) follows at item frame 200.
inline std::unique_ptr<JobItem> WindowItem() {
    auto item = MakeItem(4, false, TimeCode{0, 0, 0, 1});
    item->ve_rate_conv = 0;
    FakeClipList* list = FakeClipList::Make();
    // Each clip is filled right after it is added: a later Add may move the earlier ones.
    SourceClip& a = list->Add();
    a.vid.in_p = 100 * kFrame;
    a.vid.out_p = 300 * kFrame;
    a.vid.frate = {30000, 1001};
    SourceClip& b = list->Add();
    b.vid.in_p = 50 * kFrame;
    b.vid.out_p = 150 * kFrame;
    b.vid.frate = {30000, 1001};
    item->SetSourceList(list);
    SetItemSourceRate(*item, list->Clips().front());
    return item;
}
