// The ranges of the mode and rate values a record may hold: what the encoder takes. Templates
// and encode lists are both checked against them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "JobItem.h"

// The first mode or rate value of a record outside what the encoder takes, as
// "<key> <value> is out of range (lo..hi)"; empty when every checked value is within range.
std::string TemplateRangeError(const JobItem& item);
// The same for one value of a key as a list writes it (-2^31 .. 2^32-1), checked as the 32-bit
// value it is stored as and named as written (a key that is not checked gives "").
std::string ValueRangeError(std::string_view key, int64_t written);
