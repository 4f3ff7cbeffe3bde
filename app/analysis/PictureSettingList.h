// PictureSettingList.h - the list of picture settings of an item's picture settings window:
// the base setting at the item's first timecode and further settings, each starting at a
// timecode and holding until the next. Rows stand in ascending order of their packed timecode;
// each row's start is also kept as a list time (ticks from the first clip's source-time origin)
// in its setting's reserved bytes, as the item's table keeps it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "JobItem.h"
#include "PictureListFile.h"

struct PictureSettingRow {
    Pict pict{};  // tc: the start; reserved bytes: its list time
    std::u16string caption;
    uint32_t tc() const { return TimeCodeToWord(pict.tc); }
};

class PictureSettingList {
  public:
    // Rows from the item: pic0 at xe_TCi, then every used entry of its table (their timecodes
    // recomputed from their list times, in the item as well).
    explicit PictureSettingList(JobItem& item);

    const std::vector<PictureSettingRow>& rows() const { return rows_; }
    uint64_t ListTimeOf(uint32_t tc) const;

    // The row in force at a timecode, -1 before row 0.
    int RowInForce(uint32_t tc) const;

    // Sets p from `from` (to `to` when the range is on and to > from): a single point replaces
    // the row at that timecode or adds one; a range also brings back, at `to`, the setting in
    // force before `from` and removes the rows between. Returns the row holding p, or -1 when
    // `from` lies before the item's first timecode (nothing changes).
    int Set(const Pict& p, const std::u16string& caption, uint32_t from, bool range_on,
            uint32_t to);

    // Deletes a row other than row 0; returns the row to select next, -1 when nothing was
    // deleted.
    int Delete(int index);
    void DeleteAll();

    // Merges rows read from a picture list file: a timecode before the item's first is raised
    // to it; a row at the same timecode is replaced, others are inserted in order.
    void Merge(const std::vector<PictureRow>& file_rows);

    struct Stored {
        int stored = 0;    // rows written (row 0 included)
        int left_out = 0;  // rows past what the item's table holds
    };
    // pic0 and its name from row 0, the table from the next 1,024 rows (end-marked when
    // shorter).
    Stored Apply();

  private:
    int Insert(PictureSettingRow row);  // in order, after rows of the same or a lower timecode
    void Place(PictureSettingRow& row, const Pict& pict, const std::u16string& caption,
               uint32_t tc);

    JobItem& item_;
    std::vector<PictureSettingRow> rows_;
    int64_t ref_ = 0;
    uint64_t first_in_ = 0;
};
