// The video player: opening, the request table, moves and named positions on the GUI thread;
// the feed runs on the control thread; the picture reports on the board's thread.
#include "Playback.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "PositionText.h"
#include "platform/com.h"
#include "platform/text.h"
#include "platform/ui/modal.h"

namespace clips {
namespace {

using nolui::ControlKind;

// The position slider has 500 steps whatever the length of the stream; Open derives the two
// factors that convert between steps and frames.
constexpr int kSliderRange = 500;
// Starting size of the feed's picture buffer, which grows when a longer picture comes.
constexpr size_t kFirstBuffer = 256 * 1024;
// Once more than this many bytes of pictures are with the board in a run, the feed starts the
// board.
constexpr int64_t kPreload = 512 * 1024;
constexpr int64_t kLargestPicture = 0x400000;  // the board's video buffer
constexpr size_t kAudioBuffer = 1 << 20;
// Bytes of sound read per picture when playing at normal order; what the board does not take is
// offered again with the next picture.
constexpr int kAudioStep = 10000;
// The fast modes send only this short piece from each shown picture's own position, and drop what
// the board does not take.
constexpr int kAudioFastStep = 2000;

// Counts the players that opened the information file themselves. A player that finds it open
// while the count is above zero uses it without adding to the count.
std::atomic<int> vinfo_count{0};

// No file of that name (a name whose presence cannot be learnt is left to the server).
bool Missing(const std::string& file) {
    // The overload with an error code does not throw. It also returns false when the lookup itself
    // fails, so ec has to be checked to tell "not there" from "could not find out".
    std::error_code ec;
    return file.empty() || (!std::filesystem::exists(std::filesystem::path(file), ec) && !ec);
}

// Requests by the mode they ask for, in the order of the table's rows.
constexpr int kRequests[] = {kStatePlay, kStatePause, kStateSlow, kStateChase,
                             kStateFwd,  kStateFwd2,  kStateBwd2};
// States of the table's columns.
constexpr int kColumns[] = {kStatePause, kStatePlay, kStateChasePaused, kStateSlow,
                            kStateFwd,   kStateFwd2, kStateBwd2};

using A = RequestAction;
// A reaction that ends the current run and feeds again in the given mode, from the current
// picture.
constexpr RequestReaction S(int mode) { return {A::kSwitch, mode}; }
// A reaction the board carries out within the current run; -1 stands for no mode, as nothing is
// restarted.
constexpr RequestReaction D(A action) { return {action, -1}; }
constexpr RequestReaction N{A::kNothing, -1};

// Rows: the requests; columns: PAUSE, PLAY, CHASE-PAUSED, SLOW, FWD, FWD2, BWD2.
constexpr RequestReaction kTable[7][7] = {
    // Play
    {D(A::kBoardPlay), N, S(kStatePlay), D(A::kBoardPlay), S(kStatePlay), S(kStatePlay),
     S(kStatePlay)},
    // Pause
    {D(A::kBoardStep), D(A::kBoardPause), D(A::kBoardPause), D(A::kBoardPause), S(kStatePause),
     S(kStatePause), S(kStatePause)},
    // Slow
    {D(A::kBoardSlow), D(A::kBoardPauseSlow), D(A::kBoardPauseSlow), D(A::kBoardSlow),
     S(kStateSlow), S(kStateSlow), S(kStateSlow)},
    // Chase
    {S(kStateChase), S(kStateChase), S(kStateChase), S(kStateChase), S(kStateChase), S(kStateChase),
     S(kStateChase)},
    // FWD
    {S(kStateFwd), S(kStateFwd), S(kStateFwd), S(kStateFwd), N, S(kStateFwd), S(kStateFwd)},
    // FWD2
    {S(kStateFwd2), S(kStateFwd2), S(kStateFwd2), S(kStateFwd2), S(kStateFwd2), N, S(kStateFwd2)},
    // BWD2
    {S(kStateBwd2), S(kStateBwd2), S(kStateBwd2), S(kStateBwd2), S(kStateBwd2), S(kStateBwd2), N},
};

// Position of value in the list, or -1 when it is not there; ReactionTo uses it to find table rows
// and columns.
int IndexIn(const int* list, size_t n, int value) {
    for (size_t i = 0; i < n; ++i)
        if (list[i] == value) return int(i);
    return -1;
}

// The modes that leave pictures out. The feed numbers their pictures by a plain count and gives
// them short pieces of sound.
bool FastMode(int mode) { return mode == kStateFwd || mode == kStateFwd2 || mode == kStateBwd2; }

std::u16string Text16(const char* s) { return Utf8ToUtf16(s); }

// The zero-padded timecode comes first, so comparing lines as plain strings orders them by time:
// "00:01:10:00  b" sorts before "00:02:00:00  a". ReadPositions and the Set command rely on this,
// and ParseNamedPosition reads the line back.
std::u16string PositionLine(uint32_t tc, const std::u16string& name) {
    char head[32];
    std::snprintf(head, sizeof head, "%02d:%02d:%02d:%02d  ", TcHours(tc), TcMinutes(tc),
                  TcSeconds(tc), TcFrames(tc));
    return Text16(head) + name;
}

}  // namespace

const char* StateName(int state) {
    static constexpr const char* kNames[] = {"STOP",         "PRELOAD", "PAUSE", "PLAY", "CHASE",
                                             "CHASE-PAUSED", "SLOW",    "FWD",   "FWD2", "BWD2"};
    return state >= 0 && state < 10 ? kNames[state] : "???";
}

// Looks up what a request does in a given state. Pause while paused gives kBoardStep, for example,
// while Play during FWD restarts the feed in PLAY. An unknown request does nothing; a state
// without a column, such as PRELOAD, reacts to Chase alone.
RequestReaction ReactionTo(int request, int state) {
    const int row = IndexIn(kRequests, std::size(kRequests), request);
    if (row < 0) return N;
    const int column = IndexIn(kColumns, std::size(kColumns), state);
    if (column < 0) return request == kStateChase ? S(kStateChase) : N;
    return kTable[row][column];
}

// Each entry holds a control, its tip and the shortcut named in that tip, or nullptr where the tip
// names none. The list is built on the first call and shared afterwards.
const std::vector<Cplayback::ControlText>& Cplayback::ControlTexts() {
    static const std::vector<ControlText> texts = {
        {kPlay, "Play (Ctrl+Space)", "Ctrl+Space"},
        {kPauseStep, "Move to next frame (Ctrl+Right)", "Ctrl+Right"},
        {kGopPrev, "Move to previous GOP (Ctrl+Left)", "Ctrl+Left"},
        {kGopNext, "Move to next GOP (Ctrl+Shift+Right)", "Ctrl+Shift+Right"},
        {kChase, "Chase (Ctrl+Alt+Space)", "Ctrl+Alt+Space"},
        {kSlow, "Slow play (Ctrl+Shift+Space)", "Ctrl+Shift+Space"},
        {kSpeed, "Speed Shift", nullptr},
        {kBwd2, "Fast Fast Backward", nullptr},
        {kFwd, "Fast Forward", nullptr},
        {kFwd2, "Fast Fast Forward", nullptr},
        {kSegPrev, "Move to previous segment (Ctrl+Up)", "Ctrl+Up"},
        {kSegNext, "Move to next segment (Ctrl+Down)", "Ctrl+Down"},
        {kIn, "Move to In (Ctrl+Shift+Up)", "Ctrl+Shift+Up"},
        {kOut, "Move to Out (Ctrl+Shift+Down)", "Ctrl+Shift+Down"},
        {kCueJump, "Jump", nullptr},
        {kGet, "Get", nullptr},
        {kPrvJump, "Jump back", nullptr},
        {kName, "Enter a name for the current position", nullptr},
        {kSet, "Save current position", nullptr},
        {kDelete, "Delete current position", nullptr},
        {kPositions, "List of saved positions", nullptr},
        {kDelAll, "Clear list", nullptr},
        {kPosition, "Move current position", nullptr},
    };
    return texts;
}

// One set of options serves every player of the process. The flags are atomic because the menu
// changes them on the GUI thread while the feed and the picture reports read them on their own
// threads.
PlaybackOptions& SharedPlaybackOptions() {
    static PlaybackOptions options;
    return options;
}

int PlayersVinfoCount() { return vinfo_count.load(); }

// ---- Construction, opening, closing ----

Cplayback::Cplayback(JobItem& item, PlaybackServices services)
    : nolui::DialogModel(u"Video player"),
      item_(item),
      services_(std::move(services)),
      start_tc_(TimeCodeToWord(item.xe_TCi)) {
    struct Button {
        int id;
        const char16_t* text;
        const char* icon;
    };
    static constexpr Button kButtons[] = {
        {kPlay, u">", "play"},         {kPauseStep, u"||", "pause"}, {kGopPrev, u"<", nullptr},
        {kGopNext, u">", nullptr},     {kChase, u">", "chase"},      {kSlow, u">", "play"},
        {kBwd2, u"<<<", "bwd2"},       {kFwd, u">>", "fwd"},         {kFwd2, u">>>", "fwd2"},
        {kSegPrev, u"<", nullptr},     {kSegNext, u">", nullptr},    {kIn, u"|<=", "in"},
        {kOut, u"=>|", "out"},         {kCueJump, u"Cue", "cue"},    {kGet, u"<=", "get"},
        {kPrvJump, u"Cue", "cue"},     {kSet, u"Set", nullptr},      {kDelete, u"Delete", nullptr},
        {kDelAll, u"Del all", nullptr}};
    for (const Button& b : kButtons) {
        // An entry with an icon name becomes an icon button and keeps its text as well; nullptr
        // makes a plain push button.
        auto& c = Add(b.id, b.icon ? ControlKind::kIconButton : ControlKind::kPushButton, b.text);
        if (b.icon) c.icon = b.icon;
    }
    Add(kSlowLabel, ControlKind::kStaticText, u"1/10");
    // The slider stands for slow speeds of 1/(20 - pos), so its middle position 10 matches the
    // label "1/10" set above.
    auto& speed = Add(kSpeed, ControlKind::kSlider);
    speed.min = 0;
    speed.max = 19;
    speed.pos = 10;
    // Each timecode is four two-digit fields with consecutive ids, counted from kCue and kPrv. The
    // user can edit the cue; the jump-back timecode is read-only because MoveTo fills it.
    for (int i = 0; i < 4; ++i) {
        Add(kCue + i, ControlKind::kNumberEdit, u"00").limit = 2;
        auto& prv = Add(kPrv + i, ControlKind::kNumberEdit, u"00");
        prv.limit = 2;
        prv.read_only = true;
    }
    Add(kName, ControlKind::kEditText).limit = 63;
    Add(kPositions, ControlKind::kComboBox);
    auto& position = Add(kPosition, ControlKind::kSlider);
    position.min = 0;
    position.max = kSliderRange;
    Add(kStatus1, ControlKind::kStaticText);
    Add(kStatus2, ControlKind::kStaticText);
    Add(IDOK, ControlKind::kPushButton, u"OK");
    Add(IDCANCEL, ControlKind::kPushButton, u"Close");
}

// Covers a player whose dialog was not run or whose Open failed; after OnDestroy this does
// nothing, as Shut works once.
Cplayback::~Cplayback() { Shut(); }

void Cplayback::Warn(const std::string& text) const {
    if (services_.log.warning) services_.log.warning(text);
}
void Cplayback::Trace(int level, const std::string& text) const {
    if (services_.log.trace) services_.log.trace(level, text);
}

// Gets everything ready in order: information file, video stream, optional sound, then the board.
// A false return after the information file was opened goes through fail, which gives that file
// and the streams back. OnInit starts the control thread only when this has set opened_.
bool Cplayback::Open() {
    INolVinfo* vinfo = services_.vinfo;
    if (!vinfo) return false;
    // The information file: a file this process's players opened is used as it is; one left
    // open by anything else may be another item's, so this item's own file is opened instead.
    if (vinfo->VinfoOpened() != S_OK || vinfo_count.load() == 0) {
        // Open but with a count of zero means that no player opened it, so it is closed before
        // this item's file takes its place.
        if (vinfo->VinfoOpened() == S_OK) vinfo->VinfoClose();
        HRESULT hr = vinfo->VinfoInit(&item_);
        const std::string file = Utf16ToUtf8(item_.vi_filename);
        if (SUCCEEDED(hr) && Missing(file)) {
            // Said in words, in one box, before the server is asked to open it (the server
            // reports a file it cannot open with its system code).
            if (vinfo->VinfoOpened() == S_OK) vinfo->VinfoClose();
            Warn((file.empty() ? std::string("The item names no video information file.")
                               : "The video information file \"" + file + "\" does not exist.") +
                 "\n\nMPEG playback needs it. Encode the item first with its video information "
                 "file written (\"Video information file\" ticked in the item's settings), then "
                 "play it.");
            return false;
        }
        if (SUCCEEDED(hr)) {
            Bstr path(std::u16string_view(item_.vi_filename));
            hr = vinfo->VinfoOpen(&item_, path.get());
        }
        // A failed VinfoInit skips the opening and ends here too, so both failures give the user
        // the same advice.
        if (FAILED(hr)) {
            // The server has said which file did not open; this says what to do about it.
            Warn("MPEG playback needs the item's video information file (" +
                 Utf16ToUtf8(item_.vi_filename) +
                 "). Encode the item first with its video information file written (\"Video "
                 "information file\" ticked in the item's settings), then play it.");
            return false;
        }
        // Marks this player as one that must give its count back. ReleaseVinfo does nothing for a
        // player that found the file already open.
        counted_vinfo_ = true;
        Trace(3, "vinfo_ref_cnt++ ==> " + std::to_string(++vinfo_count) + "\n");
    }
    // The stream: the output written last.
    FeedFile first, second;
    first.Open(Utf16ToUtf8(item_.vid_file0));
    second.Open(Utf16ToUtf8(item_.vid_file1));
    // The second file wins only when it is strictly newer or the first did not open; with equal
    // write times the first is used. If neither opened, video_ stays closed and the check below
    // fails.
    if (second.IsOpen() && (!first.IsOpen() || second.WriteTime() > first.WriteTime()))
        video_.Swap(second);
    else
        video_.Swap(first);
    // Gives back the information file and closes both streams, so that each later failure can
    // leave with a single statement.
    auto fail = [this] {
        ReleaseVinfo();
        video_.Close();
        audio_.Close();
        return false;
    };
    if (!video_.IsOpen()) return fail();
    int frames = -1;
    {
        Bstr path(Utf8ToUtf16(video_.Path()));
        // A count of zero or less is refused here because the scale factors below divide by it.
        if (FAILED(vinfo->VinfoCheckVideoES(path.get(), &frames)) || frames <= 0) return fail();
    }
    frame_count_ = frames;
    // With 1,000 frames the factors are 0.5 and 2: frame 500 shows at slider step 250, and step
    // 250 leads back to frame 500.
    scale_to_slider_ = float(kSliderRange) / float(frames);
    scale_to_frame_ = float(frames) / float(kSliderRange);
    // No slider step is -1, so the first picture reported sets the slider.
    last_slider_ = -1;
    video_size_ = video_.Size();
    if (video_size_ < 0) {
        Warn("GetFileSize failed: 0x80004005");
        return fail();
    }
    // The sound, when there is a readable 16-bit PCM WAVE file.
    if (audio_.Open(Utf16ToUtf8(item_.aud_file))) {
        audio_size_ = audio_.Size();
        std::string why;
        const FeedFile& file = audio_;
        if (audio_size_ < 0 ||
            !ReadWaveHeader([&file](int64_t o, void* d, size_t n) { return file.ReadAt(o, d, n); },
                            audio_size_, wave_, why)) {
            if (!why.empty()) Trace(1, why);
            audio_.Close();
        }
    }
    const PlaybackOptions& o = SharedPlaybackOptions();
    const int height = int(item_.ve_h);
    // Zero means success for both calls. The board keeps this object as the context of its picture
    // reports, so the player has to stay in place until Shut stops the board.
    if (StradisOpenCard(height, services_.log) != 0 ||
        StradisStart(height, o.genlock, o.monitor_16_9, o.ire_setup, audio_.IsOpen(),
                     &Cplayback::PictureCallback, this, services_.log) != 0)
        return fail();
    StradisSetFieldStill(o.frame_still);
    opened_ = true;
    return true;
}

// Gives back this player's count once, however often it is called, and closes the information file
// with the last count.
void Cplayback::ReleaseVinfo() {
    INolVinfo* vinfo = services_.vinfo;
    if (!vinfo || !counted_vinfo_) return;
    counted_vinfo_ = false;
    // Something else has closed the file already. The count goes to zero so that the next Open
    // opens its own file instead of relying on this one.
    if (vinfo->VinfoOpened() != S_OK) {
        vinfo_count = 0;
        return;
    }
    const int left = --vinfo_count;
    Trace(3, "vinfo_ref_cnt-- ==> " + std::to_string(left) + "\n");
    if (left <= 0) {
        vinfo_count = 0;
        vinfo->VinfoClose();
    }
}

// Takes the player down once; both OnDestroy and the destructor call it. The order matters: the
// thread ends before its files close, and the board stops before the information file goes,
// because the picture reports still look pictures up in it.
void Cplayback::Shut() {
    if (shut_) return;
    shut_ = true;
    if (thread_.joinable()) {
        {
            // stop_ ends the feed and quit_signal_ ends the thread's outer loop. Setting them
            // under the lock keeps the thread from checking its condition just before the change
            // and then sleeping through the notification.
            std::lock_guard lock(events_mutex_);
            stop_ = 1;
            quit_signal_ = true;
        }
        events_cv_.notify_all();
        std::fputs("waiting...", stdout);
        // The thread ends before the files it reads are closed.
        thread_.join();
        std::fputs("done.\n", stdout);
    }
    video_.Close();
    audio_.Close();
    if (opened_) StradisStop();
    opened_ = false;
    ReleaseVinfo();
}

void Cplayback::OnDestroy() {
    // The positions live in the list control while the dialog is open, so they are copied to the
    // item here, whichever button closed it.
    WritePositions();
    Shut();
}

// ---- Window ----

void Cplayback::OnInit() {
    SetPos(kSpeed, 10);
    SetText(kSlowLabel, u"1/10");
    // -1 means no state, no mode to run and no mode waiting.
    state_ = -1;
    command_ = -1;
    pending_ = -1;
    // The thread only waits at first; the first run comes from kMsgOpened, posted below, which
    // moves to the item's start timecode.
    if (opened_ && !thread_.joinable()) thread_ = std::thread([this] { ThreadMain(); });
    ReadPositions();
    cue_.Show(*this, start_tc_);
    Target().Post(kMsgOpened);
}

// Timecode messages name a group by the id of its first field. Any other id gives nullptr, and the
// message is then ignored.
const analysis::TimecodeFields* Cplayback::Group(WPARAM first) const {
    if (first == WPARAM(kCue)) return &cue_;
    if (first == WPARAM(kPrv)) return &prv_;
    return nullptr;
}

void Cplayback::OnMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case analysis::kTimecodeAdd:
            // Each byte of the step is added to its field, then carried through the item's
            // frame rate.
            if (const auto* group = Group(wparam)) {
                const uint32_t tc = group->Value(*this);
                const uint32_t step = uint32_t(lparam);
                // Without a frame rate converter the timecode is shown again unchanged.
                group->Show(*this, item_.cur_conv ? item_.cur_conv->Add(tc, step) : tc);
            }
            break;
        case analysis::kTimecodeQuery:
            // lparam carries the address of the sender's 32-bit timecode; a null address is
            // skipped.
            if (const auto* group = Group(wparam); group && lparam)
                *reinterpret_cast<uint32_t*>(lparam) = group->Value(*this);
            break;
        case analysis::kTimecodeSet:
            if (const auto* group = Group(wparam)) {
                group->Show(*this, uint32_t(lparam));
                // Setting the cue also moves the player there; setting the jump-back timecode only
                // shows it.
                if (group == &cue_) GoToTimecode(uint32_t(lparam));
            }
            break;
        case kMsgOpened:
            GoToTimecode(start_tc_);
            break;
        case kMsgRunEnded: {
            // ThreadMain has already moved the waiting mode into command_. A real mode starts the
            // next run from start_frame_; -1 and the states that cannot be asked for as a mode
            // leave the player idle.
            const int mode = command_.load();
            if (mode == -1 || mode == kStateStop || mode == kStatePreload ||
                mode == kStateChasePaused) {
                command_ = -1;
                break;
            }
            // Cleared before the start signal, as a feed that finds stop_ set ends its loop at
            // once.
            stop_ = 0;
            {
                std::lock_guard lock(events_mutex_);
                start_signal_ = true;
            }
            events_cv_.notify_all();
            break;
        }
        case kMsgThreadEnded:
            EndDialog(IDOK);
            break;
        default:
            break;
    }
}

