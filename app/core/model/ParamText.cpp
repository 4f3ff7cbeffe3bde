// ParamText.cpp - writing and reading parameter text bodies.
#include "ParamText.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "JobItem.h"
#include "ParamFields.h"
#include "ParamTextParse.h"
#include "ValueRanges.h"
#include "TextFile.h"
#include "TraceText.h"
#include "platform/paths.h"
#include "platform/text.h"

// Writes the parameters of a job item as lines of key and value, and reads such lines back into a
// job item or a template, with "=" or a comma as separator. Writing follows the stored key orders.
// Reading looks up the key that starts a line in one sorted table, checks that the reader's scope
// takes it, cuts out the value and stores it by the key's kind. A body ends at the next section
// header or at the end of the input. CheckParamText runs the same look-up and parsing over a text
// in memory without storing anything, and reports the first fault.
TextSyntax SyntaxOfPath(std::string_view path) {
    const size_t dot = path.rfind('.');
    // The npos test has to come first, since substr would throw on a path without a dot. The
    // comparison is exact, so "a.CSV" counts as "=" syntax, as does "x.csv/list", whose last dot
    // starts ".csv/list".
    if (dot != std::string_view::npos && path.substr(dot) == ".csv") return TextSyntax::Comma;
    return TextSyntax::Equals;
}

// ---- Writing ----

namespace {

std::string TcValue(TimeCode tc) {
    char buf[32];
    // Two digits are the least width, not the most: a part of 100 or more is printed in full.
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%02d", tc.h, tc.m, tc.s, tc.f);
    return buf;
}

// The text ends at its first NUL, so the array must hold one; units behind it are not written.
std::string TextValue(const char16_t* text) {
    return TextToUtf8(std::u16string_view(text, u16len(text)));
}

// Both syntaxes share the keys and their order; they differ in the separator and in how the
// numbers of a matrix row are parted.
void WriteBody(const JobItem& item, FILE* f, TextSyntax syntax) {
    const char sep = syntax == TextSyntax::Comma ? ',' : '=';
    auto line = [&](std::string_view key, const std::string& value) {
        std::string text(key);
        text += sep;
        text += value;
        WriteTextLine(f, text);
    };
    // Nothing below writes through these addresses, so the caller's item stays unchanged.
    JobItem& r = const_cast<JobItem&>(item);  // the field table hands out mutable addresses
    line("title", TextValue(item.title));
    line("xe_ref_tc", TcValue(item.xe_ref_tc));
    for (const StoredKey& k : BodyDecimalKeys())
        line(k.key, std::to_string(*static_cast<const int*>(k.field->item(r))));
    for (const PictField& p : PictBodyFields())
        line(std::string("pic0.") + std::string(p.key), std::to_string(GetPictField(item.pic0, p)));
    for (const StoredKey& k : BodyEnableKeys())
        line(k.key, std::to_string(*static_cast<const int*>(k.field->item(r))));
    line("pic0_name", TextValue(item.pic0_name));
    const struct {
        const char* name;
        const unsigned char* m;
    } matrices[] = {{"intra", item.ve_qmat_intra}, {"inter", item.ve_qmat_inter}};
    for (const auto& mat : matrices) {
        for (int row = 0; row < 8; ++row) {
            std::string value;
            for (int i = 0; i < 8; ++i) {
                // In comma syntax a row becomes eight more cells, as in "intra0,8,16,...", which
                // the reader splits at the same character.
                if (i) value += syntax == TextSyntax::Comma ? ',' : ' ';
                // Matrix bytes are written as signed numbers: 200 becomes -56. Reading converts
                // back to uint8_t, which gives 200 again, so no value is lost on the way.
                value += std::to_string(int(int8_t(mat.m[8 * row + i])));
            }
            line(std::string(mat.name) + char('0' + row), value);
        }
    }
}

}  // namespace

