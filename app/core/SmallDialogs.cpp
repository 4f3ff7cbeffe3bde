/*
 * Makes the short texts that small dialogs show or store: the About lines, a template title, a
 * file name whose extension follows the chosen type, and grouped numbers. The functions share no
 * state. Fixed-size character fields are read through one helper that stops at the field's end.
 */
#include "SmallDialogs.h"

#include <cstdio>

#include "NolLumo.h"
#include "platform/text.h"

namespace lumo {

namespace {

// A field filled to its last unit may have no terminator, so the scan is bounded by `chars`.
std::u16string Field(const char16_t* f, size_t chars) {
    size_t n = 0;
    while (n < chars && f[n]) ++n;
    return std::u16string(f, n);
}

}  // namespace

AboutTexts MakeAboutTexts(const NolVersion& v) {
    AboutTexts out;
    char nums[64];
    // The four numbers are 16-bit halves: versionMS 0x00020005 with versionLS 0x00100003 gives "
    // Ver.2.05.16.03".
    std::snprintf(nums, sizeof nums, " Ver.%u.%02u.%02u.%02u", unsigned(v.versionMS >> 16),
                  unsigned(v.versionMS & 0xFFFF), unsigned(v.versionLS >> 16),
                  unsigned(v.versionLS & 0xFFFF));
    out.version = Field(v.name, 64) + Utf8ToUtf16(nums);
    out.sdk = u"SDK Version " + Field(v.sdk_version, 16) + u" (built at " +
              Field(v.sdk_build_date, 16) + u" " + Field(v.sdk_build_time, 16) + u")";
    if (out.version.size() > 127) out.version.resize(127);
    if (out.sdk.size() > 127) out.sdk.resize(127);
    return out;
}

std::u16string TemplateNameField::Initial() const {
    return title_ ? Field(title_, 128) : std::u16string();
}

void TemplateNameField::OnKillFocus(const std::u16string& text) {
    // 127 units and the terminator fill the 128 of the buffer.
    if (title_) u16copy(title_, 128, text.substr(0, 127));
}

bool SwitchAudioExtension(const std::u16string& path, int filter_index, const char16_t* mpa_ext,
                          std::u16string* name, int32_t* file_type) {
    const size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos) return false;
    std::u16string file = path.substr(slash + 1);
    // Without a dot, rfind below would return npos, and npos + 1 wraps to 0, which would drop the
    // whole name. With type 2, "take" becomes "take.wav" and "a.b.mpa" becomes "a.b.wav".
    if (file.find(u'.') == std::u16string::npos) file += u'.';
    const char16_t* ext = nullptr;
    switch (filter_index) {
        case 1:
            ext = mpa_ext;
            break;
        case 2:
            ext = u"wav";
            break;
        case 3:
            ext = u"aif";
            break;
        default:
            break;
    }
    if (ext) {
        file = file.substr(0, file.rfind(u'.') + 1) + Field(ext, 7);
        if (file_type) *file_type = filter_index;
    }
    if (name) *name = file;
    return true;
}

std::u16string NumberText(int32_t value) {
    char16_t buf[32];
    n2s_s(buf, value, 32);
    return buf;
}

std::u16string NumberText64(int64_t value) {
    char16_t buf[32];
    n2s_s(buf, value, 32);
    return buf;
}

}  // namespace lumo
