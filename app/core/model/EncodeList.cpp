// EncodeList.cpp - writing and reading encode list files.
#include "EncodeList.h"

#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstring>
#include <memory>

#include "ParamFields.h"
#include "ParamTextParse.h"
#include "TextFile.h"
#include "TraceText.h"
#include "platform/paths.h"
#include "platform/output_files.h"
#include "platform/text.h"

namespace {

// The format attribute lets the compiler check each call's arguments against the format. GCC takes
// it on a declaration and not on a definition, which is why the two are separate.
std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The text is formatted twice, first to measure it and then to write it. The first vsnprintf
    // uses up ap, so the second needs its own copy. The buffer is one byte longer than the text
    // while vsnprintf writes its NUL, then cut back to n. A length of zero or an error gives an
    // empty string.
    va_list ap2;
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        out.resize(size_t(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(size_t(n));
    }
    va_end(ap2);
    return out;
}

std::string Text(const char16_t* s) { return TextToUtf8(std::u16string_view(s, u16len(s))); }

// Each part takes at least two digits: 1, 2, 3, 4 becomes 01:02:03:04. The lists hold their
// timecodes in this form, for pictures and for saved positions.
std::string TcText(TimeCode tc) { return Printf("%02d:%02d:%02d:%02d", tc.h, tc.m, tc.s, tc.f); }

// ---- The clip section's keys ----

enum class ClipKind : uint8_t { Path, Guid, Frac64, Frac32, Int32, Fcc, U64, Chapters };

// One row ties a key of the list to a member of SourceClip. `field` gives the member's address
// without its type, and `kind` alone tells WriteClip and StoreClipValue which type to cast it to.
// A row whose kind does not fit its member would read or write the wrong bytes.
struct ClipKey {
    std::u16string_view key;
    ClipKind kind;
    void* (*field)(SourceClip&);
    int32_t* (*name_ofs)(SourceClip&);  // Path: the index of the file name
};

// The lambda captures nothing, so it converts to the plain function pointer in ClipKey. For an
// array member it yields the address of the whole array, which is why a path is cast back to a
// pointer to an array of kClipPathChars.
#define NOL_CLIP_FIELD(member) [](SourceClip& c) -> void* { return &c.member; }
#define NOL_NO_NAME nullptr

// WriteClip writes the lines in this order; the reader takes them in any order. A key may be the
// start of another, as vid.guid is of vid.guid2, because MatchClipKey also wants the "=" after the
// key. The number of chapters has no key: the reader counts the vid.chap lines.
const ClipKey kClipKeys[] = {
    {u"vid.path", ClipKind::Path, NOL_CLIP_FIELD(vid.path),
     [](SourceClip& c) { return &c.vid.name_ofs; }},
    {u"vid.guid", ClipKind::Guid, NOL_CLIP_FIELD(vid.guid), NOL_NO_NAME},
    {u"vid.guid2", ClipKind::Guid, NOL_CLIP_FIELD(vid.guid2), NOL_NO_NAME},
    {u"vid.duration", ClipKind::Frac64, NOL_CLIP_FIELD(vid.duration), NOL_NO_NAME},
    {u"vid.frate", ClipKind::Frac32, NOL_CLIP_FIELD(vid.frate), NOL_NO_NAME},
    {u"vid.width", ClipKind::Int32, NOL_CLIP_FIELD(vid.width), NOL_NO_NAME},
    {u"vid.step", ClipKind::Int32, NOL_CLIP_FIELD(vid.step), NOL_NO_NAME},
    {u"vid.height", ClipKind::Int32, NOL_CLIP_FIELD(vid.height), NOL_NO_NAME},
    {u"vid.fcc0", ClipKind::Fcc, NOL_CLIP_FIELD(vid.fcc0), NOL_NO_NAME},
    {u"vid.fcc1", ClipKind::Fcc, NOL_CLIP_FIELD(vid.fcc1), NOL_NO_NAME},
    {u"vid.origin", ClipKind::Int32, NOL_CLIP_FIELD(vid.origin), NOL_NO_NAME},
    {u"vid.format", ClipKind::Int32, NOL_CLIP_FIELD(vid.format), NOL_NO_NAME},
    {u"vid.offset", ClipKind::U64, NOL_CLIP_FIELD(vid.offset), NOL_NO_NAME},
    {u"vid.in_p", ClipKind::U64, NOL_CLIP_FIELD(vid.in_p), NOL_NO_NAME},
    {u"vid.out_p", ClipKind::U64, NOL_CLIP_FIELD(vid.out_p), NOL_NO_NAME},
    {u"vid.chap", ClipKind::Chapters, NOL_CLIP_FIELD(vid.chap), NOL_NO_NAME},
    {u"aud.path", ClipKind::Path, NOL_CLIP_FIELD(aud.path),
     [](SourceClip& c) { return &c.aud.name_ofs; }},
    {u"aud.guid", ClipKind::Guid, NOL_CLIP_FIELD(aud.guid), NOL_NO_NAME},
    {u"aud.samples_per_sec", ClipKind::Int32, NOL_CLIP_FIELD(aud.samples_per_sec), NOL_NO_NAME},
    {u"aud.channels", ClipKind::Int32, NOL_CLIP_FIELD(aud.channels), NOL_NO_NAME},
    {u"aud.length", ClipKind::Int32, NOL_CLIP_FIELD(aud.length), NOL_NO_NAME},
    {u"aud.offset", ClipKind::U64, NOL_CLIP_FIELD(aud.offset), NOL_NO_NAME},
    {u"aud.in_p", ClipKind::U64, NOL_CLIP_FIELD(aud.in_p), NOL_NO_NAME},
    {u"aud.out_p", ClipKind::U64, NOL_CLIP_FIELD(aud.out_p), NOL_NO_NAME},
    {u"nosync", ClipKind::Int32, NOL_CLIP_FIELD(nosync), NOL_NO_NAME},
};

#undef NOL_CLIP_FIELD
#undef NOL_NO_NAME

// A value of the same size as its field (the enums and ULONGs are 32-bit).
static_assert(sizeof(ImageOrigin) == 4 && sizeof(PixelFormat) == 4 && sizeof(ULONG) == 4);

// Narrows character by character, which is right for ASCII keys such as those in kClipKeys.
std::string Key(std::u16string_view key) { return std::string(key.begin(), key.end()); }

void WriteClip(FILE* f, SourceClip& clip) {
    // Without an audio path the two keys that describe the audio file are left out. The other aud
    // lines, such as the offset and the in and out points, are still written.
    const bool own_audio = clip.aud.path[0] != 0;
    for (const ClipKey& k : kClipKeys) {
        const bool audio_file_key = k.key == u"aud.path" || k.key == u"aud.guid";
        if (audio_file_key && !own_audio) continue;
        void* p = k.field(clip);
        const std::string key = Key(k.key) + "=";
        switch (k.kind) {
            case ClipKind::Path:
                WriteTextLine(f, key + Text(static_cast<const char16_t*>(p)));
                break;
            case ClipKind::Guid:
                WriteTextLine(f, key + GuidToString(*static_cast<const GUID*>(p)));
                break;
            case ClipKind::Frac64: {
                const auto* v = static_cast<const Frac64u*>(p);
                WriteTextLine(
                    f, key + Printf("%" PRId64 "/%" PRId64, int64_t(v->num), int64_t(v->den)));
                break;
            }
            case ClipKind::Frac32: {
                // The parts are stored unsigned but written signed: 4294967295 comes out as -1.
                // ParsePair accepts negative numbers, and the cast in StoreClipValue turns -1 back
                // into the same 32 bits.
                const auto* v = static_cast<const Frac32u*>(p);
                WriteTextLine(f, key + Printf("%d/%d", int32_t(v->num), int32_t(v->den)));
                break;
            }
            case ClipKind::Int32:
                WriteTextLine(f, key + Printf("%d", *static_cast<const int32_t*>(p)));
                break;
            case ClipKind::Fcc: {
                // Each byte as the character of that value, NUL bytes included.
                const uint32_t v = *static_cast<const uint32_t*>(p);
                // Built as UTF-16 and not through Printf, where a zero byte would end the text.
                // The lowest byte comes first: 0x32595559 is written as YUY2. StoreClipValue puts
                // the bytes back in the same order.
                std::u16string text = Utf8ToUtf16(key);
                for (int i = 0; i < 4; ++i) text.push_back(char16_t((v >> (8 * i)) & 0xFF));
                WriteTextLine(f, text);
                break;
            }
            case ClipKind::U64:
                WriteTextLine(f, key + Printf("%" PRIu64, *static_cast<const uint64_t*>(p)));
                break;
            case ClipKind::Chapters:
                // One line per chapter: the time, a space, the name. The second bound keeps the
                // loop inside the table should chap_cnt be larger than it.
                for (int i = 0; i < clip.vid.chap_cnt && i < kClipChapterCount; ++i)
                    WriteTextLine(f, key + Printf("%" PRIu64 " ", clip.vid.chap[i].time) +
                                         Text(clip.vid.chap[i].name));
                break;
        }
    }
}

// ---- Reading clip lines ----

// The value of a clip line's key ("key", blanks, "=", blanks); GUID lines take no blanks.
bool MatchClipKey(std::u16string_view line, const ClipKey& k, std::u16string_view* value) {
    // The line must be longer than the key, since at least the "=" has to follow. A match on the
    // letters alone is not enough: for the key vid.guid, the line "vid.guid2={..." fails below at
    // the "2".
    if (line.size() <= k.key.size() || line.compare(0, k.key.size(), k.key) != 0) return false;
    size_t i = k.key.size();
    // The value handed back starts after the "{". A closing "}" stays in it and does no harm, as
    // ParseGuidFields stops after its eleventh field.
    if (k.kind == ClipKind::Guid) {
        if (line.substr(i, 2) != u"={") return false;
        *value = line.substr(i + 2);
        return true;
    }
    while (i < line.size() && IsBlank(line[i])) ++i;
    // Nothing is asked of what follows the "=", so "vid.path=" matches with an empty value and
    // StoreClipValue decides what that means.
    if (i == line.size() || line[i] != u'=') return false;
    ++i;
    while (i < line.size() && IsBlank(line[i])) ++i;
    *value = line.substr(i);
    return true;
}

// Eleven hexadecimal fields of at most 8, 4, 4, 2 ... 2 digits, "-" after the first three and
// the fifth (the text after "{").
bool ParseGuidFields(std::u16string_view s, GUID* out) {
    // The fields are Data1, Data2, Data3 and the eight bytes of Data4. In the usual 8-4-4-4-12
    // form the fourth group is fields 3 and 4 and the last group is fields 5 to 10, hence no dash
    // before 4 or after 5.
    static constexpr int kWidth[11] = {8, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2};
    uint32_t v[11];
    size_t pos = 0;
    for (int n = 0; n < 11; ++n) {
        if (n == 1 || n == 2 || n == 3 || n == 5) {
            if (pos >= s.size() || s[pos] != u'-') return false;
            ++pos;
        }
        while (pos < s.size() && IsSpace(s[pos])) ++pos;
        uint32_t x = 0;
        int digits = 0;
        // The width ends a field where no separator does: in "-8000-" the first two digits fill
        // field 3 and the next two field 4. Fewer digits are accepted, but at least one is needed.
        while (pos < s.size() && digits < kWidth[n]) {
            const char16_t c = s[pos];
            int d;
            if (c >= u'0' && c <= u'9')
                d = c - u'0';
            else if (c >= u'a' && c <= u'f')
                d = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                d = c - u'A' + 10;
            else
                break;
            x = x * 16 + uint32_t(d);
            ++digits;
            ++pos;
        }
        if (digits == 0) return false;
        v[n] = x;
    }
    // The result is written only after all eleven fields were read, so a bad text leaves the GUID
    // as it was. StoreClipValue counts on this, since it does not look at the return value.
    out->Data1 = v[0];
    out->Data2 = uint16_t(v[1]);
    out->Data3 = uint16_t(v[2]);
    for (int i = 0; i < 8; ++i) out->Data4[i] = uint8_t(v[3 + i]);
    return true;
}

// "a/b" with blanks allowed around "/".
bool ParsePair(std::u16string_view s, bool wide, int64_t* a, int64_t* b) {
    size_t pos = 0;
    // The range runs from the signed minimum to the unsigned maximum, so that both spellings of a
    // value pass: -1 and 4294967295 end up as the same 32 bits once the caller casts them.
    const int64_t lo = wide ? INT64_MIN : INT32_MIN;
    const uint64_t hi = wide ? UINT64_MAX : UINT32_MAX;
    if (!ParseInteger(s, &pos, lo, hi, a)) return false;
    while (pos < s.size() && IsSpace(s[pos])) ++pos;
    if (pos >= s.size() || s[pos] != u'/') return false;
    ++pos;
    // Whatever follows the second number is not checked here. On failure `a` may already be set,
    // so callers parse into locals and store the pair only on success.
    return ParseInteger(s, &pos, lo, hi, b);
}

// Stores a clip line's value; why it is not kept as written (empty: it is). `cut`: the line was
// longer than a line piece.
std::string StoreClipValue(SourceClip& clip, const ClipKey& k, std::u16string_view value, bool cut,
                           bool malformed) {
    void* p = k.field(clip);
    const std::string key = Key(k.key);
    // A name is never written with replacement characters, nor cut at a NUL byte (a four-character
    // code holds its bytes, NUL bytes included).
    if (malformed) return key + ": the value is not UTF-8 text";
    if ((k.kind == ClipKind::Path || k.kind == ClipKind::Chapters) &&
        value.find(u'\0') != std::u16string_view::npos)
        return key + ": the value holds a NUL byte";
    switch (k.kind) {
        case ClipKind::Path:
            // A cut line holds just its first piece, so the size of the value is not the length of
            // the name. This test has to come before the next one, which reports that size.
            if (cut)
                return key + " is longer than " + std::to_string(kTextLinePieceUnits) +
                       " characters; at most " + std::to_string(kClipPathChars - 1) +
                       " can be held";
            // A name of exactly kClipPathChars characters is refused as well, because one place is
            // kept for the ending NUL.
            if (value.size() >= size_t(kClipPathChars))
                return key + " is " + std::to_string(value.size()) + " characters long; at most " +
                       std::to_string(kClipPathChars - 1) + " can be held";
            // An empty value leaves the path as it is. After Clear a clip then still has no video
            // path, and ReadEclFileSection drops a clip without one.
            if (!value.empty()) {
                // A list written on Windows names its files with "\" between folders.
                const std::u16string name = nol::NameFromWindowsList(std::u16string(value));
                SetClipPath(*static_cast<char16_t(*)[kClipPathChars]>(p), k.name_ofs(clip),
                            name.data(), name.size());
            }
            return {};
        case ClipKind::Guid:
            // A class that cannot be read is named when the item is encoded.
            ParseGuidFields(value, static_cast<GUID*>(p));
            return {};
        case ClipKind::Frac64: {
            int64_t a, b;
            if (!ParsePair(value, true, &a, &b))
                return key + ": the value is not a pair of 64-bit numbers";
            *static_cast<Frac64u*>(p) = Frac64u{uint64_t(a), uint64_t(b)};
            return {};
        }
        case ClipKind::Frac32: {
            int64_t a, b;
            if (!ParsePair(value, false, &a, &b))
                return key + ": the value is not a pair of 32-bit numbers";
            *static_cast<Frac32u*>(p) = Frac32u{uint32_t(a), uint32_t(b)};
            return {};
        }
        case ClipKind::Int32: {
            int64_t v;
            if (!ParseInt32(value, &v)) return key + ": the value is not a number of 32 bits";
            *static_cast<int32_t*>(p) = int32_t(uint32_t(v));
            return {};
        }
        case ClipKind::Fcc: {
            // A code of fewer than four characters leaves the field unchanged and is not reported
            // as a fault.
            if (value.size() < 4) return {};
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i) v |= uint32_t(value[size_t(i)] & 0xFF) << (8 * i);
            *static_cast<uint32_t*>(p) = v;
            return {};
        }
        case ClipKind::U64: {
            uint64_t v;
            if (!ParseUInt64(value, &v)) return key + ": the value is not a number of 64 bits";
            *static_cast<uint64_t*>(p) = v;
            return {};
        }
        case ClipKind::Chapters: {
            // Once the table is full, further chapter lines are passed over without a fault, so
            // the list still loads with the chapters that fit.
            if (clip.vid.chap_cnt < 0 || clip.vid.chap_cnt >= kClipChapterCount) return {};
            size_t pos = 0;
            int64_t t;
            while (pos < value.size() && IsSpace(value[pos])) ++pos;
            // A negative time is turned away before the number is parsed; the line is passed over
            // without a fault.
            if (pos < value.size() && value[pos] == u'-') return {};
            if (!ParseInteger(value, &pos, 0, UINT64_MAX, &t)) return {};
            // The entry is taken only now that the time has been read, so a line with a bad time
            // leaves no gap. "vid.chap=500 Intro" gives time 500 and the name "Intro".
            ClipChapter& c = clip.vid.chap[clip.vid.chap_cnt++];
            c.time = uint64_t(t);
            // Clearing the whole field first leaves nothing of an earlier name behind a shorter
            // one.
            std::memset(c.name, 0, sizeof c.name);
            std::u16string_view name = SkipBlanks(value.substr(pos));
            u16copy(c.name, kClipChapterNameChars, name);
            return {};
        }
    }
    return {};
}

