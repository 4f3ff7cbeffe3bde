// The install and uninstall procedures.
#include "Install.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "NolPlugins.h"
#include "PayloadCheck.h"
#include "platform/paths.h"
#include "platform/com.h"
#include "platform/kernel.h"
#include "platform/comobj.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace nolsetup {
namespace {

// The libraries that register their classes, in the order they register. A row whose file is
// not in the installation is not part of this package and is passed over.
const char* const kRegistrationOrder[] = {
    "NolServer.so",       "NolLumo.so",         "NolSfc.so",         "NolExporter.so",
    "NolAvi1Importer.so", "NolAvi2Importer.so", "NolQTImporter7.so", "NolWavImporter.so",
    "NolAifImporter.so",  "NolTgaImporter.so",  "NolImgImporter.so", "NolImgImporter2.so",
    "NolPrmImporter.so",
};

std::string Errno(int err) { return std::strerror(err); }

bool IsRoot() { return ::geteuid() == 0; }

std::string HomeDir() {
    const char* home = std::getenv("HOME");
    return home && *home ? home : ".";
}

std::string WithSlash(std::string path) {
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

bool PathExists(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DirectoryEmpty(const std::string& p) {
    DIR* d = ::opendir(p.c_str());
    if (!d) return true;
    bool empty = true;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}

// Makes every missing folder of an absolute path; those it made are added to *made (outermost
// first), when given. Returns "" or the problem.
std::string MakeFolders(const std::string& path, std::vector<std::string>* made = nullptr) {
    if (path.empty() || path[0] != '/') return "the folder " + path + " is not a full path";
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        struct stat st;
        if (::stat(part.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return part + " exists and is not a folder";
            continue;
        }
        if (::mkdir(part.c_str(), 0755) != 0) {
            if (errno == EEXIST) continue;
            return "the folder " + part + " cannot be created: " + Errno(errno);
        }
        if (made) made->push_back(part);
    }
    return "";
}

// Removes the folders MakeFolders made, innermost first, as long as they are empty.
void RemoveMadeFolders(const std::vector<std::string>& made) {
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        if (::rmdir(it->c_str()) != 0) break;
}

// One installation or removal at a time in a folder: an exclusive lock on the folder itself,
// held for the run and let go when the process ends, however it ends.
class FolderLock {
  public:
    FolderLock() = default;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    // "" once held; else why not (another run holds it, or the folder cannot be opened).
    std::string Take(const std::string& folder) {
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) return "the folder " + folder + " cannot be opened: " + Errno(errno);
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd_);
            fd_ = -1;
            if (err == EWOULDBLOCK)
                return "another installation or removal is running in " + folder +
                       "; wait until it has ended and try again";
            return "the folder " + folder + " cannot be locked: " + Errno(err);
        }
        return "";
    }

  private:
    int fd_ = -1;
};

bool IsSpaceError(int err) { return err == ENOSPC || err == EDQUOT; }

uint64_t Fnv(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}
constexpr uint64_t kFnvStart = 14695981039346656037ull;

std::string Hex(uint64_t v) {
    char b[17];
    std::snprintf(b, sizeof b, "%016llx", (unsigned long long)v);
    return b;
}

// The hash of a file's bytes, or "" when it cannot be read.
// The note telling the installed programs where the registry of this run lies: the folder of the
// machine hives, and that of the user hive when this run keeps it there too (a registry of its
// own). Empty when a folder's name cannot be written on a line.
std::string RegistryNoteText() {
    auto folder_of = [](HKEY hive) {
        const std::string file = RegHiveFilePath(hive);
        const size_t slash = file.rfind('/');
        return slash == std::string::npos ? std::string() : file.substr(0, slash);
    };
    // As the system resolves it (none for a relative one whose folder is gone).
    auto full = [](const std::string& f) { return nol::ResolvedPath(f); };
    const std::string machine = full(folder_of(HKEY_LOCAL_MACHINE));
    const std::string user = full(folder_of(HKEY_CURRENT_USER));
    if (machine.empty() || machine[0] != '/' || machine.find('\n') != std::string::npos) return {};
    std::string text = "machine=" + machine + "\n";
    if (user == machine) text += "user=" + user + "\n";
    return text;
}

std::string FileHash(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return "";
    uint64_t h = kFnvStart;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) h = Fnv(h, buf, size_t(n));
    ::close(fd);
    return n < 0 ? "" : Hex(h);
}

class HashingSink : public Sink {
  public:
    explicit HashingSink(int fd) : out_(fd) {}
    bool Write(const void* data, size_t size) override {
        hash_ = Fnv(hash_, data, size);
        return out_.Write(data, size);
    }
    uint64_t hash() const { return hash_; }
    int error() const { return out_.error(); }

  private:
    FdSink out_;
    uint64_t hash_ = kFnvStart;
};

std::string TempName(const std::string& base) {
    static std::mt19937_64 rng{std::random_device{}()};
    char b[24];
    std::snprintf(b, sizeof b, "%012llx", (unsigned long long)(rng() & 0xFFFFFFFFFFFFull));
    std::string name = ".";
    name.append(base, 0, 200);
    name.append(".new-");
    name.append(b);
    return name;
}

// Writes `text` to `path` through a temporary file in its folder and a rename. *error_code
// (optional) gets the system error of a failure.
std::string WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode,
                                int* error_code = nullptr) {
    const size_t slash = path.rfind('/');
    const std::string dir = path.substr(0, slash + 1);
    const std::string tmp = dir + TempName(path.substr(slash + 1));
    auto failed = [&](const char* what, int err) {
        if (error_code) *error_code = err;
        return path + what + Errno(err);
    };
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return failed(" cannot be created: ", errno);
    FdSink sink(fd);
    const bool wrote = sink.Write(text.data(), text.size());
    const int err = sink.error();
    if (::fchmod(fd, mode) != 0 || ::close(fd) != 0 || !wrote) {
        const int e = wrote ? errno : err;
        ::unlink(tmp.c_str());
        return failed(" cannot be written: ", e);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return failed(" cannot be written: ", e);
    }
    return "";
}

// Copies a file through a temporary file and a rename.
std::string CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return from + " cannot be read";
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return from + " cannot be read";
    return WriteFileAtomically(to, bytes, 0644);
}

// Calls a module's registration entry; "" or the problem.
std::string CallRegistration(const std::string& path, bool unregister) {
    std::string error;
    return FAILED(CallModuleRegistration(path, unregister, &error)) ? error : std::string();
}

