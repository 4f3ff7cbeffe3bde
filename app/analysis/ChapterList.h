// ChapterList.h - the rows of an item's chapter list window: read from the clips' chapter
// tables, registered at timecodes, deleted, replaced from a list file, and stored back into the
// clips on apply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ChapterFile.h"
#include "JobItem.h"

// The clip holding an item time and the time inside that clip's source, by the source list's
// rule (a time within 2,000 ticks of a clip's end belongs to the next clip); false past the end.
bool FindClipAt(const std::vector<SourceClip>& clips, uint64_t item_time, int& index,
                uint64_t& clip_time);

class ChapterList {
  public:
    // Over the item's clips (their offsets brought up to date) and converter.
    explicit ChapterList(JobItem& item);

    const std::vector<ChapterRow>& rows() const { return rows_; }
    uint64_t first_in() const { return first_in_; }
    int64_t ref_offset() const { return ref_; }
    uint64_t total_duration() const { return total_; }
    // Item frame n carries the timecode of converter frame n + frame_offset().
    int32_t frame_offset() const { return frame_offset_; }

    // The label of a list time through the item's converter.
    uint32_t LabelOf(uint64_t list_time) const;
    // Whether a timecode lies within the item (by frame, or by time for rate-converted items).
    bool Accepts(uint32_t tc) const;

    // Rows from the clips' chapters within their in and out points, in clip order.
    void LoadFromClips();
    // At an existing list time the description changes; else a row is inserted in time order.
    // Returns the row registered, or -1 (nothing changed) before the item's first frame.
    int Register(uint32_t tc, const std::u16string& description);
    // Deletes a row; returns the row to select next (the same index, or the one before when
    // the last row went), -1 when the list is empty or the index is not a row.
    int Delete(int index);
    // The rows of a list file that was read whole.
    void ReplaceRows(std::vector<ChapterRow> rows) { rows_ = std::move(rows); }

    struct Stored {
        int stored = 0;    // rows written into the clips' tables
        int skipped = 0;   // rows outside the item, or at its very first frame
        int left_out = 0;  // rows past the first 1,024
    };
    // Every clip's chapter table from the first 1,024 rows.
    Stored Apply();

  private:
    JobItem& item_;
    std::vector<ChapterRow> rows_;
    uint64_t first_in_ = 0, total_ = 0;
    int64_t ref_ = 0;
    int32_t frame_offset_ = 0;
    uint32_t frame_count_ = 0;
};