// ---- Picture sections ----

void WritePict(FILE* f, const Pict& pict, const char16_t* name) {
    // The name comes as a separate argument because it is stored outside Pict, and the caller
    // passes a copy that is sure to end in a NUL.
    WriteTextLine(f, "name=" + Text(name));
    WriteTextLine(f, "tc=" + TcText(pict.tc));
    for (const PictField& p : PictBodyFields())
        WriteTextLine(f, std::string(p.key) + "=" + std::to_string(GetPictField(pict, p)));
}

struct PictKey {
    std::u16string key;
    int field;  // index in PictBodyFields(); -1 name, -2 tc
};

// Built once, on the first call, with the keys widened to UTF-16 so that they compare directly
// with lines read. The entries hold indexes into PictBodyFields(), so that list must keep its
// order while the program runs. Name and tc are not part of it and get negative numbers, which no
// index can be.
const std::vector<PictKey>& PictKeys() {
    static const std::vector<PictKey> keys = [] {
        std::vector<PictKey> k{{u"name", -1}, {u"tc", -2}};
        const auto fields = PictBodyFields();
        for (size_t i = 0; i < fields.size(); ++i)
            k.push_back({std::u16string(fields[i].key.begin(), fields[i].key.end()), int(i)});
        return k;
    }();
    return keys;
}

