// libFuzzer target of the pulldown information file: the checks of a file's bytes, every field
// look-up, the time-code search and the rebuild over whatever records the bytes hold. Nothing may
// read outside the bytes, whatever the records claim.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine_diag.h"
#include "i32_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Records are read in place, as from a mapping: give the bytes a mapping's alignment.
    std::vector<uint64_t> storage((size + 7) / 8 + 1);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(storage.data());
    if (size) std::memcpy(bytes, data, size);
    char err[ENGINE_TEXT_SIZE];
    i32_file_view view;
    if (i32_view_parse(err, bytes, size, &view) != 0) return 0;
    for (int32_t i = -1; i <= view.count; ++i) {
        i32_field_info f;
        i32_view_get_field(err, view, i, &f);
    }
    for (int32_t i = 0; i < view.count; i += 7) {
        i32_view_search(view, view.records[i].tc, i);
    }
    static std::unique_ptr<engine_param_block> block = [] {
        auto b = std::make_unique<engine_param_block>();
        std::memset(static_cast<void*>(b.get()), 0, sizeof *b);
        b->xe_TCi_enable = b->xe_TCo_enable = 1;
        b->xe_TCo = TimeCode{0, 0, 0, 2};
        b->chap[0].tc = TimeCode{5, 0, 0, 1};
        return b;
    }();
    static std::vector<engine_i32_entry> table(ENGINE_I32_TABLE_SIZE);
    const float ratio = size > 0 ? float(data[0]) / 200.0f : 0.8f;
    i32_rebuild_phases(err, block.get(), view.records, view.count, table.data(), ratio, 36.0f,
                       81.0f);
    return 0;
}
