// The AVI file library's stand-in over libavformat (see platform/avifile.h).

#include <algorithm>
#include <cstring>
#include <vector>

#include "media_movie_internal.h"
#include "platform/avifile.h"
#include "platform/output_files.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace media {
namespace {

struct FormatContext {
    AVFormatContext* ctx = nullptr;
    nol::InputFiles input;  // the file is an input of the process while it is open
    ~FormatContext() {
        if (ctx) avformat_close_input(&ctx);
    }
};

int OpenInput(const std::string& path, FormatContext* f) {
    QuietMovieLibraries();
    if (const int e = CheckInputFile(path); e < 0) return e;
    int e = avformat_open_input(&f->ctx, path.c_str(), nullptr, nullptr);
    if (e < 0) return e;
    f->input.Add(path);
    return avformat_find_stream_info(f->ctx, nullptr);
}

// The n-th stream of a media type, or -1.
int FindStream(AVFormatContext* ctx, AVMediaType type, LONG n) {
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (ctx->streams[i]->codecpar->codec_type == type && n-- == 0) return int(i);
    return -1;
}

DWORD ClampToDword(int64_t v) {
    return v < 0 ? 0 : v > int64_t(UINT32_MAX) ? UINT32_MAX : DWORD(v);
}

bool EndsWith(const uint8_t* data, int size, const char* tail) {
    const int n = int(std::strlen(tail));
    return data && size >= n && std::memcmp(data + size - n, tail, size_t(n)) == 0;
}

}  // namespace

struct MovieStream::Impl {
    FormatContext input;
    AVStream* stream = nullptr;
    AVPacket* packet = nullptr;
    bool video = false;
    AVRational sample_time{1, 1};  // seconds per sample
    uint32_t block = 1;            // bytes per sample (sound)
    std::vector<uint8_t> format;
    // The stored data of the last packet read, as samples [held_start, held_start + held_count).
    std::vector<uint8_t> held;
    int64_t held_start = -1;
    int64_t held_count = 0;
    bool at_end = false;

    ~Impl() { av_packet_free(&packet); }