// Starts a run when none is going. Otherwise it leaves the mode in pending_ and stops the current
// run: ThreadMain then moves pending_ to command_ and posts kMsgRunEnded, and OnMessage signals
// the start. Requests made while a run is still ending overwrite each other, so the last one
// counts.
void Cplayback::StartOrSwitch(int mode, int frame) {
    start_frame_ = frame;
    if (!running_.load()) {
        command_ = mode;
        stop_ = 0;
        {
            std::lock_guard lock(events_mutex_);
            start_signal_ = true;
        }
        events_cv_.notify_all();
    } else {
        pending_ = mode;
        {
            std::lock_guard lock(events_mutex_);
            // Set under the lock because the feed may be about to sleep on this condition;
            // otherwise the wake-up could be lost.
            stop_ = 1;
        }
        events_cv_.notify_all();
    }
}

// Handles a transport button. With no run going it starts one at the current picture; during a run
// the reaction table decides between a board command and a new run.
void Cplayback::Request(int mode) {
    if (!Accepting()) return;
    const int state = state_.load();
    if (!running_.load()) {
        StartOrSwitch(mode, cur_idx_.load());
        return;
    }
    if ((state == kStateStop || state == kStatePreload) && mode != kStateChase) {
        std::printf("request %s in %s\n", StateName(mode), StateName(state));
        return;
    }
    const RequestReaction r = ReactionTo(mode, state);
    switch (r.action) {
        case A::kNothing:
            break;
        case A::kSwitch:
            StartOrSwitch(r.mode, cur_idx_.load());
            break;
        case A::kBoardPlay:
            // The board changes speed on the pictures it already has and the feed goes on, so the
            // new state is recorded here instead of by a new run.
            StradisCommand(BoardCommand::kPlay);
            state_ = kStatePlay;
            command_ = -1;
            break;
        case A::kBoardPause:
            StradisCommand(BoardCommand::kPause);
            state_ = kStatePause;
            command_ = -1;
            break;
        case A::kBoardStep:
            // The state stays PAUSE, so pressing the button again steps one more picture.
            StradisCommand(BoardCommand::kStep);
            break;
        case A::kBoardSlow:
            StradisCommand(BoardCommand::kSlow, SlowValue());
            state_ = kStateSlow;
            command_ = -1;
            break;
        case A::kBoardPauseSlow:
            // Used from PLAY and CHASE-PAUSED, where the board is paused before slow play begins;
            // from PAUSE and SLOW the table sends the slow command alone.
            StradisCommand(BoardCommand::kPause);
            StradisCommand(BoardCommand::kSlow, SlowValue());
            state_ = kStateSlow;
            command_ = -1;
            break;
    }
}

