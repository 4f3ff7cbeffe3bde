// The plug-in table the installer writes, for the classes this suite builds.
#include "AviImporters.h"
#include "QtImporters.h"
#include "SimpleImporters.h"
#include "NolPlugins.h"

namespace nolplugins {

// Flattens the rows into one entry per name. The subkey is kind, backslash, name, the form
// FindPluginClass and LookupPluginClsid build below kPluginRoot: "avs" becomes "Importers\avs".
// The exporter takes number 0, the first that CreateWriters tries.
std::vector<PluginEntry> InstallerPluginTable() {
    struct Row {
        const char* kind;
        const CLSID* clsid;
        std::vector<const char*> names;
    };
    const Row rows[] = {
        {"Encoders", &CLSID_CNolServ, {"Lumo"}},
        {"Importers", &CLSID_CNolAVI2, {"avi"}},
        {"Importers", &CLSID_CNolAVI1, {"avs", "vdr"}},
        {"Importers", &CLSID_CNolMov7, {"mov", "dv", "dif", "mp4", "mpg", "mpv", "vob"}},
        {"Importers", &CLSID_CNolWav, {"wav"}},
        {"Importers", &CLSID_CNolAif, {"aif", "aiff"}},
        {"Importers", &CLSID_CNolTga, {"tga"}},
        {"Importers", &CLSID_CNolImg, {"tif", "tiff", "bmp", "png", "jpg"}},
        {"Importers", &CLSID_CNolImg2, {"uyvy"}},
        {"Players", &CLSID_CNolAVI2Play, {"avi", "avs", "vdr"}},
        {"Players", &CLSID_CNolQTPlay7, {"mov", "dv", "dif", "mp4", "mpg", "mpv", "vob"}},
        {"Exporters", &CLSID_CNolExp, {"Lumo\\0"}},
    };
    std::vector<PluginEntry> table;
    // Each row holds a pointer to its class identifier, and the entry gets a copy, so the returned
    // table does not depend on the local rows.
    for (const Row& r : rows)
        for (const char* name : r.names)
            table.push_back(PluginEntry{std::string(r.kind) + "\\" + name, *r.clsid});
    return table;
}

// Goes by the class and not by the extension, so a sound importer registered under a further
// extension is still recognised.
bool IsSoundImporter(const CLSID& clsid) {
    return clsid == CLSID_CNolWav || clsid == CLSID_CNolAif;
}

}  // namespace nolplugins