// Deletes one value of a key (absent is fine).
void DeleteValue(HKEY hive, const char* key, const char* name) {
    HKEY k = nullptr;
    if (RegOpenKeyEx(hive, key, 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return;
    RegDeleteValue(k, name);
    RegCloseKey(k);
}

const char* HiveName(HKEY h) { return h == HKEY_CURRENT_USER ? "HKCU" : "HKLM"; }
HKEY HiveOf(const std::string& name) {
    if (name == "HKCR") return HKEY_CLASSES_ROOT;
    return name == "HKCU" ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// The install record: one row a line, fields separated by tabs. The current form starts with
// the row "record 2" and escapes every field (a backslash, tab, line feed or carriage return is
// written as \\, \t, \n, \r), so that any folder name fits; an older record has no such row
// and no escapes (its folders held no tab or line break).
constexpr const char* kRecordVersionRow = "record\t2";

std::string EscapeField(const std::string& f) {
    std::string out;
    for (char c : f) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string UnescapeField(const std::string& f) {
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '\\' || i + 1 == f.size()) {
            out += f[i];
            continue;
        }
        const char c = f[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

using Row = std::vector<std::string>;

struct Record {
    std::vector<Row> rows;
    void Add(Row row) { rows.push_back(std::move(row)); }
    std::string Text() const {
        std::string t = std::string(kRecordVersionRow) + "\n";
        for (const Row& row : rows) {
            for (size_t i = 0; i < row.size(); ++i) {
                if (i) t += '\t';
                t += EscapeField(row[i]);
            }
            t += "\n";
        }
        return t;
    }
};

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> parts;
    std::stringstream ss(line);
    std::string p;
    while (std::getline(ss, p, '\t')) parts.push_back(p);
    if (!line.empty() && line.back() == '\t') parts.emplace_back();
    return parts;
}

// The rows of the record in `folder` (with '/'); nullopt when there is none.
std::optional<std::vector<Row>> ReadRecord(const std::string& folder) {
    std::ifstream in(folder + kRecordName);
    if (!in) return std::nullopt;
    std::vector<Row> rows;
    bool escaped = false;
    bool first = true;
    for (std::string line; std::getline(in, line); first = false) {
        if (first && line == kRecordVersionRow) {
            escaped = true;
            continue;
        }
        if (line.empty()) continue;
        Row row = Split(line);
        if (escaped)
            for (std::string& f : row) f = UnescapeField(f);
        rows.push_back(std::move(row));
    }
    return rows;
}

// One registry string value, recorded so that the uninstaller can take it back.
void SetValue(HKEY hive, const std::string& key, const char* name, const std::string& value,
              Record& rec, InstallResult& r, Progress& p) {
    // After a stop nothing more is written (the stop is said in its place).
    if (p.StopRequested()) return;
    const LSTATUS st = RegSetString(hive, key.c_str(), name, value);
    if (st != ERROR_SUCCESS) {
        // (a registry file another process holds locked ends the registration, said once)
        if (p.StopRequested() || !RegHiveGivenUp().empty()) return;
        const std::string text = std::string("the registry value ") + HiveName(hive) + "\\" + key +
                                 (name && *name ? std::string("\\") + name : std::string()) +
                                 " cannot be written: " + GetSystemErrorText(DWORD(st));
        r.problems.push_back(text);
        p.Problem(text);
        return;
    }
    rec.Add({"value", HiveName(hive), key, (name && *name) ? name : "@", value});
}

struct Shortcut {
    const char* file;  // below the applications folder
    const char* name;
    const char* target;  // below the install folder
    bool program;
};
const Shortcut kShortcuts[] = {
    {"orvane-veltrane-encoder-lumo.desktop", "Veltrane Encoder Lumo", "nolw", true},
    {"orvane-veltrane-encoder-lumo-license.desktop", "License Agreement", "license.txt", false},
    {"orvane-veltrane-encoder-lumo-history.desktop", "History", "history.txt", false},
    {"orvane-veltrane-encoder-lumo-guide.desktop", "User's Guide", "nollumo.pdf", false},
};

std::string DesktopEntry(const Shortcut& sc, const std::string& folder) {
    std::string exec;
    if (sc.program)
        exec = QuoteExecArgument(folder + sc.target) + " %F";
    else
        exec = "xdg-open " + QuoteExecArgument(folder + sc.target);
    // The value's own escapes: a backslash is written twice.
    std::string value;
    for (char c : exec) {
        if (c == '\\') value += '\\';
        value += c;
    }
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += std::string("Name=") + sc.name + "\n";
    text += "Exec=" + value + "\n";
    if (sc.program)
        text += "Categories=AudioVideo;Video;\n";
    else
        text += "Categories=Utility;\n";
    return text;
}

}  // namespace

std::string ApplicationsDir() {
    const char* env = std::getenv("NOL_APPLICATIONS_DIR");
    if (env && *env) return WithSlash(env);
    if (IsRoot()) return "/usr/local/share/applications/";
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/') return WithSlash(xdg) + "applications/";
    return HomeDir() + "/.local/share/applications/";
}

std::string QuoteExecArgument(const std::string& arg) {
    static const char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    for (char c : arg) {
        if (c == '%') out += '%';
        out += c;
    }
    if (out.find_first_of(kReserved) == std::string::npos) return out;
    std::string quoted = "\"";
    for (char c : out) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string UserMachineRegistryFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const std::string data = xdg && xdg[0] == '/' ? xdg : HomeDir() + "/.local/share";
    return data + "/veltrane/registry";
}

void ChooseMachineRegistry() {
    const char* dir = std::getenv("NOL_REGISTRY_DIR");
    if (IsRoot() || (dir && *dir)) return;
    RegUseMachineFolder(UserMachineRegistryFolder());
}

std::optional<std::vector<std::string>> NeededLibraries(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) < sizeof(Elf64_Ehdr)) {
        ::close(fd);
        return std::nullopt;
    }
    const size_t size = size_t(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return std::nullopt;
    const auto* base = static_cast<const uint8_t*>(map);
    // A range of the file, or nullptr when it does not lie inside.
    auto at = [&](uint64_t offset, uint64_t length) -> const uint8_t* {
        return offset <= size && length <= size - offset ? base + offset : nullptr;
    };
    std::optional<std::vector<std::string>> result;
    Elf64_Ehdr eh;
    std::memcpy(&eh, base, sizeof eh);
    bool elf = std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
               eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_phentsize == sizeof(Elf64_Phdr);
    std::vector<Elf64_Phdr> segments;
    for (unsigned i = 0; elf && i < eh.e_phnum; ++i) {
        const uint8_t* ph = at(eh.e_phoff + uint64_t(i) * sizeof(Elf64_Phdr), sizeof(Elf64_Phdr));
        if (!ph) {
            elf = false;  // cut short
            break;
        }
        Elf64_Phdr h;
        std::memcpy(&h, ph, sizeof h);
        segments.push_back(h);
    }
    // A virtual address as a file offset, through the loadable segment holding it.
    auto file_offset = [&](uint64_t address) -> std::optional<uint64_t> {
        for (const Elf64_Phdr& h : segments)
            if (h.p_type == PT_LOAD && address >= h.p_vaddr && address - h.p_vaddr < h.p_filesz)
                return h.p_offset + (address - h.p_vaddr);
        return std::nullopt;
    };
    for (const Elf64_Phdr& h : segments) {
        if (h.p_type != PT_DYNAMIC) continue;
        if (!at(h.p_offset, h.p_filesz)) break;
        std::vector<Elf64_Dyn> dyn;
        for (uint64_t off = 0; off + sizeof(Elf64_Dyn) <= h.p_filesz; off += sizeof(Elf64_Dyn)) {
            const uint8_t* d = at(h.p_offset + off, sizeof(Elf64_Dyn));
            if (!d) break;
            Elf64_Dyn e;
            std::memcpy(&e, d, sizeof e);
            if (e.d_tag == DT_NULL) break;
            dyn.push_back(e);
        }
        std::optional<uint64_t> strtab;
        uint64_t strsz = 0;
        for (const Elf64_Dyn& e : dyn) {
            if (e.d_tag == DT_STRTAB) strtab = file_offset(e.d_un.d_ptr);
            if (e.d_tag == DT_STRSZ) strsz = e.d_un.d_val;
        }
        const uint8_t* strings = strtab ? at(*strtab, strsz) : nullptr;
        if (!strings) break;
        std::vector<std::string> names;
        bool ok = true;
        for (const Elf64_Dyn& e : dyn) {
            if (e.d_tag != DT_NEEDED) continue;
            const uint64_t off = e.d_un.d_val;
            const void* end = off < strsz ? std::memchr(strings + off, '\0', strsz - off) : nullptr;
            if (!end) {
                ok = false;
                break;
            }
            names.emplace_back(reinterpret_cast<const char*>(strings + off));
        }
        if (ok) result = std::move(names);
        break;
    }
    // An ELF file without a dynamic section needs nothing.
    if (elf && !result && std::none_of(segments.begin(), segments.end(), [](const Elf64_Phdr& h) {
            return h.p_type == PT_DYNAMIC;
        }))
        result.emplace();
    ::munmap(map, size);
    return result;
}

std::vector<std::string> MissingLibraries(const std::string& folder,
                                          const std::vector<std::string>& files) {
    std::vector<std::string> missing;
    std::set<std::string> loads;  // names already found to load from the system
    for (const std::string& rel : files) {
        const std::string path = folder + rel;
        if (::access(path.c_str(), F_OK) != 0) continue;  // not placed: reported already
        std::ifstream probe(path, std::ios::binary);
        char magic[SELFMAG] = {};
        probe.read(magic, SELFMAG);
        if (probe.gcount() != SELFMAG || std::memcmp(magic, ELFMAG, SELFMAG) != 0) continue;
        const std::optional<std::vector<std::string>> needed = NeededLibraries(path);
        if (!needed) {
            missing.push_back(rel + ": its list of needed libraries cannot be read");
            continue;
        }
        for (const std::string& name : *needed) {
            if (name.find('/') == std::string::npos && PathExists(folder + name)) continue;
            if (loads.count(name)) continue;
            ::dlerror();
            if (void* h = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE)) {
                ::dlclose(h);
                loads.insert(name);
                continue;
            }
            const char* why = ::dlerror();
            missing.push_back(rel + " needs " + name + ", which does not load" +
                              (why ? std::string(": ") + why : std::string()));
        }
    }
    return missing;
}

void FindFolders(SetupState& s) {
    std::string path;
    if (RegGetString(HKEY_LOCAL_MACHINE, kClientKey, "InstallPath", &path) == ERROR_SUCCESS &&
        !path.empty())
        s.install_path = path;
    std::string plugin;
    if (RegGetString(HKEY_LOCAL_MACHINE, kClientKey, "PremierePluginDir", &plugin) ==
            ERROR_SUCCESS &&
        !plugin.empty()) {
        s.plugin_dir = plugin;
        s.plugin_chosen = true;
    }
    // The editor's own plug-in folder, where the editor has recorded it.
    for (const char* key : kEditorKeys) {
        if (!s.plugin_dir.empty()) break;
        if (RegGetString(HKEY_LOCAL_MACHINE, key, "Plug-InsDir", &plugin) == ERROR_SUCCESS &&
            !plugin.empty()) {
            s.plugin_dir = plugin;
            s.plugin_chosen = true;
        }
    }
    if (s.install_path.empty()) {
        const std::string base = IsRoot() ? "/opt" : HomeDir() + "/.local/opt";
        s.install_path = base + "/" + s.company + "/" + s.product + "/";
    }
}

Placement PlaceStoredName(const std::string& stored, const std::string& lang_prefix,
                          std::string* relative, std::string* reason) {
    std::string name = stored;
    for (char& c : name)
        if (c == '\\') c = '/';
    auto refuse = [&](const char* why) {
        *reason = "the stored name \"" + stored + "\" " + why;
        return Placement::kRefuse;
    };
    if (name.empty()) return refuse("is empty");
    if (name[0] == '/') return refuse("is an absolute path");
    if (name.find(':') != std::string::npos) return refuse("names a drive");
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return refuse("holds a control character");
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return refuse("has an element that leaves or skips its folder");
        start = end + 1;
    }
    if (name.size() > 3 && name[2] == '/') {
        if (name.compare(0, 2, lang_prefix, 0, 2) != 0) return Placement::kSkip;
        name.erase(0, 3);
    }
    *relative = name;
    return Placement::kPlace;
}

