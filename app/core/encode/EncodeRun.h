// EncodeRun.h - the controller of the encoding dialog: one encode of one job item through the
// encoder server. It prepares the item, writes a WAVE/AIFF file first when the item asks for
// one, opens and starts the run, and then lives from the server's events: engine threads store
// each GOP's figures in a 16-slot ring and post; the GUI thread shows progress, writes the log
// and, when the run stops, closes it, fetches the pulldown result and the profile and ends.
//
// The controller keeps what the window shows (texts by control id, bars, caption, tray tip);
// a view reads it after each change. No window code here.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "GuiPost.h"
#include "JobItem.h"
#include "NolInterfaces.h"
#include "platform/comobj.h"
#include "platform/ui/ports.h"

namespace lumo {

// Controls of the encoding dialog.
namespace encode_id {
inline constexpr int kOutputName = 1166;
inline constexpr int kTotalFrames = 1167;
inline constexpr int kEncodedFrames = 1168;
inline constexpr int kEncodedFields = 1169;
inline constexpr int kFileSize = 1170;
inline constexpr int kElapsed = 1171;
inline constexpr int kTimeLeft = 1172;
inline constexpr int kQuantI = 1173;
inline constexpr int kQuantP = 1174;
inline constexpr int kQuantB = 1175;
inline constexpr int kCurrentRate = 1176;
inline constexpr int kAverageRate = 1177;
inline constexpr int kSpeed = 1178;
inline constexpr int kPassLabel = 1179;
inline constexpr int kPassBar = 1180;
inline constexpr int kTotalBar = 1181;
inline constexpr int kGopState = 1182;
}  // namespace encode_id

// How a WAVE/AIFF writer run ended.
enum class AudioOutEnd { kDone, kStopped, kFailed };

// What the runs of this process found since the last call (Finding), one sentence a line, and
// forgets it: the window that runs a list says it in its status line between items.
std::string TakeRunFindings();

// Window visibility.
inline constexpr int kShow = 5;
inline constexpr int kHide = 0;

// A complete file that waits for the rest of its item: it takes its name when the item has
// succeeded, and otherwise stays apart under its temporary name or goes.
class HeldOutput {
  public:
    virtual ~HeldOutput() = default;
    // As OutputClaim's Commit, Stop and Abandon.
    virtual bool Commit(std::string* error) = 0;
    virtual bool Stop(std::string* note) = 0;
    virtual std::string Abandon() = 0;
};

// What the controller works with; the application fills it from `nol`, tests with fakes.
struct EncodeServices {
    INolServ2* serv = nullptr;
    INolTrace* log = nullptr;
    INolProfile* prof = nullptr;
    INolPdnFile* pdn = nullptr;
    INolExp* exp0 = nullptr;
    INolExp* exp1 = nullptr;
    bool yuy2 = false;  // ask importers for YUY2 frames
    GuiPost* post = nullptr;
    // Milliseconds of a monotonic clock.
    std::function<uint32_t()> now;
    // Local time as "%Y/%m/%d %H:%M:%S".
    std::function<std::string()> local_time;
    // Errors the tracer handed to the server has received so far (a run that adds any failed).
    std::function<uint64_t()> error_count;
    // Runs the WAVE/AIFF writer on the item (modal on the GUI thread). With `held`, a complete
    // file's claim is handed there uncommitted (it takes its name when the item has succeeded).
    std::function<AudioOutEnd(JobItem&, std::shared_ptr<HeldOutput>* held)> audio_out;
    // Why an output of the item cannot be written now ("" when every one can): asked before the
    // WAVE/AIFF file is written ahead of the others; unset: not asked.
    std::function<std::string(const JobItem&)> outputs_refused;
    // Creates a clip's own importer by class identifier.
    std::function<HRESULT(const GUID&, INolImp**)> create_importer;
    // Whether an importer class is registered (nothing is created); unset: not asked.
    std::function<bool(const GUID&)> importer_registered;
};

class EncodeRun {
  public:
    EncodeRun(JobItem& item, int use_key_frame, EncodeServices services);
    ~EncodeRun();
    EncodeRun(const EncodeRun&) = delete;
    EncodeRun& operator=(const EncodeRun&) = delete;

    // ---- GUI thread ----
    // The dialog is up: checks, prepares and starts the run (or ends at once).
    void Start();
    // Cancel: the run is stopped and ends as cancelled once the server says it stopped.
    void Cancel();
    // A click on the tray icon shows or hides the windows.
    void TrayClick();
    // The dialog goes away: frame rate restored, events unhooked. Also done by the destructor.
    void Destroy();

    bool Ended() const { return ended_; }
    // IDOK after a completed run, IDCANCEL after a stopped or failed one, 0 without output.
    int Result() const { return end_code_; }
    std::string Text(int id) const;
    int Bar(int id) const;
    bool CancelEnabled() const { return cancel_enabled_; }
    const std::string& Caption() const { return caption_; }
    const std::string& TrayTip() const { return tray_tip_; }
    int Visibility() const { return visibility_; }

    // Called on the GUI thread after a control (id) changed, the caption (0), or the
    // visibility (-1); and once when the dialog ends.
    std::function<void(int id)> on_change;
    std::function<void(int result)> on_end;

