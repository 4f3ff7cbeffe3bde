// mov7_importer.h - CNolMov7 (module NolQTImporter7): the importer of movies and MPEG files
// (extensions mov, dv, dif, mp4, mpg, mpv, vob). The movie library of the media layer
// (platform/media_movie.h) opens the file and gives the video track's samples, decodes them in
// decompression sessions, mixes the enabled sound tracks and reads the timecode track; this
// object chooses the track, lays the output frames on a constant frame rate (or one frame a
// stored sample), repeats frames from a cache, converts the stored pixel formats itself,
// negotiates the session's pixel format, and pads the sound to the video's length.
//
// How the movie library maps onto FFmpeg's (platform/media_movie.h):
// - opening a movie: libavformat; a file no demuxer recognises is refused at opening (-2048),
//   a missing one with -43; the 'mpeg' characteristic is an MPEG program or elementary stream.
// - the video track's sample table: the stored packets in decode order, indexed once per open
//   (from the demuxer's tables where it has them, else by reading the stream); display times
//   from the stored presentation times, for MPEG video from the picture types.
// - decompression sessions: libavcodec, fed by the session itself in decode order, so that the
//   references a sample needs are decoded by the session (it stands in for the reference walk
//   and the priming that the movie library's sessions needed); a codec producing luma and
//   chroma lists '2vuy', others give 32-bit ARGB; pictures are converted with libswscale.
// - movie audio extraction: every enabled sound track (in a QuickTime movie, the tracks the
//   demuxer marks as default) decoded, converted with libswresample and summed.
// - timecode: the first 'tmcd' track's description and first sample.
//
// Folder map: mpeg_probe (the MPEG sequence header probe, fuzzed), sample_table (the video
// sample times with the process-wide statistics cache), mov7_importer (the COM object: opening,
// frame sequencing, seeking), mov7_decode (one stored sample into one frame), mov7_audio (sound
// and timecode), module_mov7 (registration).
// May call: the platform layer and its media layer, the shared contract, NolUtils' primitives,
// and the shared pieces of the movie importers in importers/avi.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "NolServer.h"
#include "QtImporters.h"
#include "movie_services.h"
#include "platform/com.h"
#include "platform/comobj.h"
#include "platform/media_movie.h"
#include "sample_table.h"
#include "NolImporterMethods.h"

namespace nolqt {

// One stored sample of the video media: its number (from 1, decode order), times and duration.
// An invalid cursor has number 0 and times -1.
struct SampleCursor {
    int64_t number = 0;
    int64_t decode_time = -1;
    int64_t display_time = -1;
    int32_t duration = 0;
    bool valid() const { return number > 0; }
};

// The time record handed to a decoder for one sample.
struct FrameTimeRecord {
    int64_t value = 0;  // display time
    int32_t scale = 0;
    int32_t duration = 0;
    uint32_t frame_number = 0;  // sample number
    int64_t decode_time = 0;
};

// The samples of the movie's video track in display order, as the sample table walks them.
class MovieSampleWalker final : public SampleWalker {
  public:
    void Reset(const std::vector<media::MovieVideoSample>* samples);
    bool NextSample(bool first, int64_t from, int64_t* start, int64_t* duration) override;
    // The sample shown at display time t (index in decode order), or -1.
    int64_t ShownAt(int64_t t) const;
    // The sample shown after sample `index`, or -1.
    int64_t ShownAfter(uint32_t index) const;
    // The sample shown `k`-th (from 0, display order; index in decode order), or -1.
    int64_t ShownKth(int64_t k) const;
    // The display position of sample `index` (decode order), or -1.
    int64_t RankOf(uint32_t index) const;

  private:
    const std::vector<media::MovieVideoSample>* samples_ = nullptr;
    std::vector<uint32_t> display_order_;
    std::vector<uint32_t> rank_;  // position of each sample in display order
};

class CNolMov7 : public ComObject<CNolMov7, INolImp2, INolImpEx, INolImpEx2, INolImpEx3> {
  public:
    CNolMov7() = default;
    ~CNolMov7() override;

    void* GetInterface(REFIID riid);

    // INolImp
    NOL_IMP_METHODS;
    // INolImp2 (its GetInitialTimeCode is INolImpEx's)
    NOL_IMP2_METHODS;
    // INolImpEx
    NOL_IMP_EX_METHODS;
    // INolImpEx2
    NOL_IMP_EX2_METHODS;
    // INolImpEx3
    NOL_IMP_EX3_METHODS;

