// The decoder board stand-in. Each decoder handle owns a board: two rate buffers (video and
// audio), a thread that decodes the video buffer with libavcodec a few pictures ahead and shows
// them on the board's clock, and the output picture. The clock is the steady clock, or, in tests,
// a driven one. While the board plays at normal speed with a WAVE header fed, the audio played is
// the clock: pictures wait for their sound. Boards (their handles) live until the process ends;
// a board's thread only while the board is not stopped: a transport command starts it, the reset
// (the command its user ends with) ends and joins it, and so does the process's exit. The thread
// sleeps on its condition until a command, data or the next picture's time: an idle board takes
// no processor time.
#include "StradisDecoder.h"

#include <pthread.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#define BOARD_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kDefaultVideoBuffer = 0x400000;
constexpr size_t kDefaultAudioBuffer = 0x100000;
constexpr size_t kDecodeAhead = 4;
constexpr size_t kChunk = 65536;

struct Settings {
    int32_t kind = 0;
    int32_t video_pid = 0, audio_pid = 0, video_pts = 0, stream_type = 0, audio_type = 0,
            notify_priority = 0;
    size_t video_buffer = kDefaultVideoBuffer;
    size_t audio_buffer = kDefaultAudioBuffer;
};

std::mutex settings_mutex;
std::map<int32_t, Settings> settings_table;
int32_t next_settings = 1;

std::atomic<bool> drive_new_boards{false};

// A byte queue with a fixed capacity.
class Ring {
  public:
    size_t capacity = 0;
    size_t Used() const { return data_.size() - read_; }
    size_t Free() const { return capacity > Used() ? capacity - Used() : 0; }
    void Put(const uint8_t* p, size_t n) {
        if (read_ > 0 && read_ >= data_.size() / 2) {
            data_.erase(data_.begin(), data_.begin() + static_cast<ptrdiff_t>(read_));
            read_ = 0;
        }
        data_.insert(data_.end(), p, p + n);
    }
    size_t Take(uint8_t* out, size_t n) {
        n = std::min(n, Used());
        if (out) std::memcpy(out, data_.data() + read_, n);
        read_ += n;
        return n;
    }
    void Clear() {
        data_.clear();
        read_ = 0;
    }

  private:
    std::vector<uint8_t> data_;
    size_t read_ = 0;
};

struct Decoded {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    int fields = 2;
    int64_t field_us = 16683;
};

enum class Transport { kStopped, kHeld, kPaused, kPlaying };

class Board {
  public:
    explicit Board(int32_t handle) : handle_(handle) {
        driven_ = drive_new_boards.load();
        video_.capacity = kDefaultVideoBuffer;
        audio_.capacity = kDefaultAudioBuffer;
    }

    ~Board() { EndThread(true); }

    // Ends and joins the board's thread: when the board is stopped, or `always` (the process's
    // exit). Not on the board's own thread (a command from its event callback): that thread ends
    // at the next reset from another thread.
    void EndThread(bool always) {
        if (OnBoardThread()) return;
        std::lock_guard ends(thread_mutex_);
        {
            std::lock_guard lock(mutex_);
            if (!thread_.joinable()) return;
            if (!always && transport_ != Transport::kStopped) return;  // started again meanwhile
            end_ = true;
            Changed();
        }
        thread_.join();
        std::lock_guard lock(mutex_);
        end_ = false;
    }

    // Whether the board's thread is running (tests).
    bool ThreadRunning() {
        std::lock_guard lock(mutex_);
        return running_;
    }

    int32_t InitBuffers(int32_t settings) {
        std::lock_guard slock(settings_mutex);
        auto it = settings_table.find(settings);
        if (it == settings_table.end()) return -1;
        std::lock_guard lock(mutex_);
        video_.capacity = it->second.video_buffer;
        audio_.capacity = it->second.audio_buffer;
        return 0;
    }

