// ParamFields.h - the parameter vocabulary: one table of the keyed fields (key, kind, width
// and where the field lives in a job item and in a template record), built from the shared
// field lists of NolParamFields.h, and the orders in which parameter texts, template records
// and encode lists store them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "NolTypes.h"

struct JobItem;
struct TemplateParams;

enum class FieldKind : uint8_t {
    Int32,     // decimal, 32-bit
    TimeCode,  // "hh:mm:ss:ff"
    Text,      // UTF-16 text of `units` units with its NUL
    Matrix,    // 64 bytes, text rows of eight numbers
    Rect,      // four decimal members .x .y .w .h
};

struct ParamField {
    std::string_view name;  // the field's name (its key unless an order below says otherwise)
    FieldKind kind;
    uint16_t units;                  // Text: capacity in UTF-16 units
    void* (*item)(JobItem&);         // the field in a job item
    void* (*tmpl)(TemplateParams&);  // the field in a template record; null when it has none
};

// Every field of the shared lists and the application's own keyed fields.
std::span<const ParamField> ParamFieldTable();
// The table row of a field name; null when there is none.
const ParamField* FindParamField(std::string_view name);

// Where a field lives in a record; null when the record has no such field.
inline void* FieldAddr(JobItem& r, const ParamField& f) { return f.item(r); }
inline void* FieldAddr(TemplateParams& r, const ParamField& f) {
    return f.tmpl ? f.tmpl(r) : nullptr;
}

// A stored key and the field it names, in the order a format stores them.
struct StoredKey {
    std::string_view key;
    const ParamField* field;
};

// The decimal keys of a parameter body, in body order (ve_w ... ae_rate_conv).
std::span<const StoredKey> BodyDecimalKeys();
// The four output enables in body order (xe_file_enable, vi_file_enable, ...).
std::span<const StoredKey> BodyEnableKeys();
// The keys of the job item that only encode lists write, in their order (the rectangles and
// the output and information-file names).
std::span<const StoredKey> EncodeListNameKeys();

// A field of a picture setting (Pict): 8-bit unsigned or 16-bit signed.
struct PictField {
    std::string_view key;
    uint8_t offset;  // in Pict
    uint8_t bytes;   // 1 or 2
};
// The picture-setting fields in stored order (without tc), as "pic0." keys and "[pict]" lines.
std::span<const PictField> PictBodyFields();

// Reading and writing a picture-setting field: 8-bit fields as 0..255, 16-bit ones signed; a
// value keeps its low 8 or 16 bits.
int32_t GetPictField(const Pict& pict, const PictField& f);
void SetPictField(Pict& pict, const PictField& f, int64_t value);
