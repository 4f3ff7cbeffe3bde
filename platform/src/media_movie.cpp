// The movie library's stand-in over libavformat, libavcodec and libswscale: movies, the video
// track's sample table, sample reads and decompression sessions (see platform/media_movie.h).

#include <emmintrin.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <thread>
#include <tuple>
#include <utility>

#include "media_movie_internal.h"
#include "platform/media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace media {

// ---- Demuxers ----

void QuietMovieLibraries() {
    // The libraries' own log lines would land in the middle of a program's output: every
    // failure comes back through their results instead, and the importers report it through
    // their tracer with what it means for the movie.
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_FATAL);
        return true;
    }();
    (void)quiet;
}

int CheckInputFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) ? 0 : AVERROR(EINVAL);
}

// A file read as if it ran on to `size` bytes, the bytes past its end zeros.
struct PaddedFile {
    int fd = -1;
    int64_t real = 0;  // the file's own size
    int64_t size = 0;  // the size it is read as
    int64_t at = 0;
    ~PaddedFile() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

int PaddedRead(void* opaque, uint8_t* buf, int n) {
    auto* f = static_cast<PaddedFile*>(opaque);
    if (f->at >= f->size || n <= 0) return AVERROR_EOF;
    const int64_t want = std::min<int64_t>(n, f->size - f->at);
    if (f->at < f->real) {
        const ssize_t got = ::pread(f->fd, buf, size_t(std::min(want, f->real - f->at)), f->at);
        if (got < 0) return AVERROR(errno);
        if (got > 0) {
            f->at += got;
            return int(got);
        }
        f->real = f->at;  // the file became shorter meanwhile
    }
    std::memset(buf, 0, size_t(want));
    f->at += want;
    return int(want);
}

int64_t PaddedSeek(void* opaque, int64_t offset, int whence) {
    auto* f = static_cast<PaddedFile*>(opaque);
    int64_t to = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return f->size;
        case SEEK_SET:
            to = offset;
            break;
        case SEEK_CUR:
            to = f->at + offset;
            break;
        case SEEK_END:
            to = f->size + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (to < 0) return AVERROR(EINVAL);
    f->at = to;
    return to;
}

// The demuxer of `d` reads `path` through a padded reader; a negative AVERROR on failure.
int OpenPadded(const std::string& path, int64_t padded_size, DemuxerHandle* d) {
    auto file = std::make_unique<PaddedFile>();
    file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file->fd < 0) return AVERROR(errno);
    struct stat st;
    if (::fstat(file->fd, &st) != 0) return AVERROR(errno);
    if (!S_ISREG(st.st_mode)) return AVERROR(EINVAL);
    file->real = st.st_size;
    file->size = std::max<int64_t>(padded_size, st.st_size);
    constexpr int kBuffer = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    if (!buffer) return AVERROR(ENOMEM);
    d->io = avio_alloc_context(buffer, kBuffer, 0, file.get(), PaddedRead, nullptr, PaddedSeek);
    if (!d->io) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    d->ctx = avformat_alloc_context();
    if (!d->ctx) return AVERROR(ENOMEM);
    d->ctx->pb = d->io;
    d->ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    d->input.AddOpen(file->fd, path);
    d->padded = file.release();
    return avformat_open_input(&d->ctx, path.c_str(), nullptr, nullptr);
}

}  // namespace

int OpenDemuxer(const std::string& path, DemuxerHandle* d, int64_t padded_size) {
    QuietMovieLibraries();
    d->Close();
    if (const int e = CheckInputFile(path); e < 0) return e;
    int e = padded_size > 0 ? OpenPadded(path, padded_size, d)
                            : avformat_open_input(&d->ctx, path.c_str(), nullptr, nullptr);
    if (e >= 0) {
        // The stream probe decodes pictures too: none larger than the decoders take. A stream
        // whose header already declares more is left out of the probe, so that it keeps the
        // declared size for the importer to refuse.
        AVFormatContext* ctx = d->ctx;
        std::vector<AVDictionary*> options(ctx->nb_streams, nullptr);
        std::vector<AVDiscard> discard(ctx->nb_streams, AVDISCARD_DEFAULT);
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            const AVCodecParameters* p = ctx->streams[i]->codecpar;
            discard[i] = ctx->streams[i]->discard;
            if (p->width > kMaxPictureSide || p->height > kMaxPictureSide)
                ctx->streams[i]->discard = AVDISCARD_ALL;
            else
                av_dict_set_int(&options[i], "max_pixels", kMaxPictureSide * kMaxPictureSide, 0);
        }
        e = avformat_find_stream_info(ctx, options.empty() ? nullptr : options.data());
        for (unsigned i = 0; i < ctx->nb_streams && i < discard.size(); ++i)
            ctx->streams[i]->discard = discard[i];
        for (AVDictionary*& o : options) av_dict_free(&o);
    }
    if (e < 0) d->Close();
    if (e >= 0 && !d->padded) d->input.Add(path);
    return e;
}