void WriteItemText(const JobItem& item, FILE* f) { WriteBody(item, f, TextSyntax::Equals); }
void WriteItemCsv(const JobItem& item, FILE* f) { WriteBody(item, f, TextSyntax::Comma); }

// ---- Reading ----

namespace {

// The kind picks the branch in both StoreValue and ValueFault; a new kind needs a case in each, or
// its lines are accepted by the check and dropped by the reader.
enum class KeyKind : uint8_t {
    Decimal,     // a 32-bit field of the table
    Pict,        // a pic0 field
    TimeCode,    // xe_ref_tc
    Text,        // a text field of the table, `limit` units kept
    MatrixRow,   // intra0..7 / inter0..7
    RectMember,  // ve_src_roi.x ...
    I32Entry,    // ve_i32
    Position,    // ve_pos
};

// Which readers take a key.
enum Scope : uint8_t {
    // The values are bits: each reader passes a mask of the scopes it takes, and a key outside
    // that mask is skipped like an unknown one.
    kBody = 1,       // every reader
    kItemNames = 2,  // both job-item readers (rectangles, output and information-file names)
    kEclLists = 4,   // the encode-list reader only (pulldown entries, saved positions)
};

// Which of the last three members count depends on the kind; pict fields, pulldown entries and
// positions have no table row, so their field is null.
struct KeyEntry {
    std::u16string key;
    KeyKind kind;
    uint8_t scope;
    const ParamField* field = nullptr;
    int aux = 0;         // pict field index, matrix row (+8 for inter), rect member
    uint16_t limit = 0;  // text: units kept
};

std::vector<KeyEntry> BuildKeys() {
    std::vector<KeyEntry> keys;
    // Widens each char to one UTF-16 unit, which is right only for ASCII keys.
    auto u16 = [](std::string_view s) { return std::u16string(s.begin(), s.end()); };
    auto add = [&](std::string_view key, KeyKind kind, uint8_t scope, const ParamField* field,
                   int aux = 0, uint16_t limit = 0) {
        keys.push_back(KeyEntry{u16(key), kind, scope, field, aux, limit});
    };
    // 127 is the title's 128 units less one for the NUL that StoreText puts behind the text; the
    // 31 of pic0_name follows from its 32 units in the same way.
    add("title", KeyKind::Text, kBody, FindParamField("title"), 0, 127);
    add("xe_ref_tc", KeyKind::TimeCode, kBody, FindParamField("xe_ref_tc"));
    for (const StoredKey& k : BodyDecimalKeys()) add(k.key, KeyKind::Decimal, kBody, k.field);
    // Accepted on reading only.
    add("ve_i32_info_create_always", KeyKind::Decimal, kBody,
        FindParamField("ve_I32_info_create_always"));
    const auto pict = PictBodyFields();
    // The index is stored, not the field: StoreValue looks it up again in PictBodyFields, so both
    // rely on the same order.
    for (size_t i = 0; i < pict.size(); ++i)
        add(std::string("pic0.") + std::string(pict[i].key), KeyKind::Pict, kBody, nullptr, int(i));
    for (const StoredKey& k : BodyEnableKeys()) add(k.key, KeyKind::Decimal, kBody, k.field);
    add("pic0_name", KeyKind::Text, kBody, FindParamField("pic0_name"), 0, 31);
    for (int row = 0; row < 8; ++row) {
        // The row goes into aux as 0 to 7 for both matrices; the field tells which matrix is
        // meant.
        add(std::string("intra") + char('0' + row), KeyKind::MatrixRow, kBody,
            FindParamField("ve_qmat_intra"), row);
        add(std::string("inter") + char('0' + row), KeyKind::MatrixRow, kBody,
            FindParamField("ve_qmat_inter"), row);
    }
    for (const StoredKey& k : EncodeListNameKeys()) {
        if (k.field->kind == FieldKind::Rect) {
            static constexpr const char* kMembers[] = {".x", ".y", ".w", ".h"};
            // One rectangle becomes four keys, ve_src_roi.x to ve_src_roi.h, with the member's
            // position 0 to 3 in aux.
            for (int m = 0; m < 4; ++m)
                add(std::string(k.key) + kMembers[m], KeyKind::RectMember, kItemNames, k.field, m);
        } else {
            // One unit stays free for the NUL: a 260-unit output path keeps at most 259.
            add(k.key, KeyKind::Text, kItemNames, k.field, 0, uint16_t(k.field->units - 1));
        }
    }
    // These two have no field, because each line appends an entry to a list instead of setting one
    // value.
    add("ve_i32", KeyKind::I32Entry, kEclLists, nullptr);
    add("ve_pos", KeyKind::Position, kEclLists, nullptr);
    return keys;
}

// The keys sorted for look-up by the key that starts a line.
const std::vector<KeyEntry>& Keys() {
    // Built on the first call and not changed afterwards, so the pointers that FindKey returns
    // stay valid.
    static const std::vector<KeyEntry> keys = [] {
        std::vector<KeyEntry> k = BuildKeys();
        // This must be the same order that the binary search in FindKey uses, or keys would be
        // missed.
        std::sort(k.begin(), k.end(),
                  [](const KeyEntry& a, const KeyEntry& b) { return a.key < b.key; });
        return k;
    }();
    return keys;
}

// The entry of the key that starts the line: the text up to the first blank or separator.
const KeyEntry* FindKey(std::u16string_view line, TextSyntax syntax) {
    // The whole key is cut out before the search, so "ve_i32_pulldown=1" cannot be taken for
    // ve_i32. In comma syntax a blank belongs to the key: "ve_w ,720" looks for "ve_w " and finds
    // nothing.
    size_t end = 0;
    while (end < line.size()) {
        const char16_t c = line[end];
        if (syntax == TextSyntax::Comma ? c == u',' : (c == u'=' || IsBlank(c))) break;
        ++end;
    }
    const std::u16string_view key = line.substr(0, end);
    const std::vector<KeyEntry>& keys = Keys();
    const auto it =
        std::lower_bound(keys.begin(), keys.end(), key,
                         [](const KeyEntry& e, std::u16string_view k) { return e.key < k; });
    // lower_bound gives the first key that is not less, which may be a different one, so equality
    // still has to be tested.
    return it != keys.end() && it->key == key ? &*it : nullptr;
}

// The value of the line's key when the key starts the line and its separator follows.
bool MatchKey(std::u16string_view line, const KeyEntry& e, TextSyntax syntax,
              std::u16string_view* value) {
    // A line that consists of the key alone is refused here, which also makes line[i] below a
    // valid access.
    if (line.size() <= e.key.size() || line.compare(0, e.key.size(), e.key) != 0) return false;
    size_t i = e.key.size();
    if (syntax == TextSyntax::Comma) {
        // Everything behind the comma is the value, blanks included, so "title, A" keeps its
        // leading blank, while "title = A" gives "A".
        if (line[i] != u',') return false;
        *value = line.substr(i + 1);
        return true;
    }
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size() || line[i] != u'=') return false;
    ++i;
    // Blanks behind "=" are dropped here for text only; the other kinds hand the rest of the line
    // to their parser as it is.
    if (e.kind != KeyKind::Text) {
        *value = line.substr(i);
        return true;
    }
    while (i < line.size() && IsBlank(line[i])) ++i;
    *value = line.substr(i);
    return true;
}