    void Register(StradisEventCallBack cb, int32_t context) {
        std::lock_guard lock(mutex_);
        callback_ = cb;
        context_ = context;
    }
    void Enable(int32_t events) {
        std::lock_guard lock(mutex_);
        events_ = static_cast<uint32_t>(events);
    }
    void Info(void* out) {
        uint8_t record[STRADIS_INFO_SIZE] = {};
        std::lock_guard lock(mutex_);
        const int32_t values[3] = {shown_.width, shown_.height, shown_number_};
        std::memcpy(record, values, 8);
        std::memcpy(record + STRADIS_INFO_PICTURE_OFFSET, &values[2], 4);
        std::memcpy(out, record, sizeof record);
    }

    int32_t AddData(int32_t stream, const uint8_t* data, int32_t size, int32_t flag) {
        if (size <= 0 || !data) return 0;
        std::lock_guard lock(mutex_);
        const size_t n = static_cast<size_t>(size);
        if (stream == 0) {
            if (video_.Free() < n) return 0;
            video_.Put(data, n);
            video_taken_ += n;
        } else {
            if (flag) {
                ReadWaveHeader(data, n);
                audio_taken_ += n;
                return size;
            }
            // The sound played up to now has left the buffer.
            AdvanceMedia();
            const size_t take = std::min(n, audio_.Free());
            if (!take) return 0;
            audio_.Put(data, take);
            audio_taken_ += take;
            Changed();
            return static_cast<int32_t>(take);
        }
        Changed();
        return size;
    }

    void ClearBuffer(int32_t which) {
        std::lock_guard lock(mutex_);
        (which == 0 ? video_ : audio_).Clear();
        if (which == 0) ++generation_;
        Changed();
    }

    // A transport command; the board's thread runs while the board is not stopped.
    void Command(int32_t command, uint16_t parameter) {
        {
            std::lock_guard lock(mutex_);
            // The time until now passed in the transport it had (a paused board's pause is no
            // play time when it plays again).
            AdvanceMedia();
            Apply(command, parameter);
            Changed();
        }
        if (command == 0)
            EndThread(false);
        else
            StartThread();
    }

  private:
    void Apply(int32_t command, uint16_t parameter) {
        switch (command) {
            case 0:  // reset
                Reset();
                break;
            case 1:  // play: 1 prepares, 0 runs (or shows the first picture and holds)
                if (parameter) break;
                slow_ = 0;
                if (frame_pause_) {
                    frame_pause_ = false;
                    transport_ = shown_number_ < 0 ? Transport::kHeld : Transport::kPaused;
                } else {
                    transport_ = Transport::kPlaying;
                }
                break;
            case 2:  // pause
                if (parameter) break;
                if (transport_ == Transport::kPlaying) transport_ = Transport::kPaused;
                break;
            case 3:  // step
                if (transport_ == Transport::kPaused || transport_ == Transport::kHeld) ++steps_;
                break;
            case 5:  // slow
                slow_ = std::min<int>(parameter, 255);
                transport_ = Transport::kPlaying;
                break;
            default:
                break;
        }
    }

    // Starts the board's thread when the board is not stopped and has none (not on the board's
    // own thread, which is running).
    void StartThread() {
        if (OnBoardThread()) return;
        std::lock_guard starts(thread_mutex_);
        std::lock_guard lock(mutex_);
        if (transport_ == Transport::kStopped || running_) return;
        if (thread_.joinable()) thread_.join();  // one that ended on its own
        running_ = true;
        idle_serial_ = clock_serial_;
        thread_ = std::thread([this] { Run(); });
    }

    // The board's own thread (its event callback) neither starts nor ends it, and so never waits
    // for thread_mutex_, which an ending holds while it joins that thread.
    bool OnBoardThread() {
        std::lock_guard lock(mutex_);
        return std::this_thread::get_id() == thread_id_;
    }

    // Something the board's thread acts on changed (under the lock).
    void Changed() {
        ++changes_;
        wake_.notify_all();
    }

  public:
    void SetFramePause() {
        std::lock_guard lock(mutex_);
        frame_pause_ = true;
        Changed();
    }

    void Drive(bool on) {
        std::lock_guard lock(mutex_);
        driven_ = on;
        last_clock_ = Now();
        Changed();
    }

