// EncodeList.h - encode list files ("Encoder Control List", extension "ecl"): a header line
// naming the product, then per job an "[item]" section (the parameter body with the encode-list
// keys), one "[pict]" section per picture setting and one "[file]" section per clip.
//
// The C API's NolSaveItems and NolLoadItems, and NolDoEncode's input and output lists, are
// built on these functions; the job list of the GUI program is reached through JobListRows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "JobItem.h"
#include "ParamText.h"

struct INolTrace;

// The texts of one row of the job list.
struct JobRowTexts {
    std::u16string title;   // the item's title
    std::u16string clips;   // the number of clips
    std::u16string frames;  // the frame count with thousands separators
    std::u16string length;  // "hh:mm:ss:ff" or "hh:mm:ss.mmm"
    std::u16string video;   // the video summary
    std::u16string audio;   // the audio summary
};

// The job list an encode list is written from or loaded into; every row carries its item.
class JobListRows {
  public:
    virtual int RowCount() = 0;
    // The item of a row; null when the row cannot be read.
    virtual JobItem* RowItem(int row) = 0;
    // Inserts a row at `row` that takes over `item`.
    virtual void InsertRow(int row, JobItem* item, const JobRowTexts& texts) = 0;
    // The file the list was opened from or saved to; empty while it has none.
    virtual std::u16string ListPath() { return {}; }

  protected:
    ~JobListRows() = default;
};

// What the encode list functions need of the application.
struct EncodeListContext {
    std::u16string product_title;  // named in the header line
    INolTrace* log = nullptr;      // warnings (which the application tracer also shows)
    bool tc_duration = false;      // lengths as timecodes
    // A new, empty source list for a loaded item (CNolSrcList); null when it cannot be made.
    std::function<INolClipList*()> new_source_list;
    // Row texts the model does not make itself: the frame count with thousands separators and
    // the two summaries (empty when not given).
    std::function<std::u16string(uint32_t frames)> frame_count_text;
    std::function<std::u16string(JobItem& item)> video_summary;
    std::function<std::u16string(JobItem& item)> audio_summary;
};

// The header line: "; <title> -- Encoder Control List".
std::string EncodeListHeader(const std::u16string& product_title);

// NolSaveItems: every readable row's item, in row order. False with a warning when the file
// cannot be created or written (an earlier file of that name is then left as it was).
bool SaveEncodeList(const std::string& path, JobListRows& rows, const EncodeListContext& ctx);
// What one list may hold: each item takes its full parameter record (about 740 KB) and each
// clip its chapter table (about 75 KB), so a list past these is refused, not loaded into
// gigabytes.
inline constexpr size_t kEncodeListMaxItems = 500;
inline constexpr size_t kEncodeListMaxClips = 2000;

// NolLoadItems: one new row per "[item]" after the existing rows. False with a warning when the
// file cannot be opened or is not an encode list of this product, when a source list cannot be
// made, and when the rows would be more items, or the list more clips, than the bounds above (the
// warning names the line; the whole items before it are added). A list with its header but no
// "[item]" line (one saved from an empty job list) gives true with nothing read, and a note in
// the log. A line whose value would not be kept as written (see ListLineFault) refuses the list:
// the warning names the line, its cause and the item, and no row is added.
bool LoadEncodeList(const std::string& path, JobListRows& rows, const EncodeListContext& ctx);
// NolDoEncode's output list: the one item.
bool WriteEclFile(const std::string& path, JobItem& item, const EncodeListContext& ctx);
// NolDoEncode's input list: every "[item]" read into the one item (later values win), clips
// passed over, picture settings read.
bool ReadEclForDoEncode(JobItem& item, const std::string& path, const EncodeListContext& ctx);

// The sections of one item: "[item]", then its picture settings (times refreshed first), then
// its clips.
void WriteEclItem(JobItem& item, FILE* f);
// Lines up to the next "[item]" or "[pict]" ("[file]" headers are passed over).
SectionKind SkipEclSection(FILE* f);
// Picture sections from entry 0 on, until an "[item]" or "[file]" header or the end; entries
// past the table are ignored with one warning.
SectionKind ReadEclPictSection(FILE* f, JobItem& item, INolTrace* log = nullptr);
// Clip sections: each clip that names a file is appended, up to `max_clips` in all; a clip past
// that ends the reading and sets *over_at to the file offset after its "[file]" header (else -1).
// With `fault`, the first line whose value is not kept as written (a path longer than its field,
// a number that does not fit) is noted there.
SectionKind ReadEclFileSection(FILE* f, std::vector<SourceClip>& clips, size_t max_clips = SIZE_MAX,
                               long* over_at = nullptr, ListLineFault* fault = nullptr);
// Makes the row texts of an item and inserts its row.
void InsertItemRow(JobListRows& rows, JobItem* item, int row, const EncodeListContext& ctx);