// Moves by starting a new run at the index, since what the board holds belongs to the old
// position. An index out of range is ignored, which lets callers pass on a -1 from a failed
// lookup.
void Cplayback::MoveTo(int index) {
    if (index < 0 || index >= frame_count_ || !Accepting()) return;
    // Remembers where the player was, so that the jump-back button can return there.
    prv_.Show(*this, cur_tc_.load());
    const int state = state_.load();
    // Playing goes on after a move, and slow play stays slow. The fast modes fall back to PLAY,
    // and any other state ends in PAUSE.
    int mode = kStatePause;
    if (state == kStatePlay || FastMode(state)) mode = kStatePlay;
    if (state == kStateSlow) mode = kStateSlow;
    StartOrSwitch(mode, index);
}

void Cplayback::GoToTimecode(uint32_t tc) {
    if (!Accepting() || !services_.vinfo) return;
    int index = -1;
    if (FAILED(services_.vinfo->VinfoSearchTcGop(TimeCodeFromWord(tc), &index))) return;
    if (index >= 0 && index < frame_count_) MoveTo(index);
}

void Cplayback::ShowStatus(const NolVInfoPic& p) {
    // The rate for the elapsed time follows from the picture height: more than 480 lines count as
    // 25 frames a second, others as 30.
    const int fps = item_.ve_h > 480 ? 25 : 30;
    // Two fields make a frame, and the odd bit is shown after the point. At 25 frames, field 3001
    // is frame 1500 plus one field, shown as ".1" and 00:01:00:00 elapsed.
    const int frames = p.field_idx_dpy / 2;
    const uint32_t tc = TimeCodeToWord(p.tc);
    char line[160];
    std::snprintf(line, sizeof line,
                  "  TC %02d:%02d:%02d:%02d.%d  Elapsed %02d:%02d:%02d:%02d #%-6d  ", TcHours(tc),
                  TcMinutes(tc), TcSeconds(tc), TcFrames(tc), p.field_idx_dpy & 1,
                  frames / fps / 3600, frames / fps / 60 % 60, frames / fps % 60, frames % fps,
                  p.frame_idx_dpy);
    SetText(kStatus1, Text16(line));
    const char* type = p.type == 1 ? "I" : p.type == 2 ? "P" : p.type == 3 ? "B" : "-";
    // Names the place in a 3:2 pulldown from the field count and the parity of the first field.
    // Pictures at fields 0, 2, 5 and 7 showing 2, 3, 2 and 3 fields give A, B, C and D.
    const char* cadence = p.field_cnt > 2 ? ((p.field_idx_dpy & 1) ? "   D" : " B  ")
                                          : ((p.field_idx_dpy & 1) ? "  C " : "A   ");
    std::snprintf(line, sizeof line, "  %s  %s  %s  %s", type, p.chapter ? "Segment" : "       ",
                  p.progressive_frame ? "Progressive" : "Interlaced ", cadence);
    SetText(kStatus2, Text16(line));
}

