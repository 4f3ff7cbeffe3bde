// TemplateStore.cpp - set records in the registry, the start-up choice and the built-ins.
#include "TemplateStore.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ParamFields.h"
#include "ParamTextParse.h"
#include "platform/text.h"

// Keeps parameter sets in the registry, one subkey per slot number plus "prev" for the previous
// setting, with a byte list giving the order of the slots. ReadRecord and AddRecord serve job
// items and template records alike and walk the same table, DwordValues, so a key is read and
// written under one name. Loads into a job item go through TakeCheckedSet, which reads into a copy
// and checks it first. InitTemplateStore fills a store that has no order list, and
// LoadStartupTemplate picks a set by the "check" value.
void ReadRegDword(HKEY key, const char* name, DWORD def, DWORD* out) {
    *out = def;
    if (!key) return;
    DWORD value = 0;
    if (RegGetDword(key, nullptr, name, &value) == ERROR_SUCCESS) *out = value;
}

// A missing value gives 0, so slot 0 is the start-up set by default; a stored 0xFFFFFFFF reads as
// -1, the previous setting.
int32_t ReadStartingSet(HKEY store) {
    DWORD check = 0;
    ReadRegDword(store, "check", 0, &check);
    return int32_t(check);
}

namespace {

// The fields of a set record stored as DWORDs, in body order, with "ae_mpg_brate" (read only)
// after "ae_mpg_mode".
struct DwordValue {
    std::string name;
    const ParamField* field;  // null for a pic0 field
    const PictField* pict;
    bool write;
};

std::vector<DwordValue> BuildDwordValues() {
    std::vector<DwordValue> values;
    for (const StoredKey& k : BodyDecimalKeys()) {
        values.push_back({std::string(k.key), k.field, nullptr, true});
        if (k.key == "ae_mpg_mode")
            values.push_back({"ae_mpg_brate", FindParamField("ae_mpg_brate"), nullptr, false});
    }
    // The address of each field is kept in a table that lives until the process ends, so
    // PictBodyFields must return lasting storage, not a temporary.
    for (const PictField& p : PictBodyFields())
        values.push_back({"pic0." + std::string(p.key), nullptr, &p, true});
    for (const StoredKey& k : BodyEnableKeys())
        values.push_back({std::string(k.key), k.field, nullptr, true});
    return values;
}

const std::vector<DwordValue>& DwordValues() {
    static const std::vector<DwordValue> values = BuildDwordValues();
    return values;
}

const TemplateParams& TemplateDefaults() {
    static const TemplateParams defaults = [] {
        TemplateParams t;
        t.SetDefaults();
        return t;
    }();
    return defaults;
}

std::string TcText(TimeCode tc) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%02d", tc.h, tc.m, tc.s, tc.f);
    return buf;
}

// A text value of at most `max_units` UTF-16 units; false when missing, not text or longer.
bool ReadText(HKEY key, const char* name, size_t max_units, std::u16string* out) {
    std::string utf8;
    if (RegGetString(key, nullptr, name, &utf8) != ERROR_SUCCESS) return false;
    *out = Utf8ToUtf16(utf8);
    // Text after an embedded NUL is dropped before the length test, so only the part that would be
    // kept counts toward max_units.
    if (const size_t nul = out->find(u'\0'); nul != std::u16string::npos) out->resize(nul);
    return out->size() <= max_units;
}

// Fills the record from a key and puts a default for each missing timecode, number, title or
// picture name, so none of these keeps its earlier value. The matrices are the exception: without
// a stored block of exactly 64 bytes they stay as they were. Numbers are not range-checked here;
// TakeCheckedSet does that for job items.
template <class R>
void ReadRecord(R& rec, HKEY key) {
    // The reference timecode.
    std::string tc_text;
    uint8_t tc[4];
    size_t used;
    if (RegGetString(key, nullptr, "xe_ref_tc", &tc_text) == ERROR_SUCCESS &&
        ParseTimeCode(Utf8ToUtf16(tc_text), tc, &used))
        rec.xe_ref_tc = MakeTimeCode(tc[0], tc[1], tc[2], tc[3]);
    else
        rec.xe_ref_tc = MakeTimeCode(1, 0, 0, 0);
    // Every number, or its default.
    TemplateParams& defaults = const_cast<TemplateParams&>(TemplateDefaults());
    for (const DwordValue& v : DwordValues()) {
        DWORD value;
        if (v.pict) {
            ReadRegDword(key, v.name.c_str(), DWORD(GetPictField(defaults.pic0, *v.pict)), &value);
            SetPictField(rec.pic0, *v.pict, int32_t(value));
        } else {
            ReadRegDword(key, v.name.c_str(),
                         DWORD(*static_cast<int*>(FieldAddr(defaults, *v.field))), &value);
            *static_cast<int*>(FieldAddr(rec, *v.field)) = int(value);
        }
    }
    if constexpr (std::is_same_v<R, JobItem>) SelectTimeConverter(rec);
    std::u16string text;
    u16copy(rec.title, kTitleChars,
            ReadText(key, "", kTitleChars - 1, &text) ? std::u16string_view(text) : kNoNameTitle);
    if (ReadText(key, "pic0_name", 255, &text))
        u16copy(rec.pic0_name, kPictNameChars, text);
    else
        u16copy(rec.pic0_name, kPictNameChars, kDefaultPict0Name);
    // std::pair turns each array into a pointer to its first byte, so the memcpy below writes into
    // rec itself, not into a copy.
    for (const auto& [name, matrix] : {std::pair{"ve_qmat_intra", rec.ve_qmat_intra},
                                       std::pair{"ve_qmat_inter", rec.ve_qmat_inter}}) {
        std::vector<BYTE> bytes;
        if (RegGetBinary(key, nullptr, name, &bytes) == ERROR_SUCCESS && bytes.size() == 64)
            std::memcpy(matrix, bytes.data(), 64);
    }
}

