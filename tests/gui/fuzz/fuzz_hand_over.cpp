// libFuzzer target: the hand-over message decoder. A message it accepts must encode again to the
// same bytes and decode to the same content; a refused one leaves the output untouched.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "HandOver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    nolw::HandOverMessage message{u"/untouched", {u"x"}};
    if (nolw::DecodeHandOver(bytes, message) != nolw::HandOverStatus::kOk) {
        if (message.working_dir != u"/untouched" || message.args.size() != 1) std::abort();
        return 0;
    }
    const std::vector<uint8_t> again = nolw::EncodeHandOver(message);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
    nolw::HandOverMessage back;
    if (nolw::DecodeHandOver(again, back) != nolw::HandOverStatus::kOk ||
        back.working_dir != message.working_dir || back.args != message.args)
        std::abort();
    return 0;
}
