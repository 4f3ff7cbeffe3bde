// The installer's command line: the parser's table, and the program's exit codes, texts and
// payload writing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "CommandLine.h"
#include "setup_fixture.h"

namespace {

using namespace setuptest;
using nolsetup::SetupAction;

const std::string kSetup = NOL_BINARY_DIR "/bin/setup";
const std::string kPayload = NOL_BINARY_DIR "/setup/payload/payload.cab";

TEST(SetupArgs, HandledLeftToRightUntilOneEndsTheProgram) {
    struct Case {
        std::vector<std::string> args;
        SetupAction action;
        bool english;
    };
    const Case cases[] = {
        {{}, SetupAction::kWizard, false},
        {{"-VERSION"}, SetupAction::kVersion, false},
        {{"/version"}, SetupAction::kVersion, false},
        {{"-v"}, SetupAction::kWizard, false},  // the whole word must match
        {{"-versions"}, SetupAction::kWizard, false},
        {{"foo"}, SetupAction::kUsage, false},
        {{"-h"}, SetupAction::kUsage, false},
        {{"/?"}, SetupAction::kUsage, false},
        {{"-Help"}, SetupAction::kUsage, false},  // only the selecting letter counts
        {{"--help"}, SetupAction::kUsage, false},
        {{"-en", "--HELP"}, SetupAction::kUsage, true},
        {{"-"}, SetupAction::kWizard, false},
        {{"-en", "-detach"}, SetupAction::kDetach, true},
        {{"-detach", "-en"}, SetupAction::kDetach, false},  // ends before -en
        {{"-EN", "foo"}, SetupAction::kUsage, true},
        {{"-detach", "foo"}, SetupAction::kDetach, false},
        {{"-whatever", "-en"}, SetupAction::kWizard, true},  // passed over in the wizard
    };
    for (const Case& k : cases) {
        std::string shown;
        for (const std::string& a : k.args) shown += a + " ";
        const nolsetup::SetupArgs a = nolsetup::ParseSetupArgs(k.args, "/here");
        EXPECT_EQ(a.action, k.action) << shown;
        EXPECT_EQ(a.english, k.english) << shown;
    }
}

TEST(SetupArgs, SilentRefusesUnknownWordsAndAMissingAcceptance) {
    struct Case {
        std::vector<std::string> args;
        SetupAction action;
        const char* error_part;
    };
    const Case cases[] = {
        {{"-silent", "-accept-license"}, SetupAction::kSilent, ""},
        {{"-SILENT", "/Accept-License", "-prefix=/opt/x"}, SetupAction::kSilent, ""},
        {{"-silent"}, SetupAction::kRefused, "-accept-license"},
        {{"-silent", "-accept-license", "-prefx=/opt/x"}, SetupAction::kRefused, "-prefx=/opt/x"},
        {{"-prefx=/opt/x", "-silent", "-accept-license"}, SetupAction::kRefused, "-prefx"},
        {{"-silent", "-accept-license", "-prefix"}, SetupAction::kRefused, "-prefix"},
        {{"-silent", "-version"}, SetupAction::kVersion, ""},
    };
    for (const Case& k : cases) {
        const nolsetup::SetupArgs a = nolsetup::ParseSetupArgs(k.args, "/here");
        EXPECT_EQ(a.action, k.action) << k.args.back();
        EXPECT_NE(a.error.find(k.error_part), std::string::npos) << a.error;
    }
}

TEST(SetupArgs, FoldersAreMadeFull) {
    const nolsetup::SetupArgs a = nolsetup::ParseSetupArgs(
        {"-silent", "-accept-license", "-PREFIX=rel/dir", "-plugin=/abs/plug"}, "/base dir");
    EXPECT_EQ(a.prefix, "/base dir/rel/dir");
    EXPECT_EQ(a.plugin, "/abs/plug");
}

TEST(SetupTexts, VersionShowsTheFourParts) {
    EXPECT_EQ(nolsetup::SetupVersionText("Veltrane Encoder Lumo", 0x00010002, 0x0003000C),
              "This is a Setup Program for Veltrane Encoder Lumo Version 1.02.03.12.");
}

// ---- The program ----

class SetupProgram : public ::testing::Test {
  protected:
    void SetUp() override { root_ = TempFolder("nol-setup-cli"); }
    void TearDown() override { fs::remove_all(root_); }
    std::pair<int, std::string> Setup(const std::string& args, const fs::path& dir) {
        return Shell("cd " + Quote(dir) + " && " + Quote(kSetup) + " " + args);
    }
    fs::path root_;
};

TEST_F(SetupProgram, VersionAndUsageEndWithOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"-VERSION", "This is a Setup Program for Veltrane Encoder Lumo Version 1.00.00.00.\n"},
        {"/version", "This is a Setup Program for Veltrane Encoder Lumo Version 1.00.00.00.\n"},
        {"foo", "Veltrane Encoder Lumo Setup Program\n"},
        {"-h", "Veltrane Encoder Lumo Setup Program\n"},
    };
    for (const auto& [args, start] : cases) {
        const auto [rc, out] = Setup(args, root_);
        EXPECT_EQ(rc, 1) << args;
        EXPECT_EQ(out.rfind(start, 0), 0u) << args << ": " << out;
    }
    const auto [rc, usage] = Setup("-h", root_);
    EXPECT_NE(usage.find("    -detach    detaches cabinet and exits.\n"), std::string::npos);
    EXPECT_NE(usage.find("    -version   shows version number and exits.\n"), std::string::npos);
    EXPECT_NE(usage.find("    -en        shows English messages on Japanese Windows.\n"),
              std::string::npos);
}