void Cplayback::OnCommand(int id) {
    INolVinfo* vinfo = services_.vinfo;
    // Takes one of the server's rules that map the current index to another, and moves there; when
    // the rule fails the player stays where it is.
    auto navigate = [&](HRESULT (STDMETHODCALLTYPE INolVinfo::*rule)(int, int*)) {
        int to = -1;
        if (vinfo && SUCCEEDED((vinfo->*rule)(cur_idx_.load(), &to))) MoveTo(to);
    };
    switch (id) {
        case kPlay:
            Request(kStatePlay);
            break;
        case kPauseStep:
            Request(kStatePause);
            break;
        case kSlow:
            Request(kStateSlow);
            break;
        case kChase:
            Request(kStateChase);
            break;
        case kFwd:
            Request(kStateFwd);
            break;
        case kFwd2:
            Request(kStateFwd2);
            break;
        case kBwd2:
            Request(kStateBwd2);
            break;
        case kGopPrev:
            navigate(&INolVinfo::VinfoFrameIdxGopPrev);
            break;
        case kGopNext:
            navigate(&INolVinfo::VinfoFrameIdxGopNext);
            break;
        case kSegPrev:
            navigate(&INolVinfo::VinfoFrameIdxSegPrev);
            break;
        case kSegNext:
            navigate(&INolVinfo::VinfoFrameIdxSegNext);
            break;
        case kIn:
            MoveTo(0);
            break;
        case kOut: {
            int top = -1;
            if (vinfo && SUCCEEDED(vinfo->VinfoFrameIdxGopTop(frame_count_ - 1, &top))) MoveTo(top);
            break;
        }
        case kCueJump:
            GoToTimecode(cue_.Value(*this));
            break;
        case kPrvJump:
            GoToTimecode(prv_.Value(*this));
            break;
        case kSet: {
            // The item's own end timecode stands in when the current picture cannot be looked up.
            uint32_t tc = TimeCodeToWord(item_.xe_TCo);
            const int idx = std::max(0, cur_idx_.load());
            NolVInfoPic pic{};
            if (idx < frame_count_ && vinfo && SUCCEEDED(vinfo->VinfoPicGet(idx, &pic)))
                tc = TimeCodeToWord(pic.tc);
            std::vector<std::pair<std::u16string, intptr_t>> rows;
            // The line goes before the first one that is not smaller, which keeps the list in time
            // order; a duplicate is inserted before its equal.
            const std::u16string line = PositionLine(tc, Text(kName));
            int at = 0;
            while (at < int(RowCount(kPositions)) && RowText(kPositions, at) < line) ++at;
            std::vector<nolui::ControlRow> all = Control(kPositions).rows;
            all.insert(all.begin() + at, nolui::ControlRow{{line}, 0, false});
            SetRows(kPositions, all);
            SetSelection(kPositions, at);
            break;
        }
        case kDelete: {
            const int sel = Selection(kPositions);
            if (sel < 0) break;
            RemoveRow(kPositions, sel);
            const int n = int(RowCount(kPositions));
            // Selects the row that moved up into the gap, or the new last row: after deleting row
            // 4 of five, min(4, 3) selects row 3. An empty list has no selection.
            SetSelection(kPositions, n == 0 ? -1 : std::min(sel, n - 1));
            break;
        }
        case kDelAll:
            ClearRows(kPositions);
            break;
        case IDOK:
        case IDCANCEL:
            // Both buttons end the dialog with the same result.
            EndDialog(IDOK);
            break;
        default:
            break;
    }
}