long long EntryTime(const CabinetEntry& e) {
    struct tm t {};
    t.tm_year = e.year - 1900;
    t.tm_mon = e.month - 1;
    t.tm_mday = e.day;
    t.tm_hour = e.hour;
    t.tm_min = e.minute;
    t.tm_sec = e.second;
    t.tm_isdst = -1;
    const time_t v = std::mktime(&t);
    return v == time_t(-1) ? -1 : (long long)v;
}

unsigned EntryMode(uint16_t attribs) {
    unsigned mode = (attribs & 0x40) ? 0755 : 0644;
    if (attribs & 0x01) mode &= ~0222u;
    return mode;
}

int ReadLicence(const SetupState& s, std::string* text, std::string* error) {
    Cabinet cab;
    int rc = cab.Open(s.payload, s.payload_size, error);
    if (rc != kCabOk) return rc;
    const std::string want = s.lang_prefix + "license.txt";
    for (size_t i = 0; i < cab.entries().size(); ++i) {
        const CabinetEntry& e = cab.entries()[i];
        if (e.name != want) continue;
        if (e.size > kLicenceLimit) {
            *error = "the licence text is too large (" + std::to_string(e.size) + " bytes)";
            return kCabCorrupt;
        }
        MemorySink sink(kLicenceLimit);
        rc = cab.Extract(i, sink, error);
        if (rc != kCabOk) return rc;
        *text = sink.bytes();
        return kCabOk;
    }
    *error = "the payload holds no licence text " + want;
    return kCabCorrupt;
}

namespace {

// An entry written under a temporary name beside its place, not yet in it.
struct Staged {
    int dir = -1;          // the folder it lies in
    std::string tmp;       // its temporary name there
    std::string base;      // its name once in place
    std::string shown;     // its full path once in place
    std::string tmp_path;  // the full path of the temporary file
};

// Removes a staged file that will not be put in place.
void DropStaged(Staged& st) {
    if (st.dir < 0) return;
    ::unlinkat(st.dir, st.tmp.c_str(), 0);
    ::close(st.dir);
    st.dir = -1;
}

// Puts a staged file in place. Returns "" or the problem (the temporary file is removed then).
std::string CommitStaged(Staged& st) {
    if (st.dir < 0) return st.shown + " was not written";
    std::string problem;
    if (::renameat(st.dir, st.tmp.c_str(), st.dir, st.base.c_str()) != 0) {
        problem = st.shown + " cannot be put in place: " + Errno(errno);
        ::unlinkat(st.dir, st.tmp.c_str(), 0);
    }
    ::close(st.dir);
    st.dir = -1;
    return problem;
}

// Writes one entry under a temporary name beside root/relative (see WriteEntry). *hash gets the
// hash of the bytes written, *space_error (optional) ENOSPC or EDQUOT when the file system ran
// full; `tmp_name` (optional) is the temporary name. Returns "" with *out staged, or the problem
// with nothing left behind.
std::string StageEntry(Cabinet& cab, size_t index, const std::string& root,
                       const std::string& relative, Staged* out, std::string* hash,
                       int* space_error = nullptr, const std::string& tmp_name = "") {
    const CabinetEntry& e = cab.entries()[index];
    const std::string shown = WithSlash(root) + relative;
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return "CreateFile(" + shown + "): " + Errno(errno);
    std::string base = relative;
    for (size_t slash; (slash = base.find('/')) != std::string::npos;) {
        const std::string part = base.substr(0, slash);
        base.erase(0, slash + 1);
        if (::mkdirat(dir, part.c_str(), 0755) != 0 && errno != EEXIST) {
            const int err = errno;
            ::close(dir);
            if (space_error && IsSpaceError(err)) *space_error = err;
            return "CreateFile(" + shown + "): " + Errno(err);
        }
        const int next =
            ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        ::close(dir);
        if (next < 0)
            return "CreateFile(" + shown + "): the folder " + part + " is not a plain folder (" +
                   Errno(err) + ")";
        dir = next;
    }
    struct stat st;
    if (::fstatat(dir, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        std::string why;
        if (S_ISDIR(st.st_mode))
            why = "a folder of that name exists";
        else if (S_ISREG(st.st_mode) && !(st.st_mode & 0222))
            why = "the existing file is read-only";
        if (!why.empty()) {
            ::close(dir);
            return "CreateFile(" + shown + "): " + why + "; it is kept";
        }
    }
    const std::string tmp = tmp_name.empty() ? TempName(base) : tmp_name;
    const int fd =
        ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        ::close(dir);
        if (space_error && IsSpaceError(err)) *space_error = err;
        return "CreateFile(" + shown + "): " + Errno(err);
    }
    HashingSink sink(fd);
    std::string error;
    const int rc = cab.Extract(index, sink, &error);
    std::string problem;
    int write_error = rc == kCabWriteFailed ? sink.error() : 0;
    if (rc != kCabOk) problem = error + " [" + CabinetErrorText(rc) + "]";
    if (write_error) problem = shown + " cannot be written: " + Errno(write_error);
    if (problem.empty()) {
        const long long t = EntryTime(e);
        if (t >= 0) {
            struct timespec times[2] = {{time_t(t), 0}, {time_t(t), 0}};
            ::futimens(fd, times);
        }
        if (::fchmod(fd, EntryMode(e.attribs)) != 0)
            problem = "the mode of " + shown + " cannot be set: " + Errno(errno);
    }
    if (::close(fd) != 0 && problem.empty()) {
        write_error = errno;
        problem = shown + " cannot be written: " + Errno(errno);
    }
    if (space_error && IsSpaceError(write_error)) *space_error = write_error;
    if (!problem.empty()) {
        ::unlinkat(dir, tmp.c_str(), 0);
        ::close(dir);
        return problem;
    }
    out->dir = dir;
    out->tmp = tmp;
    out->base = base;
    out->shown = shown;
    out->tmp_path = shown.substr(0, shown.size() - base.size()) + tmp;
    if (hash) *hash = Hex(sink.hash());
    return "";
}

// As WriteEntry; *hash gets the hash of the bytes written.
std::string WriteEntryHashed(Cabinet& cab, size_t index, const std::string& root,
                             const std::string& relative, std::string* hash) {
    Staged st;
    if (std::string e = StageEntry(cab, index, root, relative, &st, hash); !e.empty()) return e;
    return CommitStaged(st);
}

}  // namespace

std::string WriteEntry(Cabinet& cab, size_t index, const std::string& root,
                       const std::string& relative) {
    return WriteEntryHashed(cab, index, root, relative, nullptr);
}

