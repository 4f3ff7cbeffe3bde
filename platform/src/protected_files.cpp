// The one list of the files no run writes (ProtectedFiles).
#include "output_files_internal.h"

#include <mutex>
#include <vector>

#include "platform/instance_files.h"
#include "platform/registry.h"

namespace nol {

using namespace output_internal;

namespace {

std::mutex& ProtectedMutex() {
    static std::mutex m;
    return m;
}

std::vector<ProtectedFile>& Marked() {
    static auto* marked = new std::vector<ProtectedFile>;
    return *marked;
}

}  // namespace

void ProtectFile(const std::string& path, const std::string& what) {
    if (path.empty()) return;
    std::lock_guard<std::mutex> lock(ProtectedMutex());
    Marked().push_back({path, what});
}

void UnprotectFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(ProtectedMutex());
    for (auto it = Marked().begin(); it != Marked().end(); ++it) {
        if (it->path != path) continue;
        Marked().erase(it);
        return;
    }
}

std::vector<ProtectedFile> ProtectedFiles() {
    std::vector<ProtectedFile> files;
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT}) {
        const std::string file = RegHiveFilePath(hive);
        if (file.empty()) continue;
        files.push_back({file, "the registry file of the settings"});
        files.push_back({file + ".lock", "the lock of the registry file of the settings"});
    }
    // The window's instance files have fixed names: kept whether a window runs or not (the next
    // window would find another file in their place).
    const std::string folder = InstanceFolder();
    files.push_back({InstanceLockPath(folder), "the instance lock of nolw"});
    files.push_back({InstanceSocketPath(folder), "the instance socket of nolw"});
    std::lock_guard<std::mutex> lock(ProtectedMutex());
    files.insert(files.end(), Marked().begin(), Marked().end());
    return files;
}

bool FindProtected(const std::string& path, ProtectedFile* found) {
    const OutputKey key = KeyOf(path);
    for (const ProtectedFile& f : ProtectedFiles()) {
        const OutputKey protected_key = KeyOf(f.path);
        // A special file of the list (the instance's socket) is that very file.
        const bool same = key.special || protected_key.special
                              ? key.exists && protected_key.exists && key.id == protected_key.id
                              : SameOutput(key, protected_key);
        if (!same) continue;
        if (found) *found = f;
        return true;
    }
    return false;
}

}  // namespace nol
