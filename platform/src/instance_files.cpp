// Where the window's single instance keeps its lock and socket.
#include "platform/instance_files.h"

#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace nol {

size_t LongestInstanceFolder() {
    return sizeof(sockaddr_un{}.sun_path) - 1 - std::strlen("/") - std::strlen(kInstanceName) -
           std::strlen(".socket");
}

std::string InstanceFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && std::strlen(runtime) <= LongestInstanceFolder())
        return runtime;
    // Not set, or so long that the socket's path would not fit its address: a short private
    // folder of this user instead.
    const std::string leaf = "/nolw-" + std::to_string(getuid());
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp && tmp[0] == '/' ? std::string(tmp) : std::string();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.empty() || dir.size() + leaf.size() > LongestInstanceFolder()) dir = "/tmp";
    return dir + leaf;
}

std::string InstanceLockPath(const std::string& folder) {
    return folder + "/" + kInstanceName + ".lock";
}

std::string InstanceSocketPath(const std::string& folder) {
    return folder + "/" + kInstanceName + ".socket";
}

}  // namespace nol
