// Playback.h - the video player (`Cplayback`): plays the MPEG video elementary stream an item
// produced, with its WAVE sound when there is one, on the decoder board (PlaybackBoard.h). The
// window's requests follow a table of the player's states (RequestAction); a control thread
// feeds the board run by run (PlaybackFeed.h); the board's picture reports and the thread's
// messages reach the window through the GUI queue only.
// May call: the job model, INolVinfo, the board layer, the dialog model of platform/ui.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JobItem.h"
#include "NolInterfaces.h"
#include "PlaybackBoard.h"
#include "PlaybackFeed.h"
#include "TimecodeFields.h"
#include "platform/ui/dialog.h"

namespace clips {

// Player states; the names are those of the diagnostic lines.
enum PlayerState : int {
    kStateStop = 0,
    kStatePreload = 1,
    kStatePause = 2,
    kStatePlay = 3,
    kStateChase = 4,
    kStateChasePaused = 5,
    kStateSlow = 6,
    kStateFwd = 7,
    kStateFwd2 = 8,
    kStateBwd2 = 9,
};
const char* StateName(int state);

// What a request does while a feed run is going, by the player's state.
enum class RequestAction {
    kNothing,
    kSwitch,          // end the run and start one in `mode`
    kBoardPlay,       // board play; state PLAY
    kBoardPause,      // board pause; state PAUSE
    kBoardStep,       // board step one picture
    kBoardSlow,       // board slow; state SLOW
    kBoardPauseSlow,  // board pause, board slow; state SLOW
};
struct RequestReaction {
    RequestAction action = RequestAction::kNothing;
    int mode = -1;  // kSwitch: the mode of the next run
};
// The request (the mode a button asks for: PLAY, PAUSE, SLOW, CHASE, FWD, FWD2, BWD2) in a
// state (PAUSE .. BWD2); STOP and PRELOAD answer nothing except to CHASE.
RequestReaction ReactionTo(int request, int state);

// What the player needs of the application.
struct PlaybackServices {
    INolVinfo* vinfo = nullptr;
    BoardLog log;  // warnings (shown and logged) and traces of the application's tracer
};

// Option flags shared by every player of the process (kept in memory only; the control and
// board threads read them).
struct PlaybackOptions {
    std::atomic<bool> monitor_16_9{false};
    std::atomic<bool> genlock{false};
    std::atomic<bool> frame_still{false};
    std::atomic<bool> ire_setup{false};
    std::atomic<bool> stop_at_end{true};
    std::atomic<bool> stop_at_segment{false};
};
PlaybackOptions& SharedPlaybackOptions();

// The process-wide count of video information files the players opened.
int PlayersVinfoCount();

class Cplayback final : public nolui::DialogModel {
  public:
    enum : int {
        kPlay = 1563,
        kPauseStep = 1564,
        kGopPrev = 1565,
        kGopNext = 1566,
        kChase = 1567,
        kSlowLabel = 1568,
        kSlow = 1569,
        kSpeed = 1570,
        kBwd2 = 1571,
        kFwd = 1572,
        kFwd2 = 1573,
        kSegPrev = 1574,
        kSegNext = 1575,
        kIn = 1576,
        kOut = 1577,
        kCue = 1578,  // 1578-1581
        kCueJump = 1582,
        kGet = 1583,
        kPrv = 1584,  // 1584-1587
        kPrvJump = 1588,
        kName = 1589,
        kSet = 1590,
        kDelete = 1591,
        kPositions = 1592,
        kDelAll = 1593,
        kPosition = 1594,
        kStatus1 = 1595,
        kStatus2 = 1596,
        // Menu "&Option".
        kOpt16_9 = 10001,
        kOptGenlock = 10002,
        kOptFrameStill = 10003,
        kOptIre = 10004,
        kOptStopEnd = 10005,
        kOptStopSegment = 10006,
    };
    // Tooltips of the controls, and the keys that press the transport buttons.
    struct ControlText {
        int id;
        const char* tooltip;
        const char* keys;  // null: none
    };
    static const std::vector<ControlText>& ControlTexts();
    // Messages of the window; the Cue and Prv fields also take the timecode fields' messages
    // (step, query, set: analysis::kTimecodeAdd ..., wParam the field's first edit).
    static constexpr UINT kMsgOpened = 0x8190;
    static constexpr UINT kMsgRunStarted = 0x8191;
    static constexpr UINT kMsgRunEnded = 0x8192;
    static constexpr UINT kMsgThreadEnded = 0x8193;

