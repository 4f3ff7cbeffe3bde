// What the movie library's stand-in shares between its files: demuxer handles and the sample
// reader of a movie's video track.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/media_movie.h"
#include "platform/output_files.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace media {

void QuietMovieLibraries();

// AVERROR(EINVAL) when `path` names a folder, FIFO, socket or device, else 0 (a path that does
// not exist is left to the demuxer, which says so): the demuxers are never given such a file
// (opening a FIFO would wait for a writer, a device would be read without end).
int CheckInputFile(const std::string& path);

struct PaddedFile;

struct DemuxerHandle {
    AVFormatContext* ctx = nullptr;
    nol::InputFiles input;         // the file is an input of the process while it is open
    AVIOContext* io = nullptr;     // the demuxer's own reader of a padded file
    PaddedFile* padded = nullptr;  // (see OpenDemuxer)
    DemuxerHandle() = default;
    DemuxerHandle(const DemuxerHandle&) = delete;
    DemuxerHandle& operator=(const DemuxerHandle&) = delete;
    ~DemuxerHandle() { Close(); }
    void Close();
};

// avformat_open_input and avformat_find_stream_info; a negative AVERROR on failure. With
// `padded_size` larger than the file, the demuxer reads the file as if it ran on to that size
// with zeros: a movie cut short then gives every sample its index lists, with its times (the
// bytes of those past the end are not the samples').
int OpenDemuxer(const std::string& path, DemuxerHandle* d, int64_t padded_size = 0);
// Every stream but `stream` is discarded.
void KeepOnlyStream(AVFormatContext* ctx, int stream);

class SampleReader;

struct Movie::Impl {
    std::string path;
    int stream = -1;
    AVRational time_base{1, 1};   // of the stored times
    AVRational media_base{1, 1};  // of the media's times
    AVRational frame_rate{0, 1};
    int video_delay = 0;
    int64_t origin = 0;  // the stored time (time_base) of movie time 0
    AVCodecParameters* codecpar = nullptr;
    std::vector<int64_t> raw_dts;  // stored decode time of each sample
    // Of the samples in decode order, how many have stored bytes that begin within the file, and
    // how many lie whole within it: fewer than the samples when the file is cut short before
    // the end of what its index lists (the last of those that begin there may be cut).
    size_t in_file = 0;
    size_t whole_in_file = 0;
    std::vector<std::pair<int64_t, uint32_t>> dts_order;  // (stored decode time, sample), sorted
    std::unique_ptr<SampleReader> reader;
    ~Impl();
};

// Reads the stored packets of a movie's video track by sample number (decode order), with its own
// demuxer: forward reads continue, reads that go back seek where the demuxer seeks exactly and
// otherwise start again from the beginning.
class SampleReader {
  public:
    explicit SampleReader(const Movie::Impl* movie);
    ~SampleReader();
    SampleReader(const SampleReader&) = delete;
    SampleReader& operator=(const SampleReader&) = delete;
    // The packet of sample `index` (owned by the reader, valid until the next read).
    int Read(uint32_t index, AVPacket** packet);

  private:
    int Restart();
    int NextPacket();
    bool SeekTo(uint32_t index);

    const Movie::Impl* movie_;
    DemuxerHandle demuxer_;
    AVPacket* packet_ = nullptr;
    uint32_t next_ = 0;  // the sample the demuxer returns next (or holds, with held_)
    bool held_ = false;  // packet_ holds sample next_, read by a seek
};

}  // namespace media