    // Moves the driven clock on; returns once the board has shown what was due (a board without
    // its thread shows nothing).
    int32_t Advance(int32_t microseconds) {
        std::unique_lock lock(mutex_);
        driven_now_ += std::max(0, microseconds);
        const uint64_t ask = ++clock_serial_;
        Changed();
        const bool done = caught_.wait_for(lock, std::chrono::seconds(10),
                                           [&] { return !running_ || idle_serial_ >= ask; });
        return done ? 0 : -1;
    }

    int32_t Shown(int32_t* number, int32_t* w, int32_t* h, uint32_t* pixels, int32_t capacity) {
        std::lock_guard lock(mutex_);
        if (number) *number = shown_number_;
        if (w) *w = shown_.width;
        if (h) *h = shown_.height;
        const int64_t area = int64_t(shown_.width) * shown_.height;
        if (pixels && area > 0 && capacity >= area)
            std::memcpy(pixels, shown_.pixels.data(), size_t(area) * 4);
        return static_cast<int32_t>(area);
    }
    int64_t Taken(int32_t stream) {
        std::lock_guard lock(mutex_);
        return int64_t(stream == 0 ? video_taken_ : audio_taken_);
    }
    int64_t Played() {
        std::lock_guard lock(mutex_);
        AdvanceMedia();
        return int64_t(audio_played_);
    }

