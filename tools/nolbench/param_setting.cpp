// nolbench's --param: the record's fields by name, from the shared field lists.
#include "param_setting.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "NolParamFields.h"

namespace nolbench {
namespace {

// The forms a field's value takes.
enum class Form { kInt, kByte, kShort, kRegion, kTimeCode, kMatrix };

// Points into one particular record, so it is valid only as long as that record. The form is the
// only trace of the field's type and decides the cast in ApplyParamSetting.
struct FieldRef {
    Form form;
    void* at;
};

// Overload resolution picks the form from the field's declared type, so the table needs no type
// column and a field of a type without an overload does not compile.
FieldRef Ref(int& v) { return {Form::kInt, &v}; }
FieldRef Ref(unsigned char& v) { return {Form::kByte, &v}; }
FieldRef Ref(short& v) { return {Form::kShort, &v}; }
FieldRef Ref(NolRect& v) { return {Form::kRegion, &v}; }
FieldRef Ref(TimeCode& v) { return {Form::kTimeCode, &v}; }
// Binds only to arrays of exactly 64 bytes; v decays to the address of its first element.
FieldRef Ref(unsigned char (&v)[64]) { return {Form::kMatrix, v}; }

// The function finds the field in whatever record it is given, so one constant table serves both
// the form lookup and the writing.
struct FieldRow {
    const char* name;
    FieldRef (*at)(NolParam&);
};

// The comma belongs to the macro because the field lists expand straight into the array
// initializer.
#define NOL_BENCH_FIELD(f) FieldRow{#f, [](NolParam& p) { return Ref(p.f); }},
// The adjacent literals join, so a field f of pic0 is named "pic0.f".
#define NOL_BENCH_PICT_FIELD(f) FieldRow{"pic0." #f, [](NolParam& p) { return Ref(p.pic0.f); }},
// The engine list takes three macros; all three are the same here because Ref already tells the
// types apart. The order of the rows is also the order of the names in ParamFieldNames.
constexpr FieldRow kFields[] = {
    NOL_ENGINE_FIELDS(NOL_BENCH_FIELD, NOL_BENCH_FIELD, NOL_BENCH_FIELD)  //
    NOL_PICT_FIELDS(NOL_BENCH_PICT_FIELD)                                 //
};
#undef NOL_BENCH_FIELD
#undef NOL_BENCH_PICT_FIELD

// The match is exact, including case. The result points into the static table, so it stays valid;
// null means an unknown name.
const FieldRow* FindField(std::string_view name) {
    for (const FieldRow& row : kFields)
        if (name == row.name) return &row;
    return nullptr;
}

// The form of a field's value, read from a record that is never written.
Form FormOf(const FieldRow& row) {
    // A row yields its form only together with an address, so some record is needed; Ref merely
    // takes the address.
    static NolParam probe{};
    return row.at(probe).form;
}

// Whole numbers separated by `sep`, exactly `count` of them.
bool ParseNumbers(const std::string& text, char sep, size_t count, std::vector<long>* out) {
    out->clear();
    size_t at = 0;
    while (true) {
        const size_t end = text.find(sep, at);
        const std::string part = text.substr(at, end == std::string::npos ? end : end - at);
        // Rejects empty text, doubled separators and a trailing one: "1,,2" and "1," both fail.
        if (part.empty()) return false;
        // strtol sets errno on overflow but does not clear it on success, so an old error would
        // otherwise reject a good number.
        errno = 0;
        char* stop = nullptr;
        const long v = std::strtol(part.c_str(), &stop, 10);
        // A leftover character, as in "12x", fails. The int bounds matter where long is wider than
        // int, since ApplyParamSetting narrows the values.
        if (errno || *stop != '\0' || v < INT_MIN || v > INT_MAX) return false;
        out->push_back(v);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    // Checked last, so "5,6" parses as two numbers and then fails for a field that takes one.
    return out->size() == count;
}

bool AllWithin(const std::vector<long>& values, long lo, long hi) {
    for (long v : values)
        if (v < lo || v > hi) return false;
    return true;
}

// Reads a value of one form; false with what the form is.
bool ParseValue(Form form, const std::string& text, std::vector<long>* out, std::string* why) {
    switch (form) {
        case Form::kInt:
            if (ParseNumbers(text, ',', 1, out)) return true;
            *why = "must be a whole number";
            return false;
        case Form::kByte:
            if (ParseNumbers(text, ',', 1, out) && AllWithin(*out, 0, 255)) return true;
            *why = "must be a whole number from 0 to 255";
            return false;
        case Form::kShort:
            if (ParseNumbers(text, ',', 1, out) && AllWithin(*out, SHRT_MIN, SHRT_MAX)) return true;
            *why = "must be a whole number from -32768 to 32767";
            return false;
        case Form::kRegion:
            if (ParseNumbers(text, ',', 4, out)) return true;
            *why = "must be a region X,Y,W,H";
            return false;
        case Form::kTimeCode:
            // Each of the four parts is stored in one byte of the TimeCode, hence the bound of
            // 255.
            if (ParseNumbers(text, ':', 4, out) && AllWithin(*out, 0, 255)) return true;
            *why = "must be a time code HH:MM:SS:FF";
            return false;
        case Form::kMatrix:
            if (ParseNumbers(text, ',', 64, out) && AllWithin(*out, 0, 255)) return true;
            *why = "must be 64 numbers from 0 to 255, row by row, separated by commas";
            return false;
    }
    return false;
}

}  // namespace

// Splits at the first '=' and checks the value against the field's form, so that ApplyParamSetting
// can store it unchecked. On failure out may already hold the name; the reason is prefixed with
// it, as in "NAME must be a whole number".
bool ParseParamSetting(const std::string& text, ParamSetting* out, std::string* why) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) {
        *why = "must be NAME=VALUE";
        return false;
    }
    out->name = text.substr(0, eq);
    const FieldRow* row = FindField(out->name);
    if (!row) {
        *why = out->name + " is no parameter field (nolbench --help names them)";
        return false;
    }
    std::string reason;
    if (!ParseValue(FormOf(*row), text.substr(eq + 1), &out->values, &reason)) {
        *why = out->name + " " + reason;
        return false;
    }
    return true;
}

