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

// An option begins with '-' or '/'. A slash-led argument with a further '/' in it is an
// absolute path (a source file), not an option.
bool IsOption(std::u16string_view arg) {
    if (arg.empty()) return false;
    if (arg[0] == u'-') return true;
    return arg[0] == u'/' && arg.find(u'/', 1) == std::u16string_view::npos;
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

CommandLineResult ParseCommandLine(const std::vector<std::u16string>& args,
                                   const std::u16string& working_dir, CommandLineTarget& target) {
    CommandLineResult result;
    bool list_loaded = false;
    // The option's value: the rest of this argument after `skip` characters of the word, else
    // the next argument (consumed); nothing when this argument stands last.
    size_t at = 1;
    auto value = [&](std::u16string_view word, size_t skip) -> std::optional<std::u16string> {
        if (word.size() > skip) return std::u16string(word.substr(skip));
        if (at + 1 < args.size()) return args[++at];
        return std::nullopt;
    };
    for (; at < args.size(); ++at) {
        const std::u16string& arg = args[at];
        if (!IsOption(arg)) {
            target.AddFile(FullPath(arg, working_dir));
            continue;
        }
        const std::u16string_view word = std::u16string_view(arg).substr(1);
        if (word.empty()) continue;
        if (word[0] == u'-' && !EqualsNoCase(word, u"-help")) continue;
        switch (Lower(word[0])) {
            case u'-':  // --help
            case u'?':
            case u'h':
                result = CommandLineResult{};
                result.usage = true;
                target.WriteUsage(kUsage);
                return result;
            case u'a':
                if (word == u"auto") result.auto_start = true;
                break;
            case u'b':
                if (EqualsNoCase(word, u"batch")) result.batch = true;
                break;
            case u'e':
                if (list_loaded) {
                    // A second list is not loaded, and its name is not taken for a source file.
                    if (StartsNoCase(word, u"ecl")) value(word, 3);
                    break;
                }
                if (!StartsNoCase(word, u"ecl")) {
                    result = CommandLineResult{};
                    result.usage = true;
                    target.WriteUsage(kUsage);
                    return result;
                }
                if (auto name = value(word, 3))
                    list_loaded = target.LoadList(FullPath(*name, working_dir));
                break;
            case u't':
                if (auto name = value(word, 1)) target.FindTemplate(*name);
                break;
            case u'v':
                if (EqualsNoCase(word, u"verbose")) target.SetVerbose();
                break;
            case u'w':
                if (StartsNoCase(word, u"wait")) {
                    if (auto seconds = value(word, 4)) result.wait_ms = WaitMilliseconds(*seconds);
                } else if (auto folder = value(word, 1)) {
                    std::u16string full = FullPath(*folder, working_dir);
                    if (!target.IsExistingNonFolder(full)) result.watch = std::move(full);
                }
                break;
            default:
                break;
        }
    }
    return result;
}

}  // namespace nolw