// ---- Files ----

// Opens a list and checks its header; FALSE (with the warning) when either fails. On success
// the file stands after the first "[item]" header, or *found_item is false.
FILE* OpenEncodeList(const std::string& path, const EncodeListContext& ctx, bool* ok,
                     bool* found_item, bool* only_header = nullptr) {
    *ok = false;
    *found_item = false;
    if (only_header) *only_header = false;
    // On success the open file passes to the caller, who must close it. On each failure the result
    // is null and *ok stays false, so testing *ok is enough.
    FILE* f = OpenTextFileForReading(path);
    if (!f) {
        TraceWarning(ctx.log, Printf("The encode list %s cannot be opened: %s.", path.c_str(),
                                     TextFileError(errno).c_str()));
        return nullptr;
    }
    std::u16string line;
    const std::u16string header = Utf8ToUtf16(EncodeListHeader(ctx.product_title));
    // Just the start of the first line has to match, so further text on that line is accepted. The
    // title stands before the fixed words of the header, so a list made under another title fails
    // here.
    if (!ReadTextLine(f, line) || line.compare(0, header.size(), header) != 0 ||
        line.size() < header.size()) {
        std::fclose(f);
        TraceWarning(ctx.log, Printf("%s is not a ECL for %s.", path.c_str(),
                                     Utf16ToUtf8(ctx.product_title).c_str()));
        return nullptr;
    }
    *ok = true;
    // Nothing after the first line but blank lines: a list saved from an empty job list. A first
    // line that holds a CR (lines ended by CR alone) or bytes that are not UTF-8 holds more.
    bool blank = std::u16string_view(line).substr(header.size()).find_first_of(u"\r\uFFFD") ==
                 std::u16string_view::npos;
    // Everything before the first "[item]" is passed over, other sections included, but a line
    // that is not blank clears `blank`.
    while (ReadTextLine(f, line)) {
        if (SectionHeaderKind(SkipBlanks(line)) == SectionKind::Item) {
            *found_item = true;
            break;
        }
        if (!SkipBlanks(line).empty()) blank = false;
    }
    // The "[item]" line leaves the loop before it can clear `blank`, so the flag may still be true
    // for a list that has items. That is why found_item is tested too.
    if (only_header) *only_header = blank && !*found_item;
    return f;
}