    // ---- engine threads (the server's events) ----
    HRESULT EncodingStarted(int cur_pass, int total_pass);
    HRESULT EncodingStopped();
    HRESULT GopEncoded(LONG encoded_frames, LONG encoded_fields, LONGLONG encoded_stream_size,
                       double cur_brate, double avg_brate, TimeCode last_time_code,
                       double qsv_avg_I, double qsv_avg_P, double qsv_avg_B, LONG closed_GOP);

    static constexpr int kRingSlots = 16;

  private:
    struct Figures {
        double cur_brate, avg_brate, q_i, q_p, q_b;
        int64_t stream_size;
        uint32_t last_tc;
        int32_t frames, fields, closed_gop, pass, total_work;
    };
    // One ring slot: every field an atomic, a sequence count tells a torn read.
    struct Slot {
        std::atomic<uint32_t> seq{0};
        std::array<std::atomic<uint64_t>, 12> words{};
        void Store(const Figures& f);
        Figures Load() const;
    };

    void PostStep(std::function<void()> step);
    HRESULT StartEncode(INolImp* importer, const std::u16string& source);
    // The server's Open; a failed opening is said once (see OpeningTrace).
    HRESULT OpenServer(NolParam* param, I32State* i32, BSTR src, BSTR dst00, BSTR dst01, BSTR dst1,
                       INolImp* importer, INolExp* exp0, INolExp* exp1);
    void Hook();
    void Unhook();
    void LogBlock(bool direct, const std::u16string& source);
    void OnStarted(int cur_pass, int total_pass);
    void OnProgress(int slot);
    void OnStopped();
    void ReportPerformance(const ProfileResult& r);
    // An SVCD stream of a run that succeeded gets its scan information through the server's
    // FinalizeSVCD, which also gives it its name; a failure fails the item.
    void FinishSvcdStream();
    void End(int code);
    void SetText(int id, std::string text);
    void SetBar(int id, int value);
    void Trace(int level, const std::string& text) const;
    void Error(const std::string& text) const;
    void Warning(const std::string& text) const;
    // The files at the names of the item's outputs other than its audio file, and whether a
    // file stands at the audio file's name.
    struct OutputState {
        std::vector<std::pair<uint64_t, uint64_t>> files;  // device and inode
        bool audio_existed = false;
        // The other outputs alone are compared: the audio file is the one being settled.
        bool operator==(const OutputState& o) const { return files == o.files; }
    };
    OutputState OtherOutputsNow() const;
    // The held audio file takes its name, stays apart or goes, as the item ended.
    int SettleAudioFile(int code);
    // After a cancelled run: where each kept prefix lies, and what a stream that took its name
    // holds (as notes, said with the end of the run).
    void TellKeptPrefixes();
    // A sentence of what the end of the run left where: all are said together, in one warning,
    // once every file has taken the name they give it.
    void Note(std::string text) { end_notes_.push_back(std::move(text)); }
    // What the run found that the person did not ask about (a file it passed by and left as it
    // was): written in the log and kept for the window's status line (TakeRunFindings), never a
    // box, so that a list run goes on to its next item unattended.
    void Finding(const std::string& text);
    void ShowWindows(int show);
    uint32_t Now() const { return services_.now ? services_.now() : 0; }

    JobItem& item_;
    const int use_key_frame_;
    EncodeServices services_;

    // Written by the GUI thread before the run starts, read by engine threads.
    int32_t item_frames_ = 0;
    double frame_rate_ = 1.0;
    uint32_t start_tick_ = 0;
    // Shared with engine threads.
    std::atomic<int> cur_pass_{-1};
    std::atomic<int> total_passes_{1};
    std::atomic<int32_t> total_work_{0};
    std::atomic<uint32_t> last_progress_tick_{0};
    std::atomic<uint32_t> ring_counter_{0};
    // The pictures and fields the engine's latest report counts (every report, shown or not):
    // at the end of a pass, what its stream holds.
    std::atomic<int32_t> coded_frames_{0};
    std::atomic<int32_t> coded_fields_{0};
    std::array<Slot, kRingSlots> ring_;

    // GUI thread only.
    int result_ = IDOK;  // IDCANCEL once cancelled
    bool cancelled_ = false;
    std::shared_ptr<HeldOutput> audio_claim_;  // a WAVE/AIFF file written before the video
    OutputState others_before_;                // the other outputs when the run started
    // How the item's outputs looked when the run started, for the claims taken later.
    std::shared_ptr<void> start_looks_;       // (LookAtOutputs)
    std::vector<std::string> end_notes_;      // see Note
    std::vector<std::string> video_written_;  // the video names a pass of the run wrote
    bool progress_shown_ = false;
    bool stopping_ = false;  // the server's stop is being handled
    bool ending_ = false;    // End has begun
    bool hooked_ = false;
    bool destroyed_ = false;
    bool opened_ = false;
    bool ended_ = false;
    int end_code_ = 0;
    uint64_t errors_at_start_ = 0;
    int visibility_ = kShow;
    bool cancel_enabled_ = false;
    std::string caption_;
    std::string tray_tip_;
    std::map<int, std::string> texts_;
    std::map<int, int> bars_;
    ComPtr<INolImp> direct_importer_;
    class Sink;
    ComPtr<Sink> sink_;
    DWORD cookie_ = 0;
    // Posted steps run only while the controller lives.
    std::shared_ptr<EncodeRun*> alive_;
};

}  // namespace lumo