// What a body reader keeps between lines: the warnings already given.
struct ReadState {
    // May be null, as in the template readers; their scope leaves out the two lists whose overflow
    // is reported.
    INolTrace* log = nullptr;
    bool warned_i32 = false;
    bool warned_pos = false;
};

void StoreText(void* field, uint16_t limit, std::u16string_view value) {
    if (value.empty()) return;  // an empty value leaves the field as it was
    auto* dst = static_cast<char16_t*>(field);
    // The limit must be one less than the array's capacity, because the NUL may land at
    // dst[limit]. A title of 200 units keeps 127 and gets its NUL at index 127.
    const size_t n = value.size() < limit ? value.size() : limit;
    std::memcpy(dst, value.data(), n * sizeof(char16_t));
    dst[n] = 0;
}

void StoreI32Entry(JobItem& item, std::u16string_view value, TextSyntax syntax, ReadState& st) {
    int64_t v[3];
    // A value that does not parse returns before the count moves, so no half-filled entry appears
    // in the list.
    if (!ParseNumberList(value, syntax == TextSyntax::Comma ? u',' : u' ', v, 3)) return;
    // The negative test guards against a count that came with the item, which would otherwise
    // become a huge index. Only the first surplus entry is reported; later ones are dropped
    // silently.
    if (item.ve_i32_cnt < 0 || item.ve_i32_cnt >= I32_STATE_TABLE_SIZE) {
        if (!st.warned_i32)
            TraceWarning(st.log, "More than 32768 pulldown phase entries: the rest is ignored.");
        st.warned_i32 = true;
        return;
    }
    // Indexing a non-const table makes it grow to hold the entry, so the list takes memory only
    // for the entries read.
    I32State& e = item.ve_i32[item.ve_i32_cnt++];
    // Keeps the low 32 bits, so an unsigned spelling such as 4294967295 ends up as -1.
    e.f1 = int(uint32_t(v[0]));
    e.field_idx = char(uint8_t(v[1]));
    e.phase = char(uint8_t(v[2]));
}