// Maps a menu command to its shared flag; nullptr tells the callers that the command is not an
// option.
std::atomic<bool>* Cplayback::OptionFlag(int id) {
    PlaybackOptions& o = SharedPlaybackOptions();
    switch (id) {
        case kOpt16_9:
            return &o.monitor_16_9;
        case kOptGenlock:
            return &o.genlock;
        case kOptFrameStill:
            return &o.frame_still;
        case kOptIre:
            return &o.ire_setup;
        case kOptStopEnd:
            return &o.stop_at_end;
        case kOptStopSegment:
            return &o.stop_at_segment;
        default:
            return nullptr;
    }
}

bool Cplayback::OptionChecked(int id) {
    const std::atomic<bool>* flag = OptionFlag(id);
    return flag && flag->load();
}

void Cplayback::MenuCommand(int id) {
    std::atomic<bool>* flag = OptionFlag(id);
    if (!flag) return;
    *flag = !flag->load();
    const PlaybackOptions& o = SharedPlaybackOptions();
    if (id == kOptFrameStill) {
        StradisSetFieldStill(o.frame_still);
        return;
    }
    // These two are read at each picture report, so the new value works without a restart.
    if (id == kOptStopEnd || id == kOptStopSegment) return;
    if (!Accepting()) return;
    // The remaining options reach the board only through StradisStart. Setting started_once_ makes
    // the next run reset and restart the board even if no run has been made yet, and the player
    // then pauses at the current picture.
    started_once_ = 1;
    StartOrSwitch(kStatePause, cur_idx_.load());
}