// A list that could not be saved: the earlier file of that name is kept.
void SayNotWritten(const EncodeListContext& ctx, const std::string& path, int err,
                   const std::string& line_fault = std::string()) {
    // A line fault goes before the system's cause: when line_fault is given, err is not looked at.
    TraceWarning(
        ctx.log,
        line_fault.empty()
            ? Printf("The encode list %s cannot be written: %s.", path.c_str(), std::strerror(err))
            : Printf("The encode list %s cannot be written: %s holds a line break, and "
                     "would be read back as other lines. Nothing was written.",
                     path.c_str(), line_fault.c_str()));
}

// The first file name of the item that holds "\": a list reads "\" as a folder separator (lists
// may come from Windows), so that name would come back as another file. Empty: none.
std::u16string NameAListWouldChange(JobItem& item) {
    // The clips' paths are gathered before the item's own names, so when several hold a "\" the
    // message names a clip's path first.
    std::vector<std::u16string> names;
    if (std::vector<SourceClip>* clips = item.Clips())
        for (const SourceClip& clip : *clips) {
            names.push_back(clip.vid.path);
            names.push_back(clip.aud.path);
        }
    // These keys also cover rectangles, whose memory is a NolRect and must not be read as text.
    for (const StoredKey& k : EncodeListNameKeys())
        if (k.field->kind != FieldKind::Rect)
            names.push_back(static_cast<const char16_t*>(k.field->item(item)));
    for (const std::u16string& name : names)
        if (name.find(u'\\') != std::u16string::npos) return name;
    return {};
}