void DemuxerHandle::Close() {
    if (ctx) avformat_close_input(&ctx);
    if (io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    delete padded;
    padded = nullptr;
    input.Clear();
}

void KeepOnlyStream(AVFormatContext* ctx, int stream) {
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        ctx->streams[i]->discard = int(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

// ---- Sample reads ----

// Demuxers whose seeks land exactly on a stored sample; the others are read again from the start
// when a read goes back.
static bool SeeksExactly(const AVFormatContext* ctx) {
    const char* name = ctx->iformat->name;
    return std::strncmp(name, "mov,", 4) == 0 || std::strcmp(name, "dv") == 0;
}

SampleReader::SampleReader(const Movie::Impl* movie) : movie_(movie) {}
SampleReader::~SampleReader() { av_packet_free(&packet_); }

int SampleReader::Restart() {
    next_ = 0;
    held_ = false;
    if (OpenDemuxer(movie_->path, &demuxer_) < 0) return kMovieInvalidMovie;
    KeepOnlyStream(demuxer_.ctx, movie_->stream);
    return kMovieNoErr;
}

int SampleReader::NextPacket() {
    for (;;) {
        av_packet_unref(packet_);
        const int e = av_read_frame(demuxer_.ctx, packet_);
        if (e == AVERROR_EOF) return kMovieEofErr;
        if (e < 0) return kMovieInvalidMovie;
        if (packet_->stream_index == movie_->stream) return kMovieNoErr;
    }
}

// Places the demuxer before sample `index` with a seek; false when the seek cannot say where it
// landed.
bool SampleReader::SeekTo(uint32_t index) {
    const int64_t ts = movie_->raw_dts[index];
    if (av_seek_frame(demuxer_.ctx, movie_->stream, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
        return false;
    if (NextPacket() != kMovieNoErr) return false;
    const auto at = std::lower_bound(movie_->dts_order.begin(), movie_->dts_order.end(),
                                     std::make_pair(packet_->dts, uint32_t(0)));
    if (at == movie_->dts_order.end() || at->first != packet_->dts || at->second > index)
        return false;
    next_ = at->second;
    held_ = true;
    return true;
}

int SampleReader::Read(uint32_t index, AVPacket** packet) {
    // The file ends before the bytes of the samples from `in_file` on.
    if (index >= movie_->raw_dts.size() || index >= movie_->in_file) return kMovieEofErr;
    if (!packet_ && !(packet_ = av_packet_alloc())) return kMovieMemFull;
    if (!demuxer_.ctx) {
        const int e = Restart();
        if (e != kMovieNoErr) return e;
    }
    if (index < next_ || index > next_ + 64) {
        held_ = false;
        // A seek that cannot say where it landed leaves the demuxer anywhere: start again.
        const bool sought = SeeksExactly(demuxer_.ctx) && SeekTo(index);
        if (!sought && (SeeksExactly(demuxer_.ctx) || index < next_)) {
            const int e = Restart();
            if (e != kMovieNoErr) return e;
        }
    }
    if (held_) {
        held_ = false;
        ++next_;
    }
    while (next_ <= index) {
        const int e = NextPacket();
        if (e != kMovieNoErr) return e;
        ++next_;
    }
    *packet = packet_;
    return kMovieNoErr;
}

// ---- The movie ----

Movie::~Movie() = default;

namespace {

uint32_t OSTypeOfTag(uint32_t tag) {
    return ((tag & 0xFF) << 24) | ((tag & 0xFF00) << 8) | ((tag >> 8) & 0xFF00) | (tag >> 24);
}

// The compression type a sample description names: the stored four-character code, else one
// for the codec (MPEG and DV files store none).
uint32_t CompressionTypeOf(const AVCodecParameters* p) {
    if (p->codec_tag) return OSTypeOfTag(p->codec_tag);
    switch (p->codec_id) {
        case AV_CODEC_ID_MPEG1VIDEO:
            return OSType("mp1v");
        case AV_CODEC_ID_MPEG2VIDEO:
            return OSType("mp2v");
        case AV_CODEC_ID_DVVIDEO:
            return p->height >= 576 ? OSType("dvcp") : OSType("dvc ");
        default:
            break;
    }
    const AVCodecTag* const tags[] = {avformat_get_mov_video_tags(), nullptr};
    const uint32_t tag = av_codec_get_tag(tags, p->codec_id);
    return tag ? OSTypeOfTag(tag) : OSType("????");
}

bool IsMpegDemuxer(const AVFormatContext* ctx) {
    const char* name = ctx->iformat->name;
    return std::strcmp(name, "mpeg") == 0 || std::strcmp(name, "mpegvideo") == 0 ||
           std::strcmp(name, "mpeg1video") == 0 || std::strcmp(name, "vob") == 0;
}

}  // namespace

int Movie::Open(const std::string& path, std::unique_ptr<Movie>* movie) {
    movie->reset();
    DemuxerHandle d;
    const int e = OpenDemuxer(path, &d);
    if (e == AVERROR(ENOENT) || e == AVERROR(EACCES) || e == AVERROR(EISDIR))
        return kMovieFileNotFound;
    if (e < 0) return kMovieNoMovieFound;
    std::unique_ptr<Movie> m(new Movie());
    m->path_ = path;
    m->impl_ = std::make_unique<Impl>();
    m->impl_->path = path;
    AVFormatContext* ctx = d.ctx;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO ||
            (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        const AVCodecParameters* p = st->codecpar;
        m->video_stream_ = int(i);
        m->width_ = p->width;
        m->height_ = p->height;
        m->description_.compression_type = CompressionTypeOf(p);
        m->description_.depth = int16_t(p->bits_per_coded_sample ? p->bits_per_coded_sample : 24);
        m->description_.width = p->width;
        m->description_.height = p->height;
        m->mpeg_ = IsMpegDemuxer(ctx);
        const AVRational tb = st->time_base;
        m->impl_->time_base = tb;
        m->impl_->media_base =
            tb.num == 1 && tb.den > 0 && tb.den <= 1000000 ? tb : AVRational{1, 90000};
        m->time_scale_ = uint32_t(m->impl_->media_base.den);
        m->impl_->codecpar = avcodec_parameters_alloc();
        if (!m->impl_->codecpar || avcodec_parameters_copy(m->impl_->codecpar, p) < 0)
            return kMovieMemFull;
        m->impl_->video_delay = p->video_delay;
        m->impl_->frame_rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        break;
    }
    m->impl_->stream = m->video_stream_;
    *movie = std::move(m);
    return kMovieNoErr;
}

Movie::Impl::~Impl() { avcodec_parameters_free(&codecpar); }

namespace {

struct StoredPacket {
    int64_t pts, dts, duration;
    bool key;
    int picture_type;  // MPEG video: 1 I, 2 P, 3 B (0: not known)
};

// The picture_coding_type of the first picture header in an MPEG video packet, or 0.
int MpegPictureType(const uint8_t* data, int size) {
    for (int i = 0; i + 5 < size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0)
            return (data[i + 5] >> 3) & 7;
    return 0;
}

// MPEG video shows a B picture when it is decoded and a reference picture when the next
// reference picture is decoded; the demuxers' own guesses for elementary streams are not
// reliable, so the picture types decide.
void MpegDisplayTimes(std::vector<StoredPacket>* packets) {
    std::vector<StoredPacket>& s = *packets;
    int64_t end = 0;
    for (const StoredPacket& p : s) end = std::max(end, p.dts + p.duration);
    int64_t next_reference = end;
    for (size_t i = s.size(); i-- > 0;) {
        if (s[i].picture_type == 3) {
            s[i].pts = s[i].dts;
        } else {
            s[i].pts = next_reference;
            next_reference = s[i].dts;
        }
    }
}

// Missing decode times follow the one before; missing presentation times are found as a decoder
// shows pictures: with reordering, a reference picture is shown when the next reference picture
// is decoded, else when it is decoded.
void FillMissingTimes(std::vector<StoredPacket>* packets, int64_t frame_duration, bool reordered) {
    std::vector<StoredPacket>& s = *packets;
    int64_t next_dts = 0;
    for (StoredPacket& p : s) {
        if (p.duration <= 0) p.duration = frame_duration;
        if (p.dts == AV_NOPTS_VALUE)
            p.dts = p.pts != AV_NOPTS_VALUE && !reordered ? p.pts : next_dts;
        next_dts = p.dts + p.duration;
    }
    int64_t end = 0;
    for (const StoredPacket& p : s) end = std::max(end, p.dts + p.duration);
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i].pts != AV_NOPTS_VALUE) continue;
        if (!reordered) {
            s[i].pts = s[i].dts;
            continue;
        }
        s[i].pts = end;
        for (size_t j = i + 1; j < s.size(); ++j) {
            if (s[j].pts == AV_NOPTS_VALUE || s[j].pts > s[j].dts) {
                s[i].pts = s[j].dts;
                break;
            }
        }
    }
}

// Every stored packet of the stream, read through the demuxer; false when memory is short.
bool ReadAllPackets(AVFormatContext* ctx, int stream, bool mpeg_video,
                    std::vector<StoredPacket>* stored) {
    AVPacket* packet = av_packet_alloc();
    if (!packet) return false;
    while (av_read_frame(ctx, packet) >= 0) {
        if (packet->stream_index == stream)
            stored->push_back({packet->pts, packet->dts, packet->duration,
                               (packet->flags & AV_PKT_FLAG_KEY) != 0,
                               mpeg_video ? MpegPictureType(packet->data, packet->size) : 0});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return true;
}

// The stored packets without reading their data, where the demuxer knows them all: a movie's
// sample tables when the codec shows its frames in decode order, and DV files (frames of one
// size). False when that cannot be done.
bool PacketsFromTables(AVFormatContext* ctx, int stream, std::vector<StoredPacket>* stored) {
    AVStream* st = ctx->streams[stream];
    if (std::strncmp(ctx->iformat->name, "mov,", 4) == 0) {
        const int n = avformat_index_get_entries_count(st);
        if (n <= 0 || st->codecpar->video_delay != 0 || st->nb_frames != n) return false;
        for (int i = 0; i < n; ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(st, i);
            if (!e || (e->flags & AVINDEX_DISCARD_FRAME)) return false;
            stored->push_back(
                {e->timestamp, e->timestamp, 0, (e->flags & AVINDEX_KEYFRAME) != 0, 0});
        }
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        for (size_t i = 0; i + 1 < stored->size(); ++i)
            (*stored)[i].duration = (*stored)[i + 1].dts - (*stored)[i].dts;
        if (st->duration != AV_NOPTS_VALUE)
            stored->back().duration = start + st->duration - stored->back().dts;
        return true;
    }
    if (std::strcmp(ctx->iformat->name, "dv") == 0) {
        AVPacket* packet = av_packet_alloc();
        if (!packet) return false;
        int e = av_read_frame(ctx, packet);
        while (e >= 0 && packet->stream_index != stream) {
            av_packet_unref(packet);
            e = av_read_frame(ctx, packet);
        }
        const int64_t size = avio_size(ctx->pb);
        const int64_t first = packet->pos, frame = packet->size, dts = packet->dts;
        av_packet_free(&packet);
        if (e < 0 || first < 0 || frame <= 0 || size <= first || dts == AV_NOPTS_VALUE)
            return false;
        const int64_t n = (size - first) / frame;
        for (int64_t i = 0; i < n; ++i) stored->push_back({dts + i, dts + i, 1, true, 0});
        return true;
    }
    return false;
}
bool IsMovieDemuxer(const AVFormatContext* ctx) {
    return std::strncmp(ctx->iformat->name, "mov,", 4) == 0;
}

// A sample of the video track past the end of a cut file is read as zeros of its listed size to
// learn its times: one listed larger than this (no picture a decoder takes is) leaves the file as
// it is read, so that what a file claims takes no memory.
constexpr int64_t kMaxPaddedSample = int64_t(64) << 20;

// Where the stored bytes of a movie end as its index lists them (of every track), when that lies
// past `size` and every sample of the video track `stream` there is of a size a picture may
// have; else 0.
int64_t ListedDataEnd(const AVFormatContext* ctx, int stream, int64_t size) {
    if (!IsMovieDemuxer(ctx)) return 0;
    int64_t end = 0;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream* st = ctx->streams[i];
        const int n = avformat_index_get_entries_count(st);
        for (int k = 0; k < n; ++k) {
            const AVIndexEntry* e = avformat_index_get_entry(st, k);
            if (!e || e->pos < 0) continue;
            if (int(i) == stream && e->pos + e->size > size && e->size > kMaxPaddedSample) return 0;
            end = std::max<int64_t>(end, e->pos + e->size);
        }
    }
    return end > size ? end : 0;
}

// Of the `count` samples of the stream (decode order) in a file of `size` bytes: how many begin
// within the file, and how many lie whole within it (those before the first whose bytes the index
// places past the end).
std::pair<size_t, size_t> SamplesWithin(AVFormatContext* ctx, int stream, size_t count,
                                        int64_t size) {
    if (!IsMovieDemuxer(ctx)) return {count, count};
    AVStream* st = ctx->streams[stream];
    const int n = avformat_index_get_entries_count(st);
    if (n <= 0 || size_t(n) != count) return {count, count};
    size_t whole = count;
    for (int k = 0; k < n; ++k) {
        const AVIndexEntry* e = avformat_index_get_entry(st, k);
        if (!e || e->pos < 0) continue;
        if (e->pos >= size) return {size_t(k), std::min(whole, size_t(k))};
        if (e->pos + e->size > size) whole = std::min(whole, size_t(k));
    }
    return {count, whole};
}

int64_t FileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

}  // namespace

size_t Movie::SamplesInFile() const { return std::min(impl_->whole_in_file, samples_.size()); }

int Movie::IndexVideo() {
    if (indexed_) return kMovieNoErr;
    if (video_stream_ < 0) return kMovieInvalidMovie;
    Impl& m = *impl_;
    DemuxerHandle d;
    if (OpenDemuxer(path_, &d) < 0) return kMovieInvalidMovie;
    KeepOnlyStream(d.ctx, video_stream_);
    const int64_t size = FileSize(path_);
    const AVCodecID codec = m.codecpar->codec_id;
    const bool mpeg_video = codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO;
    std::vector<StoredPacket> stored;
    try {
        if (!PacketsFromTables(d.ctx, video_stream_, &stored)) {
            stored.clear();
            // A movie whose index lists bytes past the end of its file (cut short, its index in
            // front) is read as if it ran on: every sample the index lists comes with its times,
            // and the samples past the end are known as such.
            if (const int64_t listed = size < 0 ? 0 : ListedDataEnd(d.ctx, video_stream_, size)) {
                if (OpenDemuxer(path_, &d, listed) < 0) return kMovieInvalidMovie;
                KeepOnlyStream(d.ctx, video_stream_);
            }
            if (!ReadAllPackets(d.ctx, video_stream_, mpeg_video, &stored)) return kMovieMemFull;
        }
    } catch (const std::bad_alloc&) {
        return kMovieMemFull;
    }
    if (stored.empty()) return kMovieInvalidMovie;
    std::tie(m.in_file, m.whole_in_file) =
        size < 0 ? std::make_pair(stored.size(), stored.size())
                 : SamplesWithin(d.ctx, video_stream_, stored.size(), size);

    // The raw decode times identify the packets after a seek.
    try {
        m.raw_dts.resize(stored.size());
        m.dts_order.resize(stored.size());
        for (size_t i = 0; i < stored.size(); ++i) {
            m.raw_dts[i] = stored[i].dts;
            m.dts_order[i] = {stored[i].dts, uint32_t(i)};
        }
        std::sort(m.dts_order.begin(), m.dts_order.end());
    } catch (const std::bad_alloc&) {
        return kMovieMemFull;
    }

    const AVRational rate = m.frame_rate;
    const int64_t frame_duration =
        rate.num > 0 && rate.den > 0
            ? std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), m.time_base))
            : 1;
    FillMissingTimes(&stored, frame_duration, m.video_delay > 0);
    if (mpeg_video) MpegDisplayTimes(&stored);

    // Display order, times moved so that the first shown sample starts at 0, in the media's
    // time scale.
    std::vector<uint32_t> order(stored.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return stored[a].pts < stored[b].pts; });
    const int64_t origin = stored[order[0]].pts;
    m.origin = origin;
    auto media_time = [&](int64_t t) {
        return av_rescale_q(t - origin, m.time_base, m.media_base);
    };
    try {
        samples_.assign(stored.size(), MovieVideoSample{});
    } catch (const std::bad_alloc&) {
        return kMovieMemFull;
    }
    for (size_t k = 0; k < order.size(); ++k) {
        const StoredPacket& p = stored[order[k]];
        MovieVideoSample& s = samples_[order[k]];
        s.display_time = media_time(p.pts);
        s.decode_time = media_time(p.dts);
        const int64_t end = k + 1 < order.size() ? media_time(stored[order[k + 1]].pts)
                                                 : s.display_time + media_time(origin + p.duration);
        s.duration = int32_t(std::clamp<int64_t>(end - s.display_time, 0, INT32_MAX));
        s.flags = p.key ? 0 : kMediaSampleNotSync;
        // Two samples shown at one time, or times beyond what the tables hold: the stored times
        // cannot be put in order.
        if (s.duration <= 0 || s.display_time > INT32_MAX || s.display_time < 0) {
            samples_.clear();
            return kMovieInvalidMovie;
        }
    }
    m.reader = std::make_unique<SampleReader>(impl_.get());
    indexed_ = true;
    return kMovieNoErr;
}

