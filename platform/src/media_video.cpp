// Video decompressors over libavcodec and libswscale (see platform/media.h).

#include <algorithm>
#include <cstring>

#include "media_movie_internal.h"
#include "platform/media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

// Compressed video packets become RGB or YUY2 pictures in a caller's buffer, behind an interface
// that works with bitmap headers and ICERR codes. A decompressor is first chosen by four-character
// code or as DV, which only picks a decoder; Begin then checks both headers and opens a decoding
// context, and End frees it. Between the two, pictures come either from Decompress, one packet in
// and its pictures out at once, or from Send and Receive, which pair late or reordered pictures
// with their packets by a tag. Both ways end in Impl::Write, which converts and, if needed, flips
// the picture, and both keep the latest picture for RepeatLast.
LONG MulDiv(LONG a, LONG b, LONG c) {
    if (c == 0) return -1;
    // The product is taken in 64 bits, since two 32-bit factors can overflow 32 bits long before
    // the quotient does.
    int64_t p = int64_t(a) * b;
    int64_t half = (c > 0 ? c : -c) / 2;
    int64_t q = ((p < 0) != (c < 0)) ? (p - half) / c : (p + half) / c;
    // A quotient outside 32 bits gives -1, as a zero divisor does, so a caller cannot tell either
    // from a true result of -1.
    if (q > INT32_MAX || q < INT32_MIN) return -1;
    return LONG(q);
}

namespace media {
namespace {

constexpr DWORD kYuy2 = MakeFourCC('Y', 'U', 'Y', '2');

// What an output header asks for: the pixel layout and whether rows run bottom-up.
struct OutputLayout {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int bytes_per_pixel = 0;
    bool bottom_up = false;
};

// A header that matches none of the three layouts leaves the format at AV_PIX_FMT_NONE, which
// Query turns into a refusal.
OutputLayout LayoutOf(const BITMAPINFOHEADER* out) {
    OutputLayout l;
    if (out->biCompression == kYuy2 && out->biBitCount == 16) {
        l.format = AV_PIX_FMT_YUYV422;
        l.bytes_per_pixel = 2;
    } else if (out->biCompression == BI_RGB && out->biBitCount == 24) {
        l.format = AV_PIX_FMT_BGR24;
        l.bytes_per_pixel = 3;
        // In an RGB bitmap header a positive height means the bottom row is stored first.
        l.bottom_up = out->biHeight > 0;
    } else if (out->biCompression == BI_RGB && out->biBitCount == 32) {
        l.format = AV_PIX_FMT_BGR0;
        l.bytes_per_pixel = 4;
        l.bottom_up = out->biHeight > 0;
    }
    return l;
}

// The stored YUV layouts the system's own codecs decompress.
bool IsSystemYuvCodec(DWORD fourcc) {
    for (const DWORD known : {MakeFourCC('U', 'Y', 'V', 'Y'), MakeFourCC('Y', 'V', 'Y', 'U'),
                              MakeFourCC('I', '4', '2', '0'), MakeFourCC('I', 'Y', 'U', 'V'),
                              MakeFourCC('Y', 'V', '1', '2')})
        if (fourcc == known) return true;
    return false;
}

AVCodecID VideoCodecOf(DWORD fourcc) {
    QuietMovieLibraries();
    const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    return av_codec_get_id(tags, fourcc);
}

}  // namespace

struct VideoDecompressor::Impl {
    // Points to libavcodec's own static description, so Close does not free it and Begin can open
    // the same decoder again.
    const AVCodec* codec = nullptr;
    AVCodecContext* ctx = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* last = nullptr;  // the picture written last (a reference)
    SwsContext* sws = nullptr;
    BITMAPINFOHEADER output{};
    OutputLayout layout;
    std::vector<uint8_t> rows;  // a top-down picture before a bottom-up output is written

