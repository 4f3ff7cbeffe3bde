// The template store as the dialogs list it: the titles of the stored templates in the user's
// order, each with its slot, and the set new items start from ("check"). Shared by the
// Templates, Load and Save parameters and Encoder Control dialogs.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "TemplateStore.h"

namespace lumo {

struct TemplateRow {
    int32_t slot = 0;  // -1: the "<Create new template...>" row of the Save dialog
    std::u16string title;
};

struct TemplateListing {
    bool store_open = false;        // false: the store key could be neither opened nor created
    int32_t check = 0;              // "check" (0 when missing)
    std::vector<uint8_t> order;     // the order list as stored (at most 256 bytes)
    std::vector<TemplateRow> rows;  // one per listed slot whose subkey opens
};

// Opens the store (creating it when missing) and lists it; titles are at most 127 characters,
// "(noname)" when missing or empty.
TemplateListing ReadTemplateListing();

// The first slot not in `used`, or -1 when all 256 are taken.
int FirstFreeSlot(const std::bitset<kTemplateSlots>& used);

// Writes the order list (the store's unnamed binary value; no bytes for an empty list).
LSTATUS WriteTemplateOrder(const std::vector<uint8_t>& order);

// The text limited to `chars` UTF-16 units.
std::u16string Limited(std::u16string text, size_t chars);

// The full path of a typed file name as the system resolves it (nol::ResolvedPath: a relative
// name in the current folder, its folder's real path and its last name); empty when the text is
// empty, too long for a path field, or relative while the current folder is gone (*refusal,
// when given, then says so).
std::u16string FullPathOf(const std::u16string& text, std::string* refusal = nullptr);

}  // namespace lumo
