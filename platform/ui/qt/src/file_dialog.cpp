// The file dialog: Qt's own (non-native) QFileDialog, with the caller's extra control and
// filter-changed callback.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <mutex>

#include "platform/ui/ports.h"
#include "platform/ui/qt/backend.h"
#include "qt_internal.h"

namespace nolui::qt {
namespace {

// Turns a toolkit-neutral file request into a Qt dialog and its outcome back into a plain result.
// OpenFile decides whether a dialog may be shown at all and moves to the GUI thread;
// RunOnGuiThread then sets the dialog up, adds the caller's extra control, runs it and reads
// everything back. Q and U convert the strings at that border. While the dialog is open, Controls
// lets the filter callback read and change the file name, and a test actor may act in place of a
// person.
QString Q(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
std::u16string U(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()),
                          static_cast<size_t>(s.size()));
}

// Guards g_actor, which tests set while OpenFile may be copying it on another thread.
std::mutex g_actor_mutex;
std::function<void(QFileDialog&)> g_actor;

// "Description\0*.a;*.b\0...\0" as Qt's name filters "Description (*.a *.b)".
QStringList NameFilters(const std::u16string& filter) {
    // Collects the parts in order first and pairs them afterwards: "Video\0*.avi;*.mpg\0" gives
    // the texts "Video" and "*.avi;*.mpg", and from them the one filter "Video (*.avi *.mpg)".
    QStringList texts;
    size_t at = 0;
    while (at < filter.size()) {
        const size_t end = filter.find(u'\0', at);
        const std::u16string part = filter.substr(at, end == std::u16string::npos ? end : end - at);
        // An empty part is the double zero that closes the list. A last part without a terminator
        // is still taken, by the check below.
        if (part.empty()) break;
        texts << Q(part);
        if (end == std::u16string::npos) break;
        at = end + 1;
    }
    QStringList filters;
    // Steps over pairs; a description left without patterns at the end is dropped.
    for (qsizetype i = 0; i + 1 < texts.size(); i += 2) {
        QString patterns = texts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        QString description = texts[i];
        // A description that already shows its patterns keeps only them once.
        const qsizetype paren = description.indexOf(QLatin1Char('('));
        // "AVI files (*.avi)" has its parenthesis at 10 and becomes "AVI files". One at position 0
        // is left alone, since cutting there would leave no description.
        if (paren > 0) description = description.left(paren).trimmed();
        filters << QStringLiteral("%1 (%2)").arg(description, patterns);
    }
    return filters;
}

class Controls final : public FileDialogControls {
  public:
    explicit Controls(QFileDialog& dialog) : dialog_(dialog) {}
    // Prefers the text as typed. selectedFiles() would give full paths, so it serves only when the
    // name field is not found.
    std::u16string FileName() const override {
        if (QLineEdit* e = Edit()) return U(e->text());
        const QStringList files = dialog_.selectedFiles();
        return files.isEmpty() ? std::u16string() : U(files.front());
    }
    void SetFileName(const std::u16string& name) override {
        if (QLineEdit* e = Edit())
            e->setText(Q(name));
        else
            dialog_.selectFile(Q(name));
    }

  private:
    // Looks up Qt's own name field by its object name. That widget exists only in the non-native
    // dialog, so both callers also handle null.
    QLineEdit* Edit() const {
        return dialog_.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    }
    QFileDialog& dialog_;
};

// Qt's dialog, which takes several quoted names typed into its name field even where one file
// is asked for; a dialog asking for one existing file says so and stays open instead of taking
// the first of them.
class OneFileDialog final : public QFileDialog {
  public:
    using QFileDialog::QFileDialog;