void StorePosition(JobItem& item, std::u16string_view value, ReadState& st) {
    uint8_t tc[4];
    size_t used = 0;
    // used receives where the timecode ends in the value; the position's name is what follows.
    if (!ParseTimeCode(value, tc, &used)) return;
    if (item.ve_pos_cnt < 0 || item.ve_pos_cnt >= kSavedPositionCount) {
        if (!st.warned_pos)
            TraceWarning(st.log, "More than 512 saved positions: the rest is ignored.");
        st.warned_pos = true;
        return;
    }
    SavedPosition& p = item.ve_pos[item.ve_pos_cnt++];
    p.tc = MakeTimeCode(tc[0], tc[1], tc[2], tc[3]);
    std::u16string_view name = value.substr(used);
    while (!name.empty() && IsBlank(name.front())) name.remove_prefix(1);
    // At most 29 units are kept, so the 30th stays free for the NUL.
    const size_t n = name.size() < size_t(kSavedPositionNameChars - 1)
                         ? name.size()
                         : size_t(kSavedPositionNameChars - 1);
    // The whole array is cleared before the copy: this ends the name and removes what an earlier,
    // longer name left in the slot.
    std::memset(p.name, 0, sizeof p.name);
    std::memcpy(p.name, name.data(), n * sizeof(char16_t));
}