TEST_F(SetupProgram, DetachWritesThePayloadAsItIs) {
    const std::string payload = ReadAll(kPayload);
    ASSERT_GT(payload.size(), 1000u);
    for (const char* args : {"-en -detach", "-detach -en", "/DETACH"}) {
        fs::remove(root_ / "nollum.cab");
        const auto [rc, out] = Setup(args, root_);
        EXPECT_EQ(rc, 1) << args << ": " << out;
        EXPECT_TRUE(ReadAll(root_ / "nollum.cab") == payload) << args;
    }
    // The written archive is one gcab reads.
    const auto [rc, listing] = Shell("gcab -t " + Quote(root_ / "nollum.cab"));
    EXPECT_EQ(rc, 0);
    EXPECT_NE(listing.find("en\\license.txt"), std::string::npos) << listing;
}

TEST_F(SetupProgram, DetachThatCannotWriteFailsWithoutAFile) {
    // A file size limit (the signal ignored, so the write itself fails).
    const auto [rc, out] = Shell("cd " + Quote(root_) + " && trap '' XFSZ && ulimit -f 64 && " +
                                 Quote(kSetup) + " -detach");
    EXPECT_NE(rc, 0) << out;
    EXPECT_NE(rc, 1) << out;
    EXPECT_NE(out.find("nollum.cab"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_empty(root_));

    // A folder the user may not write to (run as an unprivileged user when we are root).
    const fs::path ro = root_ / "ro";
    fs::create_directories(ro);
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
    fs::permissions(root_, fs::perms::all);
    const std::string as_user =
        geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const auto [rc2, out2] =
        Shell("cd " + Quote(ro) + " && " + as_user + Quote(kSetup) + " -detach");
    EXPECT_EQ(rc2, 255) << out2;
    EXPECT_TRUE(fs::is_empty(ro));
}

TEST_F(SetupProgram, SilentRefusalsChangeNothing) {
    const fs::path prefix = root_ / "dest";
    for (const std::string& args :
         {"-silent -prefix=" + Quote(prefix),
          "-silent -accept-license -prefx=" + Quote(prefix) + " -prefix=" + Quote(prefix)}) {
        const auto [rc, out] =
            Shell("cd " + Quote(root_) + " && NOL_REGISTRY_DIR=" + Quote(root_ / "reg") + " " +
                  Quote(kSetup) + " " + args);
        EXPECT_EQ(rc, 1) << args;
        EXPECT_NE(out.find("nothing was installed"), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(prefix));
        EXPECT_FALSE(fs::exists(root_ / "reg"));
    }
}

// Started in a folder that was removed, setup takes no relative name in another folder: a silent
// run with a relative -prefix is refused, saying so, and so is -detach (which writes in the
// current folder). Nothing is made.
TEST_F(SetupProgram, ARelativeNameWhoseFolderIsGoneIsRefused) {
    const std::string gone = (fs::canonical(root_) / "gone").string();
    const struct {
        const char* args;
        const char* name;
    } cases[] = {{"-silent -accept-license -prefix=dest", "dest"}, {"-detach", "nollum.cab"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        fs::create_directory(root_ / "gone");
        const auto [rc, out] =
            Shell("cd " + Quote(root_ / "gone") + " && rmdir ../gone && NOL_REGISTRY_DIR=" +
                  Quote(root_ / "reg") + " " + Quote(kSetup) + " " + c.args);
        EXPECT_NE(rc, 0) << out;
        EXPECT_NE(out.find(std::string("The name <") + c.name +
                           "> is relative, and the folder it is relative to, " + gone +
                           ", no longer exists."),
                  std::string::npos)
            << out;
        EXPECT_FALSE(fs::exists(root_ / "reg"));
        EXPECT_FALSE(fs::exists(fs::path("/") / c.name));
    }
}

// Where no display shows the wizard, no one can answer it: setup says so, names the silent form
// and ends at once (a time limit catches a wizard that waits unseen).
TEST_F(SetupProgram, WithoutADisplayTheWizardIsRefusedWithTheSilentForm) {
    const auto [rc, out] =
        Shell("cd " + Quote(root_) + " && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
              "NOL_REGISTRY_DIR=" + Quote(root_ / "reg") + " timeout 60 " + Quote(kSetup) +
              " </dev/null");
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("no display"), std::string::npos) << out;
    EXPECT_NE(out.find("setup -silent -accept-license -prefix=DIR"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(root_ / "reg"));
}

// A copy of setup whose payload is not a cabinet (its signature broken) says so and ends with -1.
TEST_F(SetupProgram, APayloadThatIsNotACabinetIsNamed) {
    std::string program = ReadAll(kSetup);
    const std::string payload = ReadAll(kPayload);
    ASSERT_GT(payload.size(), 64u);
    const size_t at = program.find(payload.substr(0, 64));
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(program.find(payload.substr(0, 64), at + 1), std::string::npos);
    program.replace(at, 4, "XXXX");
    const fs::path broken = root_ / "setup";
    WriteAll(broken, program);
    fs::permissions(broken, fs::perms::owner_all);
    const fs::path prefix = root_ / "dest";
    const auto [rc, out] =
        Shell("cd " + Quote(root_) + " && NOL_REGISTRY_DIR=" + Quote(root_ / "reg") + " " +
              Quote(broken) + " -silent -accept-license -prefix=" + Quote(prefix));
    EXPECT_EQ(rc, 255) << out;
    EXPECT_NE(out.find("setup: the installer's payload is not a cabinet archive"),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(prefix));
}

// A copy of setup whose payload lost or changed bytes (one byte flipped anywhere, the end cut
// off) is refused at once, with one line naming the cause, whatever it was asked to do: no
// folder, registry, shortcut or cabinet is made.
TEST_F(SetupProgram, ADamagedPayloadIsRefusedBeforeAnythingChanges) {
    const std::string program = ReadAll(kSetup);
    const std::string payload = ReadAll(kPayload);
    ASSERT_GT(payload.size(), 1000u);
    const size_t at = program.find(payload.substr(0, 64));
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(program.compare(at, payload.size(), payload), 0);
    const fs::path copy = root_ / "setup";
    WriteAll(copy, program);
    fs::permissions(copy, fs::perms::owner_all);
    // A cut payload keeps its place in the program: what follows the cut reads as zeros.
    struct Case {
        const char* what;
        size_t from;
        bool cut;  // zeros from `from` to the end, else one byte flipped there
    };
    const size_t n = payload.size();
    const Case cases[] = {
        {"a byte of the file table", 40, false},
        {"a byte in the middle", n / 2, false},
        {"the archive's last byte", n - 39, false},
        {"the check's last byte", n - 1, false},
        {"cut at half", n / 2, true},
        {"cut at nine tenths", n * 9 / 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = payload;
        if (c.cut)
            std::fill(damaged.begin() + long(c.from), damaged.end(), '\0');
        else
            damaged[c.from] = char(damaged[c.from] ^ 0x10);
        {
            std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(long(at));
            f.write(damaged.data(), long(damaged.size()));
            ASSERT_TRUE(f.good());
        }
        const std::string env = "NOL_REGISTRY_DIR=" + Quote(root_ / "reg") +
                                " NOL_APPLICATIONS_DIR=" + Quote(root_ / "apps") + " ";
        for (const std::string& args :
             {"-silent -accept-license -prefix=" + Quote(root_ / "dest"), std::string("-detach")}) {
            const auto [rc, out] = Shell("cd " + Quote(root_) + " && " + env + Quote(copy) + " " +
                                         args + " </dev/null");
            EXPECT_EQ(rc, 255) << args << ": " << out;
            EXPECT_EQ(out.rfind("setup: the installer's payload is damaged (", 0), 0u) << out;
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
            EXPECT_NE(out.find("Nothing was installed."), std::string::npos) << out;
            std::vector<std::string> left;
            for (const auto& e : fs::directory_iterator(root_))
                left.push_back(e.path().filename().string());
            EXPECT_EQ(left, std::vector<std::string>{"setup"}) << args << ": " << out;
        }
    }
}

// "-detach" never replaces a file of the cabinet's name, nor what a link of that name points
// to: it refuses, names the file and leaves no temporary file behind.
TEST_F(SetupProgram, DetachKeepsAFileOfTheCabinetsName) {
    struct Case {
        const char* what;
        bool link;
    };
    for (const Case& c : {Case{"a file", false}, Case{"a link", true}}) {
        SCOPED_TRACE(c.what);
        const fs::path dir = root_ / (c.link ? "link" : "file");
        fs::create_directories(dir);
        WriteAll(dir / "notes.txt", "my notes\n");
        if (c.link)
            fs::create_symlink("notes.txt", dir / "nollum.cab");
        else
            WriteAll(dir / "nollum.cab", "my cabinet\n");
        const auto [rc, out] = Setup("-detach", dir);
        EXPECT_EQ(rc, 255) << out;
        EXPECT_NE(out.find("nollum.cab already exists; it is kept"), std::string::npos) << out;
        EXPECT_EQ(ReadAll(dir / "notes.txt"), "my notes\n");
        if (c.link) {
            EXPECT_TRUE(fs::is_symlink(dir / "nollum.cab"));
        } else {
            EXPECT_EQ(ReadAll(dir / "nollum.cab"), "my cabinet\n");
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    }
}

// The processor test: the probe's answer decides; forced to a processor without SSE2 setup
// refuses before anything else, with its message.
TEST_F(SetupProgram, AProcessorWithoutSse2IsRefused) {
    const auto [rc, out] =
        Shell("cd " + Quote(root_) + " && NOL_CPU_TYPE=3 " + Quote(kSetup) + " -version");
    EXPECT_EQ(rc, 255) << out;
    EXPECT_EQ(out,
              "setup: Veltrane Encoder Lumo runs only on a computer that supports SSE or Enhanced "
              "3D Now!. Since this computer does not support either, setup is canceled.\n");
    const auto [prc, pout] =
        Shell("cd " + Quote(root_) + " && NOL_CPU_TYPE= " + Quote(kSetup) + " -version");
    EXPECT_EQ(prc, 1) << pout;
}

}  // namespace
