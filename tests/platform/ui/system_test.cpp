// The default sound port: a player program found in PATH, started with the file as one argument
// and no shell; the other ports' defaults say there is no tray and no power-off.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/ui/system.h"
#include "scratch.h"

namespace fs = std::filesystem;

namespace {

// Checks how a player program is found through PATH and started with a sound file. The fixture
// puts the bin folder of a fresh scratch folder in front of PATH, and a test may place a shell
// script there that logs its arguments. A test plays a file and then polls for that log, so Play
// need not wait for the player to end. The old PATH returns after each test.
class PlayerOnPath : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = nol_test::NewScratchFolder("nol-sound");
        fs::create_directories(dir_ / "bin");
        const char* path = std::getenv("PATH");
        // Copied before setenv, which may invalidate the pointer getenv gave; null becomes empty
        // text because a std::string cannot be built from null.
        old_path_ = path ? path : "";
        ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        fs::remove_all(dir_);
    }
    // A player that writes each argument it got on a line of `log`.
    void MakePlayer(const std::string& name) {
        const fs::path p = dir_ / "bin" / name;
        // The script writes log.tmp and renames it last, so a log that exists is complete;
        // WaitForLog relies on this.
        std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                         << (dir_ / "log.tmp").string() << "\nmv " << (dir_ / "log.tmp").string()
                         << " " << (dir_ / "log").string() << "\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    std::string WaitForLog() {
        // At most 500 waits of 10 ms, about 5 seconds. If no log appears, the result is an empty
        // string and the caller's comparison fails.
        for (int n = 0; n < 500 && !fs::exists(dir_ / "log"); ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(dir_ / "log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir_;
    std::string old_path_;
};

TEST_F(PlayerOnPath, TheFileReachesThePlayerAsOneArgumentUntouched) {
    MakePlayer("fake-player-b");
    // Only the second name exists, so the search has to go on past the first.
    nolui::PlayerSound sound({"fake-player-a", "fake-player-b"});
    const std::u16string file = u"/tmp/a b;$(touch x) `y` 'z'.wav";
    const std::vector<std::string> command = sound.Command(file);
    ASSERT_EQ(command.size(), 2u);
    EXPECT_EQ(command[0], (dir_ / "bin" / "fake-player-b").string());
    EXPECT_TRUE(sound.Play(file));
    EXPECT_EQ(WaitForLog(), "/tmp/a b;$(touch x) `y` 'z'.wav\n");
}

TEST_F(PlayerOnPath, WithoutAPlayerNothingIsStarted) {
    nolui::PlayerSound sound({"fake-player-a"});
    EXPECT_TRUE(sound.Command(u"x.wav").empty());
    EXPECT_FALSE(sound.Play(u"x.wav"));
}

TEST(SystemPorts, DefaultsHaveNoTrayAndNoPowerOff) {
    EXPECT_EQ(nolui::Tray().Add(nolui::TrayRequest{u"tip", "", nullptr}), nullptr);
    EXPECT_FALSE(nolui::Power().CanPowerOff());
    EXPECT_FALSE(nolui::Power().PowerOff());
}

}  // namespace