int Movie::ReadVideoSample(uint32_t index, std::vector<uint8_t>* data,
                           ImageDescription* description) {
    if (!indexed_) return kMovieInvalidMovie;
    if (index >= samples_.size() || index >= impl_->in_file) return kMovieEofErr;
    AVPacket* packet = nullptr;
    const int e = impl_->reader->Read(index, &packet);
    // The index promised this sample within the file: data ending before it is a damaged file.
    if (e == kMovieEofErr) return kMovieInvalidMovie;
    if (e != kMovieNoErr) return e;
    try {
        data->assign(packet->data, packet->data + packet->size);
    } catch (const std::bad_alloc&) {
        return kMovieMemFull;
    }
    if (description) *description = description_;
    return kMovieNoErr;
}

uint32_t Movie::NativePixelFormats() const {
    if (!impl_->codecpar) return 0;
    const AVCodec* codec = avcodec_find_decoder(impl_->codecpar->codec_id);
    if (!codec) return 0;
    AVPixelFormat f = AVPixelFormat(impl_->codecpar->format);
    if (f == AV_PIX_FMT_NONE && codec->pix_fmts) f = codec->pix_fmts[0];
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    // Codecs that produce luma and chroma list packed 4:2:2 ('2vuy').
    if (d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3) return 0x4;
    return 0;
}

