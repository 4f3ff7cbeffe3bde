// Placeholder until the audio thread lands: no audio is produced.
#include <cstring>

#include "ae_audio.h"

HANDLE ae_start_thread(int) { return nullptr; }
void ae_stop_thread() {}
int ae_set_output(char* text, INolExp*) {
    if (text) text[0] = '\0';
    return 0;
}
int ae_open(char* text, int, int, int, int, int, double, int64_t, int) {
    if (text) text[0] = '\0';
    return 0;
}
int ae_put_header_placeholder(char*) { return 0; }
int ae_pace(int, char*, int64_t) { return 0; }
int ae_encode_step(char*) { return 0; }
int ae_finish(char*) { return 0; }
int ae_failed() { return 0; }
void engine_swap32(void* d, const void* s, int count) {
    auto* dst = static_cast<unsigned char*>(d);
    const auto* src = static_cast<const unsigned char*>(s);
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < 4; ++k) dst[4 * i + k] = src[4 * i + 3 - k];
}
void ae_swap16(void* d, const void* s, int count) {
    auto* dst = static_cast<unsigned char*>(d);
    const auto* src = static_cast<const unsigned char*>(s);
    for (int i = 0; i < count; ++i) {
        const unsigned char a = src[2 * i], b = src[2 * i + 1];
        dst[2 * i] = b;
        dst[2 * i + 1] = a;
    }
}
