// Silent installs into a temporary folder with blanks in its name, with a registry of their own
// (the build's out of sight) and no display: the files, registrations, plug-in keys and
// shortcuts they leave, the installed programs at work, reinstalling and uninstalling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fstream>
#include <optional>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "Install.h"
#include "NolPlugins.h"
#include "NolPrm.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "setup_fixture.h"

namespace {

// How many times `part` stands in `text`.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// "  NolName.so": a module line of the installer's output.
bool IsModuleLine(const std::string& line) {
    if (line.size() <= 2 + 3 + 3 || line.compare(0, 5, "  Nol") != 0) return false;
    if (line.compare(line.size() - 3, 3, ".so") != 0) return false;
    const std::string name = line.substr(5, line.size() - 8);
    return !name.empty() && std::all_of(name.begin(), name.end(),
                                        [](unsigned char c) { return std::isalnum(c) != 0; });
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hexadecimal.
bool IsBracedGuid(const std::string& v) {
    if (v.size() != 38 || v.front() != '{' || v.back() != '}') return false;
    for (size_t i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        const char c = v[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// The run path readelf -d shows ("(RUNPATH) ... [path]" or "(RPATH) ..."), if any.
std::optional<std::string> RunPath(const std::string& dyn) {
    for (const char* tag : {"(RUNPATH)", "(RPATH)"}) {
        const size_t at = dyn.find(tag);
        if (at == std::string::npos) continue;
        const size_t open = dyn.find('[', at);
        const size_t close = open == std::string::npos ? open : dyn.find(']', open);
        if (close == std::string::npos) continue;
        return dyn.substr(open + 1, close - open - 1);
    }
    return std::nullopt;
}

using namespace setuptest;

const std::string kSetup = NOL_BINARY_DIR "/bin/setup";
const fs::path kDocs = NOL_SOURCE_DIR "/setup/payload";

class SilentInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = TempFolder("nol-install");
        prefix_ = root_ / "Program Files" / "Orvane Lumo";
        for (const char* sub : {"reg", "apps", "home", "work", "run"})
            fs::create_directories(root_ / sub);
        fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override {
        unsetenv("NOL_REGISTRY_DIR");
        fs::remove_all(root_);
    }

    // The environment of a run; `own_registry` false leaves the registry to the installed programs.
    std::string Env(bool own_registry = true) const {
        return "env -u DISPLAY -u WAYLAND_DISPLAY -u LC_ALL -u LC_MESSAGES " +
               (own_registry ? "NOL_REGISTRY_DIR=" + Quote(root_ / "reg")
                             : std::string("-u NOL_REGISTRY_DIR")) +
               " NOL_APPLICATIONS_DIR=" + Quote(root_ / "apps") + " HOME=" + Quote(root_ / "home") +
               " XDG_RUNTIME_DIR=" + Quote(root_ / "run") + " QT_QPA_PLATFORM=offscreen ";
    }
    std::pair<int, std::string> Install(const std::string& extra = "-en",
                                        const std::string& lang = "LANG=C.UTF-8") {
        return Shell("cd " + Quote(root_ / "work") + " && " + Env() + lang + " " + Quote(kSetup) +
                     " -silent -accept-license -prefix=" + Quote(prefix_) + " " + extra);
    }
    // Reads this test's registry from our own process.
    void UseTheirRegistry() {
        setenv("NOL_REGISTRY_DIR", (root_ / "reg").c_str(), 1);
        RegResetCache();
    }
    std::string Value(HKEY hive, const std::string& key, const char* name) {
        std::string v;
        const LSTATUS st = RegGetString(hive, key.c_str(), name, &v);
        return st == ERROR_SUCCESS ? v : "<missing>";
    }
    std::string P() const { return prefix_.string() + "/"; }

    // Whether a command can run with the build's library folder hidden (an empty file system
    // mounted over it in a mount namespace of its own: root only).
    static bool CanHideBuild() { return geteuid() == 0 && Shell("unshare -m true").first == 0; }
    // The command run where the build's library folder holds nothing; it checks that first.
    static std::string HideBuild(const std::string& cmd) {
        const std::string bin = NOL_BINARY_DIR "/bin";
        return "unshare -m sh -c " + Quote("mount -t tmpfs none " + Quote(bin) + " && test ! -e " +
                                           Quote(bin + "/libNolPlatform.so") + " && " + cmd);
    }

    // A one-second clip in the work folder for the installed programs to encode.
    void MakeClip() {
        const auto [rc, out] = Shell(
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x240:rate=30000/1001:"
            "duration=1 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 "
            "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le " +
            Quote(root_ / "work" / "clip.avi"));
        ASSERT_EQ(rc, 0) << out;
        fs::permissions(root_ / "work" / "clip.avi", fs::perms::others_read, fs::perm_options::add);
    }
    // The installed nolw encodes the clip (`env`: the environment, an `env` command; `user`: how
    // to run as another user, if so); the video stream must be one ffprobe takes for MPEG-2.
    // `hide_build`: the build's library folder is out of sight too (HideBuild).
    void ExpectInstalledEncode(const std::string& env, const std::string& user = "",
                               bool hide_build = false) {
        const fs::path work = root_ / "work";
        const std::string run = "cd " + Quote(work) + " && " + env + "LD_LIBRARY_PATH= " + user +
                                Quote(prefix_ / "nolw") + " -batch clip.avi";
        const auto [nrc, nout] = Shell(hide_build ? HideBuild(run) : run);
        ASSERT_EQ(nrc, 0) << nout;
        const fs::path video = work / "clip.mpv";
        ASSERT_TRUE(fs::exists(video)) << nout;
        EXPECT_EQ(Shell("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of "
                        "default=nw=1:nk=1 " +
                        Quote(video))
                      .second,
                  "mpeg2video\n");
    }

    fs::path root_, prefix_;
};

TEST_F(SilentInstall, EnglishFilesRegistrationsAndKeys) {
    const auto [rc, out] = Install();
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("The setup of Veltrane Encoder Lumo was completed."), std::string::npos);

    // The English documents at the top, nothing of the other language.
    EXPECT_EQ(ReadAll(prefix_ / "license.txt"), ReadAll(kDocs / "en" / "license.txt"));
    EXPECT_EQ(ReadAll(prefix_ / "history.txt"), ReadAll(kDocs / "en" / "history.txt"));
    EXPECT_TRUE(fs::exists(prefix_ / "nollumo.pdf"));
    EXPECT_TRUE(fs::exists(prefix_ / "NolSamples.zip"));
    EXPECT_FALSE(fs::exists(prefix_ / "jp"));
    EXPECT_FALSE(fs::exists(prefix_ / "en"));
    for (const char* program : {"nolw", "nolw-console", "uinst"})
        EXPECT_EQ(fs::status(prefix_ / program).permissions() & fs::perms::owner_exec,
                  fs::perms::owner_exec)
            << program;

    // Registrations in the table's order, each module's classes pointing into the prefix.
    std::vector<std::string> order;
    std::stringstream lines(out);
    bool registering = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "Registering files...") registering = true;
        if (registering && IsModuleLine(line)) order.push_back(line.substr(2));
    }
    const std::vector<std::string> expected = {
        "NolServer.so",       "NolLumo.so",         "NolSfc.so",         "NolExporter.so",
        "NolAvi1Importer.so", "NolAvi2Importer.so", "NolQTImporter7.so", "NolWavImporter.so",
        "NolAifImporter.so",  "NolTgaImporter.so",  "NolImgImporter.so", "NolImgImporter2.so",
        "NolPrmImporter.so"};
    EXPECT_EQ(order, expected) << out;

    UseTheirRegistry();
    const std::string root = nolplugins::kPluginRoot;
    std::vector<nolplugins::PluginEntry> table = nolplugins::InstallerPluginTable();
    ASSERT_FALSE(table.empty());
    for (const nolplugins::PluginEntry& e : table) {
        SCOPED_TRACE(e.subkey);
        const std::string v = Value(HKEY_LOCAL_MACHINE, root + "\\" + e.subkey, "");
        EXPECT_TRUE(IsBracedGuid(v)) << v;
        EXPECT_EQ(v, GuidToString(e.clsid));
        std::string module;
        ASSERT_EQ(CoGetInprocServerPath(e.clsid, &module), S_OK);
        EXPECT_EQ(module.rfind(P(), 0), 0u) << module;
        IUnknown* object = nullptr;
        EXPECT_EQ(CoCreateInstance(e.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&object)),
                  S_OK);
        if (object) object->Release();
    }
    // The editor's importer has no plug-in key: the core creates it by its class identifier.
    {
        std::string module;
        ASSERT_EQ(CoGetInprocServerPath(CLSID_CNolPrm, &module), S_OK);
        EXPECT_EQ(module, P() + "NolPrmImporter.so");
        IUnknown* object = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_CNolPrm, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&object)),
                  S_OK);
        if (object) object->Release();
    }
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, nolsetup::kClientKey, "InstallPath"), P());
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, nolsetup::kClientKey, "PremierePluginDir"), "<missing>");
    EXPECT_EQ(Value(HKEY_CURRENT_USER, nolsetup::kUserKey, "lang"), "en");
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, nolsetup::kUninstallKey, "UninstallString"),
              "\"" + P() + "uinst\"");
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, nolsetup::kUninstallKey, "DisplayName"),
              "Veltrane Encoder Lumo");
}

