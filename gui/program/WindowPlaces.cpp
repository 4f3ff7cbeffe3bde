// The window's stored places: its geometry and the view flags and columns, kept between runs.
#include <array>
#include <optional>
#include <string>

#include "NolLumo.h"
#include "TemplateStore.h"
#include "Program.h"
#include "platform/registry.h"

namespace nolw {

namespace {

constexpr const char* kPosNames[4] = {"list1 pos (left)", "list1 pos (top)", "list1 pos (right)",
                                      "list1 pos (bottom)"};
// Whether the window was maximised (the four values above are its place when it is not).
constexpr const char* kMaximizedName = "list1 maximized";

// Gives a value when one is stored under the name as a four-byte REG_DWORD; a missing value,
// another type or another size gives nullopt, so the caller can keep its default. size goes in as
// the room in value and comes back as the bytes read.
std::optional<uint32_t> ReadDword(HKEY key, const char* name) {
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return std::nullopt;
    return uint32_t(value);
}

void WriteDword(HKEY key, const char* name, uint32_t value) {
    const DWORD v = value;
    RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

// Opens the program's registry key for the current user, creating it when it is to be written, and
// closes it at the end of the scope. It can't be copied, since two owners would close one handle
// twice. Test it before calling get().
class Key {
  public:
    explicit Key(bool write) {
        if (write)
            ok_ = RegCreateKeyEx(HKEY_CURRENT_USER, kLumoRegistryKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, &key_, nullptr) == ERROR_SUCCESS;
        else
            ok_ = RegOpenKeyEx(HKEY_CURRENT_USER, kLumoRegistryKey, 0, KEY_READ, &key_) ==
                  ERROR_SUCCESS;
    }
    ~Key() {
        if (ok_) RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    explicit operator bool() const { return ok_; }
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
    bool ok_ = false;
};

}  // namespace

FrameRect Program::StoredRect() {
    FrameRect rect;
    Key key(false);
    if (!key) return rect;
    int* fields[4] = {&rect.left, &rect.top, &rect.right, &rect.bottom};
    // A value that isn't stored leaves FrameRect's default for that edge alone. The cast brings
    // back the sign: 0xFFFFFFF6 becomes -10.
    for (int i = 0; i < 4; ++i)
        if (const auto v = ReadDword(key.get(), kPosNames[i])) *fields[i] = int32_t(*v);
    if (const auto v = ReadDword(key.get(), kMaximizedName)) rect.maximized = *v != 0;
    return rect;
}

ColumnLayout Program::StoredColumns() {
    Key key(false);
    if (!key) return ColumnLayout{};
    std::array<std::optional<uint32_t>, kColumnCount> widths;
    // A missing width is handed on empty, so LayoutFromValues can tell it from a stored 0.
    for (int i = 0; i < kColumnCount; ++i)
        widths[size_t(i)] = ReadDword(key.get(), ("list1 col wid " + std::to_string(i)).c_str());
    return LayoutFromValues(widths, ReadDword(key.get(), "list1 order"));
}

void Program::StorePlaces(const FrameRect& rect, const ColumnLayout& columns) {
    Key key(true);
    if (!key) return;
    // A window whose left or top is negative, say left -8, keeps the place stored before; the
    // maximised flag, view flags and columns are still written.
    if (rect.left >= 0 && rect.top >= 0) {
        const int fields[4] = {rect.left, rect.top, rect.right, rect.bottom};
        for (int i = 0; i < 4; ++i) WriteDword(key.get(), kPosNames[i], uint32_t(fields[i]));
    }
    WriteDword(key.get(), kMaximizedName, rect.maximized ? 1 : 0);
    WriteDword(key.get(), "showtoolbar", nol.show_toolbar);
    WriteDword(key.get(), "showstatusbar", nol.show_statusbar);
    WriteDword(key.get(), "showgrid", nol.show_grid);
    WriteDword(key.get(), "tcduration", nol.tc_duration);
    WriteDword(key.get(), "list1 order", OrderValue(columns.order));
    // The names must match those StoredColumns builds.
    for (int i = 0; i < kColumnCount; ++i)
        WriteDword(key.get(), ("list1 col wid " + std::to_string(i)).c_str(),
                   columns.widths[size_t(i)]);
}

}  // namespace nolw
