#include "svcd_scan_check.h"

#include <sstream>

namespace muxtest {
namespace {

bool CodeAt(const std::vector<uint8_t>& d, size_t i, uint8_t code) {
    return i + 4 <= d.size() && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == code;
}

// The first start code `code` at or after `from` inside the sector that ends at `end`.
size_t FindInSector(const std::vector<uint8_t>& d, size_t from, size_t end, uint8_t code) {
    while (from + 4 <= end && !CodeAt(d, from, code)) ++from;
    return from;
}

// The sector number an address names, or -1 when its flags are wrong.
int64_t SectorOf(const uint8_t* a) {
    auto bcd = [](uint8_t v) { return (v >> 4) * 10 + (v & 15); };
    if ((a[0] & 0x80) || !(a[1] & 0x80) || !(a[2] & 0x80)) return -1;
    return int64_t(bcd(a[0])) * 4500 + bcd(a[1] & 0x7F) * 75 + bcd(a[2] & 0x7F);
}

// Anchors five seconds apart from the first I picture on, then the last I picture.
std::vector<IPicture> Anchors(const std::vector<IPicture>& pictures) {
    std::vector<IPicture> anchors;
    for (const IPicture& p : pictures)
        if (anchors.empty() || p.time >= anchors.back().time + 150) anchors.push_back(p);
    anchors.push_back(pictures.back());
    return anchors;
}

}  // namespace

std::vector<IPicture> FindIPictures(const std::vector<uint8_t>& d) {
    std::vector<IPicture> out;
    for (size_t s = 0; s + kSvcdSector <= d.size(); s += kSvcdSector) {
        if (!CodeAt(d, s + 14, 0xE0) || !CodeAt(d, s + 36, 0xB3)) continue;
        const size_t end = s + kSvcdSector;
        const size_t g = FindInSector(d, s + 40, end, 0xB8);
        const size_t u = FindInSector(d, g, end, 0xB2);
        if (g + 8 > end || u + 18 > end) continue;  // no GOP header or user data whole
        const uint32_t tc = uint32_t(d[g + 4]) << 17 | uint32_t(d[g + 5]) << 9 |
                            uint32_t(d[g + 6]) << 1 | d[g + 7] >> 7;
        const int time =
            ((int(tc >> 19 & 31) * 60 + int(tc >> 13 & 63)) * 60 + int(tc >> 6 & 63)) * 30 +
            int(tc & 63);
        out.push_back({int64_t(s / kSvcdSector), time, u + 6});
    }
    return out;
}

std::string ScanInformationErrors(const std::vector<uint8_t>& finished) {
    const std::vector<IPicture> pictures = FindIPictures(finished);
    if (pictures.empty()) return "no I-picture sector\n";
    const std::vector<IPicture> anchors = Anchors(pictures);
    std::ostringstream errors;
    auto expect = [&errors](const char* what, size_t k, int64_t got, int64_t want) {
        if (got != want)
            errors << what << " of I picture " << k << ": sector " << got << ", not " << want
                   << "\n";
    };
    for (size_t k = 0; k < pictures.size(); ++k) {
        const IPicture& p = pictures[k];
        const uint8_t* scan = finished.data() + p.scan;
        if (k > 0)
            expect("previous", k, SectorOf(scan), pictures[k - 1].sector);
        else if (scan[0] != 0xFF)
            errors << "the first I picture's previous address is not the placeholder\n";
        if (k + 1 < pictures.size())
            expect("next", k, SectorOf(scan + 3), pictures[k + 1].sector);
        else if (scan[3] != 0xFF)
            errors << "the last I picture's next address is not the placeholder\n";
        int64_t forward = anchors.back().sector, backward = anchors.front().sector;
        for (const IPicture& a : anchors)
            if (a.time >= p.time + 150) {
                forward = a.sector;
                break;
            }
        for (const IPicture& a : anchors)
            if (a.time <= p.time - 150 && a.sector <= forward) backward = a.sector;
        expect("backward", k, SectorOf(scan + 6), backward);
        expect("forward", k, SectorOf(scan + 9), forward);
    }
    return errors.str();
}

}  // namespace muxtest
