// Helpers of the Layer II encoder tests: test signals, WAVE files, the encoder run in-process,
// and decoding through ffmpeg with the signal-to-noise ratio against the source.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace l2test {

// Interleaved 16-bit audio.
struct Pcm {
    int32_t rate = 44100;
    int32_t channels = 2;
    std::vector<int16_t> samples;
    size_t frames() const { return samples.size() / static_cast<size_t>(channels); }
};

// A sine of `hz` at `amplitude` (of full scale), the right channel at `right_hz` when not 0.
Pcm sine(int32_t rate, int32_t channels, double seconds, double hz, double amplitude,
         double right_hz = 0);
// A rich, music-like programme: chords of harmonic tones with decaying notes, a bass line,
// noise bursts and a slow stereo pan (deterministic).
Pcm music(int32_t rate, int32_t channels, double seconds);
// Two different programmes, one per channel: the left channel carries music() from its start,
// the right one music() from 3.125 s on (other chords, notes and hi-hats at other times).
Pcm duet(int32_t rate, double seconds);
// White noise at `amplitude` (of full scale), each channel its own (deterministic).
Pcm noise(int32_t rate, int32_t channels, double seconds, double amplitude);
// A full-scale square wave (both channels in phase).
Pcm square(int32_t rate, int32_t channels, double seconds, double hz);
Pcm silence(int32_t rate, int32_t channels, double seconds);

struct EncodeSettings {
    int32_t mpg_mode = 2;  // ae_mpg_mode: mono 0, stereo 1, joint 2, dual 3
    int32_t kbps = 224;
    int32_t crc = 0;
    int32_t usesse2 = 1;
};
// Encodes the whole signal (the last frame completed with silence) into stream bytes; the
// number of frames goes to *frames, and after_frame (when given) runs after every frame with
// its number. Fails the calling test on a set-up error.
std::vector<uint8_t> encode(const Pcm& pcm, const EncodeSettings& s, int32_t* frames = nullptr,
                            const std::function<void(int32_t)>& after_frame = {});

// A folder of its own under the build tree for one test's files.
std::string scratch_dir(const std::string& name);
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);
bool write_wave(const std::string& path, const Pcm& pcm);
// Runs a shell command; returns its exit status and its output (stdout and stderr).
int run(const std::string& command, std::string* output = nullptr);
bool have_tool(const char* name);

// Decodes a Layer II file with ffmpeg into 16-bit PCM with `channels` channels.
// `messages` receives what ffmpeg printed at -v error with strict error detection.
bool ffmpeg_decode(const std::string& path, int32_t channels, Pcm& out, std::string* messages);

// SNR in dB of `decoded` against `source` (all channels), aligned by the delay in -2,600 ..
// 1,200 sample frames that fits best (a decoder that drops leading frames gives a negative
// one); measured over the shorter signal less `skip` frames and the search range at both ends.
double snr_db(const Pcm& source, const Pcm& decoded, size_t skip, int32_t* delay = nullptr);

}  // namespace l2test
