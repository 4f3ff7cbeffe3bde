// The main window of the job list program: menu bar, toolbar, the two-part status bar, the job
// list under a table view, accelerators. Every action carries its command id and goes through
// Program::Execute; the window keeps no rule of its own.
#pragma once

#include <QMainWindow>
#include <map>
#include <memory>

#include "Program.h"

class QAction;
class QLabel;
class QMenu;
class QTableView;
class QToolBar;

namespace nolw {

class JobTableModel;

class MainFrame final : public QMainWindow, public FrameWindow {
  public:
    explicit MainFrame(Program& program);
    ~MainFrame() override;

    // The stored rectangle, or the default one when its top-left corner is on no screen; a
    // rectangle larger than the screen is made to fit it.
    void PlaceAt(const FrameRect& rect);
    // Shows the window as it was placed: maximised when it was stored so.
    void ShowAsPlaced();
    void ApplyColumns(const ColumnLayout& layout);
    ColumnLayout Columns() const;
    FrameRect Rect() const;

    QTableView* Table() const { return table_; }
    // The menu entry and the toolbar button of a command (null when it has none).
    QAction* MenuAction(int id) const;
    QAction* ToolbarAction(int id) const;
    QMenu* EditMenu() const { return edit_menu_; }
    QString PromptText() const;
    QString TemplateText() const;
    // Brings the Edit menu's entries in line with the selection, as when it opens.
    void UpdateEditMenu();

    // FrameWindow.
    HWND Frame() override;
    HWND ListWindow() override;
    void ListChanged() override;
    void SetTemplateText(const std::u16string& text) override;
    void SetToolbarStates(const std::map<int, bool>& states) override;
    void SetChecked(int id, bool on) override;
    void ShowToolbar(bool on) override;
    void ShowStatusBar(bool on) override;
    void ShowGrid(bool on) override;
    void AddPlaybackCommand() override;
    void Raise() override;
    void Destroy() override;
    void Later(int ms, std::function<void()> task) override;
    // What a run found between items, in the status line (its lines side by side).
    void ShowFindings(const std::u16string& text);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QAction* MenuEntry(QMenu* menu, int id, const char* text, bool checkable = false);
    void ShowPrompt(int id);
    void BuildMenus();
    void BuildToolbar();
    void SelectionToList();
    void Finish();

    Program& program_;
    JobTableModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QMenu* edit_menu_ = nullptr;
    QLabel* prompt_ = nullptr;
    QLabel* template_ = nullptr;
    std::map<int, QAction*> menu_actions_;
    std::map<int, QAction*> toolbar_actions_;
    bool syncing_ = false;
    bool finished_ = false;
    bool destroying_ = false;
    bool maximize_ = false;  // shown maximised (the stored place said so)
};

}  // namespace nolw