TEST_F(SilentInstall, JapaneseSystemGetsTheJapaneseFilesAndNoLang) {
    const auto [rc, out] = Install("", "LANG=ja_JP.UTF-8");
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(ReadAll(prefix_ / "license.txt"), ReadAll(kDocs / "jp" / "license.txt"));
    EXPECT_EQ(ReadAll(prefix_ / "history.txt"), ReadAll(kDocs / "jp" / "history.txt"));
    UseTheirRegistry();
    EXPECT_EQ(Value(HKEY_CURRENT_USER, nolsetup::kUserKey, "lang"), "");
}

TEST_F(SilentInstall, ShortcutsValidateAndStartTheRightThings) {
    const auto [rc, out] = Install();
    ASSERT_EQ(rc, 0) << out;
    int count = 0;
    for (const auto& e : fs::directory_iterator(root_ / "apps")) {
        ++count;
        const auto [vrc, vout] = Shell("desktop-file-validate " + Quote(e.path()));
        EXPECT_EQ(vrc, 0) << e.path() << ": " << vout;
        EXPECT_EQ(vout, "") << e.path();
    }
    EXPECT_EQ(count, 4);
    const std::string main = ReadAll(root_ / "apps" / "orvane-veltrane-encoder-lumo.desktop");
    EXPECT_NE(main.find("Exec=\"" + P() + "nolw\" %F\n"), std::string::npos) << main;
    const std::string licence =
        ReadAll(root_ / "apps" / "orvane-veltrane-encoder-lumo-license.desktop");
    EXPECT_NE(licence.find("Exec=xdg-open \"" + P() + "license.txt\"\n"), std::string::npos)
        << licence;
}

TEST(ExecQuoting, ReservedCharactersAreQuoted) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/a/nolw", "/opt/a/nolw"},
        {"/opt/a b/nolw", "\"/opt/a b/nolw\""},
        {"/opt/$x`y\"z\\w/nolw", "\"/opt/\\$x\\`y\\\"z\\\\w/nolw\""},
        {"/opt/100%/nolw", "/opt/100%%/nolw"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(nolsetup::QuoteExecArgument(in), out) << in;
}

TEST_F(SilentInstall, ProgramsCarryNoBuildPath) {
    const auto [rc, out] = Install();
    ASSERT_EQ(rc, 0) << out;
    int elf = 0;
    for (const auto& e : fs::directory_iterator(prefix_)) {
        if (ReadAll(e.path()).rfind("\x7f"
                                    "ELF",
                                    0) != 0)
            continue;
        ++elf;
        const auto [drc, dyn] = Shell("readelf -d " + Quote(e.path()));
        ASSERT_EQ(drc, 0) << dyn;
        EXPECT_EQ(dyn.find(NOL_BINARY_DIR), std::string::npos) << e.path() << dyn;
        if (const std::optional<std::string> path = RunPath(dyn)) {
            EXPECT_EQ(*path, "$ORIGIN") << e.path();
        }
        const auto [src, sections] = Shell("readelf -S " + Quote(e.path()));
        EXPECT_EQ(sections.find(".debug_info"), std::string::npos) << e.path();
    }
    EXPECT_GE(elf, 3);
}

TEST_F(SilentInstall, InstalledProgramEncodesAClip) {
    const auto [rc, out] = Install();
    ASSERT_EQ(rc, 0) << out;
    MakeClip();
    // The build tree's libraries out of reach: only the prefix's may load.
    ExpectInstalledEncode(Env());
    EXPECT_EQ(Shell("ffmpeg -nostdin -v error -err_detect explode -i " +
                    Quote(root_ / "work" / "clip.mpv") + " -f null -")
                  .second,
              "");
}

// The installed programs find the registry the installation wrote to without being told: the
// build's own folder holds no registrations of this prefix, so a wrong one fails the encode.
TEST_F(SilentInstall, InstalledProgramFindsItsRegistryWithoutTheEnvironment) {
    const auto [rc, out] = Install();
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(ReadAll(prefix_ / kRegistryNoteName),
              "machine=" + (root_ / "reg").string() + "\nuser=" + (root_ / "reg").string() + "\n");
    MakeClip();
    ExpectInstalledEncode(Env(false));

    // Uninstalling without the environment takes the registrations out of that same registry.
    const auto [urc, uout] = Shell(Env(false) + Quote(prefix_ / "uinst"));
    EXPECT_EQ(urc, 0) << uout;
    EXPECT_FALSE(fs::exists(prefix_)) << uout;
    UseTheirRegistry();
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, nolsetup::kClientKey, "InstallPath"), "<missing>");
}

// A registry that held registrations before the installation (the build's, as the programs of
// the build tree use it) holds them again, exactly, after the uninstaller: setup -silent, then
// uinst -silent, and the build's own nolbench still finds its importers. Before, the uninstaller
// removed the classes, keys and plug-in values that were there before setup, and nolbench said
// "no importer is registered". Also after a reinstall, and after a value setup replaced was
// changed by someone else meanwhile (that one is kept).
TEST_F(SilentInstall, UninstallPutsBackTheRegistrationsThatWereThereBefore) {
    const char* build = std::getenv("NOL_REGISTRY_DIR");
    ASSERT_NE(build, nullptr);
    struct Case {
        const char* name;
        bool reinstall;
        bool changed_meanwhile;
    };
    const Case cases[] = {{"installed once", false, false},
                          {"installed twice", true, false},
                          {"a value changed meanwhile", false, true}};
    MakeClip();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsetenv("NOL_REGISTRY_DIR");
        RegResetCache();
        fs::remove_all(root_ / "reg");
        fs::create_directories(root_ / "reg");
        for (const char* hive : {"HKLM.reg", "HKCR.reg"})
            fs::copy_file(fs::path(build) / hive, root_ / "reg" / hive);
        const std::string hklm = ReadAll(root_ / "reg" / "HKLM.reg");
        const std::string hkcr = ReadAll(root_ / "reg" / "HKCR.reg");
        ASSERT_NE(hkcr.find("InprocServer32"), std::string::npos) << "no registrations before";

        UseTheirRegistry();
        const std::string changed_key = nolsetup::kClientKey;
        const std::string was = Value(HKEY_LOCAL_MACHINE, changed_key, "InstallPath");
        unsetenv("NOL_REGISTRY_DIR");
        RegResetCache();

        auto [rc, out] = Install();
        ASSERT_EQ(rc, 0) << out;
        if (c.reinstall) {
            std::tie(rc, out) = Install();
            ASSERT_EQ(rc, 0) << out;
        }
        ASSERT_NE(ReadAll(root_ / "reg" / "HKCR.reg"), hkcr) << "setup registered nothing";
        if (c.changed_meanwhile) {
            UseTheirRegistry();
            ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, changed_key.c_str(), "InstallPath",
                                   "/somewhere/else/"),
                      ERROR_SUCCESS);
            unsetenv("NOL_REGISTRY_DIR");
            RegResetCache();
        }
        const auto [urc, uout] = Shell(Env() + Quote(prefix_ / "uinst") + " -silent");
        EXPECT_EQ(urc, 0) << uout;
        EXPECT_FALSE(fs::exists(prefix_)) << uout;

        EXPECT_EQ(ReadAll(root_ / "reg" / "HKCR.reg"), hkcr);
        if (c.changed_meanwhile) {
            UseTheirRegistry();
            EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, changed_key, "InstallPath"), "/somewhere/else/");
            EXPECT_EQ(RegSetString(HKEY_LOCAL_MACHINE, changed_key.c_str(), "InstallPath", was),
                      ERROR_SUCCESS);
            unsetenv("NOL_REGISTRY_DIR");
            RegResetCache();
        }
        EXPECT_EQ(ReadAll(root_ / "reg" / "HKLM.reg"), hklm);
        // The user's hive keeps no key the installation made.
        const std::string hkcu = ReadAll(root_ / "reg" / "HKCU.reg");
        EXPECT_EQ(hkcu.find('['), std::string::npos) << hkcu;

        // The build's programs still find their importers there.
        const auto [brc, bout] =
            Shell("cd " + Quote(root_ / "work") + " && " + Env() +
                  Quote(NOL_BINARY_DIR "/bin/nolbench") + " clip.avi -o clip.mpv");
        EXPECT_EQ(brc, 0) << bout;
        fs::remove(root_ / "work" / "clip.mpv");
    }
}

