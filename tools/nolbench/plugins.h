// plugins.h - the plug-in registry as the application reads it: the encoder server's class under
// Encoders\Lumo, the output writer's under Exporters\Lumo\<n>, and one importer class per
// lower-case file extension under Importers\<ext>, all below HKLM "SOFTWARE\Orvane\Veltrane
// Encoder", each the default value as a braced class identifier. The installer writes them;
// nolplugreg writes the same table into the build tree's registry.
#pragma once

#include <string>
#include <vector>

#include "NolServer.h"

namespace nolbench {

inline constexpr const char* kPluginRoot = "SOFTWARE\\Orvane\\Veltrane Encoder";

// The extension of a path as the lookup uses it: the text after the last '.' of its file name,
// in lower case ("" when there is none).
std::string PluginExtension(const std::string& path);

// The class registered under "<kind>\<name>" (kind "Importers", "Encoders", ...). S_OK with the
// class; REGDB_E_CLASSNOTREG when the key or its value is missing; HRESULT_FROM_WIN32(
// ERROR_INVALID_DATA) when the value is not a braced class identifier.
HRESULT LookupPluginClsid(const char* kind, const std::string& name, CLSID* clsid);

// The extensions that have an importer (sorted).
std::vector<std::string> RegisteredImporterExtensions();

// Creates the importer registered for the path's extension, with a clear reason in *error when
// there is none or it cannot be created.
HRESULT CreateImporterFor(const std::string& path, ComPtr<INolImp>& importer, std::string* error);

// Creates the encoder server of Encoders\Lumo.
HRESULT CreateServer(ComPtr<INolServ2>& server, std::string* error);

// Creates two output writers of the first class under Exporters\Lumo\0..9 that gives both.
HRESULT CreateWriters(ComPtr<INolExp>& video, ComPtr<INolExp>& audio, std::string* error);

// One row of the plug-in table the installer writes: the subkey below kPluginRoot and the class.
struct PluginEntry {
    std::string subkey;
    CLSID clsid;
};
// The installer's table, for the classes this suite builds.
std::vector<PluginEntry> InstallerPluginTable();

}  // namespace nolbench
