// libFuzzer target: parameter text bodies read, checked, written and read again
// (param_text_round_trip.h says what each input must keep).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "param_text_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string fault = param_text_fuzz::RoundTripFault(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "fuzz_param_text: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
