// libFuzzer target: parameter text bodies read into a job item and a template record in both
// syntaxes (the first byte chooses), then written back. A text the import check passes is also
// imported as the template dialog does (into a fresh item), exported, and the export imported
// and exported again: the export must pass the check and the second export equal the first.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "JobItem.h"
#include "ParamText.h"

namespace {

// The body of `text` read into a default item, written in the same syntax.
std::string ImportExport(JobItem& item, std::string_view text, bool comma) {
    item.SetDefaults();
    std::string copy(text);
    FILE* f = fmemopen(copy.data(), copy.size() ? copy.size() : 1, "rb");
    if (!f) std::abort();
    if (copy.empty()) std::fgetc(f);
    if (comma)
        ReadCsvItem(item, f);
    else
        ReadEclItem(item, f);
    std::fclose(f);
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    if (!out) std::abort();
    if (comma)
        WriteItemCsv(item, out);
    else
        WriteItemText(item, out);
    std::fclose(out);
    std::string written(buf, len);
    std::free(buf);
    return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool comma = data[0] & 1;
    FILE* f = fmemopen(const_cast<uint8_t*>(data + 1), size - 1 ? size - 1 : 1, "rb");
    if (!f) return 0;
    if (size == 1) std::fgetc(f);  // an empty body
    // One item for every input (a fresh 670 KB record each time would dominate the run).
    static JobItem* const item = new JobItem;
    item->SetDefaults();
    SectionKind end = comma ? ReadCsvItem(*item, f) : ReadEclItem(*item, f);
    // The rest of the file as further bodies, as the encode list reader goes on.
    while (end != SectionKind::End) end = ReadEclItem(*item, f);
    std::rewind(f);
    TemplateParams tmpl;
    tmpl.SetDefaults();
    if (comma)
        ReadTemplateCsv(tmpl, f);
    else
        ReadTemplateText(tmpl, f);
    std::fclose(f);

    FILE* out = std::fopen("/dev/null", "wb");
    if (out) {
        WriteItemText(*item, out);
        WriteItemCsv(*item, out);
        std::fclose(out);
    }

    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    const TextSyntax syntax = comma ? TextSyntax::Comma : TextSyntax::Equals;
    if (!CheckParamText(body, syntax, true)) {
        const std::string first = ImportExport(*item, body, comma);
        if (CheckParamText(first, syntax, true)) std::abort();  // an export the import refuses
        if (ImportExport(*item, first, comma) != first) std::abort();  // not a fixed point
    }
    return 0;
}
