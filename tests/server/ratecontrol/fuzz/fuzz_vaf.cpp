// libFuzzer target for the video information file reader's checks: the magic, the header fields,
// every record's ranges and the validation that writes each record's complexity and the header's
// statistics.
//
// Input layout (keeps inputs short): byte 0 holds flags (bit 0: start the image with the magic),
// bytes 1 to 1023 are the header's first bytes (its identification, text and NolFileInfo; the
// chapter and position tables stay zero), and every byte from 1024 on is record data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine_diag.h"
#include "vi_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    constexpr size_t kHeaderPart = 1024;
    const size_t head = size < kHeaderPart ? size : kHeaderPart;
    const size_t tail = size > kHeaderPart ? size - kHeaderPart : 0;
    std::vector<uint8_t> image(VI_HEADER_BYTES + tail, 0);
    std::memcpy(image.data(), data, head);
    if (data[0] & 1) std::memcpy(image.data(), VI_MAGIC, VI_MAGIC_BYTES);
    if (tail) std::memcpy(image.data() + VI_HEADER_BYTES, data + kHeaderPart, tail);

    char err[ENGINE_TEXT_SIZE];
    vi_magic_matches(image.data(), image.size());
    if (vi_validate_image(image.data(), image.size(), "fuzz.vaf", vi_checks::measurements, err,
                          sizeof err) == 0) {
        vi_validate_image(image.data(), image.size(), "fuzz.vaf", vi_checks::write_back, err,
                          sizeof err);
    }
    // A short image (a truncated file) must be refused, never read past its end.
    const size_t cut = (size_t(data[size - 1]) << 8 | data[0]) % image.size();
    std::vector<uint8_t> truncated(image.begin(), image.begin() + long(cut));
    vi_validate_image(truncated.data(), truncated.size(), "cut.vaf", vi_checks::write_back, err,
                      sizeof err);
    const auto* header = reinterpret_cast<const vi_header*>(image.data());
    bool halvable = false, quarterable = false;
    vi_matrix_scalability(header->info.qmat_intra, header->info.qmat_inter, &halvable,
                          &quarterable);
    return 0;
}