    int64_t SampleOf(int64_t pts) const {
        const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        return av_rescale_q_rnd(pts - start, stream->time_base, sample_time,
                                AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    }

    // The next stored packet of the stream into `held`; false at the end.
    bool NextPacket() {
        for (;;) {
            av_packet_unref(packet);
            if (av_read_frame(input.ctx, packet) < 0) {
                at_end = true;
                return false;
            }
            if (packet->stream_index != stream->index) continue;
            const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const int64_t next = held_start < 0 ? 0 : held_start + held_count;
            held_start = pts != AV_NOPTS_VALUE ? SampleOf(pts) : next;
            held.assign(packet->data, packet->data + packet->size);
            held_count = video ? 1 : int64_t(held.size() / block);
            return true;
        }
    }

    // Makes `held` the packet holding sample `s` (seeking when `s` is not next); false when the
    // stored data has no such sample.
    bool Reach(int64_t s) {
        if (held_start >= 0 && s >= held_start && s < held_start + held_count) return true;
        const bool next = held_start >= 0 ? s == held_start + held_count : s == 0;
        if (!next || at_end) {
            const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
            const int64_t ts = start + av_rescale_q(s, sample_time, stream->time_base);
            if (av_seek_frame(input.ctx, stream->index, ts,
                              AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
                av_seek_frame(input.ctx, stream->index, ts, AVSEEK_FLAG_BACKWARD);
            held_start = -1;
            at_end = false;
        }
        while (NextPacket()) {
            if (s < held_start) return false;  // the stored data skips this sample
            if (s < held_start + held_count) return true;
        }
        return false;
    }
};

MovieStream::MovieStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    const AVStream* st = impl_->stream;
    const AVCodecParameters* p = st->codecpar;
    info_.fccType = impl_->video ? streamtypeVIDEO : streamtypeAUDIO;
    if (impl_->video) {
        AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0
                              ? st->avg_frame_rate
                              : st->r_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) rate = av_inv_q(st->time_base);
        info_.dwRate = DWORD(rate.num);
        info_.dwScale = DWORD(rate.den);
        impl_->sample_time = av_inv_q(rate);
        info_.dwLength = ClampToDword(st->nb_frames);
    } else {
        const int channels = std::max(p->ch_layout.nb_channels, 1);
        const int bits = p->bits_per_coded_sample ? p->bits_per_coded_sample : 16;
        impl_->block =
            p->block_align > 0 ? uint32_t(p->block_align) : uint32_t(channels * bits / 8);
        if (impl_->block == 0) impl_->block = 1;
        const int rate = std::max(p->sample_rate, 1);
        info_.dwRate = DWORD(rate) * impl_->block;
        info_.dwScale = impl_->block;
        impl_->sample_time = AVRational{1, rate};
        // An AVI stream of PCM sound counts its length in sample frames.
        if (std::strcmp(impl_->input.ctx->iformat->name, "avi") == 0 &&
            av_get_bits_per_sample(p->codec_id) > 0)
            info_.dwLength = ClampToDword(st->nb_frames);
    }
    if (info_.dwLength == 0) {
        if (st->duration != AV_NOPTS_VALUE)
            info_.dwLength =
                ClampToDword(av_rescale_q(st->duration, st->time_base, impl_->sample_time));
        else if (impl_->input.ctx->duration != AV_NOPTS_VALUE)
            info_.dwLength = ClampToDword(
                av_rescale_q(impl_->input.ctx->duration, AV_TIME_BASE_Q, impl_->sample_time));
    }
    info_.dwSuggestedBufferSize = 0;

    if (impl_->video) {
        BITMAPINFOHEADER b{};
        b.biSize = sizeof(b);
        b.biWidth = p->width;
        b.biHeight = p->height;
        b.biPlanes = 1;
        b.biBitCount = WORD(p->bits_per_coded_sample ? p->bits_per_coded_sample : 24);
        b.biCompression = p->codec_tag;
        if (p->codec_id == AV_CODEC_ID_RAWVIDEO && p->codec_tag == 0) {
            // Stored DIB rows: bottom-up when the demuxer marks them so, else top-down.
            if (!EndsWith(p->extradata, p->extradata_size, "BottomUp")) b.biHeight = -p->height;
            b.biSizeImage = DWORD((uint64_t(p->width) * b.biBitCount / 8 + 3) / 4 * 4 * p->height);
        } else if (b.biCompression == 0) {
            const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
            b.biCompression = av_codec_get_tag(tags, p->codec_id);
            if (b.biCompression == 0) b.biCompression = MakeFourCC('?', '?', '?', '?');
        }
        impl_->format.assign(reinterpret_cast<uint8_t*>(&b), reinterpret_cast<uint8_t*>(&b + 1));
    } else {
        WAVEFORMATEX w{};
        w.wFormatTag = WORD(p->codec_tag);
        if (w.wFormatTag == 0) {
            const AVCodecTag* const tags[] = {avformat_get_riff_audio_tags(), nullptr};
            w.wFormatTag = WORD(av_codec_get_tag(tags, p->codec_id));
        }
        w.nChannels = WORD(std::max(p->ch_layout.nb_channels, 1));
        w.nSamplesPerSec = DWORD(std::max(p->sample_rate, 0));
        w.nBlockAlign = WORD(impl_->block);
        w.nAvgBytesPerSec =
            DWORD(p->bit_rate > 0 ? p->bit_rate / 8 : w.nSamplesPerSec * w.nBlockAlign);
        w.wBitsPerSample = WORD(p->bits_per_coded_sample);
        impl_->format.assign(reinterpret_cast<uint8_t*>(&w), reinterpret_cast<uint8_t*>(&w + 1));
    }
}

MovieStream::~MovieStream() = default;

HRESULT MovieStream::ReadFormat(void* buf, LONG* size) const {
    if (!size) return AVIERR_BADPARAM;
    const LONG n = LONG(impl_->format.size());
    if (buf) std::memcpy(buf, impl_->format.data(), size_t(std::clamp<LONG>(*size, 0, n)));
    *size = n;
    return S_OK;
}

HRESULT MovieStream::Read(LONG start, LONG samples, void* buf, LONG size, LONG* bytes, LONG* read) {
    if (bytes) *bytes = 0;
    if (read) *read = 0;
    if (start < 0 || samples < 0 || size < 0) return AVIERR_BADPARAM;
    Impl& m = *impl_;
    if (m.video) {
        if (!m.Reach(start)) return AVIERR_FILEREAD;
        const LONG need = LONG(std::min<size_t>(m.held.size(), INT32_MAX));
        if (bytes) *bytes = need;
        if (!buf) return S_OK;
        if (need > size) return AVIERR_BUFFERTOOSMALL;
        std::memcpy(buf, m.held.data(), size_t(need));
        if (read) *read = 1;
        return S_OK;
    }
    const int64_t want = buf ? std::min<int64_t>(samples, size / LONG(m.block)) : samples;
    if (!buf) {
        if (bytes) *bytes = LONG(std::min<int64_t>(want * m.block, INT32_MAX));
        return S_OK;
    }
    int64_t got = 0;
    auto* out = static_cast<uint8_t*>(buf);
    while (got < want && m.Reach(start + got)) {
        const int64_t from = start + got - m.held_start;
        const int64_t n = std::min(want - got, m.held_count - from);
        std::memcpy(out + got * m.block, m.held.data() + from * m.block, size_t(n * m.block));
        got += n;
    }
    if (got == 0 && want > 0) return AVIERR_FILEREAD;
    if (bytes) *bytes = LONG(got * m.block);
    if (read) *read = LONG(got);
    return S_OK;
}

HRESULT MovieFile::Open(const std::string& path, std::unique_ptr<MovieFile>* file,
                        std::string* why) {
    file->reset();
    FormatContext f;
    int e = OpenInput(path, &f);
    if (e >= 0) {
        file->reset(new MovieFile(path));
        return S_OK;
    }
    if (e == AVERROR(ENOENT) || e == AVERROR(EACCES) || e == AVERROR(EISDIR)) {
        if (why) *why = "The file cannot be read.";
        return AVIERR_FILEOPEN;
    }
    if (why)
        *why =
            "The file is not a movie this system can read (frame-server files have no "
            "handler here).";
    return AVIERR_BADFORMAT;
}

HRESULT MovieFile::GetStream(DWORD type, LONG index, std::unique_ptr<MovieStream>* stream) const {
    stream->reset();
    if (index < 0) return AVIERR_BADPARAM;
    const bool video = type == streamtypeVIDEO;
    if (!video && type != streamtypeAUDIO) return AVIERR_NODATA;
    auto impl = std::make_unique<MovieStream::Impl>();
    if (OpenInput(path_, &impl->input) < 0) return AVIERR_FILEOPEN;
    const int i =
        FindStream(impl->input.ctx, video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO, index);
    if (i < 0) return AVIERR_NODATA;
    for (unsigned j = 0; j < impl->input.ctx->nb_streams; ++j)
        if (int(j) != i) impl->input.ctx->streams[j]->discard = AVDISCARD_ALL;
    impl->stream = impl->input.ctx->streams[i];
    impl->video = video;
    impl->packet = av_packet_alloc();
    if (!impl->packet) return AVIERR_MEMORY;
    stream->reset(new MovieStream(std::move(impl)));
    return S_OK;
}

}  // namespace media