    ~Impl() { Close(); }
    // Runs from Begin, End and the destructor, so it must bear repeating: the libavcodec and
    // libavutil calls clear the pointers they are given, while sws_freeContext takes its pointer
    // by value and needs the reset by hand.
    void Close() {
        sws_freeContext(sws);
        sws = nullptr;
        av_frame_free(&frame);
        av_frame_free(&last);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
    }
    LONG Write(const AVFrame* picture, void* out);
};

VideoDecompressor::VideoDecompressor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the header because unique_ptr needs the complete Impl to delete
// it.
VideoDecompressor::~VideoDecompressor() = default;

std::unique_ptr<VideoDecompressor> VideoDecompressor::Open(DWORD handler) {
    AVCodecID id = VideoCodecOf(handler);
    // The system has no DV decompressor of this kind: DV goes through the importers' DV chain.
    if (id == AV_CODEC_ID_NONE || id == AV_CODEC_ID_DVVIDEO) return nullptr;
    // Of the stored formats the system's YUV codecs unpack the packed 4:2:2 orders and the planar
    // 4:2:0 ones (I420, IYUV, YV12); the others (bitmaps, YUY2) are read as they are stored.
    if (id == AV_CODEC_ID_RAWVIDEO && !IsSystemYuvCodec(handler)) return nullptr;
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->codec = codec;
    return std::unique_ptr<VideoDecompressor>(new VideoDecompressor(std::move(impl)));
}

// Only the compression code is looked at; sizes and the output layout are judged later by Query.
std::unique_ptr<VideoDecompressor> VideoDecompressor::Locate(const BITMAPINFOHEADER* input,
                                                             size_t input_size) {
    if (!input || input_size < sizeof(BITMAPINFOHEADER)) return nullptr;
    return Open(input->biCompression);
}

// Open refuses DV, so this is the way to a DV decoder. It skips VideoCodecOf and therefore has to
// quiet the libraries itself.
std::unique_ptr<VideoDecompressor> VideoDecompressor::OpenDv() {
    QuietMovieLibraries();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    if (!codec) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->codec = codec;
    return std::unique_ptr<VideoDecompressor>(new VideoDecompressor(std::move(impl)));
}

CodecInfo VideoDecompressor::Info() const {
    CodecInfo info;
    info.name = impl_->codec->name;
    info.description = impl_->codec->long_name ? impl_->codec->long_name : impl_->codec->name;
    info.driver = "libavcodec " LIBAVCODEC_IDENT;
    return info;
}

// The output must have the input's width and height, up to the sign of the height: pictures are
// converted, never scaled.
LONG VideoDecompressor::Query(const BITMAPINFOHEADER* input, size_t input_size,
                              const BITMAPINFOHEADER* output) const {
    if (!input || input_size < sizeof(BITMAPINFOHEADER) || !output) return ICERR_BADFORMAT;
    if (input->biWidth <= 0 || input->biHeight == 0) return ICERR_BADFORMAT;
    if (output->biWidth != input->biWidth) return ICERR_BADFORMAT;
    // Widened before the sign is changed, because the lowest 32-bit value has no positive
    // counterpart in 32 bits.
    int64_t in_h = input->biHeight < 0 ? -int64_t(input->biHeight) : input->biHeight;
    int64_t out_h = output->biHeight < 0 ? -int64_t(output->biHeight) : output->biHeight;
    if (in_h != out_h) return ICERR_BADFORMAT;
    OutputLayout l = LayoutOf(output);
    if (l.format == AV_PIX_FMT_NONE) return ICERR_BADFORMAT;
    // Packed 4:2:2 is delivered top-down only, as YUY2 decompressors do.
    if (l.format == AV_PIX_FMT_YUYV422 && output->biHeight > 0) return ICERR_BADFORMAT;
    return ICERR_OK;
}

LONG VideoDecompressor::GetFormat(const BITMAPINFOHEADER* input, BITMAPINFOHEADER* output) const {
    if (!input || !output) return ICERR_BADFORMAT;
    *output = *input;
    output->biSize = sizeof(BITMAPINFOHEADER);
    output->biCompression = BI_RGB;
    output->biBitCount = 24;
    int64_t h = input->biHeight < 0 ? -int64_t(input->biHeight) : input->biHeight;
    // The positive height makes the proposed format bottom-up, whichever way the input runs.
    output->biHeight = LONG(h);
    // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes, stored as 16, so 10
    // rows take 160.
    output->biSizeImage = DWORD(((int64_t(input->biWidth) * 3 + 3) & ~int64_t(3)) * h);
    return ICERR_OK;
}

LONG VideoDecompressor::Begin(const BITMAPINFOHEADER* input, size_t input_size,
                              const BITMAPINFOHEADER* output, bool reorder) {
    if (Query(input, input_size, output) != ICERR_OK) return ICERR_BADFORMAT;
    impl_->Close();
    impl_->output = *output;
    impl_->layout = LayoutOf(output);
    impl_->ctx = avcodec_alloc_context3(impl_->codec);
    impl_->packet = av_packet_alloc();
    impl_->frame = av_frame_alloc();
    impl_->last = av_frame_alloc();
    if (!impl_->ctx || !impl_->packet || !impl_->frame || !impl_->last) return ICERR_MEMORY;
    AVCodecContext* c = impl_->ctx;
    c->codec_tag = input->biCompression;
    c->width = input->biWidth;
    c->height = input->biHeight < 0 ? -input->biHeight : input->biHeight;
    c->bits_per_coded_sample = input->biBitCount;
    // Frame threading would hold pictures back by some packets, while Decompress looks for a
    // packet's picture right after sending it.
    c->thread_count = 1;
    c->max_pixels = kMaxPictureSide * kMaxPictureSide;
    if (!reorder) c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    size_t extra =
        input_size > sizeof(BITMAPINFOHEADER) ? input_size - sizeof(BITMAPINFOHEADER) : 0;
    // The codec's setup data follows the header, bounded by both the buffer and the header's own
    // size. With a 40-byte header, an input_size of 60 and a biSize of 50, 20 bytes are cut to 10.
    if (input->biSize >= sizeof(BITMAPINFOHEADER))
        extra = std::min<size_t>(extra, input->biSize - sizeof(BITMAPINFOHEADER));
    if (extra > 0) {
        // Decoders may read past the end of this data, so zeroed padding follows it. It comes from
        // av_mallocz because avcodec_free_context releases it with the context.
        c->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c->extradata) return ICERR_MEMORY;
        std::memcpy(c->extradata, reinterpret_cast<const uint8_t*>(input) + sizeof(*input), extra);
        c->extradata_size = int(extra);
    }
    if (avcodec_open2(c, impl_->codec, nullptr) < 0) {
        // Closing clears the context, so later decoding calls report ICERR_ERROR instead of using
        // an unopened decoder.
        impl_->Close();
        return ICERR_BADFORMAT;
    }
    return ICERR_OK;
}

