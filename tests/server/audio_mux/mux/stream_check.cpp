#include "stream_check.h"

#include <algorithm>
#include <cstdio>

namespace muxtest {
namespace {

bool StartCodeAt(const std::vector<uint8_t>& d, size_t i) {
    return i + 3 < d.size() && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1;
}

int64_t TimeStamp(const uint8_t* p) {
    return int64_t(p[0] & 0x0E) << 29 | int64_t(p[1]) << 22 | int64_t(p[2] & 0xFE) << 14 |
           int64_t(p[3]) << 7 | int64_t(p[4]) >> 1;
}

std::string Format(const char* format, long long a, long long b = 0) {
    char text[200];
    std::snprintf(text, sizeof(text), format, a, b);
    return text;
}

// Elementary bytes of one stream with their arrival times.
struct Chunk {
    int64_t es_begin, es_end;
    double first, last;  // arrival of the first and the last byte
    size_t packet;
};

struct Elementary {
    std::vector<uint8_t> bytes;
    std::vector<Chunk> chunks;
    int64_t buffer_size = 0;

    double ArrivalOf(int64_t es_offset) const {
        for (const Chunk& c : chunks)
            if (es_offset < c.es_end) {
                const int64_t n = c.es_end - c.es_begin;
                return n <= 1 ? c.last
                              : c.first + (c.last - c.first) * double(es_offset - c.es_begin) /
                                              double(n - 1);
            }
        return chunks.empty() ? 0 : chunks.back().last;
    }
};

// Access units: video pictures with the headers in front of them, audio Layer II frames.
// `starts` receives the byte at which each unit's stamp must begin (picture start code or sync).
std::vector<CheckedUnit> VideoUnits(const std::vector<uint8_t>& es, std::vector<int64_t>* starts,
                                    double* frame_period) {
    static constexpr double kRates[] = {0,  24000.0 / 1001, 24, 25, 30000.0 / 1001, 30,
                                        50, 60000.0 / 1001, 60};
    std::vector<CheckedUnit> units;
    bool in_picture = false;
    int64_t unit_start = -1;
    for (size_t i = 0; i + 5 < es.size(); ++i) {
        if (!StartCodeAt(es, i)) continue;
        const uint8_t code = es[i + 3];
        if (code == 0xB3 && (es[i + 7] & 0x0F) >= 1 && (es[i + 7] & 0x0F) <= 8)
            *frame_period = 90000.0 / kRates[es[i + 7] & 0x0F];
        if ((code == 0xB3 || code == 0xB8) && in_picture) {
            in_picture = false;
            unit_start = int64_t(i);
        } else if ((code == 0xB3 || code == 0xB8) && unit_start < 0) {
            unit_start = int64_t(i);
        } else if (code == 0x00) {
            if (in_picture || unit_start < 0) unit_start = int64_t(i);
            CheckedUnit u;
            u.es_offset = units.empty() ? 0 : unit_start;
            u.picture_type = (es[i + 5] >> 3) & 7;
            units.push_back(u);
            starts->push_back(int64_t(i));
            in_picture = true;
        }
    }
    for (size_t k = 0; k < units.size(); ++k)
        units[k].size = (k + 1 < units.size() ? units[k + 1].es_offset : int64_t(es.size())) -
                        units[k].es_offset;
    return units;
}

std::vector<CheckedUnit> AudioUnits(const std::vector<uint8_t>& es, std::vector<int64_t>* starts,
                                    double* frame_period) {
    static constexpr int kRates[] = {0,   32,  48,  56,  64,  80,  96, 112,
                                     128, 160, 192, 224, 256, 320, 384};
    static constexpr int kFrequencies[] = {44100, 48000, 32000, 0};
    std::vector<CheckedUnit> units;
    size_t i = 0;
    while (i + 4 <= es.size() && es[i] == 0xFF && (es[i + 1] & 0xF0) == 0xF0) {
        const int kbps = kRates[std::min(es[i + 2] >> 4, 14)];
        const int fs = kFrequencies[(es[i + 2] >> 2) & 3];
        if (kbps == 0 || fs == 0) break;
        *frame_period = 1152.0 * 90000.0 / fs;
        CheckedUnit u;
        u.es_offset = int64_t(i);
        u.size = 144000 * kbps / fs + ((es[i + 2] >> 1) & 1);
        units.push_back(u);
        starts->push_back(int64_t(i));
        i += size_t(u.size);
    }
    return units;
}

void AssignStamps(StreamCheck& r, const Elementary& e, std::vector<CheckedUnit>& units,
                  const std::vector<int64_t>& starts, double period, const char* name) {
    size_t k = 0;
    for (const Chunk& c : e.chunks) {
        const CheckedPacket& p = r.packets[c.packet];
        while (k < starts.size() && starts[k] < c.es_begin) ++k;
        if (!p.has_pts) continue;
        if (k >= starts.size() || starts[k] >= c.es_end) {
            r.errors.push_back(
                std::string(name) +
                Format(" packet at %lld has a time stamp but no unit begins in it", p.offset));
            continue;
        }
        units[k].stamped = true;
        units[k].pts = p.pts;
        units[k].dts = p.has_dts ? p.dts : p.pts;
    }
    for (size_t i = 0; i < units.size(); ++i) {
        if (!units[i].stamped && i > 0) units[i].dts = units[i - 1].dts + int64_t(period + 0.5);
        units[i].last_arrival = e.ArrivalOf(units[i].es_offset + units[i].size - 1);
    }
}

// Replays one stream's buffer: bytes in as they arrive, units out at their decoding times.
void ReplayBuffer(StreamCheck& r, const Elementary& e, const std::vector<CheckedUnit>& units,
                  int64_t* overflow, const char* name) {
    size_t next = 0;
    int64_t arrived = 0, removed = 0;
    auto check = [&](int64_t fullness, double t) {
        if (fullness > e.buffer_size) {
            if (*overflow == 0)
                r.errors.push_back(std::string(name) +
                                   Format(" buffer overflow by %lld bytes at %lld",
                                          fullness - e.buffer_size, (long long)t));
            *overflow = std::max(*overflow, fullness - e.buffer_size);
        }
    };
    for (const Chunk& c : e.chunks) {
        const int64_t n = c.es_end - c.es_begin;
        while (next < units.size() && double(units[next].dts) < c.first)
            removed += units[next++].size;
        while (next < units.size() && double(units[next].dts) <= c.last) {
            const double t = double(units[next].dts);
            const double share = c.last > c.first ? (t - c.first) / (c.last - c.first) : 1.0;
            check(arrived + int64_t(double(n) * share) - removed, t);
            removed += units[next++].size;
        }
        arrived += n;
        check(arrived - removed, c.last);
    }
    for (const CheckedUnit& u : units)
        if (u.last_arrival > double(u.dts) + 1.0) {
            if (r.late_units == 0)
                r.errors.push_back(std::string(name) +
                                   Format(" unit at %lld arrives after its decoding time %lld",
                                          u.es_offset, u.dts));
            ++r.late_units;
        }
}

}  // namespace

StreamCheck CheckStream(const std::vector<uint8_t>& d) {
    StreamCheck r;
    Elementary video, audio;
    double scr = 0, bytes_per_tick = 1;
    int64_t scr_byte = 0, pack = -1;
    size_t i = 0;
    auto arrival = [&](size_t pos) {
        return scr + double(int64_t(pos) - scr_byte) / bytes_per_tick;
    };
    while (i < d.size()) {
        if (!StartCodeAt(d, i)) {
            if (d[i] != 0) {
                r.errors.push_back(Format("no start code at %lld", (long long)i));
                break;
            }
            r.gap_offsets.push_back(int64_t(i++));
            continue;
        }
        const uint8_t code = d[i + 3];
        if (code == 0xBA) {
            const uint8_t* p = d.data() + i;
            int64_t mux_rate;
            size_t size;
            if ((p[4] & 0xC0) == 0x40) {
                r.mpeg2 = true;
                const int64_t base = int64_t(p[4] & 0x38) << 27 | int64_t(p[4] & 0x03) << 28 |
                                     int64_t(p[5]) << 20 | int64_t(p[6] & 0xF8) << 12 |
                                     int64_t(p[6] & 0x03) << 13 | int64_t(p[7]) << 5 | p[8] >> 3;
                const int ext = (p[8] & 0x03) << 7 | p[9] >> 1;
                scr = double(base) + ext / 300.0;
                mux_rate = int64_t(p[10]) << 14 | int64_t(p[11]) << 6 | p[12] >> 2;
                size = 14 + (p[13] & 7);
            } else {
                scr = double(TimeStamp(p + 4));
                mux_rate = int64_t(p[9] & 0x7F) << 15 | int64_t(p[10]) << 7 | p[11] >> 1;
                size = 12;
            }
            scr_byte = int64_t(i) + 8;
            bytes_per_tick = double(mux_rate) * 50.0 / 90000.0;
            if (pack >= 0) r.pack_sizes.push_back(int(int64_t(i) - pack));
            pack = int64_t(i);
            r.pack_offsets.push_back(pack);
            ++r.packs;
            i += size;
            continue;
        }
        if (code == 0xB9) {
            ++r.end_codes;
            r.end_code_offset = int64_t(i);
            i += 4;
            continue;
        }
        if (code < 0xBB || i + 6 > d.size()) {
            r.errors.push_back(Format("unexpected start code %lld at %lld", code, (long long)i));
            break;
        }
        const size_t length = size_t(d[i + 4] << 8 | d[i + 5]);
        const size_t end = i + 6 + length;
        if (end > d.size()) {
            r.errors.push_back(
                Format("packet at %lld runs past the end of the stream", (long long)i));
            break;
        }
        const bool is_video = code >= 0xE0 && code <= 0xEF, is_audio = code >= 0xC0 && code <= 0xDF;
        if (is_video || is_audio) {
            CheckedPacket pk;
            pk.offset = int64_t(i);
            pk.stream_id = code;
            pk.pack_offset = pack;
            Elementary& e = is_video ? video : audio;
            size_t h = i + 6;
            if ((d[h] & 0xC0) == 0x80) {
                const uint8_t flags = d[h + 1];
                const size_t data_end = h + 3 + d[h + 2];
                size_t q = h + 3;
                if (flags & 0x80) {
                    pk.has_pts = true;
                    pk.pts = TimeStamp(&d[q]);
                    q += 5;
                }
                if (flags & 0x40) {
                    pk.has_dts = true;
                    pk.dts = TimeStamp(&d[q]);
                    q += 5;
                }
                q += (flags & 0x20 ? 6 : 0) + (flags & 0x10 ? 3 : 0) + (flags & 0x08 ? 1 : 0) +
                     (flags & 0x04 ? 1 : 0) + (flags & 0x02 ? 2 : 0);
                if (flags & 0x01) {
                    const uint8_t ext = d[q++];
                    q += (ext & 0x80 ? 16 : 0);
                    if (ext & 0x40) q += 1 + d[q];
                    q += (ext & 0x20 ? 2 : 0);
                    if (ext & 0x10)
                        e.buffer_size =
                            int64_t((d[q] & 0x1F) << 8 | d[q + 1]) * (d[q] & 0x20 ? 1024 : 128);
                }
                h = data_end;
            } else {
                while (d[h] == 0xFF) ++h;
                if ((d[h] & 0xC0) == 0x40) {
                    e.buffer_size =
                        int64_t((d[h] & 0x1F) << 8 | d[h + 1]) * (d[h] & 0x20 ? 1024 : 128);
                    h += 2;
                }
                if ((d[h] & 0xF0) == 0x20) {
                    pk.has_pts = true;
                    pk.pts = TimeStamp(&d[h]);
                    h += 5;
                } else if ((d[h] & 0xF0) == 0x30) {
                    pk.has_pts = pk.has_dts = true;
                    pk.pts = TimeStamp(&d[h]);
                    pk.dts = TimeStamp(&d[h + 5]);
                    h += 10;
                } else if (d[h] == 0x0F) {
                    h += 1;
                } else {
                    r.errors.push_back(Format("bad MPEG-1 packet header at %lld", (long long)i));
                }
            }
            pk.header_size = int(h - i);
            pk.payload_size = int(end - h);
            if (pk.payload_size > 0) {
                const int64_t b = int64_t(e.bytes.size());
                e.bytes.insert(e.bytes.end(), d.begin() + std::ptrdiff_t(h),
                               d.begin() + std::ptrdiff_t(end));
                e.chunks.push_back(
                    {b, int64_t(e.bytes.size()), arrival(h), arrival(end - 1), r.packets.size()});
            }
            r.packets.push_back(pk);
        }
        i = end;
    }
    if (pack >= 0) r.pack_sizes.push_back(int(int64_t(d.size()) - pack));
    if (r.end_codes != 1 || r.end_code_offset + 4 != int64_t(d.size()))
        r.errors.push_back(
            Format("%lld end codes, the last at %lld", r.end_codes, r.end_code_offset));

    std::vector<int64_t> video_starts, audio_starts;
    double video_period = 3003, audio_period = 2160;
    r.video = VideoUnits(video.bytes, &video_starts, &video_period);
    r.audio = AudioUnits(audio.bytes, &audio_starts, &audio_period);
    if (!r.video.empty() && !r.video[0].stamped) r.video[0].dts = 0;
    AssignStamps(r, video, r.video, video_starts, video_period, "video");
    AssignStamps(r, audio, r.audio, audio_starts, audio_period, "audio");
    ReplayBuffer(r, video, r.video, &r.video_overflow, "video");
    ReplayBuffer(r, audio, r.audio, &r.audio_overflow, "audio");
    return r;
}

}  // namespace muxtest
