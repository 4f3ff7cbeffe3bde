// The claims of a run's outputs: inputs compared by device and inode, one run per file, the
// temporary name and its rename, devices written directly, working files that start as the
// earlier file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/output_files.h"
#include "test_util.h"

namespace {

using nol::ClaimOutputs;
using nol::InputFiles;
using nol::OutputClaim;
using nol::OutputKind;
using nol::OutputSpec;

class OutputFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string templ = ::testing::TempDir() + "noloutputs-XXXXXX";
        dir_ = mkdtemp(templ.data());
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    bool Exists(const std::string& name) const {
        return std::filesystem::exists(std::filesystem::symlink_status(Path(name)));
    }
    static OutputSpec Stream(const std::string& path) {
        return {path, OutputKind::kStream, "the video output"};
    }
    std::string dir_;
};

// An output that is an input under another name (a hard link, a symbolic link, another
// spelling) is refused before anything is written, naming both.
TEST_F(OutputFiles, AnOutputThatIsAnInputIsRefusedByIdentity) {
    WriteWholeFile(Path("source.wav"), "the user's sound");
    ASSERT_EQ(::link(Path("source.wav").c_str(), Path("hard.mp2").c_str()), 0);
    ASSERT_EQ(::symlink(Path("source.wav").c_str(), Path("soft.mp2").c_str()), 0);
    InputFiles inputs;
    inputs.Add(Path("source.wav"));
    for (const std::string& out :
         {Path("source.wav"), Path("hard.mp2"), Path("soft.mp2"), dir_ + "/./source.wav"}) {
        std::string error;
        EXPECT_EQ(OutputClaim::Take(Stream(out), &error), nullptr) << out;
        EXPECT_NE(
            error.find("<" + out + "> is the same file as the input <" + Path("source.wav") + ">"),
            std::string::npos)
            << error;
    }
    EXPECT_EQ(ReadWholeFile(Path("source.wav")), "the user's sound");
    EXPECT_FALSE(Exists("source.wav.part"));
    EXPECT_FALSE(Exists("hard.mp2.part"));
    // Once the reader has let it go, the file may be written.
    inputs.Clear();
    std::string error;
    EXPECT_NE(OutputClaim::Take(Stream(Path("hard.mp2")), &error), nullptr) << error;
}

TEST_F(OutputFiles, AFileOpenForReadingIsAnInputUntilItIsClosed) {
    WriteWholeFile(Path("in.avi"), "frames");
    HANDLE h = CreateFile(Path("in.avi").c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::string error;
    EXPECT_EQ(OutputClaim::Take(Stream(Path("in.avi")), &error), nullptr);
    EXPECT_NE(error.find("the input"), std::string::npos) << error;
    CloseHandle(h);
    EXPECT_NE(OutputClaim::Take(Stream(Path("in.avi")), &error), nullptr) << error;
}

// A stream goes to the temporary name; the earlier file stays until Commit replaces it, and
// after a failure it stays for good while the temporary file keeps what was written.
TEST_F(OutputFiles, AStreamReplacesTheOutputOnlyWhenTheRunSucceeds) {
    for (const bool succeed : {true, false}) {
        SCOPED_TRACE(succeed ? "success" : "failure");
        WriteWholeFile(Path("out.m2v"), "earlier good stream");
        ASSERT_EQ(::chmod(Path("out.m2v").c_str(), 0640), 0);
        std::string error;
        auto claim = OutputClaim::Take(Stream(Path("out.m2v")), &error);
        ASSERT_NE(claim, nullptr) << error;
        EXPECT_FALSE(claim->direct());
        EXPECT_EQ(claim->write_path(), Path("out.m2v.part"));
        WriteWholeFile(claim->write_path(), "new stream");
        claim->MarkOpened();
        EXPECT_EQ(ReadWholeFile(Path("out.m2v")), "earlier good stream");
        if (succeed) {
            ASSERT_TRUE(claim->Commit(&error)) << error;
            EXPECT_EQ(ReadWholeFile(Path("out.m2v")), "new stream");
            EXPECT_FALSE(Exists("out.m2v.part"));
            struct stat st;
            ASSERT_EQ(::stat(Path("out.m2v").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0640u);
        } else {
            const std::string text = claim->Abandon();
            EXPECT_EQ(ReadWholeFile(Path("out.m2v")), "earlier good stream");
            EXPECT_EQ(ReadWholeFile(Path("out.m2v.part")), "new stream");
            EXPECT_NE(text.find("10 bytes the run wrote are kept in <" + Path("out.m2v.part") +
                                ">; the earlier <" + Path("out.m2v") + "> was left as it was"),
                      std::string::npos)
                << text;
        }
    }
}

// A stopped run's prefix never replaces a complete earlier file: it stays under the temporary
// name, named in the note; without an earlier file the prefix takes the output's name.
TEST_F(OutputFiles, AStoppedRunKeepsTheEarlierFile) {
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "earlier file" : "no earlier file");
        std::filesystem::remove(Path("out.m2v"));
        std::filesystem::remove(Path("out.m2v.part"));
        if (earlier) WriteWholeFile(Path("out.m2v"), "earlier complete stream");
        std::string note;
        auto claim = OutputClaim::Take(Stream(Path("out.m2v")), &note);
        ASSERT_NE(claim, nullptr) << note;
        WriteWholeFile(claim->write_path(), "prefix");
        claim->MarkOpened();
        ASSERT_TRUE(claim->Stop(&note)) << note;
        if (earlier) {
            EXPECT_EQ(ReadWholeFile(Path("out.m2v")), "earlier complete stream");
            EXPECT_EQ(ReadWholeFile(Path("out.m2v.part")), "prefix");
            EXPECT_NE(note.find("The video output <" + Path("out.m2v") +
                                "> was not replaced by a stopped run: the earlier file was kept "
                                "as it was; the 6 bytes the stopped run wrote are kept in <" +
                                Path("out.m2v.part") + ">"),
                      std::string::npos)
                << note;
        } else {
            EXPECT_EQ(ReadWholeFile(Path("out.m2v")), "prefix");
            EXPECT_FALSE(Exists("out.m2v.part"));
            EXPECT_EQ(note, "");
        }
    }
}

