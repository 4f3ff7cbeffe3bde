// The job list program's command line: source files, an encode list, a template, a watch
// folder and run modes. One parser serves the program's own arguments and those a second
// instance hands over; it acts through a CommandLineTarget in argument order (a template
// applies to the files after it) and reports the run modes in its result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolw {

// Commands the parse asks the frame to post once it returns.
inline constexpr int kCommandEncode = 32769;
inline constexpr int kCommandBatch = 32786;

// The longest delay before a watched file is opened, in seconds.
inline constexpr uint32_t kMaxWaitSeconds = 3600;

class CommandLineTarget {
  public:
    virtual ~CommandLineTarget() = default;
    // A source file (full path): becomes an item, or is loaded when it is an encode list.
    virtual void AddFile(const std::u16string& path) = 0;
    // An encode list (full path) given with "-ecl"; true when it loaded.
    virtual bool LoadList(const std::u16string& path) = 0;
    // Make the named template current; true when it exists.
    virtual bool FindTemplate(const std::u16string& name) = 0;
    // "-verbose": the application tracer's level 3.
    virtual void SetVerbose() = 0;
    // True when the path names something that exists and is not a folder.
    virtual bool IsExistingNonFolder(const std::u16string& path) = 0;
    // The usage text (UsageText()) for standard output.
    virtual void WriteUsage(std::string_view text) = 0;
    // A name that is not taken, as given, and why (a relative name whose folder is gone).
    virtual void RefuseName(const std::u16string& name, const std::string& why) = 0;
};

struct CommandLineResult {
    bool usage = false;  // the usage text was written; nothing else happened after it
    // Why the command line was refused: nothing at all was done. (The options' rules refuse no
    // line: unknown options, and one that needs a value but stands last, are ignored.)
    std::optional<std::string> refused;
    bool batch = false;                        // "-batch": encode the whole list, then close
    bool auto_start = false;                   // "-auto": start encoding when ready
    std::optional<std::u16string> watch;       // "-w": the folder to watch (full path)
    std::optional<std::string> watch_refused;  // why the "-w" folder is not watched
    std::optional<uint32_t> wait_ms;           // "-wait": delay before a watched file is opened
    // The command to post after the parse: batch wins over auto; 0 for none.
    int PostedCommand() const {
        return usage || refused ? 0 : batch ? kCommandBatch : auto_start ? kCommandEncode : 0;
    }
};

// What a command line asks for, read without acting on it: whether it asks for the usage text
// (a help option, or a word starting with 'e' other than "ecl" with no "-ecl" before it), a batch
// run or a watch folder. (`refused` is never set: see CommandLineResult.)
struct CommandLineShape {
    std::optional<std::string> refused;
    bool usage = false;
    bool batch = false;
    bool watch = false;
};
CommandLineShape ScanCommandLine(const std::vector<std::u16string>& args);

// Parses `args` (args[0] is the program name and is skipped), acting on each argument in order.
// Relative names are taken against `working_dir`, the folder of the process that typed them (for
// a hand-over, the sender's); an empty `working_dir` says that folder is gone, and every relative
// name is refused (RefuseName) instead of being taken in another folder. Options the table does not
// know are ignored, and so is an option that needs a value and stands last; of several "-ecl" lists
// only the first that loads is taken; a help option, or a word starting with 'e' other than "ecl"
// while no list is loaded, writes the usage text and ends the parse.
CommandLineResult ParseCommandLine(const std::vector<std::u16string>& args,
                                   const std::u16string& working_dir, CommandLineTarget& target);

// A program's own arguments (as the bytes it was given) as text. One that is not UTF-8 text is
// never taken with its bytes replaced: it is left out (with the option whose value it is), and
// `skipped` names it with its bytes, one line each; the others go on. (args[0], the program's
// name, is always kept.)
struct TextArguments {
    std::vector<std::u16string> args;
    std::vector<std::string> skipped;
};
TextArguments ReadableArguments(const std::vector<std::string>& args);

// The usage text as written to standard output, line break included.
std::string_view UsageText();

// This process's folder, where the names it is given are relative to; empty when it is gone
// (removed while the process stood in it).
std::u16string WorkingFolder();

// `name` as the system resolves it, a relative name taken in `working_dir` (nol::ResolvedPath):
// its folder's real path and its last name. Empty, with the reason in *refusal (when given),
// for a relative name whose folder is gone (`working_dir` empty, or no longer there).
std::u16string FullPath(const std::u16string& name, const std::u16string& working_dir,
                        std::string* refusal = nullptr);

}  // namespace nolw
