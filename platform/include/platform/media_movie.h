// Platform layer, media: the stand-in for the movie library that the QuickTime/MPEG importer was
// written against (movies, video sample tables, decompression sessions, movie audio extraction
// and timecode tracks), over FFmpeg's libraries. Results are the library's error numbers (0 for
// success, negative values for failures, -39 at the end of the media).
//
// A Movie opens any file libavformat recognises. Its first video track is indexed once when the
// movie opens: every stored sample in decode order with its decode time, display time, duration
// and flags, in the video media's time scale. Display times are the stored presentation times
// moved so that the first displayed sample starts at 0; where a stream stores none (MPEG anchors
// without a time stamp), a reference picture is displayed when the next one is decoded.
//
// A DecompressionSession decodes the samples of the video track into pictures of one pixel
// format ('2vuy' packed 4:2:2 or 32-bit ARGB). It feeds the codec from the track in decode order
// itself, reading ahead where a codec holds pictures back, so that every call delivers the
// picture of the sample it names, whatever the order of the calls.
//
// A MovieAudioExtraction mixes every enabled sound track of the movie into 16-bit linear PCM of
// the rate and channel layout asked for, from a movie time on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace media {

// The movie library's error numbers used here.
inline constexpr int kMovieNoErr = 0;
inline constexpr int kMovieEofErr = -39;
inline constexpr int kMovieFileNotFound = -43;
inline constexpr int kMovieMemFull = -108;
inline constexpr int kMovieParamErr = -50;
inline constexpr int kMovieInvalidMovie = -2010;
inline constexpr int kMovieCantFindHandler = -2003;
inline constexpr int kMovieNoMovieFound = -2048;
inline constexpr int kMovieBadImageDescription = -2001;
inline constexpr int kMovieCodecErr = -8960;

