// Timecode fields: four two-digit edit controls (hours, minutes, seconds, frames) bound into one
// packed timecode (h << 24 | m << 16 | s << 8 | f). The controls never compute timecodes: they
// ask their dialog, the TimecodeHost, to step, read, set or accept a dropped value, and the
// dialog checks the value with its converter and range and writes it back with SetValue.
// Drags carry the value and its source field under a private MIME type.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace lumo {

class TimecodeGroup;

// The dialog that hosts timecode fields.
class TimecodeHost {
  public:
    virtual ~TimecodeHost() = default;
    // Step the group's value: each byte of `step` is a signed 8-bit change of that field.
    virtual void OnTimecodeAdd(TimecodeGroup& group, uint32_t step) = 0;
    // The group's value (normally group.GetValue(-1)).
    virtual uint32_t OnTimecodeQuery(TimecodeGroup& group) { return group_value(group); }
    // Set the group to `tc` after the dialog's range check.
    virtual void OnTimecodeSet(TimecodeGroup& group, uint32_t tc) = 0;
    // A timecode dropped on the dialog beside its fields (`source` null from no timecode field).
    virtual void OnTimecodeDrop(TimecodeGroup* source, uint32_t tc) {
        (void)source;
        (void)tc;
    }

  protected:
    static uint32_t group_value(TimecodeGroup& group);
};

// The texts of the four controls, as the view holds them.
class TimecodeControls {
  public:
    virtual ~TimecodeControls() = default;
    virtual std::u16string Text(int field) const = 0;
    virtual void SetText(int field, const std::u16string& text) = 0;
};

enum class TimecodeKey { kUp, kDown, kPageUp, kPageDown, kOther };

class TimecodeGroup {
  public:
    static constexpr int kFields = 4;
    static constexpr uint32_t kWeights[kFields] = {0x1000000, 0x10000, 0x100, 1};

    TimecodeGroup() = default;
    ~TimecodeGroup();
    TimecodeGroup(const TimecodeGroup&) = delete;
    TimecodeGroup& operator=(const TimecodeGroup&) = delete;

    // The dialog and the view's controls (ids first .. first + 3).
    void Attach(TimecodeHost* host, TimecodeControls* controls);
    // Nothing while busy; else stores the value and writes each field as two digits.
    void SetValue(uint32_t tc);
    // Reads the text of one field (0..3) or, for any other index, of all four into the value
    // (unless busy) and returns the stored value.
    uint32_t GetValue(int field);
    void OnQueryValue(uint32_t* out) { *out = GetValue(-1); }
    uint32_t value() const { return value_; }
    TimecodeHost* host() const { return host_; }

    // Control events, by field (0 hours .. 3 frames).
    void OnKey(int field, TimecodeKey key);
    void OnButtonDown(int field);
    // The button went up over `target` (null: over no timecode field; the host of this field
    // gets nothing, as the window under the mouse decides). Returns the value dropped, if any.
    std::optional<uint32_t> OnButtonUp(int field, TimecodeGroup* target);
    void OnCopy(int field);  // also cut
    void OnPaste(int field);
    // A timecode dropped on this field.
    void OnDrop(TimecodeGroup* source, uint32_t tc);

    // The process-wide timecode clipboard (0: empty).
    static uint32_t Clipboard();
    static void SetClipboard(uint32_t tc);

  private:
    TimecodeHost* host_ = nullptr;
    TimecodeControls* controls_ = nullptr;
    uint32_t value_ = 0;
    bool busy_ = false;
    std::array<uint32_t, kFields> drag_value_{};
};

// The step of a key in a field: up one unit, down one (0xFF in that byte), page up five, page
// down five (0xFB); 0 for other keys.
uint32_t TimecodeStep(int field, TimecodeKey key);

// The timecode focus ring: after a change, the focus moves to the next control when the
// change was typed and the text holds two characters.
inline bool AdvancesTimecodeFocus(bool modified, const std::u16string& text) {
    return modified && text.size() == 2;
}

// Drag payloads under the private MIME type: the value and the source field of this process.
inline constexpr const char* kTimecodeMimeType = "application/x-nol-timecode";
std::string EncodeTimecodeDrag(const TimecodeGroup* source, uint32_t tc);
// The value, and the source when it is a field of this process (null otherwise); nothing for a
// payload that is not ours.
struct TimecodeDrag {
    TimecodeGroup* source = nullptr;
    uint32_t tc = 0;
};
std::optional<TimecodeDrag> DecodeTimecodeDrag(const std::string& payload);

}  // namespace lumo