LONG VideoDecompressor::End() {
    impl_->Close();
    return ICERR_OK;
}

// If a packet yields several pictures, each is written over the one before and the last remains in
// the buffer. With ICDECOMPRESS_PREROLL nothing is written, but the picture is still kept for
// RepeatLast.
LONG VideoDecompressor::Decompress(DWORD flags, const void* data, size_t size, void* out) {
    Impl& d = *impl_;
    if (!d.ctx) return ICERR_ERROR;
    if (size > size_t(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return ICERR_BADFORMAT;
    av_packet_unref(d.packet);
    if (av_new_packet(d.packet, int(size)) < 0) return ICERR_MEMORY;
    if (size) std::memcpy(d.packet->data, data, size);
    d.packet->flags |= AV_PKT_FLAG_KEY;
    if (avcodec_send_packet(d.ctx, d.packet) < 0) return ICERR_ERROR;
    bool got = false;
    for (;;) {
        int r = avcodec_receive_frame(d.ctx, d.frame);
        // This also ends the loop in the normal case, when the decoder has no more pictures until
        // it gets another packet.
        if (r < 0) break;
        got = true;
        if (!(flags & ICDECOMPRESS_PREROLL)) {
            LONG w = d.Write(d.frame, out);
            if (w != ICERR_OK) {
                av_frame_unref(d.frame);
                return w;
            }
        }
        // av_frame_move_ref overwrites its target without releasing it, so the older picture would
        // leak without this.
        av_frame_unref(d.last);
        av_frame_move_ref(d.last, d.frame);
    }
    return got ? ICERR_OK : ICERR_ERROR;
}

LONG VideoDecompressor::RepeatLast(void* out) {
    Impl& d = *impl_;
    // A frame without a first buffer holds no picture, as after Begin and before the first decoded
    // one.
    if (!d.last || !d.last->buf[0]) return ICERR_ERROR;
    return d.Write(d.last, out);
}

bool VideoDecompressor::MayReorder() const {
    return (impl_->codec->capabilities & AV_CODEC_CAP_DELAY) != 0;
}

LONG VideoDecompressor::Send(const void* data, size_t size, int64_t tag) {
    Impl& d = *impl_;
    if (!d.ctx) return ICERR_ERROR;
    // A null packet starts draining: Receive then hands out the pictures held back, and the
    // decoder takes no more packets until Flush.
    if (!data) return avcodec_send_packet(d.ctx, nullptr) < 0 ? ICERR_ERROR : ICERR_OK;
    if (size > size_t(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return ICERR_BADFORMAT;
    av_packet_unref(d.packet);
    if (av_new_packet(d.packet, int(size)) < 0) return ICERR_MEMORY;
    if (size) std::memcpy(d.packet->data, data, size);
    // The decoder carries this value along with the picture, so Receive can name the packet it
    // came from even when the order changed.
    d.packet->pts = tag;
    d.packet->dts = AV_NOPTS_VALUE;
    return avcodec_send_packet(d.ctx, d.packet) < 0 ? ICERR_ERROR : ICERR_OK;
}

// Gives at most one picture per call. ICERR_ERROR covers a decoder that needs more input and one
// that is fully drained as well as real failures. A null out skips the conversion, yet the picture
// still becomes the one RepeatLast writes.
LONG VideoDecompressor::Receive(void* out, int64_t* tag) {
    Impl& d = *impl_;
    if (!d.ctx || avcodec_receive_frame(d.ctx, d.frame) < 0) return ICERR_ERROR;
    if (tag) *tag = d.frame->pts;
    if (out) {
        const LONG w = d.Write(d.frame, out);
        if (w != ICERR_OK) {
            av_frame_unref(d.frame);
            return w;
        }
    }
    av_frame_unref(d.last);
    av_frame_move_ref(d.last, d.frame);
    return ICERR_OK;
}

// Needed before decoding from another position or after draining. The kept picture is untouched,
// so RepeatLast still works.
void VideoDecompressor::Flush() {
    if (impl_->ctx) avcodec_flush_buffers(impl_->ctx);
}

LONG VideoDecompressor::Impl::Write(const AVFrame* picture, void* out) {
    int w = output.biWidth;
    int h = output.biHeight < 0 ? -output.biHeight : output.biHeight;
    // A stream that changes its picture size midway is refused here, since the caller's buffer was
    // laid out for the size given to Begin.
    if (picture->width != w || picture->height != h) return ICERR_BADFORMAT;
    // The context is reused while sizes and formats stay the same and is replaced when the
    // decoder's pixel format changes.
    sws = sws_getCachedContext(sws, picture->width, picture->height, AVPixelFormat(picture->format),
                               w, h, layout.format, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws) return ICERR_BADFORMAT;
    // The same 4-byte row padding as in GetFormat; out must hold this many bytes for each row.
    int stride = (w * layout.bytes_per_pixel + 3) & ~3;
    uint8_t* dst = static_cast<uint8_t*>(out);
    if (layout.bottom_up) {
        rows.resize(size_t(stride) * h);
        dst = rows.data();
    }
    uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    sws_scale(sws, picture->data, picture->linesize, 0, h, planes, strides);
    if (layout.bottom_up) {
        auto* o = static_cast<uint8_t*>(out);
        // With 3 rows, output row 0 takes picture row 2, row 1 stays and row 2 takes row 0.
        for (int y = 0; y < h; ++y)
            std::memcpy(o + size_t(y) * stride, rows.data() + size_t(h - 1 - y) * stride, stride);
    }
    return ICERR_OK;
}

}  // namespace media