// Serves job items and templates alike. A value that does not parse leaves the field as it was,
// and so does a field the record does not have, for which FieldAddr gives null.
template <class R>
void StoreValue(R& rec, const KeyEntry& e, std::u16string_view value, TextSyntax syntax,
                ReadState& st) {
    switch (e.kind) {
        case KeyKind::Decimal: {
            int64_t v;
            if (!ParseInt32(value, &v)) return;
            if (void* p = FieldAddr(rec, *e.field)) *static_cast<int*>(p) = int(uint32_t(v));
            return;
        }
        case KeyKind::Pict: {
            int64_t v;
            if (ParseInt32(value, &v)) SetPictField(rec.pic0, PictBodyFields()[e.aux], v);
            return;
        }
        case KeyKind::TimeCode: {
            uint8_t tc[4];
            size_t used;
            if (!ParseTimeCode(value, tc, &used)) return;
            if (void* p = FieldAddr(rec, *e.field))
                *static_cast<TimeCode*>(p) = MakeTimeCode(tc[0], tc[1], tc[2], tc[3]);
            return;
        }
        case KeyKind::Text:
            // A file name of the list may have been written on Windows.
            if (void* p = FieldAddr(rec, *e.field))
                StoreText(p, e.limit,
                          e.scope & kItemNames ? nol::NameFromWindowsList(std::u16string(value))
                                               : std::u16string(value));
            return;
        case KeyKind::MatrixRow: {
            int64_t v[8];
            // All eight numbers are parsed before the first byte is written, so a bad row leaves
            // the old one whole.
            if (!ParseNumberList(value, syntax == TextSyntax::Comma ? u',' : u' ', v, 8)) return;
            auto* m = static_cast<unsigned char*>(FieldAddr(rec, *e.field));
            // Row 3 fills bytes 24 to 31. The cast takes signed and unsigned spellings alike: -56
            // and 200 store the same byte.
            for (int i = 0; i < 8; ++i) m[8 * e.aux + i] = uint8_t(v[i]);
            return;
        }
        case KeyKind::RectMember: {
            int64_t v;
            if (!ParseInt32(value, &v)) return;
            // The member is found by counting ints from x, which relies on NolRect holding x, y, w
            // and h one after another; aux 2 reaches w.
            if (void* p = FieldAddr(rec, *e.field))
                (&static_cast<NolRect*>(p)->x)[e.aux] = int(uint32_t(v));
            return;
        }
        case KeyKind::I32Entry:
            // A template has no pulldown list, so the call must be left out at compile time; an
            // ordinary if would not compile for TemplateParams.
            if constexpr (std::is_same_v<R, JobItem>) StoreI32Entry(rec, value, syntax, st);
            return;
        case KeyKind::Position:
            if constexpr (std::is_same_v<R, JobItem>) StorePosition(rec, value, st);
            return;
    }
}

// Declared ahead because the list reader needs it; the definition stands further down, beside the
// text check that shares it.
std::string ValueFault(const KeyEntry& e, std::u16string_view value, TextSyntax syntax);

// Why a line of a list would not be kept as written (empty: it would); `cut`: the line was
// longer than a line piece; `malformed`: a byte sequence of it was not UTF-8.
std::string ListValueFault(const KeyEntry& e, std::u16string_view value, bool cut, bool malformed) {
    const std::string key(e.key.begin(), e.key.end());
    // A name is never written with replacement characters, nor cut at a NUL byte.
    if (malformed) return key + ": the value is not UTF-8 text";
    // The text fields end at their first NUL, so what follows it in the value would be lost
    // without notice.
    if (e.kind == KeyKind::Text && value.find(u'\0') != std::u16string_view::npos)
        return key + ": the value holds a NUL byte";
    if (e.kind == KeyKind::Text) {
        // Names of files are refused when too long, never cut (a cut title harms nothing).
        if (!(e.scope & kItemNames) || (value.size() <= e.limit && !cut)) return "";
        // For a cut line the value's true length is unknown, so the message gives the length of a
        // line piece instead.
        return key +
               (cut ? " is longer than " + std::to_string(kTextLinePieceUnits) + " characters"
                    : " is " + std::to_string(value.size()) + " characters long") +
               "; at most " + std::to_string(e.limit) + " can be held";
    }
    // The syntax is fixed to "=" because only the encode-list reader asks for fault reports.
    if (std::string why = ValueFault(e, value, TextSyntax::Equals); !why.empty())
        return key + ": " + why;
    if (e.kind == KeyKind::Decimal) {
        int64_t v = 0;
        // The result can go unchecked: ValueFault has just accepted the same text as a number.
        ParseInt32(value, &v);
        return ValueRangeError(key, v);
    }
    return "";
}

