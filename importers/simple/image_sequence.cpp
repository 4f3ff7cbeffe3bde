// Numbered file runs.

#include "image_sequence.h"

#include <climits>
#include <filesystem>
#include <system_error>

namespace nolimp {

NamePattern MakeNamePattern(std::string_view path) {
    NamePattern p;
    p.prefix = std::string(path);
    size_t name_start = path.find_last_of('/');
    name_start = name_start == std::string_view::npos ? 0 : name_start + 1;
    std::string_view name = path.substr(name_start);
    if (name.empty()) return p;
    size_t dot = name.find_last_of('.');
    // The digits end just before the last "." (or at the end of a name without one).
    size_t end = dot == std::string_view::npos ? name.size() : dot;
    size_t begin = end;
    while (begin > 0 && name[begin - 1] >= '0' && name[begin - 1] <= '9') --begin;
    if (begin == end) return p;
    int64_t value = 0;
    for (size_t i = begin; i < end; ++i) {
        value = value * 10 + (name[i] - '0');
        if (value > INT32_MAX) return p;  // not a usable frame number: a still
    }
    p.numbered = true;
    p.prefix = std::string(path.substr(0, name_start + begin));
    p.digits = static_cast<int>(end - begin);
    p.suffix = std::string(name.substr(end));
    p.number = static_cast<int32_t>(value);
    return p;
}

std::string NameForNumber(const NamePattern& p, int32_t number) {
    if (!p.numbered) return p.prefix;
    std::string digits = std::to_string(number < 0 ? -int64_t(number) : int64_t(number));
    std::string out = p.prefix;
    if (number < 0) out += '-';
    if (static_cast<int>(digits.size()) < p.digits)
        out.append(static_cast<size_t>(p.digits) - digits.size(), '0');
    out += digits;
    out += p.suffix;
    return out;
}

void FindRun(const NamePattern& p, const std::function<bool(const std::string&)>& exists,
             int32_t* first, int32_t* end) {
    if (!p.numbered) {
        *first = 0;
        *end = 1;
        return;
    }
    *first = p.number;
    int32_t e = p.number;
    while (e < INT32_MAX && exists(NameForNumber(p, e))) ++e;
    *end = e;
}

std::string_view BaseName(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool FindNumbersAfter(const NamePattern& p, int32_t end, int32_t* lowest, int32_t* highest) {
    if (!p.numbered) return false;
    const size_t name_start = p.prefix.size() - BaseName(p.prefix).size();
    const std::string folder = p.prefix.substr(0, name_start);
    const std::string_view lead = BaseName(p.prefix);
    bool found = false;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), last;
         !ec && it != last; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= lead.size() + p.suffix.size() ||
            name.compare(0, lead.size(), lead) != 0 ||
            name.compare(name.size() - p.suffix.size(), p.suffix.size(), p.suffix) != 0)
            continue;
        const std::string_view digits(name.data() + lead.size(),
                                      name.size() - lead.size() - p.suffix.size());
        if (digits.size() > 10) continue;
        int64_t value = 0;
        bool all_digits = true;
        for (char c : digits) {
            all_digits = all_digits && c >= '0' && c <= '9';
            value = value * 10 + (c - '0');
        }
        if (!all_digits || value <= end || value > INT32_MAX) continue;
        // Only the name this run would give the number (its zero padding) belongs to it.
        if (NameForNumber(p, int32_t(value)) != folder + name) continue;
        if (!found || value < *lowest) *lowest = int32_t(value);
        if (!found || value > *highest) *highest = int32_t(value);
        found = true;
    }
    return found;
}

}  // namespace nolimp
