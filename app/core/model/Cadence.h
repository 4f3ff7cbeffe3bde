// Cadence.h - the item's pulldown phase list between item frame numbers (kept by the item and
// edited by the pulldown window) and timecodes (what the encoder server takes and writes back).
#pragma once

struct INolTrace;
struct JobItem;

// Each entry's tc from its frame number, the entry after the last terminated; an item without
// phases gets one entry at its in-point xe_TCi. Traces the count at level 2 through `log`.
void SetCadence(JobItem& item, INolTrace* log);
// Each entry's frame number from its tc, up to the first zero tc; sets ve_i32_cnt.
void GetCadence(JobItem& item, INolTrace* log);
