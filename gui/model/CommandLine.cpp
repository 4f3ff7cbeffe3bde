#include "CommandLine.h"

#include <filesystem>

#include "platform/text.h"

namespace nolw {

namespace {

constexpr std::string_view kUsage =
    "\n"
    "Usage: nolw [options]\n"
    "\n"
    "Options:\n"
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

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool StartsNoCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

enum class Kind {
    kFile,
    kHelp,
    kAuto,
    kBatch,
    kList,
    kTemplate,
    kVerbose,
    kWait,
    kWatch,
    kUnknown
};

// The option a word (the argument after its lead character) selects, and how many of its
// characters name it (the rest is the value, for options that take one).
struct Selected {
    Kind kind = Kind::kUnknown;
    size_t name_length = 0;
};

Selected Select(std::u16string_view word) {
    if (word.empty()) return {};
    if (word[0] == u'-') return EqualsNoCase(word, u"-help") ? Selected{Kind::kHelp} : Selected{};
    switch (Lower(word[0])) {
        case u'?':
        case u'h':
            return {Kind::kHelp};
        case u'a':
            return word == u"auto" ? Selected{Kind::kAuto} : Selected{};
        case u'b':
            return EqualsNoCase(word, u"batch") ? Selected{Kind::kBatch} : Selected{};
        case u'e':
            return StartsNoCase(word, u"ecl") ? Selected{Kind::kList, 3} : Selected{};
        case u't':
            return {Kind::kTemplate, 1};
        case u'v':
            return EqualsNoCase(word, u"verbose") ? Selected{Kind::kVerbose} : Selected{};
        case u'w':
            return StartsNoCase(word, u"wait") ? Selected{Kind::kWait, 4}
                                               : Selected{Kind::kWatch, 1};
        default:
            return {};
    }
}

bool TakesValue(Kind kind) {
    return kind == Kind::kList || kind == Kind::kTemplate || kind == Kind::kWait ||
           kind == Kind::kWatch;
}

const char* ValueName(Kind kind) {
    switch (kind) {
        case Kind::kList:
            return "an encode list file";
        case Kind::kTemplate:
            return "a template name";
        case Kind::kWait:
            return "a number of seconds";
        default:
            return "a folder";
    }
}

// An argument led by '-' is an option. One led by '/' is an option only when it has no further
// '/', names nothing that exists, and is a word the options know; otherwise it is a path (a file
// at the root such as "/clip.avi").
bool IsOption(const std::u16string& arg) {
    if (arg.empty()) return false;
    if (arg[0] == u'-') return true;
    if (arg[0] != u'/' || arg.find(u'/', 1) != std::u16string::npos) return false;
    if (Select(std::u16string_view(arg).substr(1)).kind == Kind::kUnknown) return false;
    std::error_code ec;
    return !std::filesystem::exists(std::filesystem::symlink_status(Utf16ToUtf8(arg), ec));
}

// One argument with its meaning; an option's value is taken from the same argument or the next.
struct Token {
    Kind kind = Kind::kFile;
    std::u16string text;   // the argument (a file's name)
    std::u16string value;  // of an option that takes one
};

// The arguments as tokens, up to a help option (which ends the parse); `refused` says why the
// line cannot be taken (then the tokens are not to be used).
std::vector<Token> Tokenize(const std::vector<std::u16string>& args,
                            std::optional<std::string>& refused) {
    std::vector<Token> tokens;
    bool list_given = false;
    for (size_t at = 1; at < args.size(); ++at) {
        const std::u16string& arg = args[at];
        if (!IsOption(arg)) {
            tokens.push_back({Kind::kFile, arg, {}});
            continue;
        }
        const std::u16string_view word = std::u16string_view(arg).substr(1);
        const Selected option = Select(word);
        if (option.kind == Kind::kUnknown) {
            refused = "unknown option \"" + Utf16ToUtf8(arg) + "\"";
            return tokens;
        }
        Token token{option.kind, arg, {}};
        if (TakesValue(option.kind)) {
            if (word.size() > option.name_length) {
                token.value = std::u16string(word.substr(option.name_length));
            } else if (at + 1 < args.size()) {
                token.value = args[++at];
            } else {
                refused = "the option \"" + Utf16ToUtf8(arg) + "\" needs " +
                          ValueName(option.kind) + " after it";
                return tokens;
            }
        }
        if (option.kind == Kind::kList) {
            if (list_given) {
                refused = "only one encode list may be given with \"-ecl\"; \"" +
                          Utf16ToUtf8(token.value) + "\" is a second one";
                return tokens;
            }
            list_given = true;
        }
        tokens.push_back(std::move(token));
        if (option.kind == Kind::kHelp) break;
    }
    return tokens;
}

// Seconds as decimal text: leading blanks and a sign allowed, digits up to the first other
// character, none giving 0. Negative values give 0; large ones the longest delay.
uint32_t WaitMilliseconds(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    uint64_t seconds = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        seconds = seconds * 10 + uint64_t(text[i] - u'0');
        if (seconds > kMaxWaitSeconds) seconds = kMaxWaitSeconds + 1;  // saturate
    }
    if (negative) return 0;
    if (seconds > kMaxWaitSeconds) seconds = kMaxWaitSeconds;
    return uint32_t(seconds * 1000);
}

}  // namespace

std::string_view UsageText() { return kUsage; }

std::u16string FullPath(const std::u16string& name, const std::u16string& working_dir) {
    std::filesystem::path path(Utf16ToUtf8(name));
    if (path.is_relative()) path = std::filesystem::path(Utf16ToUtf8(working_dir)) / path;
    return Utf8ToUtf16(path.lexically_normal().string());
}

CommandLineShape ScanCommandLine(const std::vector<std::u16string>& args) {
    CommandLineShape shape;
    const std::vector<Token> tokens = Tokenize(args, shape.refused);
    if (shape.refused) return shape;
    for (const Token& t : tokens) {
        shape.usage = shape.usage || t.kind == Kind::kHelp;
        shape.batch = shape.batch || t.kind == Kind::kBatch;
        shape.watch = shape.watch || t.kind == Kind::kWatch;
    }
    return shape;
}

CommandLineResult ParseCommandLine(const std::vector<std::u16string>& args,
                                   const std::u16string& working_dir, CommandLineTarget& target) {
    CommandLineResult result;
    const std::vector<Token> tokens = Tokenize(args, result.refused);
    if (result.refused) return result;
    for (const Token& t : tokens) {
        switch (t.kind) {
            case Kind::kFile:
                target.AddFile(FullPath(t.text, working_dir));
                break;
            case Kind::kHelp:
                result = CommandLineResult{};
                result.usage = true;
                target.WriteUsage(kUsage);
                return result;
            case Kind::kAuto:
                result.auto_start = true;
                break;
            case Kind::kBatch:
                result.batch = true;
                break;
            case Kind::kList:
                target.LoadList(FullPath(t.value, working_dir));
                break;
            case Kind::kTemplate:
                target.FindTemplate(t.value);
                break;
            case Kind::kVerbose:
                target.SetVerbose();
                break;
            case Kind::kWait:
                result.wait_ms = WaitMilliseconds(t.value);
                break;
            case Kind::kWatch: {
                std::u16string full = FullPath(t.value, working_dir);
                if (!target.IsExistingNonFolder(full)) result.watch = std::move(full);
                break;
            }
            case Kind::kUnknown:
                break;
        }
    }
    return result;
}

}  // namespace nolw