// ---- Timecode ----

namespace {

// The timecode of a frame counter, as the library counts: drop-frame counting leaves out the
// first two frame numbers of every minute except every tenth.
TimeCodeRecord TimeCodeOfFrame(int64_t frame, int fps, bool drop) {
    TimeCodeRecord r;
    if (fps <= 0 || frame < 0) return r;
    if (drop && fps % 30 == 0) {
        const int64_t dropped = 2 * (fps / 30);
        const int64_t per_minute = int64_t(fps) * 60 - dropped;
        const int64_t per_ten = per_minute * 10 + dropped;
        const int64_t tens = frame / per_ten, rest = frame % per_ten;
        frame += dropped * 9 * tens;
        if (rest > dropped) frame += dropped * ((rest - dropped) / per_minute);
    }
    r.frames = uint8_t(frame % fps);
    frame /= fps;
    r.seconds = uint8_t(frame % 60);
    frame /= 60;
    r.minutes = uint8_t(frame % 60);
    r.hours = uint8_t((frame / 60) % 24);
    return r;
}

uint32_t Be32At(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

int Movie::TimeCodeAtStart(TimeCodeDefinition* definition, TimeCodeRecord* record,
                           int32_t* frame_number) const {
    *definition = TimeCodeDefinition{};
    *record = TimeCodeRecord{};
    *frame_number = 0;
    DemuxerHandle d;
    if (OpenDemuxer(path_, &d) < 0) return kMovieCantFindHandler;
    int stream = -1;
    for (unsigned i = 0; i < d.ctx->nb_streams && stream < 0; ++i) {
        const AVCodecParameters* p = d.ctx->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_DATA && p->codec_tag == MKTAG('t', 'm', 'c', 'd'))
            stream = int(i);
    }
    if (stream < 0) return kMovieCantFindHandler;
    // The description after its data reference index: reserved, flags, time scale, frame
    // duration, frames a second.
    const AVCodecParameters* p = d.ctx->streams[stream]->codecpar;
    if (!p->extradata || p->extradata_size < 17) return kMovieCantFindHandler;
    TimeCodeDefinition def;
    def.flags = int32_t(Be32At(p->extradata + 4));
    def.time_scale = int32_t(Be32At(p->extradata + 8));
    def.frame_duration = int32_t(Be32At(p->extradata + 12));
    def.frames_per_second = p->extradata[16];
    KeepOnlyStream(d.ctx, stream);
    AVPacket* packet = av_packet_alloc();
    if (!packet) return kMovieMemFull;
    int e = kMovieCantFindHandler;
    while (av_read_frame(d.ctx, packet) >= 0) {
        const bool ours = packet->stream_index == stream && packet->size >= 4;
        if (ours) {
            *frame_number = int32_t(Be32At(packet->data));
            *record = TimeCodeOfFrame(*frame_number, def.frames_per_second, def.flags & 1);
            *definition = def;
            e = kMovieNoErr;
        }
        av_packet_unref(packet);
        if (ours) break;
    }
    av_packet_free(&packet);
    return e;
}

// ---- Decompression sessions ----

namespace {

// Codec threads of a session: frame threads where the codec has them (pictures then come a few
// samples later, which the session's read-ahead absorbs), slice threads otherwise.
int DecoderThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return int(std::clamp(cores, 1u, 4u));
}

// 8-bit planar 4:2:0 or 4:2:2 of the studio range into packed U Y0 V Y1, 16 pixels a step. A
// 4:2:0 chroma line lies half-way between the two luma lines it covers: each of them takes it
// through a four-tap cubic filter (the edges repeat), the one that libswscale applies.
bool IsPlanarYuv8(AVPixelFormat f) { return f == AV_PIX_FMT_YUV420P || f == AV_PIX_FMT_YUV422P; }

// The chroma lines a luma line's chroma is made of: the nearest, the one on the luma line's side
// of it, the one on its other side and the next one beyond on the luma line's side.
struct ChromaTaps {
    int near, side, other, beyond;
};
// Their weights in 64ths (the cubic at distances 1/4, 3/4, 5/4 and 7/4).
constexpr int kNearTap = 56, kSideTap = 15, kOtherTap = -5, kBeyondTap = -2;

ChromaTaps TapsOf(int y, int chroma_lines, bool vertical) {
    if (!vertical) return {y, y, y, y};
    const int k = y / 2, step = (y & 1) ? 1 : -1;
    auto at = [&](int line) { return std::clamp(line, 0, chroma_lines - 1); };
    return {k, at(k + step), at(k - step), at(k + 2 * step)};
}

inline __m128i Load8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_setzero_si128());
}

