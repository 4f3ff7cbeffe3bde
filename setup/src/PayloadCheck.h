// PayloadCheck.h - the check of a whole payload that the cabinet writer puts after the archive:
// "SHA256" and the SHA-256 digest of every byte up to the size the archive's header gives. The
// installer verifies it before it reads or changes anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nolsetup {

inline constexpr size_t kWholeCheckSize = 6 + 32;

// "" when every byte of the payload (a cabinet and its check) is as the writer left it, else
// the cause: cut short, no check, or a digest that does not match.
std::string PayloadCheckProblem(const uint8_t* data, size_t size);

}  // namespace nolsetup
