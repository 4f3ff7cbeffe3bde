// The engine's way back into the server: plain functions that reach the process's first
// CNolServ, and the output-writer bridge.
#include <cstdio>

#include "NolServ.h"
#include "engine_api.h"

using nol::CNolServ;

namespace {

// The server object, or a reason in `text` when the engine runs without one.
CNolServ* ServerFor(char* text, const char* what) {
    // The text is filled in only when the server is missing, and a null text is accepted.
    CNolServ* s = CNolServ::Singleton();
    if (!s && text) std::snprintf(text, ENGINE_TEXT_SIZE, "%s: no encoder server object.", what);
    return s;
}

}  // namespace

// Without a server the text is dropped and 0 returned, so tracing alone cannot fail the engine.
int engine_trace_hook(const char* text) {
    if (CNolServ* s = CNolServ::Singleton()) return s->TraceAnsi(text);
    return 0;
}

void engine_on_cueing() {
    if (CNolServ* s = CNolServ::Singleton()) s->FireCueing();
}

void engine_on_encoding_started() {
    if (CNolServ* s = CNolServ::Singleton()) s->OnEncodingStarted();
}

void engine_on_pass_end() {
    if (CNolServ* s = CNolServ::Singleton()) s->OnPassEnd();
}

void engine_on_gop_encoded(int32_t encoded_frames, int32_t encoded_fields,
                           int64_t encoded_stream_size, double cur_brate, double avg_brate,
                           TimeCode encoded_time, TimeCode last_time_code, double qsv_avg_I,
                           double qsv_avg_P, double qsv_avg_B, int32_t closed_GOP) {
    if (CNolServ* s = CNolServ::Singleton())
        s->FireGopEncoded(encoded_frames, encoded_fields, encoded_stream_size, cur_brate, avg_brate,
                          encoded_time, last_time_code, qsv_avg_I, qsv_avg_P, qsv_avg_B,
                          closed_GOP);
}

// The unnamed 64-bit argument is ignored: the server is told only how many samples to deliver, not
// from where. With no server the result is E_UNEXPECTED, a negative value, and the reason is in
// the text.
int engine_get_audio_stereo(char* text, int64_t, int count, short* left, short* right) {
    CNolServ* s = ServerFor(text, "audio");
    return s ? s->CallAudioSplit(count, left, right) : E_UNEXPECTED;
}

int engine_get_audio_mono(char* text, int64_t, int count, short* buffer) {
    CNolServ* s = ServerFor(text, "audio");
    return s ? s->CallAudioMono(count, buffer) : E_UNEXPECTED;
}

int engine_get_audio_pcm(char* text, int64_t, int count, short* buffer) {
    CNolServ* s = ServerFor(text, "audio");
    return s ? s->CallAudioPcm(count, buffer) : E_UNEXPECTED;
}

// Maps the server's sample rate to a small code, for example 44100 to 1. Any other rate gives 3,
// and so does a missing server, which counts as rate 0.
int engine_audio_rate_code() {
    CNolServ* s = CNolServ::Singleton();
    switch (s ? s->GetSampleFreq() : 0) {
        case 32000:
            return 0;
        case 44100:
            return 1;
        case 48000:
            return 2;
        default:
            return 3;
    }
}

unsigned char* engine_exp_allocate(INolExp* writer, char*, int size) {
    if (!writer) return nullptr;
    // Starts null so that an Allocate that sets no pointer hands null to the engine; its HRESULT
    // is not passed on.
    unsigned char* p = nullptr;
    writer->Allocate(size, &p);
    return p;
}

int engine_exp_commit(INolExp* writer, char*, int size) {
    if (!writer) return -1;
    // The writer's HRESULT goes back as a plain int, so failures are negative, like the -1 for a
    // missing writer.
    return writer->Commit(size);
}

// With no server the buffer is set to null and 1 returned, the same status GetRingFrame gives once
// a stop is requested. The timecode and key flag are then left untouched.
int engine_get_frame(int frame_no, unsigned char** buffer, TimeCode* tc, int* is_key_frame) {
    CNolServ* s = CNolServ::Singleton();
    if (!s) {
        if (buffer) *buffer = nullptr;
        return 1;
    }
    return s->GetRingFrame(frame_no, buffer, tc, is_key_frame);
}

// Marks the frame's ring slot empty, which lets it be filled again, so the engine must have
// finished reading the picture. The buffer argument is not used; the slot is found from the frame
// number alone.
int engine_release_frame(int frame_no, unsigned char*) {
    CNolServ* s = CNolServ::Singleton();
    return s ? s->ReleaseRingFrame(frame_no) : 0;
}

// A missing server counts as a source that has not ended.
int engine_source_ended() {
    CNolServ* s = CNolServ::Singleton();
    return s && s->SourceEnded() ? 1 : 0;
}

// Both hooks just report success; the server prepares its ring and timecode counter in RunPass,
// before it opens the engine.
int engine_on_run_begin(char*) { return 0; }
int engine_on_run_end(char*) { return 0; }
