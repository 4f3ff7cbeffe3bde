// Cadence.cpp - pulldown phase list conversion.
#include "Cadence.h"

#include <cstdio>

#include "JobItem.h"
#include "NolInterfaces.h"
#include "TraceText.h"

void SetCadence(JobItem& item, INolTrace* log) {
    if (item.ve_i32_cnt == 0) {
        item.ve_i32[0].tc = item.xe_TCi;
        item.ve_i32[0].field_idx = 0;
        item.ve_i32[1].tc = TimeCode{};
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "SetCadence: Pulldown phases: %d", item.ve_i32_cnt);
    TraceLine(log, 2, text);
    // Stored frame numbers are relative to this base, so it is added before the conversion and
    // GetCadence takes it off again: with a base of 100, f1 = 10 is converted as frame 110.
    const int32_t base = RefFrameOffset(item);
    const int count =
        item.ve_i32_cnt < I32_STATE_TABLE_SIZE ? item.ve_i32_cnt : I32_STATE_TABLE_SIZE;
    for (int i = 0; i < count; ++i)
        item.ve_i32[i].tc =
            TimeCodeFromWord(item.cur_conv->FramesToTimeCode(uint32_t(item.ve_i32[i].f1 + base)));
    // A full table has no entry left for a terminator; GetCadence then stops at the table size.
    if (count < I32_STATE_TABLE_SIZE) item.ve_i32[count].tc = TimeCode{};
}

void GetCadence(JobItem& item, INolTrace* log) {
    const int32_t base = RefFrameOffset(item);
    int count = 0;
    // The size test comes first, so a full table is never read past its end. A zero timecode ends
    // the list even when entries after it are filled.
    while (count < I32_STATE_TABLE_SIZE && !TimeCodeIsZero(item.ve_i32[count].tc)) {
        I32State& e = item.ve_i32[count];
        e.f1 = item.cur_conv->TimeCodeToFrames(TimeCodeToWord(e.tc)) - base;
        ++count;
    }
    item.ve_i32_cnt = count;
    item.ve_i32.Trim();
    char text[64];
    std::snprintf(text, sizeof text, "GetCadence: Pulldown phases: %d", count);
    TraceLine(log, 2, text);
}
