// The command-line parser against a recording target: what each argument list does, in order,
// and which command the parse posts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLine.h"
#include "platform/text.h"

namespace {

// Records every call as one line; lists whose name holds "bad" fail to load, templates named
// "none" do not exist, names ending in ".txt" exist as plain files.
class Recorder final : public nolw::CommandLineTarget {
  public:
    std::vector<std::string> calls;
    std::string usage;
    void AddFile(const std::u16string& path) override {
        calls.push_back("file " + Utf16ToUtf8(path));
    }
    bool LoadList(const std::u16string& path) override {
        calls.push_back("list " + Utf16ToUtf8(path));
        return path.find(u"bad") == std::u16string::npos;
    }
    bool FindTemplate(const std::u16string& name) override {
        calls.push_back("template " + Utf16ToUtf8(name));
        return name != u"none";
    }
    void SetVerbose() override { calls.push_back("verbose"); }
    bool IsExistingNonFolder(const std::u16string& path) override {
        return path.size() > 4 && path.substr(path.size() - 4) == u".txt";
    }
    void WriteUsage(std::string_view text) override {
        calls.push_back("usage");
        usage = text;
    }
};

// What a parse did: the target's calls in order, then what the result asks of the frame
// ("post <command>", "watch <folder>", "wait <ms>").
struct Case {
    const char* name;
    std::vector<const char*> args;  // without the program name
    std::vector<std::string> outcome;
};

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, ActsInOrderAndPostsTheRightCommand) {
    const Case& c = GetParam();
    std::vector<std::u16string> args{u"nolw"};
    for (const char* a : c.args) args.push_back(Utf8ToUtf16(a));
    Recorder target;
    const nolw::CommandLineResult r = nolw::ParseCommandLine(args, u"/work/dir", target);
    std::vector<std::string> outcome = target.calls;
    if (r.refused) outcome.push_back("refused: " + *r.refused);
    if (r.PostedCommand()) outcome.push_back("post " + std::to_string(r.PostedCommand()));
    if (r.watch) outcome.push_back("watch " + Utf16ToUtf8(*r.watch));
    if (r.wait_ms) outcome.push_back("wait " + std::to_string(*r.wait_ms));
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(r.usage, !target.usage.empty());
}

const Case kCases[] = {
    {"NoArguments", {}, {}},
    {"RelativeFilesResolveAgainstTheSendersFolder",
     {"a.avi", "../b.wav", "./sub/../c.mov", "/abs/d.avi"},
     {"file /work/dir/a.avi", "file /work/b.wav", "file /work/dir/c.mov", "file /abs/d.avi"}},
    {"TemplateAppliesToTheFilesAfterIt",
     {"a.avi", "-t", "PAL DVD", "b.avi", "-tnone", "c.avi"},
     {"file /work/dir/a.avi", "template PAL DVD", "file /work/dir/b.avi", "template none",
      "file /work/dir/c.avi"}},
    {"TemplateWordIsTheSelectingLetterThenTheName",
     {"-template", "Foo"},
     {"template emplate", "file /work/dir/Foo"}},
    {"WatchWordIsTheSelectingLetterThenTheFolder",
     {"-watch", "d"},
     {"file /work/dir/d", "watch /work/dir/atch"}},
    {"WatchFolderInTheSameArgument", {"-wfolder"}, {"watch /work/dir/folder"}},
    {"WatchOfAPlainFileStartsNoWatch", {"-w", "notes.txt"}, {}},
    {"LastWatchWins", {"-w", "one", "-W", "/two/"}, {"watch /two/"}},
    {"AutoIsCaseSensitive", {"-Auto"}, {"refused: unknown option \"-Auto\""}},
    {"AutoAfterSlash", {"/auto"}, {"post 32769"}},
    {"AutoAfterDash", {"-auto"}, {"post 32769"}},
    {"BatchInAnyCaseWinsOverAuto", {"-BATCH", "-auto"}, {"post 32786"}},
    {"BatchAfterSlash", {"/Batch"}, {"post 32786"}},

    {"ListNameRightAfterEcl", {"-eclx.ecl"}, {"list /work/dir/x.ecl"}},
    {"ListNameInAnyCase", {"-ECL", "/l/y.ecl"}, {"list /l/y.ecl"}},
    {"AListThatFailsIsNotReplacedByAnother",
     {"-ecl", "bad.ecl", "a.avi"},
     {"list /work/dir/bad.ecl", "file /work/dir/a.avi"}},
    {"WaitAsTheNextArgument", {"-wait", "10"}, {"wait 10000"}},
    {"WaitInTheSameArgument", {"-WAIT10"}, {"wait 10000"}},
    {"WaitWithBlanksAndPlus", {"-wait", "  +7s"}, {"wait 7000"}},
    {"WaitWithoutDigitsIsZero", {"-wait", "x"}, {"wait 0"}},
    {"NegativeWaitIsZero", {"-wait", "-1"}, {"wait 0"}},
    {"HugeWaitIsClamped", {"-wait", "99999999999999999999"}, {"wait 3600000"}},

    {"Verbose", {"-VERBOSE", "/verbose"}, {"verbose", "verbose"}},
    {"HelpStopsTheParse", {"a.avi", "-h", "b.avi", "-auto"}, {"file /work/dir/a.avi", "usage"}},
    {"HelpWithQuestionMark", {"-?"}, {"usage"}},
    {"HelpWithCapitalAfterSlash", {"/H", "-batch"}, {"usage"}},
    {"LongHelp", {"a.avi", "--help", "b.avi"}, {"file /work/dir/a.avi", "usage"}},

};

