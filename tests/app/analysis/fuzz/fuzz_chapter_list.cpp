// libFuzzer target: chapter list files read into an item of any frame rate (the first byte
// chooses it), then written again. Rows stay within their limits whatever the file holds.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "ChapterFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static std::unique_ptr<JobItem> item = std::make_unique<JobItem>();
    item->ve_frate_idx = 1 + data[0] % 5;
    item->xe_drop_frame = (data[0] >> 3) & 1;
    item->xe_ref_tc = TimeCode{0, 0, 0, static_cast<unsigned char>(data[0] >> 4)};
    SelectTimeConverter(*item);
    ChapterFileContents contents;
    FileProblem problem;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (!ParseChapterFile(bytes, *item, contents, problem)) {
        if (!contents.rows.empty() || problem.text.empty()) std::abort();
        return 0;
    }
    if (contents.rows.size() > size_t(kChapterRowsMax)) std::abort();
    for (const ChapterRow& row : contents.rows) {
        if (row.description.size() > kChapterDescriptionUnits) std::abort();
    }
    ChapterFileLines(*item, contents.rows, ChapterFileForm::Tab);
    ChapterFileLines(*item, contents.rows, ChapterFileForm::Comma);
    return 0;
}
