/*
 * Reads the template store from the registry into rows for the dialogs, finds free slots, writes
 * the order back and resolves typed file names. The store key's unnamed value holds the order, one
 * byte per slot, and a subkey named by the slot number holds the template. Callers keep the order
 * in memory and write it back whole.
 */
#include "TemplateList.h"

#include "platform/paths.h"
#include "platform/text.h"

namespace lumo {

namespace {

std::string SlotPath(int slot) {
    return std::string(kTemplateStoreKey) + "\\" + std::to_string(slot);
}

}  // namespace

std::u16string Limited(std::u16string text, size_t chars) {
    if (text.size() > chars) text.resize(chars);
    return text;
}

TemplateListing ReadTemplateListing() {
    TemplateListing out;
    HKEY store = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kTemplateStoreKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                       &store, nullptr) != ERROR_SUCCESS)
        return out;
    out.store_open = true;
    out.check = ReadStartingSet(store);
    out.order = ReadTemplateOrder(store);
    if (out.order.size() > size_t(kTemplateSlots)) out.order.resize(kTemplateSlots);
    RegCloseKey(store);
    for (uint8_t slot : out.order) {
        const std::string path = SlotPath(slot);
        // A listed slot without a subkey gets no row but stays in `order`, so rows and order can
        // differ in length.
        if (!RegKeyExists(HKEY_CURRENT_USER, path.c_str())) continue;
        std::string title;
        std::u16string text;
        if (RegGetString(HKEY_CURRENT_USER, path.c_str(), "", &title) == ERROR_SUCCESS)
            text = Limited(Utf8ToUtf16(title), kTitleChars - 1);
        // Covers both a title that could not be read and one stored empty.
        if (text.empty()) text = kNoNameTitle;
        out.rows.push_back(TemplateRow{slot, text});
    }
    return out;
}

// With slots 0, 1 and 3 used the result is 2, so gaps are filled before higher slots.
int FirstFreeSlot(const std::bitset<kTemplateSlots>& used) {
    for (int slot = 0; slot < kTemplateSlots; ++slot)
        if (!used.test(size_t(slot))) return slot;
    return -1;
}

LSTATUS WriteTemplateOrder(const std::vector<uint8_t>& order) {
    return RegSetBinary(HKEY_CURRENT_USER, kTemplateStoreKey, "", order.data(), order.size());
}

std::u16string FullPathOf(const std::u16string& text, std::string* refusal) {
    if (text.empty()) return {};
    const std::string name = Utf16ToUtf8(text);
    const std::string full = nol::ResolvedPath(name);
    if (full.empty()) {
        if (refusal) *refusal = nol::GoneFolderRefusal(name);
        return {};
    }
    // The length is counted in UTF-8 bytes, and *refusal stays untouched here, so a caller sees an
    // empty result without a reason.
    if (full.size() >= MAX_PATH) return {};
    return Utf8ToUtf16(full);
}

}  // namespace lumo
