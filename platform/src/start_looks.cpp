// How the earlier file at an output's name looked when its run began (RunStartLooks), the file
// the claim may replace at its end.
#include "output_files_internal.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <utility>

namespace nol {

using namespace output_internal;

namespace {

// A look at the regular file at a resolved name.
struct StartLook {
    bool exists = false;
    FileId id;
    FileLook look;
};

StartLook LookAt(const std::string& resolved) {
    StartLook at;
    struct stat st;
    if (::stat(resolved.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        at.exists = true;
        at.id = IdOf(st);
        at.look = LookOf(st);
    }
    return at;
}

// The looks of the runs that live now (RunStartLooks), by resolved name: the first one taken.
std::mutex& StartLookMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, std::pair<int, StartLook>>& StartLooks() {
    static auto* looks = new std::map<std::string, std::pair<int, StartLook>>;
    return *looks;
}

}  // namespace

RunStartLooks::RunStartLooks(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        const std::string resolved = Resolve(NativePath(path));
        const StartLook look = LookAt(resolved);
        std::lock_guard<std::mutex> lock(StartLookMutex());
        auto [it, added] = StartLooks().try_emplace(resolved, 0, look);
        ++it->second.first;
        names_.push_back(resolved);
    }
}

RunStartLooks::~RunStartLooks() {
    std::lock_guard<std::mutex> lock(StartLookMutex());
    for (const std::string& name : names_) {
        const auto it = StartLooks().find(name);
        if (it != StartLooks().end() && --it->second.first <= 0) StartLooks().erase(it);
    }
}

OutputClaim::FirstLook OutputClaim::LookFirst(const std::string& path) {
    FirstLook first;
    first.taken = true;
    if (path.empty()) return first;
    const std::string resolved = Resolve(NativePath(path));
    StartLook at;
    bool known = false;
    {
        // The run that claims it began earlier: its look then.
        std::lock_guard<std::mutex> lock(StartLookMutex());
        const auto it = StartLooks().find(resolved);
        if (it != StartLooks().end()) {
            at = it->second.second;
            known = true;
        }
    }
    if (!known) at = LookAt(resolved);
    first.exists = at.exists;
    first.id = at.id;
    first.look = at.look;
    return first;
}

}  // namespace nol