// A user who is told of no registry installs with machine hives of their own (the system's
// folder is not theirs to write); the installed programs and the uninstaller find them.
TEST_F(SilentInstall, AUserInstallKeepsTheMachineHivesInAFolderOfTheirOwn) {
    const bool root = geteuid() == 0;
    const std::string as_user = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    if (root) {
        fs::permissions(root_,
                        fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
        for (const auto& e : fs::recursive_directory_iterator(root_))
            ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0) << e.path();
        fs::create_directories(prefix_.parent_path());
        ASSERT_EQ(::chown(prefix_.parent_path().c_str(), 65534, 65534), 0);
    }
    const std::string env = "env -u XDG_DATA_HOME -u XDG_CONFIG_HOME " + Env(false);
    const auto [rc, out] =
        Shell("cd " + Quote(root_ / "work") + " && " + env + as_user + Quote(kSetup) +
              " -silent -accept-license -en -prefix=" + Quote(prefix_));
    ASSERT_EQ(rc, 0) << out;
    const fs::path machine = root_ / "home" / ".local" / "share" / "veltrane" / "registry";
    EXPECT_EQ(ReadAll(prefix_ / kRegistryNoteName), "machine=" + machine.string() + "\n");
    EXPECT_TRUE(fs::exists(machine / "HKLM.reg"));
    EXPECT_TRUE(fs::exists(machine / "HKCR.reg"));
    EXPECT_TRUE(fs::exists(root_ / "home" / ".config" / "veltrane" / "HKCU.reg"));
    setenv("NOL_REGISTRY_DIR", machine.c_str(), 1);
    RegResetCache();
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, nolsetup::kClientKey, "InstallPath"), P());
    std::string module;
    EXPECT_EQ(CoGetInprocServerPath(CLSID_CNolPrm, &module), S_OK);
    EXPECT_EQ(module, P() + "NolPrmImporter.so");

    MakeClip();
    if (root) {
        ASSERT_EQ(::chown((root_ / "work" / "clip.avi").c_str(), 65534, 65534), 0);
    }
    ExpectInstalledEncode(env, as_user);

    const auto [urc, uout] = Shell(env + as_user + Quote(prefix_ / "uinst"));
    EXPECT_EQ(urc, 0) << uout;
    EXPECT_FALSE(fs::exists(prefix_)) << uout;
    RegResetCache();
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, nolsetup::kClientKey, "InstallPath"), "<missing>");
}

TEST(UserRegistryFolder, FollowsTheDataFolderTheUserNames) {
    struct Case {
        const char* xdg;  // nullptr: unset
        const char* expect;
    };
    const Case cases[] = {
        {nullptr, "/home/u/.local/share/veltrane/registry"},
        {"", "/home/u/.local/share/veltrane/registry"},
        {"/data/u", "/data/u/veltrane/registry"},
        {"relative/data", "/home/u/.local/share/veltrane/registry"},
    };
    const char* old_home = std::getenv("HOME");
    const std::string home = old_home ? old_home : "";
    setenv("HOME", "/home/u", 1);
    for (const Case& c : cases) {
        if (c.xdg)
            setenv("XDG_DATA_HOME", c.xdg, 1);
        else
            unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(nolsetup::UserMachineRegistryFolder(), c.expect) << (c.xdg ? c.xdg : "unset");
    }
    unsetenv("XDG_DATA_HOME");
    if (old_home) setenv("HOME", home.c_str(), 1);
}

// setup ships alone: it needs none of the suite's shared libraries and no run path, and a copy
// of it elsewhere installs a suite that works with the build's libraries out of sight.
TEST_F(SilentInstall, SetupRunsAloneAndItsInstallationNeedsNoBuild) {
    const auto [drc, dyn] = Shell("readelf -d " + Quote(kSetup));
    ASSERT_EQ(drc, 0) << dyn;
    EXPECT_EQ(RunPath(dyn), std::nullopt) << dyn;
    std::stringstream lines(dyn);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(NEEDED)") == std::string::npos) continue;
        EXPECT_EQ(line.find("Nol"), std::string::npos) << line;
    }

    const fs::path alone = root_ / "alone" / "setup";
    fs::create_directories(alone.parent_path());
    fs::copy_file(kSetup, alone);
    const bool hide = CanHideBuild();
    const std::string install = "cd " + Quote(root_ / "work") + " && " + Env() +
                                "LD_LIBRARY_PATH= " + Quote(alone) +
                                " -silent -accept-license -en -prefix=" + Quote(prefix_);
    const auto [rc, out] = Shell(hide ? HideBuild(install) : install);
    ASSERT_EQ(rc, 0) << out;
    MakeClip();
    ExpectInstalledEncode(Env(), "", hide);
    if (!hide) std::puts("the build's library folder could not be hidden (not root)");
}

TEST_F(SilentInstall, ReinstallThenUninstallKeepsChangedFiles) {
    ASSERT_EQ(Install().first, 0);
    const auto [rc2, out2] = Install();
    ASSERT_EQ(rc2, 0) << out2;

    WriteAll(prefix_ / "history.txt", "my notes\n");
    WriteAll(prefix_ / "mine.txt", "a user's file\n");
    const auto [urc, uout] = Shell(Env() + Quote(prefix_ / "uinst"));
    EXPECT_EQ(urc, 0) << uout;
    EXPECT_NE(
        uout.find("uinst: " + P() + "history.txt was changed since the installation; it is kept"),
        std::string::npos)
        << uout;
    EXPECT_EQ(uout.find("setup:"), std::string::npos) << uout;
    // What stays is never called removed.
    EXPECT_NE(uout.find("Veltrane Encoder Lumo was removed except 1 file changed since the "
                        "installation, which stay:\n  " +
                        P() + "history.txt"),
              std::string::npos)
        << uout;
    EXPECT_EQ(uout.find("Veltrane Encoder Lumo was removed."), std::string::npos) << uout;
    std::set<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(prefix_))
        left.insert(fs::relative(e.path(), prefix_).string());
    EXPECT_EQ(left, (std::set<std::string>{"history.txt", "mine.txt"}));
    EXPECT_TRUE(fs::is_empty(root_ / "apps"));

    UseTheirRegistry();
    for (const nolplugins::PluginEntry& e : nolplugins::InstallerPluginTable()) {
        EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE,
                                  (std::string(nolplugins::kPluginRoot) + "\\" + e.subkey).c_str()))
            << e.subkey;
        std::string module;
        EXPECT_NE(CoGetInprocServerPath(e.clsid, &module), S_OK) << e.subkey;
    }
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, nolsetup::kClientKey));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, nolsetup::kUninstallKey));
}

// One installation or removal at a time in a folder: while another run holds the folder, setup
// and uinst are refused at once with a message and change nothing; two setups started together
// take turns (one is refused or runs after the other), and the uninstaller then removes all.
TEST_F(SilentInstall, OneRunAtATimeInAFolder) {
    ASSERT_EQ(Install().first, 0);
    {
        const int fd = ::open(prefix_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // as a running installation holds it
        const auto [rc, out] = Install();
        EXPECT_EQ(rc, 1) << out;
        EXPECT_NE(out.find("another installation or removal is running in " + P() +
                           "; wait until it has ended and try again; nothing was changed"),
                  std::string::npos)
            << out;
        const auto [urc, uout] = Shell(Env() + Quote(prefix_ / "uinst"));
        EXPECT_EQ(urc, 1) << uout;
        EXPECT_NE(uout.find("another installation or removal is running in " + P()),
                  std::string::npos)
            << uout;
        EXPECT_EQ(uout.find("Lumo was removed"), std::string::npos) << uout;
        ::close(fd);
    }
    EXPECT_TRUE(fs::exists(prefix_ / "uinst"));
    const auto [first_urc, first_uout] = Shell(Env() + Quote(prefix_ / "uinst"));
    ASSERT_EQ(first_urc, 0) << first_uout;

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::string one = "cd " + Quote(root_ / "work") + " && " + Env() + "LANG=C.UTF-8 " +
                                Quote(kSetup) +
                                " -silent -accept-license -en -prefix=" + Quote(prefix_);
        const auto [rc, out] = Shell("(" + one + " > a.out 2>&1; echo $? > a.rc) & (" + one +
                                     " > b.out 2>&1; echo $? > b.rc) & wait; cd " +
                                     Quote(root_ / "work") + " && cat a.rc b.rc a.out b.out");
        ASSERT_EQ(rc, 0) << out;
        // Each ends as a whole run or as a refusal that says why; one of them installed.
        const std::string codes = out.substr(0, 4);
        EXPECT_TRUE(codes == "0\n0\n" || codes == "0\n1\n" || codes == "1\n0\n") << out;
        if (codes != "0\n0\n") {
            EXPECT_NE(out.find("another installation or removal is running in"), std::string::npos)
                << out;
        }
        EXPECT_EQ(out.find("cannot be put in place"), std::string::npos) << out;
        const auto [urc, uout] = Shell(Env() + Quote(prefix_ / "uinst"));
        EXPECT_EQ(urc, 0) << uout;
        EXPECT_NE(uout.find("Veltrane Encoder Lumo was removed."), std::string::npos) << uout;
        EXPECT_FALSE(fs::exists(prefix_)) << uout;
    }
}

