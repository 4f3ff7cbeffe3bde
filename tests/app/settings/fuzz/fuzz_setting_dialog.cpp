// libFuzzer target: a parameter file imported through the template setting dialog ("Load..."),
// the dialog's controls loaded from the item and written back by OK, the item exported
// ("Save..."), and the export imported and exported again by a second dialog. A refused file
// must leave the item as it was; an export must be imported without a message, and the second
// export must equal the first. The first byte chooses the file's syntax (odd: ".csv").
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "JobItem.h"
#include "ParamText.h"
#include "SettingDialog.h"
#include "platform/text.h"
#include "platform/ui/ports.h"
#include "scratch.h"

namespace {

const settings::OutputExtensions kExt{u"m2v", u"m2p", u"m1v", u"m1p", u"svc",
                                      u"vcd", u"mpa", u"vaf", u"i32"};

// Every file dialog chooses `path`, keeping the template name it was given.
class Ports final : public settings::SettingPorts {
  public:
    std::string path;
    nolui::OpenFileResult ChooseFile(const Browse& request) override {
        nolui::OpenFileResult r;
        r.chosen = true;
        r.path = Utf8ToUtf16(path);
        r.file_offset = r.path.rfind(u'/') + 1;
        r.filter_index = 1;
        r.extra = request.extra;
        return r;
    }
};

class Boxes final : public nolui::BoxPort {
  public:
    int Show(const nolui::BoxRequest&) override {
        ++shown;
        return IDOK;
    }
    int shown = 0;
};

std::string Dump(const JobItem& item) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    if (!out) std::abort();
    WriteItemText(item, out);
    std::fclose(out);
    std::string text(buf, len);
    std::free(buf);
    return text;
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string& Folder() {
    static const std::string folder = [] {
        return nol_test::ProcessScratchFolder("nol-fuzz-setting").string();
    }();
    return folder;
}

// Imports `path` into the item through a template dialog, then OK; the export, when asked for,
// goes to `export_path`. Returns the number of messages shown.
int Run(JobItem& item, const std::string& path, const std::string& export_path) {
    Ports ports;
    Boxes boxes;
    nolui::BoxPort* before = nolui::SetBoxPort(&boxes);
    {
        settings::Csetting2 dialog(item, ports, kExt);
        dialog.Begin(nullptr);
        ports.path = path;
        dialog.Click(1126);
        if (boxes.shown == 0 && !export_path.empty()) {
            dialog.Click(IDOK);
            // A second dialog on the result exports it, as a person would after reopening.
            settings::Csetting2 again(item, ports, kExt);
            again.Begin(nullptr);
            ports.path = export_path;
            again.Click(1127);
        }
    }
    nolui::SetBoxPort(before);
    return boxes.shown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* ext = data[0] & 1 ? ".csv" : ".txt";
    const std::string input = Folder() + "/in" + ext;
    const std::string first = Folder() + "/first" + ext;
    const std::string second = Folder() + "/second" + ext;
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    }
    std::filesystem::remove(first);
    std::filesystem::remove(second);

    static JobItem* const item = new JobItem;
    item->SetDefaults();
    const std::string before = Dump(*item);
    if (Run(*item, input, first) > 0) {
        if (Dump(*item) != before) std::abort();  // a refused file changed the item
        return 0;
    }
    const std::string exported = Read(first);
    if (exported.empty()) std::abort();  // the export failed
    item->SetDefaults();
    if (Run(*item, first, second) > 0) std::abort();  // our own export refused
    if (Read(second) != exported) std::abort();       // not a fixed point
    return 0;
}
