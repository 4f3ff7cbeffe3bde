// The Layer II encoder: set-up, padding, scalefactors and scfsi, bit allocation with the
// joint-stereo bound, quantisation, CRC and the frame writer.
#include "ae_layer2.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

struct Encoder {
    ae_mpa_params params;
    int32_t channels = 2;
    int32_t slots = 0;
    long double fraction = 0;
    long double lag = 0;
    int32_t frame_bits = 0;
    int32_t padding = 0;
    const ae_alloc_table* table = nullptr;
    int32_t sblimit = 0, coded = 0;
    int32_t nbal_below[AE_SUBBANDS + 1] = {};  // allocation-field bits of subbands 0 .. sb-1
    int32_t header_mode = 0, mode_extension = 0, bound = AE_SUBBANDS;
    int32_t unused_bits = 0;
    int32_t frames_coded = 0;       // frames of the pass so far
    int32_t first_header_mode = 0;  // header mode of the pass's first frame
    const ae_filterbank_set* kernels = nullptr;
    const ae_filterbank_tables* filter_tables = nullptr;

    int16_t pcm[2][AE_FRAME_SAMPLES] = {};
    alignas(16) float input[2][AE_FILTER_INPUT] = {};
    alignas(16) ae_subband_frame subbands[2] = {};
    alignas(16) ae_subband_frame average = {};  // (left + right) / 2 of the shared subbands
    int8_t scalefactor[2][AE_SUBBANDS][3] = {};
    int8_t average_scalefactor[AE_SUBBANDS][3] = {};
    int8_t scfsi[2][AE_SUBBANDS] = {};
    int8_t allocation[2][AE_SUBBANDS] = {};
    float level[2][AE_SUBBANDS] = {};
};

Encoder g_enc;
ae_mpa_view g_view;

void set_text(char* text, const char* format, int32_t a, const char* b = nullptr) {
    if (text == nullptr) return;
    if (b != nullptr)
        std::snprintf(text, AE_TEXT_SIZE, format, a, b);
    else
        std::snprintf(text, AE_TEXT_SIZE, format, a, 1);
}

const char* bitrate_refused = "MPEG/AUDIO: bitrate %d kbps is not allowed phase %d/layer 2";
const char* sfreq_refused = "MPEG/AUDIO: sampling frequency %d Hz is not allowed phase %d";

// ---------------------------------------------------------------------------------------------
// Set-up.

const ae_alloc_table* ae_mpa_select_alloc_table(int32_t sfreq_index, int32_t rate_per_channel) {
    const int32_t rate = ae_sfreq_table[sfreq_index];
    if (rate_per_channel <= 48) return &ae_alloc_tables[rate == 32000 ? AE_ALLOC_D : AE_ALLOC_C];
    if (rate == 48000 || rate_per_channel <= 80) return &ae_alloc_tables[AE_ALLOC_A];
    return &ae_alloc_tables[AE_ALLOC_B];
}

uint32_t ae_mpa_build_header(const Encoder& e, int32_t padding, int32_t mode, int32_t extension) {
    const ae_mpa_params& p = e.params;
    uint32_t h = 0xFFFu << 20;
    h |= 1u << 19;                                    // ID: MPEG-1
    h |= 2u << 17;                                    // layer '10': Layer II
    h |= static_cast<uint32_t>(p.crc ? 0 : 1) << 16;  // protection_bit
    h |= static_cast<uint32_t>(p.bitrate_index) << 12;
    h |= static_cast<uint32_t>(p.sfreq_index) << 10;
    h |= static_cast<uint32_t>(padding) << 9;  // private bit 8 stays 0
    h |= static_cast<uint32_t>(mode) << 6;
    h |= static_cast<uint32_t>(extension) << 4;  // copyright, original, emphasis 0
    return h;
}

// ---------------------------------------------------------------------------------------------
// Bit writer over 32-bit words, first bit in the most significant position.

class BitWriter {
  public:
    explicit BitWriter(uint32_t* dest) : dest_(dest) {}
    void put(uint32_t value, int32_t bits) {
        acc_ = (acc_ << bits) | (value & ((uint64_t{1} << bits) - 1));
        fill_ += bits;
        if (fill_ >= 32) {
            fill_ -= 32;
            *dest_++ = static_cast<uint32_t>(acc_ >> fill_);
        }
        written_ += bits;
    }
    int32_t written() const { return written_; }
    // Zero bits up to `total` bits, then out to the word boundary.
    void pad_to(int32_t total) {
        while (written_ + 32 <= total) put(0, 32);
        if (written_ < total) put(0, total - written_);
        if (fill_ > 0) put(0, 32 - fill_);
    }

