// CNolMov7: sound through the movie library's audio extraction (every enabled sound track mixed
// at the rate and layout asked for), cut or padded to the video's length, and the starting
// timecode of the movie's timecode track.

#include <algorithm>

#include "NolUtils.h"
#include "mov7_importer.h"

namespace nolqt {

HRESULT CNolMov7::OpenAudio() {
    if (!movie_) return E_UNEXPECTED;
    extraction_.reset();
    audio_format_ = media::AudioStreamBasicDescription{};
    extraction_flags_ = 0;
    last_left_ = last_right_ = 0;
    silent_ = false;
    // A movie without sound the libraries can decode has no extraction: 0 samples a second and
    // 0 channels.
    if (media::MovieAudioExtraction::Begin(*movie_, &extraction_) != media::kMovieNoErr) {
        extraction_.reset();
        return S_OK;
    }
    audio_format_ = extraction_->Description();
    return S_OK;
}

HRESULT CNolMov7::CloseAudio() {
    extraction_.reset();
    if (!video_open_) movie_.reset();
    return S_OK;
}

HRESULT CNolMov7::GetAudioInfo(AudioInfo* a) {
    if (!a) return E_POINTER;
    a->samples_per_sec = LONG(audio_format_.sample_rate + 0.1);
    a->channels = LONG(audio_format_.channels_per_frame);
    // The video's duration in sample frames, rounded to the nearest.
    const uint64_t scale = table_.time_scale();
    const uint64_t frames =
        scale ? (table_.total_duration() * uint64_t(std::max<LONG>(a->samples_per_sec, 0)) +
                 scale / 2) /
                    scale
              : 0;
    a->length = ULONG(std::min<uint64_t>(frames, UINT32_MAX));
    return S_OK;
}

HRESULT CNolMov7::SetAudioFormat(LONG sfreq, LONG channels, LONG interleave) {
    const double rate = sfreq > 0 ? double(sfreq) : audio_format_.sample_rate;
    if (!movie_) return E_UNEXPECTED;
    if (channels != 1 && channels != 2) return E_INVALIDARG;
    if (!extraction_) {
        // The caller wants sound that the movie does not have: it gets silence, as said (once).
        if (!silent_)
            services_.Warning(
                nolavi::Format("\"%s\" has no sound that can be read: silence is "
                               "delivered in its place.",
                               path_.c_str()));
        silent_ = true;
        return S_OK;
    }
    audio_format_ = extraction_->Description();
    extraction_->SetChannelLayoutTag(channels == 2 ? media::kAudioChannelLayoutTag_Stereo
                                                   : media::kAudioChannelLayoutTag_Mono);
    media::AudioStreamBasicDescription d{};
    d.sample_rate = rate;
    d.format_id = media::kAudioFormatLinearPCM;
    d.format_flags = interleave ? 12 : 44;
    d.bytes_per_packet = d.bytes_per_frame = interleave ? 2 * uint32_t(channels) : 2;
    d.frames_per_packet = 1;
    d.channels_per_frame = uint32_t(channels);
    d.bits_per_channel = 16;
    if (extraction_->SetDescription(d) != media::kMovieNoErr) return E_FAIL;
    audio_format_ = extraction_->Description();
    return S_OK;
}

HRESULT CNolMov7::RewindAudio() { return SeekAudio(0); }

HRESULT CNolMov7::SeekAudio(LONG index) {
    extraction_flags_ = 0;
    last_left_ = last_right_ = 0;
    if (!extraction_ || !(audio_format_.sample_rate > 0)) return S_OK;
    const int64_t m = media::MovieAudioExtraction::kMovieTimeScale;
    const int64_t time = int64_t(double(index) * double(m) / audio_format_.sample_rate);
    extraction_->SetTime(time, m);
    return S_OK;
}

// One reader: `count` frames into `a` (mono or left), `b` (right, planar) or `a` as interleaved
// pairs; once the sound has ended, its last sample frame is repeated.
HRESULT CNolMov7::ReadSound(LONG count, short* a, short* b, bool pairs) {
    if (count < 0) return E_INVALIDARG;
    const size_t n = size_t(count);
    if (!extraction_) {
        // A movie without sound delivers the silence SetAudioFormat announced.
        if (!silent_) return E_FAIL;
        std::fill_n(a, n * (pairs ? 2 : 1), short(0));
        if (b) std::fill_n(b, n, short(0));
        return S_OK;
    }
    uint32_t got = 0;
    if (!extraction_flags_) {
        media::AudioBuffer list[2] = {{pairs ? 2u : 1u, uint32_t(n * (pairs ? 4 : 2)), a},
                                      {1u, uint32_t(n * 2), b}};
        got = uint32_t(n);
        if (extraction_->Fill(&got, list, b ? 2 : 1, &extraction_flags_) != media::kMovieNoErr)
            return E_FAIL;
        if (!extraction_flags_) return S_OK;
        if (got > 0) {
            last_left_ = pairs ? a[2 * (got - 1)] : a[got - 1];
            last_right_ = pairs ? a[2 * (got - 1) + 1] : b ? b[got - 1] : 0;
        }
    }
    const int rest = int(n - std::min<size_t>(got, n));
    if (rest <= 0) return S_OK;
    if (pairs) {
        ippsSet_16sc(Ipp16sc{last_left_, last_right_}, reinterpret_cast<Ipp16sc*>(a) + got, rest);
    } else {
        ippsSet_16s(last_left_, a + got, rest);
        if (b) ippsSet_16s(last_right_, b + got, rest);
    }
    return S_OK;
}

HRESULT CNolMov7::GetAudio1(LONG count, short* pbuf) {
    if (!pbuf) return E_POINTER;
    return ReadSound(count, pbuf, nullptr, false);
}

HRESULT CNolMov7::GetAudio2(LONG count, short* buf_left, short* buf_right) {
    if (!buf_left || !buf_right) return E_POINTER;
    return ReadSound(count, buf_left, buf_right, false);
}

HRESULT CNolMov7::GetAudio2i(LONG count, short* buf) {
    if (!buf) return E_POINTER;
    return ReadSound(count, buf, nullptr, true);
}

HRESULT CNolMov7::GetInitialTimeCode(TimeCodeD* tcd, TimeCode* tc, LONG* frameNum) {
    if (!tcd || !tc || !frameNum) return E_POINTER;
    *tcd = TimeCodeD{};
    *tc = TimeCode{};
    *frameNum = 0;
    if (!movie_) return E_FAIL;
    media::TimeCodeDefinition def;
    media::TimeCodeRecord rec;
    int32_t frame = 0;
    if (movie_->TimeCodeAtStart(&def, &rec, &frame) != media::kMovieNoErr) return E_FAIL;
    tcd->flags = def.flags;
    tcd->fTimeScale = def.time_scale;
    tcd->frameDuration = def.frame_duration;
    tcd->numFrames = def.frames_per_second;
    tc->h = rec.hours;
    tc->m = rec.minutes;
    tc->s = rec.seconds;
    tc->f = rec.frames;
    *frameNum = frame;
    return S_OK;
}

}  // namespace nolqt
