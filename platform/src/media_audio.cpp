// Audio decompressors over libavcodec and libswresample (see platform/media.h).

#include <algorithm>
#include <cstring>

#include "platform/media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace media {

struct AudioDecompressor::Impl {
    const AVCodec* codec = nullptr;
    AVCodecContext* ctx = nullptr;
    AVCodecParserContext* parser = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* swr = nullptr;
    int swr_format = -1;
    int swr_rate = 0;
    int swr_channels = 0;
    int block_align = 0;
    std::vector<uint8_t> format;   // the source format, to start the decoder again
    std::vector<uint8_t> pending;  // bytes of an incomplete block (formats without a parser)

    ~Impl() {
        swr_free(&swr);
        av_parser_close(parser);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
    }
    bool Decode(const uint8_t* data, int size, std::vector<int16_t>* out);
    bool Receive(std::vector<int16_t>* out);
    bool Append(std::vector<int16_t>* out);
};

AudioDecompressor::AudioDecompressor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioDecompressor::~AudioDecompressor() = default;

// Opens the decoder for `format` (a WAVEFORMATEX and its extra bytes).
bool StartDecoder(AudioDecompressor::Impl* d);

std::unique_ptr<AudioDecompressor> AudioDecompressor::Open(const WAVEFORMATEX* source,
                                                           size_t source_size, UINT* error) {
    *error = ACMERR_NOTPOSSIBLE;
    if (!source || source_size < 16 || source->nChannels == 0 || source->nSamplesPerSec == 0)
        return nullptr;
    const AVCodecTag* const tags[] = {avformat_get_riff_audio_tags(), nullptr};
    AVCodecID id = av_codec_get_id(tags, source->wFormatTag);
    // Tag 1 is integer PCM of any width.
    if (id == AV_CODEC_ID_PCM_S16LE && source->wBitsPerSample != 16)
        id = source->wBitsPerSample == 8    ? AV_CODEC_ID_PCM_U8
             : source->wBitsPerSample == 24 ? AV_CODEC_ID_PCM_S24LE
             : source->wBitsPerSample == 32 ? AV_CODEC_ID_PCM_S32LE
                                            : AV_CODEC_ID_NONE;
    if (id == AV_CODEC_ID_NONE) return nullptr;
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->codec = codec;
    const auto* bytes = reinterpret_cast<const uint8_t*>(source);
    impl->format.assign(bytes, bytes + std::min(source_size, sizeof(WAVEFORMATEX) + 0xFFFF));
    if (impl->format.size() < sizeof(WAVEFORMATEX)) impl->format.resize(sizeof(WAVEFORMATEX), 0);
    if (!StartDecoder(impl.get())) return nullptr;
    *error = MMSYSERR_NOERROR;
    return std::unique_ptr<AudioDecompressor>(new AudioDecompressor(std::move(impl)));
}

bool StartDecoder(AudioDecompressor::Impl* d) {
    av_parser_close(d->parser);
    d->parser = nullptr;
    avcodec_free_context(&d->ctx);
    av_frame_free(&d->frame);
    av_packet_free(&d->packet);
    d->pending.clear();
    WAVEFORMATEX w;
    std::memcpy(&w, d->format.data(), sizeof(w));
    d->ctx = avcodec_alloc_context3(d->codec);
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->ctx || !d->packet || !d->frame) return false;
    AVCodecContext* c = d->ctx;
    c->sample_rate = int(w.nSamplesPerSec);
    av_channel_layout_default(&c->ch_layout, w.nChannels);
    c->block_align = w.nBlockAlign;
    c->bit_rate = int64_t(w.nAvgBytesPerSec) * 8;
    c->bits_per_coded_sample = w.wBitsPerSample;
    c->thread_count = 1;
    const size_t extra = std::min<size_t>(w.cbSize, d->format.size() - sizeof(WAVEFORMATEX));
    if (extra > 0) {
        c->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c->extradata) return false;
        std::memcpy(c->extradata, d->format.data() + sizeof(WAVEFORMATEX), extra);
        c->extradata_size = int(extra);
    }
    if (avcodec_open2(c, d->codec, nullptr) < 0) return false;
    d->parser = av_parser_init(d->codec->id);
    d->block_align = w.nBlockAlign;
    return true;
}

