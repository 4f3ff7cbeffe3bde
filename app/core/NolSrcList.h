// CNolSrcList: the application's own importer over all clips of a job item. It owns the item's
// clip records, reads each clip through an importer of its own (the video file's, or another for
// a clip that names a separate audio file), joins the clips' frames and audio into one stream cut
// to each clip's in and out points on the item's time base of 120,000 ticks a second, and offers
// INolImpX to the frame viewers.
//
// A list may hold thousands of clips, more than the files a process may have open: each side
// (video, audio) keeps at most kOpenClipLimit clips' importers open. A clip's importer is opened
// when the clip is read and, once the limit is reached, the one read least recently (never the
// side's current clip) is closed first; a clip opened again is placed where it was.
//
// The server calls GetFrame on its encode thread and the GetAudio family on its audio thread at
// the same time, so the video side and the audio side each have their own lock; whatever
// changes the clip array or both importer arrays takes both (video first). Each lock may be
// entered again by its holder (a seek through the server comes back into SeekVideo).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ClipTrace.h"
#include "NolImpX.h"
#include "NolServer.h"
#include "SourceClip.h"
#include "TimeBase.h"
#include "platform/comobj.h"
#include "NolImporterMethods.h"

namespace lumo {

// Why a file cannot be a source, judged by what it is before anything opens it (the open or the
// first read of a FIFO, a socket or a device could wait for good): empty for a regular file, a
// folder (numbered stills) or a name that does not exist (its reader says so), else a sentence
// naming the file and what it is.
std::string SourceFileRefusal(const std::u16string& path);

// Whether the clip's file still holds the clip: empty when it does (or when `importer`, of the
// clip's class, cannot read it: the run's own open says why), else how far the clip runs and how
// much the file now holds (a file replaced by a shorter one after the clip was made), a whole
// frame or more short of the clip's out point.
std::string ClipFileShortfall(const SourceClip& clip, INolImp* importer);

class CNolSrcList final : public ComObject<CNolSrcList, INolImp, INolImpX, INolClipList> {
  public:
    // Places an importer at a frame (the next GetFrame delivers it): the server's SeekVideo,
    // which decodes into frame buffers of its own.
    using VideoSeeker = std::function<HRESULT(INolImp* importer, LONG frame)>;

    // Clips' importers each side keeps open at most.
    static constexpr size_t kOpenClipLimit = 8;

    CNolSrcList();
    ~CNolSrcList() override;

    void* GetInterface(REFIID riid);
    static HRESULT Create(REFIID riid, void** ppv);
    // The source list behind an interface of one (null for any other object). No reference is
    // added.
    static CNolSrcList* FromUnknown(IUnknown* p);

    // INolImp
    NOL_IMP_METHODS;

    // INolImpX
    HRESULT STDMETHODCALLTYPE GetFrameX(unsigned char* pbuf0, unsigned char* pbuf1,
                                        VideoInfo* pvinfo) override;
    HRESULT STDMETHODCALLTYPE GetFrameX2(ULONGLONG time, int* frm, unsigned char* pbuf0,
                                         unsigned char* pbuf1, VideoInfo* pvinfo) override;

    // The clip that holds an item time and the source time inside it: S_OK; S_FALSE with both
    // zero without clips; E_INVALIDARG past the last clip.
    HRESULT FindClip(uint64_t time, int* index, uint64_t* clip_time);
    // Audio set-up for extracting the item's audio aligned to whole output frames.
    HRESULT SetClipAudioFormat(LONG importer_rate, LONG position_rate, LONG channels,
                               LONG interleave, int frate_idx);
    // (ticks + d / 2) / d with d the frame duration; 0 when d is 0.
    uint64_t TimeToFrameIndex(uint64_t ticks) const;
    uint64_t FrameDuration() const;

    // INolClipList: the clips, which the job model reads and fills (not while a run reads the
    // list).
    std::vector<SourceClip>& Clips() override { return clips_; }

    // The clips. These change the clip array (not while a run reads the list).
    size_t ClipCount() const;
    SourceClip& Clip(size_t i);
    const SourceClip& Clip(size_t i) const;
    void ResizeClips(size_t n);
    void AppendClip(const SourceClip& clip);
    // Copies the list-wide settings and every clip record of `from` (nothing when the same).
    static void CopyClips(CNolSrcList* to, CNolSrcList* from);
    // Writes every clip's aud.offset as the running sum of the audio lengths before it and
    // returns the total.
    uint64_t SumAudioDurations();

    // Test seam: how importers are placed at a frame (default: the application's server, or
    // the importer itself with a scratch buffer when there is none).
    void SetVideoSeeker(VideoSeeker seeker);

