// Small utilities of the application library that every dialog shares: texts of results,
// registry reads with a default, the remembered folder of each kind of file dialog, the current
// folder, and the media filter of the source chooser. Window-free; the windows that use them
// come with their dialogs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry.h"
#include "platform/types.h"

namespace lumo {

// The user's key of the application: HKCU "Software\Orvane\Veltrane Encoder Lumo".
inline constexpr const char* kProductKey = "Software\\Orvane\\Veltrane Encoder Lumo";
// HKLM key of the plug-in registry's importers.
inline constexpr const char* kImportersKey = "SOFTWARE\\Orvane\\Veltrane Encoder\\Importers";

// The system's text of `hr` followed by "(0x%x)", written within `size` characters (always
// terminated when size > 0). Returns buf.
char16_t* FormatHresult(HRESULT hr, char16_t* buf, size_t size);

// field = def, then the value when it reads as a REG_DWORD (the narrow forms keep its low 8 or
// 16 bits). Returns the registry status: 0, the registry's error, or ERROR_INVALID_DATA (13) when
// the value has another type.
LSTATUS ReadDwordValue(HKEY key, const char* name, int32_t* field, int32_t def);
LSTATUS ReadDwordValue(HKEY key, const char* name, uint32_t* field, uint32_t def);
LSTATUS ReadDwordValue(HKEY key, const char* name, int16_t* field, int16_t def);
LSTATUS ReadDwordValue(HKEY key, const char* name, int8_t* field, int8_t def);
LSTATUS ReadDwordValue(HKEY key, const char* name, uint8_t* field, uint8_t def);
// The DWORD value, or `def` when the key is not open or the value cannot be read as a DWORD.
DWORD ReadRegDword(HKEY key, const char* name, DWORD def);
// As ReadRegDword, and `def` also when the stored value is 0.
DWORD ReadRegDwordNonZero(HKEY key, const char* name, DWORD def);

// The process's current folder with a "/" appended when it does not end in one, into a buffer
// of `size` characters. Returns the length written, 0 on failure (the buffer then empty).
size_t GetCurrentFolder(char16_t* buf, size_t size);

// The filter of the source chooser: "Media Files", a zero, then "*.<ext>;" for every subkey of
// the importers key (in enumeration order, lower case, names of at most 63 characters), the last
// ';' replaced by a zero so that the text ends in two zeros. Status 0; -1 with an empty filter
// when the importers key does not open. At most `size` characters are produced (1,024 in use);
// patterns that do not fit whole are left out.
LONG BuildMediaFilter(std::u16string* filter, size_t size = 1024);

// The remembered folder of one kind of file dialog ("VideoInDir", "EclDir", ...): a REG_SZ
// value named after the kind directly under the product key.
class CLastFolder {
  public:
    explicit CLastFolder(std::string_view kind);
    // The folder (empty: the system's choice), used as the dialog's initial folder.
    const std::u16string& GetFolder() const { return folder_; }
    // false, storing nothing, when the folder has 260 characters or more; true without writing
    // when it equals the stored one exactly (paths are case-sensitive here); otherwise stores it
    // and writes the value (creating the key when missing); true.
    bool SetFolder(std::u16string_view folder);

  private:
    std::string kind_;
    std::u16string folder_;
};

}  // namespace lumo
