// libFuzzer target: encode lists loaded into a job list (items with source lists), written
// again, and read as NolDoEncode's input list.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "EncodeList.h"
#include "scratch.h"

namespace {

class ClipList final : public INolClipList {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    std::vector<SourceClip>& Clips() override { return clips_; }

  private:
    std::atomic<ULONG> refs_{1};
    std::vector<SourceClip> clips_;
};

class Rows final : public JobListRows {
  public:
    std::vector<std::unique_ptr<JobItem>> items;
    int RowCount() override { return int(items.size()); }
    JobItem* RowItem(int row) override { return items[size_t(row)].get(); }
    void InsertRow(int row, JobItem* item, const JobRowTexts&) override {
        items.insert(items.begin() + row, std::unique_ptr<JobItem>(item));
    }
};

std::string ScratchPath(const char* name) {
    static const std::filesystem::path parent =
        access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::filesystem::temp_directory_path();
    return (nol_test::ProcessScratchFolder("nol-fuzz-ecl", parent) / name).string();
}

}  // namespace

// Freed job items go back to the allocator soon: with the default quarantine every item of
// every input would touch fresh pages, and page faults would be most of the run.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every "[item]" makes a job item of 670 KB: inputs with many of them only measure memory.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    int items = 0;
    for (size_t at = text.find("[item]"); at != text.npos; at = text.find("[item]", at + 1))
        if (++items > 4) return 0;

    static const std::string in = ScratchPath("in.ecl");
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    EncodeListContext ctx;
    ctx.product_title = u"Veltrane Encoder Lumo";
    ctx.new_source_list = [] { return static_cast<INolClipList*>(new ClipList); };
    Rows rows;
    if (LoadEncodeList(in, rows, ctx)) {
        // Written back without the file's sync (SaveEncodeList writes the same sections).
        if (FILE* out = std::fopen("/dev/null", "wb")) {
            for (auto& item : rows.items) WriteEclItem(*item, out);
            std::fclose(out);
        }
    }

    static JobItem* const item = new JobItem;
    item->SetDefaults();
    ReadEclForDoEncode(*item, in, ctx);
    return 0;
}
