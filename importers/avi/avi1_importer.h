// avi1_importer.h - CNolAVI1 (module NolAvi1Importer): the importer of the files that only the
// movie library opens (extensions avs and vdr). Video and sound come through the library's
// streams (platform/avifile.h); stored YUY2 and BI_RGB frames are delivered as they are,
// compressed frames go through a decompressor of the media layer negotiated to the caller's
// pixel format, and the output frame map repeats or skips source frames for a rate conversion.
// Sound is delivered as stored (16-bit PCM), without conversion.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AviImporters.h"
#include "display_order.h"
#include "movie_services.h"
#include "platform/avifile.h"
#include "platform/media.h"
#include "NolImporterMethods.h"

namespace nolavi {

class CNolAVI1 : public ComObject<CNolAVI1, INolImp, INolImpEx, INolImpEx2, INolImpEx3> {
  public:
    CNolAVI1() = default;
    ~CNolAVI1() override;

    void* GetInterface(REFIID riid);

    // INolImp
    NOL_IMP_METHODS;

    // INolImpEx
    NOL_IMP_EX_METHODS;
    // INolImpEx2
    NOL_IMP_EX2_METHODS;
    // INolImpEx3
    NOL_IMP_EX3_METHODS;

    // Makes `position` (an output position, lead included) the stream frame read next.
    virtual HRESULT SeekSourceFrame(uint32_t position);

  private:
    enum class FrameReader { kStored, kDecompress };

    uint32_t lead() const;
    uint64_t stream_end() const;
    HRESULT OpenDecompressor();
    HRESULT NegotiateOutput();
    HRESULT AllocateBuffers();
    void EndDecompressor(bool as_error);
    HRESULT ReadFrame(unsigned char* pbuf, LONG* is_key_frame);
    // Reads the stream frame at the read position into `buf` (`room` bytes; with `grow`, a larger
    // frame grows that buffer and lands there). S_FALSE at the end of the stream.
    HRESULT ReadSample(uint8_t* buf, LONG room, std::vector<uint8_t>* grow, LONG* bytes);
    HRESULT ReadStoredFrame(unsigned char* pbuf, LONG* is_key_frame);
    HRESULT DecompressFrame(unsigned char* pbuf, LONG* is_key_frame);
    HRESULT DecompressReordered(unsigned char* pbuf, LONG* is_key_frame);
    // The frame at `index` shown as the picture before it, or black: a warning says which.
    void ShowInstead(unsigned char* pbuf, uint32_t index, const std::string& why);
    uint32_t FrameSize() const;
    // Reads `count` stored frames of `bytes_per_frame` bytes into `out`, zeros past the end.
    HRESULT ReadAudio(LONG count, uint32_t bytes_per_frame, uint8_t* out);

    MovieServices services_;
    std::unique_ptr<media::MovieFile> file_;

    // Video
    std::unique_ptr<media::MovieStream> video_;
    AVISTREAMINFO vinfo_{};
    BITMAPINFOHEADER src_bmi_{};
    BITMAPINFOHEADER out_bmi_{};
    PixelFormat requested_ = PF_YUY2;
    PixelFormat out_format_ = PF_YUY2;
    ImageOrigin origin_ = TopLeft;
    std::unique_ptr<media::VideoDecompressor> decompressor_;
    // Codecs that reorder pictures are read by display position (read_pos_ counts those).
    bool reordered_ = false;
    DisplayOrderReader display_;
    FrameReader reader_ = FrameReader::kStored;
    std::vector<uint8_t> compressed_;
    PageBuffer cache_;  // the frame cache (grows only)
    uint32_t read_pos_ = 0;
    FrameMap map_;
    uint32_t k_ = 0;

    // Audio
    std::unique_ptr<media::MovieStream> audio_;
    AVISTREAMINFO ainfo_{};
    WAVEFORMATEX wfx_{};
    uint32_t audio_pos_ = 0;
    uint32_t audio_left_ = 0;
    std::vector<uint8_t> audio_buf_;
};

}  // namespace nolavi
