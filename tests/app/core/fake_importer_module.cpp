// The module of the fake importer (see fake_importer.h).
#include <iterator>

#include "fake_importer.h"

namespace lumo_test {

// Serves made-up video and sound through COM objects, driven by one journal that a test fills with
// file descriptions keyed by path. Opening a path, or asking for its file info, copies the
// description into the object, and later calls answer from that copy, so an edit to the map
// reaches an object only at its next lookup. Frames and samples carry the file id and position, so
// a reader can tell where each came from. A second class models a writer that can be created once,
// and the table at the end exposes both factories.
__attribute__((visibility("default"))) FakeJournal& FakeJournal::Get() {
    static FakeJournal j;
    return j;
}

namespace {

// Video and sound have separate cursors, so reading or seeking one leaves the other where it was.
// Opening a file moves neither cursor; only the seek and rewind calls set them.
class FakeImporter final : public ComObject<FakeImporter, INolImp, INolImpEx, INolImpEx2> {
  public:
    FakeImporter() { ++FakeJournal::Get().live; }
    ~FakeImporter() override { --FakeJournal::Get().live; }

    // The optional interfaces depend on the copied file description, where both flags start false.
    // A query for them before Open or GetFileInfo therefore gets null, even for a path whose entry
    // enables them.
    void* GetInterface(REFIID riid) {
        if (riid == IID_INolImp) return static_cast<INolImp*>(this);
        if (riid == IID_INolImpEx && file_.ex) return static_cast<INolImpEx*>(this);
        if (riid == IID_INolImpEx2 && file_.ex2) return static_cast<INolImpEx2*>(this);
        return nullptr;
    }
    static HRESULT Create(REFIID riid, void** ppv) {
        return CreateComObject<FakeImporter>(riid, ppv);
    }

