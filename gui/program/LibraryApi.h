// The job list's needs of the application library, forwarded to its C API (NolLumo.h).
#pragma once

#include "JobList.h"

namespace nolw {

// Has no data members of its own. Program keeps the ItemApi it is given by reference and does not
// own it, so an instance passed there must outlive the Program.
class LibraryApi final : public ItemApi {
  public:
    NolItem CreateItem(HWND parent, const std::u16string& path) override;
    // Speaks of the last refused item only, so a caller reads it before it creates another one;
    // Program::AddFile takes the cause straight after the failed add for this reason.
    std::u16string ItemRefusal() override;
    void CloseItem(NolItem item) override;
    NolItem CopyItem(NolItem item) override;
    std::u16string Title(NolItem item) override;
    int ClipCount(NolItem item) override;
    uint32_t VideoLength(NolItem item, TimeCode& tc, uint32_t& msec) override;
    std::u16string VideoSummary(NolItem item) override;
    std::u16string AudioSummary(NolItem item) override;
    bool LoadItems(JobListRows& list, const std::u16string& path) override;
    bool SaveItems(JobListRows& list, const std::u16string& path) override;
    bool Setting(HWND parent, NolItem item) override;
    bool Encode(HWND parent, NolItem item) override;
    std::u16string RunFindings() override;
    std::vector<bool> CheckOutputs(const std::vector<NolItem>& items,
                                   const std::u16string& list_file) override;
    std::vector<std::string> CheckRefusals() override;
    // A default argument is chosen by the static type of the call: a call through ItemApi, such as
    // the one in Program::Start, takes the default declared there and not this one.
    void SettleLog(const std::vector<NolItem>& items, const std::u16string& list_file,
                   const std::vector<std::u16string>& named = {}) override;
    void HoldLog() override;
    bool EditList(HWND parent, NolItem item) override;
    void ShowProperty(HWND parent, NolItem item) override;
    bool Playback(HWND parent, NolItem item) override;
    void FinishedEncoding(HWND frame) override;
    bool ChooseVideoFile(HWND parent, std::u16string& path) override;
    std::u16string FrameCountText(uint32_t frames) override;
    // Given without the dot: Program::AddFile compares it with the text after the last dot of a
    // path.
    std::u16string ListExtension() override;
    std::u16string ProductTitle() override;
    bool TimecodeDurations() override;
    std::u16string LastFolder(const char* kind) override;
    void RememberFolder(const char* kind, const std::u16string& folder) override;
    void ShowList(JobListRows* list, bool shown) override;
    bool AgreeToSave(HWND owner, const std::u16string& path, JobListRows* list) override;
};

// A line in the application's log at `level`.
void LogLine(int level, const std::string& text);

}  // namespace nolw
