// Movie audio extraction over libavformat, libavcodec and libswresample: every enabled sound
// track is decoded, converted to the output rate and channel layout, and the tracks are summed
// (see platform/media_movie.h).

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media_movie_internal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace media {
namespace {

constexpr uint32_t kFloatFlags =
    kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;

// One sound track with its own demuxer, decoder and converter; `fifo` holds converted samples
// (one vector a channel) from the extraction's position on.
struct SoundTrack {
    DemuxerHandle demuxer;
    int stream = -1;
    AVRational time_base{1, 1};
    AVCodecContext* decoder = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    std::vector<std::vector<float>> fifo;
    int64_t skip = 0;           // converted frames still to drop (before the position)
    bool placed = false;        // the first frame after a move was placed on the time line
    bool ended = false;         // nothing more comes
    bool decoder_done = false;  // the decoder was drained

    ~SoundTrack() {
        swr_free(&swr);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
    }
    size_t available() const { return fifo.empty() ? 0 : fifo[0].size(); }
};

// A sound track the movie library mixes: in a QuickTime movie an enabled track (the demuxer
// marks those as default); in other files every sound track.
bool IsEnabledSound(const AVFormatContext* ctx, const AVStream* st) {
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) return false;
    if (std::strncmp(ctx->iformat->name, "mov,", 4) == 0)
        return (st->disposition & AV_DISPOSITION_DEFAULT) != 0;
    return true;
}

}  // namespace

struct MovieAudioExtraction::Impl {
    std::vector<std::unique_ptr<SoundTrack>> tracks;
    AudioStreamBasicDescription description{};
    uint32_t layout_tag = 0;
    int64_t position = 0;  // output frames from movie time 0
    // Movie time 0 as a stored time of the video track.
    int64_t origin = 0;
    AVRational origin_base{1, 1};

    int rate() const { return std::max(1, int(description.sample_rate + 0.5)); }
    int channels() const { return int(description.channels_per_frame); }
    bool Move(int64_t frames);
    bool Decode(SoundTrack* t);
    bool Convert(SoundTrack* t, const AVFrame* f);
};

