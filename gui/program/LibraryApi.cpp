/*
 * Forwards the program's calls on items, lists, dialogs and the log to the Nol library's C
 * functions, and turns what they give back into C++ values. Text comes back through fixed buffers
 * or pointers and leaves as owned strings, with a failed call mostly read as an empty string or
 * list. Some calls work as pairs: CheckRefusals reads the messages of the check that CheckOutputs
 * ran, and HoldLog is followed by SettleLog once a batch's files are known. Settings and the log
 * object come from the shared global `nol`.
 */
#include "LibraryApi.h"

#include "TemplateStore.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace nolw {

namespace {

// A null pointer becomes an empty string, since building a std::u16string from null is undefined.
std::u16string Text(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// Stops at the first null or after N characters, so an array filled to its last element without a
// terminator is not read past its end.
template <size_t N>
std::u16string Field(const char16_t (&field)[N]) {
    size_t n = 0;
    while (n < N && field[n]) ++n;
    return std::u16string(field, n);
}

}  // namespace

NolItem LibraryApi::CreateItem(HWND parent, const std::u16string& path) {
    return NolCreateItem(parent, path.c_str());
}

std::u16string LibraryApi::ItemRefusal() {
    char16_t text[1024];
    return NolGetItemRefusal(text, 1024) ? std::u16string(text) : std::u16string();
}
void LibraryApi::CloseItem(NolItem item) { NolCloseItem(item); }
NolItem LibraryApi::CopyItem(NolItem item) {
    NolItem copy = nullptr;
    return NolCopyItem(&copy, item) ? copy : nullptr;
}
std::u16string LibraryApi::Title(NolItem item) { return Text(NolGetItemTitle(item)); }
int LibraryApi::ClipCount(NolItem item) { return NolGetItemCount(item); }
uint32_t LibraryApi::VideoLength(NolItem item, TimeCode& tc, uint32_t& msec) {
    // The library writes through a ULONG pointer, so a local takes the value and is then narrowed
    // into the caller's uint32_t.
    ULONG ms = 0;
    const ULONG frames = NolGetItemVideoLength(item, &tc, &ms);
    msec = uint32_t(ms);
    return uint32_t(frames);
}
std::u16string LibraryApi::VideoSummary(NolItem item) {
    char16_t buf[129] = {};
    return NolGetItemVideoSummary(item, buf, 129) ? Field(buf) : std::u16string();
}
std::u16string LibraryApi::AudioSummary(NolItem item) {
    char16_t buf[129] = {};
    return NolGetItemAudioSummary(item, buf, 129) ? Field(buf) : std::u16string();
}
bool LibraryApi::LoadItems(JobListRows& list, const std::u16string& path) {
    return NolLoadItems(&list, path.c_str());
}
bool LibraryApi::SaveItems(JobListRows& list, const std::u16string& path) {
    return NolSaveItems(&list, path.c_str());
}
void LibraryApi::ShowList(JobListRows* list, bool shown) { NolShowList(list, shown); }
bool LibraryApi::AgreeToSave(HWND owner, const std::u16string& path, JobListRows* list) {
    // Save As's own dialog asked before a file is replaced.
    return NolAgreeToSave(owner, path.c_str(), u"the encode list", list, TRUE);
}
bool LibraryApi::Setting(HWND parent, NolItem item) { return NolSetting(parent, item); }
bool LibraryApi::Encode(HWND parent, NolItem item) { return NolEncode(parent, item); }
std::u16string LibraryApi::RunFindings() {
    std::u16string text(4096, u'\0');
    if (!NolGetRunFindings(text.data(), int(text.size()))) return {};
    // Cuts the string at the terminator; otherwise it would keep all 4096 characters, nulls
    // included.
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    return text;
}
std::vector<bool> LibraryApi::CheckOutputs(const std::vector<NolItem>& items,
                                           const std::u16string& list_file) {
    // std::vector<bool> packs its elements and has no data(), so the library fills a BOOL array.
    // Flag i belongs to items[i]; an empty list skips the call and gives an empty result.
    std::vector<BOOL> refused(items.size(), FALSE);
    if (!items.empty())
        NolCheckOutputs(items.data(), int(items.size()), list_file.c_str(), refused.data());
    return std::vector<bool>(refused.begin(), refused.end());
}
std::vector<std::string> LibraryApi::CheckRefusals() {
    std::vector<std::string> said;
    std::string text(4096, '\0');
    // Asks for index 0, 1, 2 and so on until the library returns false: two refusals take three
    // calls. The buffer is reused, so each message is copied only up to its terminator.
    for (int i = 0; NolGetOutputRefusal(i, text.data(), int(text.size())); ++i)
        said.emplace_back(text.c_str());
    return said;
}
void LibraryApi::SettleLog(const std::vector<NolItem>& items, const std::u16string& list_file,
                           const std::vector<std::u16string>& named) {
    // These pointers borrow the strings in `named`, which must stay unchanged until the call below
    // returns.
    std::vector<const char16_t*> names;
    for (const std::u16string& name : named) names.push_back(name.c_str());
    NolSettleLogNaming(items.data(), int(items.size()), list_file.c_str(), names.data(),
                       int(names.size()));
}
void LibraryApi::HoldLog() { NolHoldLog(); }
bool LibraryApi::EditList(HWND parent, NolItem item) { return NolEditList(parent, item); }
void LibraryApi::ShowProperty(HWND parent, NolItem item) { NolShowProperty(parent, item); }
bool LibraryApi::Playback(HWND parent, NolItem item) { return NolPlayback(parent, item); }
void LibraryApi::FinishedEncoding(HWND frame) { NolFinishedEncoding(frame); }
bool LibraryApi::ChooseVideoFile(HWND parent, std::u16string& path) {
    char16_t buf[4096] = {};
    // A cancelled dialog leaves `path` as the caller had it.
    if (!GetVideoFileName(parent, buf, 4096)) return false;
    path = Field(buf);
    return !path.empty();
}
std::u16string LibraryApi::FrameCountText(uint32_t frames) {
    char16_t buf[32] = {};
    n2s_s(buf, frames, 32);
    return Field(buf);
}
std::u16string LibraryApi::ListExtension() { return Field(nol.ecl_ext); }
std::u16string LibraryApi::ProductTitle() { return Field(nol.version.name); }
bool LibraryApi::TimecodeDurations() { return nol.tc_duration; }

// A REG_SZ value named after the kind under the product key, as the library keeps its own
// dialogs' folders; a folder of MAX_PATH characters or more is neither used nor stored.
std::u16string LibraryApi::LastFolder(const char* kind) {
    std::string value;
    if (RegGetString(HKEY_CURRENT_USER, kLumoRegistryKey, kind, &value) != ERROR_SUCCESS) return {};
    std::u16string folder = Utf8ToUtf16(value);
    // The length is counted in UTF-16 units after conversion; with MAX_PATH at 260, a folder of
    // 259 is used and one of 260 reads as none.
    if (folder.size() >= MAX_PATH) folder.clear();
    return folder;
}
void LibraryApi::RememberFolder(const char* kind, const std::u16string& folder) {
    // An unchanged folder is not written again. An empty one clears a usable stored folder, but
    // changes nothing when LastFolder already reads as empty.
    if (folder.size() >= MAX_PATH || folder == LastFolder(kind)) return;
    RegSetString(HKEY_CURRENT_USER, kLumoRegistryKey, kind, Utf16ToUtf8(folder));
}

void LogLine(int level, const std::string& text) {
    // Without a log object the line is dropped before anything is allocated.
    if (!nol.log) return;
    BSTR line = SysAllocStringUtf8(text);
    nol.log->Trace(level, line);
    // The string is this function's own and lives just for the Trace call.
    SysFreeString(line);
}

}  // namespace nolw
