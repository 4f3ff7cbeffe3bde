// Fakes for the encoding dialog's controller: a server whose events the test fires from its own
// threads, a tracer that keeps its lines and counts errors, a profiler with a set result, and a
// clock the test moves.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "EncodeRun.h"
#include "NolInterfaces.h"
#include "platform/comobj.h"

namespace encode_test {

// Keeps messages as text with a prefix for their kind: "E:" for errors, "W:" for warnings, "T" and
// a digit for traces. The list is behind a mutex, so worker threads may log while the test reads.
class FakeTracer final : public ComObject<FakeTracer, INolTrace> {
  public:
    void* GetInterface(REFIID riid) {
        return riid == IID_INolTrace ? static_cast<INolTrace*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE OpenFile(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CloseFile() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Error(BSTR s) override {
        // The count goes up before the line is stored, so another thread can see the new count a
        // moment before it finds the text.
        errors.fetch_add(1);
        std::string line = "E:";
        line += BstrToUtf8(s);
        return Add(std::move(line));
    }
    HRESULT STDMETHODCALLTYPE Warning(BSTR s) override {
        std::string line = "W:";
        line += BstrToUtf8(s);
        // Stores a copy, since the callback still needs the line. Add has released the lock by the
        // time the callback runs, so the callback may read Lines() or log again without a
        // deadlock.
        Add(line);
        // (a window shows a warning in a box, whose loop runs what was posted meanwhile)
        if (on_warning) on_warning(line);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Trace(int level, BSTR s) override {
        std::string line = "T";
        // One digit whatever the level: 3 gives "T3:" and 12 gives "T2:".
        line += char('0' + level % 10);
        line += ':';
        line += BstrToUtf8(s);
        return Add(std::move(line));
    }
    HRESULT STDMETHODCALLTYPE SetTraceLevel(LONG) override { return S_OK; }
    // Reports 3 regardless of what SetTraceLevel was given, as that call stores nothing.
    HRESULT STDMETHODCALLTYPE GetTraceLevel(LONG* l) override {
        *l = 3;
        return S_OK;
    }
    // Returns a copy made under the lock, so callers can walk through it while other threads add
    // lines.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> g(m_);
        return lines_;
    }
    // Compares the whole line including its prefix; use HasPrefix when the end of a message
    // varies.
    bool Has(const std::string& line) {
        for (const auto& l : Lines())
            if (l == line) return true;
        return false;
    }
    // Searching backwards from position 0 can match just at the start, so "E:Cannot" finds an
    // error that begins so but not one that has the words further on.
    bool HasPrefix(const std::string& prefix) {
        for (const auto& l : Lines())
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::atomic<uint64_t> errors{0};
    // Runs on the thread that gave the warning and holds it up until it returns. It isn't guarded
    // by the mutex, so set it before other threads can log.
    std::function<void(const std::string& line)> on_warning;

  private:
    HRESULT Add(std::string line) {
        std::lock_guard<std::mutex> g(m_);
        lines_.push_back(std::move(line));
        return S_OK;
    }
    std::mutex m_;
    std::vector<std::string> lines_;
};

// Ignores the timing calls and hands out the result the test has set. The counters are plain ints,
// so read them when no other thread is calling in.
class FakeProfile final : public ComObject<FakeProfile, INolProfile> {
  public:
    void* GetInterface(REFIID riid) {
        return riid == IID_INolProfile ? static_cast<INolProfile*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE InitProfile() override {
        ++inits;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFrameRateIndex(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FrameRead() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE StreamReadBegin() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE StreamReadEnd() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DecompressBegin() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DecompressEnd() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBegin() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeEnd() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeinterlaceBegin() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeinterlaceEnd() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ColorSpaceConvertBegin() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ColorSpaceConvertEnd() override { return S_OK; }
    // The result is copied at the time of the call, so a later change to it shows in the next
    // GetResult.
    HRESULT STDMETHODCALLTYPE GetResult(ProfileResult* r) override {
        *r = result;
        ++results;
        return S_OK;
    }
    ProfileResult result{};
    int inits = 0;
    int results = 0;
};

// What the fake server was asked to open.
struct OpenCall {
    // Kept apart from dst1 so that a null name can be told from an empty one.
    bool audio_name = false;  // an audio output name was given
    std::string src, dst00, dst01, dst1;
    bool exp1 = false;
    // Copied because the item may change after the call; -1 means that no call has filled it in.
    int ae_file_enable = -1;      // as the item held it during the call
    INolImp* importer = nullptr;  // what the run reads (not held: compared, never called)
};

// Records what it is asked to do and returns the results set by the test, but encodes nothing. Its
// events come from Started, Gop and Stopped, which the test must call itself, in the order a real
// encode would have.
class FakeServer final : public ComObject<FakeServer, INolServ2, IConnectionPointContainer> {
  public:
    FakeServer() : point_(this, DIID__INolServEvents) {}
    // Both server interfaces are answered with the same INolServ2 pointer, and the connection
    // point container with its own base. Other ids get null.
    void* GetInterface(REFIID riid) {
        if (riid == IID_INolServ || riid == IID_INolServ2) return static_cast<INolServ2*>(this);
        if (riid == IID_IConnectionPointContainer)
            return static_cast<IConnectionPointContainer*>(this);
        return nullptr;
    }
    HRESULT STDMETHODCALLTYPE GetVersion(NolVersion*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Initialize(int, int, int, int) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Terminate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE InitParam(NolParam*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CheckParam(NolParam*) override { return check_result; }
    // The call is recorded before open_result is returned, so a refused open is in the list too.
    HRESULT STDMETHODCALLTYPE Open(NolParam* p, I32State*, BSTR src, BSTR dst00, BSTR dst01,
                                   BSTR dst1, INolImp* importer, INolExp*, INolExp* exp1) override {
        OpenCall c;
        c.importer = importer;
        c.src = BstrToUtf8(src);
        c.dst00 = BstrToUtf8(dst00);
        c.dst01 = BstrToUtf8(dst01);
        c.audio_name = dst1 != nullptr;
        c.dst1 = BstrToUtf8(dst1);
        c.exp1 = exp1 != nullptr;
        c.ae_file_enable = p->ae_file_enable;
        opens.push_back(c);
        return open_result;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        ++closes;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Run() override { return E_NOTIMPL; }
    // Just counts the request. No EncodingStopped follows by itself: the test fires Stopped() when
    // it wants the run to see the end.
    HRESULT STDMETHODCALLTYPE Stop() override {
        ++stops;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SeekVideo(INolImp*, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FinalizeSVCD() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTracer(INolTrace*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetProfiler(INolProfile*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE hasSSE2() override { return S_OK; }
    // Not supported here, so the code under test has to open through Open to get anywhere.
    HRESULT STDMETHODCALLTYPE Open2(NolParam*, I32State*, BSTR, BSTR, BSTR, BSTR, INolImp2*,
                                    INolExp*, INolExp*) override {
        return E_NOTIMPL;
    }
    // Returns at once, with no encoding and no events, and keeps the key frame argument for the
    // test to check.
    HRESULT STDMETHODCALLTYPE Run2(int use_key_frame) override {
        key_frame = use_key_frame;
        ++runs;
        return run_result;
    }
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** pp) override {
        ConnectionPointBase* points[] = {&point_};
        return EnumConnectionPointsOf(points, 1, pp);
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** pp) override {
        ConnectionPointBase* points[] = {&point_};
        return FindConnectionPointIn(points, 1, riid, pp);
    }

    // Events, from any thread.
    void Started(int pass, int total) {
        point_.Fire([&](_INolServEvents* s) { s->EncodingStarted(pass, total); });
    }
    // The two time codes are passed on as empty values; a test picks the counts, the size, the
    // rates and the quantiser figures.
    void Gop(LONG frames, LONG fields, LONGLONG size = 0, double cur = 0, double avg = 0,
             double qi = 0, double qp = 0, double qb = 0, LONG closed = 0) {
        point_.Fire([&](_INolServEvents* s) {
            s->GopEncoded(frames, fields, size, cur, avg, TimeCode{}, TimeCode{}, qi, qp, qb,
                          closed);
        });
    }
    void Stopped() {
        point_.Fire([&](_INolServEvents* s) { s->EncodingStopped(); });
    }
    // Lets a test check that a run has connected its event sink and later taken it away again.
    size_t Sinks() const { return point_.SinkCount(); }

    // Success unless changed. Set these before the call they answer, since they are read without a
    // lock.
    HRESULT check_result = S_OK;
    HRESULT open_result = S_OK;
    HRESULT run_result = S_OK;
    std::vector<OpenCall> opens;
    // key_frame stays at -1 until Run2 is called, which tells "not run" from a run given 0.
    int closes = 0, stops = 0, runs = 0, key_frame = -1;

  private:
    ConnectionPoint<_INolServEvents> point_;
};

}  // namespace encode_test