MovieAudioExtraction::MovieAudioExtraction(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MovieAudioExtraction::~MovieAudioExtraction() = default;

int MovieAudioExtraction::Begin(const Movie& movie, std::unique_ptr<MovieAudioExtraction>* out) {
    out->reset();
    auto impl = std::make_unique<Impl>();
    DemuxerHandle probe;
    if (OpenDemuxer(movie.path(), &probe) < 0) return kMovieInvalidMovie;
    int max_rate = 0, max_channels = 0;
    for (unsigned i = 0; i < probe.ctx->nb_streams; ++i) {
        const AVStream* st = probe.ctx->streams[i];
        if (!IsEnabledSound(probe.ctx, st)) continue;
        const AVCodecParameters* p = st->codecpar;
        const AVCodec* codec = avcodec_find_decoder(p->codec_id);
        if (!codec || p->sample_rate <= 0 || p->ch_layout.nb_channels <= 0) continue;
        auto t = std::make_unique<SoundTrack>();
        t->stream = int(i);
        t->time_base = st->time_base;
        t->decoder = avcodec_alloc_context3(codec);
        t->packet = av_packet_alloc();
        t->frame = av_frame_alloc();
        if (!t->decoder || !t->packet || !t->frame) return kMovieMemFull;
        if (avcodec_parameters_to_context(t->decoder, p) < 0) return kMovieMemFull;
        t->decoder->thread_count = 1;
        t->decoder->pkt_timebase = st->time_base;
        if (avcodec_open2(t->decoder, codec, nullptr) < 0) continue;
        if (OpenDemuxer(movie.path(), &t->demuxer) < 0) continue;
        KeepOnlyStream(t->demuxer.ctx, t->stream);
        max_rate = std::max(max_rate, p->sample_rate);
        max_channels = std::max(max_channels, p->ch_layout.nb_channels);
        impl->tracks.push_back(std::move(t));
    }
    if (impl->tracks.empty()) return kMovieInvalidMovie;
    if (movie.impl_->stream >= 0 && !movie.samples().empty()) {
        impl->origin = movie.impl_->origin;
        impl->origin_base = movie.impl_->time_base;
    }
    AudioStreamBasicDescription& d = impl->description;
    d.sample_rate = max_rate;
    d.format_id = kAudioFormatLinearPCM;
    d.format_flags = kFloatFlags;
    d.bytes_per_packet = d.bytes_per_frame = 4;
    d.frames_per_packet = 1;
    d.channels_per_frame = uint32_t(std::min(max_channels, 8));
    d.bits_per_channel = 32;
    if (!impl->Move(0)) return kMovieInvalidMovie;
    out->reset(new MovieAudioExtraction(std::move(impl)));
    return kMovieNoErr;
}

AudioStreamBasicDescription MovieAudioExtraction::Description() const { return impl_->description; }

uint32_t MovieAudioExtraction::ChannelLayoutTag() const { return impl_->layout_tag; }

int MovieAudioExtraction::SetChannelLayoutTag(uint32_t tag) {
    if (tag != 0 && tag != kAudioChannelLayoutTag_Mono && tag != kAudioChannelLayoutTag_Stereo)
        return kMovieParamErr;
    impl_->layout_tag = tag;
    return kMovieNoErr;
}

int MovieAudioExtraction::SetDescription(const AudioStreamBasicDescription& d) {
    const uint32_t kInterleaved = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    const bool interleaved = d.format_flags == kInterleaved;
    if (d.format_id != kAudioFormatLinearPCM || d.bits_per_channel != 16 ||
        (!interleaved && d.format_flags != (kInterleaved | kAudioFormatFlagIsNonInterleaved)) ||
        d.channels_per_frame < 1 || d.channels_per_frame > 8 || !(d.sample_rate >= 1.0) ||
        d.sample_rate > 768000.0 || d.frames_per_packet != 1 ||
        d.bytes_per_frame != (interleaved ? 2 * d.channels_per_frame : 2) ||
        d.bytes_per_packet != d.bytes_per_frame)
        return kMovieParamErr;
    const uint32_t layout_channels = impl_->layout_tag & 0xFFFF;
    if (impl_->layout_tag && layout_channels != d.channels_per_frame) return kMovieParamErr;
    // The new rate and layout apply from the current time on.
    const int64_t at = impl_->position;
    const int old_rate = impl_->rate();
    impl_->description = d;
    return impl_->Move(av_rescale(at, impl_->rate(), old_rate)) ? kMovieNoErr : kMovieInvalidMovie;
}

int MovieAudioExtraction::SetTime(int64_t value, int64_t scale) {
    if (scale <= 0 || value < 0) return kMovieParamErr;
    return impl_->Move(av_rescale(value, impl_->rate(), scale)) ? kMovieNoErr : kMovieInvalidMovie;
}

// Moves every track to output frame `frames`: a seek before that time, then decoding up to it.
bool MovieAudioExtraction::Impl::Move(int64_t frames) {
    position = frames;
    for (auto& tp : tracks) {
        SoundTrack& t = *tp;
        swr_free(&t.swr);
        t.fifo.assign(size_t(channels()), {});
        t.skip = 0;
        t.placed = false;
        t.ended = false;
        t.decoder_done = false;
        avcodec_flush_buffers(t.decoder);
        const int64_t origin_in_track = av_rescale_q(origin, origin_base, t.time_base);
        const int64_t ts =
            origin_in_track + av_rescale_q(frames, AVRational{1, rate()}, t.time_base);
        if (av_seek_frame(t.demuxer.ctx, t.stream, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
            av_seek_frame(t.demuxer.ctx, t.stream, INT64_MIN,
                          AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
            return false;
    }
    return true;
}

// Decodes the next packet (or drains at the end) into the track's fifo; false once it has ended.
bool MovieAudioExtraction::Impl::Decode(SoundTrack* t) {
    if (t->ended) return false;
    if (!t->decoder_done) {
        int e = av_read_frame(t->demuxer.ctx, t->packet);
        while (e >= 0 && t->packet->stream_index != t->stream) {
            av_packet_unref(t->packet);
            e = av_read_frame(t->demuxer.ctx, t->packet);
        }
        if (e >= 0) {
            // A damaged packet is left out, as a decoder that conceals its errors would.
            avcodec_send_packet(t->decoder, t->packet);
            av_packet_unref(t->packet);
        } else {
            avcodec_send_packet(t->decoder, nullptr);
            t->decoder_done = true;
        }
    }
    while (avcodec_receive_frame(t->decoder, t->frame) >= 0) {
        const bool ok = Convert(t, t->frame);
        av_frame_unref(t->frame);
        if (!ok) {
            t->ended = true;
            return false;
        }
    }
    if (t->decoder_done) {
        // The converter's tail.
        if (t->swr) Convert(t, nullptr);
        t->ended = true;
    }
    return true;
}

// Converts a decoded frame (null: the converter's tail) and places it on the output time line.
bool MovieAudioExtraction::Impl::Convert(SoundTrack* t, const AVFrame* f) {
    const int out_channels = channels();
    if (f && !t->swr) {
        AVChannelLayout in_layout{}, out_layout{};
        if (av_channel_layout_copy(&in_layout, &f->ch_layout) < 0) return false;
        if (in_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&in_layout, in_layout.nb_channels);
        av_channel_layout_default(&out_layout, out_channels);
        int e = swr_alloc_set_opts2(&t->swr, &out_layout, AV_SAMPLE_FMT_FLTP, rate(), &in_layout,
                                    AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
        // One channel keeps its level: it goes whole to the centre, or where there is none to
        // the front left and right alike (the converter's own matrix would put it 3 dB lower
        // into each side).
        if (e >= 0 && in_layout.nb_channels == 1 && out_channels > 1) {
            std::vector<double> matrix(size_t(out_channels), 0.0);
            const int centre =
                av_channel_layout_index_from_channel(&out_layout, AV_CHAN_FRONT_CENTER);
            if (centre >= 0) {
                matrix[size_t(centre)] = 1.0;
            } else {
                for (AVChannel side : {AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT})
                    if (const int at = av_channel_layout_index_from_channel(&out_layout, side);
                        at >= 0)
                        matrix[size_t(at)] = 1.0;
            }
            e = swr_set_matrix(t->swr, matrix.data(), 1);
        }
        // Two channels into one are their mean, as the other importers make it (the converter's
        // own matrix would add them 3 dB lower each, louder than either and clipping at full
        // scale).
        if (e >= 0 && in_layout.nb_channels == 2 && out_channels == 1) {
            const double matrix[2] = {0.5, 0.5};
            e = swr_set_matrix(t->swr, matrix, 2);
        }
        av_channel_layout_uninit(&in_layout);
        av_channel_layout_uninit(&out_layout);
        if (e < 0 || swr_init(t->swr) < 0) return false;
    }
    if (!t->swr) return true;
    if (f && !t->placed) {
        // Where the first frame lies against the position: silence before it, or frames to drop.
        t->placed = true;
        const int64_t pts =
            f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        if (pts != AV_NOPTS_VALUE) {
            const int64_t start = av_rescale_q(pts, t->time_base, AVRational{1, rate()}) -
                                  av_rescale_q(origin, origin_base, AVRational{1, rate()});
            if (start > position) {
                const int64_t pad = std::min<int64_t>(start - position, int64_t(rate()) * 3600);
                for (auto& c : t->fifo) c.resize(c.size() + size_t(pad), 0.0f);
            } else {
                t->skip = position - start;
            }
        }
    }
    const int in = f ? f->nb_samples : 0;
    const int room = swr_get_out_samples(t->swr, in);
    if (room <= 0) return true;
    std::vector<std::vector<float>>& q = t->fifo;
    const size_t at = t->available();
    std::vector<uint8_t*> planes(static_cast<size_t>(out_channels));
    for (int c = 0; c < out_channels; ++c) {
        q[size_t(c)].resize(at + size_t(room));
        planes[size_t(c)] = reinterpret_cast<uint8_t*>(q[size_t(c)].data() + at);
    }
    const int n = swr_convert(t->swr, planes.data(), room,
                              f ? const_cast<const uint8_t**>(f->extended_data) : nullptr, in);
    if (n < 0) return false;
    const int64_t drop = std::min<int64_t>(t->skip, n);
    t->skip -= drop;
    for (auto& c : q) {
        c.resize(at + size_t(n));
        c.erase(c.begin() + ptrdiff_t(at), c.begin() + ptrdiff_t(at + size_t(drop)));
    }
    return true;
}

int MovieAudioExtraction::Fill(uint32_t* frames, const AudioBuffer* buffers, size_t buffer_count,
                               uint32_t* flags) {
    Impl& x = *impl_;
    *flags = 0;
    const size_t want = *frames;
    *frames = 0;
    const size_t channels = size_t(x.channels());
    const bool interleaved = !(x.description.format_flags & kAudioFormatFlagIsNonInterleaved);
    const bool is_float = (x.description.format_flags & kAudioFormatFlagIsFloat) != 0;
    const size_t bytes = is_float ? 4 : 2;
    if (interleaved ? buffer_count < 1 || buffers[0].channels != channels : buffer_count < channels)
        return kMovieParamErr;
    for (size_t b = 0; b < (interleaved ? 1 : channels); ++b)
        if (buffers[b].bytes < want * bytes * (interleaved ? channels : 1) || !buffers[b].data)
            return kMovieParamErr;
    size_t produced = 0;
    bool all_ended = true;
    for (auto& t : x.tracks) {
        while (t->available() < want && x.Decode(t.get())) {
        }
        produced = std::max(produced, std::min(t->available(), want));
        all_ended = all_ended && t->ended && t->available() <= want;
    }
    std::vector<float> mix(produced);
    for (size_t c = 0; c < channels; ++c) {
        std::fill(mix.begin(), mix.end(), 0.0f);
        for (auto& t : x.tracks) {
            const std::vector<float>& q = t->fifo[c];
            for (size_t i = 0; i < std::min(q.size(), produced); ++i) mix[i] += q[i];
        }
        for (size_t i = 0; i < produced; ++i) {
            uint8_t* out = static_cast<uint8_t*>(buffers[interleaved ? 0 : c].data) +
                           (interleaved ? (i * channels + c) : i) * bytes;
            if (is_float) {
                std::memcpy(out, &mix[i], 4);
            } else {
                const float v = std::nearbyint(mix[i] * 32768.0f);
                const int16_t s = int16_t(std::clamp(v, -32768.0f, 32767.0f));
                std::memcpy(out, &s, 2);
            }
        }
    }
    for (auto& t : x.tracks)
        for (auto& q : t->fifo)
            q.erase(q.begin(), q.begin() + ptrdiff_t(std::min(q.size(), produced)));
    x.position += int64_t(produced);
    *frames = uint32_t(produced);
    if (all_ended && produced < want) *flags = kMovieAudioExtractionComplete;
    return kMovieNoErr;
}

}  // namespace media
