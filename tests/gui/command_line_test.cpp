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
    void RefuseName(const std::u16string& name, const std::string& why) override {
        calls.push_back("refused " + Utf16ToUtf8(name) + ": " + why);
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
    // The folder /work/dir does not exist: its names stay as they stand, ".." is never cut by
    // its letters (the system would not find "/work/dir/../b.wav" either).
    {"RelativeFilesResolveAgainstTheSendersFolder",
     {"a.avi", "../b.wav", "./sub/../c.mov", "/abs/d.avi"},
     {"file /work/dir/a.avi", "file /work/dir/../b.wav", "file /work/dir/sub/../c.mov",
      "file /abs/d.avi"}},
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
    {"AutoIsCaseSensitive", {"-Auto"}, {}},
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
    {"AutoWithALastOptionWithoutValue", {"-auto", "-w"}, {"post 32769"}},

};

// ---- Options the table does not know, and options without their value ----
// Each is ignored and the rest of the line is taken; a word starting with 'e' other than "ecl"
// writes the usage text while no list is loaded; of several lists the first that loads is taken.
const Case kIgnoredCases[] = {
    {"UnknownDoubleDashOption", {"a.avi", "--batch"}, {"file /work/dir/a.avi"}},
    {"OptionWithMoreLetters", {"-batches", "-auto"}, {"post 32769"}},
    {"OptionWithAValueGlued", {"-batch=1", "a.avi"}, {"file /work/dir/a.avi"}},
    {"OneLetterOfAnOption", {"-b", "a.avi"}, {"file /work/dir/a.avi"}},
    {"BareDash", {"-", "-batch"}, {"post 32786"}},
    {"ShortVerbose", {"-verb"}, {}},
    {"OtherLongOption", {"--hello", "a.avi"}, {"file /work/dir/a.avi"}},
    {"EWordThatIsNotEcl",
     {"a.avi", "-encode", "b.avi", "-batch"},
     {"file /work/dir/a.avi", "usage"}},
    {"EWordInCapitalsAfterSlash", {"/Edit", "-batch"}, {"usage"}},
    {"EWordAfterALoadedListIsIgnored",
     {"-ecl", "a.ecl", "-encode", "-batch"},
     {"list /work/dir/a.ecl", "post 32786"}},
    {"EWordAfterAListThatFailed",
     {"-ecl", "bad.ecl", "-encode", "-batch"},
     {"list /work/dir/bad.ecl", "usage"}},
    {"TemplateWithoutAName", {"a.avi", "-t"}, {"file /work/dir/a.avi"}},
    {"ListWithoutAName", {"-batch", "-ecl"}, {"post 32786"}},
    {"WatchWithoutAFolder", {"-w"}, {}},
    {"WaitWithoutSeconds", {"a.avi", "-wait"}, {"file /work/dir/a.avi"}},
    {"SecondListIsNotLoaded",
     {"-ecl", "a.ecl", "-ecl", "b.ecl", "c.avi"},
     {"list /work/dir/a.ecl", "file /work/dir/c.avi"}},
    {"SecondListAfterOneThatFails",
     {"-ecl", "bad.ecl", "-eclb.ecl", "-ECLc.ecl"},
     {"list /work/dir/bad.ecl", "list /work/dir/b.ecl"}},
    {"FileAtTheRootIsNoOption", {"/clip.avi", "/x"}, {"file /clip.avi", "file /x"}},
    {"SlashWordOfAnOptionLetterIsAnOption",
     {"/Auto", "/batchx", "a.avi"},
     {"file /work/dir/a.avi"}},
};

