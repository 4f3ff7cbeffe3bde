// Platform layer, user interface: the dialog model. A dialog is a plain C++ object that declares
// its controls by identifier, holds their state (text, check, enabled, visible, rows, selection,
// range and position) and carries every rule between them; a thin view binds widgets to the
// identifiers, shows the state it is told about and reports what the user does (a command, a
// changed text, a new selection) back by identifier. Tests drive the same calls the view makes
// (Click, Type, Choose, ...) and read the state back, with no view at all.
//
// A model lives on the GUI thread: every call below is for that thread. Other threads reach a
// dialog only through its DialogTarget, which posts to the GUI queue.
// May call: the queue and timer ports of this layer, nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/ui/ports.h"
#include "platform/ui/queue.h"

namespace nolui {

enum class ControlKind {
    kPushButton,   // a command button (IDOK, IDCANCEL, "...")
    kIconButton,   // a command button drawn with a themed icon (`icon`) and an optional text
    kCheckBox,     // `checked`; a click toggles it, then reports a command
    kRadio,        // `checked`; a click checks it and clears the others of its `group`
    kEditText,     // `text`; typing reports a change
    kNumberEdit,   // an edit that takes digits only (`text`)
    kComboBox,     // `rows` (first cell), `selection`; `editable` lets the user type `text`
    kListBox,      // `rows` (first cell), `selection` (or each row's `selected`)
    kListView,     // `columns`, `rows` of cells, `selection` (or each row's `selected`)
    kStaticText,   // `text`
    kProgressBar,  // `min`..`max`, `pos`
    kSlider,       // `min`..`max`, `pos`; moving it reports a change
    kGroup,        // a frame with a title (`text`)
    kUpDown,       // two arrows beside an edit: `min`..`max`, `pos`, `step`; an arrow proposes
                   // pos + step (up) or pos - step (down), inverted when min > max
};

// One row of a combo box, list box or list view.
struct ControlRow {
    std::vector<std::u16string> cells;  // combo and list box: one cell
    intptr_t data = 0;                  // the caller's value for the row
    bool selected = false;              // multi-selection lists only
};

struct ControlState {
    int id = 0;
    ControlKind kind = ControlKind::kStaticText;
    std::u16string text;
    bool checked = false;
    bool enabled = true;
    bool visible = true;
    std::vector<std::u16string> columns;  // list view column titles
    std::vector<ControlRow> rows;
    int selection = -1;  // the current row; -1: none
    int min = 0;
    int max = 100;
    int pos = 0;
    std::vector<int> ticks;  // slider: tick marks at these positions
    // Fixed at declaration:
    int group = 0;              // radio group (radios with the same group exclude each other)
    std::string icon;           // icon button: the themed icon's name
    bool multi_select = false;  // list box and list view
    bool editable = false;      // combo box with an edit field
    bool read_only = false;     // edits
    bool multi_line = false;    // edit text: several lines (lines end in LF or CR LF)
    size_t limit = 0;           // edits: at most this many characters (0: no limit)
    int step = 1;               // up-downs: the change one arrow proposes
};

// What of a control changed, as a view is told (bits).
enum ControlChange : unsigned {
    kChangeText = 1u << 0,
    kChangeChecked = 1u << 1,
    kChangeEnabled = 1u << 2,
    kChangeVisible = 1u << 3,
    kChangeRows = 1u << 4,  // columns, rows or their cells
    kChangeSelection = 1u << 5,
    kChangeRange = 1u << 6,
    kChangePos = 1u << 7,
    kChangeAll = 0xFFu,
};

class DialogModel;
class TimerPort;

// Virtual-key codes a view hands to PressKey.
inline constexpr UINT kKeyDelete = 0x2E;

// The view side of a bound model (the Qt backend; tests may record). Called on the GUI thread.
class DialogView {
  public:
    virtual ~DialogView() = default;
    virtual void ControlChanged(int id, unsigned changes) = 0;
    virtual void CaptionChanged() {}
    virtual void FocusTo(int /*id*/) {}
    // The model ended; the view closes its window (the runner returns the code).
    virtual void Ended(int /*code*/) {}
};

// A dialog as other threads see it: posts to the GUI queue, delivered only while the model
// lives. Copyable; any thread.
class DialogTarget {
  public:
    DialogTarget() = default;
    // Delivers OnMessage(msg, wparam, lparam) to the dialog on the GUI thread.
    void Post(UINT msg, WPARAM wparam = 0, LPARAM lparam = 0) const;
    // Runs `task` with the dialog on the GUI thread.
    void Post(std::function<void(DialogModel&)> task) const;
    explicit operator bool() const { return !life_.expired(); }

