// The job item functions behind the C API: items made from a source file, deep copies, the
// output names, the one-line summaries, and the source lists the items own.
#pragma once

#include <string>

#include "EncodeList.h"
#include "JobItem.h"
#include "NolLumo.h"

namespace lumo {

inline JobItem* ItemOf(NolItem handle) { return reinterpret_cast<JobItem*>(handle); }
inline NolItem HandleOf(JobItem* item) { return reinterpret_cast<NolItem>(item); }

// A new, empty source list (CNolSrcList, created in-process by its class identifier); null when
// it cannot be made. The caller owns the reference.
INolClipList* NewSourceList();

// Picture size, rectangles and display-extension fields from a clip's VideoInfo.
void FillItemFromVideoInfo(JobItem& item, const VideoInfo& info);
// The output names of an item made from `source` (the output folder option of `app` decides
// the base; a folder text that names no folder is replaced by the current folder in memory).
// False with *error naming the path and its length when a name does not fit its field.
bool SetOutputNames(JobItem& item, CNol& app, const std::u16string& source, std::string* error);

// The one-line summaries (written within `size` characters, always terminated). The audio
// summary of an item whose audio goes into the multiplex sets its ae_exec_mode to 0.
void FormatVideoSummary(const JobItem& item, char16_t* buf, size_t size);
void FormatAudioSummary(JobItem& item, char16_t* buf, size_t size);

// What encode lists need of the application: titles, tracer, source lists and summaries.
EncodeListContext MakeListContext();

}  // namespace lumo