TEST_F(SilentInstall, ForeignNonEmptyFolderIsRefused) {
    fs::create_directories(prefix_);
    WriteAll(prefix_ / "thesis.txt", "years of work\n");
    const auto [rc, out] = Install();
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("is not empty and holds no earlier installation"), std::string::npos) << out;
    EXPECT_EQ(ReadAll(prefix_ / "thesis.txt"), "years of work\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(prefix_), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_empty(root_ / "reg"));
}

TEST_F(SilentInstall, PlugInFolderOnlyWhenChosen) {
    const fs::path plugin = root_ / "Plug-ins";
    // Not chosen: nothing is made there and no folder is recorded.
    const auto [rc0, out0] = Install("-en");
    ASSERT_EQ(rc0, 0) << out0;
    EXPECT_FALSE(fs::exists(plugin));

    const auto [rc, out] = Install("-en -plugin=" + Quote(plugin));
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(ReadAll(plugin / nolsetup::kLoaderPlugin),
              ReadAll(prefix_ / nolsetup::kLoaderPlugin));
    UseTheirRegistry();
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, nolsetup::kClientKey, "PremierePluginDir"),
              plugin.string() + "/");

    // Uninstalling takes the plug-in and its note out of the editor's folder.
    const auto [urc, uout] = Shell(Env() + Quote(prefix_ / "uinst"));
    EXPECT_EQ(urc, 0) << uout;
    EXPECT_TRUE(fs::is_empty(plugin)) << uout;
}

// The loader plug-in, copied into the editor's folder, binds to the installation's module in a
// process that links nothing of the suite and is told nothing of the registry; every library of
// the suite it maps comes from the installation.
TEST_F(SilentInstall, InstalledPlugInBindsToTheInstalledModule) {
    const fs::path plugin = root_ / "Plug-ins";
    const auto [rc, out] = Install("-en -plugin=" + Quote(plugin));
    ASSERT_EQ(rc, 0) << out;
    const auto [prc, pout] =
        Shell(Env(false) + "NOL_DEBUG_OUTPUT=1 LD_LIBRARY_PATH= " + Quote(NOL_PRM_PROBE) + " " +
              Quote(plugin / nolsetup::kLoaderPlugin));
    ASSERT_EQ(prc, 0) << pout;
    EXPECT_NE(pout.find("result 0\nname MPEG-2 MP@ML\n"), std::string::npos) << pout;
    std::set<std::string> mapped;
    std::stringstream lines(pout);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("mapped ", 0) == 0) mapped.insert(line.substr(7));
    EXPECT_TRUE(mapped.count(P() + "NolPrmImporter.so")) << pout;
    mapped.erase((plugin / nolsetup::kLoaderPlugin).string());
    for (const std::string& path : mapped) EXPECT_EQ(path.rfind(P(), 0), 0u) << path;
}

// The test editor exports through the loader copied into its plug-in folder: the importer and
// the encoder it reaches are the installation's (the run's loader log names the files it started).
TEST_F(SilentInstall, TheTestEditorExportsThroughTheInstalledLoader) {
    const fs::path plugin = root_ / "Plug-ins";
    const auto [rc, out] = Install("-en -plugin=" + Quote(plugin));
    ASSERT_EQ(rc, 0) << out;
    const fs::path log = root_ / "work" / "ld";
    const auto [erc, eout] =
        Shell("cd " + Quote(root_ / "work") + " && " + Env() +
              "NOL_TEST_LOADER=" + Quote(plugin / nolsetup::kLoaderPlugin) +
              " LD_DEBUG=files LD_DEBUG_OUTPUT=" + Quote(log) + " " + Quote(NOL_PRM_EXPORT_TEST) +
              " --gtest_filter=Export.NtscStereoThroughTheWidePath");
    ASSERT_EQ(erc, 0) << eout;
    EXPECT_NE(eout.find("[  PASSED  ] 1 test"), std::string::npos) << eout;
    std::string started;
    for (const auto& e : fs::directory_iterator(root_ / "work"))
        if (e.path().filename().string().rfind("ld.", 0) == 0) started += ReadAll(e.path());
    for (const char* module : {"NolPrmImporter.so", "NolServer.so"})
        EXPECT_NE(started.find("calling init: " + P() + module), std::string::npos) << module;
}

// Two installations into two folders, both with the editor's plug-in in its one folder: removing
// either leaves the other whole, encoding and exporting through the loader.
class TwoInstallations : public SilentInstall, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoInstallations, RemovingOneLeavesTheOtherWorking) {
    const bool first_goes_first = GetParam();
    const fs::path plugin = root_ / "Plug-ins";
    const fs::path a = root_ / "A folder", b = root_ / "B folder";
    for (const fs::path& prefix : {a, b}) {
        prefix_ = prefix;
        const auto [rc, out] = Install("-en -plugin=" + Quote(plugin));
        ASSERT_EQ(rc, 0) << out;
    }
    const fs::path gone = first_goes_first ? a : b;
    prefix_ = first_goes_first ? b : a;
    const auto [urc, uout] = Shell(Env() + Quote(gone / "uinst"));
    ASSERT_EQ(urc, 0) << uout;
    EXPECT_FALSE(fs::exists(gone)) << uout;

    UseTheirRegistry();
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, nolsetup::kClientKey, "InstallPath"), P());
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, nolsetup::kClientKey, "PremierePluginDir"),
              plugin.string() + "/");
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, nolsetup::kUninstallKey, "UninstallString"),
              "\"" + P() + "uinst\"");
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, nolsetup::kUninstallKey, "DisplayName"),
              "Veltrane Encoder Lumo");
    for (const nolplugins::PluginEntry& e : nolplugins::InstallerPluginTable()) {
        EXPECT_EQ(
            Value(HKEY_LOCAL_MACHINE, std::string(nolplugins::kPluginRoot) + "\\" + e.subkey, ""),
            GuidToString(e.clsid))
            << e.subkey;
        std::string module;
        EXPECT_EQ(CoGetInprocServerPath(e.clsid, &module), S_OK) << e.subkey;
        EXPECT_EQ(module.rfind(P(), 0), 0u) << module;
    }
    const std::string main = ReadAll(root_ / "apps" / "orvane-veltrane-encoder-lumo.desktop");
    EXPECT_NE(main.find("Exec=\"" + P() + "nolw\" %F\n"), std::string::npos) << main;

    MakeClip();
    ExpectInstalledEncode(Env());
    ASSERT_TRUE(fs::exists(plugin / nolsetup::kLoaderPlugin));
    const fs::path log = root_ / "work" / "ld";
    const auto [erc, eout] =
        Shell("cd " + Quote(root_ / "work") + " && " + Env() +
              "NOL_TEST_LOADER=" + Quote(plugin / nolsetup::kLoaderPlugin) +
              " LD_DEBUG=files LD_DEBUG_OUTPUT=" + Quote(log) + " " + Quote(NOL_PRM_EXPORT_TEST) +
              " --gtest_filter=Export.NtscStereoThroughTheWidePath");
    ASSERT_EQ(erc, 0) << eout;
    std::string started;
    for (const auto& e : fs::directory_iterator(root_ / "work"))
        if (e.path().filename().string().rfind("ld.", 0) == 0) started += ReadAll(e.path());
    EXPECT_NE(started.find("calling init: " + P() + "NolPrmImporter.so"), std::string::npos);

    // The other goes too: nothing of either is left.
    const auto [lrc, lout] = Shell(Env() + Quote(prefix_ / "uinst"));
    EXPECT_EQ(lrc, 0) << lout;
    EXPECT_FALSE(fs::exists(prefix_)) << lout;
    EXPECT_TRUE(fs::is_empty(plugin)) << lout;
    EXPECT_TRUE(fs::is_empty(root_ / "apps")) << lout;
    RegResetCache();
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, nolsetup::kClientKey));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, nolsetup::kUninstallKey));
    std::vector<std::string> classes;
    RegListSubKeys(HKEY_CLASSES_ROOT, "CLSID", &classes);
    EXPECT_TRUE(classes.empty()) << classes.size();
}

