// server/front: the COM front of the encoder engine in the NolServer module. CNolServ (INolServ,
// INolServ2, INolVinfo, INolPdnFile, the _INolServEvents connection point) runs one encode job at
// a time: it checks and translates the client's NolParam (param/), binds the importer and the two
// output writers, runs the passes on its encode thread, feeds source frames into the 64-slot frame
// ring and fires the run's events; CNolTrace, CNolProfile and the null importer/player objects
// are the module's other classes. It may call the platform layer, the shared contract, the
// parameter handling (param/), the engine base (engine/) and the engine through engine_api.h;
// the engine reaches it back only through the bridge functions of engine_api.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NolServer.h"
#include "engine_param_block.h"
#include "frame_buffers.h"
#include "nol_param.h"
#include "platform/com.h"
#include "platform/comobj.h"
#include "platform/output_files.h"

namespace nol {

struct FeedPlan;

// The product title that GetVersion reports.
inline constexpr const char* kProductTitle = "Veltrane Encoder Lumo";

class CNolServ final : public ComObject<CNolServ, INolServ2, INolVinfo, INolPdnFile,
                                        IConnectionPointContainer, IProvideClassInfo2> {
  public:
    CNolServ();
    ~CNolServ() override;

    void* GetInterface(REFIID riid);
    static HRESULT Create(REFIID riid, void** ppv);

    // The first CNolServ constructed in the process (null when none is alive; an object that
    // runs while none is recorded takes its place): the object every engine callback reaches.
    // It holds no reference.
    static CNolServ* Singleton();

    // ---- INolServ ----
    HRESULT STDMETHODCALLTYPE GetVersion(NolVersion* ver) override;
    HRESULT STDMETHODCALLTYPE Initialize(int max_CPU_cnt, int use_SSE2, int thr_priority_video,
                                         int thr_priority_audio) override;
    HRESULT STDMETHODCALLTYPE Terminate() override;
    HRESULT STDMETHODCALLTYPE InitParam(NolParam* p) override;
    HRESULT STDMETHODCALLTYPE CheckParam(NolParam* p) override;
    HRESULT STDMETHODCALLTYPE Open(NolParam* p, I32State* i32, BSTR src, BSTR dst00, BSTR dst01,
                                   BSTR dst1, INolImp* pImp, INolExp* pExp0,
                                   INolExp* pExp1) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE Run() override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE SeekVideo(INolImp* p, LONG index) override;
    HRESULT STDMETHODCALLTYPE FinalizeSVCD() override;
    HRESULT STDMETHODCALLTYPE SetTracer(INolTrace* p) override;
    HRESULT STDMETHODCALLTYPE SetProfiler(INolProfile* p) override;
    HRESULT STDMETHODCALLTYPE hasSSE2() override;
    // ---- INolServ2 ----
    HRESULT STDMETHODCALLTYPE Open2(NolParam* p, I32State* i32, BSTR src, BSTR dst00, BSTR dst01,
                                    BSTR dst1, INolImp2* pImp, INolExp* pExp0,
                                    INolExp* pExp1) override;
    HRESULT STDMETHODCALLTYPE Run2(int use_key_frame) override;

    // ---- INolVinfo ----
    HRESULT STDMETHODCALLTYPE VinfoInit(NolParam* p) override;
    HRESULT STDMETHODCALLTYPE VinfoFileInfo(NolFileInfo* p) override;
    HRESULT STDMETHODCALLTYPE VinfoOpen(NolParam* p, BSTR path) override;
    HRESULT STDMETHODCALLTYPE VinfoOpened() override;
    HRESULT STDMETHODCALLTYPE VinfoClose() override;
    HRESULT STDMETHODCALLTYPE VinfoPicGet(int idx, NolVInfoPic* p) override;
    HRESULT STDMETHODCALLTYPE VinfoUserBitAllocSet(int idx0, int idx1, double brate_min,
                                                   double brate_max) override;
    HRESULT STDMETHODCALLTYPE VinfoUserBitAllocClear(int idx0, int idx1) override;
    HRESULT STDMETHODCALLTYPE VinfoUserLock(int idx0, int idx1) override;
    HRESULT STDMETHODCALLTYPE VinfoPlan(double brate, double brate_min, double brate_max,
                                        int VBR_CBR, int* abort) override;
    HRESULT STDMETHODCALLTYPE VinfoPlanInfo(LONGLONG* total_siz, double* quality_factor,
                                            double* byt_gop_min, int* byt_gop_min_frame,
                                            double* byt_gop_max, int* byt_gop_max_frame,
                                            double* qfc_min, int* qfc_min_frame, double* qfc_max,
                                            int* qfc_max_frame) override;
    HRESULT STDMETHODCALLTYPE VinfoPlanSet() override;
    HRESULT STDMETHODCALLTYPE VinfoPosAdd(BSTR name, int frame_idx, int* cur) override;
    HRESULT STDMETHODCALLTYPE VinfoPosDel(TimeCode tc) override;
    HRESULT STDMETHODCALLTYPE VinfoPosDelAll() override;
    HRESULT STDMETHODCALLTYPE VinfoPosGet(int idx, TimeCode* tc, BSTR* name) override;
    HRESULT STDMETHODCALLTYPE VinfoTC2FrameIdx(TimeCode tc, int* idx) override;
    HRESULT STDMETHODCALLTYPE VinfoFrameIdx2NextGop(int idx, int* gop) override;
    HRESULT STDMETHODCALLTYPE VinfoSearchTcGop(TimeCode tc, int* gop) override;
    HRESULT STDMETHODCALLTYPE VinfoCheckVideoES(BSTR path, int* frame_cnt) override;
    HRESULT STDMETHODCALLTYPE VinfoFrameIdxGopTop(int idx, int* idx2) override;
    HRESULT STDMETHODCALLTYPE VinfoFrameIdxGopPrev(int idx, int* idx2) override;
    HRESULT STDMETHODCALLTYPE VinfoFrameIdxGopNext(int idx, int* idx2) override;
    HRESULT STDMETHODCALLTYPE VinfoFrameIdxSegTop(int idx, int* idx2) override;
    HRESULT STDMETHODCALLTYPE VinfoFrameIdxSegPrev(int idx, int* idx2) override;
    HRESULT STDMETHODCALLTYPE VinfoFrameIdxSegNext(int idx, int* idx2) override;

    // ---- INolPdnFile ----
    HRESULT STDMETHODCALLTYPE I32Open(BSTR path) override;
    HRESULT STDMETHODCALLTYPE I32Close() override;
    HRESULT STDMETHODCALLTYPE I32GetFieldCount(LONG* pCount) override;
    HRESULT STDMETHODCALLTYPE I32Rebuild(NolParam* param, I32State* i32_in, I32State* i32_out,
                                         float ratio, float diff_avg, float diff_max) override;
    HRESULT STDMETHODCALLTYPE I32Search(TimeCode tc, int field_idx, int* retval) override;
    HRESULT STDMETHODCALLTYPE I32GetField(int idx, TimeCode* tc, int* chap, int* detect_field_cnt,
                                          int* detect_field_idx, int* detect_progressive,
                                          int* code_field_cnt, int* code_field_idx,
                                          int* code_progressive, float* prog_prev, float* prog_next,
                                          float* diff2, int* can_be_repeated) override;
    HRESULT STDMETHODCALLTYPE I32GetResult(I32State* i32, int* modified) override;
    HRESULT STDMETHODCALLTYPE I32UpdatePulldownFile(I32State* i32) override;

    // ---- IConnectionPointContainer ----
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // ---- IProvideClassInfo2 ----
    HRESULT STDMETHODCALLTYPE GetClassInfo(IUnknown** ppTI) override;
    HRESULT STDMETHODCALLTYPE GetGUID(DWORD dwGuidKind, GUID* pGUID) override;

    // ---- Reached by the engine through the bridge (engine threads) ----
    // One ANSI (UTF-8) line to the tracer at level 1; 0.
    int TraceAnsi(const char* line);
    HRESULT FireCueing();
    HRESULT OnEncodingStarted();
    HRESULT FireEncodingStarted(int cur_pass, int total_pass);
    HRESULT OnPassEnd();
    HRESULT FireGopEncoded(LONG encoded_frames, LONG encoded_fields, LONGLONG encoded_stream_size,
                           double cur_brate, double avg_brate, TimeCode encoded_time,
                           TimeCode last_time_code, double qsv_avg_I, double qsv_avg_P,
                           double qsv_avg_B, LONG closed_GOP);
    // EncodingStopped to every sink. The end of the last pass says it, and after a stop or a
    // failure the pass loop says it again whatever that end said: a sink takes it more than once.
    HRESULT FireEncodingStopped();
    HRESULT CallAudioSplit(LONG count, short* left, short* right);
    HRESULT CallAudioPcm(LONG count, short* buffer);
    HRESULT CallAudioMono(LONG count, short* buffer);
    int GetSampleFreq() const;
    int GetRingFrame(int frame_no, unsigned char** buffer, TimeCode* tc, int* is_key_frame);
    int ReleaseRingFrame(int frame_no);
    bool SourceEnded() const { return source_ended_.load(std::memory_order_acquire); }
    // The sampling rate the pass asks of the importer's audio when it resamples: ae_sample_freq,
    // or without the importer's frame-rate conversion the rate that keeps the audio in step with
    // the source's frames shown at the output rate.
    int32_t ImporterAudioRate() const;
    // The feed's half of a pass (the pass runs them on its encode thread; tests drive them with
    // the engine's frame requests from another thread): the ring, the source-ended flag, the
    // time code and the end event made ready, then the feeder, which returns when the source
    // ends (its status), the run stops (0) or a wait fails or nothing can be fed (-1).
    void PrepareFeedPass();
    int FeedVideo();

    // ---- For the pass loop and for tests ----
    // The WAVE (44 bytes) and AIFF (54 bytes) headers of the PCM delivered in this pass.
    void MakeWavHeader(uint8_t* header) const;
    void MakeAiffHeader(uint8_t* header) const;
    uint64_t pcm_bytes() const { return pcm_bytes_.load(std::memory_order_acquire); }
    // True while an encode thread runs.
    bool RunActive() const;
    const engine_param_block& param_block() const { return *param_block_; }
    const nol_server_params& server_params() const { return side_; }
    const VideoInfo& source_info() const { return source_info_; }
    size_t seek_buffer_size() const;
    size_t frame_block_size() const { return frames_.block_size(); }
    bool has_audio_source() const { return audio_from_importer_.load(); }
    // The names the passes write: the two video names and the audio name (UTF-8).
    std::string video_name(int i) const { return video_names_[i & 1].utf8(); }
    std::string audio_name() const { return audio_name_.utf8(); }

  private:
    struct Slot {
        HANDLE filled = nullptr;  // auto-reset, initially clear: the feeder has filled the slot
        HANDLE empty = nullptr;   // auto-reset, initially set: the engine has given it back
        std::atomic<int32_t> status{0};
        std::atomic<int32_t> key_frame{0};
        // Set at the start of a pass: the slot is made black before its first use in the pass.
        std::atomic<bool> blacken{false};
        uint8_t* buffer = nullptr;
    };

    // INolVinfo (NolServVinfo.cpp): an engine result as an HRESULT (a failure's text to the
    // tracer as a warning); the refusal of a method while a run is active; the translation of the
    // caller's NolParam into the engine block.
    HRESULT VinfoOutcome(int result, const std::vector<char>& text) const;
    bool VinfoRefusedDuringRun(const char* method) const;
    HRESULT VinfoTranslate(NolParam* p);

    // Copies of the held tracer and profiler (never null: null objects stand in).
    ComPtr<INolTrace> tracer() const;
    ComPtr<INolProfile> profiler() const;
    void ReportError(const std::string& text) const;
    void ReportWarning(const std::string& text) const;
    void ReportTrace(const std::string& text) const;
    // S_OK when ok; else E_FAIL after passing a non-empty engine text to the tracer as a warning.
    HRESULT EngineResult(bool ok, const char* text) const;

    // Joins an encode thread that has already ended; false when one is still running.
    bool ReapFinishedRun();
    // Stops a running run and waits for its thread.
    void StopAndJoin();
    HRESULT AllocFrameBuffers();
    void SetAudioFromImporter(bool from_importer);

    // The stages of Open, in order.
    // Checks the caller's record (corrected in place) and translates it into the engine's block.
    HRESULT PrepareParams(NolParam* p, I32State* i32, bool have_writer0, bool have_writer1);
    // The "IgnoreVBVerror" switch of the settings key.
    void ApplyRegistrySwitches();
    // Holds the importer and the writers; fails without an importer.
    HRESULT BindObjects(INolImp* pImp, INolExp* pExp0, INolExp* pExp1);
    // Opens the source, sets its frame rate, judges its frames and chooses the audio source.
    HRESULT OpenSource(BSTR src);
    // A refusal of Open told to the tracer as an error, "Open: <what>: <HRESULT and its text>";
    // returns hr.
    HRESULT OpenRefused(HRESULT hr, const std::string& what) const;
    // The same for a step of the importer: its own words are the cause, where it left them.
    HRESULT ImporterRefused(HRESULT hr, const std::string& what) const;
    // What the importer left on this thread as the cause of its last failed call (its error
    // object, taken), without a final full stop; "" when it left none. The calling thread's error
    // object is cleared before each importer call whose failure may name it.
    static std::string TakeImporterCause();
    // Keeps the names of the outputs the run writes.
    void KeepOutputNames(const NolParam& p, BSTR dst00, BSTR dst01, BSTR dst1);

    // The run's files (NolServOutputs.cpp). Open claims every output of the run (none may be an
    // input or another output; another run's files are refused) and points the engine at the
    // temporary names of the working files; the end of the run commits them (renames them into
    // place; an SVCD stream waits for FinalizeSVCD) or, after a failure, keeps what was written
    // under the temporary names and says so.
    HRESULT ClaimRunOutputs(BSTR src);
    HRESULT FinishRunOutputs(HRESULT result);
    // Outputs still held when the client goes on: a stream that waits for a finalisation the
    // client did not ask for is committed (when `commit_unfinalized`), claims of a run that never
    // ran are released.
    void SettleRunOutputs(bool commit_unfinalized);
    bool CommitRunOutputs();   // with outputs_lock_ held
    void AbandonRunOutputs();  // with outputs_lock_ held
    bool StopRunOutputs();     // with outputs_lock_ held: a stopped run's prefixes
    // The working files' own names back in the parameter block (with outputs_lock_ held).
    void RestoreWorkingNames();
    // Forgets the run's claims and companions and restores the working names (with
    // outputs_lock_ held).
    void EndRunOutputs();
    // Settles the working files of a run that failed or was stopped: complete ones (the
    // analysis finished) as a stopped run's, the others removed. With outputs_lock_ held.
    void SettleWorkingFiles();

    // Audio fetches (from the importer) and silence, chosen by the CallAudio* functions.
    HRESULT ReadAudioSplit(LONG count, short* left, short* right);
    HRESULT ReadAudioPcm(LONG count, short* buffer, int channels);
    HRESULT ReadAudioMono(LONG count, short* buffer);
    static void SilenceSplit(LONG count, short* left, short* right);
    static void SilencePcm(LONG count, short* buffer, int channels);
    static void SilenceMono(LONG count, short* buffer);
    bool AudioFromImporter() const;

    // The encode thread and its pass loops.
    static DWORD EncodeThreadProc(void* arg);
    HRESULT EncodeThread();
    HRESULT SinglePassLoop();
    HRESULT MultiPassLoop();
    // The analysis pass of a multipass run (and its pulldown rebuild pass).
    HRESULT AnalysisPasses(bool rebuild);
    bool PulldownRebuildWanted() const;
    // What Stop does, when the run ends itself (a failure, nothing left to rebuild).
    void EndPass();
    // EndPass, EncodingStopped, and the failing result.
    HRESULT EndRunAfterFailure(HRESULT hr);
    HRESULT RunPass();
    // Closes the output writers: the first failure of one (its last bytes could not be written,
    // the file could not be closed), else S_OK.
    HRESULT CloseWriters();
    void ResetRing();
    // The whole slot (top guard area and ring buffer) black, when the pass has not used it yet.
    void BlackenSlotOnFirstUse(Slot& s);

    // The frame feed (feed_video.cpp): chooses the variant, runs a feeder until the source ends
    // (its status), the run stops (0) or a wait fails (-1).
    class CSlotSignal;
    using FrameReader = std::function<HRESULT(uint8_t* picture, LONG* key_frame)>;
    int FeedDirect(const FeedPlan& plan);
    int FeedConverted(const FeedPlan& plan);
    // The loop both feeders share: every frame read into the next free slot, in the source's
    // order or after the 24p-to-60i cadence.
    int RunFeed(const FrameReader& read);
    int WaitForEmptySlot(Slot& s);
    int NextCadencePhase(int index, size_t* cursor, int phase) const;
    void ReplicateGuardLines(uint8_t* picture, int shift) const;
    bool ReserveResizeBuffer(const FeedPlan& plan);
    void SelectTimecodeCounter();
    TimeCode NextTimecode();
    // The whole frames the importer declares in `now` (its duration), counted at the rate it
    // delivers them; -1 when it declares no length or rate.
    int64_t DeclaredSourceFrames(const VideoInfo& now) const;
    // The engine took the end of the source at the picture with time code `tc`: true (said as an
    // error) when that picture lies before the run's out point and the importer ended a whole
    // frame or more before the length it declares (a file cut short behind headers that were
    // kept). A clip list judges its own clips.
    bool SourceEndedEarly(TimeCode tc) const;

    // Parameters.
    std::unique_ptr<engine_param_block> param_block_;
    // Guards param_block_ against two INolVinfo callers translating at once.
    std::mutex vinfo_block_lock_;
    std::unique_ptr<I32State[]> i32_copy_;
    nol_server_params side_{};

    // Run state (pass counters are read by the event hooks on engine threads).
    std::atomic<int> pass_index_{0};
    std::atomic<int> pass_total_{0};
    std::atomic<int> video_open_count_{0};
    bool initialized_ = false;
    bool opened_ = false;
    std::atomic<bool> source_ended_{false};
    // The frames the importer delivered before it said its source ended (-1 while it has not).
    std::atomic<int64_t> feed_delivered_{-1};
    std::atomic<bool> use_key_frame_{false};
    std::atomic<bool> stop_flag_{false};
    // Set by the client's Stop (not by the run ending itself through EndPass): the run's files
    // end where the stop came.
    std::atomic<bool> client_stop_{false};
    std::atomic<bool> audio_from_importer_{false};
    std::atomic<uint64_t> pcm_bytes_{0};

    // Bound objects.
    mutable std::mutex reporters_lock_;
    ComPtr<INolTrace> tracer_;
    ComPtr<INolProfile> profiler_;
    // The client's importer. Its tracer and profiler stay as the client set them: the server
    // never calls its SetTracer or SetProfiler.
    ComPtr<INolImp> importer_;
    ComPtr<INolExp> writer0_;
    ComPtr<INolExp> writer1_;
    Bstr video_names_[2];
    Bstr audio_name_;

    // The run's output claims, and the source marked as an input while they are held.
    std::mutex outputs_lock_;
    std::vector<std::shared_ptr<OutputClaim>> claims_;
    // Files written ahead of the run (a WAVE file), committed together with the run's outputs.
    std::vector<std::shared_ptr<OutputClaim>> companions_;
    bool outputs_await_finalize_ = false;
    InputFiles source_input_;
    // The working files' own names while the engine writes their temporary files.
    std::string vi_name_, i32_name_;
    // The pass that writes the working files has finished (set on the encode thread).
    bool working_complete_ = false;

    HANDLE encode_thread_ = nullptr;
    HANDLE end_event_ = nullptr;  // manual reset
    VideoInfo source_info_{};
    std::string source_text_;       // the source as messages name it
    bool source_is_list_ = false;   // the importer is a clip list (given without a name)
    int64_t declared_frames_ = -1;  // DeclaredSourceFrames once the importer's rate is set
    FrameBuffers frames_;
    Slot ring_[kRingSlots];
    // The work buffer of RGB resizes (grows only, kept until the object goes).
    struct ResizeBufferFree {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, ResizeBufferFree> resize_buffer_;
    int resize_buffer_size_ = 0;

    // Running time code of the frames handed to the engine.
    TimeCode running_tc_{};
    int tc_rate_ = 30;
    bool tc_drop_ = false;

    // SeekVideo's scratch frame (grows with the largest source it has served).
    mutable std::mutex seek_lock_;
    std::shared_ptr<std::vector<uint8_t>> seek_buffer_;

    ConnectionPoint<_INolServEvents> events_;
    // The standard property-notification point, offered and never fired.
    ConnectionPoint<IPropertyNotifySink> property_events_;
};

// Advances a time code by one frame at `rate` frames a second (24, 25 or 30); with `drop` the
// 29.97 drop-frame rule skips frame numbers 0 and 1 at every minute not divisible by 10.
TimeCode AdvanceTimecode(TimeCode tc, int rate, bool drop);

}  // namespace nol
