// AudioOut.h - writes a job item's audio as a WAVE or AIFF file: the item's source list is
// read as 16-bit PCM on a worker thread, the file's header is written last, when the length is
// known. Refuses audio whose data would not fit the formats' 32-bit sizes before writing; a stop
// leaves a valid file of what was written; a failure leaves no part of this run's file and an
// earlier file of that name as it was. The GUI thread only starts, shows progress and ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "EncodeRun.h"
#include "GuiPost.h"
#include "JobItem.h"

namespace lumo {

// What the writer reads: the item's source list, or a test's stand-in.
class AudioSource {
  public:
    virtual ~AudioSource() = default;
    // Opens the list with its video (the list's frame rate); its video description.
    virtual HRESULT Open(VideoInfo* info) = 0;
    // S_OK with audio, S_FALSE without any (silence is written), or a failure.
    virtual HRESULT OpenAudio() = 0;
    virtual void SetFormat(LONG importer_rate, LONG rate, LONG channels, int frate_idx) = 0;
    // Sample frames of all clips.
    virtual uint64_t SampleFrames() = 0;
    // `count` sample frames of `channels` (1, or 2 interleaved) into buf.
    virtual HRESULT Read(LONG count, short* buf, int channels) = 0;
    virtual void Close() = 0;
};

// The writer's source over an item's source list (null without one); the list says what it
// says to `log` (when given).
std::unique_ptr<AudioSource> ListAudioSource(INolClipList* list, INolTrace* log = nullptr);

// Sample frames added for ae_extra_video_frames at the output frame rate.
uint32_t ExtraAudioSamples(const JobItem& item);
// The rate to ask the importers for: ae_sample_freq, or with the source played at the output
// frame rate the rate that keeps the audio in step.
uint32_t SourceAudioRate(const JobItem& item, const VideoInfo& list_info);

// The header of a file of `data_bytes` of samples (44 bytes WAVE, 54 bytes AIFF).
std::string WaveHeader(uint32_t data_bytes, int channels, uint32_t rate);
std::string AiffHeader(uint32_t data_bytes, int channels, uint32_t rate);

struct AudioOutServices {
    INolTrace* log = nullptr;  // failures are reported here
    GuiPost* post = nullptr;   // progress and the end reach the GUI thread here
    // The source to read (default: the item's source list).
    std::function<std::unique_ptr<AudioSource>(JobItem&)> make_source;
    // Where a complete file's claim is handed instead of being committed (null: committed at
    // once): the item's other outputs follow, and the file replaces an earlier one only when
    // they have succeeded too.
    std::shared_ptr<HeldOutput>* held = nullptr;
};

// One run of the writer, shown by the "Audio out" dialog.
class AudioOutRun {
  public:
    static constexpr int kLabel = 1166;
    static constexpr int kProgress = 1180;
    static constexpr LONG kChunk = 1152;  // sample frames a read

    AudioOutRun(JobItem& item, AudioOutServices services);
    // Waits for the worker (a view ends only after on_end).
    ~AudioOutRun();
    AudioOutRun(const AudioOutRun&) = delete;
    AudioOutRun& operator=(const AudioOutRun&) = delete;

    // GUI thread: shows the file name and starts the worker.
    void Start();
    // GUI thread: asks the worker to stop; the run ends when it has (at most a chunk later).
    void Cancel();

    bool Ended() const { return ended_; }
    AudioOutEnd End() const { return end_; }
    const std::string& Label() const { return label_; }
    uint64_t Range() const { return range_; }
    uint64_t Position() const { return position_; }
    std::function<void(int id)> on_change;
    std::function<void(AudioOutEnd end)> on_end;

    // The writer itself, on the calling thread (the worker runs it). `progress` receives the
    // range once, then each chunk's sample frames. A complete file's claim goes to *held when
    // `held` is given (see AudioOutServices::held); a stopped file replaces no earlier one.
    static AudioOutEnd Write(JobItem& item, AudioSource& source, INolTrace* log,
                             const std::atomic<bool>& stop,
                             const std::function<void(uint64_t range, uint64_t step)>& progress,
                             std::shared_ptr<HeldOutput>* held = nullptr);

  private:
    void Finish(AudioOutEnd end);

    JobItem& item_;
    AudioOutServices services_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
    bool ended_ = false;
    AudioOutEnd end_ = AudioOutEnd::kFailed;
    std::string label_;
    uint64_t range_ = 0;
    uint64_t position_ = 0;
    std::shared_ptr<AudioOutRun*> alive_;
};

// Runs the writer to its end on the calling thread's own queue (no window): for headless runs.
AudioOutEnd RunAudioOutHeadless(
    JobItem& item, INolTrace* log,
    std::function<std::unique_ptr<AudioSource>(JobItem&)> make_source = {},
    std::shared_ptr<HeldOutput>* held = nullptr);

}  // namespace lumo
