/*
 * Formats numbers and results as UTF-16 text, reads registry values with defaults, and runs the
 * dialog that picks a media file. The DWORD readers go through ReadNarrow, which sets the default
 * before it asks the registry, so a caller may ignore the status. GetVideoFileName ties the rest
 * together: CLastFolder loads the remembered folder, BuildMediaFilter supplies the patterns, and a
 * choice that fits the caller's buffer hands its folder back to CLastFolder.
 */
#include "NolUtilities.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "NolLumo.h"
#include "platform/kernel.h"
#include "platform/text.h"

namespace lumo {
namespace {

// Sign, digits and separators of a number, then as much of it as fits `size` with the
// terminator. Returns the terminator's address.
char16_t* WriteGrouped(char16_t* buf, int size, bool negative, uint64_t magnitude) {
    if (!buf || size <= 0) return buf;
    const char16_t sep = magnitude >= 1000 ? UserThousandsSeparator() : 0;
    std::u16string text;
    int digits = 0;
    // Digits come out lowest first, so the text is built backwards and then reversed: -1234567
    // with a ',' separator grows as "765,432,1-" and becomes "-1,234,567". The do-while gives 0
    // its one digit.
    do {
        if (sep && digits > 0 && digits % 3 == 0) text.push_back(sep);
        text.push_back(static_cast<char16_t>(u'0' + magnitude % 10));
        magnitude /= 10;
        ++digits;
    } while (magnitude);
    if (negative) text.push_back(u'-');
    std::reverse(text.begin(), text.end());
    return buf + u16copy(buf, static_cast<size_t>(size), text);
}

template <class T>
LSTATUS ReadNarrow(HKEY key, const char* name, T* field, T def) {
    *field = def;
    // Read as a full DWORD and narrowed only after the type check: a narrow field has no room for
    // four bytes, and a failure must leave the default in it. A stored 300 read as uint8_t becomes
    // 44.
    DWORD value = 0;
    DWORD type = REG_NONE;
    DWORD bytes = sizeof value;
    LSTATUS st =
        RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
    if (st != ERROR_SUCCESS) return st;
    if (type != REG_DWORD) return ERROR_INVALID_DATA;
    *field = static_cast<T>(value);
    return ERROR_SUCCESS;
}

}  // namespace

char16_t* FormatHresult(HRESULT hr, char16_t* buf, size_t size) {
    if (!buf || size == 0) return buf;
    std::string text;
    LookupSystemErrorText(static_cast<DWORD>(hr), &text);
    // The longest code, such as "(0x80004005)", takes 12 characters and the terminator.
    char code[16];
    std::snprintf(code, sizeof code, "(0x%x)", static_cast<unsigned>(hr));
    u16copy(buf, size, Utf8ToUtf16(text + code));
    return buf;
}

LSTATUS ReadDwordValue(HKEY key, const char* name, int32_t* field, int32_t def) {
    return ReadNarrow(key, name, field, def);
}
LSTATUS ReadDwordValue(HKEY key, const char* name, uint32_t* field, uint32_t def) {
    return ReadNarrow(key, name, field, def);
}
LSTATUS ReadDwordValue(HKEY key, const char* name, int16_t* field, int16_t def) {
    return ReadNarrow(key, name, field, def);
}
LSTATUS ReadDwordValue(HKEY key, const char* name, int8_t* field, int8_t def) {
    return ReadNarrow(key, name, field, def);
}
LSTATUS ReadDwordValue(HKEY key, const char* name, uint8_t* field, uint8_t def) {
    return ReadNarrow(key, name, field, def);
}

DWORD ReadRegDword(HKEY key, const char* name, DWORD def) {
    if (!key) return def;
    DWORD value = def;
    ReadNarrow(key, name, &value, def);
    return value;
}

DWORD ReadRegDwordNonZero(HKEY key, const char* name, DWORD def) {
    // A stored 0 counts as not set, so 0 comes back only when def is 0.
    const DWORD value = ReadRegDword(key, name, def);
    return value ? value : def;
}

size_t GetCurrentFolder(char16_t* buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    char path[1024];
    const DWORD n = GetCurrentDirectory(sizeof path, path);
    if (n == 0 || n >= sizeof path) return 0;
    std::u16string folder = Utf8ToUtf16(path);
    if (folder.empty() || folder.back() != u'/') folder.push_back(u'/');
    // One more for the terminator: "/a" becomes "/a/" and needs a size of 4. A longer path is
    // refused whole, since a cut one could name another folder.
    if (folder.size() + 1 > size) return 0;
    return u16copy(buf, size, folder);
}

LONG BuildMediaFilter(std::u16string* filter, size_t size) {
    filter->clear();
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kImportersKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return -1;
    // Subkeys AVI and MP4 give "Media Files", 0, "*.avi;*.mp4", 0, 0.
    std::u16string text = u"Media Files";
    text.push_back(0);
    const size_t head = text.size();
    for (DWORD i = 0;; ++i) {
        char name[64];
        // Set again on each pass, because the call replaces the buffer size with the length of the
        // name.
        DWORD chars = sizeof name;
        const LSTATUS st = RegEnumKeyEx(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (st == ERROR_MORE_DATA) continue;  // a name of more than 63 characters
        if (st != ERROR_SUCCESS) break;
        std::string lower(name, chars);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        const std::u16string pattern = u"*." + Utf8ToUtf16(lower) + u";";
        // Room for the pattern and the closing zeros.
        if (text.size() + pattern.size() + 1 > size) break;
        text += pattern;
    }
    RegCloseKey(key);
    // With no pattern there is no ';' to overwrite, so a zero is added and stands for an empty
    // pattern list.
    if (text.size() > head)
        text.back() = 0;  // the last ';'
    else
        text.push_back(0);
    text.push_back(0);
    *filter = std::move(text);
    return 0;
}

CLastFolder::CLastFolder(std::string_view kind) : kind_(kind.substr(0, 63)) {
    std::string value;
    if (RegGetString(HKEY_CURRENT_USER, kProductKey, kind_.c_str(), &value) == ERROR_SUCCESS) {
        folder_ = Utf8ToUtf16(value);
        if (folder_.size() >= MAX_PATH) folder_.clear();
    }
}

bool CLastFolder::SetFolder(std::u16string_view folder) {
    if (folder.size() >= MAX_PATH) return false;
    if (folder == folder_) return true;
    folder_ = std::u16string(folder);
    RegSetString(HKEY_CURRENT_USER, kProductKey, kind_.c_str(), Utf16ToUtf8(folder_));
    return true;
}

}  // namespace lumo

// ---- Exports ----

char16_t* n2s_s(char16_t* buf, int32_t value, int size) {
    // Widened before the sign is dropped: the magnitude of -2147483648 does not fit in int32_t.
    const int64_t v = value;
    return lumo::WriteGrouped(buf, size, v < 0, static_cast<uint64_t>(v < 0 ? -v : v));
}

char16_t* n2s_s(char16_t* buf, uint32_t value, int size) {
    return lumo::WriteGrouped(buf, size, false, value);
}

char16_t* n2s_s(char16_t* buf, int64_t value, int size) {
    // Subtracting in unsigned arithmetic gives the lowest int64_t its magnitude, 2^63, where
    // negating the signed value would overflow.
    const uint64_t magnitude =
        value < 0 ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return lumo::WriteGrouped(buf, size, value < 0, magnitude);
}

BOOL GetVideoFileName(HWND parent, char16_t* file, int size) {
    if (!file || size <= 0) return FALSE;
    lumo::CLastFolder last("VideoInDir");
    nolui::OpenFileRequest request;
    lumo::BuildMediaFilter(&request.filter, 1024);
    // Emptied before the dialog opens, so a cancelled or too long choice leaves an empty string.
    file[0] = 0;
    request.owner = parent;
    request.filter_index = 1;
    request.initial_folder = last.GetFolder();
    request.max_chars = static_cast<size_t>(size);
    request.file_must_exist = true;
    const nolui::OpenFileResult chosen = nolui::FileDialogs().OpenFile(request);
    // A path that does not fit the caller's buffer fails as the system's dialog does.
    if (!chosen.chosen || chosen.path.size() + 1 > static_cast<size_t>(size)) return FALSE;
    u16copy(file, static_cast<size_t>(size), chosen.path);
    // Only the part before file_offset is remembered: "/v/a.mp4" with offset 3 stores "/v/".
    last.SetFolder(std::u16string_view(chosen.path)
                       .substr(0, std::min(chosen.file_offset, chosen.path.size())));
    return TRUE;
}
