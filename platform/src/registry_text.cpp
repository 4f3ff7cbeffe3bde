// The registry store's text format: escaping, writing and parsing.
#include "registry_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nol_registry {
namespace {

// ---- Escaping ----

// Length of the well-formed UTF-8 sequence at s[i] (0 if none).
size_t Utf8SequenceAt(std::string_view s, size_t i) {
    // The lead byte only proposes a length. 0x80 to 0xC1 and 0xF5 upwards cannot begin a
    // well-formed sequence and give 0, so the caller escapes that one byte and starts again at the
    // next.
    const auto b0 = static_cast<uint8_t>(s[i]);
    size_t len = b0 < 0x80                    ? 1
                 : (b0 >= 0xC2 && b0 <= 0xDF) ? 2
                 : (b0 >= 0xE0 && b0 <= 0xEF) ? 3
                 : (b0 >= 0xF0 && b0 <= 0xF4) ? 4
                                              : 0;
    // A sequence cut off by the end of the string counts as malformed: a lone 0xC3 as the last
    // byte proposes 2, finds only 1 left and gives 0.
    if (len <= 1 || i + len > s.size()) return len == 1 ? 1 : 0;
    return IsValidUtf8(s.substr(i, len)) ? len : 0;
}

const char kHex[] = "0123456789abcdef";

// Appends the `len`-byte sequence at s[i] as it stands, or, when `len` is 0, the byte at s[i]
// as `prefix` and two hex digits; moves `i` past what was appended.
void AppendSequenceOrEscape(std::string& out, std::string_view s, size_t& i, size_t len,
                            const char* prefix) {
    if (len == 0) {
        const auto c = static_cast<unsigned char>(s[i]);
        out += prefix;
        out += kHex[c >> 4];
        out += kHex[c & 15];
        ++i;
    } else {
        out.append(s.substr(i, len));
        i += len;
    }
}

// Whatever bytes `s` holds, the result stays on one line, because line breaks and other control
// bytes are escaped; Parse splits the file at newlines before it looks at quotes. ParseQuoted
// undoes exactly the escapes written here, so a new one has to be added to both.
std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '\\':
                out += "\\\\";
                ++i;
                continue;
            case '"':
                out += "\\\"";
                ++i;
                continue;
            case '\n':
                out += "\\n";
                ++i;
                continue;
            case '\r':
                out += "\\r";
                ++i;
                continue;
            case '\t':
                out += "\\t";
                ++i;
                continue;
            default:
                break;
        }
        // Control bytes and 0x7F are well-formed UTF-8 on their own, so they are forced to length
        // 0 to be escaped: 0x01 becomes \x01. A malformed byte such as 0xFF gets 0 from
        // Utf8SequenceAt and becomes \xff, which keeps data that is not UTF-8 intact.
        const size_t len = (c < 0x20 || c == 0x7F) ? 0 : Utf8SequenceAt(s, i);
        AppendSequenceOrEscape(out, s, i, len, "\\x");
    }
    out += '"';
    return out;
}

// The percent sign is escaped too (as %25), otherwise a key really named "a%41" would be read back
// as "aA". A ']' needs no escape, since Parse takes only the last character of the line as the
// closing bracket.
std::string EscapeKeyName(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t len = (c < 0x20 || c == 0x7F || c == '%') ? 0 : Utf8SequenceAt(s, i);
        AppendSequenceOrEscape(out, s, i, len, "%");
    }
    return out;
}

// Accepts both cases although the writer uses lowercase only, so hand-edited files load; -1 marks
// a character that is no hex digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reverses EscapeKeyName: "50%25" gives "50%". On false, `out` may hold the part decoded so far.
bool UnescapeKeyName(std::string_view s, std::string* out) {
    out->clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            *out += s[i];
            continue;
        }
        // Both digits must lie inside the string: for "a%4", i is 1 and i + 2 equals the size 3,
        // so the name is refused.
        if (i + 2 >= s.size()) return false;
        const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return false;
        *out += static_cast<char>(hi * 16 + lo);
        // Skips the two digits; the loop's own step then passes the last of them.
        i += 2;
    }
    return true;
}

// Parses a quoted string starting at s[pos] == '"'; sets pos past the closing quote.
bool ParseQuoted(std::string_view s, size_t& pos, std::string* out) {
    // `pos` moves only on success, so callers can compare it with the end of the line to detect
    // text after the closing quote.
    if (pos >= s.size() || s[pos] != '"') return false;
    out->clear();
    for (size_t i = pos + 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            pos = i + 1;
            return true;
        }
        if (c != '\\') {
            *out += c;
            continue;
        }
        if (++i >= s.size()) return false;
        switch (s[i]) {
            case '\\':
                *out += '\\';
                break;
            case '"':
                *out += '"';
                break;
            case 'n':
                *out += '\n';
                break;
            case 'r':
                *out += '\r';
                break;
            case 't':
                *out += '\t';
                break;
            case 'x': {
                if (i + 2 >= s.size()) return false;
                const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
                if (hi < 0 || lo < 0) return false;
                *out += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            // An unknown escape is refused rather than kept literally, so the whole file is
            // reported as damaged instead of loading with altered data.
            default:
                return false;
        }
    }
    // The text ended before a closing quote.
    return false;
}

