// The whole-payload check, through OpenSSL's digest.
#include "PayloadCheck.h"

#include <openssl/evp.h>

#include <cstring>

#include "Cabinet.h"

namespace nolsetup {

// The tests run in a fixed order: the sizes are settled before the marker and the digest are read,
// so those reads stay inside the payload.
std::string PayloadCheckProblem(const uint8_t* data, size_t size) {
    if (CabinetFileCount(data, size) < 0) return "it is not a cabinet archive";
    // The size is stored little-endian: bytes 10 27 00 00 (hex) give 0x2710, or 10000.
    const size_t declared =
        size_t(data[8]) | size_t(data[9]) << 8 | size_t(data[10]) << 16 | size_t(data[11]) << 24;
    // Comparing first keeps the unsigned subtraction from wrapping. With 10000 declared, only a
    // payload of 10038 bytes passes both size tests.
    if (declared > size || size - declared < kWholeCheckSize)
        return "it ends before the size its header gives: it was cut short";
    if (size - declared > kWholeCheckSize)
        return "it holds more bytes than its header and its check give";
    const uint8_t* check = data + declared;
    if (std::memcmp(check, "SHA256", 6) != 0)
        return "its checksum is missing: it was cut short or damaged";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, declared, digest, &length, EVP_sha256(), nullptr) != 1 || length != 32)
        return "its checksum cannot be computed";
    if (std::memcmp(check + 6, digest, 32) != 0)
        return "its checksum does not match its contents: it was damaged or changed";
    return "";
}

}  // namespace nolsetup