void Cplayback::OnChange(int id) {
    if (id == kSpeed) {
        const int pos = Pos(kSpeed);
        speed_pos_ = pos;
        // Position 19 reads "1/1", 10 reads "1/10" and 0 reads "1/20".
        SetText(kSlowLabel, Text16(("1/" + std::to_string(20 - pos)).c_str()));
        const int state = state_.load();
        // Moving the speed slider during these modes goes over to slow play at the new speed. When
        // paused, only the label and the stored speed change.
        if (running_.load() && (state == kStatePlay || state == kStateSlow || state == kStateFwd ||
                                state == kStateFwd2))
            Request(kStateSlow);
        return;
    }
    if (id == kPosition) {
        const int pos = Pos(kPosition);
        // OnPicture stores the step in last_slider_ before it moves the slider, so a change with
        // the same value comes from the picture shown and must not start a move.
        if (pos == last_slider_.load() || !services_.vinfo) return;
        // The far end needs the clamp: with 1,000 frames step 500 gives 1000, one past the last
        // index, and becomes 999.
        int index = std::clamp(int(float(pos) * scale_to_frame_), 0, frame_count_ - 1);
        NolVInfoPic pic{};
        if (FAILED(services_.vinfo->VinfoPicGet(index, &pic))) return;
        // A picture without a forced GOP header is replaced by the index the server gives for the
        // GOP before it, so dragging lands on GOP starts.
        if (!pic.force_gop_hdr) {
            int top = -1;
            if (FAILED(services_.vinfo->VinfoFrameIdxGopPrev(index, &top))) return;
            index = top;
            if (FAILED(services_.vinfo->VinfoPicGet(index, &pic))) return;
        }
        // Shown at once, because the board reports the picture only after the new run has
        // preloaded.
        ShowStatus(pic);
        MoveTo(index);
        return;
    }
    cue_.Changed(*this, id);
}

void Cplayback::OnSelection(int id) {
    if (id != kPositions) return;
    // A row that does not parse as a position moves nothing.
    const auto p = ParseNamedPosition(RowText(kPositions, Selection(kPositions)));
    if (p) GoToTimecode(p->tc);
}

void Cplayback::ReadPositions() {
    std::vector<std::u16string> lines;
    // The count comes from the item, so it is limited before it is used to index the array.
    const int n = std::clamp(item_.ve_pos_cnt, 0, kSavedPositionCount);
    for (int i = 0; i < n; ++i) {
        const SavedPosition& s = item_.ve_pos[i];
        // A name that fills its array has no terminator; the search then ends at the array's end.
        std::u16string name(s.name, std::find(s.name, s.name + kSavedPositionNameChars, u'\0'));
        lines.push_back(PositionLine(TimeCodeToWord(s.tc), name));
    }
    std::sort(lines.begin(), lines.end());
    SetItems(kPositions, lines);
}

// Writes the rows back in display order, which is time order. Rows that do not parse are skipped
// without using a place, and writing ends when the item's table is full.
void Cplayback::WritePositions() {
    int count = 0;
    for (size_t row = 0; row < RowCount(kPositions) && count < kSavedPositionCount; ++row) {
        const auto p = ParseNamedPosition(RowText(kPositions, int(row)));
        if (!p) continue;
        SavedPosition& s = item_.ve_pos[count++];
        // Clearing first and cutting the name one character short leaves a terminator, and no rest
        // of an older name.
        std::fill(std::begin(s.name), std::end(s.name), u'\0');
        const std::u16string name = CutName(p->name, kSavedPositionNameChars - 1);
        std::copy(name.begin(), name.end(), s.name);
        s.tc = TimeCodeFromWord(p->tc);
    }
    item_.ve_pos_cnt = count;
}

// ---- Control thread ----

void Cplayback::ThreadMain() {
    pthread_setname_np(pthread_self(), "video player");
    const nolui::DialogTarget target = Target();
    while (true) {
        {
            std::unique_lock lock(events_mutex_);
            events_cv_.wait(lock, [&] { return start_signal_ || quit_signal_; });
            // Quit is tested before the start signal is used, so a start that was signalled
            // together with closing does not begin another run.
            if (quit_signal_) break;
            start_signal_ = false;
        }
        target.Post(kMsgRunStarted);
        running_ = 1;
        FeedRun(audio_.IsOpen());
        // From here StartOrSwitch signals a start directly instead of leaving a mode in pending_.
        // The waiting mode is handed over before the message is posted, because OnMessage reads it
        // from command_.
        running_ = 0;
        command_ = pending_.load();
        pending_ = -1;
        target.Post(kMsgRunEnded);
    }
    target.Post(kMsgThreadEnded);
}

// Sets the board going once it holds enough pictures and records the state Request will see. Pause
// and Chase both start it held and differ only in the state; PLAY and the fast modes start with
// plain play and keep their mode as the state.
void Cplayback::StartBoardAfterPreload(int mode) {
    switch (mode) {
        case kStatePause:
            StradisCommand(BoardCommand::kStartHeld);
            state_ = kStatePause;
            break;
        case kStateChase:
            StradisCommand(BoardCommand::kStartHeld);
            state_ = kStateChasePaused;
            break;
        case kStateSlow:
            StradisCommand(BoardCommand::kSlow, SlowValue());
            state_ = kStateSlow;
            break;
        default:
            StradisCommand(BoardCommand::kPlay);
            state_ = mode;
            break;
    }
    command_ = -1;
}

