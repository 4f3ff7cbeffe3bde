// EncodePrep.h - turns a job item's edit-oriented state into the values the encoder reads from
// its parameters just before a run: the in and out time codes, the pulldown table for 24p
// sources coded as 60i, MPEG-1 pel-aspect codes, the audio bit rate, the display extension,
// chapters and the time codes of the per-picture settings.
#pragma once

#include <cstdint>
#include <memory>

#include "JobItem.h"

struct INolTrace;

namespace lumo {

// The 60i frame that film frame `film_frame` starts on with the 3:2 cadence offset `is_32`
// (0 or 1), and the field parity it starts with. Frames before 0 (negative) map by floor.
int64_t Map24pTo60i(int64_t film_frame, int is_32, int* parity = nullptr);

// The Layer II bit rate (kbit/s) of a bit-rate index 0..9 (0 for any other).
int AudioBitRateOfIndex(int index);

// Prepares `item` in place for a run (`log` receives the pulldown count, may be null). A 24p
// item coded as 60i leaves with ve_frate_idx at the 60i index; RestoreFrameRate undoes that.
void PrepareEncodeParams(JobItem& item, INolTrace* log = nullptr);

// ve_frate_idx 4 back to 1 and 5 back to 2 when the item was prepared for 24p coded as 60i.
void RestoreFrameRate(JobItem& item);

// The chapter time codes of the item's clips, at the output frame rate.
void ChaptersToFrames(JobItem& item);

// A prepared copy of `item` that shares its source list, for callers outside a run (reports):
// the item itself is left as it is, so preparing it again later gives the same result.
std::unique_ptr<JobItem> PreparedCopy(const JobItem& item, INolTrace* log = nullptr);

}  // namespace lumo