  private:
    friend class DialogModel;
    explicit DialogTarget(std::weak_ptr<DialogModel*> life) : life_(std::move(life)) {}
    std::weak_ptr<DialogModel*> life_;
};

class DialogModel {
  public:
    explicit DialogModel(std::u16string caption = {});
    virtual ~DialogModel();
    DialogModel(const DialogModel&) = delete;
    DialogModel& operator=(const DialogModel&) = delete;

    // ---- Declaring (in the constructor, before a view binds) ----
    // Adds a control and returns its state for the declaration's settings (group, icon, rows,
    // range, ...). Identifiers are unique; the order is the declaration order.
    ControlState& Add(int id, ControlKind kind, std::u16string text = {});

    // ---- Reading state (tests, views) ----
    bool Has(int id) const;
    // The control's state; throws std::out_of_range for an undeclared identifier.
    const ControlState& Control(int id) const;
    const std::vector<int>& Ids() const { return order_; }
    const std::u16string& Text(int id) const { return Control(id).text; }
    bool Checked(int id) const { return Control(id).checked; }
    bool Enabled(int id) const { return Control(id).enabled; }
    bool Visible(int id) const { return Control(id).visible; }
    int Selection(int id) const { return Control(id).selection; }
    int Pos(int id) const { return Control(id).pos; }
    size_t RowCount(int id) const { return Control(id).rows.size(); }
    // The first cell of a row (empty for a row out of range).
    std::u16string RowText(int id, int row) const;
    intptr_t RowData(int id, int row) const;
    const std::u16string& Caption() const { return caption_; }
    int Focus() const { return focus_; }

    // ---- Setting state (the model's rules; the view is told) ----
    void SetText(int id, std::u16string text);
    void SetChecked(int id, bool checked);
    void Enable(int id, bool enabled);
    void Show(int id, bool visible);
    void SetColumns(int id, std::vector<std::u16string> titles);
    void SetRows(int id, std::vector<ControlRow> rows);
    // Plain rows of one cell each (combo and list box).
    void SetItems(int id, const std::vector<std::u16string>& items);
    // Appends a row of one cell (or of `cells`) and returns its index.
    int AddRow(int id, std::u16string text, intptr_t data = 0);
    int AddCells(int id, std::vector<std::u16string> cells, intptr_t data = 0);
    void SetCell(int id, int row, int column, std::u16string text);
    void RemoveRow(int id, int row);
    void ClearRows(int id);
    // -1 clears; an index past the rows clears too.
    void SetSelection(int id, int row);
    void SetRowSelected(int id, int row, bool selected);
    void SetRange(int id, int min, int max);
    void SetPos(int id, int pos);  // kept inside the range
    void StepPos(int id, int delta);
    // A slider's tick marks (told as a range change).
    void SetTicks(int id, std::vector<int> ticks);
    void SetCaption(std::u16string caption);
    void SetFocus(int id);

    // Ends the dialog with `code` (the runner returns it); later calls keep the first code.
    void EndDialog(int code);
    bool Ended() const { return ended_; }
    int EndCode() const { return end_code_; }

    // ---- Timers and posted messages ----
    // Starts (or restarts) timer `id`: OnTimer(id) every `period_ms` until killed or the dialog
    // is gone.
    void SetTimer(UINT_PTR id, UINT period_ms);
    void KillTimer(UINT_PTR id);
    bool HasTimer(UINT_PTR id) const { return timers_.count(id) != 0; }
    DialogTarget Target() const { return DialogTarget(life_); }

    // The window a view gave the dialog (owner of boxes and child dialogs); null headless.
    HWND Window() const { return window_; }
    HWND Owner() const { return owner_; }

