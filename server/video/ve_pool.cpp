// The picture pool: 64 picture entries with their buffers, the reconstruction planes and the
// black picture, made once per process (see ve_core.h).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ve_core.h"
#include "platform/kernel.h"
#include "ve_driver.h"

ve_picture_pool ve_pool;

namespace {

constexpr size_t kAlign = 128;
constexpr size_t align_up(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

constexpr size_t kListBytes = sizeof(int32_t) * VE_LIST_ENTRIES;                // 11,272
constexpr size_t kVectorBytes = sizeof(ve_vector_entry) * VE_MAX_MBS;           // 35,840
constexpr size_t kCandidateBytes = sizeof(ve_me_candidate) * VE_GRID_ELEMENTS;  // 22,528
constexpr size_t kStatBytes = sizeof(ve_mb_stat) * VE_MB_STAT_ENTRIES;          // 17,928
constexpr size_t kContrastBytes = sizeof(int16_t) * VE_MB_STAT_ENTRIES;         // 4,482
static_assert(kListBytes == 11272 && kVectorBytes == 35840 && kCandidateBytes == 22528);
static_assert(kStatBytes == 17928 && kContrastBytes == 4482);

constexpr size_t kRecordBytes =
    3 * align_up(kListBytes) + align_up(kVectorBytes) + 3 * align_up(kCandidateBytes);
// An entry's buffers: the analysis plane, the statistics and the four motion-search records.
constexpr size_t kEntryBufferBytes = align_up(VE_ANALYSIS_PLANE_BYTES) + align_up(kStatBytes) +
                                     align_up(kContrastBytes) + 4 * kRecordBytes;
// The entries' headers come first, together: an open resets them all without touching the
// buffers of entries that a run never takes.
constexpr size_t kHeaderBytes = VE_PICTURE_RING * align_up(sizeof(ve_picture_entry));
constexpr size_t kRegionBytes = kHeaderBytes + VE_PICTURE_RING * kEntryBufferBytes;

// Black picture: room for the largest picture (and a macroblock row past it), 3,584 bytes of the
// same pattern before its first line. It follows the reconstruction planes in their block.
constexpr size_t kBlackLead = 3584;
constexpr size_t kBlackBytes = kBlackLead + size_t(ENGINE_MAX_WIDTH) * 2 * (ENGINE_MAX_HEIGHT + 32);
constexpr size_t kBlackWordRecords = 64;
constexpr size_t kPlaneBytes = size_t(VE_RECON_PLANE_BYTES) * VE_PLANE_PAIRS * 2;

uint8_t* g_region = nullptr;
uint8_t* g_planes = nullptr;
uint8_t* g_black = nullptr;
uint32_t* g_black_words = nullptr;

// Per entry: whether its buffers hold their initial content (laid on its first take, not at
// start: a short run leaves the buffers of the entries it never takes untouched), whether they
// are still zero as allocated, and the open whose reset they have had.
bool g_laid[VE_PICTURE_RING] = {};
bool g_zero[VE_PICTURE_RING] = {};
uint32_t g_reset_open[VE_PICTURE_RING] = {};
uint32_t g_open = 0;  // opens since the pool was made or reset

// The size from which VirtualAlloc gives a block on large pages.
constexpr size_t kLargeBlockBytes = size_t{2} << 20;

void* allocate(size_t bytes) { return ::operator new(bytes, std::align_val_t(kAlign)); }

// The pool's large blocks: zeroed, on large pages where the system gives them (one fault per
// large page instead of one per small page).
uint8_t* allocate_pages(size_t bytes) {
    void* block = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!block) throw std::bad_alloc();
    return static_cast<uint8_t*>(block);
}

uint8_t* entry_buffers(int32_t i) {
    return g_region + kHeaderBytes + kEntryBufferBytes * size_t(i);
}

// Carves the entries from the region: the headers are written, the buffers are left for the
// first take. `fresh`: the region and the planes are still zero as allocated.
void fill_pool(bool fresh) {
    if (!fresh) std::memset(g_region, 0, kHeaderBytes);
    for (int32_t i = 0; i < VE_PICTURE_RING; ++i) {
        auto* e =
            new (g_region + align_up(sizeof(ve_picture_entry)) * size_t(i)) ve_picture_entry{};
        uint8_t* at = entry_buffers(i);
        auto take = [&at](size_t bytes) {
            uint8_t* p = at;
            at += align_up(bytes);
            return p;
        };
        e->picture_number = -1;
        e->analysis_plane = take(VE_ANALYSIS_PLANE_BYTES);
        e->mb_stats = reinterpret_cast<ve_mb_stat*>(take(kStatBytes));
        e->field_contrast = reinterpret_cast<int16_t*>(take(kContrastBytes));
        for (ve_me_record& r : e->records) {
            r.scan_list = reinterpret_cast<int32_t*>(take(kListBytes));
            r.odd_list = reinterpret_cast<int32_t*>(take(kListBytes));
            r.even_list = reinterpret_cast<int32_t*>(take(kListBytes));
            r.vectors = reinterpret_cast<ve_vector_entry*>(take(kVectorBytes));
            r.top = reinterpret_cast<ve_me_candidate*>(take(kCandidateBytes));
            r.bottom = reinterpret_cast<ve_me_candidate*>(take(kCandidateBytes));
            r.frame = reinterpret_cast<ve_me_candidate*>(take(kCandidateBytes));
            r.list_length = -1;
            r.f_code_x = r.f_code_y = -1;
        }
        e->f_code[0][0] = e->f_code[0][1] = e->f_code[1][0] = e->f_code[1][1] = -1;
        ve_pool.entries[i] = e;
        g_laid[i] = false;
        g_zero[i] = fresh;
        g_reset_open[i] = 0;
    }
    g_open = 0;
    if (!fresh) std::memset(g_planes, 0, kPlaneBytes);
    for (int32_t i = 0; i < VE_PLANE_PAIRS * 2; ++i) {
        ve_pool.recon_planes[i] = g_planes + size_t(VE_RECON_PLANE_BYTES) * i;
    }
    for (size_t i = 0; i < kBlackBytes; i += 4) {
        g_black[i] = 0x10;
        g_black[i + 1] = 0x80;
        g_black[i + 2] = 0x10;
        g_black[i + 3] = 0x80;
    }
    for (size_t i = 0; i < kBlackWordRecords * 4; ++i) g_black_words[i] = 0x80108010u;
    ve_pool.black_picture = g_black + kBlackLead;
    ve_pool.black_words = g_black_words;
}

// The initial content of an entry's buffers. Outside the picture the analysis plane keeps a
// pattern that makes every candidate reaching into it expensive: in line r, byte k is 255 when
// k + r / 2 is odd (two kinds of line, copied).
void lay_entry(int32_t i) {
    if (!g_zero[i]) std::memset(entry_buffers(i), 0, kEntryBufferBytes);
    uint8_t lines[2][256];
    for (int32_t phase = 0; phase < 2; ++phase) {
        for (int32_t k = 0; k < 256; ++k) lines[phase][k] = ((k + phase) & 1) ? 255 : 0;
    }
    uint8_t* plane = ve_pool.entries[i]->analysis_plane;
    for (int32_t r = 0; r < VE_ANALYSIS_PLANE_BYTES / 256; ++r) {
        std::memcpy(plane + r * 256, lines[(r / 2) & 1], 256);
    }
    g_laid[i] = true;
    g_zero[i] = false;
}

// The candidate grids as every open leaves them: every element at its own position (the bottom
// field's one line lower), cost 0. Made once, copied into each record.
struct InitialGrids {
    ve_me_candidate own[VE_GRID_ELEMENTS];
    ve_me_candidate below[VE_GRID_ELEMENTS];
    InitialGrids() {
        for (int32_t gr = 0; gr < VE_GRID_ROWS; ++gr) {
            for (int32_t gc = 0; gc < VE_GRID_COLUMNS; ++gc) {
                const int32_t el = gr * VE_GRID_COLUMNS + gc;
                const uint16_t position = uint16_t(0x2020 + (gr - 2) * 1024 + (gc - 4) * 4);
                own[el] = {position, 0, position, 0};
                const uint16_t lower = uint16_t(position + 256);
                below[el] = {lower, 0, lower, 0};
            }
        }
    }
};

// The motion-search state every open gives an entry: cleared statistics and vectors, and the
// initial candidate grids.
void reset_entry_buffers(ve_picture_entry* e) {
    static const InitialGrids grids;
    std::memset(e->mb_stats, 0, sizeof(ve_mb_stat) * VE_MB_STAT_ENTRIES);
    for (ve_me_record& r : e->records) {
        std::memset(r.vectors, 0, sizeof(ve_vector_entry) * VE_MAX_MBS);
        std::memcpy(r.top, grids.own, sizeof(grids.own));
        std::memcpy(r.frame, grids.own, sizeof(grids.own));
        std::memcpy(r.bottom, grids.below, sizeof(grids.below));
    }
}

}  // namespace

