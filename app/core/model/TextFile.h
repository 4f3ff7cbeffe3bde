// TextFile.h - the UTF-8 text files of parameter texts and encode lists.
//
// Written with a byte-order mark and CR LF line ends; read with or without the mark, a line
// ending at a LF or at the end of the file, a CR right before either dropped (any other CR is
// part of its line), in lines of at most 511 UTF-16 units (the rest of a longer line is read
// and dropped: it never becomes a line of its own). NUL bytes inside a line are kept. Writing goes
// to a temporary file beside the target that replaces it only when everything was written, so a
// failed write leaves an earlier file intact.
#pragma once

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

inline constexpr size_t kTextLinePieceUnits = 511;

// The errno OpenTextFileForReading sets for a name that is no regular file or folder.
inline constexpr int kNotARegularFile = ENODEV;
// Opens a text file for reading and skips its byte-order mark; null with errno on failure. Only a
// regular file is opened (EISDIR for a folder, kNotARegularFile for a FIFO, a socket or a
// device), and nothing waits for a writer.
FILE* OpenTextFileForReading(const std::string& path);
// Why OpenTextFileForReading failed with `cause` (its errno), in words.
std::string TextFileError(int cause);

// The next line (without its line end), cut to kTextLinePieceUnits units; *cut (when given) tells
// whether anything was dropped, *malformed (when given) whether a byte sequence of the line was
// not UTF-8 (each such sequence reads as U+FFFD). False at the end of the file.
bool ReadTextLine(FILE* f, std::u16string& line, bool* cut = nullptr, bool* malformed = nullptr);

// The lines of a text held in memory, split and decoded as ReadTextLine reads them from a file
// (the same splitter), after a byte-order mark at its start (skipped as OpenTextFileForReading
// skips it). Every check of such a text reads it through this, so that what is checked is what
// the reader takes.
class TextLines {
  public:
    explicit TextLines(std::string_view bytes);
    // As ReadTextLine: the next line, cut to kTextLinePieceUnits units; false at the end.
    bool Next(std::u16string& line, bool* cut = nullptr, bool* malformed = nullptr);
    // The bytes of the line Next read last, without its line end; its 1-based number; the
    // offset in the bytes of the next line.
    std::string_view raw() const { return raw_; }
    int number() const { return number_; }
    size_t offset() const { return at_; }

  private:
    std::string_view bytes_;
    size_t at_ = 0;
    std::string_view raw_;
    int number_ = 0;
};

// The output claim a text file is written through (platform/output_files.h).
struct TextFileClaim;

// A text file being written: lines go to a temporary file that Commit renames over the target.
// The file is written through an output claim of the target: made new under a temporary name
// and written through the claim's own descriptor, never opened by a name.
class TextFileOutput {
  public:
    TextFileOutput() = default;
    ~TextFileOutput();  // an uncommitted file is removed
    TextFileOutput(const TextFileOutput&) = delete;
    TextFileOutput& operator=(const TextFileOutput&) = delete;

    // Creates the temporary file and writes the byte-order mark; false with errno on failure,
    // also when the target exists and is not a regular file (EISDIR for a folder, else EINVAL).
    bool Open(const std::string& path);
    FILE* file() const { return file_; }
    // Why the output claim refused the target (an input of the process, a file no door writes,
    // a file another run writes), in its words; empty when Open failed for another cause.
    const std::string& refusal() const { return refusal_; }
    // Flushes, syncs and renames the file over the target; false with errno when any write or
    // the rename failed (the target is then unchanged). A line that held a line break was not
    // written (WriteTextLine): the file is then not committed (EINVAL) and line_fault() names
    // that line.
    bool Commit();
    const std::string& line_fault() const { return line_fault_; }

  private:
    std::string path_;
    std::string refusal_;
    std::shared_ptr<TextFileClaim> claim_;
    FILE* file_ = nullptr;
    std::string line_fault_;
};

// One line and its CR LF: UTF-8 text, or UTF-16 text (each unit below 0x100 of a byte-valued
// text such as a four-character code is written as that code point). A line that holds a CR or
// LF is not written: it would read back as other lines. The TextFileOutput of `f` then refuses to
// commit.
void WriteTextLine(FILE* f, std::string_view utf8);
void WriteTextLine(FILE* f, std::u16string_view text);
// The line WriteTextLine did not write to `f` because it held a line break ("the line
// \"KEY=\"" or "a line"); "" when none. Forgets it: a writer that writes lines to a file of its
// own calls this before it closes the file, and keeps nothing when it is not empty.
std::string TakeLineFault(FILE* f);
// UTF-16 to UTF-8 that keeps NUL units (as NUL bytes).
std::string TextToUtf8(std::u16string_view text);
