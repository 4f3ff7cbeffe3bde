/*
 * Scans an elementary stream for start codes and decodes just the header fields the tests need.
 * Sequence and GOP headers are kept as pending state until the next picture header takes them
 * over, and a picture's size is known once its successor or the stream's end is found. Display
 * positions come last, since they need the picture count of each earlier GOP. The other functions
 * work on the parsed result alone and turn it into type strings, consistency checks or input for
 * the VBV checker.
 */
#include "es_probe.h"

#include <algorithm>
#include <map>

namespace esprobe {

namespace {

// Bits from a byte position.
class BitReader {
  public:
    BitReader(const std::vector<uint8_t>& d, size_t at) : d_(d), pos_(at * 8) {}
    uint32_t get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos_) {
            const size_t byte = pos_ / 8;
            // Bits past the end read as zero, so a header cut off by the end of the stream is
            // still parsed within bounds.
            const uint32_t bit = byte < d_.size() ? (d_[byte] >> (7 - pos_ % 8)) & 1u : 0u;
            v = (v << 1) | bit;
        }
        return v;
    }

  private:
    // Held by reference: the vector must outlive the reader.
    const std::vector<uint8_t>& d_;
    size_t pos_;
};

// Indexed by the sequence header's frame_rate_code; entry 0 covers a stream without a sequence
// header.
constexpr double kFrameRates[9] = {0.0,  24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0, 30.0,
                                   50.0, 60000.0 / 1001.0, 60.0};

}  // namespace

Stream parse(const std::vector<uint8_t>& es) {
    Stream s;
    int64_t pending_first = -1;  // first byte of headers in front of the next picture
    bool pending_gop = false, pending_closed = false, pending_seq = false;
    int64_t pending_time = -1;
    int32_t gop = -1;
    int64_t end_code = -1;
    // Written as i + 3 < size so that streams shorter than four bytes do not wrap the unsigned
    // arithmetic.
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
        const uint8_t code = es[i + 3];
        if (code == 0xB3) {
            if (pending_first < 0) pending_first = int64_t(i);
            pending_seq = true;
            BitReader r(es, i + 4);
            s.width = int32_t(r.get(12));
            s.height = int32_t(r.get(12));
            r.get(4);
            s.frame_rate_code = int32_t(r.get(4));
            s.bit_rate_units = int32_t(r.get(18));
            r.get(1);
            s.vbv_buffer_size = int32_t(r.get(10));
        } else if (code == 0xB5) {
            BitReader r(es, i + 4);
            if (r.get(4) == 1) s.mpeg2 = true;
        } else if (code == 0xB8) {
            // A sequence header directly before this one has already set the start, and the extent
            // keeps the earlier byte.
            if (pending_first < 0) pending_first = int64_t(i);
            BitReader r(es, i + 4);
            r.get(1);
            const int64_t h = r.get(5), m = r.get(6);
            r.get(1);
            const int64_t sec = r.get(6), f = r.get(6);
            // Plain 30 frames a second, with the drop-frame flag skipped above: 01:00:00:00 gives
            // 108000.
            pending_time = ((h * 60 + m) * 60 + sec) * 30 + f;
            pending_closed = r.get(1) != 0;
            pending_gop = true;
            ++gop;
        } else if (code == 0x00) {
            BitReader r(es, i + 4);
            Picture p;
            p.temporal_reference = int32_t(r.get(10));
            p.type = int32_t(r.get(3));
            p.vbv_delay = r.get(16);
            p.first_byte = pending_first >= 0 ? pending_first : int64_t(i);
            p.start_code_end = int64_t(i) + 4;
            p.gop_start = pending_gop;
            p.gop_time_frames = pending_gop ? pending_time : -1;
            p.closed_gop = pending_closed;
            p.sequence_header = pending_seq;
            p.gop = gop;
            // The previous picture ends where this one's headers begin, so header bytes count
            // towards the picture they precede.
            if (!s.pictures.empty())
                s.pictures.back().bytes = p.first_byte - s.pictures.back().first_byte;
            s.pictures.push_back(p);
            pending_first = -1;
            // Cleared after each picture, so only the first picture coded after a GOP header
            // carries its flags and time.
            pending_gop = pending_closed = pending_seq = false;
        } else if (code == 0xB7) {
            end_code = int64_t(i);
            s.sequence_end = true;
        }
    }
    // Temporal references restart in each GOP, so each GOP is offset by the sizes of those before
    // it. With GOPs of 15 and 12 pictures, reference 2 in the second is display position 17.
    // Pictures ahead of any GOP header have index -1 and sort first.
    std::map<int32_t, int32_t> gop_sizes;
    for (const Picture& p : s.pictures) ++gop_sizes[p.gop];
    std::map<int32_t, int32_t> gop_base;
    int32_t base = 0;
    for (const auto& [g, n] : gop_sizes) {
        gop_base[g] = base;
        base += n;
    }
    for (Picture& p : s.pictures) p.display = gop_base[p.gop] + p.temporal_reference;
    if (!s.pictures.empty()) {
        // The end code itself is not counted in the last picture; without one, the picture runs to
        // the end of the data.
        const int64_t end = end_code >= 0 ? end_code : int64_t(es.size());
        s.pictures.back().bytes = end - s.pictures.back().first_byte;
    }
    return s;
}

