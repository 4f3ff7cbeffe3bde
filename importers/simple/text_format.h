// text_format.h - printf-style formatting into a std::string (no fixed-size buffers).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace nolimp {

__attribute__((format(printf, 1, 2))) inline std::string StrPrintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

}  // namespace nolimp
