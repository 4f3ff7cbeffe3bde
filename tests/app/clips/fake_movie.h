// A movie importer for the preview tests: frames carry their number in their pixels (blue: low
// byte, green: high byte; the picture's top row red 255, the others red 128), it may claim more
// frames than it delivers, and it journals the frames fetched.
#pragma once

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "NolImporterMethods.h"
#include "platform/comobj.h"

namespace clips_test {

// Answers the importer interfaces from a MovieShape copied in at construction, so a test picks
// size, layout, rate and failures up front, and the fetch journal is the only state of its own
// that changes afterwards. GetVideoInfo and GetFrameCount report the claimed length, while
// GetFrameByIndex goes by the delivered one and has Paint fill the buffer. Step supplies the row
// length both to the reported VideoInfo and to Paint, so a buffer of step * height bytes fits what
// is painted. No call order is enforced: frames can be fetched without Open or OpenVideo.
struct MovieShape {
    LONG width = 32, height = 16;
    PixelFormat format = PF_RGB24;
    ImageOrigin origin = BottomLeft;
    LONG claimed = 100;    // GetFrameCount
    LONG delivered = 100;  // frames GetFrameByIndex gives before S_FALSE
    Frac32u frate{30000, 1001};
    bool ex2 = true;  // answers INolImpEx2
    HRESULT open_video = S_OK;
    int fetch_ms = 0;  // time one fetch takes
};

class FakeMovie final : public ComObject<FakeMovie, INolImp2, INolImpEx, INolImpEx2> {
  public:
    explicit FakeMovie(MovieShape shape) : shape_(shape) {}

    // The result leaves as void*, so each cast must first select the base that matches the
    // interface asked for. With ex2 off the INolImpEx2 query gives nullptr, which lets a test run
    // the caller without that interface.
    void* GetInterface(REFIID riid) {
        if (riid == IID_INolImp || riid == IID_INolImp2) return static_cast<INolImp2*>(this);
        if (riid == IID_INolImpEx) return static_cast<INolImpEx*>(this);
        if (riid == IID_INolImpEx2 && shape_.ex2) return static_cast<INolImpEx2*>(this);
        return nullptr;
    }

    // Returns a copy made under the lock, so a test can look at the journal while another thread
    // is still fetching.
    std::vector<LONG> Fetched() {
        std::lock_guard<std::mutex> g(m_);
        return fetched_;
    }
    // Rounds the row up to a multiple of four bytes: an RGB24 row 33 pixels wide has 99 bytes and
    // a step of 100. Formats other than RGB32 and YUY2 count as three bytes a pixel.
    LONG Step() const {
        const LONG bytes = shape_.format == PF_RGB32 ? 4 : shape_.format == PF_YUY2 ? 2 : 3;
        return (shape_.width * bytes + 3) / 4 * 4;
    }

