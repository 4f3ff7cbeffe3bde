// ParamFields.cpp - the field table and the stored orders.
#include "ParamFields.h"

#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "JobItem.h"
#include "NolParamFields.h"

namespace {

// Builds, at compile time, one table of the keyed fields and several ordered lists of keys that
// point into it, then hands them out as spans. The shared field lists expand into rows; each row
// gets its kind from the field's C++ type and small functions that turn a record into the field's
// address. The stored orders name rows by text, so a misspelt key stops the build. Code that reads
// or writes a record takes an order and reaches each value through its row. Picture-setting fields
// are described apart from the table, by offset and width inside Pict.
template <class T>
consteval FieldKind KindOf() {
    if constexpr (std::is_same_v<T, int>)
        return FieldKind::Int32;
    else if constexpr (std::is_same_v<T, TimeCode>)
        return FieldKind::TimeCode;
    else if constexpr (std::is_same_v<T, NolRect>)
        return FieldKind::Rect;
    else if constexpr (std::is_same_v<std::remove_extent_t<T>, char16_t>)
        return FieldKind::Text;
    else {
        // The condition depends on T, so it is judged only when a field reaches this last branch;
        // a field of a new type, such as a 64-bit integer, then stops the build instead of being
        // taken for a matrix.
        static_assert(std::is_same_v<T, unsigned char[64]>, "a field of an unknown kind");
        return FieldKind::Matrix;
    }
}

template <class T, class Access>
constexpr ParamField MakeRow(std::string_view name, Access) {
    // std::extent_v is 0 for a type that is no array, so units is 0 for numbers, timecodes and
    // rectangles; the title gives 128 and a matrix 64.
    ParamField row{name, KindOf<T>(), uint16_t(std::extent_v<T>), nullptr, nullptr};
    row.item = [](JobItem& r) -> void* { return Access{}(r); };
    // A field that the template record lacks, such as vid_file0, leaves tmpl null, which FieldAddr
    // passes on to its caller.
    if constexpr (std::is_invocable_v<Access, TemplateParams&>)
        row.tmpl = [](TemplateParams& r) -> void* { return Access{}(r); };
    return row;
}

// The spelled-out return type puts &r.f into the lambda's signature. For a record without the
// field the lambda is then merely not invocable, which MakeRow can test; with a deduced type the
// same expression would be a compile error in the body.
#define NOL_FIELD_ROW(f)                                \
    MakeRow<std::remove_cvref_t<decltype(JobItem::f)>>( \
        #f, [](auto& r) -> decltype(static_cast<void*>(&r.f)) { return &r.f; }),

// Fields of the item that only encode lists carry, beside the shared lists.
#define NOL_ITEM_NAME_FIELDS(F) \
    F(vid_file0) F(vid_file1) F(aud_file) F(vi_filename) F(ve_i32_filename)

// The stored keys below hold pointers to these rows, so the array has to live as long as the
// program.
constexpr auto kTable = std::to_array<ParamField>({
    NOL_ENGINE_FIELDS(NOL_FIELD_ROW, NOL_FIELD_ROW, NOL_FIELD_ROW)  //
    NOL_APP_ITEM_FIELDS(NOL_FIELD_ROW)                              //
    NOL_ITEM_NAME_FIELDS(NOL_FIELD_ROW)                             //
});

#undef NOL_FIELD_ROW
#undef NOL_ITEM_NAME_FIELDS

consteval const ParamField* Field(std::string_view name) {
    for (const ParamField& row : kTable)
        if (row.name == name) return &row;
    throw "a stored key names no field";  // a compile-time error
}

consteval StoredKey Key(std::string_view name) { return StoredKey{name, Field(name)}; }
// For a key whose stored text differs from the field's name: "vi_file" stores vi_filename.
consteval StoredKey Key(std::string_view key, std::string_view name) {
    return StoredKey{key, Field(name)};
}

// WriteBody reads each of these through an int pointer, so only fields of kind Int32 belong here.
// The order is the line order of a written body; the reader finds keys by name and does not depend
// on it.
constexpr StoredKey kBodyDecimalKeys[] = {
    Key("ve_w"),
    Key("ve_h"),
    Key("xe_ref_frm"),
    Key("xe_drop_frame"),
    Key("xe_exec_mode"),
    Key("xe_ps_pkt_siz"),
    Key("ve_ofs_lines"),
    Key("ve_top_first"),
    Key("ve_24p_to_60i"),
    Key("ve_exec_mode"),
    Key("ve_CBR_brate_avg_idx"),
    Key("ve_OPV_brate_min_idx"),
    Key("ve_OPV_brate_max_idx"),
    Key("ve_OPV_q_factor_idx"),
    Key("ve_VBR_brate_avg_idx"),
    Key("ve_VBR_brate_min_idx"),
    Key("ve_VBR_brate_max_idx"),
    Key("ve_VBR_VBR_CBR"),
    Key("ve_P_cnt"),
    Key("ve_B_cnt"),
    Key("ve_GOP_cnt"),
    Key("ve_SEQ_cnt"),
    Key("ve_last_frame_should_be_I"),
    Key("ve_SEQ_END"),
    Key("ve_ASR"),
    Key("ve_DVD"),
    Key("ve_q_scale_type"),
    Key("ve_adjust_q_matrix"),
    Key("ve_closed_GOP_all"),
    Key("ve_fixed_GOP"),
    Key("ve_CBR_fixed_VBV_delay"),
    Key("ve_frate_idx"),
    Key("ve_rate_conv"),
    Key("ve_is_32"),
    Key("ve_i32_pulldown"),
    Key("ve_i32_pulldown_auto_rebuild"),
    Key("ve_i32_pulldown_prg_thres"),
    Key("ve_i32_pulldown_rpt_thres"),
    Key("ve_i32_pulldown_rpt_val_thres"),
    Key("ve_lum_level"),
    Key("ve_deinterlace"),
    Key("ve_interpolation"),
    Key("ve_progressive"),
    Key("ve_mirror"),
    Key("ve_mpeg1"),
    Key("ve_qmat_intra_enabled"),
    Key("ve_qmat_inter_enabled"),
    Key("ve_seq_dpy_ext_custom_config"),
    Key("ve_seq_dpy_ext_enabled"),
    Key("ve_seq_dpy_ext_video_format"),
    Key("ve_seq_dpy_ext_color_description"),
    Key("ve_seq_dpy_ext_color_primaries"),
    Key("ve_seq_dpy_ext_transfer_characteristics"),
    Key("ve_seq_dpy_ext_matrix_coefficients"),
    Key("ve_seq_dpy_ext_display_w"),
    Key("ve_seq_dpy_ext_display_h"),
    Key("ve_VBR_pass"),
    Key("ve_VBR_info_create_always"),
    Key("ve_I32_info_create_always"),
    Key("ve_USCC_room_enabled"),
    Key("ae_exec_mode"),
    Key("ae_extra_video_frames"),
    Key("ae_mpg_mode"),
    Key("ae_mpg_brate_idx"),
    Key("ae_mpg_crc"),
    Key("ae_sample_freq"),
    Key("ae_rate_conv"),
};

// Kept apart from the decimal keys because a written body puts the pic0 lines between the two
// groups.
constexpr StoredKey kBodyEnableKeys[] = {
    Key("xe_file_enable"),
    Key("vi_file_enable"),
    Key("ve_i32_file_enable"),
    Key("ae_file_enable"),
};

constexpr StoredKey kEncodeListNameKeys[] = {
    Key("ve_src_roi"),
    Key("ve_dst_roi"),
    Key("vid_file0"),
    Key("vid_file1"),
    Key("aud_file"),
    Key("vi_file", "vi_filename"),
    Key("i32_file", "ve_i32_filename"),
};

// Offset and size are narrowed to one byte each, so a field listed here has to start within the
// first 256 bytes of Pict.
#define NOL_PICT_ROW(f) PictField{#f, uint8_t(offsetof(Pict, f)), uint8_t(sizeof(Pict::f))},
constexpr PictField kPictBodyFields[] = {
    // clang-format off
    NOL_PICT_ROW(q_char_f) NOL_PICT_ROW(progressive_frame) NOL_PICT_ROW(ALS)
    NOL_PICT_ROW(letter_box) NOL_PICT_ROW(h_filter) NOL_PICT_ROW(h_filter_idx)
    NOL_PICT_ROW(h_filter_idx2) NOL_PICT_ROW(h_filter_strength) NOL_PICT_ROW(h_filter_hpf)
    NOL_PICT_ROW(h_filter_hpf_idx) NOL_PICT_ROW(h_filter_hpf_idx2)
    NOL_PICT_ROW(h_filter_hpf_strength) NOL_PICT_ROW(v_filter) NOL_PICT_ROW(v_filter_val)
    NOL_PICT_ROW(no_move) NOL_PICT_ROW(dither) NOL_PICT_ROW(dither_Y_max)
    NOL_PICT_ROW(dither_C_max) NOL_PICT_ROW(intra_dc_precision_10_max)
    NOL_PICT_ROW(intra_dc_precision_9_max) NOL_PICT_ROW(force_black)
    NOL_PICT_ROW(force_monochrome) NOL_PICT_ROW(fill) NOL_PICT_ROW(fill_Y_val)
    NOL_PICT_ROW(fill_C_val) NOL_PICT_ROW(fill_lines_top) NOL_PICT_ROW(fill_lines_bottom)
    // clang-format on
};
#undef NOL_PICT_ROW

// Every field of a picture setting but its time code (and the reserved bytes) is stored.
#define NOL_COUNT_PICT(f) +1
// The macro expands to 0 +1 +1 ... - 1, where the last term leaves out tc. A field added to the
// shared list but not to the table above stops the build.
static_assert(std::size(kPictBodyFields) == 0 NOL_PICT_FIELDS(NOL_COUNT_PICT) - 1);
#undef NOL_COUNT_PICT

}  // namespace

std::span<const ParamField> ParamFieldTable() { return kTable; }

// The run-time counterpart of Field: a name without a row gives null here instead of a compile
// error.
const ParamField* FindParamField(std::string_view name) {
    for (const ParamField& row : kTable)
        if (row.name == name) return &row;
    return nullptr;
}

std::span<const StoredKey> BodyDecimalKeys() { return kBodyDecimalKeys; }
std::span<const StoredKey> BodyEnableKeys() { return kBodyEnableKeys; }
std::span<const StoredKey> EncodeListNameKeys() { return kEncodeListNameKeys; }
std::span<const PictField> PictBodyFields() { return kPictBodyFields; }

int32_t GetPictField(const Pict& pict, const PictField& f) {
    // The field is reached by byte offset and copied with memcpy, so neither its alignment nor its
    // declared type matters. A byte 0xFF reads as 255, the 16-bit pattern 0xFFFF as -1.
    const auto* p = reinterpret_cast<const unsigned char*>(&pict) + f.offset;
    if (f.bytes == 1) return *p;
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void SetPictField(Pict& pict, const PictField& f, int64_t value) {
    auto* p = reinterpret_cast<unsigned char*>(&pict) + f.offset;
    if (f.bytes == 1) {
        *p = uint8_t(value);
    } else {
        // Going through the unsigned type keeps the low bits without a range check: 300 in an
        // 8-bit field becomes 44, and -1 in a 16-bit field reads back as -1.
        const uint16_t v = uint16_t(value);
        std::memcpy(p, &v, 2);
    }
}