// Relies on ParseParamSetting for the count and range of the values: the indexing below is
// unchecked. An unknown name leaves the record as it is.
void ApplyParamSetting(const ParamSetting& s, NolParam* p) {
    const FieldRow* row = FindField(s.name);
    if (!row) return;
    const FieldRef ref = row->at(*p);
    const std::vector<long>& v = s.values;
    switch (ref.form) {
        case Form::kInt:
            *static_cast<int*>(ref.at) = int(v[0]);
            break;
        case Form::kByte:
            *static_cast<unsigned char*>(ref.at) = static_cast<unsigned char>(v[0]);
            break;
        case Form::kShort:
            *static_cast<short*>(ref.at) = static_cast<short>(v[0]);
            break;
        case Form::kRegion:
            *static_cast<NolRect*>(ref.at) = NolRect{int(v[0]), int(v[1]), int(v[2]), int(v[3])};
            break;
        case Form::kTimeCode: {
            TimeCode& tc = *static_cast<TimeCode*>(ref.at);
            tc.h = static_cast<unsigned char>(v[0]);
            tc.m = static_cast<unsigned char>(v[1]);
            tc.s = static_cast<unsigned char>(v[2]);
            tc.f = static_cast<unsigned char>(v[3]);
            break;
        }
        case Form::kMatrix: {
            auto* m = static_cast<unsigned char*>(ref.at);
            for (size_t i = 0; i < 64; ++i) m[i] = static_cast<unsigned char>(v[i]);
            break;
        }
    }
}

// Wraps the names greedily; width does not count the indent. With width 10, names of 4 and 5
// characters share a line (4 + 1 + 5 = 10) and the next name starts a new one. A name longer than
// width gets a line to itself.
std::string ParamFieldNames(size_t width, const std::string& indent) {
    std::string names, line;
    for (const FieldRow& row : kFields) {
        if (!line.empty() && line.size() + 1 + std::strlen(row.name) > width) {
            names += indent + line + "\n";
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += row.name;
    }
    if (!line.empty()) names += indent + line + "\n";
    return names;
}

}  // namespace nolbench
