#include "CommandLine.h"

#include <cstdio>
#include <filesystem>

#include "platform/paths.h"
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
    kOtherE,  // a word starting with 'e' that is not "ecl"
    kTemplate,
    kVerbose,
    kWait,
    kWatch,
    kIgnored
};

// The option a word (the argument after its lead character) selects, and how many of its
// characters name it (the rest is the value, for options that take one). The selecting
// character's case does not matter; the rest is matched as each option says.
struct Selected {
    Kind kind = Kind::kIgnored;
    size_t name_length = 0;
};

Selected Select(std::u16string_view word) {
    if (word.empty()) return {};
    // "--help", as most programs take it; any other word after a double dash is ignored.
    if (word[0] == u'-') return EqualsNoCase(word, u"-help") ? Selected{Kind::kHelp} : Selected{};
    switch (Lower(word[0])) {
        case u'?':
        case u'h':
            return {Kind::kHelp};
        case u'a':
            // Case-sensitive: "-Auto" is ignored.
            return word == u"auto" ? Selected{Kind::kAuto} : Selected{};
        case u'b':
            return EqualsNoCase(word, u"batch") ? Selected{Kind::kBatch} : Selected{};
        case u'e':
            return StartsNoCase(word, u"ecl") ? Selected{Kind::kList, 3} : Selected{Kind::kOtherE};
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

// Whether `c` selects an option (the others select one that is ignored).
bool SelectsAnOption(char16_t c) {
    return std::u16string_view(u"?haebtvw").find(Lower(c)) != std::u16string_view::npos;
}

// An argument led by '-' is an option. One led by '/' is an option only when it has no further
// '/', names nothing that exists, and its first letter selects an option; otherwise it is a path
// (a file at the root such as "/clip.avi").
bool IsOption(const std::u16string& arg) {
    if (arg.empty()) return false;
    if (arg[0] == u'-') return true;
    if (arg[0] != u'/' || arg.size() < 2 || arg.find(u'/', 1) != std::u16string::npos) return false;
    if (!SelectsAnOption(arg[1])) return false;
    std::error_code ec;
    return !std::filesystem::exists(std::filesystem::symlink_status(Utf16ToUtf8(arg), ec));
}

// One argument with its meaning; an option's value is taken from the same argument or the next.
struct Token {
    Kind kind = Kind::kFile;
    std::u16string text;         // the argument (a file's name)
    std::u16string value;        // of an option that takes one
    size_t first = 0, last = 0;  // the arguments it was read from
};

// The arguments as tokens. Options the table does not know are left out, and so is an option
// that needs a value and stands last; a help option ends the line.
std::vector<Token> Tokenize(const std::vector<std::u16string>& args) {
    std::vector<Token> tokens;
    for (size_t at = 1; at < args.size(); ++at) {
        const std::u16string& arg = args[at];
        if (!IsOption(arg)) {
            tokens.push_back({Kind::kFile, arg, {}, at, at});
            continue;
        }
        const std::u16string_view word = std::u16string_view(arg).substr(1);
        const Selected option = Select(word);
        if (option.kind == Kind::kIgnored) continue;
        Token token{option.kind, arg, {}, at, at};
        if (TakesValue(option.kind)) {
            if (word.size() > option.name_length)
                token.value = std::u16string(word.substr(option.name_length));
            else if (at + 1 < args.size())
                token.value = args[token.last = ++at];
            else
                continue;  // the last argument: nothing to take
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

std::u16string WorkingFolder() { return Utf8ToUtf16(nol::CurrentFolder()); }

std::u16string FullPath(const std::u16string& name, const std::u16string& working_dir,
                        std::string* refusal) {
    // An empty argument names the working folder itself (and is refused as a folder later).
    const std::string given = name.empty() ? std::string("./") : Utf16ToUtf8(name);
    return Utf8ToUtf16(nol::ResolvedPathIn(given, Utf16ToUtf8(working_dir), refusal));
}

CommandLineShape ScanCommandLine(const std::vector<std::u16string>& args) {
    CommandLineShape shape;
    bool list_given = false;
    for (const Token& t : Tokenize(args)) {
        // Another 'e' word writes the usage text unless a list was loaded before it (which a
        // scan cannot know: it counts as loaded).
        if (t.kind == Kind::kHelp || (t.kind == Kind::kOtherE && !list_given)) {
            shape.usage = true;
            break;
        }
        list_given = list_given || t.kind == Kind::kList;
        shape.batch = shape.batch || t.kind == Kind::kBatch;
        shape.watch = shape.watch || t.kind == Kind::kWatch;
    }
    return shape;
}

CommandLineResult ParseCommandLine(const std::vector<std::u16string>& args,
                                   const std::u16string& working_dir, CommandLineTarget& target) {
    CommandLineResult result;
    bool list_loaded = false;
    std::string refusal;
    for (const Token& t : Tokenize(args)) {
        switch (t.kind) {
            case Kind::kFile:
                if (const std::u16string full = FullPath(t.text, working_dir, &refusal);
                    !full.empty())
                    target.AddFile(full);
                else
                    target.RefuseName(t.text, refusal);
                break;
            case Kind::kOtherE:
                if (list_loaded) break;
                [[fallthrough]];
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
                // Only the first list that loads is taken; one that fails lets a later one try.
                if (list_loaded) break;
                if (const std::u16string full = FullPath(t.value, working_dir, &refusal);
                    !full.empty())
                    list_loaded = target.LoadList(full);
                else
                    target.RefuseName(t.value, refusal);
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
                std::u16string full = FullPath(t.value, working_dir, &refusal);
                if (full.empty()) {
                    target.RefuseName(t.value, refusal);
                    result.watch_refused = refusal;
                } else if (!target.IsExistingNonFolder(full)) {
                    result.watch = std::move(full);
                    result.watch_refused.reset();
                } else {
                    result.watch.reset();
                    result.watch_refused =
                        "the watch folder names a file, not a folder: " + Utf16ToUtf8(full);
                }
                break;
            }
            case Kind::kIgnored:
                break;
        }
    }
    return result;
}

namespace {

// An argument's bytes with those outside printable ASCII shown as \xNN, so that the user can
// find the name.
std::string Shown(const std::string& bytes) {
    std::string shown;
    for (const unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f) {
            shown.push_back(char(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        }
    }
    return shown;
}

}  // namespace

TextArguments ReadableArguments(const std::vector<std::string>& args) {
    // Read with a stand-in that no name can be (a NUL), to learn which option each belongs to.
    const std::u16string stand_in(1, u'\0');
    std::vector<std::u16string> text;
    std::vector<bool> unreadable(args.size(), false);
    for (size_t i = 0; i < args.size(); ++i) {
        unreadable[i] = i > 0 && !IsValidUtf8(args[i]);
        text.push_back(unreadable[i] ? stand_in : Utf8ToUtf16(args[i]));
    }
    TextArguments out;
    std::vector<bool> skip = unreadable;
    for (const Token& t : Tokenize(text)) {
        for (size_t i = t.first; i <= t.last; ++i) {
            if (!unreadable[i]) continue;
            const std::string cause =
                "argument " + std::to_string(i) + " (\"" + Shown(args[i]) +
                "\") is not UTF-8 text: a name is never taken with its bytes replaced; ";
            out.skipped.push_back(cause + (t.first == t.last
                                               ? "it is skipped"
                                               : "it and the option \"" + args[t.first] +
                                                     "\" before it are skipped"));
            for (size_t k = t.first; k <= t.last; ++k) skip[k] = true;
        }
    }
    for (size_t i = 0; i < args.size(); ++i)
        if (!skip[i]) out.args.push_back(std::move(text[i]));
    return out;
}

}  // namespace nolw