// The loop behind all four readers. Lines without a known key in scope or without a separator are
// skipped, so texts with additional keys still load, and fields without a line keep their value.
// When a key comes twice, the later value wins, except in the two lists, which append.
template <class R>
SectionKind ReadBody(R& rec, FILE* f, TextSyntax syntax, uint8_t scopes, INolTrace* log,
                     ListLineFault* fault = nullptr) {
    ReadState st;
    st.log = log;
    std::u16string piece;
    bool cut = false, malformed = false;
    while (ReadTextLine(f, piece, &cut, &malformed)) {
        std::u16string_view line = SkipBlanks(piece);
        if (line.empty()) continue;
        if (line.front() == u'[') {
            // The header line has been consumed by then, so its kind is returned to tell the
            // caller which section follows.
            const SectionKind kind = SectionHeaderKind(line);
            if (kind != SectionKind::End) return kind;
            continue;
        }
        const KeyEntry* e = FindKey(line, syntax);
        std::u16string_view value;
        if (!e || !(e->scope & scopes) || !MatchKey(line, *e, syntax, &value)) continue;
        // With a fault collector, a faulty line is recorded and not stored, and reading goes on to
        // the next line. Without one, the line is stored as far as it can be, with long texts cut.
        if (fault) {
            if (std::string why = ListValueFault(*e, value, cut, malformed); !why.empty()) {
                fault->Set(f, std::move(why));
                continue;
            }
        }
        StoreValue(rec, *e, value, syntax, st);
    }
    // Headers of kind End are passed over above, so this result means that the input ran out.
    return SectionKind::End;
}

}  // namespace

SectionKind ReadEclItem(JobItem& item, FILE* f, INolTrace* log, ListLineFault* fault) {
    // Entries are appended at this count. Without the reset, an item copied from one with pulldown
    // would keep the old entries in front of those of the list.
    item.ve_i32_cnt = 0;
    return ReadBody(item, f, TextSyntax::Equals, kBody | kItemNames | kEclLists, log, fault);
}

SectionKind ReadCsvItem(JobItem& item, FILE* f, INolTrace* log) {
    // Without kEclLists in the mask, ve_i32 and ve_pos lines are skipped, and the item's pulldown
    // entries and saved positions stay as they were.
    return ReadBody(item, f, TextSyntax::Comma, kBody | kItemNames, log);
}

SectionKind ReadTemplateText(TemplateParams& tmpl, FILE* f) {
    // Only body keys are taken, so rectangles and file names in the text have no effect on a
    // template.
    return ReadBody(tmpl, f, TextSyntax::Equals, kBody, nullptr);
}

SectionKind ReadTemplateCsv(TemplateParams& tmpl, FILE* f) {
    return ReadBody(tmpl, f, TextSyntax::Comma, kBody, nullptr);
}