    // The two decoders: the sample read last into one frame of the output format. S_OK (one
    // more frame delivered) or E_FAIL.
    virtual HRESULT DecodeFrameYuy2(uint8_t* dest, const FrameTimeRecord& record);
    virtual HRESULT DecodeFrameRgb24(uint8_t* dest, const FrameTimeRecord& record);

  private:
    enum class Output { kYuy2, kRgb24 };
    using Decoder = HRESULT (CNolMov7::*)(uint8_t*, const FrameTimeRecord&);

    // Opening
    void DisposeMovie();
    void ForgetVideo();
    HRESULT FailOpenVideo(const std::string& message);
    HRESULT ApplyMpegInfo();
    // Uncompressed frames: the first stored sample must hold a whole frame of the declared size
    // (a size field that lies is refused here, not delivered as frames of nothing).
    HRESULT CheckStoredFrames();
    void SelectDecoder();
    uint32_t RowPixels() const { return (width_ + 3) / 4 * 4; }

    // Sample cursors
    SampleCursor AtNumber(int64_t n) const;
    SampleCursor AtDisplayTime(int64_t t) const;
    // The frame shown `k`-th (frame indexes of the preview count in display order).
    SampleCursor AtDisplayIndex(int64_t k) const;
    int64_t OutputTime(double j);
    HRESULT DeliverFrame(const SampleCursor& c, uint8_t* dest);
    void Advance();
    void CacheFrame(const uint8_t* frame, uint8_t* into);
    HRESULT RandomAccess(const SampleCursor& c, unsigned char* pbuf, FrameInfo* info);

    // Decoding (mov7_decode.cpp)
    HRESULT GetVideo(const SampleCursor& c, uint32_t* flags);
    HRESULT DecodeSample(const SampleCursor& c, uint8_t* dest);
    HRESULT Decode(Output out, uint8_t* dest, const FrameTimeRecord& record);
    HRESULT ConvertStored(Output out, uint8_t* dest);
    HRESULT DecodeWithSession(Output out, uint8_t* dest, const FrameTimeRecord& record);
    HRESULT CreateDecompressionSession(Output out);
    void Counted();

    // Audio (mov7_audio.cpp)
    HRESULT ReadSound(LONG count, short* a, short* b, bool pairs);

    nolavi::MovieServices services_;
    std::unique_ptr<media::Movie> movie_;
    std::string path_;
    bool video_open_ = false;

    // Video
    uint64_t source_num_ = 0, source_den_ = 1;
    uint32_t rate_num_ = 0, rate_den_ = 1;
    uint32_t sample_count_ = 0;
    uint32_t media_time_scale_ = 0;
    uint32_t width_ = 0, height_ = 0;
    uint32_t codec_type_ = 0;
    PixelFormat pixel_format_ = PF_YUY2;
    uint32_t frame_length_ = 0;
    uint32_t frames_delivered_ = 0;
    double frame_position_ = 0.0;
    bool read_every_sample_ = false;
    int64_t last_shown_ = -1;
    const uint8_t* cached_frame_ = nullptr;
    nolavi::PageBuffer conversion_;
    nolavi::PageBuffer scratch_;
    nolavi::PageBuffer repeat_;
    MovieSampleWalker walker_;
    SampleTable table_;
    Decoder decoder_ = &CNolMov7::DecodeFrameYuy2;

    // Decoding
    std::vector<uint8_t> sample_;
    media::ImageDescription current_;
    uint32_t current_index_ = 0;  // decode-order index of the sample in sample_
    std::unique_ptr<media::DecompressionSession> session_;
    uint32_t session_format_ = 0;
    Output session_output_ = Output::kYuy2;

    // Audio
    std::unique_ptr<media::MovieAudioExtraction> extraction_;
    media::AudioStreamBasicDescription audio_format_{};
    uint32_t extraction_flags_ = 0;
    short last_left_ = 0, last_right_ = 0;
    bool silent_ = false;  // a movie without sound was asked for sound: it delivers silence
};

// "qtreadmethod" under HKCU "Software\Orvane\Veltrane Encoder": true for a REG_DWORD other than 0.
bool ReadQtReadMethod();

}  // namespace nolqt
