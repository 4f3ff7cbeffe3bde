// Payload.h - the cabinet the installer carries (linked in by payload.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" const uint8_t nol_payload_begin[];
extern "C" const uint8_t nol_payload_end[];

inline const uint8_t* PayloadBytes() { return nol_payload_begin; }
inline size_t PayloadSize() { return size_t(nol_payload_end - nol_payload_begin); }
