// registry_text.h - the registry store's text format: the tree of keys and values of one hive,
// its parser and its writer. Pure functions over strings (no files, no locks), so that the
// format can be tested and fuzzed on its own.
//
// File format (UTF-8 text, one item per line):
//   ; NOL registry hive, format 1          <- required first line
//   ; <comments>
//   [CLSID\{76117D84-911C-4470-A680-80D345B4023A}\InprocServer32]
//   @=sz:"/opt/veltrane/lib/NolServer.so"  <- "@" is the unnamed default value
//   "ThreadingModel"=sz:"both"
//   "count"=dword:0000002a
//   "size"=qword:0000000100000000
//   "blob"=hex:00,ff,10
//   "other"=hex(7):61,00,00                <- any other type: type number and bytes
// Quoted text escapes \\ \" \n \r \t and \xHH (control bytes, DEL and bytes that are not part
// of well-formed UTF-8); key names escape %, control bytes, DEL and such bytes as %HH.
// Keys are written sorted, parents before children; a key with neither values nor subkeys is
// still written so that it survives.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "platform/registry.h"
#include "platform/types.h"

namespace nol_registry {

constexpr char kMagic[] = "; NOL registry hive, format 1";
constexpr int kHiveCount = 3;
constexpr const char* kHiveNames[kHiveCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                                "HKEY_LOCAL_MACHINE"};

struct CaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        return AsciiCaseCompare(a, b) < 0;
    }
};

struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::string data;  // raw bytes; REG_SZ without its terminating NUL
};

struct Key {
    std::string name;
    std::map<std::string, std::unique_ptr<Key>, CaseLess> subkeys;
    std::map<std::string, Value, CaseLess> values;
};

// The text of a hive: the magic line, the hive's name, then every key sorted, parents first.
std::string Serialise(const Key& root, int hive);

// The subkey `name` of `parent`, created when missing (`*created` then set).
Key* ChildOrCreate(Key* parent, const std::string& name, bool* created = nullptr);

// Parses a hive file into `root`; on failure gives the line and reason.
bool Parse(std::string_view text, Key* root, int* bad_line, std::string* reason);

// Where an installation keeps its registry: the folder of the machine hives (HKLM, HKCR) and,
// when it was installed with a registry of its own, that of the user hive (HKCU).
struct RegistryNote {
    std::string machine;
    std::string user;
};
// Reads the note the installer leaves next to the installed programs ("machine=FOLDER" and
// "user=FOLDER" lines); fields that are missing or not full paths stay empty.
RegistryNote ParseRegistryNote(std::string_view text);

}  // namespace nol_registry
