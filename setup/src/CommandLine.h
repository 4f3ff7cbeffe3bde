// CommandLine.h - the installer's command line, its texts and writing the payload out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nolsetup {

enum class SetupAction {
    kWizard,   // no argument ended the program
    kUsage,    // exit 1
    kVersion,  // exit 1
    kDetach,   // write the payload, exit 1 (or -1 when it cannot be written)
    kSilent,   // install without windows
    kRefused,  // a silent run with a fault on its command line: exit 1 with `error`
};

struct SetupArgs {
    SetupAction action = SetupAction::kWizard;
    bool english = false;  // "-en" was seen before the action
    bool accept_license = false;
    std::string prefix;  // "-prefix=DIR", as the system resolves it (nol::ResolvedPathIn)
    std::string plugin;  // "-plugin=DIR", as the system resolves it
    std::vector<std::string> unknown;
    std::string error;
};

// Arguments are handled left to right (the character after '/' or '-' selects; the word after
// it is compared without regard to case); the first that ends the program ends it. Without
// "-silent" unknown words are passed over; with it they, and a missing "-accept-license", refuse.
// Relative folders are taken in `cwd` (empty: the current folder was gone, and a silent run with
// a relative folder is refused, saying so).
SetupArgs ParseSetupArgs(const std::vector<std::string>& args, const std::string& cwd);

std::string SetupUsageText();
// "This is a Setup Program for <product> Version a.bb.cc.dd."
std::string SetupVersionText(const std::string& product, uint32_t ms, uint32_t ls);

// The file the payload is written to by "-detach", in the current folder.
inline constexpr const char* kDetachName = "nollum.cab";
// Writes the bytes to `dir`/nollum.cab through a temporary file: a failed write (a full disk, a
// file size limit) leaves no file, and an existing file (or link) of that name is refused and
// kept, never replaced. Returns "" or the problem.
std::string DetachPayload(const uint8_t* data, size_t size, const std::string& dir);

}  // namespace nolsetup