INSTANTIATE_TEST_SUITE_P(EitherFirst, TwoInstallations, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "EarlierFirst" : "LaterFirst");
});

// A record written before records listed the values (no version row, four fields a value) is
// still read: its uninstaller leaves the values a later installation wrote.
TEST_F(SilentInstall, AnOlderRecordLeavesTheLaterInstallationAlone) {
    const fs::path a = root_ / "A folder", b = root_ / "B folder";
    prefix_ = a;
    ASSERT_EQ(Install().first, 0);
    std::stringstream lines(ReadAll(a / nolsetup::kRecordName));
    std::string older;
    for (std::string line; std::getline(lines, line);) {
        if (line == "record\t2") continue;
        if (line.rfind("value\t", 0) == 0) line.erase(line.rfind('\t'));
        for (size_t at; (at = line.find("\\\\")) != std::string::npos;) line.erase(at, 1);
        older += line + "\n";
    }
    WriteAll(a / nolsetup::kRecordName, older);
    prefix_ = b;
    ASSERT_EQ(Install().first, 0);
    const auto [urc, uout] = Shell(Env() + Quote(a / "uinst"));
    EXPECT_EQ(urc, 0) << uout;
    EXPECT_FALSE(fs::exists(a)) << uout;
    UseTheirRegistry();
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, nolsetup::kClientKey, "InstallPath"), P());
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, nolsetup::kUninstallKey, "UninstallString"),
              "\"" + P() + "uinst\"");
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, nolsetup::kUninstallKey, "DisplayName"),
              "Veltrane Encoder Lumo");
    for (const nolplugins::PluginEntry& e : nolplugins::InstallerPluginTable()) {
        EXPECT_EQ(
            Value(HKEY_LOCAL_MACHINE, std::string(nolplugins::kPluginRoot) + "\\" + e.subkey, ""),
            GuidToString(e.clsid))
            << e.subkey;
        std::string module;
        EXPECT_EQ(CoGetInprocServerPath(e.clsid, &module), S_OK) << e.subkey;
        EXPECT_EQ(module.rfind(P(), 0), 0u) << module;
    }
}

// What the installation placed in the editor's plug-in folder leaves with its uninstaller: after
// a reinstall that did not ask for the plug-in again, and with a tab in the folder's name.
TEST_F(SilentInstall, ThePlugInLeavesWithTheInstallation) {
    struct Case {
        const char* name;
        const char* folder;
        bool reinstall_without;
    };
    const Case cases[] = {
        {"reinstalled without the plug-in", "Plug-ins", true},
        {"a tab in the folder's name", "Plug\tins", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path plugin = root_ / c.folder;
        auto [rc, out] = Install("-en -plugin=" + Quote(plugin));
        ASSERT_EQ(rc, 0) << out;
        if (c.reinstall_without) {
            std::tie(rc, out) = Install("-en");
            ASSERT_EQ(rc, 0) << out;
        }
        ASSERT_TRUE(fs::exists(plugin / nolsetup::kLoaderPlugin));
        UseTheirRegistry();
        EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, nolsetup::kClientKey, "PremierePluginDir"),
                  plugin.string() + "/");
        unsetenv("NOL_REGISTRY_DIR");
        RegResetCache();
        const auto [urc, uout] = Shell(Env() + Quote(prefix_ / "uinst"));
        EXPECT_EQ(urc, 0) << uout;
        EXPECT_TRUE(fs::is_empty(plugin)) << uout;
        EXPECT_FALSE(fs::exists(prefix_)) << uout;
    }
}

// A prefix through a link and ".." is the folder the system names ("lnk/../p", lnk leading to
// real/sub, is real/p, never p beside lnk), and the registry keeps that name: the uninstaller
// finds its own installation there and takes all of it away, the menu entries and the plug-in
// with it.
TEST_F(SilentInstall, APrefixThroughALinkIsTheFolderTheSystemNames) {
    const fs::path work = fs::canonical(root_ / "work");
    fs::create_directories(work / "real" / "sub");
    fs::create_directory_symlink("real/sub", work / "lnk");
    const fs::path plugin = root_ / "Plug-ins";
    const auto [rc, out] =
        Shell("cd " + Quote(work) + " && " + Env() + "LANG=C.UTF-8 " + Quote(kSetup) +
              " -silent -accept-license -prefix=lnk/../p -en -plugin=" + Quote(plugin));
    ASSERT_EQ(rc, 0) << out;
    prefix_ = work / "real" / "p";
    ASSERT_TRUE(fs::exists(prefix_ / "uinst")) << out;
    EXPECT_FALSE(fs::exists(work / "p"));
    UseTheirRegistry();
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, nolsetup::kClientKey, "InstallPath"), P());
    unsetenv("NOL_REGISTRY_DIR");
    RegResetCache();
    ASSERT_FALSE(fs::is_empty(root_ / "apps"));
    ASSERT_FALSE(fs::is_empty(plugin));
    const auto [urc, uout] = Shell(Env() + Quote(prefix_ / "uinst"));
    EXPECT_EQ(urc, 0) << uout;
    EXPECT_TRUE(fs::is_empty(root_ / "apps")) << uout;
    EXPECT_TRUE(fs::is_empty(plugin)) << uout;
    EXPECT_FALSE(fs::exists(prefix_)) << uout;
}

// The plug-in table the installer writes is the published one, row for row and in its order.
TEST(InstallerTable, EveryRowHasThePublishedClass) {
    const char* const kServ = "{76117D84-911C-4470-A680-80D345B4023A}";
    const char* const kAvi2 = "{C4A71434-A6B2-4786-A440-C0702369916A}";
    const char* const kAvi1 = "{7638F668-64BC-4DE3-8C27-5336A741F0EF}";
    const char* const kMov7 = "{F48880A9-28E5-4F30-9D15-8769BDAC5405}";
    const char* const kWav = "{08FC847B-F33B-4128-BC7E-12922F6EABA7}";
    const char* const kAif = "{567FBA47-1E62-4939-BBD6-B5B0A2D77729}";
    const char* const kTga = "{95E5D163-7A3D-465B-9EF3-E21348287A8F}";
    const char* const kImg = "{A497D449-43E8-409F-AA66-E12867909ECC}";
    const char* const kImg2 = "{E6C78FF9-31FD-4A04-A255-CF74578621CE}";
    const char* const kAvi2Play = "{327C962F-37A6-4A98-9289-AA7A970A24E2}";
    const char* const kQtPlay7 = "{CFA120C4-C0A5-444B-A663-0B8031815D35}";
    const char* const kExp = "{27D60874-8C54-4C83-AEEF-493DA3884B8E}";
    const std::vector<std::pair<std::string, std::string>> published = {
        {"Encoders\\Lumo", kServ},   {"Importers\\avi", kAvi2},    {"Importers\\avs", kAvi1},
        {"Importers\\vdr", kAvi1},   {"Importers\\mov", kMov7},    {"Importers\\dv", kMov7},
        {"Importers\\dif", kMov7},   {"Importers\\mp4", kMov7},    {"Importers\\mpg", kMov7},
        {"Importers\\mpv", kMov7},   {"Importers\\vob", kMov7},    {"Importers\\wav", kWav},
        {"Importers\\aif", kAif},    {"Importers\\aiff", kAif},    {"Importers\\tga", kTga},
        {"Importers\\tif", kImg},    {"Importers\\tiff", kImg},    {"Importers\\bmp", kImg},
        {"Importers\\png", kImg},    {"Importers\\jpg", kImg},     {"Importers\\uyvy", kImg2},
        {"Players\\avi", kAvi2Play}, {"Players\\avs", kAvi2Play},  {"Players\\vdr", kAvi2Play},
        {"Players\\mov", kQtPlay7},  {"Players\\dv", kQtPlay7},    {"Players\\dif", kQtPlay7},
        {"Players\\mp4", kQtPlay7},  {"Players\\mpg", kQtPlay7},   {"Players\\mpv", kQtPlay7},
        {"Players\\vob", kQtPlay7},  {"Exporters\\Lumo\\0", kExp},
    };
    std::vector<std::pair<std::string, std::string>> table;
    for (const nolplugins::PluginEntry& e : nolplugins::InstallerPluginTable())
        table.emplace_back(e.subkey, GuidToString(e.clsid));
    EXPECT_EQ(table, published);
}