    Cplayback(JobItem& item, PlaybackServices services);
    ~Cplayback() override;

    // Opens the information file, the stream, the sound and the board; false (nothing left open)
    // when the player cannot play.
    bool Open();

    // State for tests and the view.
    int State() const { return state_.load(); }
    int CommandMode() const { return command_.load(); }
    int PendingMode() const { return pending_.load(); }
    bool Running() const { return running_.load() != 0; }
    int CurrentPicture() const { return cur_idx_.load(); }
    int FrameCount() const { return frame_count_; }
    bool HasAudio() const { return audio_.IsOpen(); }
    const std::string& StreamPath() const { return video_.Path(); }
    const WaveHeader& Wave() const { return wave_; }
    // The size of the item's pictures (the board's output).
    int PictureWidth() const { return item_.ve_w; }
    int PictureHeight() const { return item_.ve_h; }
    // The "&Option" menu: a command toggles its flag (shared by every player) and acts on it.
    void MenuCommand(int id);
    static bool OptionChecked(int id);
    // Ends the player as its window's closing does (idempotent).
    void Shut();

  protected:
    void OnInit() override;
    void OnCommand(int id) override;
    void OnChange(int id) override;
    void OnSelection(int id) override;
    void OnMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;
    void OnDestroy() override;

  private:
    // Requests and moves.
    bool Accepting() const { return command_.load() == -1 && pending_.load() == -1; }
    void Request(int mode);
    void StartOrSwitch(int mode, int frame);
    void MoveTo(int index);
    void GoToTimecode(uint32_t tc);
    const analysis::TimecodeFields* Group(WPARAM first) const;
    void ShowStatus(const NolVInfoPic& pic);
    int SlowValue() const { return 19 - speed_pos_.load(); }
    static std::atomic<bool>* OptionFlag(int id);
    void ReadPositions();
    void WritePositions();

    // The control thread and its runs.
    void ThreadMain();
    void FeedRun(bool with_audio);
    void StartBoardAfterPreload(int mode);
    void Feed(int mode, bool with_audio);
    static void PictureCallback(void* context, int number);
    void OnPicture(int number);
    void ReleaseVinfo();
    void Warn(const std::string& text) const;
    void Trace(int level, const std::string& text) const;

    JobItem& item_;
    PlaybackServices services_;
    uint32_t start_tc_;
    bool opened_ = false;
    bool counted_vinfo_ = false;  // this player opened the information file
    bool shut_ = false;

    // Shared with the control thread and the board's thread.
    std::atomic<int> state_{-1};
    std::atomic<int> command_{-1};
    std::atomic<int> pending_{-1};
    std::atomic<int> running_{0};
    std::atomic<int> stop_{0};
    std::atomic<int> start_frame_{0};
    std::atomic<int> started_once_{0};
    std::atomic<int> cur_idx_{0};
    std::atomic<int> cur_dpy_{0};
    std::atomic<uint32_t> cur_tc_{0};
    std::atomic<int> speed_pos_{10};
    std::atomic<int> last_slider_{-1};
    std::atomic<int> last_number_{-1};  // the board's last picture number of this run
    int frame_count_ = 0;
    float scale_to_slider_ = 0;
    float scale_to_frame_ = 0;

    FeedFile video_;
    int64_t video_size_ = 0;
    FeedFile audio_;
    int64_t audio_size_ = 0;
    WaveHeader wave_;
    PictureMap map_;
    analysis::TimecodeFields cue_{kCue};
    analysis::TimecodeFields prv_{kPrv};

    std::thread thread_;
    std::mutex events_mutex_;
    std::condition_variable events_cv_;
    bool start_signal_ = false;
    bool quit_signal_ = false;
    // The board's picture reports (the feed waits for one while the board is full); stop_ is
    // also set under events_mutex_, so that a wait on events_cv_ sees it.
    std::atomic<uint64_t> reports_{0};
};

// Runs the player on an item the way the application's playback command does: 1 after the
// window was shown and closed, 0 when it could not open (nothing shown).
int PlaybackMain(HWND owner, JobItem& item, const PlaybackServices& services);

}  // namespace clips