// ---- Command lines refused before anything is done ----
// An unknown option, an option without its value and a second encode list refuse the whole line
// (the files before them are not added either); a name at the root that is no option word is a
// file.
const Case kRefusedCases[] = {
    {"UnknownDoubleDashOption", {"a.avi", "--batch"}, {"refused: unknown option \"--batch\""}},
    {"OptionWithMoreLetters", {"-batches"}, {"refused: unknown option \"-batches\""}},
    {"OptionWithAValueGlued", {"-batch=1"}, {"refused: unknown option \"-batch=1\""}},
    {"OneLetterOfAnOption", {"-b", "a.avi"}, {"refused: unknown option \"-b\""}},
    {"EWordThatIsNotEcl",
     {"a.avi", "-encode", "b.avi", "-batch"},
     {"refused: unknown option \"-encode\""}},
    {"BareDash", {"-"}, {"refused: unknown option \"-\""}},
    {"ShortVerbose", {"-verb"}, {"refused: unknown option \"-verb\""}},
    {"OtherLongOption", {"--hello"}, {"refused: unknown option \"--hello\""}},
    {"TemplateWithoutAName",
     {"a.avi", "-t"},
     {"refused: the option \"-t\" needs a template name after it"}},
    {"ListWithoutAName",
     {"-batch", "-ecl"},
     {"refused: the option \"-ecl\" needs an encode list file after it"}},
    {"WatchWithoutAFolder", {"-w"}, {"refused: the option \"-w\" needs a folder after it"}},
    {"WaitWithoutSeconds",
     {"a.avi", "-wait"},
     {"refused: the option \"-wait\" needs a number of seconds after it"}},
    {"SecondList",
     {"-ecl", "a.ecl", "-ecl", "b.ecl"},
     {"refused: only one encode list may be given with \"-ecl\"; \"b.ecl\" is a second one"}},
    {"SecondListAfterOneThatFails",
     {"-ecl", "bad.ecl", "-eclb.ecl"},
     {"refused: only one encode list may be given with \"-ecl\"; \"b.ecl\" is a second one"}},
    {"FileAtTheRootIsNoOption", {"/clip.avi", "/x"}, {"file /clip.avi", "file /x"}},
};

INSTANTIATE_TEST_SUITE_P(Refused, CommandLine, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineShape, TellsWhatALineAsksForWithoutActing) {
    const auto shape = [](std::vector<std::u16string> args) {
        args.insert(args.begin(), u"nolw");
        return nolw::ScanCommandLine(args);
    };
    EXPECT_TRUE(shape({u"-t", u"-batch", u"a.avi"}).refused == std::nullopt);
    EXPECT_FALSE(shape({u"-t", u"-batch", u"a.avi"}).batch) << "-batch is the template's name";
    EXPECT_TRUE(shape({u"a.avi", u"/BATCH"}).batch);
    EXPECT_TRUE(shape({u"-win"}).watch);
    EXPECT_TRUE(shape({u"-?", u"--bogus"}).usage) << "the usage text ends the line";
    EXPECT_EQ(shape({u"--bogus", u"-h"}).refused, "unknown option \"--bogus\"");
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLine, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineUsage, TextBytes) {
    const std::string expected =
        "\nUsage: nolw [options]\n\nOptions:\n"
        "    -auto             Starts encoding immediately\n"
        "    -batch            Starts encoding immediately and exits automatically\n"
        "                      when finished.\n"
        "    -ecl filename     Loads specified ECL file.\n"
        "    -t template_name  Specifies a template.\n"
        "    -w watch_folder   Specifies a watch folder.\n"
        "      -wait <num>     Wait <num> seconds before encoding.\n"
        "    -verbose          Displays verbose information onto standard output.\n"
        "    filename          Specifies an input file.\n"
        "    -h                Shows commandline options.\n";
    EXPECT_EQ(nolw::UsageText(), expected);
    Recorder target;
    nolw::ParseCommandLine({u"nolw", u"-h"}, u"/", target);
    EXPECT_EQ(target.usage, expected);
}

}  // namespace