namespace {

// The nearest existing part of `dir` must be a folder this process may write into: "" or why not.
std::string FolderWriteProblem(const std::string& dir) {
    std::string d = dir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    while (!d.empty()) {
        struct stat st;
        if (::stat(d.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return d + " is not a folder";
            if (::access(d.c_str(), W_OK | X_OK) != 0) return d + ": " + Errno(errno);
            return "";
        }
        if (errno != ENOENT) return d + ": " + Errno(errno);
        const size_t slash = d.rfind('/');
        if (slash == std::string::npos) break;
        d = slash == 0 ? std::string("/") : d.substr(0, slash);
    }
    return "";
}

std::string FolderOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

// Before anything is changed: the folders every later step writes to outside the install folder
// (the registry's and the shortcuts') must be writable; the first that is not is named with
// what to set. "" when all are.
std::string WritableFoldersProblem() {
    struct Need {
        std::string folder;
        const char* remedy;
    };
    const Need needs[] = {
        {FolderOf(RegHiveFilePath(HKEY_LOCAL_MACHINE)),
         "set NOL_REGISTRY_DIR to a folder you can write (or HOME to a folder of your own)"},
        {FolderOf(RegHiveFilePath(HKEY_CLASSES_ROOT)),
         "set NOL_REGISTRY_DIR to a folder you can write (or HOME to a folder of your own)"},
        {FolderOf(RegHiveFilePath(HKEY_CURRENT_USER)),
         "set XDG_CONFIG_HOME or NOL_REGISTRY_DIR to a folder you can write (or HOME to a folder "
         "of your own)"},
        {ApplicationsDir(),
         "set NOL_APPLICATIONS_DIR or XDG_DATA_HOME to a folder you can write (or HOME to a "
         "folder of your own)"},
    };
    for (const Need& n : needs)
        if (std::string why = FolderWriteProblem(n.folder); !why.empty())
            return "the folder " + n.folder + " cannot be written (" + why + "): " + n.remedy +
                   "; nothing was installed";
    return "";
}

std::string TextHash(const std::string& text) {
    return Hex(Fnv(kFnvStart, text.data(), text.size()));
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool SameName(const std::string& a, const std::string& b) { return AsciiCaseCompare(a, b) == 0; }

// The text a value row says the installation in `folder` wrote: its own field, or, in an older
// record that lists no values, the text every installation writes there; nullopt when unknown.
std::optional<std::string> WrittenValue(const Row& row, const std::string& folder) {
    if (row.size() >= 5) return row[4];
    if (row.size() < 4 || row[1] != "HKLM") return std::nullopt;
    if (SameName(row[2], kClientKey) && SameName(row[3], "InstallPath")) return folder;
    if (SameName(row[2], kUninstallKey) && SameName(row[3], "UninstallString"))
        return "\"" + folder + "uinst\"";
    if (SameName(row[2], kUninstallKey) && SameName(row[3], "DisplayName")) return kProductName;
    if (row[3] == "@")
        for (const nolplugins::PluginEntry& e : nolplugins::InstallerPluginTable())
            if (SameName(row[2], std::string(nolplugins::kPluginRoot) + "\\" + e.subkey))
                return GuidToString(e.clsid);
    return std::nullopt;
}

// The current text of a recorded value ("@": the default value); nullopt when it is missing.
std::optional<std::string> CurrentValue(const Row& row) {
    std::string now;
    if (RegGetString(HiveOf(row[1]), row[2].c_str(), row[3] == "@" ? "" : row[3].c_str(), &now) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return now;
}

// The folder the registry names as the current installation ("" when none).
std::string CurrentInstallation() {
    std::string path;
    if (RegGetString(HKEY_LOCAL_MACHINE, kClientKey, "InstallPath", &path) != ERROR_SUCCESS)
        return "";
    return WithSlash(path);
}

// Registers again what the record of an earlier installation in `prev` lists and what is missing
// now: its modules, its registry values, its shortcuts and its editor plug-in files (made again
// only when they come out exactly as recorded).
void Reinstate(const std::string& prev, const std::vector<Row>& rows, Progress& p,
               const std::function<void(const std::string&)>& problem) {
    p.Phase("Registering the installation in " + prev + " again...");
    for (const Row& row : rows)
        if (row[0] == "module" && row.size() >= 2) {
            p.Step(row[1]);
            if (std::string e = CallRegistration(prev + row[1], false); !e.empty()) problem(e);
        }
    for (const Row& row : rows) {
        const std::optional<std::string> written =
            row[0] == "value" ? WrittenValue(row, prev) : std::nullopt;
        if (written && !CurrentValue(row)) {
            const LSTATUS st = RegSetString(HiveOf(row[1]), row[2].c_str(),
                                            row[3] == "@" ? "" : row[3].c_str(), *written);
            if (st != ERROR_SUCCESS)
                problem("the registry value " + row[1] + "\\" + row[2] + "\\" + row[3] +
                        " cannot be written: " + GetSystemErrorText(DWORD(st)));
        } else if (row[0] == "shortcut" && row.size() >= 3 && !PathExists(row[1])) {
            for (const Shortcut& sc : kShortcuts) {
                if (BaseName(row[1]) != sc.file) continue;
                const std::string text = DesktopEntry(sc, prev);
                if (TextHash(text) != row[2]) continue;
                if (std::string e = WriteFileAtomically(row[1], text, 0644); !e.empty())
                    problem("shortcut: " + e);
            }
        } else if (row[0] == "plugin" && row.size() >= 3 && !PathExists(row[1])) {
            const std::string source = prev + BaseName(row[1]);
            if (FileHash(source) != row[2]) continue;
            if (std::string e = CopyFile(source, row[1]); !e.empty())
                problem("the editor plug-in cannot be copied: " + e);
        }
    }
}

// ---- What the registry held before an installation ----
//
// Before its registrations, an installation records what the registry holds there (every class
// registration, the machine keys and its own user key): rows "earlier-key" and "earlier". At its
// end it records which of those values it replaced or removed ("replaced"). The uninstaller puts
// back what it took away itself and what the installation replaced and nobody changed since, so
// that a registry that held registrations before (the build's, another program's) holds them
// again, and removes the keys the installation made that are left empty.

struct RegValueState {
    std::string hive, key, name;
    DWORD type = REG_NONE;
    std::string data;
};

struct RegState {
    // Identified by hive, key and value names in upper case (the registry's names are
    // case-insensitive); the spelling is kept for writing them back.
    std::map<std::string, std::pair<std::string, std::string>> keys;  // id -> (hive, key)
    std::map<std::string, RegValueState> values;                      // id -> value
};

std::string UpperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

std::string KeyId(const std::string& hive, const std::string& key) {
    return hive + '\0' + UpperAscii(key);
}
std::string ValueId(const std::string& hive, const std::string& key, const std::string& name) {
    return KeyId(hive, key) + '\0' + UpperAscii(name);
}

std::string HexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::optional<std::string> BytesOfHex(const std::string& hex) {
    if (hex.size() % 2) return std::nullopt;
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += char(hi * 16 + lo);
    }
    return out;
}

// Adds the key `key` of `hive` (its values and everything below it) to *state.
void ReadKeyTree(const std::string& hive, const std::string& key, RegState* state) {
    const HKEY root = HiveOf(hive);
    if (!key.empty()) state->keys[KeyId(hive, key)] = {hive, key};
    std::vector<std::string> names;
    if (RegListValues(root, key.c_str(), &names) == ERROR_SUCCESS && !names.empty()) {
        HKEY k = nullptr;
        if (RegOpenKeyEx(root, key.c_str(), 0, KEY_QUERY_VALUE, &k) == ERROR_SUCCESS) {
            for (const std::string& name : names) {
                DWORD type = REG_NONE, size = 0;
                if (RegQueryValueEx(k, name.c_str(), nullptr, &type, nullptr, &size) !=
                    ERROR_SUCCESS)
                    continue;
                std::string data(size, '\0');
                if (RegQueryValueEx(k, name.c_str(), nullptr, &type,
                                    reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
                    continue;
                data.resize(size);
                // Text is kept without the NUL that reading it adds.
                if ((type == REG_SZ || type == REG_EXPAND_SZ) && !data.empty() &&
                    data.back() == '\0')
                    data.pop_back();
                state->values[ValueId(hive, key, name)] = {hive, key, name, type, data};
            }
            RegCloseKey(k);
        }
    }
    std::vector<std::string> subkeys;
    if (RegListSubKeys(root, key.c_str(), &subkeys) != ERROR_SUCCESS) return;
    for (const std::string& sub : subkeys)
        ReadKeyTree(hive, key.empty() ? sub : key + "\\" + sub, state);
}

// What an installation may change in the registry: the class registrations (HKCR), the machine
// hive, and its own user key with the keys above it.
RegState ReadRegistryState() {
    RegState state;
    ReadKeyTree("HKCR", "", &state);
    ReadKeyTree("HKLM", "", &state);
    const std::string user = kUserKey;
    for (size_t at = user.find('\\'); at != std::string::npos; at = user.find('\\', at + 1)) {
        const std::string above = user.substr(0, at);
        if (RegKeyExists(HKEY_CURRENT_USER, above.c_str()))
            state.keys[KeyId("HKCU", above)] = {"HKCU", above};
    }
    if (RegKeyExists(HKEY_CURRENT_USER, kUserKey)) ReadKeyTree("HKCU", user, &state);
    return state;
}

// The row that says the rows of what the registry held follow (there may be none of them).
constexpr const char* kEarlierMark = "registry-before";

bool IsEarlierRow(const Row& row) {
    return row[0] == kEarlierMark || row[0] == "earlier-key" || row[0] == "earlier";
}

void AddEarlierRows(const RegState& state, std::vector<Row>* rows) {
    rows->push_back({kEarlierMark});
    for (const auto& [id, key] : state.keys)
        rows->push_back({"earlier-key", key.first, key.second});
    for (const auto& [id, v] : state.values)
        rows->push_back(
            {"earlier", v.hive, v.key, "=" + v.name, std::to_string(v.type), HexOf(v.data)});
}

bool HasEarlierRows(const std::vector<Row>& rows) {
    return std::any_of(rows.begin(), rows.end(),
                       [](const Row& row) { return row[0] == kEarlierMark; });
}

// The value a row of an "earlier" or "replaced" kind names (fields from `at` on: type, hex).
std::optional<RegValueState> ValueOfRow(const Row& row, size_t at) {
    if (row.size() < at + 2 || row[3].empty() || row[3][0] != '=') return std::nullopt;
    const std::optional<std::string> data = BytesOfHex(row[at + 1]);
    if (!data) return std::nullopt;
    char* end = nullptr;
    const unsigned long type = std::strtoul(row[at].c_str(), &end, 10);
    if (row[at].empty() || *end) return std::nullopt;
    return RegValueState{row[1], row[2], row[3].substr(1), DWORD(type), *data};
}

RegState StateOfRows(const std::vector<Row>& rows) {
    RegState state;
    for (const Row& row : rows) {
        if (row[0] == "earlier-key" && row.size() >= 3) {
            state.keys[KeyId(row[1], row[2])] = {row[1], row[2]};
        } else if (row[0] == "earlier" && row.size() >= 6) {
            if (std::optional<RegValueState> v = ValueOfRow(row, 4))
                state.values[ValueId(v->hive, v->key, v->name)] = *v;
        }
    }
    return state;
}

// The rows saying which earlier values the installation replaced (type and hex of what it left)
// or removed ("-").
void AddReplacedRows(const RegState& earlier, const RegState& now, std::vector<Row>* rows) {
    for (const auto& [id, v] : earlier.values) {
        const auto it = now.values.find(id);
        if (it == now.values.end())
            rows->push_back({"replaced", v.hive, v.key, "=" + v.name, "-"});
        else if (it->second.type != v.type || it->second.data != v.data)
            rows->push_back({"replaced", v.hive, v.key, "=" + v.name,
                             std::to_string(it->second.type), HexOf(it->second.data)});
    }
}

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// A text that names a file or folder (a full path, quoted or not) that is no longer there.
bool NamesAPathThatIsGone(const RegValueState& v) {
    if (!IsText(v.type)) return false;
    std::string t = v.data.substr(0, v.data.find('\0'));
    if (!t.empty() && t[0] == '"') {
        const size_t close = t.find('"', 1);
        t = t.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return !t.empty() && t[0] == '/' && !PathExists(t);
}

// The unit a key belongs to: a class, an application, a type library or an interface with
// everything below it, another class key (a ProgID) with everything below it, or a machine or
// user key alone.
std::string UnitOf(const std::string& hive, const std::string& key) {
    const std::string upper = UpperAscii(key);
    const size_t first = upper.find('\\');
    if (hive != "HKCR") return hive + '\0' + upper;
    const std::string head = upper.substr(0, first);
    if (first != std::string::npos &&
        (head == "CLSID" || head == "APPID" || head == "TYPELIB" || head == "INTERFACE")) {
        const size_t second = upper.find('\\', first + 1);
        return hive + '\0' + upper.substr(0, second);
    }
    return hive + '\0' + head;
}

// The units of `earlier` that belong to something that is gone: a unit with a text naming a
// file or folder that is no longer there, and every unit joined to it by a text naming another
// unit (a ProgID naming its class, a class naming its application, a plug-in key naming its
// class). A class whose module is gone is not registered again, nor what goes with it.
std::set<std::string> GoneUnits(const RegState& earlier) {
    std::map<std::string, std::string> parent;  // union-find over units
    std::function<std::string(const std::string&)> find = [&](const std::string& u) {
        auto it = parent.find(u);
        if (it == parent.end()) return parent[u] = u;
        if (it->second == u) return u;
        return it->second = find(it->second);
    };
    auto join = [&](const std::string& a, const std::string& b) { parent[find(a)] = find(b); };
    // The name another unit gives a class-root unit: its last part ("{GUID}", a ProgID).
    std::map<std::string, std::vector<std::string>> named;
    for (const auto& [id, key] : earlier.keys) {
        const std::string unit = UnitOf(key.first, key.second);
        find(unit);
        if (key.first != "HKCR") continue;
        const std::string tail = unit.substr(
            unit.rfind('\\') == std::string::npos ? unit.find('\0') + 1 : unit.rfind('\\') + 1);
        auto& units = named[tail];
        if (std::find(units.begin(), units.end(), unit) == units.end()) units.push_back(unit);
    }
    std::set<std::string> seeds;
    for (const auto& [id, v] : earlier.values) {
        const std::string unit = UnitOf(v.hive, v.key);
        find(unit);
        if (NamesAPathThatIsGone(v)) seeds.insert(unit);
        if (!IsText(v.type)) continue;
        const auto it = named.find(UpperAscii(v.data.substr(0, v.data.find('\0'))));
        if (it == named.end()) continue;
        for (const std::string& other : it->second) join(unit, other);
    }
    std::set<std::string> gone_roots, gone;
    for (const std::string& s : seeds) gone_roots.insert(find(s));
    for (auto& [unit, p] : parent)
        if (gone_roots.count(find(unit))) gone.insert(unit);
    return gone;
}

// Puts back what the registry held before the installation: each earlier value the uninstaller
// removed (it was there when it began, `at_start`) or that still holds what the installation
// left in its place; each earlier key it removed; then the keys the installation made that are
// left empty go. Nothing of a unit that belongs to something gone comes back.
void RestoreEarlier(const std::vector<Row>& rows, const RegState& at_start,
                    const std::function<void(const std::string&)>& problem) {
    const RegState earlier = StateOfRows(rows);
    std::map<std::string, std::optional<RegValueState>> replaced;  // id -> what was left there
    for (const Row& row : rows) {
        if (row[0] != "replaced" || row.size() < 5 || row[3].empty() || row[3][0] != '=') continue;
        const std::string id = ValueId(row[1], row[2], row[3].substr(1));
        if (row[4] == "-")
            replaced[id] = std::nullopt;
        else if (std::optional<RegValueState> v = ValueOfRow(row, 4))
            replaced[id] = *v;
    }
    const RegState now = ReadRegistryState();
    const std::set<std::string> gone = GoneUnits(earlier);
    auto same = [](const RegValueState& a, const RegValueState& b) {
        return a.type == b.type && a.data == b.data;
    };
    std::map<std::string, RegBatch> batches;
    auto batch = [&](const std::string& hive) -> RegBatch& {
        return batches.try_emplace(hive, HiveOf(hive)).first->second;
    };
    for (const auto& [id, key] : earlier.keys) {
        if (now.keys.count(id) || !at_start.keys.count(id)) continue;
        if (gone.count(UnitOf(key.first, key.second))) continue;
        batch(key.first).CreateKey(key.second.c_str());
    }
    for (const auto& [id, v] : earlier.values) {
        if (gone.count(UnitOf(v.hive, v.key))) continue;
        const auto current = now.values.find(id);
        if (current != now.values.end() && same(current->second, v)) continue;
        bool put_back = false;
        const auto left = replaced.find(id);
        if (current == now.values.end()) {
            // Removed by this uninstaller, or removed by the installation and still missing.
            put_back =
                at_start.values.count(id) || (left != replaced.end() && !left->second.has_value());
        } else {
            // Still what the installation left there.
            put_back =
                left != replaced.end() && left->second && same(*left->second, current->second);
        }
        if (put_back)
            batch(v.hive).SetValue(v.key.c_str(), v.name.c_str(), v.type, v.data.data(),
                                   v.data.size());
    }
    for (auto& [hive, b] : batches) {
        if (b.empty()) continue;
        if (const LSTATUS st = b.Commit(); st != ERROR_SUCCESS)
            problem(
                "the registrations that were there before the installation cannot be put "
                "back into " +
                RegHiveFilePath(HiveOf(hive)) + ": " + GetSystemErrorText(DWORD(st)));
    }
    // The keys the installation made on the way to the values it wrote, left empty now.
    for (const Row& row : rows) {
        if (row[0] != "value" || row.size() < 4) continue;
        const HKEY root = HiveOf(row[1]);
        std::string key = row[2];
        while (!key.empty() && !earlier.keys.count(KeyId(row[1], key))) {
            // Gone already (the uninstaller took the key of its values), or empty now.
            if (RegKeyExists(root, key.c_str())) {
                std::vector<std::string> sub, vals;
                if (RegListSubKeys(root, key.c_str(), &sub) != ERROR_SUCCESS ||
                    RegListValues(root, key.c_str(), &vals) != ERROR_SUCCESS || !sub.empty() ||
                    !vals.empty())
                    break;
                RegDeleteKey(root, key.c_str());
            }
            const size_t slash = key.rfind('\\');
            key = slash == std::string::npos ? std::string() : key.substr(0, slash);
        }
    }
}

}  // namespace

namespace {

// Whether `path` holds the bytes one of `records` lists for it, as a row of one of `kinds`; a
// "file" row names its path below `folder`.
// Whether a file on disk is one an installation placed: as it placed it, changed since, or not
// at all (no record names it).
enum class Placed { kAsPlaced, kChangedSince, kNot };

Placed PlacedByAnInstallation(
    const std::string& path, const std::vector<std::string>& kinds,
    const std::vector<std::pair<std::string, std::vector<Row>>>& records) {
    const std::string hash = FileHash(path);
    Placed found = Placed::kNot;
    for (const auto& [folder, rows] : records)
        for (const Row& row : rows) {
            if (row.size() < 3 || std::find(kinds.begin(), kinds.end(), row[0]) == kinds.end())
                continue;
            const std::string named = row[0] == "file" ? folder + row[1] : row[1];
            if (named != path) continue;
            if (!hash.empty() && row[2] == hash) return Placed::kAsPlaced;
            found = Placed::kChangedSince;
        }
    return found;
}

// The list of paths for a message: the first few and how many more.
std::string PathList(const std::vector<std::string>& paths) {
    std::string text;
    const size_t shown = std::min<size_t>(paths.size(), 5);
    for (size_t i = 0; i < shown; ++i) text += (i ? ", " : "") + paths[i];
    if (paths.size() > shown) text += " and " + std::to_string(paths.size() - shown) + " more";
    return text;
}

}  // namespace

InstallResult RunInstall(SetupState& s, Progress& p) {
    InstallResult r;
    Record rec;
    auto problem = [&](const std::string& text) {
        r.problems.push_back(text);
        p.Problem(text);
    };
    auto stop = [&](const std::string& why) {
        r.stop_reason = why;
        return r;
    };
    if (s.install_path.empty() || s.install_path[0] != '/')
        return stop("the install folder must be a full path");
    if (s.install_path.find('\n') != std::string::npos)
        return stop("the install folder's name holds a line break");
    if (std::string e = WritableFoldersProblem(); !e.empty()) return stop(e);
    // The payload is verified whole before anything is read from it or changed.
    if (std::string why = PayloadCheckProblem(s.payload, s.payload_size); !why.empty())
        return stop("the installer's payload is damaged (" + why + "); nothing was installed");
    s.install_path = WithSlash(s.install_path);
    const std::string& folder = s.install_path;
    const std::string record_path = folder + kRecordName;

    p.Phase("Copying files...");
    // Whether the folder holds someone else's files is judged before this run makes it.
    const bool foreign = IsDirectory(folder) && !PathExists(record_path) && !DirectoryEmpty(folder);
    // The folders this run made, taken back when nothing lands. The install folder is made
    // first, so that it can be locked: a second run into it is refused before it reads anything
    // (and leaves the folder to the run that holds it).
    std::vector<std::string> made;
    if (std::string e = MakeFolders(folder, &made); !e.empty()) return stop(e);
    FolderLock lock;
    if (std::string e = lock.Take(folder); !e.empty()) return stop(e + "; nothing was changed");
    auto stop_unmade = [&](const std::string& why) {
        RemoveMadeFolders(made);
        return stop(why);
    };
    if (foreign && !p.ConfirmForeignFolder(folder))
        return stop("the folder " + folder +
                    " is not empty and holds no earlier installation; nothing was changed");
    if (s.plugin_chosen) {
        if (s.plugin_dir.empty() || s.plugin_dir[0] != '/')
            return stop_unmade("the plug-in folder must be a full path");
        s.plugin_dir = WithSlash(s.plugin_dir);
    }

    // What came before: an installation in this folder (a reinstall) and the installations in
    // other folders that this registry knew of, latest first. The uninstaller leaves what they
    // share alone and registers the latest one still there again when this one goes.
    const std::optional<std::vector<Row>> earlier = ReadRecord(folder);
    std::vector<std::string> previous;
    {
        auto add = [&](const std::string& f) {
            if (f.empty() || f == folder ||
                std::find(previous.begin(), previous.end(), f) != previous.end() ||
                !PathExists(f + kRecordName))
                return;
            previous.push_back(f);
        };
        const std::string current = CurrentInstallation();
        if (current != folder) {
            add(current);
            if (std::optional<std::vector<Row>> rows = ReadRecord(current))
                for (const Row& row : *rows)
                    if (row[0] == "previous" && row.size() >= 2) add(WithSlash(row[1]));
        }
        if (earlier)
            for (const Row& row : *earlier)
                if (row[0] == "previous" && row.size() >= 2) add(WithSlash(row[1]));
        for (const std::string& f : previous) rec.Add({"previous", f});
    }
    // A reinstall keeps what the earlier installation here placed in the editor's plug-in
    // folder (and the registry's note of that folder) until it is removed.
    std::string carried_plugin_dir;
    if (earlier) {
        for (const Row& row : *earlier) {
            if (row[0] != "plugin" || row.size() < 3 || !PathExists(row[1])) continue;
            if (s.plugin_chosen && FolderOf(row[1]) + "/" == s.plugin_dir) continue;  // anew
            rec.Add(row);
            if (BaseName(row[1]) == kLoaderPlugin) carried_plugin_dir = FolderOf(row[1]) + "/";
        }
    }

    Cabinet cab;
    std::string error;
    const int rc = cab.Open(s.payload, s.payload_size, &error);
    if (rc != kCabOk) return stop_unmade("the payload cannot be read: " + error);

    std::vector<std::pair<size_t, std::string>> placed;
    for (size_t i = 0; i < cab.entries().size(); ++i) {
        std::string rel, why;
        switch (PlaceStoredName(cab.entries()[i].name, s.lang_prefix, &rel, &why)) {
            case Placement::kPlace:
                placed.emplace_back(i, rel);
                break;
            case Placement::kSkip:
                break;
            case Placement::kRefuse:
                problem(why + "; it is not extracted");
                break;
        }
    }
    const bool loader_in_package = std::any_of(
        placed.begin(), placed.end(), [](const auto& e) { return e.second == kLoaderPlugin; });
    const std::string note = RegistryNoteText();

    // A file this installation would replace must be one an installation placed, as it placed
    // it: anything else (a file of the person's, or one they changed since) is theirs. Asked in
    // the wizard, refused from the terminal; nothing has changed yet.
    {
        std::vector<std::pair<std::string, std::vector<Row>>> records;
        if (earlier) records.emplace_back(folder, *earlier);
        for (const std::string& f : previous)
            if (std::optional<std::vector<Row>> rows = ReadRecord(f))
                records.emplace_back(f, std::move(*rows));
        std::vector<std::string> theirs, changed, asked;
        auto check = [&](const std::string& path, const std::vector<std::string>& kinds) {
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
            switch (PlacedByAnInstallation(path, kinds, records)) {
                case Placed::kAsPlaced:
                    return;
                case Placed::kChangedSince:
                    changed.push_back(path);
                    break;
                case Placed::kNot:
                    theirs.push_back(path);
                    break;
            }
            asked.push_back(path);
        };
        for (const auto& [i, rel] : placed) check(folder + rel, {"file"});
        if (!note.empty()) check(folder + kRegistryNoteName, {"file"});
        if (s.plugin_chosen && loader_in_package) {
            check(s.plugin_dir + kLoaderPlugin, {"plugin"});
            if (!note.empty()) check(s.plugin_dir + kRegistryNoteName, {"plugin"});
        }
        const std::string apps = ApplicationsDir();
        for (const Shortcut& sc : kShortcuts) check(apps + sc.file, {"shortcut"});
        if (!asked.empty() && !p.ConfirmReplaceFiles(asked)) {
            std::string what;
            if (!changed.empty())
                what += PathList(changed) + ", placed by an earlier installation and changed since";
            if (!theirs.empty())
                what +=
                    (what.empty() ? "" : ", and ") + PathList(theirs) + ", which it did not place";
            return stop_unmade("this installation would replace " + what +
                               "; move them away or choose other folders; nothing was changed");
        }
    }

    if (s.plugin_chosen) {
        if (std::string e = MakeFolders(s.plugin_dir, &made); !e.empty()) {
            RemoveMadeFolders(made);
            return stop(e);
        }
    }

    // What an earlier run here was writing when it was stopped goes first.
    if (earlier)
        for (const Row& row : *earlier)
            if (row[0] == "partial" && row.size() >= 2) ::unlink((folder + row[1]).c_str());

    std::vector<std::string> modules;
    for (const char* m : kRegistrationOrder)
        for (const auto& [i, rel] : placed)
            if (rel == m) modules.push_back(m);
    p.Range(int(placed.size() + modules.size() + (s.plugin_chosen ? 1 : 0)));

    // The record on disk while files land: the earlier installation's here (a reinstall), each
    // file listed with the bytes it gets before it takes its place. A stop at any point (a full
    // disk, a failure, a signal) leaves nothing there that the uninstaller does not know of.
    std::vector<Row> landing;
    if (earlier)
        for (const Row& row : *earlier)
            if (row[0] != "partial") landing.push_back(row);
    for (const Row& row : rec.rows)
        if (std::find(landing.begin(), landing.end(), row) == landing.end()) landing.push_back(row);
    auto land = [&](const Row& row) {
        if (row[0] == "file")
            for (Row& old : landing)
                if (old[0] == "file" && old.size() >= 3 && old[1] == row[1]) {
                    old = row;
                    return;
                }
        if (std::find(landing.begin(), landing.end(), row) == landing.end()) landing.push_back(row);
    };
    auto write_landing = [&](int* err) {
        Record text;
        text.rows = landing;
        return WriteFileAtomically(record_path, text.Text(), 0644, err);
    };
    // A file's temporary name is recorded before the file is made: a stop that no handler sees
    // (a kill, a file size limit) leaves nothing there that is not recorded.
    auto announce = [&](const std::string& rel, std::string* tmp_name, int* err) {
        *tmp_name = TempName(BaseName(rel));
        const size_t slash = rel.rfind('/');
        landing.push_back(
            {"partial",
             (slash == std::string::npos ? std::string() : rel.substr(0, slash + 1)) + *tmp_name});
        return write_landing(err);
    };
    auto settled = [&]() {
        landing.erase(std::remove_if(landing.begin(), landing.end(),
                                     [](const Row& row) { return row[0] == "partial"; }),
                      landing.end());
    };
    auto no_space = [&](int err, const std::string& rel, const std::string& after) {
        return stop("no space left on the file system of " + folder + " (" + Errno(err) +
                    " while writing " + rel +
                    "); free some space there or install into another folder; " + after);
    };
    const std::string removable = "what was placed is recorded, and " + folder + "uinst removes it";

    // The uninstaller and the libraries of the package it needs land first, all together or not
    // at all, so that whatever follows can be taken back.
    std::vector<bool> landed(placed.size(), false);
    {
        std::vector<Staged> staged;
        std::vector<Row> rows;
        std::vector<size_t> which;
        std::vector<std::string> want = {"uinst"};
        std::set<std::string> seen;
        std::string failure, failed_at;
        int space = 0;
        while (!want.empty()) {
            const std::string rel = want.back();
            want.pop_back();
            if (!seen.insert(rel).second) continue;
            size_t k = 0;
            while (k < placed.size() && placed[k].second != rel) ++k;
            if (k == placed.size()) continue;  // the system's
            Staged st;
            std::string hash, tmp_name;
            int err = 0;
            if (std::string e = announce(rel, &tmp_name, &err); !e.empty()) {
                failure = "the install record: " + e;
                failed_at = kRecordName;
                space = IsSpaceError(err) ? err : 0;
                break;
            }
            failure = StageEntry(cab, placed[k].first, folder, rel, &st, &hash, &space, tmp_name);
            if (!failure.empty()) {
                failed_at = rel;
                break;
            }
            staged.push_back(st);
            rows.push_back({"file", rel, hash});
            which.push_back(k);
            if (const std::optional<std::vector<std::string>> needed = NeededLibraries(st.tmp_path))
                for (const std::string& name : *needed)
                    if (name.find('/') == std::string::npos) want.push_back(name);
        }
        if (failure.empty() && !staged.empty()) {
            settled();
            for (const Row& row : rows) land(row);
            int err = 0;
            if (std::string e = write_landing(&err); !e.empty()) {
                failure = "the install record: " + e;
                failed_at = kRecordName;
                space = IsSpaceError(err) ? err : 0;
            }
        }
        if (!failure.empty()) {
            for (Staged& st : staged) DropStaged(st);
            if (!earlier) ::unlink(record_path.c_str());  // this run's alone
            RemoveMadeFolders(made);
            if (space) return no_space(space, failed_at, "nothing was installed");
            return stop(failure + "; nothing was installed");
        }
        for (size_t j = 0; j < staged.size(); ++j) {
            if (std::string e = CommitStaged(staged[j]); !e.empty())
                problem(e);
            else
                rec.Add(rows[j]);
            landed[which[j]] = true;
            p.Step(cab.entries()[placed[which[j]].first].name);
        }
    }
    // The installed programs (the uninstaller among them) find the registry this installation
    // writes to through a note next to them, without the environment of this run.
    if (note.empty()) {
        problem("the registry's folder name holds a line break; the programs will not find it");
    } else {
        const std::string note_path = folder + kRegistryNoteName;
        land({"file", kRegistryNoteName, TextHash(note)});
        int err = 0;
        std::string e = write_landing(&err);
        if (e.empty()) e = WriteFileAtomically(note_path, note, 0644, &err);
        if (IsSpaceError(err)) return no_space(err, kRegistryNoteName, removable);
        if (!e.empty())
            problem("the registry note: " + e);
        else
            rec.Add({"file", kRegistryNoteName, FileHash(note_path)});
    }

    bool have_loader = false;
    for (size_t k = 0; k < placed.size(); ++k) {
        const auto& [i, rel] = placed[k];
        if (landed[k]) {
            if (rel == kLoaderPlugin) have_loader = true;
            continue;
        }
        if (p.StopRequested()) return stop("the installation was stopped; " + removable);
        Staged st;
        std::string hash, tmp_name;
        int space = 0;
        if (std::string re = announce(rel, &tmp_name, &space); !re.empty()) {
            if (IsSpaceError(space)) return no_space(space, kRecordName, removable);
            return stop("the install record: " + re + "; " + removable);
        }
        const std::string e = StageEntry(cab, i, folder, rel, &st, &hash, &space, tmp_name);
        settled();
        // Every later file would fail the same way: said once.
        if (space) return no_space(space, rel, removable);
        if (e.empty()) {
            land({"file", rel, hash});
            int err = 0;
            if (std::string re = write_landing(&err); !re.empty()) {
                DropStaged(st);
                if (IsSpaceError(err)) return no_space(err, kRecordName, removable);
                return stop("the install record: " + re + "; " + removable);
            }
            if (std::string ce = CommitStaged(st); !ce.empty()) {
                problem(ce);
            } else {
                rec.Add({"file", rel, hash});
                if (rel == kLoaderPlugin) have_loader = true;
            }
        } else {
            problem(e);
        }
        p.Step(cab.entries()[i].name);
    }
    if (p.StopRequested()) return stop("the installation was stopped; " + removable);

    // What the registry holds before the registrations, so that the uninstaller puts it back: a
    // reinstall keeps what the first installation here found.
    std::vector<Row> before;
    if (earlier && HasEarlierRows(*earlier)) {
        for (const Row& row : *earlier)
            if (IsEarlierRow(row)) before.push_back(row);
    } else {
        AddEarlierRows(ReadRegistryState(), &before);
    }
    if (!HasEarlierRows(landing)) landing.insert(landing.end(), before.begin(), before.end());

    // What the registration phase will write outside the folder, recorded before it runs: from
    // here on the installation runs to its end.
    {
        for (const std::string& m : modules) land({"module", m});
        if (s.plugin_chosen && have_loader) {
            land({"plugin", s.plugin_dir + kLoaderPlugin, FileHash(folder + kLoaderPlugin)});
            if (!note.empty()) land({"plugin", s.plugin_dir + kRegistryNoteName, TextHash(note)});
        }
        const std::string apps = ApplicationsDir();
        for (const Shortcut& sc : kShortcuts)
            land({"shortcut", apps + sc.file, TextHash(DesktopEntry(sc, folder))});
        // The machine values it writes; the uninstaller takes one back only while it holds
        // what this installation wrote there.
        land({"value", "HKLM", kUninstallKey, "DisplayName", s.product});
        land({"value", "HKLM", kUninstallKey, "UninstallString", "\"" + folder + "uinst\""});
        land({"value", "HKLM", kClientKey, "InstallPath", folder});
        if (s.plugin_chosen) land({"value", "HKLM", kClientKey, "PremierePluginDir", s.plugin_dir});
        for (const nolplugins::PluginEntry& e : nolplugins::InstallerPluginTable())
            land({"value", "HKLM", std::string(nolplugins::kPluginRoot) + "\\" + e.subkey, "@",
                  GuidToString(e.clsid)});
        int err = 0;
        if (std::string e = write_landing(&err); !e.empty()) {
            if (IsSpaceError(err)) return no_space(err, kRecordName, removable);
            return stop("the install record: " + e + "; " + removable);
        }
    }

    if (s.plugin_chosen) {
        p.Step(kLoaderPlugin);
        if (!have_loader) {
            problem(std::string("the editor plug-in ") + kLoaderPlugin +
                    " is not part of this package; it was not installed");
        } else if (std::string e = CopyFile(folder + kLoaderPlugin, s.plugin_dir + kLoaderPlugin);
                   !e.empty()) {
            problem("the editor plug-in cannot be copied: " + e);
        } else {
            rec.Add(
                {"plugin", s.plugin_dir + kLoaderPlugin, FileHash(s.plugin_dir + kLoaderPlugin)});
            // The plug-in finds the registry, and through it this installation, by a note beside
            // it.
            const std::string note_path = s.plugin_dir + kRegistryNoteName;
            if (note.empty()) {
                problem(
                    "the editor plug-in will not find the registry: its folder's name holds a "
                    "line break");
            } else if (std::string e = WriteFileAtomically(note_path, note, 0644); !e.empty()) {
                problem("the editor plug-in's registry note: " + e);
            } else {
                rec.Add({"plugin", note_path, FileHash(note_path)});
            }
        }
    }

    // Every library the installed programs and modules need must load (the system's FFmpeg and
    // Qt libraries too): a missing one would only show when a program starts or a module is made.
    {
        std::vector<std::string> rels;
        for (const auto& [i, rel] : placed) rels.push_back(rel);
        for (const std::string& m : MissingLibraries(folder, rels)) problem(m);
    }

    p.Phase("Registering files...");
    // A stop signal ends the installation before the next registry write, whatever phase it
    // comes in: what was placed and what this phase may write are recorded above, and the
    // uninstaller takes them back. The write the stop came in is said by the stop, once.
    const std::string stopped =
        "the installation was stopped while it registered its modules and settings; " + removable;
    // A registry file that another process holds locked past the wait is written no more by this
    // run: every later registration would fail the same way, so the registration ends there,
    // said once.
    auto held = [&] {
        const std::string hive = RegHiveGivenUp();
        if (hive.empty()) return std::string();
        return "another process has held the registry file " + hive + " locked for more than " +
               std::to_string(kRegistryLockWaitSeconds) +
               " seconds, so the installation could not register its modules and settings; " +
               removable;
    };
    for (const std::string& m : modules) {
        if (p.StopRequested()) return stop(stopped);
        p.Step(m);
        if (std::string e = CallRegistration(folder + m, false); !e.empty()) {
            if (p.StopRequested()) return stop(stopped);
            if (std::string why = held(); !why.empty()) return stop(why);
            problem(e);
        } else {
            rec.Add({"module", m});
        }
    }
    if (p.StopRequested()) return stop(stopped);

    SetValue(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayName", s.product, rec, r, p);
    SetValue(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString", "\"" + folder + "uinst\"", rec,
             r, p);
    rec.Add({"key", "HKLM", kUninstallKey});

    SetValue(HKEY_LOCAL_MACHINE, kClientKey, "InstallPath", folder, rec, r, p);
    if (p.StopRequested()) return stop(stopped);
    if (std::string why = held(); !why.empty()) return stop(why);
    if (s.plugin_chosen) {
        SetValue(HKEY_LOCAL_MACHINE, kClientKey, "PremierePluginDir", s.plugin_dir, rec, r, p);
    } else {
        std::string now;
        if (!carried_plugin_dir.empty() &&
            RegGetString(HKEY_LOCAL_MACHINE, kClientKey, "PremierePluginDir", &now) ==
                ERROR_SUCCESS &&
            now == carried_plugin_dir)
            rec.Add({"value", "HKLM", kClientKey, "PremierePluginDir", now});
        else
            DeleteValue(HKEY_LOCAL_MACHINE, kClientKey, "PremierePluginDir");
    }
    rec.Add({"key", "HKLM", kClientKey});
    for (const nolplugins::PluginEntry& e : nolplugins::InstallerPluginTable()) {
        std::string module;
        if (FAILED(CoGetInprocServerPath(e.clsid, &module))) continue;  // not in this package
        const std::string key = std::string(nolplugins::kPluginRoot) + "\\" + e.subkey;
        SetValue(HKEY_LOCAL_MACHINE, key, "", GuidToString(e.clsid), rec, r, p);
    }

    SetValue(HKEY_CURRENT_USER, kUserKey, "lang", s.english ? "en" : "", rec, r, p);
    if (p.StopRequested()) return stop(stopped);
    if (std::string why = held(); !why.empty()) return stop(why);

    const std::string apps = ApplicationsDir();
    if (std::string e = MakeFolders(apps.substr(0, apps.size() - 1)); !e.empty()) {
        problem("no shortcuts: " + e);
    } else {
        for (const Shortcut& sc : kShortcuts) {
            const std::string path = apps + sc.file;
            if (std::string e2 = WriteFileAtomically(path, DesktopEntry(sc, folder), 0644);
                !e2.empty())
                problem("shortcut: " + e2);
            else
                rec.Add({"shortcut", path, FileHash(path)});
        }
    }

    // What the registry held before, and which of those values this installation replaced.
    for (const Row& row : before) rec.Add(row);
    {
        std::vector<Row> replaced;
        AddReplacedRows(StateOfRows(before), ReadRegistryState(), &replaced);
        for (Row& row : replaced) rec.Add(std::move(row));
    }

    if (std::string e = WriteFileAtomically(record_path, rec.Text(), 0644); !e.empty())
        problem("the install record: " + e);
    r.completed = true;
    return r;
}

InstallResult RunUninstall(const std::string& folder_in, Progress& p) {
    InstallResult r;
    const std::string folder = WithSlash(folder_in);
    FolderLock lock;
    if (IsDirectory(folder)) {
        if (std::string e = lock.Take(folder); !e.empty()) {
            r.stop_reason = e + "; nothing was removed";
            return r;
        }
    }
    const std::optional<std::vector<Row>> record = ReadRecord(folder);
    if (!record) {
        r.stop_reason = "no installation is recorded in " + folder;
        return r;
    }
    const std::vector<Row>& rows = *record;
    auto problem = [&](const std::string& text) {
        r.problems.push_back(text);
        p.Problem(text);
    };
    // What the registry holds before anything is taken away, to tell what this uninstaller
    // removed from what others removed since.
    const bool restores = HasEarlierRows(rows);
    const RegState at_start = restores ? ReadRegistryState() : RegState{};

    // The other installations still there: the registry's current one when it is not this one,
    // and the earlier ones this one knew of (latest first). What they recorded as well stays.
    const std::string current = CurrentInstallation();
    const bool was_current = current == folder;
    std::vector<std::pair<std::string, std::vector<Row>>> others;
    {
        std::vector<std::string> names;
        if (!was_current && !current.empty()) names.push_back(current);
        for (const Row& row : rows)
            if (row[0] == "previous" && row.size() >= 2) names.push_back(WithSlash(row[1]));
        for (const std::string& f : names) {
            if (f == folder || std::any_of(others.begin(), others.end(),
                                           [&](const auto& o) { return o.first == f; }))
                continue;
            if (std::optional<std::vector<Row>> theirs = ReadRecord(f))
                others.emplace_back(f, std::move(*theirs));
        }
    }
    // Another installation recorded the value `now` under the same name (an older record that
    // lists no values counts with the text every installation writes there, else for any).
    auto value_shared = [&](const Row& mine, const std::string& now) {
        for (const auto& [f, theirs] : others)
            for (const Row& row : theirs)
                if (row[0] == "value" && row.size() >= 4 && row[1] == mine[1] &&
                    SameName(row[2], mine[2]) && SameName(row[3], mine[3])) {
                    const std::optional<std::string> theirs_written = WrittenValue(row, f);
                    if (!theirs_written || *theirs_written == now) return true;
                }
        return false;
    };
    // Another installation placed the same file with these bytes.
    auto file_shared = [&](const std::string& path, const std::string& hash) {
        for (const auto& [f, theirs] : others)
            for (const Row& row : theirs)
                if ((row[0] == "shortcut" || row[0] == "plugin") && row.size() >= 3 &&
                    row[1] == path && row[2] == hash)
                    return true;
        return false;
    };

    p.Range(int(rows.size()));
    p.Phase("Removing files...");
    // Modules first, while their files are still there; the record lists them in order. A module
    // takes back only the classes that still name its file.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if ((*it)[0] == "module" && it->size() >= 2) {
            p.Step((*it)[1]);
            // A module an installation stopped part-way never placed registered nothing.
            if (!PathExists(folder + (*it)[1])) continue;
            if (std::string e = CallRegistration(folder + (*it)[1], true); !e.empty()) problem(e);
        }
    for (const Row& row : rows) {
        const std::string& kind = row[0];
        if (kind == "value" && row.size() >= 4) {
            p.Step(row[2]);
            // A value goes only while it holds what this installation wrote and no other
            // installation wrote the same.
            const std::optional<std::string> now = CurrentValue(row);
            const std::optional<std::string> written = WrittenValue(row, folder);
            if (now && (!written || *now == *written) && !value_shared(row, *now))
                DeleteValue(HiveOf(row[1]), row[2].c_str(), row[3] == "@" ? "" : row[3].c_str());
            // The key goes too once it is empty (its parents are left alone).
            std::vector<std::string> sub, vals;
            if (RegListSubKeys(HiveOf(row[1]), row[2].c_str(), &sub) == ERROR_SUCCESS &&
                RegListValues(HiveOf(row[1]), row[2].c_str(), &vals) == ERROR_SUCCESS &&
                sub.empty() && vals.empty())
                RegDeleteKey(HiveOf(row[1]), row[2].c_str());
        } else if (kind == "partial" && row.size() >= 2) {
            // A file an installation stopped part-way was writing under its temporary name.
            ::unlink((folder + row[1]).c_str());
        } else if ((kind == "file" || kind == "shortcut" || kind == "plugin") && row.size() >= 3) {
            const std::string path = kind == "file" ? folder + row[1] : row[1];
            p.Step(row[1]);
            if (!PathExists(path)) continue;
            const std::string hash = FileHash(path);
            if (kind != "file" && file_shared(path, hash)) continue;  // another's as well
            if (hash != row[2]) {
                // Not a failure: the person's changes are theirs to keep.
                p.Problem(path + " was changed since the installation; it is kept");
                r.kept.push_back(path);
                continue;
            }
            if (::unlink(path.c_str()) != 0) problem(path + " cannot be removed: " + Errno(errno));
            // Folders the file leaves empty go too, up to the install folder.
            if (kind == "file") {
                std::string dir = path.substr(0, path.rfind('/'));
                while (dir.size() > folder.size() && ::rmdir(dir.c_str()) == 0)
                    dir = dir.substr(0, dir.rfind('/'));
            }
        }
    }
    if (::unlink((folder + kRecordName).c_str()) != 0)
        problem("the install record cannot be removed: " + Errno(errno));
    ::rmdir(folder.c_str());  // only when nothing else is left

    // This was the installation the registry named: the latest earlier one still there takes
    // its place again.
    if (was_current) {
        for (const Row& row : rows) {
            if (row[0] != "previous" || row.size() < 2) continue;
            const std::string prev = WithSlash(row[1]);
            const auto it = std::find_if(others.begin(), others.end(),
                                         [&](const auto& o) { return o.first == prev; });
            if (it == others.end()) continue;
            Reinstate(prev, it->second, p, problem);
            break;
        }
    }
    // What was there before the installation comes back.
    if (restores) RestoreEarlier(rows, at_start, problem);
    r.completed = true;
    return r;
}

}  // namespace nolsetup