// A list whose names would not read back as written is not written (an earlier file of that
// name is kept); false, saying which name.
bool ListHoldsItsNames(const EncodeListContext& ctx, const std::string& path,
                       const std::vector<JobItem*>& items) {
    // The callers do this before they open the output, so a refusal leaves the earlier file
    // untouched. A file called "a\b.m2v" would otherwise come back as b.m2v in a folder a. The
    // search stops at the first such name.
    for (JobItem* item : items)
        if (const std::u16string name = NameAListWouldChange(*item); !name.empty()) {
            TraceWarning(ctx.log,
                         Printf("The encode list %s cannot be written: the name <%s> holds "
                                "\"\\\", which a list reads as a folder separator.",
                                path.c_str(), Utf16ToUtf8(name).c_str()));
            return false;
        }
    return true;
}

// A list whose file `out` could not open: a file of the suite's own (the settings, a lock, the
// log, the list being run) is named with why no door writes it; a file the output claim refused
// for another reason (an input, a file another run writes) with the claim's words; any other
// failure with the system's cause `err`.
void SayNotOpened(const EncodeListContext& ctx, const std::string& path, const TextFileOutput& out,
                  int err) {
    // The most telling reason is tried first. The system's cause arrives as `err`, taken by the
    // caller before these lookups run, because they may change errno.
    if (nol::ProtectedFile found; nol::FindProtected(path, &found)) {
        TraceWarning(ctx.log,
                     "The encode list " + path + " cannot be written: it is " + found.what + " <" +
                         found.path +
                         ">. No door of the suite writes its own files (the settings and their "
                         "locks, its log, the list being run, its instance lock), so that a name "
                         "given by mistake never destroys them. Nothing was written; choose "
                         "another name.");
        return;
    }
    if (!out.refusal().empty()) {
        TraceWarning(ctx.log, "The encode list " + path + " cannot be written: " + out.refusal());
        return;
    }
    SayNotWritten(ctx, path, err);
}

// The number of the line that ends at byte `offset` of the file (the line just read).
uint64_t LineBefore(const std::string& path, long offset) {
    // The file is opened a second time, so the position of the list being read does not move.
    // Binary mode makes the bytes counted here match the offset.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f || offset <= 0) {
        if (f) std::fclose(f);
        return 1;
    }
    uint64_t newlines = 0;
    int last = 0, c = 0;
    for (long i = 0; i < offset && (c = getc(f)) != EOF; ++i) {
        if (c == '\n') ++newlines;
        last = c;
    }
    std::fclose(f);
    return last == '\n' ? newlines : newlines + 1;
}

}  // namespace

// Used for writing and for checking, so the two cannot drift apart. A change to this text makes
// lists saved before it unreadable.
std::string EncodeListHeader(const std::u16string& product_title) {
    return "; " + Utf16ToUtf8(product_title) + " -- Encoder Control List";
}

// Writes the item's own lines first, then its "[pict]" sections, then its "[file]" sections. The
// item's lines must stay ahead of the others, because a line belongs to the last section header
// above it.
void WriteEclItem(JobItem& item, FILE* f) {
    WriteTextLine(f, "");
    WriteTextLine(f, "[item]");
    for (const StoredKey& k : EncodeListNameKeys()) {
        void* p = k.field->item(item);
        if (k.field->kind == FieldKind::Rect) {
            const auto* r = static_cast<const NolRect*>(p);
            const int v[4] = {r->x, r->y, r->w, r->h};
            static constexpr const char* kMembers[] = {".x=", ".y=", ".w=", ".h="};
            // A rectangle takes four lines, one for each member: the key followed by ".x=", ".y=",
            // ".w=" and ".h=".
            for (int m = 0; m < 4; ++m)
                WriteTextLine(f, std::string(k.key) + kMembers[m] + std::to_string(v[m]));
        } else {
            WriteTextLine(f, std::string(k.key) + "=" + Text(static_cast<const char16_t*>(p)));
        }
    }
    WriteItemText(item, f);
    // The counts are held to the table sizes here and for the positions below, so a count that is
    // too large never leads past a table.
    const int i32_count =
        item.ve_i32_cnt < I32_STATE_TABLE_SIZE ? item.ve_i32_cnt : I32_STATE_TABLE_SIZE;
    const PulldownTable& i32 = item.ve_i32;  // read only: entries not held read as zero
    for (int i = 0; i < i32_count; ++i) {
        const I32State& e = i32[i];
        WriteTextLine(f, Printf("ve_i32=%d %d %d", e.f1, int(e.field_idx), int(e.phase)));
    }
    const int pos_count =
        item.ve_pos_cnt < kSavedPositionCount ? item.ve_pos_cnt : kSavedPositionCount;
    for (int i = 0; i < pos_count; ++i) {
        const SavedPosition& p = item.ve_pos[i];
        char16_t name[kSavedPositionNameChars + 1] = {};
        std::memcpy(name, p.name, sizeof p.name);  // a full name may lack its NUL
        WriteTextLine(f, "ve_pos=" + TcText(p.tc) + "  " + Text(name));
    }
    // Must run before the loop, which writes each tc and also takes the first zero one as the end
    // of the pictures.
    RefreshPictureTimecodes(item);
    for (int i = 0; i < NOL_PICT_TABLE_SIZE && !TimeCodeIsZero(item.pic[i].tc); ++i) {
        WriteTextLine(f, "");
        WriteTextLine(f, "[pict]");
        // One character more than the stored name, and zeroed, so a name that fills its row still
        // ends in a NUL.
        char16_t name[kPictNameChars + 1] = {};
        std::memcpy(name, item.pic_name[i], sizeof item.pic_name[i]);
        WritePict(f, item.pic[i], name);
    }
    // An item without a clip list is written without "[file]" sections.
    if (std::vector<SourceClip>* clips = item.Clips()) {
        for (SourceClip& clip : *clips) {
            WriteTextLine(f, "");
            WriteTextLine(f, "[file]");
            WriteClip(f, clip);
        }
    }
}