INSTANTIATE_TEST_SUITE_P(Ignored, CommandLine, ::testing::ValuesIn(kIgnoredCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty working folder is one that was gone when the names were typed: every relative name is
// refused, saying so, and never taken in another folder; a full name is taken.
TEST(CommandLineGoneFolder, EveryRelativeNameIsRefused) {
    Recorder target;
    const nolw::CommandLineResult r = nolw::ParseCommandLine(
        {u"nolw", u"-batch", u"a.avi", u"/abs/b.avi", u"-ecl", u"l.ecl", u"-w", u"."}, u"", target);
    const std::string gone = "> is relative, and the folder it is relative to no longer exists.";
    EXPECT_EQ(target.calls,
              (std::vector<std::string>{"refused a.avi: The name <a.avi" + gone, "file /abs/b.avi",
                                        "refused l.ecl: The name <l.ecl" + gone,
                                        "refused .: The name <." + gone}));
    EXPECT_FALSE(r.watch);
    EXPECT_EQ(r.watch_refused, "The name <." + gone);
    EXPECT_TRUE(r.batch);
}

TEST(CommandLineShape, TellsWhatALineAsksForWithoutActing) {
    const auto shape = [](std::vector<std::u16string> args) {
        args.insert(args.begin(), u"nolw");
        return nolw::ScanCommandLine(args);
    };
    EXPECT_TRUE(shape({u"-t", u"-batch", u"a.avi"}).refused == std::nullopt);
    EXPECT_FALSE(shape({u"-t", u"-batch", u"a.avi"}).batch) << "-batch is the template's name";
    EXPECT_TRUE(shape({u"a.avi", u"/BATCH"}).batch);
    EXPECT_FALSE(shape({u"--batch"}).batch) << "an ignored option asks for no batch";
    EXPECT_FALSE(shape({u"-batches"}).batch);
    EXPECT_TRUE(shape({u"-win"}).watch);
    EXPECT_FALSE(shape({u"-w"}).watch) << "no folder given";
    EXPECT_TRUE(shape({u"-?", u"--bogus"}).usage) << "the usage text ends the line";
    EXPECT_TRUE(shape({u"--bogus", u"-h"}).usage);
    EXPECT_TRUE(shape({u"-encode", u"-batch"}).usage);
    EXPECT_FALSE(shape({u"-encode", u"-batch"}).batch) << "the usage text ends the line";
    // After a list a scan cannot know whether it loaded: it takes it as loaded, so a start
    // without a display is still judged as a window's.
    EXPECT_FALSE(shape({u"-ecl", u"a.ecl", u"-encode"}).usage);
}

TEST(CommandLineArguments, ANameThatIsNotUtf8IsSkippedAndNamedWithItsBytes) {
    const std::string cause = "is not UTF-8 text: a name is never taken with its bytes replaced; ";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::u16string> kept;
        std::vector<std::string> skipped;
    };
    const Case cases[] = {
        {"all text",
         {"nolw", "a.avi", "\xC3\xA9t\xC3\xA9.avi"},
         {u"nolw", u"a.avi", u"été.avi"},
         {}},
        {"a file",
         {"nolw", "a.avi", "b\xFF.avi", "c.avi"},
         {u"nolw", u"a.avi", u"c.avi"},
         {"argument 2 (\"b\\xFF.avi\") " + cause + "it is skipped"}},
        {"an option's value",
         {"nolw", "-t", "T\xFE", "c.avi", "-ecl", "l\xFF.ecl"},
         {u"nolw", u"c.avi"},
         {"argument 2 (\"T\\xFE\") " + cause + "it and the option \"-t\" before it are skipped",
          "argument 5 (\"l\\xFF.ecl\") " + cause +
              "it and the option \"-ecl\" before it are skipped"}},
        {"the program's own name", {"\xFF", "a.avi"}, {u"\uFFFD", u"a.avi"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const nolw::TextArguments text = nolw::ReadableArguments(c.args);
        // The program's own name is kept as it can be read (its bytes replaced).
        EXPECT_EQ(std::vector<std::u16string>(text.args.begin() + 1, text.args.end()),
                  std::vector<std::u16string>(c.kept.begin() + 1, c.kept.end()));
        EXPECT_EQ(text.args.size(), c.kept.size());
        EXPECT_EQ(text.skipped, c.skipped);
    }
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
