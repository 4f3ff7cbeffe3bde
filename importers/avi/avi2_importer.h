// avi2_importer.h - CNolAVI2: the suite's own AVI and OpenDML reader (module NolAvi2Importer).
// Video: stored YUY2 and BI_RGB frames are copied, compressed frames go through a decompressor
// of the platform's media layer negotiated to the caller's pixel format, and "dvsd" frames
// through the importer's own DV chain; an output frame map repeats or skips source frames for
// a rate conversion. Audio: stored 16-bit PCM, WAVE_FORMAT_EXTENSIBLE PCM (channels 0 and 1),
// compressed sound through the media layer's audio decompressor, and the sound of type-1 DV
// frames decoded here; resampled by NolSfc's converter on request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AviImporters.h"
#include "NolSfconv.h"
#include "avi_format.h"
#include "display_order.h"
#include "dv_audio.h"
#include "movie_services.h"
#include "movie_source.h"
#include "platform/media.h"
#include "NolImporterMethods.h"

namespace nolavi {

class CNolAVI2 : public ComObject<CNolAVI2, INolImp, INolImpEx, INolImpEx2, INolImpEx3> {
  public:
    CNolAVI2();
    ~CNolAVI2() override;

    void* GetInterface(REFIID riid);

    // INolImp
    NOL_IMP_METHODS;

    // INolImpEx
    NOL_IMP_EX_METHODS;
    // INolImpEx2
    NOL_IMP_EX2_METHODS;
    // INolImpEx3
    NOL_IMP_EX3_METHODS;

    // Positions the decoder so that the next chunk read is source frame `position`, decoding
    // from the preceding key frame into `scratch` when a decompressor needs it.
    virtual HRESULT SeekSourceFrame(uint32_t position, unsigned char* scratch);

  private:
    enum class FrameReader { kCopy, kDecompress, kDvYuy2, kDvRgb24 };
    enum class AudioKind { kNone, kPcm, kExtensible, kAcm, kDv };
    enum class Layout { kPlanar, kInterleaved, kMono };
    struct AudioOut {
        Layout layout;
        short* a;  // left, interleaved or mono
        short* b;  // right (planar)
    };

    void ResetState();
    uint32_t lead() const;
    // The frames the file holds: those its headers declare that its index names. A file cut
    // short and mended with its headers kept ends at the first frame its index does not name
    // (never repeating the last one for the rest of the declared length).
    uint32_t FramesHeld() const;
    // A failure of reading the file's headers or an index: its own message, or one that says
    // what could not be read.
    void ReportReadFailure(const std::string& message, const char* what, HRESULT hr) const;
    // Video
    HRESULT SelectDecompressor();
    HRESULT NegotiateOutput();
    HRESULT UseDvChain(bool yuy2_only);
    HRESULT BuildDvDecodeGraph(bool ntsc);
    HRESULT AllocateBuffers();
    void EndDecompressor();
    HRESULT ReadVideoChunk(uint8_t* buf, uint32_t room, uint32_t* size, uint32_t* flags);
    HRESULT ReadFrame(unsigned char* pbuf, LONG* is_key_frame);
    HRESULT CopyUncompressedFrame(unsigned char* pbuf, LONG* is_key_frame);
    HRESULT DecompressFrame(unsigned char* pbuf, LONG* is_key_frame);
    HRESULT DecompressReordered(unsigned char* pbuf, LONG* is_key_frame);
    HRESULT DecodeDvFrame(unsigned char* pbuf, LONG* is_key_frame);
    uint32_t FrameSize() const;
    // "Frame <index> (at <seconds> s)": a source frame as the messages name it.
    std::string FrameName(uint32_t index) const;
    // A frame that cannot be read: reported with its name; `hr` is returned.
    HRESULT ReadFailed(uint32_t index, HRESULT hr) const;
    // Bytes [from, to) of a delivered frame made black.
    void FillBlack(unsigned char* pbuf, size_t from, size_t to) const;
    LONG Step() const;
    // Audio
    HRESULT OpenDvAudio();
    HRESULT Deliver(LONG count, const AudioOut& out);
    // Reads and decodes the next index entry into `raw_` (source-rate frames); S_FALSE when no
    // entry is left.
    HRESULT FetchRaw();
    // Makes the frames of `raw_` from frame `from` on the current block (resampled on request).
    void TakeBlock(uint32_t from, bool last);
    void Put(const int16_t* frames, int channels, uint32_t n, const AudioOut& out, uint32_t at);
    void PutFill(const AudioOut& out, uint32_t at, uint32_t n);
    void ResetAudioPosition();
    bool resampling() const;

    MovieServices services_;
    ComPtr<INolSfconv> converter_;
    FileSource video_file_;
    FileSource audio_file_;
    AviHeaders h_{};
    bool open_ = false;

    // Video
    AviIndex vindex_;
    bool video_open_ = false;
    PixelFormat requested_ = PF_YUY2;
    PixelFormat out_format_ = PF_YUY2;
    ImageOrigin origin_ = TopLeft;
    BITMAPINFOHEADER src_bmi_{};
    BITMAPINFOHEADER out_bmi_{};
    std::unique_ptr<media::VideoDecompressor> decompressor_;
    std::unique_ptr<media::VideoDecompressor> dv_chain_;
    // Codecs that reorder pictures are read by display position (decode_pos_ counts those).
    bool reordered_ = false;
    DisplayOrderReader display_;
    LONG dv_chain_height_ = 0;
    FrameReader reader_ = FrameReader::kCopy;
    std::vector<uint8_t> compressed_;
    PageBuffer cache_;  // the frame cache (grows only)
    uint32_t decode_pos_ = 0;
    FrameMap map_;
    uint32_t k_ = 0;

    // Audio
    AudioKind kind_ = AudioKind::kNone;
    AviIndex aindex_;
    std::unique_ptr<media::AudioDecompressor> acm_;
    DvAudioDecoder dv_audio_;
    DvExpansion dv_expand_;
    size_t next_entry_ = 0;
    int raw_channels_ = 2;          // channels of raw_ and block_ (1 or 2)
    std::vector<int16_t> raw_;      // one chunk at the source rate
    std::vector<int16_t> block_;    // what the readers deliver from
    std::vector<uint8_t> read_;     // one stored chunk
    std::vector<int16_t> conv_in_;  // converter input behind its history
    uint32_t block_pos_ = 0;
    uint32_t block_frames_ = 0;
    int16_t fill_[2] = {0, 0};
    uint32_t silence_pos_ = 0;
    LONG target_rate_ = 0;
};

}  // namespace nolavi
