// libFuzzer target: the job list program's command-line parser. The input is the argument
// list, arguments separated by NUL bytes; the working folder is fixed. Besides crashes it
// checks what every parse promises: full paths only, nothing after the usage text, the delay
// within its bound.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"
#include "platform/text.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

class Target final : public nolw::CommandLineTarget {
  public:
    bool usage_written = false;
    void AddFile(const std::u16string& path) override { Path(path); }
    bool LoadList(const std::u16string& path) override {
        Path(path);
        return path.size() % 2 == 0;
    }
    bool FindTemplate(const std::u16string&) override {
        Check(!usage_written);
        return true;
    }
    void SetVerbose() override { Check(!usage_written); }
    bool IsExistingNonFolder(const std::u16string& path) override { return path.size() % 3 == 0; }
    void WriteUsage(std::string_view text) override {
        Check(!usage_written && text == nolw::UsageText());
        usage_written = true;
    }
    void RefuseName(const std::u16string&, const std::string& why) override {
        Check(!usage_written && !why.empty());
    }

  private:
    void Path(const std::u16string& path) {
        Check(!usage_written);
        Check(!path.empty() && path[0] == u'/');
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::u16string> args{u"nolw"};
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\0') {
            args.push_back(Utf8ToUtf16(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    Target target;
    const nolw::CommandLineResult r = nolw::ParseCommandLine(args, u"/work/dir", target);
    Check(r.usage == target.usage_written);
    if (r.usage) Check(r.PostedCommand() == 0 && !r.watch && !r.wait_ms);
    if (r.wait_ms) Check(*r.wait_ms <= nolw::kMaxWaitSeconds * 1000);
    if (r.watch) Check(!r.watch->empty() && (*r.watch)[0] == u'/');
    return 0;
}
