// ItemSource.cpp - the item's source list opened for a tool and read by its viewer.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "FrameViewer.h"
#include "NolImpX.h"
#include "NolInterfaces.h"
#include "ToolLaunch.h"

namespace analysis {
namespace {

// Serves as both the tool's source and the viewer's frame reader, over one source list obtained
// from the item. Open must succeed first, then OpenVideo, which returns this same object as the
// ViewerSource; the frame calls use frames_ and list_ unchecked and so depend on that order. The
// returned pointer is not owned by the caller and ends with this object. The item is held by
// reference and must outlive it.
class ItemSourceList final : public ToolSource, public ViewerSource {
  public:
    ItemSourceList(JobItem& item, SourceSeek seek) : item_(item), seek_(std::move(seek)) {}
    ~ItemSourceList() override { Close(); }

    bool Open() override {
        if (!item_.src_list) return false;
        if (FAILED(item_.src_list->QueryInterface(IID_INolImp, list_.put_void()))) return false;
        Bstr empty(u"");
        return SUCCEEDED(list_->Open(empty.get()));
    }

    ViewerSource* OpenVideo(int frate_idx, bool always_set_rate) override {
        if (!list_) return nullptr;
        if (FAILED(list_->QueryInterface(IID_INolImpX, frames_.put_void()))) return nullptr;
        list_->SetPixelFormat(PF_RGB24);  // the list converts every clip; its answer is not needed
        VideoInfo info{};
        // The steps run in order and stop at the first failure. Rate index 0 leaves the rate alone
        // unless always_set_rate asks for the call. The video info is fetched just to see that the
        // list can give it. On failure list_ stays open until Close.
        if (FAILED(list_->OpenVideo()) ||
            ((frate_idx != 0 || always_set_rate) && FAILED(list_->SetFrameRate(frate_idx))) ||
            FAILED(list_->GetVideoInfo(&info))) {
            frames_ = nullptr;
            return nullptr;
        }
        return this;
    }

    // frames_ is released before the list is closed. Since list_ ends up null, the destructor can
    // call this again after an explicit Close.
    void Close() override {
        frames_ = nullptr;
        if (list_) list_->Close();
        list_ = nullptr;
    }

    HRESULT NextFrame(uint8_t* scratch, uint8_t* picture, VideoInfo* info) override {
        return frames_->GetFrameX(scratch, picture, info);
    }
    HRESULT FrameAt(uint64_t time, int* index, uint8_t* scratch, uint8_t* picture,
                    VideoInfo* info) override {
        return frames_->GetFrameX2(time, index, scratch, picture, info);
    }
    HRESULT Seek(int index) override {
        if (seek_) return seek_(list_.get(), index);
        // Without the server: the list decodes into a frame buffer of our own.
        const VideoInfo v = LargestFrame();
        // A line takes 4 bytes a pixel or the step, whichever is larger, sized for the largest
        // clip because the index may fall in any of them.
        seek_buffer_.resize(size_t(std::max(4 * v.width, v.step)) * size_t(v.height));
        return list_->SeekVideo(index, seek_buffer_.data());
    }
    // Each dimension is maximised on its own, so clips of 720 x 576 and 1920 x 480 give 1920 x
    // 576, a size neither has. Heights and steps count by magnitude, as they may be negative.
    // Without clips the result is all zero.
    VideoInfo LargestFrame() override {
        VideoInfo largest{};
        if (const std::vector<SourceClip>* clips = item_.Clips()) {
            for (const SourceClip& c : *clips) {
                largest.width = std::max(largest.width, c.vid.width);
                largest.height = std::max(largest.height, std::abs(c.vid.height));
                largest.step = std::max(largest.step, std::abs(c.vid.step));
            }
        }
        return largest;
    }

  private:
    JobItem& item_;
    SourceSeek seek_;
    ComPtr<INolImp> list_;
    ComPtr<INolImpX> frames_;
    std::vector<uint8_t> seek_buffer_;
};

}  // namespace

std::unique_ptr<ToolSource> ItemSource(JobItem& item, SourceSeek seek) {
    if (!item.src_list) return nullptr;
    return std::make_unique<ItemSourceList>(item, std::move(seek));
}

}  // namespace analysis