// Eight chroma samples of a luma line.
inline __m128i FilteredChroma(const uint8_t* const* lines, int at) {
    __m128i sum = _mm_set1_epi16(32);
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(Load8(lines[0] + at), _mm_set1_epi16(kNearTap)));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(Load8(lines[1] + at), _mm_set1_epi16(kSideTap)));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(Load8(lines[2] + at), _mm_set1_epi16(kOtherTap)));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(Load8(lines[3] + at), _mm_set1_epi16(kBeyondTap)));
    return _mm_packus_epi16(_mm_srai_epi16(sum, 6), _mm_setzero_si128());
}

inline uint8_t FilteredChroma1(const uint8_t* const* lines, int at) {
    const int sum = kNearTap * lines[0][at] + kSideTap * lines[1][at] + kOtherTap * lines[2][at] +
                    kBeyondTap * lines[3][at] + 32;
    return uint8_t(std::clamp(sum >> 6, 0, 255));
}

void PlanarYuvToUyvy(const AVFrame* f, uint8_t* dst, int dst_stride) {
    const int w = f->width, h = f->height;
    const bool vertical = f->format == AV_PIX_FMT_YUV420P;
    const int chroma_lines = vertical ? (h + 1) / 2 : h;
    for (int y = 0; y < h; ++y) {
        const ChromaTaps t = TapsOf(y, chroma_lines, vertical);
        auto line = [&](int plane, int n) {
            return f->data[plane] + ptrdiff_t(n) * f->linesize[plane];
        };
        const uint8_t* const U[4] = {line(1, t.near), line(1, t.side), line(1, t.other),
                                     line(1, t.beyond)};
        const uint8_t* const V[4] = {line(2, t.near), line(2, t.side), line(2, t.other),
                                     line(2, t.beyond)};
        const uint8_t* Y = line(0, y);
        uint8_t* d = dst + ptrdiff_t(y) * dst_stride;
        int x = 0;
        for (; x + 16 <= w; x += 16) {
            const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y + x));
            const __m128i uv =
                _mm_unpacklo_epi8(FilteredChroma(U, x / 2), FilteredChroma(V, x / 2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * x), _mm_unpacklo_epi8(uv, luma));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * x + 16),
                             _mm_unpackhi_epi8(uv, luma));
        }
        for (; x < w; x += 2) {
            d[2 * x] = FilteredChroma1(U, x / 2);
            d[2 * x + 1] = Y[x];
            if (x + 1 == w) break;  // an odd width's last pixel
            d[2 * x + 2] = FilteredChroma1(V, x / 2);
            d[2 * x + 3] = Y[x + 1];
        }
    }
}