namespace {
char type_letter(int32_t t) { return t == 1 ? 'I' : t == 2 ? 'P' : t == 3 ? 'B' : '?'; }
}  // namespace

std::string coding_types(const Stream& s) {
    std::string out;
    for (const Picture& p : s.pictures) out += type_letter(p.type);
    return out;
}

std::string display_types(const Stream& s) {
    std::map<int32_t, std::map<int32_t, char>> by_gop;
    // Keyed by reference, so a repeated reference within a GOP replaces the earlier letter and
    // shortens the string.
    for (const Picture& p : s.pictures) by_gop[p.gop][p.temporal_reference] = type_letter(p.type);
    std::string out;
    for (const auto& [g, pictures] : by_gop)
        for (const auto& [tr, letter] : pictures) out += letter;
    return out;
}

bool gop_time_codes_match(const Stream& s, int64_t origin_frames, std::string* why) {
    std::map<int32_t, int32_t> first_shown;
    for (const Picture& p : s.pictures) {
        auto it = first_shown.find(p.gop);
        if (it == first_shown.end() || p.display < it->second) first_shown[p.gop] = p.display;
    }
    for (const Picture& p : s.pictures) {
        if (!p.gop_start) continue;
        if (p.gop_time_frames - origin_frames != first_shown[p.gop]) {
            *why = "GOP " + std::to_string(p.gop) + " has time code frame " +
                   std::to_string(p.gop_time_frames - origin_frames) + " but shows picture " +
                   std::to_string(first_shown[p.gop]) + " first";
            return false;
        }
    }
    return true;
}

bool temporal_references_complete(const Stream& s, std::string* why) {
    std::map<int32_t, std::vector<int32_t>> by_gop;
    for (const Picture& p : s.pictures) by_gop[p.gop].push_back(p.temporal_reference);
    for (auto& [g, refs] : by_gop) {
        std::sort(refs.begin(), refs.end());
        for (size_t k = 0; k < refs.size(); ++k) {
            // After sorting, each reference must equal its rank, which catches gaps and repeats
            // alike: 0, 1, 1, 3 fails at rank 2.
            if (refs[k] != int32_t(k)) {
                *why = "GOP " + std::to_string(g) + " has temporal_reference " +
                       std::to_string(refs[k]) + " at rank " + std::to_string(k);
                return false;
            }
        }
    }
    return true;
}

std::vector<vbv::CodedPicture> vbv_pictures(const Stream& s) {
    std::vector<vbv::CodedPicture> out;
    for (const Picture& p : s.pictures) {
        vbv::CodedPicture c;
        c.bytes = p.bytes;
        // Made relative to the picture's own first byte: headers starting at 100 and a picture
        // start code at 120 give 24.
        c.start_code_end = int32_t(p.start_code_end - p.first_byte);
        c.vbv_delay = p.vbv_delay;
        c.type = p.type;
        c.field_count = 2;
        out.push_back(c);
    }
    return out;
}

vbv::StreamParams vbv_params(const Stream& s) {
    vbv::StreamParams v;
    // For example, 15000 units are 6,000,000 bit/s, and a buffer size of 112 is 1,835,008 bits.
    v.bit_rate = double(s.bit_rate_units) * 400.0;
    v.buffer_bits = int64_t(s.vbv_buffer_size) * 16384;
    // The four-bit code can reach 15; the clamp keeps the index inside the table.
    v.frame_rate = kFrameRates[std::clamp(s.frame_rate_code, 0, 8)];
    return v;
}

}  // namespace esprobe