// Passes over "[file]" headers too, so one call skips a whole run of clips. The file then stands
// just after the "[item]" or "[pict]" header whose kind is returned.
SectionKind SkipEclSection(FILE* f) {
    std::u16string line;
    while (ReadTextLine(f, line)) {
        const SectionKind kind = SectionHeaderKind(SkipBlanks(line));
        if (kind == SectionKind::Item || kind == SectionKind::Pict) return kind;
    }
    return SectionKind::End;
}

SectionKind ReadEclPictSection(FILE* f, JobItem& item, INolTrace* log) {
    // The converter must be chosen before anything below uses cur_conv.
    SelectTimeConverter(item);
    const uint64_t ref = uint64_t(RefTimeOffset(item));
    // The caller has already read the first "[pict]" header, so the lines that follow belong to
    // entry 0. Each further "[pict]" moves on by one within this same call, until an "[item]" or
    // "[file]" header or the end of the file.
    int entry = 0;
    bool warned = false;
    std::u16string piece;
    while (ReadTextLine(f, piece)) {
        const std::u16string_view line = SkipBlanks(piece);
        if (line.empty()) continue;
        if (line.front() == u'[') {
            const SectionKind kind = SectionHeaderKind(line);
            if (kind == SectionKind::Item || kind == SectionKind::File) return kind;
            if (kind == SectionKind::Pict) ++entry;
            continue;
        }
        // Beyond the table the lines are read and dropped, while headers are still looked at
        // above, so the sections after the pictures are found. The flag keeps the warning to one.
        if (entry >= NOL_PICT_TABLE_SIZE) {
            if (!warned) TraceWarning(log, "More than 1024 picture settings: the rest is ignored.");
            warned = true;
            continue;
        }
        for (const PictKey& k : PictKeys()) {
            if (line.size() <= k.key.size() || line.compare(0, k.key.size(), k.key) != 0) continue;
            size_t i = k.key.size();
            while (i < line.size() && IsBlank(line[i])) ++i;
            // No "=" after the key means that the line may belong to a longer key with the same
            // start, so the search goes on. A line that fits no key is ignored.
            if (i == line.size() || line[i] != u'=') continue;
            std::u16string_view value = SkipBlanks(line.substr(i + 1));
            Pict& pict = item.pic[entry];
            if (k.field == -1) {
                if (!value.empty()) u16copy(item.pic_name[entry], kPictNameChars, value);
            } else if (k.field == -2) {
                uint8_t tc[4];
                size_t used;
                // A timecode that cannot be read leaves the picture's tc and relative time as they
                // were. Otherwise both are set together, the time counted from the item's
                // reference: a tc at 1500 with a reference of 1000 gives 500.
                if (ParseTimeCode(value, tc, &used)) {
                    pict.tc = MakeTimeCode(tc[0], tc[1], tc[2], tc[3]);
                    SetPictRelativeTime(
                        pict, item.cur_conv->TimeCodeToTime(TimeCodeToWord(pict.tc)) - ref);
                }
            } else {
                int64_t v;
                if (ParseInt32(value, &v)) SetPictField(pict, PictBodyFields()[size_t(k.field)], v);
            }
            break;
        }
    }
    return SectionKind::End;
}