// 10-bit planar 4:2:2 (little-endian words) rounded to 8 bits into packed U Y0 V Y1.
void Planar10Yuv422ToUyvy(const AVFrame* f, uint8_t* dst, int dst_stride) {
    const int w = f->width, h = f->height;
    auto eight = [](const uint8_t* words, int i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words) + i);
        return _mm_srli_epi16(_mm_add_epi16(v, _mm_set1_epi16(2)), 2);
    };
    auto one = [](const uint8_t* words, int i) {
        uint16_t v;
        std::memcpy(&v, words + 2 * i, 2);
        return uint8_t(std::min((v + 2) >> 2, 255));
    };
    for (int y = 0; y < h; ++y) {
        const uint8_t* Y = f->data[0] + ptrdiff_t(y) * f->linesize[0];
        const uint8_t* U = f->data[1] + ptrdiff_t(y) * f->linesize[1];
        const uint8_t* V = f->data[2] + ptrdiff_t(y) * f->linesize[2];
        uint8_t* d = dst + ptrdiff_t(y) * dst_stride;
        int x = 0;
        for (; x + 16 <= w; x += 16) {
            const __m128i luma = _mm_packus_epi16(eight(Y, x / 8), eight(Y, x / 8 + 1));
            const __m128i u = _mm_packus_epi16(eight(U, x / 16), _mm_setzero_si128());
            const __m128i v = _mm_packus_epi16(eight(V, x / 16), _mm_setzero_si128());
            const __m128i uv = _mm_unpacklo_epi8(u, v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * x), _mm_unpacklo_epi8(uv, luma));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * x + 16),
                             _mm_unpackhi_epi8(uv, luma));
        }
        for (; x < w; x += 2) {
            d[2 * x] = one(U, x / 2);
            d[2 * x + 1] = one(Y, x);
            if (x + 1 == w) break;
            d[2 * x + 2] = one(V, x / 2);
            d[2 * x + 3] = one(Y, x + 1);
        }
    }
}

}  // namespace

