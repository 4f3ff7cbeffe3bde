// AnalysisFiles.cpp - whole-line reading and safe writing of the analysis windows' text files.
#include "AnalysisFiles.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "TextFile.h"
#include "platform/kernel.h"
#include "platform/output_files.h"
#include "platform/text.h"

// Reads and writes small text files whole, reporting each failure as a false return plus a
// FileProblem that the callee fills in. A reader gets the bytes from ReadWholeFile and hands them
// to SplitWholeLines, whose result is a list of views, so the bytes must outlive the lines.
// WriteLinesFile goes the other way and puts the target in place only at its last step. The stage
// stored in the problem decides which wording the message functions choose, and content problems
// fall back to the general description.
std::string DescribeFileProblem(const std::string& path, const FileProblem& problem) {
    if (problem.line > 0) {
        return "file " + path + " line " + std::to_string(problem.line) + ": " + problem.text;
    }
    return "file " + path + ": " + problem.text;
}

std::string PictureListProblemText(const std::string& path, const FileProblem& problem) {
    using Stage = FileProblem::Stage;
    if (problem.stage == Stage::kOpen || problem.stage == Stage::kCreate)
        return "Could not open " + path + ": " + std::strerror(problem.error);
    return DescribeFileProblem(path, problem);
}

std::string PresetProblemText(const std::string& path, const FileProblem& problem) {
    switch (problem.stage) {
        case FileProblem::Stage::kOpen:
            return "Could not open <" + path + ">";
        case FileProblem::Stage::kCreate:
            return "Could not create <" + path + ">";
        case FileProblem::Stage::kWrite:
            return "Could not write <" + path + "> (" + std::to_string(problem.error) + ")";
        case FileProblem::Stage::kContent:
            break;
    }
    return DescribeFileProblem(path, problem);
}

bool SplitWholeLines(std::string_view bytes, size_t max_line_bytes,
                     std::vector<std::string_view>& lines, FileProblem& problem) {
    lines.clear();
    // Split as the parameter texts and encode lists are (one splitter for every text file).
    TextLines split(bytes);
    std::u16string decoded;
    while (split.Next(decoded)) {
        const int number = split.number();
        const std::string_view line = split.raw();
        // The length is counted in bytes without the line end, and a line of exactly
        // max_line_bytes passes. On a refusal the lines accepted so far stay in the vector, so
        // callers must go by the return value.
        if (line.size() > max_line_bytes) {
            problem = {number,
                       "the line is longer than " + std::to_string(max_line_bytes) + " bytes"};
            return false;
        }
        if (!IsValidUtf8(line)) {
            problem = {number, "the line is not UTF-8 text"};
            return false;
        }
        lines.push_back(line);
    }
    return true;
}

bool ReadWholeFile(const std::string& path, size_t max_bytes, std::string& bytes,
                   FileProblem& problem) {
    bytes.clear();
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) {
        // errno is copied at once, because building the message may call library code that changes
        // it.
        const int error = errno;
        problem = {0, std::string("could not open it: ") + std::strerror(error),
                   FileProblem::Stage::kOpen, error};
        return false;
    }
    char buffer[16384];
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, f.get());
        if (n == 0) break;
        // Checked before the append, so bytes never grows past max_bytes and a file of exactly
        // that size is accepted.
        if (bytes.size() + n > max_bytes) {
            problem = {0, "it is larger than " + std::to_string(max_bytes) + " bytes"};
            return false;
        }
        bytes.append(buffer, n);
    }
    // fread returns 0 both at the end of the file and on an error; only ferror tells a complete
    // read from one that broke off.
    if (std::ferror(f.get())) {
        problem = {0, "could not read it"};
        return false;
    }
    return true;
}

bool WriteLinesFile(const std::string& path, const std::vector<std::string>& lines,
                    FileProblem& problem) {
    // Written through a claim of the file: made new under a temporary name, written through
    // the claim's own descriptor, and taking its name only when every line is written.
    std::string why;
    DWORD code = 0;
    const std::shared_ptr<nol::OutputClaim> claim =
        nol::OutputClaim::Take({path, nol::OutputKind::kStream, "the file", false}, &why, &code);
    if (!claim) {
        // A zero code means no system error lies behind the failure. The problem then keeps the
        // default kContent stage, so the message functions print the claim's reason instead of an
        // errno text.
        if (!code) {
            // Refused (an input of the process, a folder, a file another run writes): the
            // claim's reason says why.
            problem = {0, why};
            return false;
        }
        // The system code is mapped to an errno value, so strerror and the error field mean the
        // same here as after a failed fopen. Codes without a mapping become EIO.
        const int error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ENOENT
                          : code == ERROR_ACCESS_DENIED                                ? EACCES
                                                                                       : EIO;
        problem = {0, std::string("could not create it: ") + std::strerror(error),
                   FileProblem::Stage::kCreate, error};
        return false;
    }
    const int fd = claim->OpenForWriting();
    std::unique_ptr<FILE, int (*)(FILE*)> f(fd >= 0 ? ::fdopen(fd, "wb") : nullptr, &std::fclose);
    if (!f) {
        const int error = errno;
        // When fdopen fails no FILE owns the descriptor, so it is closed by hand. errno was saved
        // first because close may overwrite it.
        if (fd >= 0) ::close(fd);
        problem = {0, std::string("could not create it: ") + std::strerror(error),
                   FileProblem::Stage::kCreate, error};
        return false;
    }
    std::fputs("\xEF\xBB\xBF", f.get());
    for (const std::string& line : lines) WriteTextLine(f.get(), std::string_view(line));
    const std::string fault = TakeLineFault(f.get());
    const bool flushed = std::fflush(f.get()) == 0 && !std::ferror(f.get());
    const int error = errno;
    // release() hands the FILE over so that fclose runs once and its result can be checked; the
    // deleter would discard it. Closing also comes before Commit, so all buffered bytes are out
    // before the file takes its name.
    const bool closed = std::fclose(f.release()) == 0;
    if (!fault.empty()) {
        // A line that would be read back as several is never written: nothing is kept.
        claim->Abandon();
        problem = {0, "could not write it: " + fault + " holds a line break",
                   FileProblem::Stage::kWrite, EINVAL};
        return false;
    }
    if (!flushed || !closed) {
        // A file that was not finished is of no use: it goes, and an earlier one stays.
        claim->Abandon();
        problem = {0, std::string("could not write it: ") + std::strerror(error),
                   FileProblem::Stage::kWrite, error};
        return false;
    }
    claim->MarkOpened();
    if (!claim->Commit(&why)) {
        problem = {0, "could not write it: " + why, FileProblem::Stage::kWrite, EIO};
        return false;
    }
    return true;
}

std::u16string CutText(std::u16string text, size_t units) {
    if (text.size() <= units) return text;
    size_t n = units;
    // A high surrogate in the last kept place would lose its partner, so it is dropped too. For
    // example, "a" followed by one surrogate pair, cut to 2 units, leaves just "a".
    if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    text.resize(n);
    return text;
}

int64_t DigitsValue(std::string_view digits) {
    int64_t v = 0;
    for (char c : digits) {
        v = v * 10 + (c - '0');
        // Leaving here also prevents overflow: v is below 1,000,000,000 before each step, so the
        // product fits easily in 64 bits. "12345678901" stops at its tenth digit with 1234567890
        // and returns 1000000000; an empty run returns 0.
        if (v >= 1000000000) return 1000000000;
    }
    return v;
}
