// The dialog model: controls by identifier, their state, and what the user does to them.
#include "platform/ui/dialog.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/ui/timers.h"

namespace nolui {
namespace {

bool IsList(ControlKind k) {
    return k == ControlKind::kComboBox || k == ControlKind::kListBox || k == ControlKind::kListView;
}

// A read-only control is refused before its kind is looked at, and a combo box takes typing only
// when it is editable. Only Type asks this; SetText is not bound by it.
bool IsEdit(const ControlState& c) {
    if (c.read_only) return false;
    return c.kind == ControlKind::kEditText || c.kind == ControlKind::kNumberEdit ||
           (c.kind == ControlKind::kComboBox && c.editable);
}

}  // namespace

// The queued task holds a weak handle, so a message still waiting when the model is destroyed is
// dropped. The handle points to a cell holding the model's address, hence the double dereference.
void DialogTarget::Post(UINT msg, WPARAM wparam, LPARAM lparam) const {
    GuiQueue().Post([life = life_, msg, wparam, lparam] {
        if (auto alive = life.lock()) (*alive)->OnMessage(msg, wparam, lparam);
    });
}

// The task is handed the model when it runs, so it need not capture a pointer that could be stale
// by then.
void DialogTarget::Post(std::function<void(DialogModel&)> task) const {
    GuiQueue().Post([life = life_, task = std::move(task)] {
        if (auto alive = life.lock()) task(**alive);
    });
}

// life_ owns a small cell with this model's address, not the model itself. Weak copies of it can
// tell whether the model still exists without keeping it alive.
DialogModel::DialogModel(std::u16string caption)
    : caption_(std::move(caption)), life_(std::make_shared<DialogModel*>(this)) {}

DialogModel::~DialogModel() {
    // Expired first, so that a posted task or timer tick run from here on finds no model to call.
    life_.reset();
    for (const auto& [id, t] : timers_) t.port->Stop(t.handle);
}

// The reference returned lets the caller fill in the other fields without the view being told. A
// second declaration of an id throws and leaves the first as it was, since try_emplace does not
// touch an existing entry.
ControlState& DialogModel::Add(int id, ControlKind kind, std::u16string text) {
    auto [it, added] = controls_.try_emplace(id);
    if (!added) throw std::logic_error("control " + std::to_string(id) + " declared twice");
    it->second.id = id;
    it->second.kind = kind;
    it->second.text = std::move(text);
    order_.push_back(id);
    return it->second;
}

bool DialogModel::Has(int id) const { return controls_.count(id) != 0; }

// Throws for an unknown id, and so do the setters that reach their control through Mutable. The
// user's actions (Click, Type, Choose and the like) test the id first and return false instead.
const ControlState& DialogModel::Control(int id) const {
    auto it = controls_.find(id);
    if (it == controls_.end()) throw std::out_of_range("no control " + std::to_string(id));
    return it->second;
}

ControlState& DialogModel::Mutable(int id) { return const_cast<ControlState&>(Control(id)); }

// Callers change the state before calling this, so a view that reads the control back sees the new
// values. Without a view the state still changes.
void DialogModel::Tell(int id, unsigned changes) {
    if (view_ && changes) view_->ControlChanged(id, changes);
}

bool DialogModel::Usable(int id) const {
    auto it = controls_.find(id);
    return it != controls_.end() && it->second.enabled && it->second.visible;
}

std::u16string DialogModel::RowText(int id, int row) const {
    const ControlState& c = Control(id);
    if (row < 0 || static_cast<size_t>(row) >= c.rows.size() || c.rows[row].cells.empty())
        return {};
    return c.rows[row].cells[0];
}

// 0 is the answer for a missing row and also for a row whose data is 0, such as those SetItems
// makes.
intptr_t DialogModel::RowData(int id, int row) const {
    const ControlState& c = Control(id);
    if (row < 0 || static_cast<size_t>(row) >= c.rows.size()) return 0;
    return c.rows[row].data;
}

// The program's way to change text: the view is told, but OnChange is not called, and neither the
// length limit nor the digits rule of Type applies.
void DialogModel::SetText(int id, std::u16string text) {
    ControlState& c = Mutable(id);
    if (c.text == text) return;
    c.text = std::move(text);
    Tell(id, kChangeText);
}

void DialogModel::SetChecked(int id, bool checked) {
    ControlState& c = Mutable(id);
    if (c.checked == checked) return;
    c.checked = checked;
    Tell(id, kChangeChecked);
}

void DialogModel::Enable(int id, bool enabled) {
    ControlState& c = Mutable(id);
    if (c.enabled == enabled) return;
    c.enabled = enabled;
    Tell(id, kChangeEnabled);
}

void DialogModel::Show(int id, bool visible) {
    ControlState& c = Mutable(id);
    if (c.visible == visible) return;
    c.visible = visible;
    Tell(id, kChangeVisible);
}

void DialogModel::SetColumns(int id, std::vector<std::u16string> titles) {
    Mutable(id).columns = std::move(titles);
    Tell(id, kChangeRows);
}

void DialogModel::SetRows(int id, std::vector<ControlRow> rows) {
    ControlState& c = Mutable(id);
    c.rows = std::move(rows);
    unsigned changes = kChangeRows;
    // The selection is an index, not tied to a row's content: 4 is dropped when three rows replace
    // five, while 2 stays and now means the new third row. The cast keeps -1 from turning into a
    // huge unsigned number.
    if (c.selection >= static_cast<int>(c.rows.size())) {
        c.selection = -1;
        changes |= kChangeSelection;
    }
    Tell(id, changes);
}

void DialogModel::SetItems(int id, const std::vector<std::u16string>& items) {
    std::vector<ControlRow> rows;
    rows.reserve(items.size());
    for (const std::u16string& item : items) rows.push_back(ControlRow{{item}, 0, false});
    SetRows(id, std::move(rows));
}

int DialogModel::AddRow(int id, std::u16string text, intptr_t data) {
    return AddCells(id, std::vector<std::u16string>{std::move(text)}, data);
}

int DialogModel::AddCells(int id, std::vector<std::u16string> cells, intptr_t data) {
    ControlState& c = Mutable(id);
    c.rows.push_back(ControlRow{std::move(cells), data, false});
    Tell(id, kChangeRows);
    return static_cast<int>(c.rows.size()) - 1;
}

void DialogModel::SetCell(int id, int row, int column, std::u16string text) {
    ControlState& c = Mutable(id);
    if (row < 0 || static_cast<size_t>(row) >= c.rows.size() || column < 0) return;
    std::vector<std::u16string>& cells = c.rows[row].cells;
    // Missing cells in between become empty: writing column 3 of a one-cell row makes it four
    // cells long.
    if (static_cast<size_t>(column) >= cells.size()) cells.resize(column + 1);
    cells[column] = std::move(text);
    Tell(id, kChangeRows);
}

void DialogModel::RemoveRow(int id, int row) {
    ControlState& c = Mutable(id);
    if (row < 0 || static_cast<size_t>(row) >= c.rows.size()) return;
    c.rows.erase(c.rows.begin() + row);
    unsigned changes = kChangeRows;
    // The selection follows its row: with row 3 selected, removing row 1 makes it 2, removing row
    // 3 clears it, and removing row 5 leaves it alone.
    if (c.selection == row) {
        c.selection = -1;
        changes |= kChangeSelection;
    } else if (c.selection > row) {
        --c.selection;
        changes |= kChangeSelection;
    }
    Tell(id, changes);
}

void DialogModel::ClearRows(int id) {
    ControlState& c = Mutable(id);
    c.rows.clear();
    c.selection = -1;
    Tell(id, kChangeRows | kChangeSelection);
}

void DialogModel::SetSelection(int id, int row) {
    ControlState& c = Mutable(id);
    if (row < 0 || static_cast<size_t>(row) >= c.rows.size()) row = -1;
    c.selection = row;
    // Leaves just the chosen row marked, or none when row is -1.
    if (c.multi_select) {
        for (size_t i = 0; i < c.rows.size(); ++i) c.rows[i].selected = static_cast<int>(i) == row;
    }
    // A combo box shows its chosen row's first cell as its text; clearing the selection keeps the
    // text it had.
    if (c.kind == ControlKind::kComboBox && row >= 0 && !c.rows[row].cells.empty())
        c.text = c.rows[row].cells[0];
    Tell(id, kChangeSelection | (c.kind == ControlKind::kComboBox ? kChangeText : 0u));
}

void DialogModel::SetRowSelected(int id, int row, bool selected) {
    ControlState& c = Mutable(id);
    if (row < 0 || static_cast<size_t>(row) >= c.rows.size()) return;
    c.rows[row].selected = selected;
    if (selected) c.selection = row;
    Tell(id, kChangeSelection);
}

void DialogModel::SetRange(int id, int min, int max) {
    ControlState& c = Mutable(id);
    c.min = min;
    c.max = max;
    // A range may run backwards, and std::clamp needs its bounds in order, hence the min and max:
    // for 100 to 0, a position of 120 becomes 100.
    c.pos = std::clamp(c.pos, std::min(min, max), std::max(min, max));
    Tell(id, kChangeRange | kChangePos);
}

void DialogModel::SetPos(int id, int pos) {
    ControlState& c = Mutable(id);
    pos = std::clamp(pos, std::min(c.min, c.max), std::max(c.min, c.max));
    if (c.pos == pos) return;
    c.pos = pos;
    Tell(id, kChangePos);
}

void DialogModel::SetTicks(int id, std::vector<int> ticks) {
    ControlState& c = Mutable(id);
    if (c.ticks == ticks) return;
    c.ticks = std::move(ticks);
    Tell(id, kChangeRange);
}

void DialogModel::StepPos(int id, int delta) {
    const ControlState& c = Control(id);
    // Added in the wider type, since a position near the end of int could overflow. The sum is cut
    // to int's range here and to the control's own range by SetPos.
    const long long next = static_cast<long long>(c.pos) + delta;
    SetPos(id, static_cast<int>(std::clamp<long long>(next, INT32_MIN, INT32_MAX)));
}

void DialogModel::SetCaption(std::u16string caption) {
    if (caption_ == caption) return;
    caption_ = std::move(caption);
    if (view_) view_->CaptionChanged();
}

void DialogModel::SetFocus(int id) {
    // Called only for its throw: an unknown id must not reach focus_ or the view.
    Control(id);
    focus_ = id;
    if (view_) view_->FocusTo(id);
}

void DialogModel::EndDialog(int code) {
    // The first end wins. The flag is set before the view is told, so a call made from within
    // Ended returns at once and the code stays.
    if (ended_) return;
    ended_ = true;
    end_code_ = code;
    if (view_) view_->Ended(code);
}

void DialogModel::SetTimer(UINT_PTR id, UINT period_ms) {
    // One timer per id: setting it again replaces the running one.
    KillTimer(id);
    std::weak_ptr<DialogModel*> life = life_;
    TimerPort& port = Timers();
    const int handle = port.Start(period_ms, [life, id] {
        if (auto alive = life.lock()) (*alive)->OnTimer(id);
    });
    // The port is kept beside the handle, so that the timer is stopped where it was started.
    timers_[id] = RunningTimer{&port, handle};
}

void DialogModel::KillTimer(UINT_PTR id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second.port->Stop(it->second.handle);
    timers_.erase(it);
}

bool DialogModel::Click(int id) {
    if (!Usable(id)) return false;
    ControlState& c = Mutable(id);
    switch (c.kind) {
        case ControlKind::kPushButton:
        case ControlKind::kIconButton:
            break;
        case ControlKind::kCheckBox:
            c.checked = !c.checked;
            Tell(id, kChangeChecked);
            break;
        case ControlKind::kRadio:
            // The group's other radios are cleared before this one is set, so the view is not told
            // of the new choice while an old one still shows. A click on a radio already checked
            // still reaches OnCommand.
            for (auto& [other_id, other] : controls_) {
                if (other.kind == ControlKind::kRadio && other.group == c.group && other.checked &&
                    other_id != id) {
                    other.checked = false;
                    Tell(other_id, kChangeChecked);
                }
            }
            if (!c.checked) {
                c.checked = true;
                Tell(id, kChangeChecked);
            }
            break;
        default:
            return false;
    }
    // Run last, so that the handler sees the new state.
    OnCommand(id);
    return true;
}

// The text replaces the whole content. A number edit refuses it entirely if one character is not a
// digit ("-5", "12a"), but accepts an empty text.
bool DialogModel::Type(int id, std::u16string text) {
    if (!Usable(id)) return false;
    ControlState& c = Mutable(id);
    if (!IsEdit(c)) return false;
    if (c.kind == ControlKind::kNumberEdit &&
        !std::all_of(text.begin(), text.end(),
                     [](char16_t ch) { return ch >= u'0' && ch <= u'9'; }))
        return false;
    // A limit of 0 means none. Longer text is cut, not refused: with a limit of 3, "12345" becomes
    // "123".
    if (c.limit && text.size() > c.limit) text.resize(c.limit);
    c.text = std::move(text);
    Tell(id, kChangeText);
    OnChange(id);
    return true;
}

bool DialogModel::Choose(int id, int row) {
    if (!Usable(id)) return false;
    ControlState& c = Mutable(id);
    // For a slider, row is the position. SetPos brings it into range, so a value outside is
    // accepted and OnChange runs even if nothing moved.
    if (c.kind == ControlKind::kSlider) {
        SetPos(id, row);
        OnChange(id);
        return true;
    }
    // -1 is allowed and clears the selection.
    if (!IsList(c.kind) || row < -1 || row >= static_cast<int>(c.rows.size())) return false;
    SetSelection(id, row);
    OnSelection(id);
    return true;
}

bool DialogModel::Mark(int id, int row, bool selected) {
    if (!Usable(id)) return false;
    const ControlState& c = Control(id);
    if (!IsList(c.kind) || !c.multi_select || row < 0 || row >= static_cast<int>(c.rows.size()))
        return false;
    SetRowSelected(id, row, selected);
    OnSelection(id);
    return true;
}

bool DialogModel::Activate(int id, int row) {
    if (!Usable(id)) return false;
    const ControlState& c = Control(id);
    if (!IsList(c.kind) || row < 0 || row >= static_cast<int>(c.rows.size())) return false;
    OnActivate(id, row);
    return true;
}

bool DialogModel::Spin(int id, bool up) {
    if (!Usable(id) || Control(id).kind != ControlKind::kUpDown) return false;
    const ControlState& c = Control(id);
    // Up moves towards max whichever way the range runs: with a step of 1 it adds 1 for 0 to 10
    // and subtracts 1 for 10 to 0.
    const int delta = (up == (c.min <= c.max)) ? c.step : -c.step;
    // OnSpin returns true when it has dealt with the step itself. The control is looked up again
    // because the handler may have changed it.
    if (!OnSpin(id, delta) && Has(id)) SetPos(id, Control(id).pos + delta);
    return true;
}

bool DialogModel::PressKey(int id, UINT key) {
    if (!Usable(id) || !IsList(Control(id).kind)) return false;
    return OnKey(id, key);
}

// Asks only that the control exists, so one disabled or hidden while it had the focus still gets
// its OnFocusLost.
bool DialogModel::LeaveFocus(int id) {
    if (!Has(id)) return false;
    OnFocusLost(id);
    return true;
}

// A hidden Cancel button holds the dialog open as a disabled one does; a dialog without one goes
// straight to OnClose.
void DialogModel::Close() {
    // As a dialog's close box: nothing while its Cancel button is disabled.
    if (Has(IDCANCEL) && !Usable(IDCANCEL)) return;
    OnClose();
}

void DialogModel::Begin(HWND owner) {
    owner_ = owner;
    OnInit();
}

// Timers stop before OnDestroy, and the emptied table keeps the destructor from stopping them a
// second time.
void DialogModel::Finish() {
    for (const auto& [id, t] : timers_) t.port->Stop(t.handle);
    timers_.clear();
    OnDestroy();
}

// OK and Cancel end the dialog with their own id as its code; other ids do nothing here.
void DialogModel::OnCommand(int id) {
    if (id == IDOK || id == IDCANCEL) EndDialog(id);
}

}  // namespace nolui
