// TemplateStore.h - templates and the last used parameter set in the user's registry: one key
// per set under HKCU "Software\Orvane\Veltrane Encoder Lumo\Template", one value per parameter
// (named by its key), the order list (the store key's unnamed binary value, one slot number a
// byte) and "check" (the set new items start from: a slot, or -1 for "prev").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "JobItem.h"
#include "ValueRanges.h"
#include "platform/registry.h"

inline constexpr const char* kLumoRegistryKey = "Software\\Orvane\\Veltrane Encoder Lumo";
inline constexpr const char* kTemplateStoreKey =
    "Software\\Orvane\\Veltrane Encoder Lumo\\Template";
inline constexpr int kTemplateSlots = 256;

// Texts of the store.
inline constexpr const char16_t* kStandardTitle = u"Standard";
inline constexpr const char16_t* kPreviousSettingTitle = u"Previous setting";
inline constexpr const char16_t* kNoNameTitle = u"(noname)";
inline constexpr const char16_t* kDefaultPict0Name = u"Natural 3";

// A 32-bit value of an open key (null: not open), or `def` when missing or of another type.
void ReadRegDword(HKEY key, const char* name, DWORD def, DWORD* out);
// The set new items start from, as the open store key's "check" names it: a slot, or -1 for
// "prev"; 0 (the first template, Standard on a fresh store) when it is missing. Every reader of
// "check" takes it from here.
int32_t ReadStartingSet(HKEY store);

// One set record: read (missing values take their defaults) and written (in one change).
void ReadItemFromRegKey(JobItem& item, HKEY key);
void ReadTemplateFromRegKey(TemplateParams& tmpl, HKEY key);
LSTATUS WriteItemToRegKey(const JobItem& item, HKEY key);
LSTATUS WriteTemplateToRegKey(const TemplateParams& tmpl, HKEY key);

// 0 loaded; 1 the set is missing (the record is unchanged); 2 the set holds a value the encoder
// cannot take (the item is unchanged and `refusal`, when given, says "template <title>: <key>
// <value> is out of range (lo..hi)"). By slot, by title, or "prev".
int LoadPreviousSetting(JobItem& item, std::string* refusal = nullptr);
int LoadTemplateByIndex(JobItem& item, int slot, std::string* refusal = nullptr);
int LoadTemplateByTitle(JobItem& item, const char16_t* title, std::string* refusal = nullptr);
int LoadTemplateParamsByIndex(TemplateParams& tmpl, int slot);
// The titles of the stored templates in display order.
std::vector<std::u16string> TemplateTitles();
// 0 written; 1 the key cannot be created.
int SaveItemAsTemplate(const JobItem& item, int slot);
int SaveTemplateParamsByIndex(const TemplateParams& tmpl, int slot);
// Writes the item as "prev"; when "check" is -1 DefaultItem follows the item (its
// per-timecode tables, output and information-file names emptied; the base picture setting and
// its name kept).
int SaveItemAsPrevious(const JobItem& item);
// The defaults, then the set "check" names (missing: template 0); the "check" value used, or
// -1 when the store is missing. A set the encoder cannot take leaves the defaults, and says why
// in `refusal`.
int LoadStartupTemplate(JobItem& item, std::string* refusal = nullptr);

// The built-in templates: the subkey, and the template defaults with the built-in's changes.
struct BuiltinTemplate {
    const char* subkey;  // "prev", "0" ... "5"
    TemplateParams params;
};
// "prev", "0" Standard, "1" NTSC DVD, "2" NTSC DVD with IVTC, "3" NTSC DVD multiangle,
// "4" PAL DVD, "5" PAL DVD multiangle.
std::vector<BuiltinTemplate> BuiltinTemplates();

// Opens (creating) the store; writes the built-in templates when its order list is missing or
// empty. False when the store key cannot be created.
bool InitTemplateStore();
// The order list 0..5, then "prev" and "0" to "5", in one change.
LSTATUS WriteBuiltinTemplates(HKEY store);
// Creates the subkey and writes the record into it.
LSTATUS WriteTemplateKey(HKEY store, const TemplateParams& tmpl, const char* subkey);

// The order list of the store (slot numbers in display order); empty when missing.
std::vector<uint8_t> ReadTemplateOrder(HKEY store);

// One row of the Templates dialog: a template, its slot and whether its parameters have been
// read (rows start with their title only) and must be written back.
struct TemplateEntry {
    TemplateParams params;
    int32_t slot = 0;
    bool loaded = false;
    bool modified = false;

    TemplateEntry() { params.SetDefaults(); }
    // Reads Template\<slot> when not loaded.
    void EnsureLoaded();
    // Writes Template\<slot> when modified.
    void SaveIfModified();
};