// A claim no writer used leaves nothing behind, whether the run ends well or not.
TEST_F(OutputFiles, AnUnusedClaimLeavesNoFile) {
    for (const bool commit : {true, false}) {
        auto claim = OutputClaim::Take(Stream(Path("second.m2v")), nullptr);
        ASSERT_NE(claim, nullptr);
        EXPECT_TRUE(Exists("second.m2v.part"));
        if (commit) {
            EXPECT_TRUE(claim->Commit(nullptr));
        } else {
            EXPECT_EQ(claim->Abandon(), "");
        }
        EXPECT_FALSE(Exists("second.m2v.part"));
        EXPECT_FALSE(Exists("second.m2v"));
    }
}

// One run per file: a second claim (another open file description, as another process has) is
// refused while the first holds the file, for streams and working files alike, and allowed once
// the first has ended.
TEST_F(OutputFiles, ASecondRunOnTheSameFileIsRefused) {
    for (const OutputKind kind : {OutputKind::kStream, OutputKind::kWorking}) {
        const OutputSpec wanted{Path("shared.vaf"), kind, "the video information file"};
        auto first = OutputClaim::Take(wanted, nullptr);
        ASSERT_NE(first, nullptr);
        std::string error;
        EXPECT_EQ(OutputClaim::Take(wanted, &error), nullptr);
        EXPECT_NE(error.find("The video information file <" + Path("shared.vaf") +
                             "> is being written by another run"),
                  std::string::npos)
            << error;
        // A stream renamed into place is still held until its run lets it go.
        if (kind == OutputKind::kStream) {
            WriteWholeFile(first->write_path(), "analysis");
            first->MarkOpened();
        }
        ASSERT_TRUE(first->Commit(&error)) << error;
        EXPECT_NE(OutputClaim::Take(wanted, &error), nullptr) << error;
        std::filesystem::remove(Path("shared.vaf"));
    }
}