namespace {

// A timecode whose four parts are 0-99 (a part such as "-2" would be stored as 254).
bool CleanTimeCode(std::u16string_view value) {
    // used is not looked at, because a saved position carries its name behind the timecode.
    uint8_t tc[4];
    size_t used;
    if (!ParseTimeCode(value, tc, &used)) return false;
    for (uint8_t part : tc)
        if (part > 99) return false;
    return true;
}

// Why a known key's value would not be stored whole; empty when it would.
std::string ValueFault(const KeyEntry& e, std::u16string_view value, TextSyntax syntax) {
    const char16_t sep = syntax == TextSyntax::Comma ? u',' : u' ';
    switch (e.kind) {
        case KeyKind::Decimal:
        case KeyKind::Pict:
        case KeyKind::RectMember: {
            int64_t v;
            return ParseInt32(value, &v) ? "" : "the value is not a number of 32 bits";
        }
        case KeyKind::TimeCode:
        case KeyKind::Position:
            return CleanTimeCode(value) ? "" : "the value is not a timecode";
        case KeyKind::MatrixRow: {
            int64_t v[8];
            if (!ParseNumberList(value, sep, v, 8)) return "a matrix row needs eight numbers";
            // The range covers both ways to write a byte, signed and unsigned. A number outside
            // it, such as 256, would be stored as a different value, here 0.
            for (int64_t x : v)
                if (x < -128 || x > 255) return "a matrix value lies outside -128 to 255";
            return "";
        }
        case KeyKind::I32Entry: {
            int64_t v[3];
            return ParseNumberList(value, sep, v, 3) ? "" : "a pulldown entry needs three numbers";
        }
        case KeyKind::Text:
            // Length is not judged here; ListValueFault does that for the file names of a list.
            return "";
    }
    return "";
}

// A key that names a matrix row other than 0-7 ("intra9", "inter12").
bool StrayMatrixRow(std::u16string_view line, TextSyntax syntax) {
    // Asked only about lines that matched no key, so that a mistyped row number is reported
    // instead of being skipped as unknown.
    for (std::u16string_view stem :
         {std::u16string_view(u"intra"), std::u16string_view(u"inter")}) {
        if (line.substr(0, stem.size()) != stem) continue;
        size_t i = stem.size();
        // A digit must follow the stem, so other words that begin with "intra" or "inter" pass as
        // unknown keys.
        if (i >= line.size() || line[i] < u'0' || line[i] > u'9') continue;
        while (i < line.size() && line[i] >= u'0' && line[i] <= u'9') ++i;
        if (i == line.size()) return true;
        const char16_t c = line[i];
        // The number has to end the key: "intra9=1" counts, "intra9x=1" does not.
        return syntax == TextSyntax::Comma ? c == u',' : (c == u'=' || IsBlank(c));
    }
    return false;
}

}  // namespace

std::optional<ParamTextFault> CheckParamText(std::string_view bytes, TextSyntax syntax,
                                             bool item_names) {
    const uint8_t scopes = item_names ? uint8_t(kBody | kItemNames | kEclLists) : uint8_t(kBody);
    bool any_key = false;
    // Split and decoded as the reader splits and decodes them: what passes is what is read.
    TextLines lines(bytes);
    std::u16string text;
    bool cut = false, malformed = false;
    while (lines.Next(text, &cut, &malformed)) {
        const int number = lines.number();
        if (malformed || text.find(u'\0') != std::u16string::npos)
            return ParamTextFault{number, "not UTF-8 text"};
        if (cut) {
            return ParamTextFault{number, "the line is longer than " +
                                              std::to_string(kTextLinePieceUnits) + " characters"};
        }
        const std::u16string_view line = SkipBlanks(text);
        if (line.empty()) continue;
        if (line.front() == u'[') {
            // What follows the next section is not part of this body, so it is not checked either.
            if (SectionHeaderKind(line) != SectionKind::End) break;
            continue;
        }
        const KeyEntry* e = FindKey(line, syntax);
        std::u16string_view value;
        if (e && (e->scope & scopes) && MatchKey(line, *e, syntax, &value)) {
            // Set before the value is judged. Unknown keys alone leave it false, which is how a
            // text of some other sort is told from a parameter text.
            any_key = true;
            // (its line would end there once written back)
            if (value.find(u'\r') != std::u16string_view::npos)
                return ParamTextFault{number, "the value holds a carriage return"};
            if (std::string why = ValueFault(*e, value, syntax); !why.empty())
                return ParamTextFault{number, std::move(why)};
        } else if (StrayMatrixRow(line, syntax)) {
            return ParamTextFault{number, "a matrix row outside 0-7"};
        }
    }
    if (!any_key) return ParamTextFault{0, "no parameter found"};
    return std::nullopt;
}

// Returns -1 only when the file cannot be opened, with the template untouched. A file without any
// known key still gives 0, and fields it does not name keep the values the caller put there.
int LoadTemplateFile(TemplateParams& tmpl, const std::string& path) {
    FILE* f = OpenTextFileForReading(path);
    if (!f) return -1;
    if (SyntaxOfPath(path) == TextSyntax::Comma)
        ReadTemplateCsv(tmpl, f);
    else
        ReadTemplateText(tmpl, f);
    std::fclose(f);
    return 0;
}
