// What the hand-over server reads a batch with: the files of a batch handed over, in a list of
// their own, and the boxes held while it is read and checked.
#pragma once

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CommandLine.h"
#include "JobList.h"
#include "LibraryApi.h"
#include "ListNames.h"
#include "NolLumo.h"
#include "Program.h"
#include "TemplateStore.h"
#include "platform/text.h"
#include "platform/ui/ports.h"
#include "platform/ui/queue.h"

namespace nolw {

// Boxes raised on the GUI thread while a handed-over batch is read and checked are held, answered
// with their default, and shown once the sender has its answer: nobody's click holds the sender.
class DeferredBoxes final : public nolui::BoxPort {
  public:
    DeferredBoxes() : inner_(&nolui::Boxes()), previous_(nolui::SetBoxPort(this)) {}
    ~DeferredBoxes() override {
        if (nolui::BoxPort* now = nolui::SetBoxPort(previous_); now != this) nolui::SetBoxPort(now);
    }
    DeferredBoxes(const DeferredBoxes&) = delete;
    DeferredBoxes& operator=(const DeferredBoxes&) = delete;
    int Show(const nolui::BoxRequest& request) override {
        {
            std::lock_guard<std::mutex> lock(seen_mutex_);
            seen_.push_back(nolui::BoxLine(request));
            seen_texts_.push_back(Utf16ToUtf8(request.text));
        }
        if (!nolui::OnGuiThread()) return inner_->Show(request);
        held_.push_back(request);
        // What nobody's answer would give: nothing is thrown away unasked.
        switch (request.style & MB_TYPEMASK) {
            case MB_YESNO:
                return IDYES;
            case MB_YESNOCANCEL:
                return IDCANCEL;
            default:
                return IDOK;
        }
    }
    HWND ActiveWindow() override { return inner_->ActiveWindow(); }
    std::vector<nolui::BoxRequest> Take() { return std::exchange(held_, {}); }
    // The lines of every box asked for (on any thread), from the `from`th on, and their count.
    std::vector<std::string> Seen(size_t from = 0) const {
        std::lock_guard<std::mutex> lock(seen_mutex_);
        return from < seen_.size()
                   ? std::vector<std::string>(seen_.begin() + ptrdiff_t(from), seen_.end())
                   : std::vector<std::string>{};
    }
    // Their texts alone (without the caption), from the `from`th on.
    std::vector<std::string> SeenTexts(size_t from = 0) const {
        std::lock_guard<std::mutex> lock(seen_mutex_);
        return from < seen_texts_.size()
                   ? std::vector<std::string>(seen_texts_.begin() + ptrdiff_t(from),
                                              seen_texts_.end())
                   : std::vector<std::string>{};
    }
    size_t SeenCount() const {
        std::lock_guard<std::mutex> lock(seen_mutex_);
        return seen_.size();
    }

