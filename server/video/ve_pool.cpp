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
constexpr size_t kEntryBytes = align_up(sizeof(ve_picture_entry)) +
                               align_up(VE_ANALYSIS_PLANE_BYTES) + align_up(kStatBytes) +
                               align_up(kContrastBytes) + 4 * kRecordBytes;

// Black picture: room for the largest picture (and a macroblock row past it), 3,584 bytes of the
// same pattern before its first line.
constexpr size_t kBlackLead = 3584;
constexpr size_t kBlackBytes = kBlackLead + size_t(ENGINE_MAX_WIDTH) * 2 * (ENGINE_MAX_HEIGHT + 32);
constexpr size_t kBlackWordRecords = 64;

uint8_t* g_region = nullptr;
uint8_t* g_planes = nullptr;
uint8_t* g_black = nullptr;
uint32_t* g_black_words = nullptr;

void* allocate(size_t bytes) { return ::operator new(bytes, std::align_val_t(kAlign)); }

// The pool's large blocks: zeroed, on large pages where the system gives them (a run touches
// most of the pool at open: one fault per large page instead of one per small page).
uint8_t* allocate_pages(size_t bytes) {
    void* block = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!block) throw std::bad_alloc();
    return static_cast<uint8_t*>(block);
}

// Carves the entries from the region and gives every buffer its initial content; `fresh`: the
// region and the planes are still zero as allocated.
void fill_pool(bool fresh) {
    if (!fresh) std::memset(g_region, 0, kEntryBytes * VE_PICTURE_RING);
    uint8_t* at = g_region;
    auto take = [&at](size_t bytes) {
        uint8_t* p = at;
        at += align_up(bytes);
        return p;
    };
    for (int32_t i = 0; i < VE_PICTURE_RING; ++i) {
        auto* e = new (take(sizeof(ve_picture_entry))) ve_picture_entry{};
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
        // Outside the picture the analysis plane keeps a pattern that makes every candidate
        // reaching into it expensive: in line r, byte k is 255 when k + r / 2 is odd.
        for (int32_t r = 0; r < VE_ANALYSIS_PLANE_BYTES / 256; ++r) {
            for (int32_t k = 0; k < 256; ++k) {
                e->analysis_plane[r * 256 + k] = ((k + r / 2) & 1) ? 255 : 0;
            }
        }
        ve_pool.entries[i] = e;
    }
    if (!fresh) std::memset(g_planes, 0, size_t(VE_RECON_PLANE_BYTES) * VE_PLANE_PAIRS * 2);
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

}  // namespace

void* ve_allocate_zeroed(size_t bytes) {
    void* block = std::calloc(1, bytes + kAlign);
    if (!block) throw std::bad_alloc();
    return reinterpret_cast<void*>(align_up(reinterpret_cast<uintptr_t>(block)));
}

void ve_init_picture_pool() {
    if (ve_pool.made) return;
    g_region = allocate_pages(kEntryBytes * VE_PICTURE_RING);
    g_planes = allocate_pages(size_t(VE_RECON_PLANE_BYTES) * VE_PLANE_PAIRS * 2);
    g_black = static_cast<uint8_t*>(allocate(kBlackBytes));
    g_black_words = static_cast<uint32_t*>(allocate(kBlackWordRecords * 16));
    // The coder's state and the black picture are written at every open, page by page: backed in
    // one call each instead of one fault per page.
    PrefaultPages(&ve_core, sizeof(ve_core));
    PrefaultPages(g_black, kBlackBytes);
    fill_pool(true);
    ve_pool.made = 1;
}

uint8_t* ve_black_picture_line0() {
    ve_init_picture_pool();
    return ve_pool.black_picture;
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
