// CNolTga, CNolImg and CNolImg2.

#include "image_importer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "audio_format.h"  // kHrEndOfFile
#include "platform/kernel.h"
#include "platform/registry.h"
#include "primitives.h"
#include "text_format.h"

namespace nolimp {
namespace {

constexpr LONG kDefaultStillDuration = 300;
// Files larger than this are not read into memory.
constexpr uint64_t kMaxImageFileBytes = uint64_t(1) << 30;

// A regular file (a folder, FIFO or device never joins a run).
bool IsFile(const std::string& path) {
    DWORD attr = GetFileAttributes(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES &&
           !(attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

// Whether a name exists, whatever it names.
bool Exists(const std::string& path) {
    return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The refusal of a sequence whose frame `index` (from 0) is `path`, which no frame can be read
// from.
std::string RunMemberMessage(const std::string& path, int64_t index) {
    std::string kind = NonRegularFileKind(path.c_str());
    if (kind.empty()) kind = "not a regular file";
    return StrPrintf(
        "Frame %lld of the sequence, \"%s\", is %s, not a regular file: the sequence "
        "cannot be read.",
        static_cast<long long>(index + 1), path.c_str(), kind.c_str());
}

const Frac32u kRates[6] = {{0, 0}, {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}};

}  // namespace

LONG ReadStillImageDuration() {
    DWORD value = 0;
    if (RegGetDword(HKEY_CURRENT_USER, "Software\\Orvane\\Veltrane Encoder", "still image duration",
                    &value) == ERROR_SUCCESS &&
        value != 0)
        return static_cast<LONG>(std::min<DWORD>(value, INT32_MAX));
    return kDefaultStillDuration;
}

// ---- CNolImageSequence --------------------------------------------------------------------

CNolImageSequence::CNolImageSequence() : still_duration_(ReadStillImageDuration()) {
    vinfo_.frate = Frac32u{24, 1};
    vinfo_.duration = Frac64u{0, 24};
    vinfo_.origin = TopLeft;
    vinfo_.format = PF_RGB24;
}

CNolImageSequence::~CNolImageSequence() = default;

void* CNolImageSequence::GetInterface(REFIID riid) {
    if (riid == IID_INolImp) return static_cast<INolImp*>(this);
    if (riid == IID_INolImpEx) return static_cast<INolImpEx*>(this);
    if (riid == IID_INolImpEx2) return static_cast<INolImpEx2*>(this);
    if (riid == IID_INolImpEx3) return static_cast<INolImpEx3*>(this);
    return nullptr;
}

int64_t CNolImageSequence::FramesOfSequence() const {
    int64_t n = int64_t(end_) - first_;
    return n <= 1 ? still_duration_ : n;
}

void CNolImageSequence::UpdateDuration() {
    int64_t frames = opened_ ? FramesOfSequence() : 0;
    vinfo_.duration.num = uint64_t(frames) * vinfo_.frate.den;
    vinfo_.duration.den = vinfo_.frate.num;
}

HRESULT CNolImageSequence::Open(BSTR path) {
    CloseVideo();
    position_ = 0;
    gap_said_ = false;
    const std::string p = PathFromBstr(path);
    if (IsSpecialFile(p)) {
        services_.Error(SpecialFileMessage(p));
        return E_FAIL;
    }
    if (!IsFile(p)) {
        services_.Error("Invalid file name.");
        return E_FAIL;
    }
    pattern_ = MakeNamePattern(p);
    // The run goes on while a numbered name exists; a member that is no regular file (a FIFO, a
    // device, a folder) cannot be read as a frame, so the sequence is refused naming it, instead
    // of ending silently before it.
    FindRun(pattern_, Exists, &first_, &end_);
    for (int32_t n = first_; n < end_; ++n) {
        const std::string member = NameForNumber(pattern_, n);
        if (n != first_ && !IsFile(member)) {
            services_.Error(RunMemberMessage(member, n - first_));
            CloseVideo();
            return E_FAIL;
        }
        run_files_.Add(member);
    }

    HRESULT hr = Probe(p);
    if (FAILED(hr)) {
        CloseVideo();
        return hr;
    }
    // The frame rate follows the picture size.
    const LONG w = vinfo_.width, h = vinfo_.height;
    const bool width_fits = !RateGuessUsesWidth() || w == 352 || w == 360 || w == 480 || w == 720;
    if (width_fits && (h == 240 || h == 480 || h == 486))
        vinfo_.frate = Frac32u{30000, 1001};
    else if (width_fits && (h == 288 || h == 576))
        vinfo_.frate = Frac32u{25, 1};
    else
        vinfo_.frate = Frac32u{24, 1};
    vinfo_.fcc0 = vinfo_.fcc1 = 0;

    is_still_ = int64_t(end_) - first_ <= 1;
    if (is_still_) {
        try {
            still_.assign(FrameBytes(), 0);
        } catch (const std::bad_alloc&) {
            CloseVideo();
            return E_OUTOFMEMORY;
        }
        hr = LoadFile(NameForNumber(pattern_, first_), still_.data());
        if (FAILED(hr)) {
            CloseVideo();
            return hr;
        }
    }
    opened_ = true;
    UpdateDuration();
    return S_OK;
}

HRESULT CNolImageSequence::ReloadStill() {
    if (!opened_ || !is_still_) return S_OK;
    try {
        still_.assign(FrameBytes(), 0);
    } catch (const std::bad_alloc&) {
        CloseVideo();
        return E_OUTOFMEMORY;
    }
    HRESULT hr = LoadFile(NameForNumber(pattern_, first_), still_.data());
    if (FAILED(hr)) CloseVideo();
    return hr;
}

HRESULT CNolImageSequence::Close() { return CloseVideo(); }

HRESULT CNolImageSequence::SetTracer(INolTrace* p) { return services_.SetTracer(p); }
HRESULT CNolImageSequence::SetProfiler(INolProfile* p) { return services_.SetProfiler(p); }

HRESULT CNolImageSequence::GetFileInfo(BSTR path, VideoInfo* pvinfo, AudioInfo*) {
    if (opened_) return E_UNEXPECTED;
    HRESULT hr = Open(path);
    if (FAILED(hr)) return hr;
    hr = GetVideoInfo(pvinfo);
    Close();
    return hr;
}

HRESULT CNolImageSequence::OpenVideo() { return opened_ ? S_OK : E_UNEXPECTED; }

void CNolImageSequence::SayGapAfterRun() {
    if (gap_said_ || !pattern_.numbered) return;
    gap_said_ = true;
    int32_t lowest = 0, highest = 0;
    if (end_ <= first_ || !FindNumbersAfter(pattern_, end_, &lowest, &highest)) return;
    const auto name = [&](int32_t n) { return std::string(BaseName(NameForNumber(pattern_, n))); };
    std::string missing = name(end_);
    if (lowest > end_ + 1)
        missing += " \u2026 " + name(lowest - 1) + " are";
    else
        missing += " is";
    const std::string after = lowest == highest
                                  ? name(lowest) + " is"
                                  : name(lowest) + " \u2026 " + name(highest) + " are";
    services_.Warning(NameForNumber(pattern_, first_) + ": the sequence ends at " + name(end_ - 1) +
                      ": " + missing + " missing; " + after + " not part of it.");
}

HRESULT CNolImageSequence::CloseVideo() {
    std::vector<uint8_t>().swap(still_);
    pattern_ = NamePattern();
    first_ = end_ = 0;
    run_files_.Clear();
    is_still_ = false;
    opened_ = false;
    Closed();
    return S_OK;
}

HRESULT CNolImageSequence::GetVideoInfo(VideoInfo* pvinfo) {
    if (!pvinfo) return E_POINTER;
    *pvinfo = vinfo_;
    return S_OK;
}

HRESULT CNolImageSequence::LoadNumber(int64_t index, uint8_t* frame) {
    if (is_still_) {
        std::memcpy(frame, still_.data(), still_.size());
        return S_OK;
    }
    return LoadFile(NameForNumber(pattern_, static_cast<int32_t>(first_ + index)), frame);
}

HRESULT CNolImageSequence::LoadFile(const std::string& path, uint8_t* frame) {
    // A run member replaced by a FIFO or device is refused, not waited on.
    if (IsSpecialFile(path)) {
        services_.Error(SpecialFileMessage(path));
        return E_FAIL;
    }
    return Load(path, frame);
}

HRESULT CNolImageSequence::GetFrame(unsigned char* pbuf, LONG* is_key_frame) {
    if (!opened_) return E_UNEXPECTED;
    if (!pbuf) return E_POINTER;
    if (is_key_frame) *is_key_frame = 1;
    if (int64_t(position_) >= FramesOfSequence() || position_ < 0) return S_FALSE;
    // Said by the reader of the frames (once an open), not by one that opens the file only for
    // its length or its sound.
    SayGapAfterRun();
    HRESULT hr = LoadNumber(position_, pbuf);
    ++position_;  // also after a failed load
    return hr;
}

HRESULT CNolImageSequence::RewindVideo() {
    position_ = 0;
    return S_OK;
}

HRESULT CNolImageSequence::SeekVideo(LONG index, unsigned char*) {
    if (index < 0) return E_INVALIDARG;
    position_ = index;
    return S_OK;
}

HRESULT CNolImageSequence::SetFrameRate(int frate_idx) {
    if (frate_idx < 1 || frate_idx > 5) return E_INVALIDARG;
    vinfo_.frate = kRates[frate_idx];
    UpdateDuration();
    return S_OK;
}

HRESULT CNolImageSequence::SetPixelFormat(PixelFormat) { return S_OK; }
HRESULT CNolImageSequence::OpenAudio() { return S_FALSE; }
HRESULT CNolImageSequence::CloseAudio() { return S_OK; }

HRESULT CNolImageSequence::GetAudioInfo(AudioInfo* painfo) {
    if (!painfo) return E_POINTER;
    std::memset(painfo, 0, sizeof(*painfo));
    return S_OK;
}

HRESULT CNolImageSequence::SetAudioFormat(LONG, LONG, LONG) { return S_OK; }
HRESULT CNolImageSequence::GetAudio1(LONG, short*) { return S_OK; }
HRESULT CNolImageSequence::GetAudio2(LONG, short*, short*) { return S_OK; }
HRESULT CNolImageSequence::GetAudio2i(LONG, short*) { return S_OK; }
HRESULT CNolImageSequence::RewindAudio() { return S_OK; }
HRESULT CNolImageSequence::SeekAudio(LONG) { return S_OK; }

HRESULT CNolImageSequence::GetInitialTimeCode(TimeCodeD* tcd, TimeCode* tc, LONG* frameNum) {
    if (tcd) std::memset(tcd, 0, sizeof(*tcd));
    if (tc) std::memset(tc, 0, sizeof(*tc));
    if (frameNum) *frameNum = 0;
    return S_OK;
}

HRESULT CNolImageSequence::GetFrameCount(LONG* cnt) {
    if (!cnt) return E_POINTER;
    *cnt = opened_ ? static_cast<LONG>(std::min<int64_t>(FramesOfSequence(), INT32_MAX)) : 0;
    return S_OK;
}

HRESULT CNolImageSequence::TimeToFrame(LONGLONG time, LONG scale, LONG* frame) {
    if (!frame) return E_POINTER;
    if (scale <= 0) return E_INVALIDARG;
    // frame = (time x rate + scale x den / 2) / (scale x den), rounded to the nearest frame.
    __int128 den = __int128(scale) * vinfo_.frate.den;
    __int128 num = __int128(time) * vinfo_.frate.num + den / 2;
    __int128 q = num / den;
    *frame = static_cast<LONG>(std::clamp<__int128>(q, INT32_MIN, INT32_MAX));
    return S_OK;
}

HRESULT CNolImageSequence::FrameToTime(LONG frame, LONGLONG* time, LONG* scale) {
    if (!time || !scale) return E_POINTER;
    *time = LONGLONG(frame) * vinfo_.frate.den;
    *scale = static_cast<LONG>(vinfo_.frate.num);
    return S_OK;
}

HRESULT CNolImageSequence::TimeToIndex(LONGLONG time, LONG scale, LONG* frame) {
    return TimeToFrame(time, scale, frame);
}

HRESULT CNolImageSequence::IndexToTime(LONG frame, LONGLONG* time, LONG* scale) {
    return FrameToTime(frame, time, scale);
}

HRESULT CNolImageSequence::GetFrameByIndex(LONG idx, unsigned char* pbuf, FrameInfo* info) {
    if (info) *info = FrameInfo{0, idx, 1, 0, 0};
    if (!opened_) return E_UNEXPECTED;
    if (!pbuf) return E_POINTER;
    if (idx < 0) return E_INVALIDARG;
    if (int64_t(idx) >= FramesOfSequence()) return S_FALSE;
    HRESULT hr = LoadNumber(idx, pbuf);
    position_ = idx < INT32_MAX ? idx + 1 : idx;
    return hr;
}

HRESULT CNolImageSequence::GetFrameByTime(LONGLONG time, LONG scale, unsigned char* pbuf,
                                          FrameInfo* info) {
    LONG frame = 0;
    HRESULT hr = TimeToFrame(time, scale, &frame);
    if (FAILED(hr)) return hr;
    return GetFrameByIndex(frame, pbuf, info);
}

// ---- CNolTga ------------------------------------------------------------------------------

HRESULT CNolTga::Probe(const std::string& path) {
    HANDLE h = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        services_.Error(StrPrintf("CreateFile(%s) failed : %lu", path.c_str(),
                                  static_cast<unsigned long>(err)));
        return HRESULT_FROM_WIN32(err);
    }
    uint8_t raw[kTgaHeaderSize];
    DWORD done = 0;
    LONGLONG file_size = 0;
    BOOL ok = ReadFile(h, raw, sizeof(raw), &done) && GetFileSizeEx(h, &file_size);
    DWORD err = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(h);
    if (!ok) {
        services_.Error(StrPrintf("ReadFile failed : %lu", static_cast<unsigned long>(err)));
        return HRESULT_FROM_WIN32(err);
    }
    TgaHeader header;
    if (!ReadTgaHeader(raw, done, &header)) {
        services_.Error(StrPrintf("The Targa file is shorter than its header. <%s>", path.c_str()));
        return kHrEndOfFile;
    }
    if (const char* text = TgaImageTypeText(header.image_type)) services_.Trace(text);
    std::string message;
    HRESULT hr = DescribeTga(header, &layout_, &message);
    if (FAILED(hr)) {
        services_.Error(message);
        return hr;
    }
    // A file too short for its declared picture is refused before a frame is allocated for it.
    const uint64_t least = TgaLeastFileSize(header);
    if (uint64_t(file_size) < least) {
        // Colour-mapped files are refused as every load of them would refuse them.
        if (header.image_type == 1 || header.image_type == 9) {
            std::string refused;
            DecodeTga(raw, done, layout_, nullptr, 0, &refused);
            services_.Error(refused + StrPrintf(" <%s>", path.c_str()));
            return E_FAIL;
        }
        services_.Error(StrPrintf(
            "The Targa file is too short for its %ux%u picture (%llu bytes, at least %llu "
            "needed). <%s>",
            unsigned(header.width), unsigned(header.height),
            static_cast<unsigned long long>(file_size), static_cast<unsigned long long>(least),
            path.c_str()));
        return kHrEndOfFile;
    }
    bits_per_pixel_ = header.bits_per_pixel;
    vinfo_.width = static_cast<LONG>(layout_.width);
    vinfo_.height = static_cast<LONG>(layout_.height);
    vinfo_.step = layout_.step;
    vinfo_.origin = layout_.origin;
    vinfo_.format = layout_.format;
    return S_OK;
}

HRESULT CNolTga::Load(const std::string& path, uint8_t* frame) {
    // The file is read with ordinary reads into memory of our own: another process that
    // truncates it meanwhile shortens what is read, it cannot fault the decoder (as a shared
    // mapping would). Only what the largest file of this picture needs is read: the header, the
    // longest image ID and colour map, and every pixel as a one-pixel run-length packet.
    TgaHeader most{};
    most.id_length = 255;
    most.colour_map_type = 1;
    most.colour_map_length = 0xFFFF;
    most.colour_map_entry_bits = 32;
    most.image_type = 10;
    most.width = static_cast<uint16_t>(layout_.width);
    most.height = static_cast<uint16_t>(layout_.height);
    most.bits_per_pixel = 32;
    services_.StreamReadBegin();
    std::vector<uint8_t> data;
    const char* stage = "";
    DWORD err = ReadFileBytes(path, TgaMostFileSize(most), true, &data, &stage);
    HRESULT hr = S_OK;
    if (err != ERROR_SUCCESS) {
        services_.Error(std::string(stage) == "CreateFile"
                            ? StrPrintf("CreateFile(%s) failed : %lu", path.c_str(),
                                        static_cast<unsigned long>(err))
                            : StrPrintf("ReadFile failed : %lu", static_cast<unsigned long>(err)));
        hr = HRESULT_FROM_WIN32(err);
    } else {
        std::string message;
        hr = DecodeTga(data.data(), data.size(), layout_, frame,
                       size_t(layout_.height) * size_t(layout_.step), &message);
        if (FAILED(hr)) services_.Error(message + StrPrintf(" <%s>", path.c_str()));
    }
    services_.StreamReadEnd();
    return hr;
}

// ---- CNolImg ------------------------------------------------------------------------------

CNolImg::CNolImg() { vinfo_.format = PF_RGB24; }

void CNolImg::Closed() {
    probed_ = BgrImage();
    probed_path_.clear();
}

HRESULT CNolImg::Decode(const std::string& path, BgrImage* image) {
    if (path == probed_path_ && !probed_.pixels.empty()) {
        *image = std::move(probed_);
        Closed();
        return S_OK;
    }
    std::vector<uint8_t> data;
    const char* stage = "";
    DWORD err = ReadFileBytes(path, kMaxImageFileBytes, false, &data, &stage);
    if (err != ERROR_SUCCESS) {
        services_.Error(std::string(stage) + StrPrintf("(%s) failed : %lu", path.c_str(),
                                                       static_cast<unsigned long>(err)));
        return HRESULT_FROM_WIN32(err);
    }
    std::string message;
    HRESULT hr = DecodeStillImage(data.data(), data.size(), image, &message);
    if (FAILED(hr)) services_.Error(message + StrPrintf(" <%s>", path.c_str()));
    return hr;
}

HRESULT CNolImg::Probe(const std::string& path) {
    BgrImage image;
    HRESULT hr = Decode(path, &image);
    if (FAILED(hr)) return hr;
    vinfo_.width = static_cast<LONG>(image.width);
    vinfo_.height = static_cast<LONG>(image.height);
    stride_ = static_cast<LONG>(image.stride);
    vinfo_.step = vinfo_.format == PF_YUY2 ? vinfo_.width * 2 : stride_;
    vinfo_.origin = TopLeft;
    probed_ = std::move(image);
    probed_path_ = path;
    return S_OK;
}

HRESULT CNolImg::SetPixelFormat(PixelFormat index) {
    PixelFormat f = index == PF_YUY2 ? PF_YUY2 : PF_RGB24;
    if (f == vinfo_.format) return S_OK;
    vinfo_.format = f;
    vinfo_.step = f == PF_YUY2 ? vinfo_.width * 2 : stride_;
    // A still already loaded in the other layout is loaded again.
    return ReloadStill();
}

HRESULT CNolImg::Load(const std::string& path, uint8_t* frame) {
    services_.StreamReadBegin();
    BgrImage image;
    HRESULT hr = Decode(path, &image);
    if (FAILED(hr)) {
        services_.StreamReadEnd();
        return hr;
    }
    if (LONG(image.width) != vinfo_.width || LONG(image.height) != vinfo_.height) {
        services_.StreamReadEnd();
        services_.Error(StrPrintf(
            "The image (%ux%u) differs in size from the first image of the sequence (%ldx%ld). "
            "<%s>",
            image.width, image.height, long(vinfo_.width), long(vinfo_.height), path.c_str()));
        return E_FAIL;
    }
    if (vinfo_.format == PF_YUY2) {
        services_.StreamReadEnd();
        services_.ColorSpaceConvertBegin();
        BgrToYuy2(image.pixels.data(), static_cast<int>(image.stride), frame, vinfo_.width * 2,
                  vinfo_.width, vinfo_.height);
        services_.ColorSpaceConvertEnd();
    } else {
        std::memcpy(frame, image.pixels.data(), image.pixels.size());
        services_.StreamReadEnd();
    }
    return S_OK;
}

// ---- CNolImg2 -----------------------------------------------------------------------------

namespace {
constexpr LONG kUyvyWidth = 720;
constexpr LONG kUyvyStep = 1440;
constexpr LONG kUyvyMinLines = 16;  // one row of macroblocks
}  // namespace

HRESULT CNolImg2::Probe(const std::string& path) {
    HANDLE h = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        services_.Error(StrPrintf("CreateFile(%s) failed : %lu", path.c_str(),
                                  static_cast<unsigned long>(err)));
        return HRESULT_FROM_WIN32(err);
    }
    LONGLONG size = 0;
    BOOL ok = GetFileSizeEx(h, &size);
    DWORD err = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(h);
    if (!ok) return HRESULT_FROM_WIN32(err);
    uint64_t lines = uint64_t(size) / kUyvyStep;
    if (lines == 0 || lines * kUyvyStep > kMaxFrameBytes) {
        services_.Error(
            StrPrintf("The file does not hold a frame of 720-pixel UYVY lines (%lld bytes). <%s>",
                      static_cast<long long>(size), path.c_str()));
        return E_FAIL;
    }
    // The height comes from the size alone: a file too small for one row of macroblocks is no
    // frame an encoder can take, whatever it holds.
    if (lines < uint64_t(kUyvyMinLines)) {
        services_.Error(
            StrPrintf("The file is too small for a raw UYVY frame: its %lld bytes are "
                      "%llu lines of 720 pixels, and a frame has at least %d. <%s>",
                      static_cast<long long>(size), static_cast<unsigned long long>(lines),
                      int(kUyvyMinLines), path.c_str()));
        return E_FAIL;
    }
    frame_bytes_ = static_cast<uint32_t>(lines * kUyvyStep);
    vinfo_.width = kUyvyWidth;
    vinfo_.step = kUyvyStep;
    vinfo_.height = static_cast<LONG>(lines);
    vinfo_.format = PF_YUY2;
    vinfo_.origin = TopLeft;
    return S_OK;
}

HRESULT CNolImg2::Load(const std::string& path, uint8_t* frame) {
    services_.StreamReadBegin();
    HANDLE h = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        services_.StreamReadEnd();
        services_.Error(StrPrintf("CreateFile(%s) failed : %lu", path.c_str(),
                                  static_cast<unsigned long>(err)));
        return HRESULT_FROM_WIN32(err);
    }
    DWORD done = 0;
    BOOL ok = ReadFile(h, frame, frame_bytes_, &done);
    DWORD err = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(h);
    services_.StreamReadEnd();
    if (!ok) {
        services_.Error(StrPrintf("ReadFile failed : %lu", static_cast<unsigned long>(err)));
        return HRESULT_FROM_WIN32(err);
    }
    if (done < frame_bytes_) {
        services_.Error(StrPrintf("The file ends before its frame does (%lu of %lu bytes). <%s>",
                                  static_cast<unsigned long>(done),
                                  static_cast<unsigned long>(frame_bytes_), path.c_str()));
        return kHrEndOfFile;
    }
    // U Y0 V Y1 -> Y0 U Y1 V
    SwapBytes16(frame, frame_bytes_ / 2);
    return S_OK;
}

}  // namespace nolimp