// Without an earlier plug-in folder, the editor's own, as the editor recorded it, is offered and
// chosen; an earlier installation's folder comes first.
TEST(FindFolders, TheEditorsPlugInFolderIsOffered) {
    const fs::path root = TempFolder("nol-find-folders");
    setenv("NOL_REGISTRY_DIR", (root / "reg").c_str(), 1);
    RegResetCache();
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> values;  // key, Plug-InsDir
        std::string earlier;                                      // PremierePluginDir
        std::string expect;
    };
    const Case cases[] = {
        {"none", {}, "", ""},
        {"the newer editor", {{nolsetup::kEditorKeys[0], "/ed/new/"}}, "", "/ed/new/"},
        {"the older editor only", {{nolsetup::kEditorKeys[2], "/ed/5/"}}, "", "/ed/5/"},
        {"the first key that gives one",
         {{nolsetup::kEditorKeys[0], ""}, {nolsetup::kEditorKeys[1], "/ed/cur/"}},
         "",
         "/ed/cur/"},
        {"an earlier installation's", {{nolsetup::kEditorKeys[0], "/ed/new/"}}, "/mine/", "/mine/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE");
        for (const auto& [key, dir] : c.values)
            ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, key.c_str(), "Plug-InsDir", dir),
                      ERROR_SUCCESS);
        if (!c.earlier.empty()) {
            ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, nolsetup::kClientKey, "PremierePluginDir",
                                   c.earlier),
                      ERROR_SUCCESS);
        }
        nolsetup::SetupState s;
        nolsetup::FindFolders(s);
        EXPECT_EQ(s.plugin_dir, c.expect);
        EXPECT_EQ(s.plugin_chosen, !c.expect.empty());
    }
    unsetenv("NOL_REGISTRY_DIR");
    RegResetCache();
    fs::remove_all(root);
}