    // An unknown path fails without a journal entry and leaves the earlier file description in
    // place. A known path is journalled even when its open_result is a failure, so a test can see
    // the attempt.
    HRESULT STDMETHODCALLTYPE Open(BSTR path) override {
        name_ = BstrToUtf8(path);
        auto& j = FakeJournal::Get();
        {
            // This scope must end before j.Add below, which locks the same non-recursive mutex;
            // holding it across that call would deadlock.
            std::lock_guard<std::mutex> g(j.m);
            auto it = j.files.find(name_);
            if (it == j.files.end()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            file_ = it->second;
        }
        j.Add("open " + name_);
        return file_.open_result;
    }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTracer(INolTrace*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetProfiler(INolProfile*) override { return S_OK; }
    // What a host's importer tells about a file it serves: known files only.
    HRESULT STDMETHODCALLTYPE GetFileInfo(BSTR path, VideoInfo* v, AudioInfo* a) override {
        if (!v || !a) return E_POINTER;
        const std::string name = BstrToUtf8(path);
        auto& j = FakeJournal::Get();
        {
            std::lock_guard<std::mutex> g(j.m);
            auto it = j.files.find(name);
            // An unknown path gives a different code here than in Open, so a caller can tell which
            // of the two lookups refused it.
            if (it == j.files.end()) return E_NOTIMPL;
            file_ = it->second;
        }
        j.Add("info " + name);
        if (FAILED(file_.open_result)) return file_.open_result;
        // Reads file_, so the copy from the map has to be done first. A silent file then reports
        // an all-zero AudioInfo, including a rate of 0.
        GetVideoInfo(v);
        *a = file_.audio ? AudioInfo{file_.rate, file_.channels, file_.length} : AudioInfo{};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenVideo() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CloseVideo() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetVideoInfo(VideoInfo* v) override {
        *v = VideoInfo{};
        // Length in seconds as an unreduced fraction, frames * den / num: 100 frames at 30000/1001
        // give 100100/30000. The cast widens before the product, so long files do not overflow 32
        // bits.
        v->duration = Frac64u{uint64_t(file_.frames) * file_.frate.den, file_.frate.num};
        v->frate = file_.frate;
        v->width = file_.width;
        v->height = file_.height;
        // Bytes per row without padding: 3 per pixel for RGB24, 2 for YUY2, 4 for the rest. A 32
        // pixel wide RGB24 row takes 96.
        v->step = file_.width * (file_.format == PF_RGB24 ? 3 : file_.format == PF_YUY2 ? 2 : 4);
        v->origin = TopLeft;
        v->format = file_.format;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrame(unsigned char* pbuf, LONG* key) override {
        // The end is S_FALSE, a success code, so a caller testing only FAILED misses it; the
        // buffer and key stay untouched. With 100 frames, 0 to 99 are served.
        if (frame_ >= file_.frames) return S_FALSE;
        // Only the first 8 bytes of the picture are written; the rest keeps what the caller had
        // there.
        StampFrame(pbuf, file_.id, frame_++);
        if (key) *key = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RewindVideo() override {
        frame_ = 0;
        FakeJournal::Get().Add("rewind " + name_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SeekVideo(LONG index, unsigned char*) override {
        // An index at or past the frame count is accepted here and shows up as S_FALSE from the
        // next GetFrame.
        frame_ = index;
        FakeJournal::Get().Add("seek " + name_ + " " + std::to_string(index));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFrameRate(int idx) override {
        // The request is only journalled; GetVideoInfo goes on reporting the file's own rate.
        FakeJournal::Get().Add("rate " + name_ + " " + std::to_string(idx));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPixelFormat(PixelFormat) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OpenAudio() override { return file_.audio ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE CloseAudio() override {
        FakeJournal::Get().Add("closeaudio " + name_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAudioInfo(AudioInfo* a) override {
        *a = AudioInfo{file_.rate, file_.channels, file_.length};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAudioFormat(LONG, LONG, LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetAudio1(LONG count, short* p) override {
        for (LONG i = 0; i < count; ++i) p[i] = SampleAt(file_.id, sample_++);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAudio2(LONG count, short* l, short* r) override {
        // The cursor counts sample frames, so both channels get the same value and it advances by
        // count, not twice that.
        for (LONG i = 0; i < count; ++i) l[i] = r[i] = SampleAt(file_.id, sample_++);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAudio2i(LONG count, short* p) override {
        for (LONG i = 0; i < count; ++i) p[2 * i] = p[2 * i + 1] = SampleAt(file_.id, sample_++);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RewindAudio() override {
        sample_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SeekAudio(LONG index) override {
        sample_ = index;
        FakeJournal::Get().Add("seekaudio " + name_ + " " + std::to_string(index));
        return S_OK;
    }

    // INolImpEx
    HRESULT STDMETHODCALLTYPE GetInitialTimeCode(TimeCodeD*, TimeCode*, LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetFrameCount(LONG* cnt) override {
        *cnt = file_.frames;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TimeToFrame(LONGLONG time, LONG scale, LONG* frame) override {
        // Adding half the divisor rounds to the nearest frame. At 30000/1001, time 1 with scale 50
        // is 0.599 of a frame: (30000 + 25025) / 50050 gives 1.
        const uint64_t num = file_.frate.num, den = file_.frate.den;
        *frame = LONG((uint64_t(time) * num + den * uint64_t(scale) / 2) / (den * uint64_t(scale)));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FrameToTime(LONG, LONGLONG*, LONG*) override { return E_NOTIMPL; }

    // INolImpEx2
    HRESULT STDMETHODCALLTYPE GetFrameByIndex(LONG, unsigned char*, FrameInfo*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetFrameByTime(LONGLONG time, LONG scale, unsigned char* pbuf,
                                             FrameInfo* info) override {
        LONG frame = 0;
        const uint64_t num = file_.frate.num, den = file_.frate.den;
        // Truncates where TimeToFrame rounds: the same time 1 with scale 50 gives 30000 / 50050,
        // frame 0. The sequential cursor is neither used nor moved.
        frame = LONG(uint64_t(time) * num / (den * uint64_t(scale)));
        StampFrame(pbuf, file_.id, frame);
        info->time = time;
        info->idx = frame;
        info->scale = scale;
        // One frame's length in units of scale: 1001 * 90000 / 30000 is 3003 for a scale of 90000.
        info->duration = LONG(den * uint64_t(scale) / num);
        return S_OK;
    }

  private:
    std::string name_;
    FakeFile file_;
    LONG frame_ = 0;
    int64_t sample_ = 0;
};

class FakeOnceWriter final : public ComObject<FakeOnceWriter, INolExp> {
  public:
    FakeOnceWriter() { ++FakeJournal::Get().writers_live; }
    ~FakeOnceWriter() override { --FakeJournal::Get().writers_live; }
    void* GetInterface(REFIID riid) {
        return riid == IID_INolExp ? static_cast<INolExp*>(this) : nullptr;
    }
    static HRESULT Create(REFIID riid, void** ppv) {
        // The atomic post-increment lets only the caller that sees 0 through, even when threads
        // race. The count never goes down, so releasing the first writer does not allow another.
        if (FakeJournal::Get().writers_made++ > 0) return E_OUTOFMEMORY;
        return CreateComObject<FakeOnceWriter>(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE Open(BSTR, LONG, LONG, LONG, LONG, LONG, LONG) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close2(unsigned char*, LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Allocate(LONG, unsigned char**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Commit(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Commit2(LONG, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MarkClose() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTracer(INolTrace*) override { return S_OK; }
};

// Each row ties a class identifier to the Create that builds it. The row count is taken with
// std::size below, so a new row needs no other change.
const ClassRegistration kClasses[] = {
    {&CLSID_FakeOnceWriter, "FakeOnceWriter", "NolLumoTest.FakeOnceWriter.1", "both", nullptr,
     nullptr, &FakeOnceWriter::Create},
    {&CLSID_FakeImporter, "FakeImporter", "NolLumoTest.FakeImporter.1", "both", nullptr, nullptr,
     &FakeImporter::Create},
};

}  // namespace
}  // namespace lumo_test

NOL_DEFINE_MODULE(lumo_test::kClasses, std::size(lumo_test::kClasses), "NolLumoFakeImporter")
