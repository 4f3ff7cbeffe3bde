// ViewerToolWindow.cpp - the viewer side shared by the chapter list and the picture settings.
#include "ViewerToolWindow.h"

#include <algorithm>

#include "TemplateStore.h"
#include "ToolViewer.h"
#include "platform/registry.h"

namespace analysis {

// Binds a reference to the context's item, so that pointer must be non-null and the item must
// outlive the window; the viewer may be null.
ViewerToolWindow::ViewerToolWindow(std::u16string caption, const ToolContext& context)
    : nolui::DialogModel(std::move(caption)), context_(context), item_(*context.item) {}

std::optional<uint32_t> ViewerToolWindow::StoredValue(const std::string& name) {
    DWORD value = 0;
    // Every read failure gives nullopt, which keeps a stored 0 distinct from no value.
    if (RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, name.c_str(), &value) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// A negative value wraps when stored: -1 reads back through StoredValue as 4294967295.
void ViewerToolWindow::StoreValue(const std::string& name, int value) {
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, name.c_str(), DWORD(value));
}

void ViewerToolWindow::Activated() {
    if (!context_.viewer || current_ < 0) return;
    if (item_.ve_rate_conv)
        context_.viewer->ShowTime(shown_time_, current_);
    else
        context_.viewer->ShowFrame(current_);
}

void ViewerToolWindow::ShowListTime(uint64_t t, const ChapterList& axis) {
    // Raising t to first_in first keeps the unsigned subtraction from wrapping: with first_in 900,
    // t 1000 gives 100 and t 500 gives 0.
    const uint64_t from_first = std::max(t, axis.first_in()) - axis.first_in();
    current_ = int(std::min<uint64_t>(item_.cur_conv->TimeToFrames(from_first), INT32_MAX));
    shown_time_ = from_first;
    if (context_.viewer) context_.viewer->ShowTime(from_first, current_);
}

void ViewerToolWindow::ShowItemFrame(int64_t n) {
    // Clamping at 0 keeps a negative request from looking like -1, which makes Activated do
    // nothing.
    current_ = int(std::clamp<int64_t>(n, 0, INT32_MAX));
    if (context_.viewer) context_.viewer->ShowFrame(current_);
}

}  // namespace analysis