struct DecompressionSession::Impl {
    Movie::Impl* movie = nullptr;
    const std::vector<MovieVideoSample>* samples = nullptr;
    SampleReader reader;
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* sws = nullptr;
    AVPixelFormat out_format = AV_PIX_FMT_NONE;
    int width = 0, height = 0, row = 0;
    std::unique_ptr<uint8_t[]> picture;  // pages taken as the first picture is written
    uint32_t run_start = 0;              // the sample the current run of feeding began with
    uint32_t next_feed = 0;              // the sample fed next
    int64_t last_emitted = INT64_MIN;    // display time of the latest picture the codec gave
    bool started = false;
    bool drained = false;
    int read_error = kMovieNoErr;        // why the last feeding stopped short, when a read failed
    bool has_picture = false;            // `picture` holds the last picture delivered
    std::map<uint32_t, AVFrame*> ready;  // decoded pictures not yet asked for, by sample

    explicit Impl(Movie::Impl* m) : movie(m), reader(m) {}
    ~Impl() {
        Forget();
        sws_freeContext(sws);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }
    void Forget() {
        for (auto& r : ready) av_frame_free(&r.second);
        ready.clear();
    }
    uint32_t StartFor(uint32_t index) const;
    bool Feed();
    bool Collect();
    void Evict(uint32_t shown);
};

DecompressionSession::DecompressionSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DecompressionSession::~DecompressionSession() = default;

int DecompressionSession::Create(Movie* movie, uint32_t pixel_format, int32_t width, int32_t height,
                                 std::unique_ptr<DecompressionSession>* session) {
    session->reset();
    if (!movie || !movie->indexed_ || width <= 0 || height <= 0 || width > kMaxPictureSide ||
        height > kMaxPictureSide)
        return kMovieParamErr;
    const AVPixelFormat out = pixel_format == kPixelFormat2vuy     ? AV_PIX_FMT_UYVY422
                              : pixel_format == kPixelFormat32ARGB ? AV_PIX_FMT_ARGB
                                                                   : AV_PIX_FMT_NONE;
    if (out == AV_PIX_FMT_NONE) return kMovieParamErr;
    const AVCodecParameters* p = movie->impl_->codecpar;
    const AVCodec* codec = p ? avcodec_find_decoder(p->codec_id) : nullptr;
    if (!codec) return kMovieBadImageDescription;
    auto impl = std::make_unique<Impl>(movie->impl_.get());
    impl->samples = &movie->samples_;
    impl->ctx = avcodec_alloc_context3(codec);
    impl->frame = av_frame_alloc();
    if (!impl->ctx || !impl->frame) return kMovieMemFull;
    if (avcodec_parameters_to_context(impl->ctx, p) < 0) return kMovieMemFull;
    impl->ctx->thread_count = DecoderThreads();
    impl->ctx->max_pixels = kMaxPictureSide * kMaxPictureSide;
    impl->ctx->pkt_timebase = AVRational{1, 1};
    if (avcodec_open2(impl->ctx, codec, nullptr) < 0) return kMovieBadImageDescription;
    impl->out_format = out;
    impl->width = width;
    impl->height = height;
    impl->row = width * (out == AV_PIX_FMT_ARGB ? 4 : 2);
    impl->picture.reset(new (std::nothrow) uint8_t[size_t(impl->row) * size_t(height)]);
    if (!impl->picture) return kMovieMemFull;
    session->reset(new DecompressionSession(std::move(impl)));
    return kMovieNoErr;
}

// The sample to start decoding from for `index`: the last sync sample at or before it in decode
// order that is not shown after it (pictures decoded after a sync sample but shown before it may
// need the pictures before it).
uint32_t DecompressionSession::Impl::StartFor(uint32_t index) const {
    const std::vector<MovieVideoSample>& s = *samples;
    for (uint32_t i = index + 1; i-- > 0;)
        if (!(s[i].flags & kMediaSampleNotSync) && s[i].display_time <= s[index].display_time)
            return i;
    return 0;
}

