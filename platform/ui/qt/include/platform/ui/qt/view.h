// The Qt view of a dialog model: a QDialog whose widgets are bound to the model's controls by
// identifier. Bind(id) makes the widget of a control (by its kind), shows the control's state and
// reports what the user does back to the model; the model's later changes reach the widget.
// A view arranges the bound widgets with its own layouts: it registers a builder for its model's
// class (RegisterView); a model without one gets the generic layout (every control in
// declaration order, buttons in a row at the bottom).
#pragma once

#include <QDialog>
#include <functional>
#include <initializer_list>
#include <map>
#include <typeindex>

#include "platform/ui/dialog.h"

class QBoxLayout;

namespace nolui::qt {

class DialogWindow final : public QDialog, public DialogView {
  public:
    DialogWindow(DialogModel& model, QWidget* parent);
    ~DialogWindow() override;

    DialogModel& Model() const { return model_; }
    // The widget of control `id`, made and bound on the first call; throws std::out_of_range
    // for an identifier the model does not declare.
    QWidget* Bind(int id);
    // The bound widget, or null.
    QWidget* Widget(int id) const;
    const std::map<int, QWidget*>& Widgets() const { return widgets_; }
    // A row of bound widgets (buttons at the bottom: {IDOK, IDCANCEL}), right-aligned when
    // `right` is set.
    QBoxLayout* Row(std::initializer_list<int> ids, bool right = false);
    // Binds every control not bound yet and lays them out generically below what is there.
    void LayOutRest();
    // Shows static text `id` (a path) cut in the middle with "..." where it is wider than its
    // widget, never at the window's edge; the whole text is its tool tip while it is cut.
    void ElideMiddle(int id);
    // Gives each static text the next control in tab order that takes the focus (its '&' letter
    // moves the focus there, "&&" shows one '&'); a view's own choice stays. MakeWindow calls it
    // once every control is bound.
    void LinkMnemonics();

    // DialogView
    void ControlChanged(int id, unsigned changes) override;
    void CaptionChanged() override;
    void FocusTo(int id) override;
    void Ended(int code) override;

  protected:
    void reject() override;  // Escape and the close box ask the model

  private:
    QWidget* Make(const ControlState& c);
    void Sync(int id, unsigned changes);

    DialogModel& model_;
    std::map<int, QWidget*> widgets_;
    bool syncing_ = false;
};

// Lays out the window of one model class (bind widgets, arrange them).
using ViewBuilder = std::function<void(DialogWindow& window)>;
void RegisterView(std::type_index model_type, ViewBuilder builder);
template <class Model>
void RegisterView(std::function<void(DialogWindow& window, Model& model)> builder) {
    RegisterView(std::type_index(typeid(Model)),
                 [builder](DialogWindow& w) { builder(w, static_cast<Model&>(w.Model())); });
}

// Makes the window of `model` as the modal runner does (built by its view, not shown), bound to
// the model. Tests of views use it to drive and grab a window without a modal loop.
std::unique_ptr<DialogWindow> MakeWindow(DialogModel& model, QWidget* parent = nullptr);

}  // namespace nolui::qt
