// audio_importer.h - CNolWav and CNolAif: the audio of a WAVE or AIFF file as signed 16-bit
// PCM through INolImp, resampled by NolSfc's converter when the caller asks for another rate.
// Their video methods are placeholders (a 32 x 32 picture that is never delivered).
#pragma once

#include <cstdint>
#include <vector>

#include "NolServer.h"
#include "NolSfconv.h"
#include "audio_format.h"
#include "importer_services.h"
#include "platform/comobj.h"
#include "NolImporterMethods.h"

namespace nolimp {

enum class AudioContainer { kWave, kAiff };

// An open file read through ByteSource.
class FileSource final : public ByteSource {
  public:
    FileSource() = default;
    ~FileSource() { Close(); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    // ERROR_SUCCESS or the Win32 error of the open.
    DWORD Open(const char* path);
    void Close();
    bool is_open() const { return handle_ != nullptr; }
    DWORD ReadAt(uint64_t offset, void* buf, uint32_t n, uint32_t* got) override;
    uint64_t Size() const override { return size_; }

  private:
    HANDLE handle_ = nullptr;
    uint64_t size_ = 0;
};

class CNolAudioImporter : public ComObject<CNolAudioImporter, INolImp> {
  public:
    explicit CNolAudioImporter(AudioContainer kind);
    ~CNolAudioImporter() override;

    void* GetInterface(REFIID riid);

    // INolImp
    NOL_IMP_METHODS;

    // Source frames per read while resampling (2,048, less when raising the rate).
    LONG chunk() const { return chunk_; }

  private:
    enum class Layout { kMono, kPlanar, kInterleaved };
    struct Output {
        Layout layout;
        short* a;  // mono, left or interleaved
        short* b;  // right (planar)
    };

    HRESULT Read(LONG count, const Output& out);
    HRESULT ReadDirect(LONG count, const Output& out);
    HRESULT ReadResampled(LONG count, const Output& out);
    // Reads `n` source frames at the current position into `dst`, in host byte order;
    // `*got` receives the frames read, also when the read fails (a file that shrank).
    HRESULT ReadFrames(uint32_t n, short* dst, uint32_t* got);
    // A read that failed part way: reports why, and the caller's frames from `at` on repeat the
    // last frame read, so that the whole request is written.
    HRESULT ReadFailed(HRESULT hr, const Output& out, uint32_t at, uint32_t count);
    void Put(const short* src, uint32_t frames, const Output& out, uint32_t at) const;
    void FillLast(const Output& out, uint32_t at, uint32_t count) const;
    // Drops converted frames and restarts the converter (the next read continues at the file
    // position).
    void RestartStream();
    void CloseFile();

    static constexpr uint32_t kMaxChunk = 2048;
    static constexpr uint32_t kHistoryBytes = 64;
    // Room for the history, a chunk of stereo frames and the converter's end padding.
    static constexpr uint32_t kSourceShorts = (kHistoryBytes + kMaxChunk * 4 + 192) / 2;
    // Converter output: at most 2,049 frames per chunk; the rest is a safety margin.
    static constexpr uint32_t kOutputFrames = 2049 + 63;

    AudioContainer kind_;
    ImporterServices services_;
    ComPtr<INolSfconv> converter_;
    FileSource file_;
    PcmLayout layout_{};
    std::string path_;
    bool open_ = false;
    bool silence_reported_ = false;  // the missing sound of the open file has been reported
    uint32_t remaining_ = 0;
    LONG target_rate_ = 0;
    bool resampling_ = false;
    short last_[2] = {0, 0};
    LONG chunk_ = kMaxChunk;
    LONG converted_left_ = 0;
    const short* converted_ = nullptr;
    std::vector<short> source_area_;
    std::vector<short> output_area_;
    std::vector<short> scratch_;
};

class CNolWav final : public CNolAudioImporter {
  public:
    CNolWav() : CNolAudioImporter(AudioContainer::kWave) {}
};

class CNolAif final : public CNolAudioImporter {
  public:
    CNolAif() : CNolAudioImporter(AudioContainer::kAiff) {}
};

}  // namespace nolimp
