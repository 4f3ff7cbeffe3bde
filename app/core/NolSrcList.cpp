/*
 * Joins the clips of a source list into one continuous video stream and one continuous audio
 * stream, behind the same INolImp interface that it uses to read each clip's file. The clips are
 * set first; Open makes importers for the first of them, OpenVideo and OpenAudio start every clip
 * and lay out the offsets, and reading then runs from clip to clip. Each side has its own lock,
 * current clip, importer slots and order of recent use, while the clip vector is shared, so
 * changing its length takes both locks. When a side reaches kOpenClipLimit open clips, the least
 * recently used one is closed, and it reopens later at its stored position.
 */
#include "NolSrcList.h"

#include <sys/stat.h>

#include <algorithm>
#include <boost/rational.hpp>
#include <cstdio>
#include <cstring>

#include "NolLumo.h"
#include "NolUtilities.h"
#include "NolUtils.h"
#include "platform/text.h"

namespace lumo {
namespace {

// Rounds halves up: 7 * 3 / 2 gives (21 + 1) / 2 = 11. The product and the added half must fit in
// 64 bits. A zero divisor gives 0, which callers read as "no value".
uint64_t MulDivRound(uint64_t a, uint64_t b, uint64_t c) { return c ? (a * b + c / 2) / c : 0; }

// The frame duration of a clip's own rate (ticks), 0 when it has none.
uint64_t ClipFrameTicks(const SourceClip& c) {
    // The rate is num/den frames per second, so one frame lasts den/num seconds; hence den
    // multiplies and num divides.
    return c.vid.frate.num ? MulDivRound(kTicksPerSecond, c.vid.frate.den, c.vid.frate.num) : 0;
}

// Places an importer at a frame by itself, decoding into a scratch frame of its own size.
HRESULT SeekWithScratch(INolImp* importer, LONG frame) {
    VideoInfo info{};
    HRESULT hr = importer->GetVideoInfo(&info);
    if (FAILED(hr)) return hr;
    // Checked before the sizes are turned unsigned below, where a negative height would become a
    // huge allocation.
    if (info.width < 1 || info.height < 1) return E_INVALIDARG;
    // A row gets the larger of the importer's step and four bytes per pixel: a width of 720 with a
    // step of 1,440 reserves 2,880 bytes. A zero or negative step counts as none. The picture
    // itself is dropped on return, since only the importer's new position is wanted.
    const uint64_t line =
        std::max<uint64_t>(info.step > 0 ? uint64_t(info.step) : 0, 4 * uint64_t(info.width));
    std::vector<unsigned char> scratch(line * uint64_t(info.height));
    return importer->SeekVideo(frame, scratch.data());
}

}  // namespace

// Returns the refusal as a sentence, or an empty string when the path may be tried. The kind is
// taken from stat, which follows symbolic links, so a link is judged by its target.
std::string SourceFileRefusal(const std::u16string& path) {
    struct stat st {};
    const std::string name = Utf16ToUtf8(path);
    // A path that cannot be examined, such as a missing file, is not refused here: NewImporter
    // goes on to open it and reports the importer's own error.
    if (::stat(name.c_str(), &st) != 0) return {};
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return {};
    const char* kind = S_ISFIFO(st.st_mode)   ? "a FIFO (named pipe)"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                                              : "not a file";
    return "<" + name + "> is " + kind + ", not a regular file: it cannot be a source.";
}

namespace {

// Keeps what an importer says to itself: a file read only to learn its length is opened again by
// the run, which says what it finds there.
class QuietTracer final : public ComObject<QuietTracer, INolTrace> {
  public:
    // The cast gives the address of the INolTrace base, which is what a caller holding a void
    // pointer will use. Other identifiers get null.
    void* GetInterface(REFIID riid) {
        return riid == IID_INolTrace ? static_cast<INolTrace*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE OpenFile(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CloseFile() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Error(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Warning(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Trace(int, BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTraceLevel(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTraceLevel(LONG* level) override {
        if (!level) return E_POINTER;
        *level = 0;
        return S_OK;
    }
};

// "90 frames (3.003 s)": a length in ticks counted in frames of `frame` ticks (whole frames,
// rounded down when `whole`, else to the nearest).
std::string FramesAndSeconds(uint64_t ticks, uint64_t frame, bool whole) {
    // With frames of 100 ticks, a length of 250 is 2 frames when `whole` and (250 + 50) / 100 = 3
    // otherwise. `frame` must not be 0; ClipFileShortfall returns before it gets here with a clip
    // that has no rate.
    const uint64_t frames = whole ? ticks / frame : (ticks + frame / 2) / frame;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", double(ticks) / double(kTicksPerSecond));
    return std::to_string(frames) + (frames == 1 ? " frame (" : " frames (") + seconds + " s)";
}

}  // namespace

// Compares the out point stored in the clip with the length the file has now, read through
// `importer`. An empty answer means either that the file is long enough or that nothing can be
// said: no importer, no frame rate, a refused kind of file, or a file whose information cannot be
// read.
std::string ClipFileShortfall(const SourceClip& clip, INolImp* importer) {
    const uint64_t frame = ClipFrameTicks(clip);
    // The kind of file is checked before the importer touches it, because opening a FIFO for
    // reading can wait without end for a writer.
    if (!importer || frame == 0 || !SourceFileRefusal(clip.vid.path).empty()) return {};
    ComPtr<QuietTracer> quiet = MakeComObject<QuietTracer>();
    importer->SetTracer(quiet.get());
    VideoInfo now{};
    AudioInfo sound{};
    Bstr path(std::u16string(clip.vid.path));
    // A zero denominator would leave the length undefined, so it counts as unknown and not as a
    // short file.
    if (FAILED(importer->GetFileInfo(path.get(), &now, &sound)) || now.duration.den == 0) return {};
    const uint64_t held = ScaleToTicks(now.duration.num, now.duration.den);
    // Less than a whole missing frame is tolerated. With frames of 100 ticks and an out point of
    // 1,000, a file of 901 ticks passes and one of 900 is reported.
    if (held + frame > clip.vid.out_p) return {};
    // The out point is rounded to the nearest frame, as it may lie slightly off a frame boundary,
    // while the file's length is rounded down so that a partial frame is not counted as held.
    return "runs to " + FramesAndSeconds(clip.vid.out_p, frame, false) +
           ", but its file now holds " + FramesAndSeconds(held, frame, true) +
           ", less than when the clip was made";
}

CNolSrcList::CNolSrcList() {
    // The default tracer is the application's, the profiler the server's; the list carries on
    // without either.
    CoCreateInstance(CLSID_CNolTrace2, nullptr, CLSCTX_ALL, IID_INolTrace, tracer_.put_void());
    CoCreateInstance(CLSID_CNolProfile, nullptr, CLSCTX_ALL, IID_INolProfile, profiler_.put_void());
}

CNolSrcList::~CNolSrcList() = default;

HRESULT CNolSrcList::Create(REFIID riid, void** ppv) {
    return CreateComObject<CNolSrcList>(riid, ppv);
}

namespace {
// Answered with the object itself, for code of this module only.
constexpr IID kIidSelf = {
    0x5D3E0C11, 0x7A2B, 0x4E51, {0x9C, 0x0D, 0x21, 0x6B, 0x3F, 0x80, 0x44, 0x17}};
}  // namespace

// Tells whether an object is a CNolSrcList of this module by asking for the private identifier
// that GetInterface answers. Null and foreign objects give null.
CNolSrcList* CNolSrcList::FromUnknown(IUnknown* p) {
    void* self = nullptr;
    if (!p || FAILED(p->QueryInterface(kIidSelf, &self))) return nullptr;
    auto* list = static_cast<CNolSrcList*>(self);
    // Gives back the reference QueryInterface took. The result is therefore borrowed and lives
    // only as long as the caller's own reference to `p`.
    list->Release();
    return list;
}

void* CNolSrcList::GetInterface(REFIID riid) {
    // Must stay a plain CNolSrcList pointer: FromUnknown casts the void pointer straight back to
    // that type, and a base pointer could have a different address.
    if (riid == kIidSelf) return this;
    if (riid == IID_INolImp) return static_cast<INolImp*>(this);
    if (riid == IID_INolImpX) return static_cast<INolImpX*>(this);
    if (riid == IID_INolClipList) return static_cast<INolClipList*>(this);
    return nullptr;
}

// Takes the video lock because SeekVideoOf reads the seeker while its callers hold that lock.
void CNolSrcList::SetVideoSeeker(VideoSeeker seeker) {
    Lock v(video_lock_);
    seeker_ = std::move(seeker);
}

// Every seek that only positions an importer goes through here. The seeker set on this list comes
// first, then the application's server, and without either the importer is sought directly into a
// scratch picture. The caller holds the video lock.
HRESULT CNolSrcList::SeekVideoOf(INolImp* importer, LONG frame) {
    if (seeker_) return seeker_(importer, frame);
    if (nol.serv) return nol.serv->SeekVideo(importer, frame);
    return SeekWithScratch(importer, frame);
}

// ---- Clips ----

size_t CNolSrcList::ClipCount() const {
    Lock v(video_lock_);
    return clips_.size();
}

// The lock covers only the lookup. The reference outlives it and becomes invalid once the clips
// are resized, appended to or replaced. An index out of range throws std::out_of_range.
SourceClip& CNolSrcList::Clip(size_t i) {
    Lock v(video_lock_);
    return clips_.at(i);
}

const SourceClip& CNolSrcList::Clip(size_t i) const {
    Lock v(video_lock_);
    return clips_.at(i);
}

// Both locks are needed because each side reads the clips under its own lock alone. The importer
// slots are not resized: from then on their number differs from the clips', and OpenVideo,
// OpenAudio and the rewinds answer E_UNEXPECTED until Open runs again.
void CNolSrcList::ResizeClips(size_t n) {
    std::scoped_lock both(video_lock_, audio_lock_);
    clips_.resize(n);
}

void CNolSrcList::AppendClip(const SourceClip& clip) {
    std::scoped_lock both(video_lock_, audio_lock_);
    clips_.push_back(clip);
}

// Copies the clips with the pixel format and frame duration, but no importers: `to` needs an Open
// of its own before the new clips are read.
void CNolSrcList::CopyClips(CNolSrcList* to, CNolSrcList* from) {
    if (!to || !from || to == from) return;
    std::vector<SourceClip> clips;
    PixelFormat format;
    uint64_t duration;
    {
        // The locks of `from` are dropped before those of `to` are taken. Two threads copying
        // between the same lists in opposite directions thus cannot wait for each other.
        std::scoped_lock both(from->video_lock_, from->audio_lock_);
        clips = from->clips_;
        format = from->format_;
        duration = from->frame_duration_;
    }
    std::scoped_lock both(to->video_lock_, to->audio_lock_);
    to->clips_ = std::move(clips);
    to->format_ = format;
    to->frame_duration_ = duration;
}

// Also rewrites each clip's audio offset as the sum of the lengths before it: lengths of 100 and
// 50 give offsets 0 and 100 and a total of 150.
uint64_t CNolSrcList::SumAudioDurations() {
    Lock a(audio_lock_);
    uint64_t total = 0;
    for (SourceClip& c : clips_) {
        c.aud.offset = total;
        total += c.AudioDuration();
    }
    return total;
}

uint64_t CNolSrcList::FrameDuration() const {
    Lock v(video_lock_);
    return frame_duration_;
}

// Rounds to the nearest frame: with frames of 100 ticks, 249 gives 2 and 250 gives 3. Without a
// frame duration the answer is 0. Callers such as SeekVideo already hold the video lock, so that
// lock has to be recursive.
uint64_t CNolSrcList::TimeToFrameIndex(uint64_t ticks) const {
    Lock v(video_lock_);
    const uint64_t d = frame_duration_;
    return d ? (ticks + d / 2) / d : 0;
}

// ---- Open and close ----

void CNolSrcList::ReleaseVideoImporters() {
    // Only the video side of each importer is closed, because the same importer may still serve
    // the clip's audio.
    for (Held& h : video_)
        if (h.importer) h.importer->CloseVideo();
    // Emptying the slots makes their number differ from the clips', which is how OpenVideo and
    // RewindVideo know that Open must come first.
    video_.clear();
    video_recent_.clear();
    video_open_ = false;
}

void CNolSrcList::ReleaseAudioImporters() {
    // The counterpart of ReleaseVideoImporters: a shared importer keeps its video side, and a list
    // with clips needs Open before its audio can be opened again.
    for (Held& h : audio_)
        if (h.importer) h.importer->CloseAudio();
    audio_.clear();
    audio_recent_.clear();
    audio_open_ = false;
}

size_t CNolSrcList::OpenVideoImporters() const {
    Lock v(video_lock_);
    return video_recent_.size();
}

size_t CNolSrcList::OpenAudioImporters() const {
    Lock a(audio_lock_);
    return audio_recent_.size();
}

// Each clip owns two neighbouring tracers, the even one for its video file and the odd one for a
// separate audio file: clip index 3 uses 6 and 7. Before Open has made them, the list's own tracer
// is used.
INolTrace* CNolSrcList::ClipTracer(size_t i, bool own_audio) {
    const size_t at = 2 * i + (own_audio ? 1 : 0);
    return at < clip_traces_.size() ? clip_traces_[at].get() : tracer_.get();
}

void CNolSrcList::SayError(const Bstr& line) {
    // The list's caller takes the cause of its failed call from the thread's error object.
    SetErrorDescription(line.utf8());
    if (tracer_) tracer_->Error(line.get());
}

// Reports a failed step once, numbering the clip from 1. Sound read from the clip's video file is
// reported under that file's path and tracer, just as NewImporter set it up.
void CNolSrcList::Refused(size_t i, bool audio, const char* what, HRESULT hr) {
    const SourceClip& c = clips_[i];
    const bool own_audio = audio && c.aud.path[0];
    // The importer said why, naming the clip and the file: one failure is said once.
    const size_t at = 2 * i + (own_audio ? 1 : 0);
    if (at < clip_traces_.size() && clip_traces_[at]->TakeSaid()) return;
    const char16_t* path = own_audio ? c.aud.path : c.vid.path;
    char16_t cause[256];
    FormatHresult(hr, cause, 256);
    Bstr line(u"Clip " + Utf8ToUtf16(std::to_string(i + 1)) + u" of the list, " +
              std::u16string(path) + u": " + Utf8ToUtf16(what) + u": " + cause);
    SayError(line);
}

// The frame duration must not be 0 here, as it divides; GetFrame tests it before calling.
HRESULT CNolSrcList::EndedEarly(size_t i) {
    // A whole frame of the clip was not delivered: the item would be cut short without a word.
    const SourceClip& c = clips_[i];
    // With frames of 100 ticks, an in point of 200, a position of 500 and an out point of 1,000,
    // the message names frame 5 of the source and says that 3 of the clip's 8 frames were read.
    // The std::min calls keep the unsigned subtractions from wrapping when the points are out of
    // order.
    const uint64_t d = frame_duration_;
    const uint64_t missing = c.vid.pos / d;  // the source's frame, counted from 0 as every
                                             // frame the importers and the server name
    const uint64_t read = (c.vid.pos - std::min(c.vid.pos, c.vid.in_p)) / d;
    const uint64_t length = (c.vid.out_p - std::min(c.vid.out_p, c.vid.in_p) + d / 2) / d;
    SayError(Bstr(u"Clip " + Utf8ToUtf16(std::to_string(i + 1)) + u" of the list, " +
                  std::u16string(c.vid.path) + u": the source ends before its frame " +
                  Utf8ToUtf16(std::to_string(missing)) + u"; " + Utf8ToUtf16(std::to_string(read)) +
                  u" of the clip's " + Utf8ToUtf16(std::to_string(length)) +
                  u" frames were read (the file is cut short or damaged)."));
    return E_FAIL;
}

// Makes and opens an importer for one side of clip i, using the audio file's path and class when
// the clip has a separate one. `out` is set only on success, and the importer is not yet started:
// VideoImporter and AudioImporter do that.
HRESULT CNolSrcList::NewImporter(size_t i, bool audio, ComPtr<INolImp>& out) {
    const SourceClip& c = clips_[i];
    const bool own_file = audio && c.aud.path[0] != 0;
    // Done before an importer exists, so that a FIFO or a device is never opened.
    if (const std::string refusal = SourceFileRefusal(own_file ? c.aud.path : c.vid.path);
        !refusal.empty()) {
        SayError(Bstr(u"Clip " + Utf8ToUtf16(std::to_string(i + 1)) + u" of the list: " +
                      Utf8ToUtf16(refusal)));
        return E_ACCESSDENIED;
    }
    ComPtr<INolImp> importer;
    HRESULT hr = CoCreateInstance(own_file ? c.aud.guid : c.vid.guid, nullptr, CLSCTX_ALL,
                                  IID_INolImp, importer.put_void());
    // A success code without an object is turned into E_FAIL, so that callers need to test only
    // the result.
    if (FAILED(hr) || !importer) {
        Refused(i, audio, "no importer of its class can be made", FAILED(hr) ? hr : E_FAIL);
        return FAILED(hr) ? hr : E_FAIL;
    }
    // Set before Open so that whatever the importer says while opening already goes to the clip's
    // tracer.
    importer->SetTracer(ClipTracer(i, own_file));
    importer->SetProfiler(profiler_.get());
    Bstr path(own_file ? c.aud.path : c.vid.path);
    hr = importer->Open(path.get());
    if (FAILED(hr)) {
        Refused(i, audio, "the file cannot be opened", hr);
        return hr;
    }
    out = std::move(importer);
    return S_OK;
}

// Keeps `recent` ordered from least to most recently used, with each clip in it once: touching 0
// in {0, 1, 2} gives {1, 2, 0}.
void CNolSrcList::Touch(std::vector<size_t>& recent, size_t i) {
    const auto at = std::find(recent.begin(), recent.end(), i);
    if (at != recent.end()) recent.erase(at);
    recent.push_back(i);
}

// Closes clips of one side until there is room for one more, sparing `keep`, the side's current
// clip. Every index in `recent` must have an importer in `side`; clips are entered only after
// theirs was made.
void CNolSrcList::MakeRoom(std::vector<Held>& side, std::vector<size_t>& recent, size_t keep,
                           bool audio) {
    while (recent.size() >= kOpenClipLimit) {
        // The list runs from least recently used, so the first entry other than `keep` is the one
        // that has waited longest.
        auto victim = std::find_if(recent.begin(), recent.end(),
                                   [keep](size_t clip) { return clip != keep; });
        if (victim == recent.end()) return;
        Held& h = side[*victim];
        if (audio)
            h.importer->CloseAudio();
        else
            h.importer->CloseVideo();
        // Clears the started, set and sound marks along with the importer, so that a reopened clip
        // is started and given the frame rate or audio format again. Its reading position survives
        // in the clip itself.
        h = Held{};
        recent.erase(victim);
    }
}

// The path argument is ignored, since each clip names its own file. The list takes its frame
// duration from the first clip and forgets any frame rate or audio format asked for earlier.
HRESULT CNolSrcList::Open(BSTR) {
    std::scoped_lock both(video_lock_, audio_lock_);
    if (clips_.empty()) return E_UNEXPECTED;
    frame_duration_ = ClipFrameTicks(clips_[0]);
    audio_rate_ = 0;
    // -1 means that no rate was asked for; 0 is a real request that SetFrameRate passes on to the
    // importers.
    frate_idx_ = -1;
    audio_format_set_ = false;
    // Importers of an earlier Open are let go first: their files do not stay open.
    video_.clear();
    audio_.clear();
    video_recent_.clear();
    audio_recent_.clear();
    video_open_ = audio_open_ = false;
    video_.resize(clips_.size());
    audio_.resize(clips_.size());
    cur_video_ = cur_audio_ = 0;
    clip_traces_.clear();
    for (size_t i = 0; i < clips_.size(); ++i) {
        const SourceClip& c = clips_[i];
        // Two tracers are made even for a clip without a separate audio file, because ClipTracer
        // and Refused find them by position.
        clip_traces_.push_back(MakeComObject<ClipTrace>(ClipPrefix(i, c.vid.path), tracer_.get()));
        clip_traces_.push_back(MakeComObject<ClipTrace>(
            ClipPrefix(i, c.aud.path[0] ? c.aud.path : c.vid.path), tracer_.get()));
    }
    // The first clips open now, one importer serving both sides of a clip without a separate
    // audio file; the others open when they are read.
    for (size_t i = 0; i < clips_.size() && i < kOpenClipLimit; ++i) {
        // On failure the importers opened so far stay in their slots until the next Open or Close
        // lets them go.
        HRESULT hr = NewImporter(i, false, video_[i].importer);
        if (FAILED(hr)) return hr;
        video_recent_.push_back(i);
        if (clips_[i].aud.path[0] == 0)
            audio_[i].importer = video_[i].importer;
        else if (FAILED(hr = NewImporter(i, true, audio_[i].importer)))
            return hr;
        audio_recent_.push_back(i);
    }
    return S_OK;
}

HRESULT CNolSrcList::Close() {
    CloseVideo();
    CloseAudio();
    return S_OK;
}

// Null is ignored and the present tracer stays.
HRESULT CNolSrcList::SetTracer(INolTrace* p) {
    std::scoped_lock both(video_lock_, audio_lock_);
    if (!p || p == tracer_.get()) return S_OK;
    tracer_ = p;
    // The importers keep their clips' tracers, which write to the new one.
    for (const ComPtr<ClipTrace>& t : clip_traces_) t->SetTarget(p);
    return S_OK;
}

// Null is accepted here. Importers already made keep the profiler they were given; the new one
// reaches those made from now on.
HRESULT CNolSrcList::SetProfiler(INolProfile* p) {
    std::scoped_lock both(video_lock_, audio_lock_);
    profiler_ = p;
    return S_OK;
}

HRESULT CNolSrcList::GetFileInfo(BSTR, VideoInfo*, AudioInfo*) { return E_NOTIMPL; }

// ---- Video ----

INolImp* CNolSrcList::VideoImporter(size_t i, HRESULT* hr) {
    *hr = S_OK;
    // Returns clip i's importer ready to read, making and starting it if needed. The reference
    // stays good across MakeRoom, which empties slots but never resizes the vector.
    Held& h = video_[i];
    if (!h.importer) {
        MakeRoom(video_, video_recent_, cur_video_, false);
        *hr = NewImporter(i, false, h.importer);
        if (FAILED(*hr)) return nullptr;
    }
    Touch(video_recent_, i);
    // A started importer is returned where it stands. Any seek here would disturb a clip that is
    // being read frame by frame.
    if (h.started) return h.importer.get();
    // Started as OpenVideo starts every clip, given the list's frame rate when it has one, and
    // placed where the clip was read up to.
    SourceClip& c = clips_[i];
    INolImp* importer = h.importer.get();
    // The pixel format is given before OpenVideo, so a format set later reaches only clips that
    // are started after it.
    importer->SetPixelFormat(format_);
    *hr = importer->OpenVideo();
    if (FAILED(*hr)) {
        Refused(i, false, "its video cannot be read", *hr);
        return nullptr;
    }
    h.started = true;
    // Refreshes the clip's video information first, because SeekToInPoint works out its frame from
    // the rate stored there.
    if (SUCCEEDED(*hr)) *hr = importer->GetVideoInfo(&c.vid);
    if (SUCCEEDED(*hr)) *hr = SeekToInPoint(i);
    if (SUCCEEDED(*hr) && frate_idx_ >= 0 && !h.set) *hr = ApplyFrameRate(i);
    // Applies only to a clip that was closed in mid-reading. While OpenVideo is running
    // video_open_ is still false, and the clip stays at its in point.
    if (SUCCEEDED(*hr) && video_open_ && c.vid.pos != c.vid.in_p)
        *hr = SeekVideoOf(importer, LONG(TimeToFrameIndex(c.vid.pos)));
    if (FAILED(*hr)) return nullptr;
    *hr = S_OK;
    return importer;
}

// The clip must have an importer in its slot. One that offers INolImpEx converts the time to a
// frame itself; for the others it is worked out from the clip's own rate.
HRESULT CNolSrcList::SeekToInPoint(size_t i) {
    const SourceClip& c = clips_[i];
    INolImp* importer = video_[i].importer.get();
    LONG frame = 0;
    ComPtr<INolImpEx> ex = video_[i].importer.As<INolImpEx>(IID_INolImpEx);
    if (ex) {
        HRESULT hr = ex->TimeToFrame(LONGLONG(c.vid.in_p), LONG(kTicksPerSecond), &frame);
        if (FAILED(hr)) return hr;
    } else {
        const uint64_t num = c.vid.frate.num, den = c.vid.frate.den;
        // The frame is in_p * num / (den * ticks per second), rounded by adding half the divisor.
        // At 25/1 an in point of two seconds gives frame 50. A zero denominator gives frame 0.
        const uint64_t scale = den * kTicksPerSecond;
        frame = scale ? LONG((c.vid.in_p * num + den * (kTicksPerSecond / 2)) / scale) : 0;
    }
    return SeekVideoOf(importer, frame);
}

HRESULT CNolSrcList::OpenVideo() {
    Lock v(video_lock_);
    if (clips_.empty()) return E_UNEXPECTED;
    if (video_.size() != clips_.size()) return E_UNEXPECTED;  // not opened (again) by Open
    cur_video_ = 0;
    video_open_ = false;
    // Clearing the mark makes VideoImporter start importers again even if an earlier OpenVideo had
    // started them.
    for (Held& h : video_) h.started = false;
    // Every clip is opened and started once (its video information read and checked); the
    // clips after the first kOpenClipLimit close again as the next ones open.
    uint64_t start = 0;
    for (size_t i = 0; i < clips_.size(); ++i) {
        SourceClip& c = clips_[i];
        c.vid.pos = c.vid.in_p;
        HRESULT hr;
        if (!VideoImporter(i, &hr)) return hr;
        // Offsets are running sums of the clip lengths, in ticks of the joined stream; FindClip
        // depends on them.
        c.vid.offset = start;
        start += c.Duration();
    }
    // Set only after every clip has started. After a failure it stays false, and GetFrame answers
    // S_FALSE.
    video_open_ = true;
    return S_OK;
}

HRESULT CNolSrcList::CloseVideo() {
    Lock v(video_lock_);
    ReleaseVideoImporters();
    return S_OK;
}

// Describes the list by its first clip, with the duration replaced by the sum of all clips.
HRESULT CNolSrcList::GetVideoInfo(VideoInfo* pvinfo) {
    if (!pvinfo) return E_POINTER;
    Lock v(video_lock_);
    if (!video_open_ || clips_.empty()) return E_UNEXPECTED;
    *pvinfo = static_cast<const VideoInfo&>(clips_[0].vid);
    uint64_t total = 0;
    for (const SourceClip& c : clips_) total += c.Duration();
    // The fraction is reduced to lowest terms: a total of one and a half seconds is reported as
    // 3/2.
    const boost::rational<uint64_t> seconds(total, kTicksPerSecond);
    pvinfo->duration.num = seconds.numerator();
    pvinfo->duration.den = seconds.denominator();
    return S_OK;
}

// Delivers the current clip's next frame and moves on to the next clip when this one is used up.
// Positions advance by the list's frame duration, not by the clip's own.
HRESULT CNolSrcList::GetFrame(unsigned char* pbuf, LONG* is_key_frame) {
    Lock v(video_lock_);
    if (!video_open_ || cur_video_ >= clips_.size()) return S_FALSE;
    SourceClip& c = clips_[cur_video_];
    HRESULT hr;
    INolImp* importer = VideoImporter(cur_video_, &hr);
    if (!importer) return hr;
    const HRESULT r = importer->GetFrame(pbuf, is_key_frame);
    if (r < 0) return r;
    const uint64_t d = frame_duration_;
    // An end of source with at least one whole frame still due is an error. With less than that
    // left, it is the normal end of the clip.
    if (r == S_FALSE && d && c.vid.pos + d <= c.vid.out_p) return EndedEarly(cur_video_);
    c.vid.pos += d;
    // With frames of 100 ticks and an out point of 1,000, a position of 900 after the read keeps
    // the clip (1,000 > 950), while 1,000 ends it.
    if (c.vid.out_p > c.vid.pos + d / 2 && r != S_FALSE) return r;
    // The frame whose end passes the out point less half a frame ends the clip; after the last
    // clip the list goes on reading that clip's importer.
    if (cur_video_ + 1 < clips_.size()) ++cur_video_;
    // The source ended within the clip's last partial frame, so the frame is read from the clip
    // that is now current. The caller sees an end only if that read reports one too.
    if (r == S_FALSE) {
        importer = VideoImporter(cur_video_, &hr);
        if (!importer) return hr;
        return importer->GetFrame(pbuf, is_key_frame);
    }
    return r;
}

// Puts every clip back to its in point, not just the current one, since reading may have left
// several of them part-way. Only open importers are moved; the stored position serves the closed
// ones.
HRESULT CNolSrcList::RewindVideo() {
    Lock v(video_lock_);
    if (video_.size() != clips_.size()) return E_UNEXPECTED;
    cur_video_ = 0;
    // A closed clip opens at its in point.
    for (size_t i = 0; i < clips_.size(); ++i) {
        SourceClip& c = clips_[i];
        c.vid.pos = c.vid.in_p;
        if (!video_[i].importer) continue;
        const HRESULT hr = c.vid.in_p ? SeekToInPoint(i) : video_[i].importer->RewindVideo();
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Turns a time on the joined stream into a clip and a time on that clip's source: with an offset
// of 100,000 and an in point of 5,000, time 130,000 becomes 35,000. The offsets must have been
// laid out by OpenVideo. An empty list gives S_FALSE, a time beyond the last clip E_INVALIDARG.
HRESULT CNolSrcList::FindClip(uint64_t time, int* index, uint64_t* clip_time) {
    Lock v(video_lock_);
    *index = 0;
    *clip_time = 0;
    if (clips_.empty()) return S_FALSE;
    // A time within 2,000 ticks of a clip's end belongs to the next clip. Compared without
    // adding to `time`, so that a time near the top of the range (a negative one wrapped) finds
    // no clip instead of the first.
    for (size_t i = 0; i < clips_.size(); ++i) {
        const SourceClip& c = clips_[i];
        const uint64_t end = c.vid.offset + c.Duration();
        // The first test guards the second: without it the unsigned subtraction would wrap for
        // clips that end before `time`.
        if (end > time && end - time > 2000) {
            *index = int(i);
            *clip_time = time - c.vid.offset + c.vid.in_p;
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

HRESULT CNolSrcList::SeekVideo(LONG index, unsigned char* pbuf) {
    Lock v(video_lock_);
    if (clips_.empty()) return S_FALSE;
    if (index < 0) return E_INVALIDARG;
    const uint64_t target = uint64_t(index) * frame_duration_;
    // All clips go back first, so that the ones after the target are at their in points when
    // reading reaches them.
    HRESULT hr = RewindVideo();
    if (FAILED(hr)) return hr;
    int i = 0;
    uint64_t position = 0;
    if (FindClip(target, &i, &position) != S_OK) return E_INVALIDARG;
    cur_video_ = size_t(i);
    INolImp* importer = VideoImporter(cur_video_, &hr);
    if (!importer) return hr;
    // Stored after VideoImporter, which starts a closed clip at its in point; the seek below then
    // moves the importer to the same position.
    clips_[cur_video_].vid.pos = position;
    return importer->SeekVideo(LONG(TimeToFrameIndex(position)), pbuf);
}

// Index 0 returns to the first clip's own rate; 1 to 8 take their duration from
// FrameDurationOfRateIndex. Other values are refused before anything changes.
HRESULT CNolSrcList::SetFrameRate(int frate_idx) {
    Lock v(video_lock_);
    if (frate_idx < 0 || frate_idx > 8) return E_INVALIDARG;
    if (frate_idx == 0)
        frame_duration_ = clips_.empty() ? 0 : ClipFrameTicks(clips_[0]);
    else
        frame_duration_ = FrameDurationOfRateIndex(frate_idx);
    frate_idx_ = frate_idx;
    // Closed clips are given the rate when they open.
    for (size_t i = 0; i < video_.size() && i < clips_.size(); ++i) {
        if (!video_[i].importer) continue;
        const HRESULT hr = ApplyFrameRate(i);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Gives the list's rate to an open importer and leaves it at the clip's in point. The mark set
// here keeps VideoImporter from doing it a second time.
HRESULT CNolSrcList::ApplyFrameRate(size_t i) {
    Held& h = video_[i];
    INolImp* importer = h.importer.get();
    h.set = true;
    HRESULT hr;
    // The order depends on the importer. One with INolImpEx is placed by time before the rate
    // changes; the others get the rate first, because their seek index is counted in the list's
    // frame duration.
    if (h.importer.As<INolImpEx>(IID_INolImpEx)) {
        hr = SeekToInPoint(i);
        if (SUCCEEDED(hr)) hr = importer->SetFrameRate(frate_idx_);
    } else {
        hr = importer->SetFrameRate(frate_idx_);
        if (SUCCEEDED(hr)) hr = SeekVideoOf(importer, LONG(TimeToFrameIndex(clips_[i].vid.in_p)));
    }
    return hr;
}

// Only stores the format; VideoImporter hands it over when it starts a clip, so it has to be set
// before OpenVideo.
HRESULT CNolSrcList::SetPixelFormat(PixelFormat index) {
    Lock v(video_lock_);
    format_ = index;
    return S_OK;
}

// ---- Frame viewers ----

// Clip i's next frame as BGR in pbuf1 (through pbuf0 for packed 4:2:2 clips).
HRESULT CNolSrcList::DeliverFrameX(size_t i, unsigned char* pbuf0, unsigned char* pbuf1,
                                   HRESULT* result) {
    const SourceClip& c = clips_[i];
    // Comes before the format test because starting a closed clip refreshes its video information,
    // including the format read below.
    INolImp* importer = VideoImporter(i, result);
    if (!importer) return *result;
    LONG key = 0;
    if (c.vid.format == PF_YUY2) {
        *result = importer->GetFrame(pbuf0, &key);
        // Converted only when a frame came. On S_FALSE or a failure pbuf1 is left as it was. Its
        // rows are three bytes per pixel without padding.
        if (*result == S_OK)
            ippiYCbCr422ToBGR_8u_C2C3R(pbuf0, c.vid.step, pbuf1, c.vid.width * 3,
                                       IppiSize{c.vid.width, c.vid.height});
    } else {
        *result = importer->GetFrame(pbuf1, &key);
    }
    return *result;
}

HRESULT CNolSrcList::GetFrameX(unsigned char* pbuf0, unsigned char* pbuf1, VideoInfo* pvinfo) {
    Lock v(video_lock_);
    if (!video_open_ || cur_video_ >= clips_.size()) return S_FALSE;
    size_t from = cur_video_;
    HRESULT r = S_OK;
    DeliverFrameX(from, pbuf0, pbuf1, &r);
    if (FAILED(r)) return r;
    SourceClip& c = clips_[from];
    const uint64_t d = frame_duration_;
    c.vid.pos += d;
    // The same limit as in GetFrame: the clip ends once no more than half a frame is left.
    if (c.vid.pos + d / 2 >= c.vid.out_p || r == S_FALSE) {
        ++cur_video_;  // past the last clip the next call answers S_FALSE
        if (r == S_FALSE && cur_video_ < clips_.size()) {
            from = cur_video_;
            DeliverFrameX(from, pbuf0, pbuf1, &r);
            if (FAILED(r)) return r;
        }
    }
    // `from` is the clip that was read last, so the information matches the delivered picture even
    // when the current clip has already moved on.
    if (pvinfo) *pvinfo = static_cast<const VideoInfo&>(clips_[from].vid);
    return r;
}

// Seeks by time when the clip's importer offers INolImpEx2, and otherwise by the frame number in
// *frm. In the first case *frm is overwritten with the index of the frame delivered; in the second
// it is only read.
HRESULT CNolSrcList::GetFrameX2(ULONGLONG time, int* frm, unsigned char* pbuf0,
                                unsigned char* pbuf1, VideoInfo* pvinfo) {
    if (!frm) return E_POINTER;
    Lock v(video_lock_);
    int i = 0;
    uint64_t clip_time = 0;
    ComPtr<INolImpEx2> ex2;
    if (FindClip(time, &i, &clip_time) == S_OK && size_t(i) < video_.size()) {
        HRESULT hr;
        // A clip whose importer cannot be had is not reported at this point: ex2 stays empty and
        // the frame-number path below gives the result.
        if (INolImp* importer = VideoImporter(size_t(i), &hr))
            ex2 = ComPtr<INolImp>(importer).As<INolImpEx2>(IID_INolImpEx2);
    }
    if (!ex2) {
        // The frame before the one asked for is the seek target, so that the next frame is
        // the one asked for; before frame 0 there is none: the list starts again.
        HRESULT hr = *frm > 0 ? SeekVideoOf(this, *frm - 1) : RewindVideo();
        if (FAILED(hr)) return hr;
        return GetFrameX(pbuf0, pbuf1, pvinfo);
    }
    SourceClip& c = clips_[size_t(i)];
    FrameInfo info{};
    const bool packed = c.vid.format == PF_YUY2;
    const HRESULT r = ex2->GetFrameByTime(LONGLONG(clip_time), LONG(kTicksPerSecond),
                                          packed ? pbuf0 : pbuf1, &info);
    if (FAILED(r)) return r;
    if (packed && r == S_OK)
        ippiYCbCr422ToBGR_8u_C2C3R(pbuf0, c.vid.step, pbuf1, c.vid.width * 3,
                                   IppiSize{c.vid.width, c.vid.height});
    *frm = info.idx;
    // The position becomes the end of the delivered frame, on the source's clock like clip_time.
    c.vid.pos = clip_time + uint64_t(info.duration);
    if (pvinfo) *pvinfo = static_cast<const VideoInfo&>(c.vid);
    return r;
}

// ---- Audio ----

LONG CNolSrcList::ImporterAudioPosition(size_t i, uint64_t position) const {
    // Positions are counted at the list's rate while importers seek in samples of their own. With
    // a list at 48,000 and a clip at 44,100, position 96,000 becomes 88,200. Without a list rate,
    // or when both are equal, the position passes unchanged.
    const LONG own = clips_[i].aud.samples_per_sec;
    uint64_t at = position;
    if (audio_rate_ > 0 && own > 0 && own != audio_rate_)
        at = (position * uint64_t(own) + uint64_t(audio_rate_) / 2) / uint64_t(audio_rate_);
    // Capped so that a very long position cannot turn negative when it is narrowed to LONG.
    return LONG(std::min<uint64_t>(at, INT32_MAX));
}

INolImp* CNolSrcList::AudioImporter(size_t i, HRESULT* hr) {
    *hr = S_OK;
    // Works as VideoImporter does, for the audio side. A clip reopened here gets an importer of
    // its own, even if Open had it share the video's.
    Held& h = audio_[i];
    if (!h.importer) {
        MakeRoom(audio_, audio_recent_, cur_audio_, true);
        *hr = NewImporter(i, true, h.importer);
        if (FAILED(*hr)) return nullptr;
    }
    Touch(audio_recent_, i);
    if (h.started) return h.importer.get();
    // Started as OpenAudio starts every clip, given the list's audio format when it has one,
    // and placed where the clip was read up to.
    INolImp* importer = h.importer.get();
    *hr = importer->OpenAudio();
    if (FAILED(*hr)) {
        Refused(i, true, "its sound cannot be read", *hr);
        return nullptr;
    }
    h.started = true;
    // S_OK means the clip has sound. Another success code means it has none, which is no error:
    // the clip is then read as silence.
    h.sound = *hr == S_OK;
    *hr = S_OK;
    // Unlike the pixel format, the audio format is given after the importer has been opened for
    // reading.
    if (audio_format_set_ && !h.set) {
        h.set = true;
        importer->SetAudioFormat(audio_format_[0], audio_format_[1], audio_format_[2]);
    }
    const SourceClip& c = clips_[i];
    // Skipped while OpenAudio is running, which does its own seek to the in point. Position 0
    // needs none, as the importer has just been opened.
    if (audio_open_ && c.aud.has_audio && c.aud.pos)
        *hr = importer->SeekAudio(ImporterAudioPosition(i, c.aud.pos));
    return FAILED(*hr) ? nullptr : importer;
}

HRESULT CNolSrcList::OpenAudio() {
    Lock a(audio_lock_);
    if (clips_.empty()) return E_UNEXPECTED;
    if (audio_.size() != clips_.size()) return E_UNEXPECTED;  // not opened (again) by Open
    // With no list rate, positions count in each clip's own samples until SetAudioFormat or
    // SetClipAudioFormat sets one.
    audio_rate_ = 0;
    cur_audio_ = 0;
    audio_open_ = false;
    for (Held& h : audio_) h.started = false;
    // Every clip is opened and started once (whether it has sound); the clips after the first
    // kOpenClipLimit close again as the next ones open.
    uint64_t start = 0;
    for (size_t i = 0; i < clips_.size(); ++i) {
        SourceClip& c = clips_[i];
        c.aud.has_audio = 0;
        HRESULT r;
        INolImp* importer = AudioImporter(i, &r);
        if (!importer) return r;
        if (audio_[i].sound) {
            c.aud.has_audio = 1;
            if (c.aud.in_p) {
                // The in point is sought here because AudioImporter leaves positions alone until
                // audio_open_ is set.
                r = importer->SeekAudio(ImporterAudioPosition(i, c.aud.in_p));
                if (FAILED(r)) return r;
            }
        }
        c.aud.pos = c.aud.in_p;
        c.aud.offset = start;
        start += c.AudioDuration();
    }
    audio_open_ = true;
    return S_OK;
}

HRESULT CNolSrcList::CloseAudio() {
    Lock a(audio_lock_);
    // The audio importers are let go as well: their files do not stay open.
    ReleaseAudioImporters();
    return S_OK;
}

HRESULT CNolSrcList::GetAudioInfo(AudioInfo* painfo) {
    if (!painfo) return E_POINTER;
    Lock a(audio_lock_);
    if (!audio_open_ || clips_.empty()) return E_UNEXPECTED;
    uint64_t total = 0;
    for (const SourceClip& c : clips_) total += c.AudioDuration();
    painfo->samples_per_sec = clips_[0].aud.samples_per_sec;
    painfo->channels = clips_[0].aud.channels;
    // Capped at the largest 32-bit value, so that a longer total does not wrap round to a small
    // one.
    painfo->length = ULONG(std::min<uint64_t>(total, UINT32_MAX));
    return S_OK;
}

// The order matters: the rate is stored and the clip times recomputed first, then the importers
// get the format, and only then are they placed, since ImporterAudioPosition uses the new rate.
// Reading starts again at the first clip.
HRESULT CNolSrcList::SetAudioFormat(LONG sfreq, LONG channels, LONG interleave) {
    Lock a(audio_lock_);
    audio_rate_ = sfreq;
    cur_audio_ = 0;
    for (size_t i = 0; i < clips_.size(); ++i)
        clips_[i].ComputeTimes(uint32_t(std::max<LONG>(sfreq, 0)));
    GiveAudioFormat(sfreq, channels, interleave);
    return RepositionAudio();
}

// As SetAudioFormat, but with two rates: importers are asked for importer_rate while positions and
// lengths are counted at position_rate. The clip times are computed with the video rate index as
// well.
HRESULT CNolSrcList::SetClipAudioFormat(LONG importer_rate, LONG position_rate, LONG channels,
                                        LONG interleave, int frate_idx) {
    Lock a(audio_lock_);
    audio_rate_ = position_rate;
    cur_audio_ = 0;
    for (size_t i = 0; i < clips_.size(); ++i)
        clips_[i].ComputeTimesAligned(uint32_t(std::max<LONG>(position_rate, 0)), frate_idx);
    GiveAudioFormat(importer_rate, channels, interleave);
    return RepositionAudio();
}

// Remembers the format for clips that open later and gives it to those open now. The mark on each
// keeps AudioImporter from giving it twice.
void CNolSrcList::GiveAudioFormat(LONG rate, LONG channels, LONG interleave) {
    audio_format_set_ = true;
    audio_format_[0] = rate;
    audio_format_[1] = channels;
    audio_format_[2] = interleave;
    // Closed clips are given the format when they open.
    for (Held& h : audio_) {
        if (!h.importer) continue;
        h.set = true;
        h.importer->SetAudioFormat(rate, channels, interleave);
    }
}

HRESULT CNolSrcList::RepositionAudio() {
    // The positions were counted at the rate asked for before: every open clip starts again at
    // its in point at the new rate, and its importer (whose converter has just been set up) is
    // placed there, so that each clip delivers exactly its length from its in point.
    if (!audio_open_ || audio_.size() != clips_.size()) return S_OK;
    uint64_t start = 0;
    for (size_t i = 0; i < clips_.size(); ++i) {
        SourceClip& c = clips_[i];
        // Clips without sound and closed clips have only their positions reset; AudioImporter
        // places a closed one when it opens.
        if (c.aud.has_audio && audio_[i].importer) {
            INolImp* importer = audio_[i].importer.get();
            const HRESULT hr = c.aud.in_p
                                   ? importer->SeekAudio(ImporterAudioPosition(i, c.aud.in_p))
                                   : importer->RewindAudio();
            if (FAILED(hr)) return hr;
        }
        c.aud.pos = c.aud.in_p;
        c.aud.offset = start;
        start += c.AudioDuration();
    }
    return S_OK;
}

// Splits a request over the clips and has `emit` fill each part, given the clip, the number of
// samples and where they start in the buffer. For 1,000 samples with 300 left in the clip, it asks
// for 300 at 0 and then 700 at 300 from the next. The caller holds the audio lock.
template <class Emit>
HRESULT CNolSrcList::ReadAudio(LONG count, Emit emit) {
    if (count < 0) return E_INVALIDARG;
    if (!audio_open_ || clips_.empty() || audio_.size() != clips_.size()) return E_UNEXPECTED;
    LONG at = 0;
    while (true) {
        SourceClip& c = clips_[cur_audio_];
        const uint64_t left = c.aud.out_p > c.aud.pos ? c.aud.out_p - c.aud.pos : 0;
        // The last clip never spans: it gets the whole remaining request, even beyond its out
        // point.
        const bool spans = uint64_t(count) > left && cur_audio_ + 1 < clips_.size();
        const LONG n = spans ? LONG(left) : count;
        // A clip already read to its end has nothing to give, so it is passed over without calling
        // its importer.
        if (n > 0) {
            const HRESULT hr = emit(cur_audio_, n, at);
            if (FAILED(hr)) return hr;
            // Advanced only after the part was delivered, so a failed read leaves the clip's
            // position where it was.
            c.aud.pos += n;
        }
        if (!spans) return S_OK;
        at += n;
        count -= n;
        ++cur_audio_;
    }
}

HRESULT CNolSrcList::GetAudio1(LONG count, short* pbuf) {
    Lock a(audio_lock_);
    return ReadAudio(count, [&](size_t i, LONG n, LONG at) -> HRESULT {
        // A clip without sound still fills its length, with silence, which keeps the later clips
        // in step with the video. Its importer is not needed for that.
        if (!clips_[i].aud.has_audio) {
            ippsSet_16s(0, pbuf + at, n);
            return S_OK;
        }
        HRESULT hr;
        INolImp* importer = AudioImporter(i, &hr);
        return importer ? importer->GetAudio1(n, pbuf + at) : hr;
    });
}

HRESULT CNolSrcList::GetAudio2(LONG count, short* buf_left, short* buf_right) {
    Lock a(audio_lock_);
    return ReadAudio(count, [&](size_t i, LONG n, LONG at) -> HRESULT {
        if (!clips_[i].aud.has_audio) {
            ippsSet_16s(0, buf_left + at, n);
            ippsSet_16s(0, buf_right + at, n);
            return S_OK;
        }
        HRESULT hr;
        INolImp* importer = AudioImporter(i, &hr);
        return importer ? importer->GetAudio2(n, buf_left + at, buf_right + at) : hr;
    });
}

HRESULT CNolSrcList::GetAudio2i(LONG count, short* buf) {
    Lock a(audio_lock_);
    return ReadAudio(count, [&](size_t i, LONG n, LONG at) -> HRESULT {
        if (!clips_[i].aud.has_audio) {
            // Offsets and counts are per channel, and the buffer holds left and right in turn, so
            // both double: a part starting at sample 300 begins at element 600.
            ippsSet_16s(0, buf + 2 * at, 2 * n);
            return S_OK;
        }
        HRESULT hr;
        INolImp* importer = AudioImporter(i, &hr);
        return importer ? importer->GetAudio2i(n, buf + 2 * at) : hr;
    });
}

HRESULT CNolSrcList::RewindAudio() {
    Lock a(audio_lock_);
    if (audio_.size() != clips_.size()) return E_UNEXPECTED;
    cur_audio_ = 0;
    // A closed clip opens at its in point.
    for (size_t i = 0; i < clips_.size(); ++i) {
        SourceClip& c = clips_[i];
        c.aud.pos = c.aud.in_p;
        INolImp* importer = audio_[i].importer.get();
        if (!importer) continue;
        // An in point of 0 uses the importer's plain rewind; any other is converted to the
        // importer's own rate for the seek.
        const HRESULT hr = c.aud.in_p ? importer->SeekAudio(ImporterAudioPosition(i, c.aud.in_p))
                                      : importer->RewindAudio();
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// `index` counts samples of the joined stream at the list's rate. Clip offsets must be up to date,
// as OpenAudio and RepositionAudio leave them.
HRESULT CNolSrcList::SeekAudio(LONG index) {
    Lock a(audio_lock_);
    if (clips_.empty()) return S_FALSE;
    if (index < 0) return E_INVALIDARG;
    // As in SeekVideo, everything goes back first, so that the clips after the target are read
    // from their in points.
    HRESULT hr = RewindAudio();
    if (FAILED(hr)) return hr;
    for (size_t i = 0; i < clips_.size(); ++i) {
        SourceClip& c = clips_[i];
        // The first clip that ends after `index` holds it: with lengths of 500 and 300, index 600
        // falls in the second, 100 samples past its in point. Clips of no length are passed over.
        if (c.aud.offset + c.AudioDuration() > uint64_t(index)) {
            cur_audio_ = i;
            INolImp* importer = AudioImporter(i, &hr);
            if (!importer) return hr;
            c.aud.pos = uint64_t(index) - c.aud.offset + c.aud.in_p;
            return importer->SeekAudio(ImporterAudioPosition(i, c.aud.pos));
        }
    }
    // Reached when `index` is at or beyond the total length. All clips are then at their in points
    // and the first one is current.
    return E_INVALIDARG;
}

}  // namespace lumo