    // Clips' importers open now on the video and the audio side (an importer both share counts
    // on each).
    size_t OpenVideoImporters() const;
    size_t OpenAudioImporters() const;

  private:
    using Lock = std::unique_lock<std::recursive_mutex>;

    // One clip's importer as one side holds it.
    struct Held {
        ComPtr<INolImp> importer;  // empty while the clip's file is closed on this side
        bool started = false;      // OpenVideo or OpenAudio done
        bool set = false;          // the list's frame rate or audio format given to it
        bool sound = false;        // OpenAudio found sound
    };

    // A new importer of clip i's file (the separate audio file for `audio` where the clip names
    // one), opened; a failure is reported with the clip, its file and the cause.
    HRESULT NewImporter(size_t i, bool audio, ComPtr<INolImp>& out);
    // Says an error of the list: to its tracer, and as the thread's error object, which the
    // caller of the list's failed call takes as its cause.
    void SayError(const Bstr& line);
    // Says that clip i's file failed (`what`, the cause), unless its importer has said why
    // already (its lines name the clip and the file).
    void Refused(size_t i, bool audio, const char* what, HRESULT hr);
    // The tracer clip i's importer of its video file (of its separate audio file: `own_audio`)
    // writes to; see ClipTrace.
    INolTrace* ClipTracer(size_t i, bool own_audio);
    // Clip i's importer ended a whole frame or more before the clip's out point: reported with
    // the clip, its file and the frame; E_FAIL.
    HRESULT EndedEarly(size_t i);
    // Clip i's importer of each side, opened and started when it was closed (the caller holds
    // that side's lock). Null with *hr set when it cannot be.
    INolImp* VideoImporter(size_t i, HRESULT* hr);
    INolImp* AudioImporter(size_t i, HRESULT* hr);
    // Room for one more open importer on a side: the least recently read other than `keep`
    // is closed while the side holds kOpenClipLimit.
    void MakeRoom(std::vector<Held>& side, std::vector<size_t>& recent, size_t keep, bool audio);
    static void Touch(std::vector<size_t>& recent, size_t i);
    // The list's frame rate given to clip i's open video importer (and the importer placed at
    // the clip's in point).
    HRESULT ApplyFrameRate(size_t i);
    // The importers' audio format, given to every open audio importer and kept for the others.
    void GiveAudioFormat(LONG rate, LONG channels, LONG interleave);

    HRESULT SeekVideoOf(INolImp* importer, LONG frame);
    HRESULT SeekToInPoint(size_t i);
    // The importer position of a list audio position of clip i (sample frames at the clip's own
    // rate, as importers count them).
    LONG ImporterAudioPosition(size_t i, uint64_t position) const;
    HRESULT DeliverFrameX(size_t i, unsigned char* pbuf0, unsigned char* pbuf1, HRESULT* result);
    // count frames from the current audio clip on; `emit` reads n frames of clip i into the
    // buffers at frame offset `at`.
    template <class Emit>
    HRESULT ReadAudio(LONG count, Emit emit);
    // After a change of the audio rate: every clip back at its in point (counted at the new
    // rate) and its importer placed there. The caller holds audio_lock_.
    HRESULT RepositionAudio();
    void ReleaseVideoImporters();
    void ReleaseAudioImporters();

    mutable std::recursive_mutex video_lock_;
    mutable std::recursive_mutex audio_lock_;

    ComPtr<INolTrace> tracer_;
    // Since Open, two a clip: its video file's importer's, its separate audio file's.
    std::vector<ComPtr<ClipTrace>> clip_traces_;
    ComPtr<INolProfile> profiler_;
    std::vector<Held> video_;           // one per clip since Open
    std::vector<size_t> video_recent_;  // clips whose video importer is open, least recent first
    size_t cur_video_ = 0;
    std::vector<Held> audio_;  // one per clip since Open (the video importer or its own)
    std::vector<size_t> audio_recent_;
    size_t cur_audio_ = 0;
    PixelFormat format_ = PF_YUY2;
    uint64_t frame_duration_ = 0;    // ticks
    LONG audio_rate_ = 0;            // last asked for (0: each clip's own)
    int frate_idx_ = -1;             // the last SetFrameRate since Open (-1: none)
    bool audio_format_set_ = false;  // the importers' audio format since Open:
    LONG audio_format_[3] = {};      // rate, channels, interleave
    bool video_open_ = false;
    bool audio_open_ = false;
    std::vector<SourceClip> clips_;
    VideoSeeker seeker_;
};

}  // namespace lumo