// The digit limit also prevents overflow: at most 16 digits of 4 bits fill the 64-bit result.
// Shorter numbers are accepted, so "ff" gives 15, then 15 * 16 + 15 = 255. `out` is left alone on
// failure.
bool ParseHexNumber(std::string_view s, int max_digits, uint64_t* out) {
    if (s.empty() || static_cast<int>(s.size()) > max_digits) return false;
    uint64_t v = 0;
    for (char c : s) {
        const int d = HexValue(c);
        if (d < 0) return false;
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    *out = v;
    return true;
}

// Reads the comma-separated pairs HexBytes writes: "0a,ff" gives two bytes. Empty text is valid
// and means a value without data, while a trailing comma fails because a pair must follow it.
bool ParseHexBytes(std::string_view s, std::string* out) {
    out->clear();
    if (s.empty()) return true;
    size_t i = 0;
    while (true) {
        if (i + 2 > s.size()) return false;
        const int hi = HexValue(s[i]), lo = HexValue(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        *out += static_cast<char>(hi * 16 + lo);
        i += 2;
        if (i == s.size()) return true;
        if (s[i] != ',') return false;
        ++i;
    }
}

// The comma goes before each byte but the first, because ParseHexBytes refuses one at the end.
std::string HexBytes(std::string_view data) {
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        if (i) out += ',';
        const auto c = static_cast<unsigned char>(data[i]);
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// ---- Serialisation ----

void WriteKey(const Key& key, const std::string& path, std::string& out, bool root = false) {
    // The root has no name, so its header is "[]", written only when it has values of its own;
    // Parse reads that as the root again. A subkey gets its header even when empty, or it would
    // vanish on the next load.
    if (!root || !key.values.empty()) {
        out += '[';
        out += path;
        out += "]\n";
    }
    for (const auto& [folded, v] : key.values) {
        // An unnamed value is written as a bare @, so a value really named "@" stays distinct by
        // its quotes.
        out += v.name.empty() ? std::string("@") : Quote(v.name);
        out += '=';
        char num[32];
        if (v.type == REG_SZ) {
            out += "sz:" + Quote(v.data);
        } else if (v.type == REG_EXPAND_SZ) {
            // The size check matters: a REG_DWORD whose data is not 4 bytes long falls through to
            // the hex(type) form, which keeps its bytes as they are. The same goes for REG_QWORD
            // and 8 bytes.
            out += "expand_sz:" + Quote(v.data);
        } else if (v.type == REG_DWORD && v.data.size() == 4) {
            uint32_t d;
            // Copied in the machine's byte order, as Parse stores it back, so the number and the
            // bytes agree after a round trip.
            std::memcpy(&d, v.data.data(), 4);
            std::snprintf(num, sizeof num, "dword:%08x", d);
            out += num;
        } else if (v.type == REG_QWORD && v.data.size() == 8) {
            uint64_t q = 0;
            std::memcpy(&q, v.data.data(), 8);
            std::snprintf(num, sizeof num, "qword:%016llx", static_cast<unsigned long long>(q));
            out += num;
        } else if (v.type == REG_BINARY) {
            out += "hex:" + HexBytes(v.data);
        } else {
            std::snprintf(num, sizeof num, "hex(%u):", static_cast<unsigned>(v.type));
            out += num + HexBytes(v.data);
        }
        out += '\n';
    }
    for (const auto& [folded, sub] : key.subkeys) {
        // Puts one blank line between keys, but adds none where the text already ends in one, as
        // it does right after the file's heading.
        if (!out.empty() && out.back() == '\n' && out.size() >= 2 && out[out.size() - 2] != '\n')
            out += '\n';
        // `path` is already escaped, so only the new name is; escaping the whole again would turn
        // %25 into %2525.
        WriteKey(*sub,
                 path.empty() ? EscapeKeyName(sub->name) : path + "\\" + EscapeKeyName(sub->name),
                 out);
    }
}

}  // namespace

// The first line must be kMagic exactly, since Parse refuses the file otherwise; the hive's name
// follows as a comment, which Parse skips. `hive` indexes kHiveNames unchecked.
std::string Serialise(const Key& root, int hive) {
    std::string out = kMagic;
    out += "\n; ";
    out += kHiveNames[hive];
    out += "\n\n";
    WriteKey(root, "", out, true);
    return out;
}

// The parent owns the child; the returned pointer stays good while the child remains in `subkeys`.
// `created` is only ever set to true, so the caller must clear it first.
Key* ChildOrCreate(Key* parent, const std::string& name, bool* created) {
    auto it = parent->subkeys.find(name);
    if (it != parent->subkeys.end()) return it->second.get();
    auto k = std::make_unique<Key>();
    k->name = name;
    Key* raw = k.get();
    parent->subkeys.emplace(name, std::move(k));
    if (created) *created = true;
    return raw;
}

// Fills `root` line by line and stops at the first error, leaving it partly filled; Refresh
// therefore parses into a new Key and takes it over only on success. Values before any key line
// belong to the root.
bool Parse(std::string_view text, Key* root, int* bad_line, std::string* reason) {
    int line_no = 0;
    size_t pos = 0;
    Key* current = root;
    bool first = true;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        // Lets a file saved with CRLF line ends load as well.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        *bad_line = line_no;
        if (first) {
            first = false;
            if (line != kMagic) {
                *reason = "not a registry hive file (unknown first line)";
                return false;
            }
            continue;
        }
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            if (line.back() != ']') {
                *reason = "key line without closing ']'";
                return false;
            }
            std::string_view path = line.substr(1, line.size() - 2);
            current = root;
            size_t p = 0;
            // For "A\B", p goes 0, 2, 4 and stops past the size 3. The <= lets a trailing
            // backslash yield one more, empty name, which is refused below; "[]" skips the loop
            // and means the root.
            while (!path.empty() && p <= path.size()) {
                size_t q = path.find('\\', p);
                if (q == std::string_view::npos) q = path.size();
                std::string name;
                if (q == p || !UnescapeKeyName(path.substr(p, q - p), &name)) {
                    *reason = "bad key name";
                    return false;
                }
                // Missing parents are created on the way, and a key line that appears twice
                // continues the same key.
                current = ChildOrCreate(current, name);
                p = q + 1;
            }
            continue;
        }
        Value v;
        size_t p = 0;
        if (line[0] == '@') {
            p = 1;
        } else if (!ParseQuoted(line, p, &v.name)) {
            *reason = "bad value name";
            return false;
        }
        if (p >= line.size() || line[p] != '=') {
            *reason = "missing '=' after the value name";
            return false;
        }
        std::string_view rest = line.substr(p + 1);
        bool ok = false;
        if (rest.starts_with("sz:") || rest.starts_with("expand_sz:")) {
            v.type = rest[0] == 's' ? REG_SZ : REG_EXPAND_SZ;
            size_t q = rest.find(':') + 1;
            // The string must end the line, so anything after the closing quote makes the value
            // bad.
            ok = ParseQuoted(rest, q, &v.data) && q == rest.size();
        } else if (rest.starts_with("dword:")) {
            uint64_t d = 0;
            // Eight digits at most, so the narrowing to 32 bits loses nothing.
            ok = ParseHexNumber(rest.substr(6), 8, &d);
            const auto d32 = static_cast<uint32_t>(d);
            v.type = REG_DWORD;
            v.data.assign(reinterpret_cast<const char*>(&d32), 4);
        } else if (rest.starts_with("qword:")) {
            uint64_t q = 0;
            ok = ParseHexNumber(rest.substr(6), 16, &q);
            v.type = REG_QWORD;
            v.data.assign(reinterpret_cast<const char*>(&q), 8);
        } else if (rest.starts_with("hex:")) {
            v.type = REG_BINARY;
            ok = ParseHexBytes(rest.substr(4), &v.data);
        } else if (rest.starts_with("hex(")) {
            const size_t close = rest.find("):");
            uint64_t type = 0;
            ok = close != std::string_view::npos && close > 4 && close - 4 <= 8;
            if (ok) {
                // decimal type number
                for (char c : rest.substr(4, close - 4)) {
                    if (c < '0' || c > '9') ok = false;
                    type = type * 10 + static_cast<uint64_t>(c - '0');
                }
            }
            ok = ok && type <= 0xFFFFFFFFull && ParseHexBytes(rest.substr(close + 2), &v.data);
            v.type = static_cast<DWORD>(type);
        }
        if (!ok) {
            *reason = "bad value data";
            return false;
        }
        // A later line with the same name replaces the earlier value, type included.
        std::string key_name = v.name;
        current->values[key_name] = std::move(v);
    }
    if (first) {
        // An empty file (e.g. created by hand) is an empty hive.
        return true;
    }
    return true;
}

// Lenient, unlike Parse: lines it cannot use are skipped, and the last usable line for a name
// wins. A field left empty makes HiveDirectory go on to its next choice.
RegistryNote ParseRegistryNote(std::string_view text) {
    RegistryNote note;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Split at the first '=', so the folder itself may contain one. Nothing is trimmed: "user
        // =/x" names "user " and is ignored.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, eq), folder = line.substr(eq + 1);
        // Only full paths: a relative one would depend on the working folder of each program.
        if (folder.empty() || folder[0] != '/') continue;
        if (name == "machine")
            note.machine = folder;
        else if (name == "user")
            note.user = folder;
    }
    return note;
}

}  // namespace nol_registry
