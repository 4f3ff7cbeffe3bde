// BSTR: a 4-byte byte count in front of the characters, a NUL after them. The block starts
// 8 bytes before the characters so that they are 8-byte aligned.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/com.h"
#include "platform/text.h"

namespace {

// Allocates, measures and frees length-prefixed UTF-16 strings, and gives the Bstr class its
// conversions and copies. New strings come from AllocChars, which writes the byte count and the
// final NUL; SysAllocStringLen then fills the characters, and the other allocating functions end
// there. The pointer handed out is to the characters, so measuring and freeing step back to the
// block through BlockOf.
constexpr size_t kHeader = 8;

char* BlockOf(BSTR s) { return reinterpret_cast<char*>(s) - kHeader; }

// For cch 3 it takes 8 + 6 + 2 = 16 bytes, stores 6 at offset 4 and puts the NUL in s[3]. The
// characters themselves are left unset for the caller to fill.
BSTR AllocChars(UINT cch) {
    // Byte counts are 32-bit.
    if (cch > (std::numeric_limits<uint32_t>::max() - kHeader - 2) / 2) return nullptr;
    const size_t bytes = static_cast<size_t>(cch) * 2;
    char* block = static_cast<char*>(std::malloc(kHeader + bytes + 2));
    if (!block) return nullptr;
    const uint32_t count = static_cast<uint32_t>(bytes);
    std::memset(block, 0, 4);
    std::memcpy(block + 4, &count, 4);
    BSTR s = reinterpret_cast<BSTR>(block + kHeader);
    s[cch] = 0;
    return s;
}

}  // namespace

// A null pch is no error: it gives cch zero characters.
BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch) {
    BSTR s = AllocChars(cch);
    if (!s) return nullptr;
    if (pch)
        std::memcpy(s, pch, static_cast<size_t>(cch) * 2);
    else
        std::memset(s, 0, static_cast<size_t>(cch) * 2);
    return s;
}

BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(u16len(psz)));
}

void SysFreeString(BSTR bstr) {
    if (bstr) std::free(BlockOf(bstr));
}

UINT SysStringByteLen(BSTR bstr) {
    if (!bstr) return 0;
    uint32_t count;
    std::memcpy(&count, BlockOf(bstr) + 4, 4);
    return count;
}

// Halves the stored count, so NULs inside the text count as characters.
UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / 2; }

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* pch, UINT cch) {
    if (!pbstr) return FALSE;
    BSTR s = SysAllocStringLen(pch, cch);  // pch may point into *pbstr: copy first
    if (!s) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = s;
    return TRUE;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(u16len(psz)));
}

BSTR SysAllocStringUtf8(std::string_view utf8) {
    const std::u16string w = Utf8ToUtf16(utf8);
    return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

std::string BstrToUtf8(BSTR bstr) {
    return Utf16ToUtf8(std::u16string_view(bstr ? bstr : u"", SysStringLen(bstr)));
}

// malloc(0) may return null, which a caller would take for a failed allocation.
void* CoTaskMemAlloc(size_t cb) { return std::malloc(cb ? cb : 1); }
// A size of 0 could make realloc free the block, so it is raised to 1 here too.
void* CoTaskMemRealloc(void* pv, size_t cb) { return std::realloc(pv, cb ? cb : 1); }
void CoTaskMemFree(void* pv) { std::free(pv); }

// ---- Bstr ----
Bstr::Bstr(std::string_view utf8) : s_(SysAllocStringUtf8(utf8)) {}
Bstr::Bstr(std::u16string_view utf16)
    : s_(SysAllocStringLen(utf16.data(), static_cast<UINT>(utf16.size()))) {}
Bstr::Bstr(const char16_t* utf16) : s_(SysAllocString(utf16)) {}
// Copying by length keeps NULs inside the text; a null string stays null instead of becoming an
// empty one.
Bstr::Bstr(const Bstr& other)
    : s_(other.s_ ? SysAllocStringLen(other.s_, other.length()) : nullptr) {}
Bstr& Bstr::operator=(const Bstr& other) {
    if (this != &other) {
        BSTR copy = other.s_ ? SysAllocStringLen(other.s_, other.length()) : nullptr;
        SysFreeString(s_);
        s_ = copy;
    }
    return *this;
}
Bstr& Bstr::operator=(Bstr&& other) noexcept {
    if (this != &other) {
        SysFreeString(s_);
        // The other object is left null, so the block keeps a single owner.
        s_ = std::exchange(other.s_, nullptr);
    }
    return *this;
}
std::string Bstr::utf8() const { return BstrToUtf8(s_); }