    HRESULT STDMETHODCALLTYPE Open(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTracer(INolTrace*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetProfiler(INolProfile*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetFileInfo(BSTR, VideoInfo* v, AudioInfo*) override {
        return GetVideoInfo(v);
    }
    HRESULT STDMETHODCALLTYPE OpenVideo() override { return shape_.open_video; }
    HRESULT STDMETHODCALLTYPE CloseVideo() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetVideoInfo(VideoInfo* v) override {
        *v = VideoInfo{};
        v->frate = shape_.frate;
        // Seconds as a fraction, frames * den / num: 100 frames at 30000/1001 give 100100/30000,
        // about 3.34 s. The cast widens before the multiplication.
        v->duration = {uint64_t(shape_.claimed) * shape_.frate.den, shape_.frate.num};
        v->width = shape_.width;
        v->height = shape_.height;
        v->step = Step();
        v->origin = shape_.origin;
        v->format = shape_.format;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrame(unsigned char*, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RewindVideo() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SeekVideo(LONG, unsigned char*) override { return E_NOTIMPL; }
    // The suite's importers refuse the rate indexes 6, 7 and 8.
    HRESULT STDMETHODCALLTYPE SetFrameRate(int idx) override {
        return idx >= 6 && idx <= 8 ? E_INVALIDARG : S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPixelFormat(PixelFormat) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OpenAudio() override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE CloseAudio() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetAudioInfo(AudioInfo*) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE SetAudioFormat(LONG, LONG, LONG) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE GetAudio1(LONG, short*) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE GetAudio2(LONG, short*, short*) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE GetAudio2i(LONG, short*) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE RewindAudio() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SeekAudio(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetFileInfo2(BSTR, VideoInfo* v, AudioInfo*, TimeCodeD*, TimeCode*,
                                           LONG*) override {
        return GetVideoInfo(v);
    }
    HRESULT STDMETHODCALLTYPE GetInitialTimeCode(TimeCodeD*, TimeCode* tc, LONG*) override {
        *tc = TimeCode{0, 0, 0, 1};  // 01:00:00:00
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrameCount(LONG* count) override {
        *count = shape_.claimed;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TimeToFrame(LONGLONG time, LONG scale, LONG* frame) override {
        // Both values are factors of the divisor below, so a zero in either would divide by zero.
        if (!scale || !shape_.frate.den) return E_FAIL;
        *frame = LONG((time * shape_.frate.num + LONGLONG(scale) * shape_.frate.den / 2) /
                      (LONGLONG(scale) * shape_.frate.den));
        return S_OK;
    }
    // Gives the time in units of 1/num second, so frame 10 becomes 10010 over 30000, and
    // TimeToFrame turns that back into 10.
    HRESULT STDMETHODCALLTYPE FrameToTime(LONG frame, LONGLONG* time, LONG* scale) override {
        // The limit is the claimed count, so a frame beyond the delivered ones still has a time
        // although fetching it gives S_FALSE.
        if (frame < 0 || frame >= shape_.claimed) return E_INVALIDARG;  // as the importers do
        *time = LONGLONG(frame) * shape_.frate.den;
        *scale = LONG(shape_.frate.num);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrameByIndex(LONG idx, unsigned char* buf,
                                              FrameInfo* info) override {
        {
            // Held for the journal entry only, so the sleep and the painting below block neither
            // Fetched nor a parallel fetch. The entry comes before the range check, so refused
            // indexes are journaled too.
            std::lock_guard<std::mutex> g(m_);
            fetched_.push_back(idx);
        }
        if (shape_.fetch_ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(shape_.fetch_ms));
        // S_FALSE passes SUCCEEDED, so a caller has to compare with S_OK. The buffer and info are
        // left untouched here.
        if (idx < 0 || idx >= shape_.delivered) return S_FALSE;
        Paint(idx, buf);
        *info = FrameInfo{LONGLONG(idx) * shape_.frate.den, idx, LONG(shape_.frate.num),
                          LONG(shape_.frate.den), 0};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrameByTime(LONGLONG, LONG, unsigned char*, FrameInfo*) override {
        return E_NOTIMPL;
    }

  private:
    void Paint(LONG idx, unsigned char* buf) const {
        const LONG step = Step();
        for (LONG y = 0; y < shape_.height; ++y) {
            // Stored row y is picture row y (top-down) or height - 1 - y (bottom-up).
            const bool top_down = shape_.origin == TopLeft || shape_.origin == TopRight;
            const LONG picture_row = top_down ? y : shape_.height - 1 - y;
            // The marked row reveals a flipped picture: with 16 bottom-up rows it is the last one
            // stored, y = 15.
            const unsigned char red = picture_row == 0 ? 255 : 128;
            unsigned char* row = buf + size_t(y) * step;
            for (LONG x = 0; x < shape_.width; ++x) {
                if (shape_.format == PF_YUY2) {
                    // Stays within 16 to 215, so numbers repeat every 200 frames: frame 200 looks
                    // like frame 0.
                    row[2 * x] = 16 + idx % 200;  // luma carries the number
                    row[2 * x + 1] = 128;
                    continue;
                }
                const int bytes = shape_.format == PF_RGB32 ? 4 : 3;
                unsigned char* p = row + x * bytes;
                // Frame 300 gives blue 44 and green 1, since 300 = 256 + 44. The padding at the
                // row's end and the fourth RGB32 byte are not written.
                p[0] = static_cast<unsigned char>(idx & 0xFF);
                p[1] = static_cast<unsigned char>((idx >> 8) & 0xFF);
                p[2] = red;
            }
        }
    }

    MovieShape shape_;
    std::mutex m_;
    std::vector<LONG> fetched_;
};

inline ComPtr<FakeMovie> MakeMovie(MovieShape shape) {
    return ComPtr<FakeMovie>(new FakeMovie(shape));
}

}  // namespace clips_test
