// The user-interface ports and their headless implementations.
#include "platform/ui/ports.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/text.h"

namespace nolui {
namespace {

// A box on a machine without a display: one line on standard error, the default button taken.
class HeadlessBoxes final : public BoxPort {
  public:
    int Show(const BoxRequest& r) override { return AnswerWithoutPerson(r); }
};

}  // namespace

// An empty caption reads as "Error", so the text "Disk full" alone becomes "Error: Disk full".
std::string BoxLine(const BoxRequest& r) {
    const std::string caption = r.caption.empty() ? "Error" : Utf16ToUtf8(r.caption);
    return caption + ": " + Utf16ToUtf8(r.text);
}

int AnswerWithoutPerson(const BoxRequest& r) {
    {
        const std::string line = BoxLine(r) + "\n";
        {
            // Shared by all callers, so lines from boxes shown on different threads do not mix.
            static std::mutex m;
            std::lock_guard<std::mutex> g(m);
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
        }
    }
    // The mask drops the icon and other flags: MB_YESNO with MB_ICONQUESTION still gives IDYES.
    // Types not named here, MB_OKCANCEL among them, give IDOK.
    const UINT type = r.style & MB_TYPEMASK;
    return type == MB_YESNO ? IDYES : type == MB_YESNOCANCEL ? IDCANCEL : IDOK;
}

namespace {

class HeadlessFileDialogs final : public FileDialogPort {
  public:
    // Answers with a default result at once, whatever the request asks for.
    OpenFileResult OpenFile(const OpenFileRequest&) override { return {}; }
};

HeadlessBoxes g_headless_boxes;
HeadlessFileDialogs g_headless_files;
// Null means that the headless port answers. The pointer is not owned, so a port must outlive its
// time here.
std::atomic<BoxPort*> g_boxes{nullptr};
std::atomic<FileDialogPort*> g_files{nullptr};

}  // namespace

BoxPort* SetBoxPort(BoxPort* port) { return g_boxes.exchange(port, std::memory_order_acq_rel); }

FileDialogPort* SetFileDialogPort(FileDialogPort* port) {
    return g_files.exchange(port, std::memory_order_acq_rel);
}

BoxPort& Boxes() {
    BoxPort* p = g_boxes.load(std::memory_order_acquire);
    return p ? *p : g_headless_boxes;
}

FileDialogPort& FileDialogs() {
    FileDialogPort* p = g_files.load(std::memory_order_acquire);
    return p ? *p : g_headless_files;
}

// The views are copied into strings the request owns, so it does not lean on the caller's buffers
// while the box is shown.
int MessageBox(HWND owner, std::u16string_view text, std::u16string_view caption, UINT style) {
    BoxRequest r;
    r.owner = owner;
    r.text = std::u16string(text);
    r.caption = std::u16string(caption);
    r.style = style;
    return Boxes().Show(r);
}

HWND GetActiveWindow() { return Boxes().ActiveWindow(); }

}  // namespace nolui