// The record's values as changes below `sub` of a batch.
template <class R>
void AddRecord(RegBatch& batch, const char* sub, const R& rec) {
    R& r = const_cast<R&>(rec);  // the field table hands out mutable addresses
    batch.SetString(sub, "xe_ref_tc", TcText(rec.xe_ref_tc));
    for (const DwordValue& v : DwordValues()) {
        if (!v.write) continue;
        const int32_t value = v.pict ? GetPictField(rec.pic0, *v.pict)
                                     : *static_cast<const int*>(FieldAddr(r, *v.field));
        batch.SetDword(sub, v.name.c_str(), DWORD(value));
    }
    batch.SetString(sub, "", Utf16ToUtf8(rec.title));
    batch.SetString(sub, "pic0_name", Utf16ToUtf8(rec.pic0_name));
    batch.SetValue(sub, "ve_qmat_intra", REG_BINARY, rec.ve_qmat_intra, 64);
    batch.SetValue(sub, "ve_qmat_inter", REG_BINARY, rec.ve_qmat_inter, 64);
}

template <class R>
LSTATUS WriteRecord(const R& rec, HKEY key) {
    RegBatch batch(key);
    AddRecord(batch, nullptr, rec);
    return batch.Commit();
}

// Owns one registry handle and closes it at the end of the scope, so early returns need no
// clean-up. Copying is off because two owners would close the same handle twice. Call Open or
// Create once per object: a second success would overwrite h_ and leak the first handle.
class Key {
  public:
    Key() = default;
    ~Key() {
        if (h_) RegCloseKey(h_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    bool Open(HKEY parent, const std::string& sub, REGSAM sam = KEY_READ) {
        return RegOpenKeyEx(parent, sub.c_str(), 0, sam, &h_) == ERROR_SUCCESS;
    }
    bool Create(HKEY parent, const std::string& sub) {
        return RegCreateKeyEx(parent, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_READ | KEY_WRITE, nullptr, &h_, nullptr) == ERROR_SUCCESS;
    }
    HKEY get() const { return h_; }

  private:
    HKEY h_ = nullptr;
};

std::string SetKeyPath(int slot) {
    return std::string(kTemplateStoreKey) + "\\" + std::to_string(slot);
}
std::string PrevKeyPath() { return std::string(kTemplateStoreKey) + "\\prev"; }

}  // namespace

void ReadItemFromRegKey(JobItem& item, HKEY key) { ReadRecord(item, key); }
void ReadTemplateFromRegKey(TemplateParams& tmpl, HKEY key) { ReadRecord(tmpl, key); }
LSTATUS WriteItemToRegKey(const JobItem& item, HKEY key) { return WriteRecord(item, key); }
LSTATUS WriteTemplateToRegKey(const TemplateParams& tmpl, HKEY key) {
    return WriteRecord(tmpl, key);
}

namespace {

// Reads the set of an open key over a copy of the item; the item takes it only when every
// checked value is one the encoder can take (else 2, with the refusal naming the set by `title`).
int TakeCheckedSet(JobItem& item, HKEY set, const std::u16string& title, std::string* refusal) {
    // Starting from the item's own values keeps what a set does not store, such as vid_file0, when
    // the copy is assigned back.
    auto read = std::make_unique<JobItem>(item);
    ReadItemFromRegKey(*read, set);
    if (const std::string error = TemplateRangeError(*read); !error.empty()) {
        if (refusal) *refusal = "template " + Utf16ToUtf8(title) + ": " + error;
        return 2;
    }
    item = *read;
    return 0;
}

}  // namespace

int LoadPreviousSetting(JobItem& item, std::string* refusal) {
    Key key;
    if (!key.Open(HKEY_CURRENT_USER, PrevKeyPath())) return 1;
    if (const int r = TakeCheckedSet(item, key.get(), kPreviousSettingTitle, refusal)) return r;
    // SaveItemAsPrevious stores the job's own title, so the fixed name is put back on loading.
    u16copy(item.title, kTitleChars, kPreviousSettingTitle);
    return 0;
}

int LoadTemplateByIndex(JobItem& item, int slot, std::string* refusal) {
    Key key;
    if (!key.Open(HKEY_CURRENT_USER, SetKeyPath(slot))) return 1;
    std::u16string title;
    // This title only names the set in a refusal: slot 3 without a readable title becomes "number
    // 3". The item's title comes from ReadRecord.
    if (!ReadText(key.get(), "", kTitleChars - 1, &title) || title.empty())
        title = u"number " + Utf8ToUtf16(std::to_string(slot));
    return TakeCheckedSet(item, key.get(), title, refusal);
}

int LoadTemplateParamsByIndex(TemplateParams& tmpl, int slot) {
    Key key;
    if (!key.Open(HKEY_CURRENT_USER, SetKeyPath(slot))) return 1;
    ReadTemplateFromRegKey(tmpl, key.get());
    return 0;
}

// Each byte is a slot number, in list order: {2, 0} puts slot 2 before slot 0. Bytes past
// kTemplateSlots are cut off. An empty result, also given when the value cannot be read, makes
// InitTemplateStore write the built-ins.
std::vector<uint8_t> ReadTemplateOrder(HKEY store) {
    std::vector<BYTE> bytes;
    if (RegGetBinary(store, nullptr, "", &bytes) != ERROR_SUCCESS) return {};
    if (bytes.size() > size_t(kTemplateSlots)) bytes.resize(kTemplateSlots);
    return bytes;
}

int LoadTemplateByTitle(JobItem& item, const char16_t* title, std::string* refusal) {
    Key store;
    if (!store.Create(HKEY_CURRENT_USER, kTemplateStoreKey)) return 1;
    const std::vector<uint8_t> order = ReadTemplateOrder(store.get());
    const std::u16string_view wanted(title ? title : u"", u16len(title));
    // The first match in list order wins when titles repeat. A slot whose key or title cannot be
    // read is passed over, but a match that fails the range check ends the search with 2.
    for (uint8_t slot : order) {
        Key set;
        if (!set.Open(store.get(), std::to_string(slot))) continue;
        std::u16string stored;
        if (!ReadText(set.get(), "", kTitleChars - 1, &stored) || stored != wanted) continue;
        return TakeCheckedSet(item, set.get(), stored, refusal);
    }
    return 1;
}

std::vector<std::u16string> TemplateTitles() {
    std::vector<std::u16string> titles;
    Key store;
    if (!store.Create(HKEY_CURRENT_USER, kTemplateStoreKey)) return titles;
    // Slots that cannot be read are left out, so a position in the result is not a slot number and
    // may differ from the position in the order list.
    for (uint8_t slot : ReadTemplateOrder(store.get())) {
        Key set;
        std::u16string stored;
        if (set.Open(store.get(), std::to_string(slot)) &&
            ReadText(set.get(), "", kTitleChars - 1, &stored))
            titles.push_back(std::move(stored));
    }
    return titles;
}

int SaveItemAsTemplate(const JobItem& item, int slot) {
    Key key;
    if (!key.Create(HKEY_CURRENT_USER, SetKeyPath(slot))) return 1;
    WriteItemToRegKey(item, key.get());
    return 0;
}

int SaveTemplateParamsByIndex(const TemplateParams& tmpl, int slot) {
    Key key;
    if (!key.Create(HKEY_CURRENT_USER, SetKeyPath(slot))) return 1;
    WriteTemplateToRegKey(tmpl, key.get());
    return 0;
}

int SaveItemAsPrevious(const JobItem& item) {
    Key store;
    if (!store.Create(HKEY_CURRENT_USER, kTemplateStoreKey)) return 1;
    // With -1 the next start loads the previous setting, so DefaultItem in memory is updated along
    // with the registry.
    if (ReadStartingSet(store.get()) == -1) {
        JobItem& d = DefaultItem;
        // The assignment copies the whole job, so a field added to JobItem that belongs to one job
        // needs clearing below.
        d = item;
        // It stays the previous setting by name: not the title of the job it was taken from.
        u16copy(d.title, kTitleChars, kPreviousSettingTitle);
        // The default item keeps the parameters and the base picture setting, not what belongs
        // to one job's time line and files.
        std::memset(d.pic, 0, sizeof d.pic);
        std::memset(d.pic_name, 0, sizeof d.pic_name);
        std::memset(d.chap, 0, sizeof d.chap);
        d.vi_filename[0] = d.ve_i32_filename[0] = 0;
        d.vid_file0[0] = d.vid_file1[0] = d.aud_file[0] = 0;
        d.ve_i32.Clear();
        std::memset(d.ve_pos, 0, sizeof d.ve_pos);
        d.ve_i32_cnt = 0;
        d.ve_pos_cnt = 0;
    }
    Key prev;
    if (!prev.Create(store.get(), "prev")) return 1;
    WriteItemToRegKey(item, prev.get());
    return 0;
}

// Returns the start-up choice, not whether the load worked: a missing or refused set still gives
// the check value, with the item left at the defaults set first. -1 also stands for a store that
// could not be opened.
int LoadStartupTemplate(JobItem& item, std::string* refusal) {
    item.SetDefaults();
    Key store;
    if (!store.Open(HKEY_CURRENT_USER, kTemplateStoreKey)) return -1;
    const int32_t check = ReadStartingSet(store.get());
    if (check < 0)
        LoadPreviousSetting(item, refusal);
    else
        LoadTemplateByIndex(item, check, refusal);
    return check;
}

// ---- Built-in templates ----

std::vector<BuiltinTemplate> BuiltinTemplates() {
    struct Row {
        const char* subkey;
        const char16_t* title;
        int P_cnt, frate_idx, pulldown, multiangle;
    };
    // The prev row carries the same values as slot 0, so a start from the previous setting finds a
    // set before a job has been saved.
    static constexpr Row kRows[] = {
        {"prev", kStandardTitle, 4, 4, 0, 0},
        {"0", kStandardTitle, 4, 4, 0, 0},
        {"1", u"NTSC DVD", 4, 4, 0, 0},
        {"2", u"NTSC DVD with IVTC", 3, 4, 1, 0},
        {"3", u"NTSC DVD multiangle", 4, 4, 0, 1},
        {"4", u"PAL DVD", 3, 3, 0, 0},
        {"5", u"PAL DVD multiangle", 3, 3, 0, 1},
    };
    std::vector<BuiltinTemplate> out;
    for (const Row& row : kRows) {
        BuiltinTemplate b;
        b.subkey = row.subkey;
        b.params.SetDefaults();
        u16copy(b.params.title, kTitleChars, row.title);
        b.params.ve_P_cnt = row.P_cnt;
        b.params.ve_frate_idx = row.frate_idx;
        b.params.ve_i32_pulldown = row.pulldown;
        // Title aside, this flag is the only difference between rows 1 and 3 and between rows 4
        // and 5.
        if (row.multiangle) {
            b.params.ve_closed_GOP_all = 1;
            b.params.ve_fixed_GOP = 1;
            b.params.ve_CBR_fixed_VBV_delay = 1;
        }
        out.push_back(b);
    }
    return out;
}

LSTATUS WriteBuiltinTemplates(HKEY store) {
    RegBatch batch(store);
    // Must list the numbered subkeys of BuiltinTemplates: a slot left out would be stored but not
    // found by title. prev is not a slot number and stays out.
    static constexpr BYTE kOrder[] = {0, 1, 2, 3, 4, 5};
    batch.SetValue(nullptr, "", REG_BINARY, kOrder, sizeof kOrder);
    for (const BuiltinTemplate& b : BuiltinTemplates()) {
        batch.CreateKey(b.subkey);
        AddRecord(batch, b.subkey, b.params);
    }
    return batch.Commit();
}

LSTATUS WriteTemplateKey(HKEY store, const TemplateParams& tmpl, const char* subkey) {
    RegBatch batch(store);
    batch.CreateKey(subkey);
    AddRecord(batch, subkey, tmpl);
    return batch.Commit();
}

bool InitTemplateStore() {
    Key store;
    if (!store.Create(HKEY_CURRENT_USER, kTemplateStoreKey)) return false;
    // An empty order list marks a new store, but also one whose list was emptied: both get the
    // built-ins, written over slots 0 to 5 and prev. Otherwise the stored sets stay untouched.
    if (ReadTemplateOrder(store.get()).empty()) WriteBuiltinTemplates(store.get());
    return true;
}

// ---- Rows of the Templates dialog ----

void TemplateEntry::EnsureLoaded() {
    // Once a read has succeeded it is not repeated, so later edits to params are not overwritten;
    // after a failure loaded stays false and the next call tries again.
    if (!loaded && LoadTemplateParamsByIndex(params, slot) == 0) loaded = true;
}

void TemplateEntry::SaveIfModified() {
    // The flag drops only on a zero result, so a slot whose key could not be created is tried
    // again at the next call.
    if (modified && SaveTemplateParamsByIndex(params, slot) == 0) modified = false;
}
