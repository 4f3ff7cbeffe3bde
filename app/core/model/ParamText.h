// ParamText.h - parameter text bodies: the lines of one key and one value that make a parameter
// file (".txt", ".csv") and the "[item]" section of an encode list, for a job item or a
// template record.
//
// Two syntaxes: key=value (read with blanks or tabs around "="), and key,value for files whose
// name ends in ".csv". A key matches only when it starts the line (after blanks) and is followed
// by blanks or its separator. Unknown and malformed lines are ignored; numbers that do not fit
// in 32 bits are ignored, not wrapped.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

struct INolTrace;
struct JobItem;
struct TemplateParams;

// What ended a body: a section header or the end of the file.
enum class SectionKind { End, Item, File, Pict };

enum class TextSyntax { Equals, Comma };

// The comma syntax when the text from the last "." of the path on is exactly ".csv".
TextSyntax SyntaxOfPath(std::string_view path);

// The body of an item, from title to the last matrix row.
void WriteItemText(const JobItem& item, FILE* f);
void WriteItemCsv(const JobItem& item, FILE* f);

// The first line of a list whose value would not be kept as written: a number that does not fit
// its field or lies outside what the encoder takes, a path longer than its field. `at` is the
// file offset after that line (-1: none found).
struct ListLineFault {
    long at = -1;
    std::string reason;
    explicit operator bool() const { return at >= 0; }
    void Set(FILE* f, std::string why) {
        if (at >= 0) return;
        at = std::ftell(f);
        reason = std::move(why);
    }
};

// Read lines into the record until a section header or the end of the file. ReadEclItem also
// takes the encode-list keys (rectangles, output and information-file names, pulldown entries
// and saved positions) and first empties the pulldown list; ReadCsvItem takes the rectangles and
// names but not the two lists. Entries past the item's tables are ignored with one warning to
// `log` (which may be null). With `fault`, ReadEclItem also notes the first line whose value is
// not kept as written (the line is then not stored) and reads on to the next section.
SectionKind ReadEclItem(JobItem& item, FILE* f, INolTrace* log = nullptr,
                        ListLineFault* fault = nullptr);
SectionKind ReadCsvItem(JobItem& item, FILE* f, INolTrace* log = nullptr);
SectionKind ReadTemplateText(TemplateParams& tmpl, FILE* f);
SectionKind ReadTemplateCsv(TemplateParams& tmpl, FILE* f);

// The first fault of a parameter text that an import should refuse, from its raw bytes up to the
// first section header: a line of malformed UTF-8 or with a NUL byte, a line longer than a line
// piece, a known key whose value does not fit its field (numbers of 32 bits, matrix rows of
// eight byte values), a matrix row outside 0-7, or no known key at all (line 0). Unknown keys
// are not faults. The reader itself stays lenient; this is the check an import runs first.
struct ParamTextFault {
    int line = 0;  // 1-based; 0: the text as a whole
    std::string reason;
};
std::optional<ParamTextFault> CheckParamText(std::string_view bytes, TextSyntax syntax,
                                             bool item_names);

// Reads a parameter file into a template record by the syntax of its name: 0, or -1 when the
// file cannot be opened.
int LoadTemplateFile(TemplateParams& tmpl, const std::string& path);
