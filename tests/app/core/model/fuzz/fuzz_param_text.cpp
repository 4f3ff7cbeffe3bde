// libFuzzer target: parameter text bodies read into a job item and a template record in both
// syntaxes (the first byte chooses), then written back.
#include <cstdint>
#include <cstdio>

#include "JobItem.h"
#include "ParamText.h"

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
    return 0;
}