// A working file goes under the temporary name too, starting as a copy of the earlier file (the
// run reads and changes it): only Commit replaces the earlier file; a failed or stopped run keeps
// it and leaves no temporary file. Without an earlier file, one nobody wrote leaves nothing and a
// stopped run's file takes the name.
TEST_F(OutputFiles, AWorkingFileStartsAsTheEarlierOneUnderTheTemporaryName) {
    const struct {
        const char* name;
        bool (*end)(OutputClaim& claim);
        const char* left;
    } cases[] = {
        {"commit", [](OutputClaim& c) { return c.Commit(nullptr); }, "new analysis"},
        {"abandon", [](OutputClaim& c) { return c.Abandon().empty(); }, "analysis"},
        {"stop", [](OutputClaim& c) { return c.Stop(nullptr); }, "analysis"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(Path("old.vaf"), "analysis");
        std::string error;
        auto claim = OutputClaim::Take(
            {Path("old.vaf"), OutputKind::kWorking, "the video information file"}, &error);
        ASSERT_NE(claim, nullptr) << error;
        EXPECT_EQ(claim->write_path(), Path("old.vaf.part"));
        EXPECT_EQ(ReadWholeFile(claim->write_path()), "analysis");
        WriteWholeFile(claim->write_path(), "new analysis");
        EXPECT_TRUE(c.end(*claim));
        EXPECT_EQ(ReadWholeFile(Path("old.vaf")), c.left);
        EXPECT_FALSE(Exists("old.vaf.part"));
    }

    const OutputSpec fresh{Path("new.i32"), OutputKind::kWorking, "the pulldown file"};
    std::string error;
    auto unused = OutputClaim::Take(fresh, &error);
    ASSERT_NE(unused, nullptr) << error;
    EXPECT_TRUE(unused->Commit(&error)) << error;
    EXPECT_FALSE(Exists("new.i32"));
    EXPECT_FALSE(Exists("new.i32.part"));
    auto stopped = OutputClaim::Take(fresh, &error);
    ASSERT_NE(stopped, nullptr) << error;
    WriteWholeFile(stopped->write_path(), "fields");
    EXPECT_TRUE(stopped->Stop(nullptr));
    EXPECT_EQ(ReadWholeFile(Path("new.i32")), "fields");
    EXPECT_FALSE(Exists("new.i32.part"));
}

// Devices are written as they are: no lock (two runs may both write to /dev/null), no
// temporary name, and two outputs of one run may share one.
TEST_F(OutputFiles, DevicesAreWrittenDirectly) {
    std::string error;
    auto a = OutputClaim::Take(Stream("/dev/null"), &error);
    auto b = OutputClaim::Take(Stream("/dev/null"), &error);
    ASSERT_NE(a, nullptr) << error;
    ASSERT_NE(b, nullptr) << error;
    EXPECT_TRUE(a->direct());
    EXPECT_EQ(a->write_path(), "/dev/null");
    std::vector<std::shared_ptr<OutputClaim>> claims;
    EXPECT_TRUE(ClaimOutputs({Stream("/dev/full"), {"/dev/full", OutputKind::kStream, "the audio"}},
                             &claims, &error))
        << error;
}

// The outputs of one run are checked against each other before any is touched.
TEST_F(OutputFiles, TwoOutputsOfARunOnOneFileAreRefused) {
    std::vector<std::shared_ptr<OutputClaim>> claims;
    std::string error;
    EXPECT_FALSE(ClaimOutputs(
        {Stream(Path("a.m2v")), {dir_ + "/./a.m2v", OutputKind::kStream, "the audio output"}},
        &claims, &error));
    EXPECT_NE(error.find("The video output <" + Path("a.m2v") + "> and the audio output <" + dir_ +
                         "/./a.m2v> are the same file"),
              std::string::npos)
        << error;
    EXPECT_TRUE(claims.empty());
    EXPECT_FALSE(Exists("a.m2v.part"));
    // A later output that cannot be claimed releases the ones before it.
    auto holder = OutputClaim::Take(Stream(Path("busy.mp2")), nullptr);
    EXPECT_FALSE(ClaimOutputs({Stream(Path("a.m2v")), Stream(Path("busy.mp2"))}, &claims, &error));
    EXPECT_FALSE(Exists("a.m2v.part"));
}

// A writer handed another spelling of a claimed output finds the run's claim.
TEST_F(OutputFiles, WritersFindTheRunsClaim) {
    auto claim = OutputClaim::Take(Stream(Path("v.m2v")), nullptr);
    ASSERT_NE(claim, nullptr);
    EXPECT_EQ(nol::FindOutputClaim(dir_ + "/./v.m2v"), claim);
    EXPECT_EQ(nol::FindOutputClaim(Path("other.m2v")), nullptr);
    claim->Abandon();
    EXPECT_EQ(nol::FindOutputClaim(Path("v.m2v")), nullptr);
}

}  // namespace

