// The hand-over server: what a second instance hands over, its batches run apart with their
// answers, and their stops.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HandedOverBatch.h"
#include "LibraryApi.h"
#include "NolLumo.h"
#include "OpenDialogs.h"
#include "Program.h"
#include "platform/text.h"
#include "platform/ui/modal.h"
#include "platform/ui/ports.h"

namespace nolw {

namespace {

std::u16string Text(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

}  // namespace

bool Program::BringsBatch(const HandOverMessage& message) {
    const CommandLineShape shape = ScanCommandLine(message.args);
    if (!shape.refused) return shape.batch;
    // A refused command line that names the batch word still gets its refusal as an outcome.
    for (size_t i = 1; i < message.args.size(); ++i) {
        const std::u16string& a = message.args[i];
        if (a.size() != 6 || (a[0] != u'-' && a[0] != u'/')) continue;
        std::string word;
        for (size_t k = 1; k < a.size(); ++k) word.push_back(char(std::tolower(int(a[k] & 0x7f))));
        if (word == "batch") return true;
    }
    return false;
}

bool Program::WaitsForAnswer(const HandOverMessage& message) {
    return BringsBatch(message) || ScanCommandLine(message.args).watch;
}

int Program::HandOver(const HandOverMessage& message, Reply reply, Note note) {
    if (BringsBatch(message)) return RunHandedOverBatch(message, std::move(reply), std::move(note));
    // A watch asked for is answered once it is known whether it was kept, with why not; the
    // sender waits for no box meanwhile (they are shown after the answer).
    const bool watch = ScanCommandLine(message.args).watch;
    if (reply && !watch) reply(0, {});
    if (stopping_ || closing_) {
        if (reply && watch) reply(1, "nolw: the running instance is closing; nothing was taken\n");
        return -1;
    }
    frame_->Raise();
    if (message.args.size() < 2) return -1;
    const int before = list_.RowCount();
    auto boxes = watch ? std::make_unique<DeferredBoxes>() : nullptr;
    Parse(message.args, message.working_dir);
    if (boxes) {
        if (reply)
            reply(watch_failure_.empty() ? 0 : 1,
                  watch_failure_.empty() ? std::string() : "nolw: " + watch_failure_ + "\n");
        std::vector<nolui::BoxRequest> held = boxes->Take();
        boxes.reset();
        for (const nolui::BoxRequest& box : held)
            nolui::MessageBox(frame_->Frame(), box.text, box.caption, box.style);
    }
    commands_->CountChanged(before);
    frame_->ListChanged();
    ReportFailedFiles();
    return -1;
}

int Program::RunHandedOverBatch(const HandOverMessage& message, Reply reply, Note note) {
    const int id = next_reply_++;
    replies_[id] = Waiting{std::move(reply)};
    auto batch = std::make_shared<HandedOverBatch>(api_, message.working_dir);
    // Until the files of the batch are known, the log keeps its lines: none reaches a file the
    // batch names. Then (however the reading ends) a log that is one of them is left for good.
    api_.HoldLog();
    struct SettleLog {
        SettleLog(ItemApi& a, HandedOverBatch& b) : api(a), batch(b) {}
        SettleLog(const SettleLog&) = delete;
        SettleLog& operator=(const SettleLog&) = delete;
        ItemApi& api;
        HandedOverBatch& batch;
        ~SettleLog() {
            std::vector<NolItem> items;
            for (int i = 0; i < batch.list.RowCount(); ++i) items.push_back(batch.list.At(i).item);
            api.SettleLog(items, batch.list.ListFile(), batch.named);
        }
    };
    std::optional<SettleLog> settle_log(std::in_place, api_, *batch);
    auto finish = [this, id, batch](int status) {
        const auto it = replies_.find(id);
        if (it == replies_.end()) return;
        Reply r = std::move(it->second.reply);
        replies_.erase(it);
        if (r) r(status, batch->said);
    };
    // What the batch's reading and checking raise is shown once its sender has its answer.
    auto boxes = std::make_unique<DeferredBoxes>();
    batch->boxes = boxes.get();
    auto show_held = [&] {
        batch->boxes = nullptr;
        std::vector<nolui::BoxRequest> held = boxes->Take();
        boxes.reset();
        if (!held.empty())
            frame_->Later(0, [this, held, alive = alive_] {
                if (!*alive || closing_ || stopping_) return;
                for (const nolui::BoxRequest& box : held)
                    nolui::MessageBox(frame_->Frame(), box.text, box.caption, box.style);
            });
    };
    auto answered = [&](int status) {
        settle_log.reset();
        finish(status);
        show_held();
        return -1;
    };
    if (stopping_ || closing_) {
        batch->Say("nolw: batch run: the running instance is closing; nothing was encoded");
        return answered(1);
    }
    // Only the files it brought are encoded; the list, the window and its mode stay as they are.
    const CommandLineResult result = ParseCommandLine(message.args, message.working_dir, *batch);
    if (result.refused) {
        batch->Say("nolw: " + *result.refused + "\n" + std::string(UsageText()));
        return answered(1);
    }
    if (result.usage) return answered(0);
    if (batch->template_refused) return answered(1);
    if (!batch->refusal.empty()) {
        batch->Say("nolw: batch run: " + batch->refusal + " Nothing was encoded.");
        return answered(1);
    }
    // Every name the sender gave is the sender's: those in a list it brought too.
    std::vector<NolItem> items;
    for (int i = 0; i < batch->list.RowCount(); ++i) {
        std::string why;
        JobItem* item = reinterpret_cast<JobItem*>(batch->list.At(i).item);
        if (item && !TakeNamesIn(*item, message.working_dir, why)) {
            batch->Say("nolw: batch run: " + why + " Nothing was encoded.");
            return answered(1);
        }
        items.push_back(batch->list.At(i).item);
    }
    settle_log.reset();
    if (result.wait_ms) wait_ms_ = *result.wait_ms;
    // A watch it asks for that cannot be kept fails it, saying why (the watch before goes on).
    if (const std::string why = WatchOutcome(result); !why.empty()) {
        batch->failed = true;
        // (A name refused was said as it was read.)
        if (!result.watch_refused || batch->said.find(*result.watch_refused) == std::string::npos)
            batch->Say("nolw: batch run: " + why);
    }
    // The whole list is checked at once, as the program's own batch is (and again when it
    // starts): one refused output refuses the batch, and its sender learns it now.
    const std::vector<bool> refused = api_.CheckOutputs(items, batch->list.ListFile());
    if (std::find(refused.begin(), refused.end(), true) != refused.end()) {
        for (const std::string& why : api_.CheckRefusals()) batch->Say(why);
        batch->Say("nolw: batch run: an output of the list is refused; nothing was encoded");
        return answered(1);
    }
    if (items.empty()) {
        if (!batch->failed && !result.watch) batch->Say("nolw: batch run: nothing to encode");
        return answered(batch->failed ? 1 : 0);
    }
    show_held();
    frame_->SetTemplateText(Text(NolGetCurrentTemplateTitle()));
    if (queue_.Busy() && note)
        note("nolw: batch run: waiting for the encode running in the window to end\n");
    frame_->Later(0, [this, id, batch, finish, alive = alive_] {
        if (!*alive || closing_ || stopping_) return finish(1);
        queue_.Request([this, id, batch, finish, alive] {
            if (!*alive) return;
            const auto waiting = replies_.find(id);
            if (waiting == replies_.end() || waiting->second.stopped) return;
            // Checked again now that it starts: files may have come or gone meanwhile. Boxes of
            // the run, as in the program's own batch, wait for nobody: they are shown once its
            // sender has the outcome.
            std::vector<NolItem> items;
            for (int i = 0; i < batch->list.RowCount(); ++i)
                items.push_back(batch->list.At(i).item);
            auto boxes = std::make_unique<DeferredBoxes>();
            auto show_held = [this, &boxes] {
                std::vector<nolui::BoxRequest> held = boxes->Take();
                boxes.reset();
                // A window that is being stopped or closed waits for no click.
                if (closing_ || stopping_) return;
                for (const nolui::BoxRequest& box : held)
                    nolui::MessageBox(frame_->Frame(), box.text, box.caption, box.style);
            };
            const std::vector<bool> refused = api_.CheckOutputs(items, batch->list.ListFile());
            if (std::find(refused.begin(), refused.end(), true) != refused.end()) {
                for (const std::string& why : api_.CheckRefusals()) batch->Say(why);
                batch->Say(
                    "nolw: batch run: an output of the list is refused; nothing was encoded");
                finish(1);
                show_held();
                return;
            }
            bool all = !batch->failed;
            if (all && batch->list.RowCount() == 0)
                batch->Say("nolw: batch run: the list holds no item: nothing to encode");
            for (int i = 0; i < batch->list.RowCount(); ++i) {
                const auto it = replies_.find(id);
                if (closing_ || stopping_ || it == replies_.end() || it->second.stopped) {
                    all = false;
                    break;
                }
                encoding_batch_ = id;
                encode_depth_ = dialogs_ ? dialogs_->Count() : 0;
                const size_t boxes_before = boxes->SeenCount();
                const bool encoded = api_.Encode(frame_->ListWindow(), batch->list.At(i).item);
                encoding_batch_ = -1;
                // What the item's run said in its boxes, its sender hears as the program's
                // own batch says it: the causes of a failure, what a stopped run left.
                // True when one of them says a file of the run took an output's name.
                const auto pass_boxes = [&] {
                    bool placed = false;
                    for (const std::string& line : boxes->Seen(boxes_before)) {
                        placed = placed || line.find("> holds the first ") != std::string::npos ||
                                 line.find(" is complete and kept as <") != std::string::npos ||
                                 line.find("every output is in place") != std::string::npos;
                        batch->Pass(line);
                    }
                    return placed;
                };
                const auto now = replies_.find(id);
                if (now != replies_.end() && now->second.stopped) {
                    all = false;
                    const bool placed = pass_boxes();
                    batch->Say("nolw: batch run: stopped; the item \"" +
                               Utf16ToUtf8(api_.Title(batch->list.At(i).item)) +
                               (placed
                                    ? "\" was not finished; what it wrote until the stop stands at "
                                      "an output's name"
                                    : "\" was not finished; none of its outputs was put in "
                                      "place"));
                    break;
                }
                if (!encoded) {
                    all = false;
                    pass_boxes();
                    batch->Say("nolw: batch run: the item \"" +
                               Utf16ToUtf8(api_.Title(batch->list.At(i).item)) +
                               "\" was not encoded");
                    break;
                }
            }
            if (!all) LogLine(1, "batch handed over: an item was not encoded");
            finish(all ? 0 : 1);
            show_held();
        });
    });
    return id;
}

void Program::StopHandedOverBatch(int id) {
    const auto it = replies_.find(id);
    if (it == replies_.end() || it->second.stopped) return;
    it->second.stopped = true;
    LogLine(1, "batch handed over: its sender was stopped; the batch stops");
    std::fputs("nolw: a batch handed over: its sender was stopped; the batch stops\n", stderr);
    if (encoding_batch_ == id) {
        // Answered once its encode has ended.
        CloseStoppedEncode(id);
        return;
    }
    // Not begun: it never begins.
    Reply reply = std::move(it->second.reply);
    replies_.erase(it);
    if (reply) reply(1, "nolw: batch run: stopped before it began; nothing was encoded\n");
}

void Program::CloseStoppedEncode(int id) {
    if (encoding_batch_ != id || !dialogs_) return;
    // As its Cancel button would, again until the encode has ended (a dialog may refuse while
    // its run starts).
    dialogs_->CloseAfter(encode_depth_);
    frame_->Later(100, [this, id, alive = alive_] {
        if (*alive) CloseStoppedEncode(id);
    });
}

void Program::ReplyAll(int status, const std::string& said) {
    std::map<int, Waiting> waiting = std::exchange(replies_, {});
    for (auto& [id, w] : waiting)
        if (w.reply) w.reply(status, said);
}

}  // namespace nolw
