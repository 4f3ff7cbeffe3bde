// What fuzz_param_text asks of every input, shared with the job model's tests (which replay the
// kept findings through it): parameter text bodies read into a job item and a template record
// in both syntaxes (the first byte chooses: odd for key,value, even for key=value), then
// written back. A text the import check passes is also imported as the template dialog does
// (into a fresh item), exported, and the export imported and exported again: the export must
// pass the check and the second export equal the first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "JobItem.h"
#include "ParamText.h"
#include "TextFile.h"

namespace param_text_fuzz {

// The body of `text` read into a default item, written in the same syntax; *dropped: the
// writer refused a line (it held a line break).
inline std::string ImportExport(JobItem& item, std::string_view text, bool comma, bool* dropped) {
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
    *dropped = !TakeLineFault(out).empty();
    std::fclose(out);
    std::string written(buf, len);
    std::free(buf);
    return written;
}

// The broken promise for one input ("" when every one holds).
inline std::string RoundTripFault(const uint8_t* data, size_t size) {
    if (size == 0) return "";
    const bool comma = data[0] & 1;
    FILE* f = fmemopen(const_cast<uint8_t*>(data + 1), size - 1 ? size - 1 : 1, "rb");
    if (!f) return "";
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
        TakeLineFault(out);  // (a line the lenient reader took may hold a line break)
        std::fclose(out);
    }

    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    const TextSyntax syntax = comma ? TextSyntax::Comma : TextSyntax::Equals;
    if (!CheckParamText(body, syntax, true)) {
        bool dropped = false;
        const std::string first = ImportExport(*item, body, comma, &dropped);
        if (dropped) return "an export that drops a line the check passed";
        if (const auto fault = CheckParamText(first, syntax, true))
            return "an export the import refuses (line " + std::to_string(fault->line) + ": " +
                   fault->reason + ")";
        if (ImportExport(*item, first, comma, &dropped) != first || dropped)
            return "not a fixed point";
    }
    return "";
}

}  // namespace param_text_fuzz
