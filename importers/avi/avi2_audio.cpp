// CNolAVI2: the audio stream (stored PCM, extensible PCM, compressed sound, DV sound).

#include <algorithm>
#include <cstring>

#include "avi2_importer.h"

namespace nolavi {
namespace {

// Turns the indexed chunks of an audio stream into 16-bit samples of one or two channels and
// serves them in requests of whatever length the caller asks for. OpenAudio has to succeed first,
// because it sets the kind on which decoding and seeking branch. Data is pulled: the getters call
// Deliver, which copies from the current block, and when that is used up FetchRaw decodes the next
// chunk into raw_ and TakeBlock turns it into block_, resampled if a different rate is set. The
// read position is spread over the next index entry, the place in the block and the count of
// leading silence, so a seek resets them together before it moves.
constexpr LONG kMaxOutputRate = 60060;
constexpr uint32_t kHistoryShorts = 32;   // the 64 bytes in front of the converter's input
constexpr uint32_t kConverterSlack = 64;  // frames the converter may add (end padding)

}  // namespace

// Puts the stream back to its first chunk with an empty block, so the next Deliver has to fetch.
// The decoders and the converter carry state from chunk to chunk and must be reset along with the
// position.
void CNolAVI2::ResetAudioPosition() {
    next_entry_ = 0;
    block_pos_ = block_frames_ = 0;
    fill_[0] = fill_[1] = 0;
    silence_pos_ = 0;
    dv_audio_.Rewind();
    if (acm_) acm_->Reset();
    // The converter starts again with an empty history.
    if (!conv_in_.empty()) std::fill(conv_in_.begin(), conv_in_.begin() + kHistoryShorts, 0);
    if (converter_ && resampling())
        converter_->Initialize(LONG(h_.audio_format.wfx.nSamplesPerSec), target_rate_);
}

// Without a converter, or at a target rate equal to the source rate, samples pass through
// TakeBlock unchanged.
bool CNolAVI2::resampling() const {
    return converter_ && target_rate_ > 0 &&
           uint32_t(target_rate_) != h_.audio_format.wfx.nSamplesPerSec;
}

// Returns S_FALSE when the stream holds no sound. kind_ is cleared first and set only once a
// format is accepted, so after a failure here Deliver answers E_UNEXPECTED.
HRESULT CNolAVI2::OpenAudio() {
    if (!open_) return E_UNEXPECTED;
    ResetAudioPosition();
    acm_.reset();
    kind_ = AudioKind::kNone;
    const uint32_t type = h_.audio.header.fccType;
    if (type != Fcc("auds") && type != Fcc("iavs")) return S_FALSE;
    std::string message;
    HRESULT hr = BuildIndex(audio_file_, h_, false, &aindex_, &message);
    if (FAILED(hr)) {
        ReportReadFailure(message, "The index of the audio stream", hr);
        return hr;
    }
    // The header's suggestion is raised to the largest indexed chunk if it was smaller; it is
    // never lowered.
    h_.audio.header.dwSuggestedBufferSize =
        std::max(h_.audio.header.dwSuggestedBufferSize, aindex_.largest);
    if (type == Fcc("iavs")) return OpenDvAudio();

    const WAVEFORMATEX& w = h_.audio_format.wfx;
    if (w.nChannels == 0 || w.nSamplesPerSec == 0) {
        services_.Error("The audio format is invalid.");
        return E_FAIL;
    }
    // Only 16-bit samples are read directly. PCM of another width, 8-bit for example, falls
    // through to the audio decompressor below.
    if (w.wFormatTag == 1 && w.wBitsPerSample == 16) {
        kind_ = AudioKind::kPcm;
        raw_channels_ = w.nChannels >= 2 ? 2 : 1;
    } else if (w.wFormatTag == 0xFFFE && w.wBitsPerSample == 16) {
        // The first word of SubFormat (behind cbSize and 6 more bytes) must be PCM.
        if (h_.audio_format_size < 28 || Le32(h_.audio_format.bytes + 24) != 1) return E_NOTIMPL;
        kind_ = AudioKind::kExtensible;
        raw_channels_ = w.nChannels >= 2 ? 2 : 1;
    } else {
        UINT error = 0;
        acm_ = media::AudioDecompressor::Open(&w, h_.audio_format_size, &error);
        if (!acm_) {
            services_.Error(
                Format("acmStreamOpen() failed (%u): The wave format is %hu", error, w.wFormatTag));
            return E_FAIL;
        }
        // More than two stored channels still count as two here, because raw_ holds at most a
        // stereo pair per frame.
        kind_ = AudioKind::kAcm;
        raw_channels_ = w.nChannels >= 2 ? 2 : 1;
    }
    return S_OK;
}

// The sound format comes from the audio pack inside the first DV frame, so a stream without frames
// cannot be opened. The pack is parsed into the wave format before the DV decoder is opened with
// that channel count.
HRESULT CNolAVI2::OpenDvAudio() {
    if (aindex_.entries.empty()) {
        services_.Error("The DV stream has no frames.");
        return E_FAIL;
    }
    uint8_t word[4];
    HRESULT hr =
        audio_file_.ReadExact(aindex_.entries[0].offset + kDvPackHeaderOffset + 1, word, 4);
    if (FAILED(hr)) return hr;
    const uint32_t pack = Le32(word);
    ParseDvAudioPack(pack, &h_.audio_format.wfx);
    if (FAILED(dv_audio_.Open(pack, h_.audio_format.wfx.nChannels))) {
        services_.Error("20-bit audio not supported.");
        return E_FAIL;
    }
    // The buffer gets the size of a whole DV frame once, and FetchRaw relies on that size instead
    // of resizing for each chunk.
    read_.assign(DvAudioPack{pack}.frame_bytes(), 0);
    kind_ = AudioKind::kDv;
    raw_channels_ = dv_audio_.channels;
    return S_OK;
}

HRESULT CNolAVI2::CloseAudio() {
    acm_.reset();
    aindex_ = AviIndex{};
    raw_.clear();
    block_.clear();
    read_.clear();
    conv_in_.clear();
    audio_file_.Close();
    kind_ = AudioKind::kNone;
    return S_OK;
}

HRESULT CNolAVI2::GetAudioInfo(AudioInfo* a) {
    if (!a) return E_POINTER;
    a->samples_per_sec = LONG(h_.audio_format.wfx.nSamplesPerSec);
    a->channels = h_.audio_format.wfx.nChannels;
    a->length = h_.audio.header.dwLength;
    return S_OK;
}

// A rate of zero or less leaves the current setting alone, and the other two arguments are
// ignored. Asking for the source rate turns resampling off again.
HRESULT CNolAVI2::SetAudioFormat(LONG sfreq, LONG, LONG) {
    if (sfreq <= 0) return S_OK;
    if (sfreq > kMaxOutputRate) return E_INVALIDARG;
    const LONG source = LONG(h_.audio_format.wfx.nSamplesPerSec);
    if (source == 0) return E_UNEXPECTED;
    target_rate_ = sfreq;
    if (resampling()) converter_->Initialize(source, sfreq);
    return S_OK;
}

HRESULT CNolAVI2::RewindAudio() {
    ResetAudioPosition();
    return S_OK;
}

// Decodes one index entry into raw_ as frames of raw_channels_ samples; S_FALSE means that no
// entries are left. The entry is counted as used before it is read, so a call after a failed read
// goes on to the next chunk.
HRESULT CNolAVI2::FetchRaw() {
    if (next_entry_ >= aindex_.entries.size()) return S_FALSE;
    const AviIndexEntry e = aindex_.entries[next_entry_];
    const bool last = next_entry_ + 1 == aindex_.entries.size();
    ++next_entry_;
    raw_.clear();
    if (kind_ == AudioKind::kDv) {
        // The buffer is zeroed first so that a chunk shorter than a DV frame is decoded with zeros
        // behind it, not with bytes of the previous frame.
        std::fill(read_.begin(), read_.end(), 0);
        uint32_t n = std::min<uint32_t>(e.size, uint32_t(read_.size()));
        HRESULT hr = audio_file_.ReadExact(e.offset, read_.data(), n);
        if (FAILED(hr)) return hr;
        raw_.resize(size_t(kDvShuffleEntries) * 2);
        uint32_t frames = 0;
        hr = dv_audio_.DecodeFrame(read_.data(), uint32_t(read_.size()), dv_expand_, raw_.data(),
                                   &frames);
        if (FAILED(hr)) return hr;
        // raw_ was sized for the largest decode and is now cut to the frames really produced.
        raw_.resize(size_t(frames) * raw_channels_);
        return S_OK;
    }
    // The chunk size comes from the file, so a size that cannot be allocated is turned into an
    // error code here.
    try {
        read_.resize(e.size);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = audio_file_.ReadExact(e.offset, read_.data(), e.size);
    if (FAILED(hr)) return hr;
    const int stored = h_.audio_format.wfx.nChannels;
    std::vector<int16_t> decoded;
    const int16_t* samples = nullptr;
    size_t count = 0;
    if (kind_ == AudioKind::kAcm) {
        UINT r = acm_->Convert(read_.data(), read_.size(), last, &decoded);
        if (r != MMSYSERR_NOERROR) {
            services_.Error(Format("acmStreamConvert() failed (%u).", r));
            return E_FAIL;
        }
        samples = decoded.data();
        count = decoded.size();
    } else {
        // An odd byte at the end of a chunk is dropped.
        decoded.resize(read_.size() / 2);
        for (size_t i = 0; i < decoded.size(); ++i) decoded[i] = int16_t(Le16(&read_[2 * i]));
        samples = decoded.data();
        count = decoded.size();
    }
    // Two stored channels go as they are; more give channels 0 and 1; one is mono.
    if (stored <= 2) {
        // Rounding down to whole frames keeps left and right from changing places when a chunk
        // ends in half a frame.
        const size_t frames = count / size_t(raw_channels_);
        raw_.assign(samples, samples + frames * raw_channels_);
    } else {
        const size_t frames = count / size_t(stored);
        raw_.resize(frames * 2);
        for (size_t i = 0; i < frames; ++i) {
            raw_[2 * i] = samples[i * stored];
            raw_[2 * i + 1] = samples[i * stored + 1];
        }
    }
    return S_OK;
}

// Makes raw_ the current block, leaving out its first `from` frames, which is how a seek lands
// inside a chunk. `last` tells the converter that the stream ends here.
void CNolAVI2::TakeBlock(uint32_t from, bool last) {
    const int c = raw_channels_;
    const uint32_t frames = uint32_t(raw_.size() / c);
    from = std::min(from, frames);
    const uint32_t n = frames - from;
    if (!resampling()) {
        block_.assign(raw_.begin() + ptrdiff_t(from) * c, raw_.end());
    } else {
        // The converter reads a history of 4 frames in front of its input and appends 4 frames
        // at the end of the stream.
        const size_t need = kHistoryShorts + (size_t(n) + 8) * c;
        // The buffer only grows, and new room is zeroed. The input always starts at the same
        // offset, right behind the history that the converter looks back on.
        if (conv_in_.size() < need) conv_in_.resize(need, 0);
        int16_t* src = conv_in_.data() + kHistoryShorts;
        std::copy(raw_.begin() + ptrdiff_t(from) * c, raw_.end(), src);
        // Room for the rate ratio plus slack: 1000 frames from 44100 to 48000 Hz give 1088 + 64 =
        // 1152 frames.
        const uint64_t out_frames =
            uint64_t(n) * uint64_t(target_rate_) / h_.audio_format.wfx.nSamplesPerSec +
            kConverterSlack;
        block_.resize(size_t(out_frames) * c);
        LONG produced = 0;
        if (c == 2)
            converter_->stereo(LONG(n), last ? 1 : 0, src, block_.data(), &produced);
        else
            converter_->mono(LONG(n), last ? 1 : 0, src, block_.data(), &produced);
        // The reported count is held to the allocated size before the block is cut to it.
        produced = std::clamp<LONG>(produced, 0, LONG(out_frames));
        block_.resize(size_t(produced) * c);
    }
    block_pos_ = 0;
    block_frames_ = uint32_t(block_.size() / c);
    // The last frame is kept for PutFill. An empty block leaves the earlier values in place.
    if (block_frames_ > 0) {
        const int16_t* lastf = &block_[size_t(block_frames_ - 1) * c];
        fill_[0] = lastf[0];
        fill_[1] = lastf[c - 1];
    }
}

// Writes n frames of c channels at frame `at` of the output. With one channel, c - 1 is 0, so
// right equals left.
void CNolAVI2::Put(const int16_t* f, int c, uint32_t n, const AudioOut& out, uint32_t at) {
    for (uint32_t i = 0; i < n; ++i) {
        const int16_t l = f[size_t(i) * c], r = f[size_t(i) * c + (c - 1)];
        switch (out.layout) {
            case Layout::kPlanar:
                out.a[at + i] = l;
                out.b[at + i] = r;
                break;
            case Layout::kInterleaved:
                out.a[2 * size_t(at + i)] = l;
                out.a[2 * size_t(at + i) + 1] = r;
                break;
            case Layout::kMono:
                // The sum is formed in int because two loud samples, 30000 + 30000 for example, do
                // not fit in 16 bits.
                out.a[at + i] = c == 2 ? int16_t((int(l) + int(r)) / 2) : l;
                break;
        }
    }
}

// Pads the output with the last known frame held steady, which avoids a jump to zero at the end of
// the sound.
void CNolAVI2::PutFill(const AudioOut& out, uint32_t at, uint32_t n) {
    int16_t pair[2] = {fill_[0], raw_channels_ == 2 ? fill_[1] : fill_[0]};
    for (uint32_t i = 0; i < n; ++i) Put(pair, raw_channels_ == 2 ? 2 : 1, 1, out, at + i);
}

// Fills the whole request unless a read or decode fails. Past the end of the stream it still
// returns S_OK, with the rest padded, so the caller cannot tell the end from the result.
HRESULT CNolAVI2::Deliver(LONG count, const AudioOut& out) {
    if (count <= 0) return S_OK;
    if (kind_ == AudioKind::kNone) return E_UNEXPECTED;
    uint32_t at = 0, want = uint32_t(count);
    const uint32_t lead = h_.audio.header.dwStart;
    // The stream's start offset is played as silence before the first chunk. silence_pos_
    // remembers how much has gone out, so the lead may be spread over several calls.
    if (silence_pos_ < lead) {
        const uint32_t n = std::min(want, lead - silence_pos_);
        static const int16_t kZero[2] = {0, 0};
        for (uint32_t i = 0; i < n; ++i) Put(kZero, 2, 1, out, at + i);
        silence_pos_ += n;
        at += n;
        want -= n;
    }
    while (want > 0) {
        if (block_pos_ >= block_frames_) {
            HRESULT hr = FetchRaw();
            if (FAILED(hr)) return hr;
            if (hr == S_FALSE) {
                PutFill(out, at, want);
                return S_OK;
            }
            // FetchRaw has already moved on, so next_entry_ equal to the entry count means that
            // this chunk was the last. A chunk that gives no frames just sends the loop round
            // again.
            TakeBlock(0, next_entry_ == aindex_.entries.size());
            continue;
        }
        const uint32_t n = std::min(want, block_frames_ - block_pos_);
        Put(block_.data() + size_t(block_pos_) * raw_channels_, raw_channels_, n, out, at);
        block_pos_ += n;
        at += n;
        want -= n;
    }
    return S_OK;
}

HRESULT CNolAVI2::GetAudio1(LONG count, short* pbuf) {
    if (!pbuf) return E_POINTER;
    return Deliver(count, AudioOut{Layout::kMono, pbuf, nullptr});
}

HRESULT CNolAVI2::GetAudio2(LONG count, short* left, short* right) {
    if (!left || !right) return E_POINTER;
    return Deliver(count, AudioOut{Layout::kPlanar, left, right});
}

HRESULT CNolAVI2::GetAudio2i(LONG count, short* buf) {
    if (!buf) return E_POINTER;
    return Deliver(count, AudioOut{Layout::kInterleaved, buf, nullptr});
}

// An index within the lead only sets how much silence has already passed; beyond it, the rest is
// counted in frames of the source rate from the first chunk.
HRESULT CNolAVI2::SeekAudio(LONG index) {
    if (index < 0) return E_INVALIDARG;
    ResetAudioPosition();
    const uint32_t lead = h_.audio.header.dwStart;
    silence_pos_ = std::min(uint32_t(index), lead);
    if (uint32_t(index) <= lead) return S_OK;
    const uint64_t a = uint64_t(uint32_t(index)) - lead;
    if (kind_ == AudioKind::kDv) {
        const uint64_t rate = h_.video.header.dwRate;
        const uint64_t d = uint64_t(h_.video.header.dwScale) * h_.audio_format.wfx.nSamplesPerSec;
        // Converts sound frames to the nearest DV frame, so the seek lands on a frame boundary. At
        // 25 pictures per second and 48000 Hz, a = 96000 gives (2400000 + 24000) / 48000, which is
        // entry 50. A zero divisor gives entry 0.
        next_entry_ =
            d ? size_t(std::min<uint64_t>((a * rate + d / 2) / d, aindex_.entries.size())) : 0;
        return S_OK;
    }
    if (kind_ == AudioKind::kPcm || kind_ == AudioKind::kExtensible) {
        // Whole chunks before the target are passed over by their sizes.
        const uint32_t frame_bytes = uint32_t(h_.audio_format.wfx.nChannels) * 2;
        uint64_t before = 0;
        while (next_entry_ < aindex_.entries.size()) {
            const uint64_t frames = aindex_.entries[next_entry_].size / frame_bytes;
            // With chunks of 1000 frames and a = 2500, two chunks are skipped, `before` is 2000,
            // and the third is taken from frame 500.
            if (before + frames > a) break;
            before += frames;
            ++next_entry_;
        }
        if (next_entry_ >= aindex_.entries.size()) return S_OK;
        HRESULT hr = FetchRaw();
        if (FAILED(hr)) return hr;
        TakeBlock(uint32_t(a - before), false);
        return S_OK;
    }
    // Compressed sound is decoded from the start up to the target.
    uint64_t before = 0;
    // The decoded length of a compressed chunk is known only after decoding, and the decoder needs
    // the chunks in order, so the cost grows with the distance from the start.
    for (;;) {
        HRESULT hr = FetchRaw();
        if (FAILED(hr)) return hr;
        if (hr == S_FALSE) return S_OK;
        const uint64_t frames = raw_.size() / raw_channels_;
        if (before + frames > a) {
            TakeBlock(uint32_t(a - before), false);
            return S_OK;
        }
        before += frames;
        // Chunks passed over never reach TakeBlock, so the fill values are updated here; a seek
        // past the end then pads with the last decoded frame.
        if (frames) {
            const int16_t* lastf = &raw_[size_t(frames - 1) * raw_channels_];
            fill_[0] = lastf[0];
            fill_[1] = lastf[raw_channels_ - 1];
        }
    }
}

}  // namespace nolavi
