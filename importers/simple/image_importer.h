// image_importer.h - CNolTga, CNolImg and CNolImg2: a numbered run of still images (or a single
// still that lasts a configured number of frames) delivered as video frames through INolImp,
// INolImpEx, INolImpEx2 and INolImpEx3. They have no audio. The three share one design and
// differ in the header probe and the frame loader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "NolServer.h"
#include "image_sequence.h"
#include "importer_services.h"
#include "platform/comobj.h"
#include "platform/output_files.h"
#include "still_image.h"
#include "tga_format.h"
#include "NolImporterMethods.h"

namespace nolimp {

// Frames a single image lasts: HKCU "Software\Orvane\Veltrane Encoder" "still image duration"
// when it is a non-zero REG_DWORD, else 300.
LONG ReadStillImageDuration();

class CNolImageSequence
    : public ComObject<CNolImageSequence, INolImp, INolImpEx, INolImpEx2, INolImpEx3> {
  public:
    CNolImageSequence();
    ~CNolImageSequence() override;

    void* GetInterface(REFIID riid);

    // INolImp
    NOL_IMP_METHODS;

    // INolImpEx
    NOL_IMP_EX_METHODS;
    // INolImpEx2
    NOL_IMP_EX2_METHODS;
    // INolImpEx3
    NOL_IMP_EX3_METHODS;

  protected:
    // Reads the first file's header: fills width, height, step, origin and format of vinfo_.
    virtual HRESULT Probe(const std::string& path) = 0;
    // Loads one file into a frame of height x step bytes.
    virtual HRESULT Load(const std::string& path, uint8_t* frame) = 0;
    // Whether the frame-rate guess looks at the width too (not for raw UYVY, always 720 wide).
    virtual bool RateGuessUsesWidth() const { return true; }
    virtual void Closed() {}
    // Loads a still again after its frame layout changed (nothing for a run or when closed).
    HRESULT ReloadStill();

    ImporterServices services_;
    VideoInfo vinfo_{};

  private:
    int64_t FramesOfSequence() const;
    // Said once an open, when its first frame is read: a run that ends where a numbered name is
    // missing while numbered names of the same pattern follow (the files after the gap are not
    // part of it).
    void SayGapAfterRun();
    void UpdateDuration();
    HRESULT LoadNumber(int64_t index, uint8_t* frame);
    // Load, after refusing a path that is not a regular file.
    HRESULT LoadFile(const std::string& path, uint8_t* frame);
    size_t FrameBytes() const { return size_t(vinfo_.height) * size_t(vinfo_.step); }

    LONG position_ = 0;
    int32_t first_ = 0;
    int32_t end_ = 0;
    NamePattern pattern_;
    LONG still_duration_ = 300;
    std::vector<uint8_t> still_;
    bool is_still_ = false;
    bool opened_ = false;
    bool gap_said_ = false;      // the end of the run before numbered files was said for this open
    nol::InputFiles run_files_;  // every file of the run is an input while the run is open
};

// Targa files, read here.
class CNolTga final : public CNolImageSequence {
  protected:
    HRESULT Probe(const std::string& path) override;
    HRESULT Load(const std::string& path, uint8_t* frame) override;

  private:
    TgaFrameLayout layout_{};
    uint8_t bits_per_pixel_ = 0;
};

// BMP, PNG, JPEG and TIFF files, delivered as 24-bit BGR or, on request, packed 4:2:2.
class CNolImg final : public CNolImageSequence {
  public:
    CNolImg();
    HRESULT STDMETHODCALLTYPE SetPixelFormat(PixelFormat index) override;

  protected:
    HRESULT Probe(const std::string& path) override;
    HRESULT Load(const std::string& path, uint8_t* frame) override;
    void Closed() override;

  private:
    HRESULT Decode(const std::string& path, BgrImage* image);
    LONG stride_ = 0;
    // The first file as decoded by Probe, reused by the load of a still.
    BgrImage probed_;
    std::string probed_path_;
};

// Headerless packed UYVY frames, 720 pixels wide.
class CNolImg2 final : public CNolImageSequence {
  protected:
    HRESULT Probe(const std::string& path) override;
    HRESULT Load(const std::string& path, uint8_t* frame) override;
    bool RateGuessUsesWidth() const override { return false; }

  private:
    uint32_t frame_bytes_ = 0;
};

}  // namespace nolimp
