// The installer's command line.
#include "CommandLine.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Cabinet.h"
#include "platform/paths.h"

namespace nolsetup {
namespace {

// Turns the installer's arguments into a SetupArgs, builds the usage and version texts, and writes
// the payload out as a file. ParseSetupArgs carries out no action itself: it returns at once for
// usage, version or detach, and otherwise gathers options and judges a silent run after the last
// argument. DetachPayload works apart from the parser and reports failure as text, with an empty
// string for success.
bool Same(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// "key=value" with the key compared without case; *value gets the rest.
bool KeyValue(const std::string& word, const char* key, std::string* value) {
    const size_t n = std::strlen(key);
    // The length test comes first so that word[n] exists. "PREFIX=/opt/x" has '=' at index 6 and
    // yields "/opt/x"; "prefix=" matches with an empty value, and "prefix" alone does not match.
    if (word.size() <= n || word[n] != '=' || ::strncasecmp(word.c_str(), key, n) != 0)
        return false;
    *value = word.substr(n + 1);
    return true;
}

}  // namespace

SetupArgs ParseSetupArgs(const std::vector<std::string>& args, const std::string& cwd) {
    SetupArgs a;
    bool silent = false;
    std::string refusal, gone;  // why a folder's name was not taken
    for (const std::string& arg : args) {
        if (arg.empty() || (arg[0] != '/' && arg[0] != '-')) {
            a.action = SetupAction::kUsage;
            return a;
        }
        const char select = arg.size() > 1 ? arg[1] : '\0';
        // Only the first letter counts, so "-history" asks for usage too. "--help" has '-' in that
        // place and needs the whole comparison.
        if (select == '?' || select == 'h' || select == 'H' || Same(arg, "--help")) {
            a.action = SetupAction::kUsage;
            return a;
        }
        const std::string word = arg.substr(1);
        std::string value;
        if (Same(word, "detach")) {
            a.action = SetupAction::kDetach;
            return a;
        } else if (Same(word, "version")) {
            a.action = SetupAction::kVersion;
            return a;
        } else if (Same(word, "en")) {
            a.english = true;
        } else if (Same(word, "silent")) {
            silent = true;
        } else if (Same(word, "accept-license")) {
            a.accept_license = true;
        } else if (KeyValue(word, "prefix", &value)) {
            a.prefix = value.empty() ? value : nol::ResolvedPathIn(value, cwd, &refusal);
            // The first refusal is kept, and a later good folder does not clear it. An empty value
            // is stored as it is, without a refusal of its own.
            if (a.prefix.empty() && !refusal.empty() && gone.empty()) gone = refusal;
        } else if (KeyValue(word, "plugin", &value)) {
            a.plugin = value.empty() ? value : nol::ResolvedPathIn(value, cwd, &refusal);
            if (a.plugin.empty() && !refusal.empty() && gone.empty()) gone = refusal;
        } else {
            a.unknown.push_back(arg);
        }
    }
    // Judged after the loop, so "-silent" may stand before or after "-accept-license". Without it,
    // unknown words are just handed back in `unknown`.
    if (!silent) return a;
    a.action = SetupAction::kSilent;
    if (!a.unknown.empty()) {
        a.action = SetupAction::kRefused;
        a.error = "setup: unknown option " + a.unknown.front() + "; nothing was installed";
    } else if (!a.accept_license) {
        a.action = SetupAction::kRefused;
        a.error =
            "setup: a silent installation needs -accept-license (the licence terms are in "
            "license.txt); nothing was installed";
    } else if (!gone.empty()) {
        a.action = SetupAction::kRefused;
        a.error = "setup: " + gone + " Nothing was installed.";
    }
    return a;
}

std::string SetupUsageText() {
    return "Veltrane Encoder Lumo Setup Program\n"
           "Installs the encoder suite into a folder and registers its components.\n"
           "\n"
           "Options:\n"
           "    -detach    detaches cabinet and exits.\n"
           "    -version   shows version number and exits.\n"
           "    -en        shows English messages on Japanese Windows.\n"
           "    -silent    installs without windows (needs -accept-license).\n"
           "    -accept-license  accepts the licence terms (license.txt).\n"
           "    -prefix=DIR      installs into DIR.\n"
           "    -plugin=DIR      installs the editor plug-in into DIR.\n";
}

std::string SetupVersionText(const std::string& product, uint32_t ms, uint32_t ls) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "This is a Setup Program for %s Version %hu.%02hu.%02hu.%02hu.", product.c_str(),
                  (unsigned short)(ms >> 16), (unsigned short)(ms & 0xFFFF),
                  (unsigned short)(ls >> 16), (unsigned short)(ls & 0xFFFF));
    return text;
}

std::string DetachPayload(const uint8_t* data, size_t size, const std::string& dir) {
    const std::string base = dir.empty() ? "." : dir;
    const std::string path = base + "/" + kDetachName;
    // A file (or a link) of that name is someone's: it is kept, never replaced.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0)
        return path + " already exists; it is kept (move it away to detach the cabinet)";
    // Made in the target folder, so that the rename or link stays within one file system.
    std::string tmp = base + "/." + kDetachName + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return path + " cannot be created: " + std::strerror(errno);
    FdSink sink(fd);
    const bool wrote = sink.Write(data, size);
    const int err = sink.error();
    // mkostemp makes the file readable by its owner alone, so the mode is widened before the file
    // gets its final name.
    const bool moded = wrote && ::fchmod(fd, 0644) == 0;
    const bool synced = moded && ::fsync(fd) == 0;
    const int sync_err = errno;
    if (::close(fd) != 0 || !wrote || !synced) {
        // Reports the first step that failed. sync_err was saved before close could change errno,
        // and covers a failed fchmod too, since fsync is then skipped.
        const int e = !wrote ? err : (!synced ? sync_err : errno);
        ::unlink(tmp.c_str());
        return path + " cannot be written: " + std::strerror(e);
    }
    // Put in place only where no file of that name appeared meanwhile.
    int placed = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    // Where the kernel or file system lacks the no-replace rename, a hard link serves: it also
    // fails with EEXIST when the name is taken. The temporary name is then dropped.
    if (placed != 0 && (errno == EINVAL || errno == ENOSYS)) {
        placed = ::link(tmp.c_str(), path.c_str());
        if (placed == 0) ::unlink(tmp.c_str());
    }
    if (placed != 0) {
        // Saved before unlink can overwrite errno.
        const int e = errno;
        ::unlink(tmp.c_str());
        if (e == EEXIST)
            return path + " already exists; it is kept (move it away to detach the cabinet)";
        return path + " cannot be written: " + std::strerror(e);
    }
    return "";
}

}  // namespace nolsetup