namespace {

// At the end an output replaces only the file that stood at its name when it was claimed, as it
// was then, and only while that file is no input of the process; anything else at the name stays
// as it was and the run's file stays under its temporary name, both named by the message.
TEST_F(OutputFiles, TheEndReplacesOnlyTheFileCheckedAtTheClaim) {
    struct Case {
        const char* name;
        bool earlier;                            // a file stood at the name at the claim
        void (*during)(const std::string& out);  // what happens to the name during the run
        const char* says;
    };
    const Case cases[] = {
        {"a file came to a free name", false,
         [](const std::string& out) { WriteWholeFile(out, "the user's"); },
         "A file came to that name during the run"},
        {"another file took the earlier one's place", true,
         [](const std::string& out) {
             ::unlink(out.c_str());
             WriteWholeFile(out, "the user's");
         },
         "Another file was put at that name during the run"},
        {"the earlier file was written in place", true,
         [](const std::string& out) { WriteWholeFile(out, "the user's"); },
         "> was changed during the run"},
        {"the earlier file became an input", true,
         [](const std::string& out) {
             static InputFiles held;
             held.Clear();
             held.Add(out);
             WriteWholeFile(out, "the user's");
         },
         "It became an input during the run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = Path("out.m2v");
        std::filesystem::remove(out);
        if (c.earlier) WriteWholeFile(out, "earlier");
        std::string error;
        auto claim = OutputClaim::Take(Stream(out), &error);
        ASSERT_NE(claim, nullptr) << error;
        const int fd = claim->OpenForWriting();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "stream", 6), 6);
        ::close(fd);
        claim->MarkOpened();
        c.during(out);
        EXPECT_FALSE(claim->Commit(&error));
        EXPECT_EQ(ReadWholeFile(out), "the user's");
        EXPECT_EQ(ReadWholeFile(claim->write_path()), "stream");
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_NE(error.find("<" + out + ">"), std::string::npos) << error;
        EXPECT_NE(error.find("is kept in <" + claim->write_path() + ">"), std::string::npos)
            << error;
        std::filesystem::remove(claim->write_path());
    }
}

// A special file is judged by what it is when it is opened: a regular file that came to the
// name of a claimed device is never truncated.
TEST_F(OutputFiles, ARegularFileAtADevicesNameIsNeverTruncated) {
    const std::string fifo = Path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    auto claim = OutputClaim::Take(Stream(fifo), &error);
    ASSERT_NE(claim, nullptr) << error;
    EXPECT_TRUE(claim->direct());
    ::unlink(fifo.c_str());
    WriteWholeFile(fifo, "the user's");
    EXPECT_EQ(claim->OpenForWriting(), -1);
    EXPECT_EQ(ReadWholeFile(fifo), "the user's");
}

// The check made before a file is written ahead of a run's other outputs judges as their claim
// would, with the claim's own message, and touches no file: no temporary file, no lock left.
TEST_F(OutputFiles, TheCheckAheadOfARunJudgesAsItsClaimAndTouchesNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> outputs;  // names in the test's folder
        const char* said;                  // "": every output can be written
    };
    std::shared_ptr<OutputClaim> other_run;
    InputFiles inputs;
    const Case cases[] = {
        {"free names", [] {}, {"a.mpv", "a.wav"}, ""},
        {"an earlier file at a name",
         [&] { WriteWholeFile(Path("a.mpv"), "earlier"); },
         {"a.mpv", "a.wav"},
         ""},
        {"a folder at a name",
         [&] { std::filesystem::create_directory(Path("a.mpv")); },
         {"a.mpv", "a.wav"},
         "> is a folder, not a file."},
        {"an input",
         [&] {
             WriteWholeFile(Path("in.avi"), "frames");
             inputs.Add(Path("in.avi"));
         },
         {"in.avi", "a.wav"},
         "> is the same file as the input <"},
        {"one file twice", [] {}, {"a.mpv", "./a.mpv"}, "> are the same file"},
        {"written by another run",
         [&] { other_run = OutputClaim::Take(Stream(Path("a.mpv")), nullptr); },
         {"a.wav", "a.mpv"},
         "> is being written by another run"},
        {"a folder that is not there", [] {}, {"gone/a.mpv"}, "*** Could not create the file <"},
        {"a link that leads nowhere",
         [&] { ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("a.mpv").c_str()), 0); },
         {"a.mpv"},
         "> is a symbolic link to <"},
    };
    auto listing = [&] {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir_))
            names.insert(e.path().string());
        return names;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        other_run.reset();
        inputs.Clear();
        c.arrange();
        std::vector<OutputSpec> outputs;
        for (const std::string& name : c.outputs) outputs.push_back(Stream(Path(name)));
        const std::set<std::string> before = listing();
        std::string checked;
        const bool fine = nol::CheckOutputs(outputs, &checked);
        EXPECT_EQ(listing(), before) << "the check touched a file";
        EXPECT_EQ(fine, *c.said == 0) << checked;
        if (*c.said) {
            EXPECT_NE(checked.find(c.said), std::string::npos) << checked;
        }
        // The claim itself says the same.
        std::vector<std::shared_ptr<OutputClaim>> claims;
        std::string claimed;
        EXPECT_EQ(ClaimOutputs(outputs, &claims, &claimed), fine);
        EXPECT_EQ(claimed, checked);
        claims.clear();
        // No lock is left: the outputs can be claimed after the check.
        if (fine) {
            EXPECT_TRUE(ClaimOutputs(outputs, &claims, &claimed)) << claimed;
        }
    }
}

}  // namespace