  protected:
    void accept() override {
        const QStringList files = selectedFiles();
        // Only the mode for one existing file is checked; saving and opening a name that need not
        // exist go straight to Qt. For two names the text starts "2 files were named (a.avi,
        // b.avi)". Returning without the base accept() is what keeps the dialog open.
        if (fileMode() == QFileDialog::ExistingFile && files.size() > 1) {
            std::u16string text = U(QString::number(files.size())) + u" files were named (";
            for (qsizetype i = 0; i < files.size(); ++i)
                text += (i ? u", " : u"") + U(QFileInfo(files[i]).fileName());
            text += u"). Choose one file: this takes one at a time.";
            nolui::MessageBox(WindowOf(this), text, U(windowTitle()), MB_OK | MB_ICONWARNING);
            return;
        }
        QFileDialog::accept();
    }
};

// Runs on the GUI thread only. `chosen` is set at the very end, so each early return reports no
// file but still carries the filter and the extra control's state.
OpenFileResult RunOnGuiThread(const OpenFileRequest& r,
                              const std::function<void(QFileDialog&)>& actor) {
    OpenFileResult result;
    QWidget* parent = WidgetOf(r.owner);
    if (!parent) parent = QApplication::activeWindow();
    OneFileDialog dialog(parent, Q(r.title));
    // The extra control needs the dialog's own grid layout, and Controls its name field; a native
    // dialog offers neither.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(r.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(r.save || !r.file_must_exist ? QFileDialog::AnyFile
                                                    : QFileDialog::ExistingFile);
    if (r.save && !r.overwrite_prompt) dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!r.default_extension.empty()) dialog.setDefaultSuffix(Q(r.default_extension));
    const QStringList filters = NameFilters(r.filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // filter_index counts from 1; 0 or a number past the list leaves the dialog's own first
        // choice.
        if (r.filter_index >= 1 && r.filter_index <= filters.size())
            dialog.selectNameFilter(filters[r.filter_index - 1]);
    }
    // The folder goes first, because a file name with a full path moves the dialog to its own
    // folder, and setting the folder afterwards would undo that.
    if (!r.initial_folder.empty()) dialog.setDirectory(Q(r.initial_folder));
    if (!r.file_name.empty()) dialog.selectFile(Q(r.file_name));

    QWidget* extra = nullptr;
    if (r.extra.kind != ExtraFieldKind::kNone) {
        auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
        // The first free row: with rows 0 to 2 in use rowCount() is 3, so the control lands below
        // everything Qt placed.
        const int row = grid ? grid->rowCount() : 0;
        switch (r.extra.kind) {
            case ExtraFieldKind::kCheckBox: {
                auto* box = new QCheckBox(Q(r.extra.label), &dialog);
                box->setChecked(r.extra.checked);
                extra = box;
                break;
            }
            case ExtraFieldKind::kComboBox: {
                auto* box = new QComboBox(&dialog);
                for (const std::u16string& item : r.extra.items) box->addItem(Q(item));
                box->setCurrentIndex(r.extra.selection);
                extra = box;
                break;
            }
            case ExtraFieldKind::kEditText: {
                auto* edit = new QLineEdit(Q(r.extra.text), &dialog);
                extra = edit;
                break;
            }
            case ExtraFieldKind::kNone:
                break;
        }
        // Named so that code handed the dialog, such as a test actor, can find the control with
        // findChild.
        extra->setObjectName(QStringLiteral("extraField"));
        if (grid) {
            // A check box carries its own label; the other kinds get one in column 0. The span of
            // -1 stretches the control to the right edge.
            if (r.extra.kind == ExtraFieldKind::kCheckBox) {
                grid->addWidget(extra, row, 1, 1, -1);
            } else {
                grid->addWidget(new QLabel(Q(r.extra.label), &dialog), row, 0);
                grid->addWidget(extra, row, 1, 1, -1);
            }
        }
    }
    // Lives until after exec(), as the callback connected below refers to it.
    Controls controls(dialog);
    if (r.filter_changed) {
        QObject::connect(
            &dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
                // Reports the position counted from 1, like filter_index in the request; a filter
                // not in the list gives -1 + 1 = 0.
                r.filter_changed(static_cast<int>(filters.indexOf(filter)) + 1, controls);
            });
    }
    if (actor) {
        // Runs once the loop inside exec() has started, so the actor finds the dialog open and can
        // accept or reject it.
        QTimer::singleShot(0, &dialog, [&dialog, &actor] { actor(dialog); });
    }
    const bool accepted = dialog.exec() == QDialog::Accepted;
    result.filter_index = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
    // Starts from the request's values. Without an extra control the casts below give null and
    // these values go back unchanged.
    result.extra = r.extra;
    if (auto* box = qobject_cast<QCheckBox*>(extra)) result.extra.checked = box->isChecked();
    if (auto* box = qobject_cast<QComboBox*>(extra)) {
        result.extra.selection = box->currentIndex();
        result.extra.text = U(box->currentText());
    }
    if (auto* edit = qobject_cast<QLineEdit*>(extra)) result.extra.text = U(edit->text());
    if (!accepted || dialog.selectedFiles().isEmpty()) return result;
    const std::u16string path = U(dialog.selectedFiles().front());
    // The 1 is for the terminating zero: with max_chars 260 a path of 259 characters fits and one
    // of 260 is refused.
    if (path.size() + 1 > r.max_chars) return result;  // does not fit the caller's buffer
    result.chosen = true;
    result.path = path;
    const size_t slash = path.rfind(u'/');
    // The offset of the bare name within the path: "/home/a/b.avi" has its last slash at 7, so the
    // name starts at 8.
    result.file_offset = slash == std::u16string::npos ? 0 : slash + 1;
    return result;
}

class QtFileDialogs final : public FileDialogPort {
  public:
    OpenFileResult OpenFile(const OpenFileRequest& request) override {
        std::function<void(QFileDialog&)> actor;
        {
            std::lock_guard<std::mutex> g(g_actor_mutex);
            actor = g_actor;
        }
        // With neither an actor nor a person the dialog could never end, so an empty result,
        // meaning nothing chosen, is returned at once.
        if (!Started() || (!actor && !PersonCanAnswer())) return {};
        OpenFileResult result;
        RunOnGui([&] { result = RunOnGuiThread(request, actor); });
        return result;
    }
};

}  // namespace

// Built on first use, so it is ready whenever Start asks for it, and it lives until the process
// ends, as the installed port pointer requires.
FileDialogPort& FileDialogsPort() {
    static QtFileDialogs port;
    return port;
}

// A dialog already open keeps the copy it took; the change applies from the next OpenFile on.
void SetFileDialogActor(std::function<void(QFileDialog& dialog)> act) {
    std::lock_guard<std::mutex> g(g_actor_mutex);
    g_actor = std::move(act);
}

}  // namespace nolui::qt