void* ve_allocate_zeroed(size_t bytes) {
    // A buffer of large pages or more starts on one (aligned past 128 bytes): its first part,
    // where every use starts, is not left to small pages.
    if (bytes >= kLargeBlockBytes) return allocate_pages(bytes);
    void* block = std::calloc(1, bytes + kAlign);
    if (!block) throw std::bad_alloc();
    return reinterpret_cast<void*>(align_up(reinterpret_cast<uintptr_t>(block)));
}

void ve_init_picture_pool() {
    if (ve_pool.made) return;
    g_region = allocate_pages(kRegionBytes);
    g_planes = allocate_pages(kPlaneBytes + align_up(kBlackBytes));
    g_black = g_planes + kPlaneBytes;
    g_black_words = static_cast<uint32_t*>(allocate(kBlackWordRecords * 16));
    // The coder's state is written at every open, page by page: backed in one call instead of
    // one fault per page.
    PrefaultPages(&ve_core, sizeof(ve_core));
    fill_pool(true);
    ve_pool.made = 1;
}

uint8_t* ve_black_picture_line0() {
    ve_init_picture_pool();
    return ve_pool.black_picture;
}

void ve_reset_picture_entries() {
    ++g_open;
    for (ve_picture_entry* e : ve_pool.entries) {
        e->picture_number = -1;
        e->ready[0] = e->ready[1] = 0;
        for (ve_me_record& r : e->records) {
            r.skip = 0;
            r.list_length = -1;
            r.f_code_x = r.f_code_y = -1;
        }
    }
}

ve_picture_entry* ve_take_picture_entry(int32_t picture_number) {
    const int32_t i = picture_number & (VE_PICTURE_RING - 1);
    ve_picture_entry* e = ve_pool.entries[i];
    if (!g_laid[i]) lay_entry(i);
    if (g_reset_open[i] != g_open) {
        reset_entry_buffers(e);
        g_reset_open[i] = g_open;
    }
    return e;
}

ve_picture_entry* ve_find_picture(int32_t picture_number) {
    if (picture_number < 0 || !ve_pool.made) return nullptr;
    ve_picture_entry* e = ve_pool.entries[picture_number & (VE_PICTURE_RING - 1)];
    if (e->picture_number != picture_number || !e->ready[0] || !e->ready[1]) return nullptr;
    return e;
}

void ve_reset_core() {
    std::memset(static_cast<void*>(&ve_core), 0, sizeof(ve_core));
    if (ve_pool.made) fill_pool(false);
    ve_driver.use_sse2 = 0;
    ve_driver_reset();
}
