// The plug-in property list the editor reads from both files (the loader and the module): a
// 16-bit word 1, a 32-bit version 0 and count, then each property as vendor code, key,
// identifier 0, data length and the data padded to 4 bytes; four-character codes are stored
// with their bytes reversed, integers little-endian. Both files export the same bytes under
// kPropertyListSymbol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nolprm {

inline constexpr size_t kPropertyListSize = 162;
inline constexpr const char* kPropertyListSymbol = "NolPluginPropertyList";

struct PropertyListBytes {
    unsigned char bytes[kPropertyListSize];
};

class PropertyListWriter {
  public:
    constexpr explicit PropertyListWriter(PropertyListBytes& out) : out_(out) {}
    constexpr void U16(uint16_t v) {
        Byte(v & 0xFF);
        Byte(v >> 8);
    }
    constexpr void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) Byte((v >> (8 * i)) & 0xFF);
    }
    constexpr void Code(std::string_view c) {
        for (int i = 3; i >= 0; --i) Byte(static_cast<unsigned char>(c[size_t(i)]));
    }
    constexpr void Header(std::string_view key, uint32_t length) {
        Code("8BIM");
        Code(key);
        U32(0);
        U32(length);
    }
    constexpr void CodeProperty(std::string_view key, std::string_view value) {
        Header(key, 4);
        Code(value);
    }
    constexpr void IntProperty(std::string_view key, uint32_t value) {
        Header(key, 4);
        U32(value);
    }
    constexpr void TextProperty(std::string_view key, std::string_view text) {
        const uint32_t padded = uint32_t((text.size() + 1 + 3) / 4 * 4);
        Header(key, padded);
        Byte(static_cast<unsigned char>(text.size()));
        for (char c : text) Byte(static_cast<unsigned char>(c));
        for (size_t i = text.size() + 1; i < padded; ++i) Byte(0);
    }
    constexpr size_t Size() const { return at_; }

  private:
    constexpr void Byte(unsigned v) { out_.bytes[at_++] = static_cast<unsigned char>(v); }
    PropertyListBytes& out_;
    size_t at_ = 0;
};

constexpr PropertyListBytes MakePropertyList() {
    PropertyListBytes list{};
    PropertyListWriter w(list);
    w.U16(1);
    w.U32(0);
    w.U32(6);
    w.CodeProperty("kind", "CMPM");
    w.TextProperty("name", "Veltrane MPEG");
    w.TextProperty("eMNA", "Veltrane Encoder Lum");
    w.IntProperty("ePVR", 0x00010002);
    w.IntProperty("eSVR", 1);
    w.IntProperty("eVER", 0x00300000);
    if (w.Size() != kPropertyListSize) throw "property list size";
    return list;
}

}  // namespace nolprm

// Defines the exported property list in the file that includes this (once per file).
#define NOL_DEFINE_PROPERTY_LIST                      \
    extern "C" __attribute__((visibility("default"))) \
    const nolprm::PropertyListBytes NolPluginPropertyList = nolprm::MakePropertyList()