// A four-character code as the library keeps it: the first character in the top byte.
constexpr uint32_t OSType(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// Sample flags.
inline constexpr uint32_t kMediaSampleNotSync = 0x1;
inline constexpr uint32_t kMediaSampleDroppable = 0x08000000;

struct MovieVideoSample {
    int64_t decode_time = 0;
    int64_t display_time = 0;
    int32_t duration = 0;
    uint32_t flags = 0;
};

// The fields of an image description that the importer reads.
struct ImageDescription {
    uint32_t compression_type = 0;  // OSType
    int16_t depth = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// A timecode track's definition and the timecode of a frame.
struct TimeCodeDefinition {
    int32_t flags = 0;  // 1 drop frame, 2 24-hour maximum, 4 negative times allowed, 8 counter
    int32_t time_scale = 0;
    int32_t frame_duration = 0;
    uint8_t frames_per_second = 0;
};
struct TimeCodeRecord {
    uint8_t hours = 0;
    uint8_t minutes = 0;
    uint8_t seconds = 0;
    uint8_t frames = 0;
};

class Movie {
  public:
    // NewMovieFromProperties: 0 with the movie, kMovieFileNotFound, or kMovieNoMovieFound when no
    // demuxer recognises the file.
    static int Open(const std::string& path, std::unique_ptr<Movie>* movie);
    ~Movie();
    Movie(const Movie&) = delete;
    Movie& operator=(const Movie&) = delete;

    const std::string& path() const { return path_; }

    // The first video track: false when the movie has none.
    bool HasVideoTrack() const { return video_stream_ >= 0; }
    // GetTrackDimensions of the video track.
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    // GetMediaTimeScale of the video media.
    uint32_t time_scale() const { return time_scale_; }
    // Sample description 1 of the video media.
    const ImageDescription& description() const { return description_; }
    // MediaHasCharacteristic 'mpeg': the file is an MPEG program or elementary stream.
    bool IsMpeg() const { return mpeg_; }
    // Indexes the video track (on the first call): 0, kMovieInvalidMovie when the stored times of
    // its samples cannot be put in order, or kMovieMemFull.
    int IndexVideo();
    // The samples of the video track in decode order (after IndexVideo). A movie whose index
    // lists more samples than its file holds (a file cut short, its index in front) keeps every
    // sample listed, with the times the index gives.
    const std::vector<MovieVideoSample>& samples() const { return samples_; }
    // How many of the samples (the first ones in decode order) the file holds whole: fewer than
    // samples().size() when the file is cut short.
    size_t SamplesInFile() const;

    // GetMediaSample2: the stored bytes of sample `index` (decode order). 0, kMovieEofErr past
    // the last sample or for a sample whose bytes begin past the end of the file (a sample the
    // end cuts gives the bytes that are there), or another error when the stored data cannot be
    // read.
    int ReadVideoSample(uint32_t index, std::vector<uint8_t>* data, ImageDescription* description);

    // The pixel formats the video codec produces natively, as 'cpix' flags ('2vuy' 0x4).
    uint32_t NativePixelFormats() const;

    // TCGetTimeCodeAtTime at media time 0 of the first timecode track: 0, or kMovieCantFindHandler
    // when the movie has no timecode track (or it cannot be read).
    int TimeCodeAtStart(TimeCodeDefinition* definition, TimeCodeRecord* record,
                        int32_t* frame_number) const;

    struct Impl;

  private:
    Movie() = default;
    friend class DecompressionSession;
    friend class MovieAudioExtraction;

    std::string path_;
    int video_stream_ = -1;
    int32_t width_ = 0, height_ = 0;
    uint32_t time_scale_ = 0;
    ImageDescription description_;
    bool mpeg_ = false;
    bool indexed_ = false;
    std::vector<MovieVideoSample> samples_;
    std::unique_ptr<Impl> impl_;
};

// Pixel formats of a session's pictures.
inline constexpr uint32_t kPixelFormat2vuy = OSType("2vuy");  // U Y0 V Y1
inline constexpr uint32_t kPixelFormat32ARGB = 32;            // A R G B

class DecompressionSession {
  public:
    // ICMDecompressionSessionCreate for the video track of `movie` (indexed) delivering
    // `pixel_format` pictures of width x height: 0, kMovieBadImageDescription when no decoder
    // fits, or kMovieParamErr.
    static int Create(Movie* movie, uint32_t pixel_format, int32_t width, int32_t height,
                      std::unique_ptr<DecompressionSession>* session);
    ~DecompressionSession();
    DecompressionSession(const DecompressionSession&) = delete;
    DecompressionSession& operator=(const DecompressionSession&) = delete;

    // Decodes sample `index` (decode order). On success `*base` and `*bytes_per_row` give the
    // picture, valid until the next call. 0, kMovieCodecErr (the codec refused the sample or
    // gave no picture for it), kMovieEofErr when the file ends before the sample's bytes (a file
    // cut short; every picture of the samples before that end is delivered), or
    // kMovieInvalidMovie or another error when the samples it needs cannot be read (a damaged
    // file).
    int DecodeFrame(uint32_t index, const uint8_t** base, int* bytes_per_row);
    // The picture the last successful DecodeFrame gave (it stays until the next one succeeds):
    // 0, or kMovieCodecErr when none has been given yet.
    int LastPicture(const uint8_t** base, int* bytes_per_row) const;

    struct Impl;

  private:
    explicit DecompressionSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The library's audio stream basic description (40 bytes).
struct AudioStreamBasicDescription {
    double sample_rate;
    uint32_t format_id;
    uint32_t format_flags;
    uint32_t bytes_per_packet;
    uint32_t frames_per_packet;
    uint32_t bytes_per_frame;
    uint32_t channels_per_frame;
    uint32_t bits_per_channel;
    uint32_t reserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

inline constexpr uint32_t kAudioFormatLinearPCM = OSType("lpcm");
inline constexpr uint32_t kAudioFormatFlagIsFloat = 0x1;
inline constexpr uint32_t kAudioFormatFlagIsSignedInteger = 0x4;
inline constexpr uint32_t kAudioFormatFlagIsPacked = 0x8;
inline constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 0x20;
inline constexpr uint32_t kAudioChannelLayoutTag_Mono = 0x00640001;
inline constexpr uint32_t kAudioChannelLayoutTag_Stereo = 0x00650002;
inline constexpr uint32_t kMovieAudioExtractionComplete = 1;

// One buffer of a fill: `channels` interleaved channels, `bytes` of room.
struct AudioBuffer {
    uint32_t channels;
    uint32_t bytes;
    void* data;
};

class MovieAudioExtraction {
  public:
    // MovieAudioExtractionBegin: 0, or kMovieInvalidMovie when the movie has no enabled sound
    // track the libraries can decode.
    static int Begin(const Movie& movie, std::unique_ptr<MovieAudioExtraction>* extraction);
    ~MovieAudioExtraction();
    MovieAudioExtraction(const MovieAudioExtraction&) = delete;
    MovieAudioExtraction& operator=(const MovieAudioExtraction&) = delete;

    // The movie's time scale (GetMovieTimeScale): 705,600,000 units a second, which every usual
    // sample rate divides, so that a time made from a sample frame number lands on that frame.
    static constexpr int64_t kMovieTimeScale = 705600000;

    // 'asbd': the output description. At the start: the highest rate and the most channels of
    // the mixed tracks, 32-bit float, non-interleaved.
    AudioStreamBasicDescription Description() const;
    // Accepts 16-bit signed packed linear PCM, interleaved or not, 1 to 8 channels, at any rate
    // from 1 Hz to 768 kHz; else kMovieParamErr.
    int SetDescription(const AudioStreamBasicDescription& d);
    // 'clay': the layout tag (mono, stereo, or 0 for the tracks' own).
    uint32_t ChannelLayoutTag() const;
    int SetChannelLayoutTag(uint32_t tag);
    // 'time': the extraction continues from `value` / `scale` seconds.
    int SetTime(int64_t value, int64_t scale);
    // MovieAudioExtractionFillBuffer: up to `*frames` sample frames into the buffers (one
    // interleaved buffer, or one buffer a channel); `*frames` receives the number delivered and
    // `*flags` kMovieAudioExtractionComplete once the sound has ended.
    int Fill(uint32_t* frames, const AudioBuffer* buffers, size_t buffer_count, uint32_t* flags);

    struct Impl;

  private:
    explicit MovieAudioExtraction(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace media
