/*
 * Keeps a packed timecode in step with four text controls and turns key, drag and clipboard events
 * into requests to the host, which is left to write the new value back through SetValue. A drag
 * starts in OnButtonDown, which saves the value, and ends in OnButtonUp, which hands it to the
 * target group. Attach enters a group in a process-wide set and the destructor removes it, so the
 * source in a decoded drag can be matched against the groups alive.
 */
#include "TimecodeEdit.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/text.h"

namespace lumo {

namespace {

std::atomic<uint32_t> g_clipboard{0};

// The groups alive in this process, so that a decoded source is never a dangling pointer.
std::mutex g_groups_mutex;
std::set<const TimecodeGroup*>& Groups() {
    static std::set<const TimecodeGroup*> groups;
    return groups;
}

// Field 0 sits in the top byte: field 0 gives 24, field 3 gives 0.
int Shift(int field) { return 8 * (3 - field); }

}  // namespace

uint32_t TimecodeHost::group_value(TimecodeGroup& group) { return group.GetValue(-1); }

// Down steps are two's complement within the field's own byte: down on field 2 gives 0x0000FF00.
// The bytes must therefore be added field by field, not as one 32-bit sum.
uint32_t TimecodeStep(int field, TimecodeKey key) {
    if (field < 0 || field >= TimecodeGroup::kFields) return 0;
    const int shift = Shift(field);
    switch (key) {
        case TimecodeKey::kUp:
            return 1u << shift;
        case TimecodeKey::kDown:
            return 0xFFu << shift;
        case TimecodeKey::kPageUp:
            return 5u << shift;
        case TimecodeKey::kPageDown:
            return 0xFBu << shift;
        default:
            return 0;
    }
}

TimecodeGroup::~TimecodeGroup() {
    std::lock_guard<std::mutex> lock(g_groups_mutex);
    Groups().erase(this);
}

void TimecodeGroup::Attach(TimecodeHost* host, TimecodeControls* controls) {
    host_ = host;
    controls_ = controls;
    std::lock_guard<std::mutex> lock(g_groups_mutex);
    Groups().insert(this);
}

void TimecodeGroup::SetValue(uint32_t tc) {
    if (busy_) return;
    busy_ = true;
    // Stored before the texts change, so a GetValue made from within SetText returns the new
    // value; busy_ keeps it from reading half-written fields.
    value_ = tc;
    if (controls_) {
        for (int field = 0; field < kFields; ++field) {
            char text[8];
            std::snprintf(text, sizeof text, "%02d", int((tc >> Shift(field)) & 0xFF));
            controls_->SetText(field, Utf8ToUtf16(text));
        }
    }
    busy_ = false;
}

uint32_t TimecodeGroup::GetValue(int field) {
    if (busy_ || !controls_) return value_;
    busy_ = true;
    const int first = field >= 0 && field < kFields ? field : 0;
    const int last = field >= 0 && field < kFields ? field : kFields - 1;
    for (int f = first; f <= last; ++f) {
        std::u16string text = controls_->Text(f);
        if (text.size() > 7) text.resize(7);
        // Text that does not start with a number counts as 0, and only the low byte is kept: "300"
        // gives 300 & 0xFF = 44.
        const uint32_t n = uint32_t(std::atoi(Utf16ToUtf8(text).c_str())) & 0xFF;
        value_ = (value_ & ~(0xFFu << Shift(f))) | (n << Shift(f));
    }
    busy_ = false;
    return value_;
}

void TimecodeGroup::OnKey(int field, TimecodeKey key) {
    const uint32_t step = TimecodeStep(field, key);
    if (step && host_) host_->OnTimecodeAdd(*this, step);
}

void TimecodeGroup::OnButtonDown(int field) {
    if (field < 0 || field >= kFields) return;
    drag_value_[size_t(field)] = host_ ? host_->OnTimecodeQuery(*this) : GetValue(-1);
}

std::optional<uint32_t> TimecodeGroup::OnButtonUp(int field, TimecodeGroup* target) {
    if (field < 0 || field >= kFields) return std::nullopt;
    const uint32_t tc = drag_value_[size_t(field)];
    if (target) target->OnDrop(this, tc);
    return tc;
}

void TimecodeGroup::OnCopy(int) {
    SetClipboard(host_ ? host_->OnTimecodeQuery(*this) : GetValue(-1));
}

void TimecodeGroup::OnPaste(int) {
    const uint32_t tc = Clipboard();
    // 0 marks an empty clipboard, so a copied 00:00:00:00 is not pasted.
    if (tc != 0 && host_) host_->OnTimecodeSet(*this, tc);
}

void TimecodeGroup::OnDrop(TimecodeGroup* source, uint32_t tc) {
    if (source == this) return;  // a drag that ends on the field it started from
    if (host_) host_->OnTimecodeSet(*this, tc);
}

uint32_t TimecodeGroup::Clipboard() { return g_clipboard.load(std::memory_order_relaxed); }
void TimecodeGroup::SetClipboard(uint32_t tc) { g_clipboard.store(tc, std::memory_order_relaxed); }

std::string EncodeTimecodeDrag(const TimecodeGroup* source, uint32_t tc) {
    char text[96];
    std::snprintf(text, sizeof text, "%ld %llx %08x", long(getpid()),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(source)),
                  unsigned(tc));
    return text;
}

std::optional<TimecodeDrag> DecodeTimecodeDrag(const std::string& payload) {
    long pid = 0;
    unsigned long long source = 0;
    unsigned tc = 0;
    int used = 0;
    // %n is not counted in the result, so 3 means that all three values were read; comparing used
    // with the size rejects trailing text.
    if (std::sscanf(payload.c_str(), "%ld %llx %x%n", &pid, &source, &tc, &used) != 3 ||
        size_t(used) != payload.size())
        return std::nullopt;
    TimecodeDrag drag;
    drag.tc = tc;
    if (pid == long(getpid())) {
        // The pointer has a meaning only in the process that wrote it. It is looked up among the
        // live groups, without being dereferenced, before it is returned.
        auto* group = reinterpret_cast<TimecodeGroup*>(uintptr_t(source));
        std::lock_guard<std::mutex> lock(g_groups_mutex);
        if (Groups().count(group)) drag.source = group;
    }
    return drag;
}

}  // namespace lumo