// A prefix on a file system that runs full: the cause is said once and the installation stops.
TEST_F(SilentInstall, AFullFileSystemIsNamedOnceAndStops) {
    if (geteuid() != 0 || Shell("unshare -m true").first != 0) {
        GTEST_SKIP() << "a small file system can be mounted only by root";
    }
    const fs::path small = root_ / "small";
    fs::create_directories(small);
    const std::string install = Env() + "LANG=C.UTF-8 " + Quote(kSetup) +
                                " -silent -accept-license -en -prefix=" + Quote(small / "prefix");
    const auto [rc, out] = Shell("unshare -m sh -c " + Quote("mount -t tmpfs -o size=1m none " +
                                                             Quote(small) + " && " + install));
    EXPECT_EQ(rc, 1) << out;
    size_t count = 0;
    for (size_t at = out.find("no space left on"); at != std::string::npos;
         at = out.find("no space left on", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << out;
    EXPECT_EQ(out.find("could not be written"), std::string::npos) << out;
    EXPECT_EQ(out.find("Registering files..."), std::string::npos) << out;
}

// What the payload of this build carries, in bytes (a sanitizer build's files are many times
// larger than an optimised build's).
struct PayloadSizes {
    uintmax_t total = 0;
    uintmax_t largest = 0;
    uintmax_t uninstaller = 0;             // the uninstaller and the library it needs
    uintmax_t largest_of_uninstaller = 0;  // the larger of those two
};

PayloadSizes MeasurePayload() {
    PayloadSizes sizes;
    std::ifstream manifest(NOL_BINARY_DIR "/setup/payload/manifest");
    for (std::string line; std::getline(manifest, line);) {
        const size_t tab = line.find('\t');
        if (line.rfind("file ", 0) != 0 || tab == std::string::npos) continue;
        std::error_code ec;
        const uintmax_t size = fs::file_size(line.substr(tab + 1), ec);
        if (ec) continue;
        sizes.total += size;
        sizes.largest = std::max(sizes.largest, size);
        const std::string name = line.substr(5, tab - 5);
        if (name == "uinst" || name == "libNolPlatform.so") {
            sizes.uninstaller += size;
            sizes.largest_of_uninstaller = std::max(sizes.largest_of_uninstaller, size);
        }
    }
    return sizes;
}

// A file system that runs full part-way: setup says so once and stops before registering
// anything. The uninstaller and the libraries it needs land first, so that it starts and takes
// back what was placed; where even they do not fit, nothing is left at all.
TEST_F(SilentInstall, AStopPartWayLeavesWhatTheUninstallerRemoves) {
    if (geteuid() != 0 || Shell("unshare -m true").first != 0) {
        GTEST_SKIP() << "a small file system can be mounted only by root";
    }
    // The file systems are sized from what this build carries: the uninstaller and its library,
    // then about a third and most of the rest of the payload.
    const PayloadSizes sizes = MeasurePayload();
    const uintmax_t first = sizes.uninstaller, payload = sizes.total;
    ASSERT_GT(payload, first);
    const auto kib = [](uintmax_t bytes) { return std::to_string(bytes >> 10) + "k"; };
    struct Case {
        std::string size;
        bool uninstaller_placed;
    };
    const Case cases[] = {{"128k", false},
                          {kib(first + (payload - first) * 3 / 10), true},
                          {kib(first + (payload - first) * 85 / 100), true}};
    const fs::path small = root_ / "small";
    const fs::path prefix = small / "prefix";
    fs::create_directories(small);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string script =
            "mount -t tmpfs -o size=" + c.size + " none " + Quote(small) + " || exit 99; " + Env() +
            "LANG=C.UTF-8 " + Quote(kSetup) +
            " -silent -accept-license -en -prefix=" + Quote(prefix) + "; echo setup=$?; if [ -e " +
            Quote(prefix / "uinst") + " ]; then " + Env() + Quote(prefix / "uinst") +
            "; echo uinst=$?; fi; echo left:; find " + Quote(small) + " -mindepth 1";
        const auto [rc, out] = Shell("unshare -m sh -c " + Quote(script));
        if (rc == 99) GTEST_SKIP() << "a small file system cannot be mounted here: " << out;
        EXPECT_NE(out.find("setup=1\n"), std::string::npos) << out;
        size_t count = 0;
        for (size_t at = out.find("no space left on"); at != std::string::npos;
             at = out.find("no space left on", at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << out;
        EXPECT_EQ(out.find("Registering files..."), std::string::npos) << out;
        if (c.uninstaller_placed) {
            EXPECT_NE(out.find("uinst removes it"), std::string::npos) << out;
            EXPECT_NE(out.find("uinst=0\n"), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find("nothing was installed"), std::string::npos) << out;
            EXPECT_EQ(out.find("uinst="), std::string::npos) << out;
        }
        // Nothing is left on the small file system, and nothing was registered or linked.
        EXPECT_EQ(out.substr(out.find("left:\n")), "left:\n") << out;
        EXPECT_TRUE(fs::is_empty(root_ / "apps")) << out;
        UseTheirRegistry();
        EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, nolsetup::kClientKey, "InstallPath"), "<missing>");
        unsetenv("NOL_REGISTRY_DIR");
        RegResetCache();
    }
}

// A lock of the settings that another process holds while setup registers the suite (the
// classes' registry file or the machine's): setup names the registry file it waits for, a stop
// signal ends that wait and the whole installation at once (within a small part of the bound the
// wait says, measured in the same run: no second wait follows), and setup fails saying the
// problem once, naming that registry file, not its lock. A signal setup was started ignoring
// (SIGHUP under nohup) stays ignored: the wait goes on, and a SIGTERM then ends it. (The waits
// of the script below are bounded: a setup that waited for good would be killed.)
TEST_F(SilentInstall, AStopEndsTheWaitForASettingsLockAnotherProcessHolds) {
    constexpr int kBoundSaid = 10;  // the seconds the wait says
    struct Case {
        const char* hive;
        const char* signals;  // sent in order once the wait is said
        bool nohup;
        const char* stopped_by;
    };
    const Case cases[] = {
        {"HKCR.reg", "TERM", false, "SIGTERM"},
        {"HKLM.reg", "INT", false, "SIGINT"},
        {"HKLM.reg", "HUP TERM", true, "SIGTERM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hive) + " " + c.signals + (c.nohup ? " under nohup" : ""));
        fs::remove_all(prefix_);
        const fs::path hive = root_ / "reg" / c.hive;
        const fs::path lock = hive.string() + ".lock";
        const fs::path said = root_ / "said.txt";
        fs::remove(said);
        // Each signal is sent once the program is seen waiting; the time from the last one to
        // the end, in milliseconds, is said as "took=".
        const std::string script =
            "exec 9>" + Quote(lock) + "; flock 9 || exit 98; (exec " + Env() + "LANG=C.UTF-8 " +
            // (as from a terminal: a job the shell puts in the background ignores SIGINT)
            "env --default-signal=INT " + (c.nohup ? "nohup " : "") + Quote(kSetup) +
            " -silent -accept-license -en -prefix=" + Quote(prefix_) + " >" + Quote(said) +
            " 2>&1 9>&-) & pid=$!; n=0; "
            "while ! grep -q 'waiting up to' " +
            Quote(said) +
            " && kill -0 $pid 2>/dev/null && [ $n -lt 1200 ]; do n=$((n+1)); sleep 0.05; done; "
            "for s in " +
            c.signals +
            "; do kill -$s $pid; at=$(date +%s%N); sleep 0.5; done; n=0; "
            "while kill -0 $pid 2>/dev/null && [ $n -lt 600 ]; do n=$((n+1)); sleep 0.01; done; "
            "echo took=$((($(date +%s%N) - at) / 1000000)); "
            "kill -KILL $pid 2>/dev/null; wait $pid; echo setup=$?";
        const auto [rc, out] = Shell("sh -c " + Quote(script));
        const std::string text = ReadAll(said);
        EXPECT_NE(out.find("setup=1\n"), std::string::npos) << out << text;
        // Ended at once after the stop (the 0.5 s the script waits after each signal counted).
        const size_t took_at = out.find("took=");
        ASSERT_NE(took_at, std::string::npos) << out;
        const int took = std::atoi(out.c_str() + took_at + 5);
        EXPECT_LT(took, kBoundSaid * 1000 / 4)
            << "setup ended " << took << " ms after " << c.stopped_by << "\n"
            << text;
        const std::string waiting = "NOL: another process holds the registry file " +
                                    hive.string() + " locked; waiting up to " +
                                    std::to_string(kBoundSaid) + " seconds";
        EXPECT_NE(text.find(waiting), std::string::npos) << text;
        // One wait, one problem, naming the registry file.
        EXPECT_EQ(Count(text, "waiting up to"), 1u) << text;
        EXPECT_EQ(Count(text, std::string(c.stopped_by) +
                                  " came while another process held the "
                                  "registry file " +
                                  hive.string() + " locked"),
                  1u)
            << text;
        EXPECT_EQ(text.find(lock.string()), std::string::npos) << text;
        EXPECT_EQ(text.find("for more than"), std::string::npos) << text;
        EXPECT_EQ(text.find("problem(s)"), std::string::npos) << text;
        EXPECT_NE(text.find("the installation was stopped"), std::string::npos) << text;
        // What was placed is taken back by the uninstaller.
        if (fs::exists(prefix_ / "uinst")) {
            const auto [urc, uout] = Shell(Env() + Quote(prefix_ / "uinst"));
            EXPECT_EQ(urc, 0) << uout;
        }
    }
}

// A lock of the machine's settings that another process holds for the whole installation is
// waited for once: setup's own registry code and the modules it registers (which run the suite's
// shared libraries) share that wait, so that the end comes within a small part of the bound after
// the one wait ran out, measured in the same run, not after a second wait. A stop signal setup
// was started ignoring (SIGHUP under nohup) is no stop: the wait runs out all the same.
TEST_F(SilentInstall, ASettingsLockHeldThroughTheRunIsWaitedForOnce) {
    constexpr int kBoundSaid = 10;  // the seconds the wait says
    struct Case {
        const char* name;
        bool nohup;
        const char* signal;  // sent once the wait is said ("" none)
    };
    const Case cases[] = {
        {"no signal", false, ""},
        {"SIGHUP under nohup", true, "HUP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(prefix_);
        fs::remove_all(root_ / "apps");
        const fs::path hive = root_ / "reg" / "HKLM.reg";
        const fs::path lock = hive.string() + ".lock";
        const fs::path said = root_ / "said.txt";
        fs::remove(said);
        // The time from the wait said to the end, in milliseconds, is said as "took=".
        const std::string script =
            "exec 9>" + Quote(lock) + "; flock 9 || exit 98; (exec " + Env() + "LANG=C.UTF-8 " +
            (c.nohup ? "nohup " : "") + Quote(kSetup) +
            " -silent -accept-license -en -prefix=" + Quote(prefix_) + " >" + Quote(said) +
            " 2>&1 9>&-) & pid=$!; n=0; "
            "while ! grep -q 'waiting up to' " +
            Quote(said) +
            " && kill -0 $pid 2>/dev/null && [ $n -lt 6000 ]; do n=$((n+1)); sleep 0.01; done; "
            "at=$(date +%s%N); " +
            (*c.signal ? std::string("kill -") + c.signal + " $pid; " : std::string()) +
            "n=0; while kill -0 $pid 2>/dev/null && [ $n -lt 12000 ]; do n=$((n+1)); sleep 0.01; "
            "done; echo took=$((($(date +%s%N) - at) / 1000000)); "
            "kill -KILL $pid 2>/dev/null; wait $pid; echo setup=$?";
        const auto [rc, out] = Shell("sh -c " + Quote(script));
        const std::string text = ReadAll(said);
        EXPECT_NE(out.find("setup=1\n"), std::string::npos) << out << text;
        EXPECT_EQ(
            Count(text, "NOL: another process holds the registry file " + hive.string() +
                            " locked; waiting up to " + std::to_string(kBoundSaid) + " seconds"),
            1u)
            << text;
        EXPECT_NE(text.find("locked for more than " + std::to_string(kBoundSaid) + " seconds"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find(" came while another process held"), std::string::npos) << text;
        // The registration ends at the file held: said once, not as a problem of every module
        // and value after it.
        EXPECT_EQ(Count(text, "so the installation could not register its modules and settings"),
                  1u)
            << text;
        EXPECT_EQ(text.find("problem(s)"), std::string::npos) << text;
        const size_t took_at = out.find("took=");
        ASSERT_NE(took_at, std::string::npos) << out;
        const int took = std::atoi(out.c_str() + took_at + 5);
        EXPECT_LT(took, kBoundSaid * 1000 * 3 / 2)
            << "setup ended " << took << " ms after it said the wait\n"
            << text;
        if (fs::exists(prefix_ / "uinst")) {
            const auto [urc, uout] = Shell(Env() + Quote(prefix_ / "uinst"));
            EXPECT_EQ(urc, 0) << uout;
        }
    }
}

// A stop that no handler sees (here the file size limit's signal, while a large file is being
// written): the uninstaller is in place already, and every file there, the half-written one too,
// is recorded. The uninstaller removes them all; setup runs again over them.
TEST_F(SilentInstall, AKilledInstallLeavesWhatTheUninstallerRemoves) {
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "installed again" : "removed");
        // The limit lies between the uninstaller's largest file and the payload's largest, in
        // the shell's 512-byte blocks.
        const PayloadSizes sizes = MeasurePayload();
        ASSERT_GT(sizes.largest, sizes.largest_of_uninstaller);
        const std::string blocks =
            std::to_string((sizes.largest + sizes.largest_of_uninstaller) / 2 / 512);
        const auto [rc, out] = Shell("cd " + Quote(root_ / "work") + " && ulimit -f " + blocks +
                                     " && " + Env() + "LANG=C.UTF-8 " + Quote(kSetup) +
                                     " -silent -accept-license -en -prefix=" + Quote(prefix_));
        ASSERT_EQ(rc, 128 + SIGXFSZ) << out;
        EXPECT_EQ(out.find("Registering files..."), std::string::npos) << out;
        if (again) {
            const auto [arc, aout] = Install();
            ASSERT_EQ(arc, 0) << aout;
            for (const auto& e : fs::directory_iterator(prefix_))
                EXPECT_EQ(e.path().filename().string().find(".new-"), std::string::npos)
                    << e.path();
        }
        const auto [urc, uout] = Shell(Env() + Quote(prefix_ / "uinst"));
        EXPECT_EQ(urc, 0) << uout;
        EXPECT_FALSE(fs::exists(prefix_)) << uout;
        EXPECT_TRUE(fs::is_empty(root_ / "apps"));
    }
}

// A file that no installation placed as it is now (in the editor's plug-in folder, among the
// shortcuts, or a file of the installation the person changed) is never replaced: setup refuses
// before it changes anything and names it; the uninstaller keeps it too.
TEST_F(SilentInstall, FilesNoInstallationPlacedAreNeverReplaced) {
    const fs::path plugin = root_ / "Plug-ins";
    struct Case {
        const char* what;
        fs::path file;
        bool installed_before;  // the file is one of an earlier installation, changed since
    };
    const Case cases[] = {
        {"the editor's plug-in", plugin / nolsetup::kLoaderPlugin, false},
        {"the plug-in's registry note", plugin / kRegistryNoteName, false},
        {"a shortcut", root_ / "apps" / "orvane-veltrane-encoder-lumo.desktop", false},
        {"a changed file of an earlier installation", prefix_ / "history.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string with_plugin = "-en -plugin=" + Quote(plugin);
        if (c.installed_before) {
            const auto [rc, out] = Install(with_plugin);
            ASSERT_EQ(rc, 0) << out;
        }
        fs::create_directories(c.file.parent_path());
        WriteAll(c.file, "someone's own\n");
        const auto [rc, out] = Install(with_plugin);
        EXPECT_EQ(rc, 1) << out;
        // A changed file of an earlier installation is named as such, not as a stranger's.
        EXPECT_NE(
            out.find("would replace " + c.file.string() +
                     (c.installed_before ? ", placed by an earlier installation and changed since"
                                         : ", which it did not place")),
            std::string::npos)
            << out;
        EXPECT_NE(out.find("nothing was changed"), std::string::npos) << out;
        EXPECT_EQ(ReadAll(c.file), "someone's own\n");
        EXPECT_EQ(fs::exists(prefix_), c.installed_before) << out;
        if (c.installed_before) {
            // The uninstaller takes back the rest and keeps it.
            const auto [urc, uout] = Shell(Env() + Quote(prefix_ / "uinst"));
            EXPECT_EQ(urc, 0) << uout;
            EXPECT_EQ(ReadAll(c.file), "someone's own\n");
            EXPECT_TRUE(fs::is_empty(plugin)) << uout;
        }
        fs::remove_all(prefix_);
        fs::remove(c.file);
        EXPECT_TRUE(fs::is_empty(root_ / "apps"));
    }
}

// A user whose home folder is not theirs to write is told first, once, which folder cannot be
// written and what to set; nothing is registered.
TEST_F(SilentInstall, AnUnwritableHomeIsNamedFirst) {
    const bool root = geteuid() == 0;
    const std::string as_user = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    fs::permissions(root_, fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
    fs::create_directories(prefix_.parent_path());
    if (root) {
        for (const fs::path& mine :
             {prefix_.parent_path(), root_ / "apps", root_ / "work", root_ / "run"})
            ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0) << mine;
    }
    fs::permissions(root_ / "home",
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    fs::perm_options::replace);
    const std::string env = "env -u XDG_DATA_HOME -u XDG_CONFIG_HOME " + Env(false);
    const auto [rc, out] =
        Shell("cd " + Quote(root_ / "work") + " && " + env + as_user + Quote(kSetup) +
              " -silent -accept-license -en -prefix=" + Quote(prefix_));
    fs::permissions(root_ / "home", fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(rc, 1) << out;
    const std::string want = "setup: stopped: the folder " + (root_ / "home").string() +
                             "/.local/share/veltrane/registry cannot be written";
    EXPECT_EQ(out.rfind(want, 0), 0u) << out;
    EXPECT_NE(out.find("set NOL_REGISTRY_DIR"), std::string::npos) << out;
    EXPECT_EQ(out.find("Access is denied"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(prefix_ / "nolw")) << out;
}

// Small libraries made for the library checks: one that needs a library ("libgone.so") that
// lies beside it only when the case puts it there, one that needs the system's libm.
class LibraryCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = TempFolder("nol-library-check");
        const fs::path src = root_ / "src";
        fs::create_directories(src);
        WriteAll(src / "x.c", "int x(void) { return 1; }\n");
        const std::string cc = "cd " + Quote(src) + " && cc -shared -fPIC -o ";
        for (const std::string& cmd :
             {cc + "libgone.so x.c", cc + "needs_gone.so x.c -Wl,--no-as-needed -L. -lgone",
              cc + "needs_m.so x.c -Wl,--no-as-needed -lm"}) {
            const auto [rc, out] = Shell(cmd);
            ASSERT_EQ(rc, 0) << cmd << out;
        }
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string Lib(const char* name) const { return ReadAll(root_ / "src" / name); }

    fs::path root_;
};

TEST_F(LibraryCheck, EachNeededLibraryMustLieBesideOrLoad) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // placed: name, bytes
        std::vector<std::string> missing;
    };
    const std::string gone = Lib("needs_gone.so");
    const Case cases[] = {
        {"beside it", {{"needs_gone.so", gone}, {"libgone.so", Lib("libgone.so")}}, {}},
        {"not there",
         {{"needs_gone.so", gone}},
         {"needs_gone.so needs libgone.so, which does not load"}},
        {"the system's", {{"needs_m.so", Lib("needs_m.so")}}, {}},
        {"cut short",
         {{"short.so", gone.substr(0, 200)}},
         {"short.so: its list of needed libraries cannot be read"}},
        {"no program", {{"notes.txt", "plain text\n"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = root_ / c.name;
        fs::create_directories(folder);
        std::vector<std::string> names;
        for (const auto& [name, bytes] : c.files) {
            WriteAll(folder / name, bytes);
            names.push_back(name);
        }
        const std::vector<std::string> missing =
            nolsetup::MissingLibraries(folder.string() + "/", names);
        ASSERT_EQ(missing.size(), c.missing.size()) << (missing.empty() ? "" : missing[0]);
        for (size_t i = 0; i < missing.size(); ++i)
            EXPECT_EQ(missing[i].rfind(c.missing[i], 0), 0u) << missing[i];
    }
    const std::optional<std::vector<std::string>> needed =
        nolsetup::NeededLibraries((root_ / "src" / "needs_gone.so").string());
    ASSERT_TRUE(needed.has_value());
    EXPECT_NE(std::find(needed->begin(), needed->end(), "libgone.so"), needed->end());
    EXPECT_EQ(nolsetup::NeededLibraries((root_ / "src" / "x.c").string()), std::nullopt);
}

// A library that does not load is a failure of the installation, never "completed".
TEST_F(LibraryCheck, AnInstallWithALibraryThatDoesNotLoadFails) {
    setenv("NOL_REGISTRY_DIR", (root_ / "reg").c_str(), 1);
    setenv("NOL_APPLICATIONS_DIR", (root_ / "apps").c_str(), 1);
    RegResetCache();
    const std::string cab = MakeCabinet(
        root_ / "cab",
        {{"none", {{"en\\license.txt", "terms\n"}, {"needs_gone.so", Lib("needs_gone.so")}}}});
    struct Quiet : nolsetup::Progress {
        void Phase(const std::string&) override {}
        void Range(int) override {}
        void Step(const std::string&) override {}
        void Problem(const std::string&) override {}
        bool ConfirmForeignFolder(const std::string&) override { return false; }
    } quiet;
    nolsetup::SetupState s;
    s.install_path = (root_ / "prefix").string();
    s.payload = reinterpret_cast<const uint8_t*>(cab.data());
    s.payload_size = cab.size();
    const nolsetup::InstallResult r = nolsetup::RunInstall(s, quiet);
    std::string all;
    for (const std::string& p : r.problems) all += p + "\n";
    EXPECT_FALSE(r.ok());
    EXPECT_NE(all.find("needs_gone.so needs libgone.so, which does not load"), std::string::npos)
        << all;
    unsetenv("NOL_REGISTRY_DIR");
    unsetenv("NOL_APPLICATIONS_DIR");
    RegResetCache();
}

// A chosen plug-in that the package does not carry is a failure, said so, never "completed".
TEST(InstallProcedure, AMissingLoaderIsAFailure) {
    const fs::path root = TempFolder("nol-install-noloader");
    setenv("NOL_REGISTRY_DIR", (root / "reg").c_str(), 1);
    setenv("NOL_APPLICATIONS_DIR", (root / "apps").c_str(), 1);
    RegResetCache();
    const std::string cab =
        MakeCabinet(root / "cab", {{"none", {{"en\\license.txt", "terms\n"}, {"x.txt", "x"}}}});
    struct Quiet : nolsetup::Progress {
        void Phase(const std::string&) override {}
        void Range(int) override {}
        void Step(const std::string&) override {}
        void Problem(const std::string&) override {}
        bool ConfirmForeignFolder(const std::string&) override { return false; }
    } quiet;
    nolsetup::SetupState s;
    s.install_path = (root / "prefix").string();
    s.plugin_dir = (root / "Plug-ins").string();
    s.plugin_chosen = true;
    s.payload = reinterpret_cast<const uint8_t*>(cab.data());
    s.payload_size = cab.size();
    const nolsetup::InstallResult r = nolsetup::RunInstall(s, quiet);
    std::string all;
    for (const std::string& p : r.problems) all += p + "\n";
    EXPECT_FALSE(r.ok());
    EXPECT_NE(all.find("is not part of this package"), std::string::npos) << all;
    EXPECT_TRUE(fs::is_directory(root / "Plug-ins"));
    EXPECT_FALSE(fs::exists(root / "Plug-ins" / nolsetup::kLoaderPlugin));
    unsetenv("NOL_REGISTRY_DIR");
    unsetenv("NOL_APPLICATIONS_DIR");
    RegResetCache();
    fs::remove_all(root);
}

}  // namespace