    // ---- What the user does: the view calls these on the GUI thread, tests call them too. ----
    // Each returns false (and does nothing) for an unknown, disabled or hidden control, or a
    // kind that cannot take the action.
    // Push or icon button: OnCommand. Check box: toggles, then OnCommand. Radio: checks it,
    // clears its group, then OnCommand.
    bool Click(int id);
    // Edit, number edit, editable combo box: the text becomes `text` (cut at the limit; a
    // number edit refuses anything but digits), then OnChange.
    bool Type(int id, std::u16string text);
    // Combo box or list: the selection becomes `row` (-1: none), then OnSelection. Slider: the
    // position becomes `row`, then OnChange.
    bool Choose(int id, int row);
    // Multi-selection list: the row's mark, then OnSelection.
    bool Mark(int id, int row, bool selected);
    // A row activated (double click or Enter): OnActivate.
    bool Activate(int id, int row);
    // The control lost the keyboard focus: OnFocusLost.
    bool LeaveFocus(int id);
    // A key (its virtual-key code, kKeyDelete ...) pressed in a list: OnKey. False when the
    // model leaves the key to the control.
    bool PressKey(int id, UINT key);
    // An up-down's arrow (up: true). The model's OnSpin sees the proposed change and may refuse
    // it; otherwise the position moves by it, kept inside the range.
    bool Spin(int id, bool up);
    // The window's close button: OnClose, except while a declared Cancel button is disabled
    // or hidden (then nothing happens).
    void Close();

    // ---- Running (modal runners and views) ----
    // Binds a view (null: none). The view reads every control once after binding.
    void Attach(DialogView* view) { view_ = view; }
    DialogView* View() const { return view_; }
    void SetWindow(HWND window) { window_ = window; }
    // Called by a runner: records the owner and calls OnInit.
    void Begin(HWND owner);
    // Called by a runner after the dialog ended: stops the timers and calls OnDestroy.
    void Finish();
    // Whether the dialog runs to its end without anyone answering (an encoding dialog that ends
    // itself); a runner with no person at hand ends any other dialog with HeadlessAnswer().
    virtual bool Unattended() const { return false; }
    virtual int HeadlessAnswer() const { return IDCANCEL; }

  protected:
    // ---- Handlers (GUI thread) ----
    virtual void OnInit() {}
    // Default: IDOK ends with IDOK, IDCANCEL ends with IDCANCEL.
    virtual void OnCommand(int id);
    virtual void OnChange(int /*id*/) {}
    virtual void OnSelection(int /*id*/) {}
    virtual void OnActivate(int /*id*/, int /*row*/) {}
    virtual void OnFocusLost(int /*id*/) {}
    // A key pressed in a list; true when the model took it.
    virtual bool OnKey(int /*id*/, UINT /*key*/) { return false; }
    // An up-down arrow proposing pos + delta; true refuses the up-down's own change.
    virtual bool OnSpin(int /*id*/, int /*delta*/) { return false; }
    virtual void OnTimer(UINT_PTR /*id*/) {}
    // A message posted through the target (WM_APP + n with its two parameters).
    virtual void OnMessage(UINT /*msg*/, WPARAM /*wparam*/, LPARAM /*lparam*/) {}
    // Default: as the Cancel command.
    virtual void OnClose() { OnCommand(IDCANCEL); }
    virtual void OnDestroy() {}

  private:
    friend class DialogTarget;
    ControlState& Mutable(int id);
    void Tell(int id, unsigned changes);
    bool Usable(int id) const;

    std::u16string caption_;
    std::map<int, ControlState> controls_;
    std::vector<int> order_;
    struct RunningTimer {
        TimerPort* port;
        int handle;
    };
    std::map<UINT_PTR, RunningTimer> timers_;
    std::shared_ptr<DialogModel*> life_;
    DialogView* view_ = nullptr;
    HWND window_ = nullptr;
    HWND owner_ = nullptr;
    int focus_ = 0;
    bool ended_ = false;
    int end_code_ = 0;
};

// Ends the dialog with IDOK or IDCANCEL: the bodies of plain OK and Cancel handlers.
inline void EndDialogOk(DialogModel& dialog) { dialog.EndDialog(IDOK); }
inline void EndDialogCancel(DialogModel& dialog) { dialog.EndDialog(IDCANCEL); }

}  // namespace nolui