void Cplayback::FeedRun(bool with_audio) { Feed(command_.load(), with_audio); }

void Cplayback::Feed(int mode, bool with_audio) {
    INolVinfo* vinfo = services_.vinfo;
    Trace(2, with_audio ? "thr_exec2 start" : "thr_exec start");
    state_ = kStatePreload;
    int64_t rate_num = 1, rate_den = 1;
    if (with_audio) {
        NolFileInfo info{};
        // The frame rate serves only to turn picture indexes into sound positions, so a run
        // without sound does not ask for it.
        if (FAILED(vinfo->VinfoFileInfo(&info))) {
            Warn("VinfoFileInfo failed.");
            return;
        }
        FrameRateOfIndex(info.frate_idx, rate_num, rate_den);
    }
    const int step = mode == kStateBwd2 ? -1 : 1;
    // Numbers start again with each run, so the old run's entries and its last shown number must
    // go.
    map_.Clear();
    last_number_ = -1;
    int idx = start_frame_.load();
    std::printf("thr from %d -->", idx);
    NolVInfoPic pic{};
    while (true) {
        if (idx < 0 || idx >= frame_count_ || FAILED(vinfo->VinfoPicGet(idx, &pic))) {
            state_ = kStateStop;
            command_ = -1;
            return;
        }
        if (pic.type == 1) break;
        idx += step;
    }
    const int first_dpy = pic.frame_idx_dpy;
    std::printf(with_audio ? " %d\n" : "%d\n", idx);
    const PlaybackOptions& o = SharedPlaybackOptions();
    // The first run uses the board as Open started it. Later runs reset it, which discards the old
    // pictures, and start it again with the options as they are now.
    if (started_once_.exchange(1)) {
        StradisCommand(BoardCommand::kReset);
        StradisStart(int(item_.ve_h), o.genlock, o.monitor_16_9, o.ire_setup, with_audio,
                     &Cplayback::PictureCallback, this, services_.log);
        StradisSetFieldStill(o.frame_still);
    }

    std::vector<uint8_t> audio;
    // The part of the sound in the buffer that the board has not taken yet: where it begins and
    // how many bytes it has.
    int64_t remainder_at = 0, remainder = 0;
    const int64_t audio_end =
        int64_t(wave_.data_offset) + int64_t(wave_.frames) * int64_t(wave_.block_align);
    auto audio_read = [&](int64_t pos, int64_t want) -> int64_t {
        const int64_t at = int64_t(wave_.data_offset) + pos;
        // Limits the read to the sound data, so later chunks of the WAVE file are not played; past
        // the end it gives zero bytes.
        const int64_t n = std::clamp<int64_t>(audio_end - at, 0, want);
        return n > 0 ? audio_.ReadAt(at, audio.data(), size_t(n)) : 0;
    };
    auto feed_header = [&] {
        // Sends everything in the file before the sound data, marked as a header by the last
        // argument.
        std::vector<uint8_t> header(wave_.data_offset);
        if (audio_.ReadAt(0, header.data(), header.size()) == int64_t(header.size()))
            StradisAddAudioData(header.data(), int(header.size()), 1);
    };
    int64_t audio_pos = 0;
    if (with_audio) {
        audio.resize(kAudioBuffer);
        StradisClearBuffers();
        feed_header();
        audio_pos = AudioPosition(pic.frame_idx, wave_, rate_num, rate_den);
        const int64_t got = audio_read(audio_pos, kAudioStep);
        if (got > 0) {
            const int taken = StradisAddAudioData(audio.data(), int(got), 0);
            // If the board takes 6,000 of 10,000 bytes, the remaining 4,000 from offset 6,000 are
            // offered with the next picture.
            remainder_at = taken;
            remainder = got - taken;
            audio_pos += got;
        }
    }

    std::vector<uint8_t> buffer(kFirstBuffer);
    bool started = false;
    bool wrapped = false;
    int64_t handed = 0;
    int fed = 0;
    int largest = -1;
    int wrap_base = 0;
    // Starts the board once per run, whichever comes first: enough bytes handed over, a full
    // board, or the end of the feed loop.
    auto start_board = [&] {
        if (started) return;
        started = true;
        StartBoardAfterPreload(mode);
    };
    while (!stop_.load()) {
        // Past the last picture the feed goes on from the first. Numbers must keep rising for the
        // map, so with 999 as the largest so far the second pass begins at 1000.
        if (idx >= frame_count_) {
            idx = 0;
            wrapped = true;
            wrap_base = largest + 1;
            if (with_audio) feed_header();
        } else if (idx < 0) {
            int top = -1;
            if (FAILED(vinfo->VinfoFrameIdxGopTop(frame_count_ - 1, &top))) break;
            idx = top;
            wrapped = true;
        }
        if (FAILED(vinfo->VinfoPicGet(idx, &pic))) break;
        const bool skip = (FastMode(mode) && pic.type == 3) ||
                          ((mode == kStateFwd2 || mode == kStateBwd2) && pic.type == 2) ||
                          (!FastMode(mode) && !wrapped && pic.frame_idx_dpy < first_dpy);
        if (skip) {
            idx += step;
            continue;
        }
        int64_t length = 0;
        // Checks the picture's place against the file size and the board's limit before its length
        // is used to size the buffer.
        if (!PictureRange(pic.ofs, pic.byt_all, video_size_, kLargestPicture, length)) {
            Warn("Seek failed: 0x80070083");
            break;
        }
        if (size_t(length) > buffer.size()) buffer.resize(size_t(length));
        const int64_t got = video_.ReadAt(pic.ofs, buffer.data(), size_t(length));
        if (got != length) {
            Warn(got < 0 ? "Read failed: Input/output error" : "Read failed: short read");
            break;
        }
        if (with_audio) {
            if (FastMode(mode)) {
                const int64_t at = AudioPosition(pic.frame_idx, wave_, rate_num, rate_den);
                const int64_t n = audio_read(at, kAudioFastStep);
                if (n > 0) StradisAddAudioData(audio.data(), int(n), 0);
            } else if (remainder <= 0) {
                // When the pictures start over, the sound does too.
                if (wrapped && idx == 0) audio_pos = 0;
                const int64_t n = audio_read(audio_pos, kAudioStep);
                if (n > 0) {
                    const int taken = StradisAddAudioData(audio.data(), int(n), 0);
                    remainder_at = taken;
                    remainder = n - taken;
                    audio_pos += n;
                }
            } else {
                // The rest goes out before anything new is read: this keeps the sound in order and
                // the buffer from being overwritten.
                const int taken =
                    StradisAddAudioData(audio.data() + remainder_at, int(remainder), 0);
                remainder_at += taken;
                remainder -= taken;
            }
        }
        int number;
        // Fast modes count the pictures they hand over, as skipping leaves gaps in the display
        // order. Otherwise the number is the display position from the start: when the run begins
        // at position 30, the picture at 33 gets number 3.
        if (FastMode(mode))
            number = fed;
        else if (wrapped)
            number = pic.frame_idx_dpy + wrap_base;
        else
            number = pic.frame_idx_dpy - first_dpy;
        // The map holds 1,024 numbers: a picture that would take the slot of one the board has
        // not shown yet waits as for a full board.
        auto map_full = [&] { return number - last_number_.load() >= PictureMap::kSize - 16; };
        bool full_once = false;
        // Room comes as the board shows pictures: each report, or the stop, ends the wait at
        // once; without one the tries thin out (1 ms, doubling up to a second), so that a
        // paused player whose board is full sleeps.
        auto retry = std::chrono::milliseconds(1);
        for (;;) {
            // Read before the attempt, so a report that arrives between a refusal and the wait
            // below ends that wait at once.
            const uint64_t reports = reports_.load();
            if (!map_full() && StradisAddVideoData(buffer.data(), int(length)) != 0) break;
            if (!full_once) {
                // A board that fills up before the preload amount is reached has to start now,
                // since room comes only from pictures being shown.
                full_once = true;
                start_board();
            }
            std::unique_lock lock(events_mutex_);
            events_cv_.wait_for(lock, retry,
                                [&] { return stop_.load() || reports_.load() != reports; });
            if (stop_.load()) break;
            retry = std::min(retry * 2, std::chrono::milliseconds(1000));
        }
        if (stop_.load()) break;
        handed += length;
        // Larger streams get here before the board is full; more than 512 KiB is enough to begin.
        if (handed > kPreload) start_board();
        if (FastMode(mode)) ++fed;
        // Pictures arrive in stream order, where a B picture may follow one displayed after it, so
        // the last number is not always the largest.
        largest = std::max(largest, number);
        map_.Set(number, idx);
        idx += step;
    }
    // A loop left early, by a read error for example, may not have started the board yet.
    start_board();
    {
        // Everything is with the board: the run waits for its end.
        std::unique_lock lock(events_mutex_);
        // The run stays alive after the last picture, so Play, Pause and Slow still act on what
        // the board holds, until a move or closing sets stop_.
        events_cv_.wait(lock, [&] { return stop_.load() != 0; });
    }
    Trace(2, with_audio ? "thr_exec2 stop" : "thr_exec stop");
}

