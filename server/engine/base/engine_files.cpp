// The names the engine is given for the working files its run claimed.
#include "engine_files.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

namespace {

std::mutex& BindingMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, std::shared_ptr<nol::OutputClaim>>& Bindings() {
    static auto* bindings = new std::map<std::string, std::shared_ptr<nol::OutputClaim>>;
    return *bindings;
}

}  // namespace

void engine_bind_working_file(const std::string& name, std::shared_ptr<nol::OutputClaim> claim) {
    std::lock_guard<std::mutex> lock(BindingMutex());
    Bindings()[name] = std::move(claim);
}

void engine_unbind_working_files() {
    std::lock_guard<std::mutex> lock(BindingMutex());
    Bindings().clear();
}

std::shared_ptr<nol::OutputClaim> engine_working_claim(const char* name) {
    if (!name || !*name) return nullptr;
    std::lock_guard<std::mutex> lock(BindingMutex());
    const auto it = Bindings().find(name);
    if (it == Bindings().end() || it->second->finished()) return nullptr;
    return it->second;
}

HANDLE engine_claim_handle(const nol::OutputClaim& claim, bool truncate) {
    const int fd = claim.OpenForWriting();
    if (fd < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = CreateFileFromDescriptor(fd);
    if (h == INVALID_HANDLE_VALUE) return h;
    if (!SetFilePointerEx(h, 0, nullptr, FILE_BEGIN) || (truncate && !SetEndOfFile(h))) {
        const DWORD code = GetLastError();
        CloseHandle(h);
        SetLastError(code);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

bool engine_settle_own_claim(std::shared_ptr<nol::OutputClaim>& claim, bool& own, bool whole,
                             std::string* why) {
    std::shared_ptr<nol::OutputClaim> taken = std::move(claim);
    const bool was_own = own;
    claim.reset();
    own = false;
    if (!taken || !was_own) return true;
    if (!whole) {
        taken->Abandon();
        return true;
    }
    return taken->Commit(why);
}