UINT AudioDecompressor::Convert(const void* data, size_t size, bool end,
                                std::vector<int16_t>* out) {
    Impl& d = *impl_;
    if (!d.ctx) return ACMERR_NOTPOSSIBLE;
    const auto* p = static_cast<const uint8_t*>(data);
    if (d.parser) {
        // The parser splits the bytes into whole frames whatever the chunking of the file; at
        // the end it is asked (with no bytes) for the frame it still holds.
        bool flushing = false;
        for (;;) {
            if (size == 0 && !(end && !flushing)) break;
            if (size == 0) flushing = true;
            uint8_t* frame = nullptr;
            int frame_size = 0;
            int in = int(std::min<size_t>(size, 1 << 20));
            int used = av_parser_parse2(d.parser, d.ctx, &frame, &frame_size, in ? p : nullptr, in,
                                        AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0) return ACMERR_NOTPOSSIBLE;
            p += used;
            size -= size_t(used);
            if (frame_size > 0 && !d.Decode(frame, frame_size, out)) return ACMERR_NOTPOSSIBLE;
            if (flushing && frame_size > 0) flushing = false;  // it may hold more than one
        }
    } else {
        // Block formats: whole blocks go to the decoder, a partial block waits for the next call.
        d.pending.insert(d.pending.end(), p, p + size);
        size_t block = d.block_align > 0 ? size_t(d.block_align) : d.pending.size();
        size_t whole = block ? d.pending.size() / block * block : 0;
        for (size_t at = 0; at < whole; at += block)
            if (!d.Decode(d.pending.data() + at, int(block), out)) return ACMERR_NOTPOSSIBLE;
        d.pending.erase(d.pending.begin(), d.pending.begin() + ptrdiff_t(whole));
    }
    if (end) {
        avcodec_send_packet(d.ctx, nullptr);
        d.Receive(out);
        avcodec_flush_buffers(d.ctx);
    }
    return MMSYSERR_NOERROR;
}

void AudioDecompressor::Reset() {
    // A decoder started again decodes the same bytes to the same samples (a flush keeps some
    // decoders' dither state).
    StartDecoder(impl_.get());
}

bool AudioDecompressor::Impl::Decode(const uint8_t* data, int size, std::vector<int16_t>* out) {
    av_packet_unref(packet);
    if (av_new_packet(packet, size) < 0) return false;
    std::memcpy(packet->data, data, size_t(size));
    // A damaged packet is skipped, as a decoder that conceals its errors would.
    if (avcodec_send_packet(ctx, packet) < 0) return true;
    return Receive(out);
}

bool AudioDecompressor::Impl::Receive(std::vector<int16_t>* out) {
    while (avcodec_receive_frame(ctx, frame) >= 0) {
        bool ok = Append(out);
        av_frame_unref(frame);
        if (!ok) return false;
    }
    return true;
}

bool AudioDecompressor::Impl::Append(std::vector<int16_t>* out) {
    int channels = frame->ch_layout.nb_channels;
    if (channels <= 0 || frame->nb_samples <= 0) return true;
    if (!swr || swr_format != frame->format || swr_rate != frame->sample_rate ||
        swr_channels != channels) {
        swr_free(&swr);
        if (swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_S16, frame->sample_rate,
                                &frame->ch_layout, AVSampleFormat(frame->format),
                                frame->sample_rate, 0, nullptr) < 0 ||
            swr_init(swr) < 0)
            return false;
        swr_format = frame->format;
        swr_rate = frame->sample_rate;
        swr_channels = channels;
    }
    size_t at = out->size();
    out->resize(at + size_t(frame->nb_samples) * channels);
    uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out->data() + at)};
    int n = swr_convert(swr, dst, frame->nb_samples,
                        const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (n < 0) return false;
    out->resize(at + size_t(n) * channels);
    return true;
}

}  // namespace media