  private:
    int64_t Now() const {
        if (driven_) return driven_now_;
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void ReadWaveHeader(const uint8_t* p, size_t n) {
        // "RIFF" size "WAVE", then chunks; the "fmt " chunk gives the byte rate.
        if (n < 12 || std::memcmp(p, "RIFF", 4) || std::memcmp(p + 8, "WAVE", 4)) return;
        size_t at = 12;
        while (at + 8 <= n) {
            uint32_t size = 0;
            std::memcpy(&size, p + at + 4, 4);
            if (!std::memcmp(p + at, "fmt ", 4) && size >= 16 && at + 8 + 16 <= n) {
                uint32_t byte_rate = 0;
                std::memcpy(&byte_rate, p + at + 8 + 8, 4);
                audio_byte_rate_ = byte_rate;
                return;
            }
            if (size > n - at - 8) return;
            at += 8 + size + (size & 1);
        }
    }

    void Reset() {
        transport_ = Transport::kStopped;
        frame_pause_ = false;
        slow_ = 0;
        steps_ = 0;
        video_.Clear();
        audio_.Clear();
        ready_.clear();
        ++generation_;
        shown_number_ = -1;
        media_us_ = 0;
        due_us_ = 0;
        video_taken_ = audio_taken_ = audio_played_ = 0;
        audio_byte_rate_ = 0;
        audio_credit_ = 0;
    }

    void OpenCodec() {
        CloseCodec();
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
        parser_ = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
        context_av_ = avcodec_alloc_context3(codec);
        if (context_av_) avcodec_open2(context_av_, codec, nullptr);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    void CloseCodec() {
        if (parser_) av_parser_close(parser_);
        parser_ = nullptr;
        avcodec_free_context(&context_av_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        sws_freeContext(sws_);
        sws_ = nullptr;
    }

    // Decodes one chunk (the board thread only, without the lock); the pictures it gave.
    std::vector<Decoded> Decode(const uint8_t* data, size_t size) {
        std::vector<Decoded> out;
        while (size > 0) {
            uint8_t* pkt = nullptr;
            int pkt_size = 0;
            const int used =
                av_parser_parse2(parser_, context_av_, &pkt, &pkt_size, data,
                                 static_cast<int>(size), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0) break;
            data += used;
            size -= static_cast<size_t>(used);
            if (pkt_size > 0) Send(pkt, pkt_size, out);
            if (used == 0 && pkt_size == 0) break;
        }
        return out;
    }

    void Send(uint8_t* data, int size, std::vector<Decoded>& out) {
        packet_->data = data;
        packet_->size = size;
        if (avcodec_send_packet(context_av_, packet_) < 0) return;
        while (avcodec_receive_frame(context_av_, frame_) == 0) {
            Decoded d;
            d.width = frame_->width;
            d.height = frame_->height;
            d.fields = 2 + std::max(0, frame_->repeat_pict);
            AVRational rate = context_av_->framerate;
            if (rate.num <= 0 || rate.den <= 0) rate = AVRational{30000, 1001};
            d.field_us = std::max<int64_t>(1, int64_t(500000) * rate.den / rate.num);
            sws_ = sws_getCachedContext(
                sws_, d.width, d.height, static_cast<AVPixelFormat>(frame_->format), d.width,
                d.height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            if (sws_ && d.width > 0 && d.height > 0) {
                d.pixels.resize(size_t(d.width) * d.height);
                uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(d.pixels.data()), nullptr, nullptr,
                                   nullptr};
                int stride[4] = {d.width * 4, 0, 0, 0};
                sws_scale(sws_, frame_->data, frame_->linesize, 0, d.height, dst, stride);
                for (uint32_t& px : d.pixels) px |= 0xFF000000u;
            }
            out.push_back(std::move(d));
            av_frame_unref(frame_);
        }
    }

    // One picture of the queue shown (under the lock); the event goes out after the lock.
    void ShowNext() {
        shown_ = std::move(ready_.front());
        ready_.pop_front();
        ++shown_number_;
        pending_events_ |= STRADIS_EVENT_PICTURE;
    }

    // Moves the media clock on by the time passed since the last look (under the lock; any
    // thread).
    void AdvanceMedia() {
        const int64_t now = Now();
        int64_t dt = now - last_clock_;
        last_clock_ = now;
        if (dt <= 0 || transport_ != Transport::kPlaying) return;
        if (audio_byte_rate_ > 0 && slow_ == 0) {
            // The fed sound is the clock: time moves only as far as there was sound to play.
            audio_credit_ += dt * int64_t(audio_byte_rate_);
            const size_t want = size_t(audio_credit_ / 1000000);
            const size_t got = audio_.Take(nullptr, want);
            audio_played_ += got;
            audio_credit_ -= int64_t(got) * 1000000;
            if (got < want) audio_credit_ = 0;
            media_us_ += int64_t(got) * 1000000 / int64_t(audio_byte_rate_);
            return;
        }
        audio_.Take(nullptr, audio_.Used());  // sound of the fast and slow modes is dropped
        media_us_ += dt / (slow_ + 1);
    }

    // The time until the next picture is due on the steady clock, in microseconds (under the
    // lock); -1 when no time brings one (the board waits for a command or data).
    int64_t UntilDue() const {
        if (transport_ != Transport::kPlaying || ready_.empty()) return -1;
        const int64_t media = std::max<int64_t>(0, due_us_ - media_us_);
        int64_t wait = media * (slow_ + 1);
        if (audio_byte_rate_ > 0 && slow_ == 0) {
            // The sound is the clock: time brings only as much as the sound buffered.
            if (audio_.Used() == 0) return -1;
            const int64_t sound = int64_t(audio_.Used()) * 1000000 / int64_t(audio_byte_rate_) + 1;
            wait = std::min(wait, sound);
        }
        return std::max<int64_t>(wait, 1000);
    }

    void Run() {
        pthread_setname_np(pthread_self(), "decoder board");
        OpenCodec();
        std::vector<uint8_t> chunk;
        uint64_t codec_generation = 0;
        std::unique_lock lock(mutex_);
        thread_id_ = std::this_thread::get_id();
        last_clock_ = Now();
        while (!end_) {
            const uint64_t seen = changes_;
            bool progress = false;
            AdvanceMedia();
            // Decode ahead.
            if (transport_ != Transport::kStopped && ready_.size() < kDecodeAhead &&
                video_.Used() > 0) {
                chunk.resize(kChunk);
                chunk.resize(video_.Take(chunk.data(), kChunk));
                const uint64_t gen = generation_;
                const bool fresh = gen != codec_generation;
                lock.unlock();
                if (fresh) OpenCodec();
                std::vector<Decoded> pictures = Decode(chunk.data(), chunk.size());
                lock.lock();
                codec_generation = gen;
                if (gen == generation_)
                    for (Decoded& d : pictures) ready_.push_back(std::move(d));
                progress = true;
            }
            // Show.
            if (!ready_.empty()) {
                if (transport_ == Transport::kHeld) {
                    ShowNext();
                    due_us_ = media_us_ + shown_.fields * shown_.field_us;
                    transport_ = Transport::kPaused;
                    progress = true;
                } else if (transport_ == Transport::kPaused && steps_ > 0) {
                    --steps_;
                    ShowNext();
                    due_us_ = media_us_ + shown_.fields * shown_.field_us;
                    progress = true;
                } else if (transport_ == Transport::kPlaying && media_us_ >= due_us_) {
                    ShowNext();
                    due_us_ += shown_.fields * shown_.field_us;
                    progress = true;
                }
            }
            if (pending_events_) {
                const uint32_t events = pending_events_ & events_;
                pending_events_ = 0;
                const StradisEventCallBack cb = callback_;
                const int32_t ctx = context_;
                if (cb && events) {
                    lock.unlock();
                    cb(handle_, ctx, events);
                    lock.lock();
                }
            }
            if (progress) continue;
            idle_serial_ = clock_serial_;
            caught_.notify_all();
            if (driven_) {
                wake_.wait(lock,
                           [&] { return end_ || clock_serial_ != idle_serial_ || WorkWaiting(); });
                continue;
            }
            const auto woken = [&] { return end_ || changes_ != seen; };
            if (const int64_t due = UntilDue(); due < 0)
                wake_.wait(lock, woken);
            else
                wake_.wait_for(lock, std::chrono::microseconds(due), woken);
        }
        thread_id_ = std::thread::id();
        running_ = false;
        caught_.notify_all();
        lock.unlock();
        CloseCodec();
    }

    // Work that needs no clock (the driven board waits for it too).
    bool WorkWaiting() const {
        if (transport_ == Transport::kStopped) return false;
        if (ready_.size() < kDecodeAhead && video_.Used() > 0) return true;
        if (ready_.empty()) return false;
        return transport_ == Transport::kHeld || (transport_ == Transport::kPaused && steps_ > 0);
    }

    const int32_t handle_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable caught_;
    uint64_t changes_ = 0;
    // The board's thread: started and ended under thread_mutex_ (taken before mutex_).
    std::mutex thread_mutex_;
    std::thread thread_;
    std::thread::id thread_id_;  // the running thread's id (under mutex_)
    bool running_ = false;       // the thread has not left its loop (under mutex_)
    bool end_ = false;           // the thread is told to end (under mutex_)

    Ring video_, audio_;
    uint64_t video_taken_ = 0, audio_taken_ = 0, audio_played_ = 0;
    uint32_t audio_byte_rate_ = 0;
    int64_t audio_credit_ = 0;

    Transport transport_ = Transport::kStopped;
    bool frame_pause_ = false;
    int slow_ = 0;
    int steps_ = 0;
    uint64_t generation_ = 1;
    std::deque<Decoded> ready_;
    Decoded shown_;
    int32_t shown_number_ = -1;
    int64_t media_us_ = 0;
    int64_t due_us_ = 0;

    bool driven_ = false;
    int64_t driven_now_ = 0;
    int64_t last_clock_ = 0;
    uint64_t clock_serial_ = 0;
    uint64_t idle_serial_ = 0;

    StradisEventCallBack callback_ = nullptr;
    int32_t context_ = 0;
    uint32_t events_ = 0;
    uint32_t pending_events_ = 0;

    // Codec objects: the board thread only.
    AVCodecParserContext* parser_ = nullptr;
    AVCodecContext* context_av_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* sws_ = nullptr;
};

std::mutex boards_mutex;
std::map<int32_t, std::unique_ptr<Board>>& Boards() {
    static auto* boards = new std::map<int32_t, std::unique_ptr<Board>>;  // lives to the end
    return *boards;
}
int32_t next_board = 1;

// The process's exit ends every board's thread (this library's statics go before those of the
// program that loaded it, and so before its wait for its threads).
struct EndBoardsAtExit {
    ~EndBoardsAtExit() {
        std::vector<Board*> boards;
        {
            std::lock_guard lock(boards_mutex);
            for (auto& [handle, board] : Boards()) boards.push_back(board.get());
        }
        for (Board* board : boards) board->EndThread(true);
    }
} end_boards_at_exit;

Board* Find(int32_t handle) {
    std::lock_guard lock(boards_mutex);
    auto it = Boards().find(handle);
    return it == Boards().end() ? nullptr : it->second.get();
}

template <class F>
int32_t WithSettings(int32_t settings, F f) {
    std::lock_guard lock(settings_mutex);
    auto it = settings_table.find(settings);
    if (it == settings_table.end()) return -1;
    f(it->second);
    return 0;
}

}  // namespace

BOARD_API int32_t StradisDecoder_Create(int32_t) {
    std::lock_guard lock(boards_mutex);
    const int32_t handle = next_board++;
    Boards()[handle] = std::make_unique<Board>(handle);
    return handle;
}
BOARD_API int32_t StradisDecoder_IsValid(int32_t handle) { return Find(handle) ? 1 : 0; }
BOARD_API int32_t StradisDecoder_DisplayErrorMessages(int32_t handle, int32_t) {
    return Find(handle) ? 0 : -1;
}
BOARD_API int32_t StradisDecoder_VITC_Enable(int32_t handle, int32_t) {
    return Find(handle) ? 0 : -1;
}
BOARD_API int32_t StradisDecoder_GenLock_Set(int32_t handle, int32_t) {
    return Find(handle) ? 0 : -1;
}
BOARD_API int32_t StradisDecoder_SetDefault_MonitorType(int32_t handle, int32_t) {
    return Find(handle) ? 0 : -1;
}
BOARD_API int32_t StradisDecoder_SetDefault_VideoOutputStandard(int32_t handle, int32_t) {
    return Find(handle) ? 0 : -1;
}
BOARD_API int32_t StradisDecoder_RateBuffer_Init(int32_t handle, int32_t settings) {
    Board* b = Find(handle);
    return b ? b->InitBuffers(settings) : -1;
}
BOARD_API int32_t StradisDecoder_Decoder_RegisterEventCallBack(int32_t handle,
                                                               StradisEventCallBack callback,
                                                               int32_t context) {
    Board* b = Find(handle);
    if (!b) return -1;
    b->Register(callback, context);
    return 0;
}
BOARD_API int32_t StradisDecoder_Decoder_EnableEvent(int32_t handle, int32_t events) {
    Board* b = Find(handle);
    if (!b) return -1;
    b->Enable(events);
    return 0;
}
BOARD_API int32_t StradisDecoder_Decoder_GetInfo(int32_t handle, void* info) {
    Board* b = Find(handle);
    if (!b || !info) return -1;
    b->Info(info);
    return 0;
}
BOARD_API int32_t StradisDecoder_RateBuffer_Setup(int32_t handle, int32_t, int32_t settings,
                                                  int32_t) {
    Board* b = Find(handle);
    return b ? b->InitBuffers(settings) : -1;
}
BOARD_API int32_t StradisDecoder_RateBuffer_Command(int32_t handle, int32_t command,
                                                    uint16_t parameter) {
    Board* b = Find(handle);
    if (!b) return -1;
    b->Command(command, parameter);
    return 0;
}
BOARD_API int32_t StradisDecoder_RateBuffer_AddData(int32_t handle, int32_t stream, int32_t,
                                                    const void* data, int32_t size, int32_t flag) {
    Board* b = Find(handle);
    return b ? b->AddData(stream, static_cast<const uint8_t*>(data), size, flag) : 0;
}
BOARD_API int32_t StradisDecoder_RateBuffer_SetFramePause(int32_t handle, int32_t, int32_t) {
    Board* b = Find(handle);
    if (!b) return -1;
    b->SetFramePause();
    return 0;
}
BOARD_API int32_t StradisDecoder_RateBuffer_SetSingleFieldInPause(int32_t handle, int32_t) {
    return Find(handle) ? 0 : -1;
}
BOARD_API int32_t StradisDecoder_RateBuffer_ClearBuffers(int32_t handle, int32_t buffer) {
    Board* b = Find(handle);
    if (!b) return -1;
    b->ClearBuffer(buffer);
    return 0;
}

BOARD_API int32_t StradisDecoderSettings_Create(int32_t kind) {
    std::lock_guard lock(settings_mutex);
    const int32_t handle = next_settings++;
    settings_table[handle].kind = kind;
    return handle;
}
BOARD_API int32_t StradisDecoderSettings_Delete(int32_t settings) {
    std::lock_guard lock(settings_mutex);
    return settings_table.erase(settings) ? 0 : -1;
}
BOARD_API int32_t StradisDecoderSettings_Set_m_nVideoPid(int32_t s, int32_t v) {
    return WithSettings(s, [v](Settings& x) { x.video_pid = v; });
}
BOARD_API int32_t StradisDecoderSettings_Set_m_nAudioPid(int32_t s, int32_t v) {
    return WithSettings(s, [v](Settings& x) { x.audio_pid = v; });
}
BOARD_API int32_t StradisDecoderSettings_Set_m_dwVideoPTS(int32_t s, int32_t v) {
    return WithSettings(s, [v](Settings& x) { x.video_pts = v; });
}
BOARD_API int32_t StradisDecoderSettings_Set_m_StreamType(int32_t s, int32_t v) {
    return WithSettings(s, [v](Settings& x) { x.stream_type = v; });
}
BOARD_API int32_t StradisDecoderSettings_Set_m_StreamTypeAudio(int32_t s, int32_t v) {
    return WithSettings(s, [v](Settings& x) { x.audio_type = v; });
}
BOARD_API int32_t StradisDecoderSettings_Set_m_nNotifyPriority(int32_t s, int32_t v) {
    return WithSettings(s, [v](Settings& x) { x.notify_priority = v; });
}
BOARD_API int32_t StradisDecoderSettings_Set_m_dwVideoBufferSize(int32_t s, int32_t v) {
    return WithSettings(s, [v](Settings& x) { x.video_buffer = size_t(std::max(v, 0)); });
}
BOARD_API int32_t StradisDecoderSettings_Set_m_dwAudioBufferSize(int32_t s, int32_t v) {
    return WithSettings(s, [v](Settings& x) { x.audio_buffer = size_t(std::max(v, 0)); });
}

BOARD_API int32_t StradisDecoderTest_DriveClock(int32_t handle, int32_t on) {
    drive_new_boards = on != 0;
    if (Board* b = Find(handle)) b->Drive(on != 0);
    return 0;
}
BOARD_API int32_t StradisDecoderTest_AdvanceClock(int32_t handle, int32_t microseconds) {
    Board* b = Find(handle);
    return b ? b->Advance(microseconds) : -1;
}
BOARD_API int32_t StradisDecoder_Output(int32_t handle, int32_t* number, int32_t* width,
                                        int32_t* height, uint32_t* pixels, int32_t capacity) {
    Board* b = Find(handle);
    if (!b) return 0;
    return b->Shown(number, width, height, pixels, capacity);
}
BOARD_API int32_t StradisDecoderTest_Shown(int32_t handle, int32_t* number, int32_t* width,
                                           int32_t* height, uint32_t* pixels, int32_t capacity) {
    Board* b = Find(handle);
    if (!b) return 0;
    return b->Shown(number, width, height, pixels, capacity);
}
BOARD_API int64_t StradisDecoderTest_BytesTaken(int32_t handle, int32_t stream) {
    Board* b = Find(handle);
    return b ? b->Taken(stream) : 0;
}
BOARD_API int64_t StradisDecoderTest_AudioPlayed(int32_t handle) {
    Board* b = Find(handle);
    return b ? b->Played() : 0;
}