  private:
    uint32_t* dest_;
    uint64_t acc_ = 0;
    int32_t fill_ = 0;
    int32_t written_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Bit allocation.

struct AllocEntry {
    float priority;
    float level;
    int8_t subband;
    int8_t channel;  // 0, 1, or 2 for a subband shared by both channels
};

class AllocHeap {
  public:
    void push(const AllocEntry& e) {
        int32_t i = size_++;
        items_[i] = e;
        while (i > 0) {
            const int32_t parent = (i - 1) / 2;
            if (!(items_[i].priority > items_[parent].priority)) break;
            std::swap(items_[i], items_[parent]);
            i = parent;
        }
    }
    bool empty() const { return size_ == 0; }
    AllocEntry& top() { return items_[0]; }
    void sink_top() {
        int32_t i = 0;
        for (;;) {
            int32_t child = 2 * i + 1;
            if (child >= size_) break;
            if (child + 1 < size_ && items_[child + 1].priority > items_[child].priority) ++child;
            if (items_[i].priority > items_[child].priority) break;
            std::swap(items_[i], items_[child]);
            i = child;
        }
    }
    void pop() {
        items_[0] = items_[--size_];
        sink_top();
    }

  private:
    AllocEntry items_[2 * AE_SUBBANDS];
    int32_t size_ = 0;
};

int32_t class_bits(const ae_alloc_row& row, int32_t allocation) {
    return ae_quant_classes[row.classes[allocation]].frame_bits;
}

int32_t scfsi_bits(const Encoder& e, int32_t sb, int32_t channel) {
    if (channel < 2) return ae_scalefactor_bits[e.scfsi[channel][sb]];
    return ae_scalefactor_bits[e.scfsi[0][sb]] + ae_scalefactor_bits[e.scfsi[1][sb]];
}

// Greedy allocation: the entry with the highest estimated noise gets the next step.
int32_t allocate_bits(Encoder& e, int32_t available) {
    std::memset(e.allocation, 0, sizeof e.allocation);
    AllocHeap heap;
    for (int32_t sb = 0; sb < e.coded; ++sb) {
        if (sb >= e.bound) {
            const float level = std::max(e.level[0][sb], e.level[1][sb]);
            heap.push({level, level, static_cast<int8_t>(sb), 2});
        } else {
            for (int32_t ch = 0; ch < e.channels; ++ch)
                heap.push({e.level[ch][sb], e.level[ch][sb], static_cast<int8_t>(sb),
                           static_cast<int8_t>(ch)});
        }
    }
    while (!heap.empty()) {
        AllocEntry& top = heap.top();
        const ae_alloc_row& row = e.table->rows[top.subband];
        const int32_t ch = top.channel == 2 ? 0 : top.channel;
        const int32_t k = e.allocation[ch][top.subband];
        const int32_t cost = k == 0 ? scfsi_bits(e, top.subband, top.channel) + class_bits(row, 1)
                                    : class_bits(row, k + 1) - class_bits(row, k);
        if (available - cost < 0) {
            heap.pop();
            continue;
        }
        available -= cost;
        e.allocation[ch][top.subband] = static_cast<int8_t>(k + 1);
        if (top.channel == 2) e.allocation[1][top.subband] = static_cast<int8_t>(k + 1);
        if (k + 1 < (1 << row.nbal) - 1) {
            top.priority = top.level - ae_quant_classes[row.classes[k + 1]].snr;
            heap.sink_top();
        } else {
            heap.pop();
        }
    }
    return available;
}

// Bits a channel's subband needs to be heard at all: its scalefactors and the first class step,
// for a subband whose level is above 0. The bound is lowered only as far as the frame's bits
// cannot give every such subband of both channels its first step. A need measured by the class
// whose ratio reaches the level would ask for noise at the 16-bit floor, several times what a
// frame holds, and would share every frame of music from subband 4 up even at 224 kbit/s.
int32_t subband_need(const Encoder& e, int32_t sb, int32_t ch) {
    if (!(e.level[ch][sb] > 0)) return 0;
    return ae_scalefactor_bits[e.scfsi[ch][sb]] + class_bits(e.table->rows[sb], 1);
}

// Chooses plain stereo or the joint-stereo bound; returns the bits left for the allocation.
int32_t ae_mpa_choose_bound(Encoder& e, int32_t available) {
    const int32_t all_fields = e.nbal_below[e.sblimit];
    int32_t need[2][AE_SUBBANDS] = {};
    int32_t total = 0;
    for (int32_t sb = 0; sb < e.coded; ++sb)
        for (int32_t ch = 0; ch < 2; ++ch) total += need[ch][sb] = subband_need(e, sb, ch);
    // Players find a stream by two successive frames with the same header mode, so the second
    // frame of a pass keeps the first one's mode whatever its own needs.
    const bool separate_fits = available - all_fields >= total + all_fields;
    const bool follow_first = e.frames_coded == 1;
    if (follow_first ? e.first_header_mode == AE_MODE_STEREO : separate_fits) {
        e.header_mode = AE_MODE_STEREO;
        e.mode_extension = 0;
        e.bound = AE_SUBBANDS;
        return available - 2 * all_fields;
    }
    e.header_mode = AE_MODE_JOINT;
    if (separate_fits) {
        e.bound = 16;
        e.mode_extension = 3;
        return available - all_fields - e.nbal_below[std::min(e.bound, e.sblimit)];
    }
    auto share = [&](int32_t first, int32_t end) {
        for (int32_t sb = first; sb < std::min(end, e.coded); ++sb) {
            if (need[0][sb] == 0 && need[1][sb] == 0) continue;
            total -= std::min(need[0][sb], need[1][sb]);
            for (int32_t ch = 0; ch < 2; ++ch)
                if (need[ch][sb] == 0) total += ae_scalefactor_bits[e.scfsi[ch][sb]];
        }
    };
    struct Candidate {
        int32_t bound, extension, first, end;
        bool usable;
    };
    const Candidate candidates[] = {{16, 3, 16, AE_SUBBANDS, e.coded >= 16},
                                    {12, 2, 12, 16, e.coded > 11},
                                    {8, 1, 8, 12, e.coded >= 8}};
    e.bound = 4;
    e.mode_extension = 0;
    for (const Candidate& c : candidates) {
        if (!c.usable) continue;
        share(c.first, c.end);
        if (available - all_fields >= total + e.nbal_below[std::min(c.bound, e.sblimit)]) {
            e.bound = c.bound;
            e.mode_extension = c.extension;
            break;
        }
    }
    return available - all_fields - e.nbal_below[std::min(e.bound, e.sblimit)];
}

// ---------------------------------------------------------------------------------------------
// Quantisation and packing.

void put_samples(BitWriter& w, const float* x, int32_t scalefactor, const ae_quant_class& q) {
    const float reciprocal = ae_sf.reciprocal[scalefactor];
    uint32_t code[3];
    for (int i = 0; i < 3; ++i) {
        const float v = x[i] * reciprocal * q.half_levels + q.half_levels;
        int32_t c = static_cast<int32_t>(v);  // truncation; v is never below 0 but for rounding
        code[i] = static_cast<uint32_t>(std::clamp(c, 0, q.levels - 1));
    }
    if (q.grouped) {
        const uint32_t l = static_cast<uint32_t>(q.levels);
        w.put(code[0] + l * (code[1] + l * code[2]), q.bits);
    } else {
        for (uint32_t c : code) w.put(c, q.bits);
    }
}

// CRC over the fields it covers, fed in stream order.
struct CrcSink {
    uint32_t crc = 0xFFFF;
    void put(uint32_t value, int32_t bits) { crc = ae_mpa_crc_update(crc, value, bits); }
};

// The allocation fields and the scfsi of every allocated subband and channel.
template <class Sink>
void put_side_info(const Encoder& e, Sink& out) {
    for (int32_t sb = 0; sb < e.sblimit; ++sb) {
        const int32_t nbal = e.table->rows[sb].nbal;
        const int32_t fields = sb < e.bound ? e.channels : 1;
        for (int32_t ch = 0; ch < fields; ++ch)
            out.put(sb < e.coded ? static_cast<uint32_t>(e.allocation[ch][sb]) : 0, nbal);
    }
    for (int32_t sb = 0; sb < e.coded; ++sb)
        for (int32_t ch = 0; ch < e.channels; ++ch)
            if (e.allocation[ch][sb] != 0) out.put(static_cast<uint32_t>(e.scfsi[ch][sb]), 2);
}

void ae_mpa_pack(Encoder& e, uint32_t* dest) {
    BitWriter w(dest);
    const uint32_t header = ae_mpa_build_header(e, e.padding, e.header_mode, e.mode_extension);
    w.put(header, 32);
    if (e.params.crc) {
        CrcSink crc;
        crc.put(header & 0xFFFF, 16);
        put_side_info(e, crc);
        w.put(crc.crc, 16);
    }
    put_side_info(e, w);
    const int32_t nch = e.channels;
    for (int32_t sb = 0; sb < e.coded; ++sb)
        for (int32_t ch = 0; ch < nch; ++ch) {
            if (e.allocation[ch][sb] == 0) continue;
            const int8_t* s = e.scalefactor[ch][sb];
            switch (e.scfsi[ch][sb]) {
                case 0:
                    w.put(s[0], 6), w.put(s[1], 6), w.put(s[2], 6);
                    break;
                case 1:
                case 3:
                    w.put(s[0], 6), w.put(s[2], 6);
                    break;
                default:
                    w.put(s[0], 6);
                    break;
            }
        }

    for (int32_t granule = 0; granule < 12; ++granule) {
        const int32_t part = granule / 4, first = 3 * (granule % 4);
        for (int32_t sb = 0; sb < e.coded; ++sb) {
            const ae_alloc_row& row = e.table->rows[sb];
            if (sb >= e.bound) {
                if (e.allocation[0][sb] != 0)
                    put_samples(w, &e.average[part][sb][first], e.average_scalefactor[sb][part],
                                ae_quant_classes[row.classes[e.allocation[0][sb]]]);
                continue;
            }
            for (int32_t ch = 0; ch < nch; ++ch)
                if (e.allocation[ch][sb] != 0)
                    put_samples(w, &e.subbands[ch][part][sb][first], e.scalefactor[ch][sb][part],
                                ae_quant_classes[row.classes[e.allocation[ch][sb]]]);
        }
    }
    w.pad_to(e.frame_bits);
}

// ---------------------------------------------------------------------------------------------
// One frame.

void ae_mpa_filter_channel(Encoder& e, int32_t ch) {
    float* in = e.input[ch];
    for (int32_t n = 0; n < AE_FRAME_SAMPLES; ++n) in[AE_HISTORY + n] = e.pcm[ch][n];
    e.kernels->analyse_frame(*e.filter_tables, in, e.subbands[ch]);
    std::memmove(in, in + AE_FRAME_SAMPLES, AE_HISTORY * sizeof(float));
}

void find_scalefactors(Encoder& e, int32_t ch) {
    for (int32_t part = 0; part < AE_PARTS; ++part)
        ae_mpa_scale_factors(&e.subbands[ch][part][0][0], &e.scalefactor[ch][0][part], e.coded, 3);
    for (int32_t sb = 0; sb < e.coded; ++sb) {
        e.scfsi[ch][sb] = static_cast<int8_t>(ae_mpa_scfsi(e.scalefactor[ch][sb]));
        const int8_t* s = e.scalefactor[ch][sb];
        e.level[ch][sb] = ae_sf.level[std::min({s[0], s[1], s[2]})];
    }
}

void average_shared_subbands(Encoder& e) {
    for (int32_t part = 0; part < AE_PARTS; ++part) {
        for (int32_t sb = e.bound; sb < e.coded; ++sb)
            for (int32_t i = 0; i < AE_PART_SAMPLES; ++i)
                e.average[part][sb][i] =
                    (e.subbands[0][part][sb][i] + e.subbands[1][part][sb][i]) * 0.5f;
        if (e.bound < e.coded)
            ae_mpa_scale_factors(&e.average[part][e.bound][0],
                                 &e.average_scalefactor[e.bound][part], e.coded - e.bound, 3);
    }
}

void encode_frame(Encoder& e, uint32_t* dest) {
    for (int32_t ch = 0; ch < e.channels; ++ch) {
        ae_mpa_filter_channel(e, ch);
        find_scalefactors(e, ch);
    }
    int32_t available = e.frame_bits - 32 - (e.params.crc ? 16 : 0);
    e.header_mode = e.params.mode;
    e.mode_extension = 0;
    e.bound = AE_SUBBANDS;
    if (e.params.mode == AE_MODE_JOINT) {
        available = ae_mpa_choose_bound(e, available);
        average_shared_subbands(e);
    } else {
        available -= e.channels * e.nbal_below[e.sblimit];
    }
    e.unused_bits = allocate_bits(e, available);
    ae_mpa_pack(e, dest);
    if (e.frames_coded++ == 0) e.first_header_mode = e.header_mode;
}

int32_t ae_mpa_padding(Encoder& e) {
    e.frame_bits = e.slots * 8;
    e.padding = 0;
    if (e.fraction != 0) {
        if (e.lag > e.fraction - 1) {
            e.lag -= e.fraction;
        } else {
            e.padding = 1;
            e.frame_bits += 8;
            e.lag += 1 - e.fraction;
        }
    }
    return e.frame_bits / 8;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public entry points.

int32_t ae_bitrate_index(int32_t version, int32_t layer, int32_t kbps) {
    if (version != 1 || layer != 2) return -1;
    for (int32_t i = 0; i < 15; ++i)
        if (ae_bitrate_table[i] == kbps) return i;
    return -1;
}

int32_t ae_sfreq_index(int32_t version, int32_t rate) {
    if (version != 1) return -1;
    for (int32_t i = 0; i < 4; ++i)
        if (ae_sfreq_table[i] == rate) return i;
    return -1;
}

int32_t ae_mpa_header_mode(int32_t mpg_mode) {
    static const int32_t modes[4] = {AE_MODE_SINGLE, AE_MODE_STEREO, AE_MODE_JOINT, AE_MODE_DUAL};
    return mpg_mode >= 0 && mpg_mode < 4 ? modes[mpg_mode] : -1;
}

bool ae_mpa_bitrate_allowed(int32_t header_mode, int32_t kbps) {
    if (ae_bitrate_index(1, 2, kbps) <= 0 || header_mode < 0 || header_mode > 3) return false;
    if (header_mode == AE_MODE_SINGLE) return kbps <= 192;
    return kbps == 64 || kbps >= 96;
}

bool ae_mpa_params_allowed(int32_t mpg_mode, int32_t kbps) {
    return ae_mpa_bitrate_allowed(ae_mpa_header_mode(mpg_mode), kbps);
}

int32_t ae_mpa_reset(char* text, const ae_mpa_params& params) {
    Encoder& e = g_enc;
    const bool rate_known = params.bitrate_index >= 1 && params.bitrate_index <= 14;
    const int32_t kbps = rate_known ? ae_bitrate_table[params.bitrate_index] : 0;
    if (params.version != 1 || params.layer != 2) {
        set_text(text, "MPEG/AUDIO: only MPEG-1 Layer II is coded (ID %d, layer %d)",
                 params.version);
        return -1;
    }
    if (!rate_known) {
        set_text(text, bitrate_refused, kbps);
        return -1;
    }
    if (params.sfreq_index < 0 || params.sfreq_index > 2) {
        set_text(text, sfreq_refused, 0);
        return -1;
    }
    if (!ae_mpa_bitrate_allowed(params.mode, kbps)) {
        set_text(text, "MPEG/AUDIO: bitrate %d kbps is not allowed with %s/layer 2", kbps,
                 params.mode == AE_MODE_SINGLE ? "a single channel" : "two channels");
        return -1;
    }
    e = Encoder{};
    e.params = params;
    ae_init_tables();
    e.kernels = ae_select_filterbank_set(params.usesse2);
    e.filter_tables = &ae_filterbank_tables_get();
    e.channels = params.mode == AE_MODE_SINGLE ? 1 : 2;
    const int32_t rate = ae_sfreq_table[params.sfreq_index];
    e.slots = kbps * 144000 / rate;
    e.fraction = static_cast<long double>(kbps) * 144000 / rate - e.slots;
    e.lag = -e.fraction;
    e.table = ae_mpa_select_alloc_table(params.sfreq_index, kbps / e.channels);
    e.sblimit = e.table->sblimit;
    e.coded = std::min(e.sblimit, AE_MAX_CODED_SUBBANDS);
    for (int32_t sb = 0; sb < AE_SUBBANDS; ++sb)
        e.nbal_below[sb + 1] = e.nbal_below[sb] + (sb < e.sblimit ? e.table->rows[sb].nbal : 0);
    e.header_mode = params.mode;
    return 0;
}

int32_t ae_mpa_setup(char* text, int32_t mpg_mode, int32_t kbps, int32_t rate, int32_t crc,
                     int32_t usesse2) {
    ae_mpa_params p;
    p.mode = ae_mpa_header_mode(mpg_mode);
    p.crc = crc != 0 ? 1 : 0;
    p.usesse2 = usesse2;
    p.bitrate_index = ae_bitrate_index(1, 2, kbps);
    if (p.bitrate_index <= 0) {
        set_text(text, bitrate_refused, kbps);
        return -1;
    }
    p.sfreq_index = ae_sfreq_index(1, rate);
    if (p.sfreq_index < 0 || p.sfreq_index > 2) {
        set_text(text, sfreq_refused, rate);
        return -1;
    }
    if (p.mode < 0) {
        set_text(text,
                 "MPEG/AUDIO: audio mode %d is not one of mono, stereo, joint stereo and dual"
                 " channel",
                 mpg_mode);
        return -1;
    }
    return ae_mpa_reset(text, p);
}

int32_t ae_mpa_next_frame_mono(int16_t** buffer) {
    *buffer = g_enc.pcm[0];
    return ae_mpa_padding(g_enc);
}

int32_t ae_mpa_next_frame_stereo(int16_t** left, int16_t** right) {
    *left = g_enc.pcm[0];
    *right = g_enc.pcm[1];
    return ae_mpa_padding(g_enc);
}

void ae_mpa_encode_frame_mono(uint32_t* dest) { encode_frame(g_enc, dest); }
void ae_mpa_encode_frame_stereo(uint32_t* dest) { encode_frame(g_enc, dest); }

void ae_mpa_scale_factors(const float* samples, int8_t* index, int32_t count, int32_t stride) {
    const float* sf = ae_sf.scalefactor;
    for (int32_t g = 0; g < count; ++g, samples += AE_PART_SAMPLES) {
        float peak = 0;
        for (int32_t i = 0; i < AE_PART_SAMPLES; ++i) peak = std::max(peak, std::abs(samples[i]));
        int32_t i = peak < sf[31] ? 62 : 30;
        for (int32_t d = 16; d >= 2; d /= 2)
            if (peak >= sf[i - d + 1]) i -= d;
        if (peak >= sf[i]) i -= 1;
        index[g * stride] = static_cast<int8_t>(std::max(i, 0));
    }
}

int32_t ae_mpa_scfsi(int8_t index[3]) {
    enum Pattern { P123, P122, P133, P113, P111, P222, P333, P444 };
    static const Pattern patterns[5][5] = {{P123, P122, P122, P133, P123},
                                           {P113, P111, P111, P444, P113},
                                           {P111, P111, P111, P333, P113},
                                           {P222, P222, P222, P333, P123},
                                           {P123, P122, P122, P133, P123}};
    auto difference_class = [](int32_t d) {
        return d <= -3 ? 0 : d <= -1 ? 1 : d == 0 ? 2 : d <= 2 ? 3 : 4;
    };
    int8_t& s0 = index[0];
    int8_t& s1 = index[1];
    int8_t& s2 = index[2];
    switch (patterns[difference_class(s0 - s1)][difference_class(s1 - s2)]) {
        case P123:
            return 0;
        case P122:
            s2 = s1;
            return 3;
        case P133:
            s1 = s2;
            return 3;
        case P113:
            s1 = s0;
            return 1;
        case P111:
            s1 = s2 = s0;
            return 2;
        case P222:
            s0 = s2 = s1;
            return 2;
        case P333:
            s0 = s1 = s2;
            return 2;
        case P444:
            s0 = s1 = s2 = std::min(s0, s2);
            return 2;
    }
    return 0;
}

uint32_t ae_mpa_crc_update(uint32_t crc, uint32_t value, int32_t bits) {
    for (int32_t i = bits - 1; i >= 0; --i) {
        const uint32_t bit = (value >> i) & 1u;
        const uint32_t top = (crc >> 15) & 1u;
        crc = (crc << 1) & 0xFFFFu;
        if ((top ^ bit) != 0) crc ^= 0x8005u;
    }
    return crc;
}

int32_t ae_mpa_allocate_bits(int32_t available) {
    g_enc.unused_bits = allocate_bits(g_enc, available);
    return g_enc.unused_bits;
}

const ae_mpa_view& ae_mpa_get_view() {
    const Encoder& e = g_enc;
    g_view = {e.channels,    e.slots,          e.fraction, e.frame_bits,
              e.padding,     e.table,          e.sblimit,  e.coded,
              e.header_mode, e.mode_extension, e.bound,    e.kernels ? e.kernels->name : "",
              e.unused_bits, e.allocation,     e.scfsi,    e.scalefactor,
              e.subbands};
    return g_view;
}
