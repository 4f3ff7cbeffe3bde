// The message a second instance of the job list program sends the first: its argument vector
// (program name included) and its working directory, so that relative names resolve where
// they were typed. Wire form, all numbers little-endian 32-bit:
//   "NOLW"  payload length  |  string count  { byte length  UTF-8 bytes }...
// The first string is the working directory (absolute; empty when the sender's folder no longer
// exists, so that its relative names are refused), the rest the arguments. Messages are
// capped in size and string count; every string must be well-formed UTF-8 without NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nolw {

struct HandOverMessage {
    std::u16string working_dir;        // empty: the sender's folder is gone
    std::vector<std::u16string> args;  // args[0] is the sender's program name
};

inline constexpr size_t kHandOverHeaderSize = 8;
inline constexpr uint32_t kMaxHandOverPayload = 256 * 1024;
inline constexpr uint32_t kMaxHandOverStrings = 4096;
// The longest text the outcome of a handed-over batch carries back to its sender.
inline constexpr uint32_t kMaxOutcomeText = 64 * 1024;

enum class HandOverStatus {
    kOk,
    kTruncated,    // fewer bytes than the header or the payload length says
    kBadMagic,     // not a hand-over message
    kTooLarge,     // payload or string count over the cap
    kMalformed,    // lengths that do not add up, no working directory, trailing bytes
    kBadEncoding,  // a string that is not well-formed UTF-8, or holds NUL
    kRelativeDir,  // the working directory is neither an absolute path nor empty
};

const char* HandOverStatusText(HandOverStatus status);

// The bytes of a message; empty when it would exceed the caps or a string holds NUL.
std::vector<uint8_t> EncodeHandOver(const HandOverMessage& message);

// The payload length a header announces, or kTooLarge/kBadMagic/kTruncated for a header that
// cannot start a message (`header` holds at least kHandOverHeaderSize bytes for kOk).
HandOverStatus PeekHandOverLength(std::span<const uint8_t> header, uint32_t& payload_length);

// A whole message (header and payload, nothing after it).
HandOverStatus DecodeHandOver(std::span<const uint8_t> bytes, HandOverMessage& message);

}  // namespace nolw