SectionKind ReadEclFileSection(FILE* f, std::vector<SourceClip>& clips, size_t max_clips,
                               long* over_at, ListLineFault* fault) {
    // -1 stands for no clip over the limit; callers test for zero or more.
    if (over_at) *over_at = -1;
    // This one clip is filled line by line, copied into `clips` by keep, and cleared for the next
    // section, so no value carries over from one clip to the next.
    auto clip = std::make_unique<SourceClip>();
    clip->Clear();
    long clip_at = std::ftell(f);  // after the clip's own header
    // False (with *over_at) when the clip is one too many.
    auto keep = [&] {
        // A section that named no video file is dropped. It is not an error and does not count
        // towards max_clips.
        if (!clip->vid.path[0]) return true;
        if (clips.size() >= max_clips) {
            // The position just after the refused clip's header, from which LineBefore finds the
            // line of that header.
            if (over_at) *over_at = clip_at;
            return false;
        }
        clips.push_back(*clip);
        return true;
    };
    std::u16string piece;
    bool cut = false, malformed = false;
    while (ReadTextLine(f, piece, &cut, &malformed)) {
        const std::u16string_view line = SkipBlanks(piece);
        if (line.empty()) continue;
        if (line.front() == u'[') {
            const SectionKind kind = SectionHeaderKind(line);
            // A bracketed line of no known kind does not end the clip; the lines after it still
            // belong to it.
            if (kind == SectionKind::End) continue;
            // keep must run first, since any known header ends the clip being read. The kind is
            // returned for a clip too many as well, so the caller has to look at *over_at before
            // going on.
            if (!keep() || kind != SectionKind::File) return kind;
            clip->Clear();
            clip_at = std::ftell(f);
            continue;
        }
        for (const ClipKey& k : kClipKeys) {
            std::u16string_view value;
            if (MatchClipKey(line, k, &value)) {
                std::string why = StoreClipValue(*clip, k, value, cut, malformed);
                // Reading goes on after a fault, which the caller finds in `fault` when this
                // returns. With no `fault` given, the value is just not stored.
                if (!why.empty() && fault) fault->Set(f, std::move(why));
                break;
            }
        }
    }
    // The last clip has no header after it to end it. The result is not needed: over_at already
    // tells the caller if the clip did not fit.
    keep();
    return SectionKind::End;
}

void InsertItemRow(JobListRows& rows, JobItem* item, int row, const EncodeListContext& ctx) {
    JobRowTexts t;
    // Holds the frame count and the two summaries to 127 UTF-16 units each.
    auto cut = [](std::u16string s) {
        if (s.size() > 127) s.resize(127);
        return s;
    };
    t.title = item->title;
    const std::vector<SourceClip>* clips = item->Clips();
    t.clips = Utf8ToUtf16(std::to_string(clips ? clips->size() : 0));
    uint32_t tc = 0, ms = 0;
    const uint32_t frames = ItemVideoLength(*item, ctx.tc_duration, &tc, &ms);
    t.frames = cut(ctx.frame_count_text ? ctx.frame_count_text(frames)
                                        : Utf8ToUtf16(std::to_string(frames)));
    // With tc_duration the length is a timecode ending in frames, such as 00:01:02:12; without it
    // the length ends in milliseconds, such as 00:01:02.500.
    t.length = Utf8ToUtf16(ctx.tc_duration ? TcText(TimeCodeFromWord(tc))
                                           : Printf("%02d:%02d:%02d.%03u", TcHours(tc),
                                                    TcMinutes(tc), TcSeconds(tc), ms));
    if (ctx.video_summary) t.video = cut(ctx.video_summary(*item));
    if (ctx.audio_summary) t.audio = cut(ctx.audio_summary(*item));
    rows.InsertRow(row, item, t);
}

bool SaveEncodeList(const std::string& path, JobListRows& rows, const EncodeListContext& ctx) {
    std::vector<JobItem*> items;
    for (int row = 0; row < rows.RowCount(); ++row)
        if (JobItem* item = rows.RowItem(row)) items.push_back(item);
    // Checked for all items before the output is opened, so one bad name stops the save with
    // nothing written.
    if (!ListHoldsItsNames(ctx, path, items)) return false;
    TextFileOutput out;
    if (!out.Open(path)) {
        SayNotOpened(ctx, path, out, errno);
        return false;
    }
    WriteTextLine(out.file(), EncodeListHeader(ctx.product_title));
    const int count = rows.RowCount();
    for (int row = 0; row < count; ++row)
        if (JobItem* item = rows.RowItem(row)) WriteEclItem(*item, out.file());
    // Nothing counts as saved until this succeeds. A line fault found while writing surfaces here,
    // and is passed along with errno so that the message can name it.
    if (!out.Commit()) {
        SayNotWritten(ctx, path, errno, out.line_fault());
        return false;
    }
    return true;
}

bool WriteEclFile(const std::string& path, JobItem& item, const EncodeListContext& ctx) {
    // The same steps as SaveEncodeList for a list of one item, so LoadEncodeList and
    // ReadEclForDoEncode can both read the result.
    if (!ListHoldsItsNames(ctx, path, {&item})) return false;
    TextFileOutput out;
    if (!out.Open(path)) {
        SayNotOpened(ctx, path, out, errno);
        return false;
    }
    WriteTextLine(out.file(), EncodeListHeader(ctx.product_title));
    WriteEclItem(item, out.file());
    if (!out.Commit()) {
        SayNotWritten(ctx, path, errno, out.line_fault());
        return false;
    }
    return true;
}

