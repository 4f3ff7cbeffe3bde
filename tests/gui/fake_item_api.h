// A recording fake of the application library's C API, as the job list and its commands use it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "JobList.h"
#include "platform/text.h"

namespace {

NolItem Handle(uintptr_t n) { return reinterpret_cast<NolItem>(n); }
uintptr_t Number(NolItem item) { return reinterpret_cast<uintptr_t>(item); }

// Items are numbers; item n has n clips, n * 1000 frames, title "item n". Files whose name holds
// "bad" give no item; lists holding "empty" load no row; lists holding "fail" fail to load, those
// holding "readonly" fail to save.
class FakeApi final : public nolw::ItemApi {
  public:
    std::vector<std::string> calls;
    uintptr_t next = 1;
    bool timecode = false;

    NolItem CreateItem(HWND parent, const std::u16string& path) override {
        calls.push_back(std::string(parent ? "create+dialog " : "create ") + Utf16ToUtf8(path));
        return path.find(u"bad") != std::u16string::npos ? nullptr : Handle(next++);
    }
    void CloseItem(NolItem item) override {
        calls.push_back("close " + std::to_string(Number(item)));
    }
    NolItem CopyItem(NolItem item) override {
        calls.push_back("copy " + std::to_string(Number(item)));
        return Handle(Number(item) + 100);
    }
    std::u16string Title(NolItem item) override {
        return Utf8ToUtf16("item " + std::to_string(Number(item)));
    }
    int ClipCount(NolItem item) override { return int(Number(item)); }
    uint32_t VideoLength(NolItem item, TimeCode& tc, uint32_t& msec) override {
        tc = TimeCode{uint8_t(Number(item)), 2, 3, 4};
        msec = 4;  // the millisecond part, as the library gives it
        return uint32_t(Number(item) * 1000);
    }
    std::u16string VideoSummary(NolItem) override { return std::u16string(200, u'v'); }
    std::u16string AudioSummary(NolItem) override { return u"48 kHz"; }
    bool LoadItems(JobListRows& list, const std::u16string& path) override {
        calls.push_back("load " + Utf16ToUtf8(path));
        if (path.find(u"fail") != std::u16string::npos) return false;
        if (path.find(u"empty") == std::u16string::npos)
            for (int i = 0; i < 2; ++i)
                list.InsertRow(list.RowCount(), reinterpret_cast<JobItem*>(Handle(next++)), {});
        return true;
    }
    bool SaveItems(JobListRows& list, const std::u16string& path) override {
        calls.push_back("save " + std::to_string(list.RowCount()) + " " + Utf16ToUtf8(path));
        return path.find(u"readonly") == std::u16string::npos;
    }
    bool Setting(HWND, NolItem item) override {
        calls.push_back("setting " + std::to_string(Number(item)));
        return true;
    }
    // Encoding item n fails when n is in `failing`.
    std::vector<uintptr_t> failing;
    // Runs inside the encode of the next item, as a hand-over would in the dialog's loop.
    std::function<void()> during_encode;
    bool Encode(HWND, NolItem item) override {
        calls.push_back("encode " + std::to_string(Number(item)));
        if (auto f = std::exchange(during_encode, nullptr)) f();
        return std::find(failing.begin(), failing.end(), Number(item)) == failing.end();
    }
    // Items whose outputs clash with what their run reads or writes.
    std::vector<uintptr_t> clashing;
    std::vector<bool> CheckOutputs(const std::vector<NolItem>& items,
                                   const std::u16string&) override {
        std::vector<bool> refused;
        for (NolItem item : items)
            refused.push_back(std::find(clashing.begin(), clashing.end(), Number(item)) !=
                              clashing.end());
        return refused;
    }
    bool EditList(HWND, NolItem item) override {
        calls.push_back("editlist " + std::to_string(Number(item)));
        return true;
    }
    void ShowProperty(HWND, NolItem item) override {
        calls.push_back("property " + std::to_string(Number(item)));
    }
    bool Playback(HWND, NolItem item) override {
        calls.push_back("play " + std::to_string(Number(item)));
        return true;
    }
    void FinishedEncoding(HWND) override { calls.push_back("finished"); }
    std::u16string chosen_video;  // empty: the chooser is cancelled
    bool ChooseVideoFile(HWND, std::u16string& path) override {
        calls.push_back("choose");
        path = chosen_video;
        return !path.empty();
    }
    std::u16string FrameCountText(uint32_t frames) override {
        char text[32];
        std::snprintf(text, sizeof text, "%u,%03u", frames / 1000, frames % 1000);
        return Utf8ToUtf16(text);
    }
    std::u16string ListExtension() override { return u"ecl"; }
    std::u16string ProductTitle() override { return u"Lumo"; }
    bool TimecodeDurations() override { return timecode; }
    std::map<std::string, std::u16string> folders;  // remembered folders by kind
    std::u16string LastFolder(const char* kind) override { return folders[kind]; }
    void RememberFolder(const char* kind, const std::u16string& folder) override {
        folders[kind] = folder;
    }
};

// Titles of the rows, with '*' after a selected one.
std::string Rows(const nolw::JobList& list) {
    std::string out;
    for (const auto& row : list.Rows()) {
        if (!out.empty()) out.push_back(',');
        const std::string title = Utf16ToUtf8(row.texts[nolw::kColTitle]);
        out.append(title, 5);  // after "item "
        if (row.selected) out.push_back('*');
    }
    return out;
}

nolw::JobList& Filled(nolw::JobList& list, int rows) {
    for (int i = 0; i < rows; ++i) list.AddFile(u"/m/f" + Utf8ToUtf16(std::to_string(i)) + u".avi");
    list.SetModified(false);
    return list;
}

}  // namespace
