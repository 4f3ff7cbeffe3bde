// Platform layer: where the window's single instance keeps its lock and socket, so that every
// program of the suite knows them (no run writes them, whichever program runs it) and the window
// finds them where it made them.
#pragma once

#include <string>

namespace nol {

// The name the instance's files are made under: "<name>.lock" and "<name>.socket".
inline constexpr const char* kInstanceName = "NOL-Lumo";

// The longest folder whose socket path still fits a local socket address.
size_t LongestInstanceFolder();

// The folder for the lock and the socket, as the environment names it: $XDG_RUNTIME_DIR when it
// is an absolute path short enough for the socket's address, else nolw-<uid> under $TMPDIR (when
// that is an absolute path short enough) or /tmp. Nothing is made or checked here.
std::string InstanceFolder();

// The instance's lock and socket in `folder`.
std::string InstanceLockPath(const std::string& folder);
std::string InstanceSocketPath(const std::string& folder);

}  // namespace nol