bool LoadEncodeList(const std::string& path, JobListRows& rows, const EncodeListContext& ctx) {
    bool ok, found_item, only_header;
    FILE* f = OpenEncodeList(path, ctx, &ok, &found_item, &only_header);
    if (!ok) return false;
    // Rows are added only once the whole list has been read: a list with a line that cannot be
    // kept as written adds nothing.
    std::vector<std::unique_ptr<JobItem>> read;
    std::unique_ptr<JobItem> item;
    size_t clips_in_list = 0;
    // Rows already shown count towards the limit. The test keeps the unsigned subtraction from
    // wrapping when the list is at the limit or over it; room is then 0 and the first item is
    // refused.
    const size_t room = size_t(rows.RowCount()) < kEncodeListMaxItems
                            ? kEncodeListMaxItems - size_t(rows.RowCount())
                            : 0;
    auto add_read = [&] {
        int row = rows.RowCount();
        // release() hands each item over to the rows; from here on this function no longer frees
        // it. An item still in `read` or `item` at a return is freed.
        for (std::unique_ptr<JobItem>& r : read) InsertItemRow(rows, r.release(), row++, ctx);
        read.clear();
    };
    // A refusal names the line the file stands after.
    auto say = [&](const std::string& what, long at) {
        // Closes the list and returns false, so a caller can end with `return say(...)`. The file
        // must not be used after it.
        TraceWarning(ctx.log, Printf("%s line %" PRIu64 ": %s", path.c_str(), LineBefore(path, at),
                                     what.c_str()));
        std::fclose(f);
        return false;
    };
    ListLineFault fault;
    auto refuse_fault = [&] {
        // The title is copied before the item is freed. Clearing `read` as well means that a fault
        // in any line adds no row, not even for the items before it.
        const std::string title = item ? Text(item->title) : std::string();
        item.reset();
        read.clear();
        return say(fault.reason + (title.empty() ? std::string("; the list is not loaded")
                                                 : "; the item \"" + title +
                                                       "\" is refused and the list is not loaded"),
                   fault.at);
    };
    SectionKind kind = found_item ? SectionKind::Item : SectionKind::End;
    // `kind` is the header just passed. Each reader takes the lines of its section and returns the
    // kind of the header it stopped after, which picks the next step.
    while (kind != SectionKind::End) {
        switch (kind) {
            case SectionKind::Item: {
                if (item) read.push_back(std::move(item));
                // Tested after the previous item was added, so read.size() counts whole items.
                // With room for 2, the third "[item]" header stops the load and the first two are
                // shown.
                if (read.size() >= room) {
                    // The items before stay: a list cut at the bound is still whole items.
                    add_read();
                    return say(Printf("the list holds more than %zu items; this item and those "
                                      "after it are not loaded",
                                      kEncodeListMaxItems),
                               std::ftell(f));
                }
                item = std::make_unique<JobItem>();
                INolClipList* list = ctx.new_source_list ? ctx.new_source_list() : nullptr;
                if (!list) {
                    // The whole items read before stay.
                    add_read();
                    std::fclose(f);
                    return false;
                }
                // The list must be set before any "[file]" section, whose clips go straight into
                // what Clips() returns.
                item->SetSourceList(list);
                kind = ReadEclItem(*item, f, ctx.log, &fault);
                if (fault) return refuse_fault();
                SelectTimeConverter(*item);
                break;
            }
            case SectionKind::File: {
                if (!item) {
                    kind = SkipEclSection(f);
                    break;
                }
                std::vector<SourceClip>& clips = *item->Clips();
                const size_t before = clips.size();
                long over_at = -1;
                // The clip limit holds for the whole list and not for each item, so a section gets
                // what the items before it left over.
                kind = ReadEclFileSection(f, clips, kEncodeListMaxClips - clips_in_list, &over_at,
                                          &fault);
                if (fault) return refuse_fault();
                clips_in_list += clips.size() - before;
                if (over_at >= 0) {
                    // The item of the clip too many is dropped whole and not shown with part of
                    // its clips; the items before it are added.
                    item.reset();
                    add_read();
                    return say(Printf("the list holds more than %zu clips; the item of this "
                                      "clip and those after it are not loaded",
                                      kEncodeListMaxClips),
                               over_at);
                }
                // A list whose clip sections named no file has no rate to take.
                if (!clips.empty()) SetItemSourceRate(*item, clips.front());
                SelectTimeConverter(*item);
                break;
            }
            case SectionKind::Pict:
                kind = ReadEclPictSection(f, *item, ctx.log);
                break;
            case SectionKind::End:
                break;
        }
    }
    // The last item has no "[item]" header after it to move it into `read`.
    if (item) read.push_back(std::move(item));
    std::fclose(f);
    if (read.empty()) {
        // A list saved from an empty job list opens as an empty list. Anything else after the
        // header (bytes that are not lines of a list, lines ended by CR alone) is a list the
        // program cannot read, never an empty one: saving over it would lose it.
        if (!only_header) {
            TraceWarning(ctx.log,
                         Printf("The encode list %s held no item the program could read: no "
                                "line of it is \"[item]\", but it holds more than its first "
                                "line. It is not opened.",
                                path.c_str()));
            return false;
        }
        // Opening an empty list is a success, so this goes to the trace and not out as a warning.
        TraceLine(ctx.log, 1,
                  Printf("%s holds no item: no line of it is \"[item]\".", path.c_str()));
        return true;
    }
    add_read();
    return true;
}

bool ReadEclForDoEncode(JobItem& item, const std::string& path, const EncodeListContext& ctx) {
    bool ok, found_item;
    FILE* f = OpenEncodeList(path, ctx, &ok, &found_item);
    if (!ok) return false;
    SectionKind kind = found_item ? SectionKind::Item : SectionKind::End;
    while (kind != SectionKind::End) {
        if (kind == SectionKind::Item) {
            // Each "[item]" section is read into the same item, so of several the later lines are
            // stored over the earlier. No fault is passed, so a line that cannot be kept does not
            // stop the read. A list without an "[item]" leaves the item unchanged and still
            // returns true.
            kind = ReadEclItem(item, f, ctx.log);
            SelectTimeConverter(item);
        } else if (kind == SectionKind::File) {
            // The clips in the list are skipped and those the item already has are left alone;
            // LoadEncodeList is the one that reads them.
            kind = SkipEclSection(f);
        } else {
            kind = ReadEclPictSection(f, item, ctx.log);
        }
    }
    std::fclose(f);
    return true;
}
