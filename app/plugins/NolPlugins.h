// NolPlugins.h - the plug-in registry of the suite: the encoder server's class under
// Encoders\Lumo, the output writer's under Exporters\Lumo\<n>, and one importer (and preview
// player) class per lower-case file extension under Importers\<ext> (Players\<ext>), all below
// HKLM "SOFTWARE\Orvane\Veltrane Encoder", each the default value as a braced class identifier.
//
// app/plugins is a small static library shared by NolLumo (which finds its server, writers and
// importers here), nolbench and nolplugreg (which writes the installer's table into the build
// tree's registry) and, later, the installer. May call: the platform layer and the shared
// contract; it creates nothing itself except in the Create* conveniences.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "NolServer.h"

namespace nolplugins {

inline constexpr const char* kPluginRoot = "SOFTWARE\\Orvane\\Veltrane Encoder";

// The extension of a path as the lookups use it: the text after the last '.' of its file name
// (the part after the last '/' or '\'), in lower case ("" when there is none).
std::string PluginExtension(std::string_view path);

// The application's lookup of a plug-in class by a file's extension: clears *clsid, takes the
// text after the last '.' of the file name and reads the default value of
// "<kPluginRoot>\<kind>\<ext>" (key names compare without case). Returns 0 with the class; -1
// when the name has no extension or the key does not exist; 13 (ERROR_INVALID_DATA) when the
// value is not text beginning with '{' that parses as a class identifier; another registry
// status otherwise (the value missing: ERROR_FILE_NOT_FOUND).
LONG LookupPluginClsid(std::string_view path, const char* kind, CLSID* clsid);
// LookupPluginClsid with the kinds "Importers" and "Players".
LONG LookupImporterClsid(std::string_view path, CLSID* clsid);
LONG LookupPlayerClsid(std::string_view path, CLSID* clsid);

// The class registered under "<kind>\<name>" (kind "Importers", "Encoders", ...). S_OK with the
// class; REGDB_E_CLASSNOTREG when the key or its value is missing; HRESULT_FROM_WIN32(
// ERROR_INVALID_DATA) when the value is not a braced class identifier.
HRESULT FindPluginClass(const char* kind, const std::string& name, CLSID* clsid);

// The extensions that have an importer, as the subkeys are spelt (sorted).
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

// True for the suite's importers of sound files (WAVE, AIFF): a file they read has no picture,
// and the frame they describe for it is only a placeholder.
bool IsSoundImporter(const CLSID& clsid);

}  // namespace nolplugins