  private:
    nolui::BoxPort* inner_;
    nolui::BoxPort* previous_;
    std::vector<nolui::BoxRequest> held_;
    mutable std::mutex seen_mutex_;
    std::vector<std::string> seen_;
    std::vector<std::string> seen_texts_;
};

// A name of a field resolved as the system resolves it, a relative one (any name that does not
// start with "/": "x:NAME" too) taken in `folder`; false with `why` when the full name does not
// fit the field (it is never cut).
template <size_t N>
bool TakeNameIn(char16_t (&field)[N], const std::u16string& folder, std::string& why,
                int32_t* name_ofs = nullptr) {
    if (!field[0]) return true;
    const std::u16string full = FullPath(field, folder, &why);
    if (full.empty()) return false;
    if (full.size() >= N) {
        why = "The path <" + Utf16ToUtf8(full) + "> is " + std::to_string(full.size()) +
              " characters long; at most " + std::to_string(N - 1) + " can be held.";
        return false;
    }
    u16copy(field, N, full);
    if (name_ofs) *name_ofs = int32_t(full.rfind(u'/') + 1);
    return true;
}

// Every relative name of an item (its outputs, its clips' files) taken in the folder of whoever
// gave the item, as a name typed there would be.
inline bool TakeNamesIn(JobItem& item, const std::u16string& folder, std::string& why) {
    bool ok = TakeNameIn(item.vid_file0, folder, why) && TakeNameIn(item.vid_file1, folder, why) &&
              TakeNameIn(item.aud_file, folder, why) && TakeNameIn(item.vi_filename, folder, why) &&
              TakeNameIn(item.ve_i32_filename, folder, why);
    if (std::vector<SourceClip>* clips = item.Clips()) {
        for (SourceClip& clip : *clips) {
            ok = ok && TakeNameIn(clip.vid.path, folder, why, &clip.vid.name_ofs) &&
                 TakeNameIn(clip.aud.path, folder, why, &clip.aud.name_ofs);
        }
    }
    return ok;
}

// The files of a batch handed over, gathered in a list of their own, with what its sender is to
// be told of them.
class HandedOverBatch final : public CommandLineTarget {
  public:
    HandedOverBatch(ItemApi& api, std::u16string sender_folder)
        : list(api), sender_folder_(std::move(sender_folder)), api_(api) {}
    void AddFile(const std::u16string& path) override {
        const size_t dot = path.rfind(u'.');
        const bool is_list = dot != std::u16string::npos &&
                             std::u16string_view(path).substr(dot + 1) == api_.ListExtension();
        const int before = list.RowCount();
        const size_t boxes_before = SeenBoxes();
        if (list.AddFile(path)) {
            if (!is_list) PlaceInSendersFolder(before);
            return;
        }
        failed = true;
        named.push_back(path);
        Say("nolw: batch run: " + Utf16ToUtf8(VisibleName(path)) + " gave no item" +
            (is_list ? ListCause(boxes_before)
                     : ": " + Utf16ToUtf8(list.LastCause().empty()
                                              ? WhyNotAdded(path, list.LastRefusal())
                                              : list.LastCause())));
    }
    bool LoadList(const std::u16string& path) override {
        const size_t boxes_before = SeenBoxes();
        const bool ok = list.LoadList(path);
        if (!ok) {
            failed = true;
            named.push_back(path);
            Say("nolw: batch run: " + Utf16ToUtf8(VisibleName(path)) + " gave no item" +
                ListCause(boxes_before));
        }
        return ok;
    }
    bool FindTemplate(const std::u16string& name) override {
        if (NolFindTemplate(name.c_str())) return true;
        if (template_refused) return false;
        // As in the program's own batch: never encoded with another template than the one asked.
        template_refused = true;
        char16_t refusal[512];
        if (NolGetTemplateRefusal(refusal, 512))
            Say("nolw: batch run: " + Utf16ToUtf8(refusal) + "; nothing was encoded");
        else
            Say("nolw: batch run: no template is named \"" + Utf16ToUtf8(name) +
                "\"; nothing was encoded");
        return false;
    }
    void SetVerbose() override {
        if (nol.log) nol.log->SetTraceLevel(3);
    }
    bool IsExistingNonFolder(const std::u16string& path) override {
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::status(Utf16ToUtf8(path), ec);
        return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
    }
    void WriteUsage(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    void RefuseName(const std::u16string&, const std::string& why) override {
        failed = true;
        Say("nolw: batch run: " + why);
    }
    // A line for the sender; kept also on this program's standard error and in its log.
    void Say(const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        LogLine(1, line);
        Pass(line);
    }
    // A line for the sender alone (the window says it its own way).
    void Pass(const std::string& line) {
        if (said.size() + line.size() < kMaxOutcomeText) said += line + "\n";
    }
    JobList list;
    bool failed = false;
    bool template_refused = false;
    std::string said;
    std::string refusal;  // why a name of the batch cannot be held (nothing is encoded then)
    std::vector<std::u16string> named;  // the files it names that gave no item
    DeferredBoxes* boxes = nullptr;     // what the reading of its files says in boxes

  private:
    size_t SeenBoxes() const { return boxes ? boxes->SeenCount() : 0; }
    // Why a list gave no item, as its reading said it (in a box the window shows later): the
    // sender hears it as the batch run alone says it.
    std::string ListCause(size_t boxes_before) const {
        std::string cause;
        if (boxes)
            for (const std::string& text : boxes->SeenTexts(boxes_before))
                cause += (cause.empty() ? ": " : "; ") + text;
        if (cause.empty()) return "";
        while (!cause.empty() && (cause.back() == '\n' || cause.back() == '.')) cause.pop_back();
        return cause;
    }

    // Outputs of items made from files that the options place in "the current folder": the
    // folder is the sender's, as it is for the program's own batch.
    void PlaceInSendersFolder(int from) {
        if (nol.folder != NOL_FOLDER_CURRENT || from == list.RowCount()) return;
        // The sender's folder is gone: its items' outputs have no folder to go to.
        if (sender_folder_.empty()) {
            if (refusal.empty())
                refusal =
                    "The outputs go to the current folder, and the folder the batch was "
                    "given in no longer exists.";
            return;
        }
        std::u16string current = WorkingFolder();
        if (current.empty() || current == sender_folder_) return;
        if (current.back() != u'/') current.push_back(u'/');
        std::u16string sender = sender_folder_;
        if (sender.back() != u'/') sender.push_back(u'/');
        for (int row = from; row < list.RowCount(); ++row) {
            JobItem* item = reinterpret_cast<JobItem*>(list.At(row).item);
            if (!item) continue;
            Move(item->vid_file0, current, sender);
            Move(item->vid_file1, current, sender);
            Move(item->aud_file, current, sender);
            Move(item->vi_filename, current, sender);
            Move(item->ve_i32_filename, current, sender);
        }
    }
    template <size_t N>
    void Move(char16_t (&field)[N], const std::u16string& from, const std::u16string& to) {
        const std::u16string name(field);
        if (!name.starts_with(from) || name.find(u'/', from.size()) != std::u16string::npos) return;
        const std::u16string moved = to + name.substr(from.size());
        if (moved.size() >= N) {
            if (refusal.empty())
                refusal = "The path <" + Utf16ToUtf8(moved) + "> is " +
                          std::to_string(moved.size()) + " characters long; at most " +
                          std::to_string(N - 1) + " can be held.";
            return;
        }
        u16copy(field, N, moved);
    }

    std::u16string sender_folder_;
    ItemApi& api_;
};

}  // namespace nolw