// ---- Picture reports (the board's thread) ----

void Cplayback::PictureCallback(void* context, int number) {
    // The board takes a plain function, so the object comes back through the context pointer given
    // to StradisStart.
    static_cast<Cplayback*>(context)->OnPicture(number);
}

// Runs on the board's thread for each picture shown. It publishes the position through shared
// members, leaves the controls to the GUI thread, applies the stop options and wakes a feed that
// is waiting for room.
void Cplayback::OnPicture(int number) {
    INolVinfo* vinfo = services_.vinfo;
    last_number_ = number;
    const int idx = map_.Get(number);
    NolVInfoPic pic{};
    if (idx < 0 || !vinfo || FAILED(vinfo->VinfoPicGet(idx, &pic))) return;
    cur_idx_ = idx;
    cur_dpy_ = pic.frame_idx_dpy;
    cur_tc_ = TimeCodeToWord(pic.tc);
    NolVInfoPic top{};
    int slider = -1;
    // The slider follows the first picture of the GOP, so it stays still within a GOP; the
    // exchange below lets only a changed step through.
    if (SUCCEEDED(vinfo->VinfoPicGet(idx - pic.frame_idx_in_gop, &top)))
        slider = int(float(top.frame_idx_dpy) * scale_to_slider_);
    const bool move_slider = slider >= 0 && last_slider_.exchange(slider) != slider;
    // The picture data is copied into the call because it runs later, on the GUI thread, when this
    // function has returned.
    Target().Post([pic, slider, move_slider](nolui::DialogModel& d) {
        auto& self = static_cast<Cplayback&>(d);
        self.ShowStatus(pic);
        if (move_slider) self.SetPos(kPosition, slider);
    });
    const PlaybackOptions& o = SharedPlaybackOptions();
    const int state = state_.load();
    // The last picture is recognised by its display position. Stopping at the end applies to the
    // fast modes as well, while stopping at a segment leaves out FWD2 and BWD2.
    const bool at_end = o.stop_at_end && pic.frame_idx_dpy == frame_count_ - 1 &&
                        (state == kStatePlay || state == kStateSlow || FastMode(state));
    const bool at_segment = o.stop_at_segment && pic.chapter &&
                            (state == kStatePlay || state == kStateSlow || state == kStateFwd);
    if (at_end || at_segment) {
        // Only the board pauses; the run goes on, so Play can resume without a new preload.
        StradisCommand(BoardCommand::kPause);
        state_ = kStatePause;
        command_ = -1;
    }
    {
        // The board took in what it showed: a feed waiting for room tries again.
        std::lock_guard lock(events_mutex_);
        // Counted under the lock that the feed's wait uses, so the change cannot slip in between
        // its check and its sleep.
        ++reports_;
    }
    events_cv_.notify_all();
}

// Returns 0 when the player could not be opened and 1 once its dialog has closed, whatever
// happened during playback.
int PlaybackMain(HWND owner, JobItem& item, const PlaybackServices& services) {
    Cplayback player(item, services);
    if (!player.Open()) return 0;
    nolui::RunModal(player, owner);
    return 1;
}

}  // namespace clips