// Sends the next sample (or, after the last, the end) to the codec.
bool DecompressionSession::Impl::Feed() {
    // A file cut short ends its stream where its last whole sample ends: the codec gives up the
    // pictures it holds there, and the samples after it are not in the file.
    const size_t end = std::min(samples->size(), movie->whole_in_file);
    if (next_feed < end) {
        AVPacket* packet = nullptr;
        if (const int e = reader.Read(next_feed, &packet); e != kMovieNoErr) {
            read_error = e == kMovieEofErr ? kMovieInvalidMovie : e;
            return false;
        }
        packet->pts = next_feed;
        packet->dts = AV_NOPTS_VALUE;
        ++next_feed;
        // A sample the codec refuses gives no picture; the others still decode.
        avcodec_send_packet(ctx, packet);
        return Collect();
    }
    if (drained) return false;
    drained = true;
    avcodec_send_packet(ctx, nullptr);
    const bool ok = Collect();
    // The codec takes input again (its last pictures are held in `ready`).
    avcodec_flush_buffers(ctx);
    return ok;
}

bool DecompressionSession::Impl::Collect() {
    while (avcodec_receive_frame(ctx, frame) >= 0) {
        const int64_t id = frame->pts;
        if (id < 0 || id >= int64_t(samples->size()) || ready.count(uint32_t(id))) {
            av_frame_unref(frame);
            continue;
        }
        AVFrame* keep = av_frame_clone(frame);
        av_frame_unref(frame);
        if (!keep) return false;
        ready[uint32_t(id)] = keep;
        last_emitted = std::max(last_emitted, (*samples)[uint32_t(id)].display_time);
    }
    return true;
}

// Drops the pictures shown before `shown`, and the oldest when many are held.
void DecompressionSession::Impl::Evict(uint32_t shown) {
    const int64_t t = (*samples)[shown].display_time;
    for (auto it = ready.begin(); it != ready.end();) {
        if ((*samples)[it->first].display_time < t) {
            av_frame_free(&it->second);
            it = ready.erase(it);
        } else {
            ++it;
        }
    }
    while (ready.size() > 32) {
        av_frame_free(&ready.begin()->second);
        ready.erase(ready.begin());
    }
}

int DecompressionSession::DecodeFrame(uint32_t index, const uint8_t** base, int* bytes_per_row) {
    Impl& d = *impl_;
    if (index >= d.samples->size()) return kMovieCodecErr;
    if (index >= d.movie->whole_in_file) return kMovieEofErr;  // past the end of a cut file
    d.read_error = kMovieNoErr;
    if (!d.ready.count(index)) {
        // The current run goes on when it holds what the sample needs: the sample is still to be
        // fed, from a start the run has reached, or it was fed and the codec has not shown it yet
        // (codecs that reorder hold pictures back; they show them in display order).
        const uint32_t start = d.StartFor(index);
        const bool in_run = d.started && !d.drained && d.run_start <= start;
        const bool to_feed = index >= d.next_feed && start <= d.next_feed;
        const bool held = index < d.next_feed && (*d.samples)[index].display_time > d.last_emitted;
        if (!(in_run && (to_feed || held))) {
            avcodec_flush_buffers(d.ctx);
            d.Forget();
            d.run_start = start;
            d.next_feed = start;
            d.last_emitted = INT64_MIN;
            d.drained = false;
            d.started = true;
        }
        // A picture that has not come after this many further samples is not coming (a damaged
        // sample); the end of the stream drains the codec.
        constexpr uint32_t kLookahead = 64;
        while (!d.ready.count(index)) {
            if (d.next_feed > index + kLookahead && d.next_feed < d.samples->size()) break;
            if (!d.Feed()) break;
        }
    }
    auto it = d.ready.find(index);
    if (it == d.ready.end()) return d.read_error != kMovieNoErr ? d.read_error : kMovieCodecErr;
    AVFrame* f = it->second;
    if (f->width != d.width || f->height != d.height) return kMovieCodecErr;
    const AVPixelFormat decoded = AVPixelFormat(f->format);
    if (d.out_format == AV_PIX_FMT_UYVY422 &&
        (IsPlanarYuv8(decoded) || decoded == AV_PIX_FMT_YUV422P10LE)) {
        if (decoded == AV_PIX_FMT_YUV422P10LE)
            Planar10Yuv422ToUyvy(f, d.picture.get(), d.row);
        else
            PlanarYuvToUyvy(f, d.picture.get(), d.row);
        d.Evict(index);
        d.has_picture = true;
        return LastPicture(base, bytes_per_row);
    }
    d.sws = sws_getCachedContext(d.sws, f->width, f->height, AVPixelFormat(f->format), d.width,
                                 d.height, d.out_format, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!d.sws) return kMovieCodecErr;
    uint8_t* planes[4] = {d.picture.get(), nullptr, nullptr, nullptr};
    int strides[4] = {d.row, 0, 0, 0};
    sws_scale(d.sws, f->data, f->linesize, 0, f->height, planes, strides);
    d.Evict(index);
    d.has_picture = true;
    return LastPicture(base, bytes_per_row);
}

int DecompressionSession::LastPicture(const uint8_t** base, int* bytes_per_row) const {
    if (!impl_->has_picture) return kMovieCodecErr;
    *base = impl_->picture.get();
    *bytes_per_row = impl_->row;
    return kMovieNoErr;
}

}  // namespace media
