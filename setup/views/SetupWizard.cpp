// The installer's wizard: thin Qt pages bound to WizardModel.
#include "SetupWizard.h"

#include <unistd.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWizard>
#include <QWizardPage>
#include <climits>
#include <cstdio>

#include "WizardModel.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/ui/ports.h"
#include "platform/ui/qt/backend.h"

namespace nolsetup {
namespace {

// Function-local static holding the replacement for the folder dialog. It is returned by
// reference, so SetFolderChooser assigns through it and ChooseFolder reads the same object. It
// starts empty, and an empty std::function tests false, which selects the real dialog.
std::function<std::string(const std::string&)>& Chooser() {
    static std::function<std::string(const std::string&)> chooser;
    return chooser;
}

// Both fromStdString and the toStdString calls below convert as UTF-8, so a folder name outside
// ASCII survives the trip from model to field and back.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Returns the chosen folder, or an empty string when the dialog is cancelled. Callers must test
// for empty before handing the result to the model, otherwise a Cancel would overwrite the current
// folder.
std::string ChooseFolder(QWidget* owner, const std::string& current) {
    if (Chooser()) return Chooser()(current);
    return QFileDialog::getExistingDirectory(owner, QStringLiteral("Select destination folder."),
                                             Q(current), QFileDialog::ShowDirsOnly)
        .toStdString();
}

// The label belongs to `parent`, which deletes it. Word wrap lets the long sentences follow the
// page's width instead of forcing the sheet wider.
QLabel* Text(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    return l;
}

QLabel* Title(const QString& text, QWidget* parent) {
    QLabel* l = Text(text, parent);
    QFont f = l->font();
    f.setBold(true);
    f.setPointSize(12);
    l->setFont(f);
    return l;
}

// Static text only. The product name is read from the model when the page is built, which
// CreateSetupWizard does for all pages before the sheet is shown.
class WelcomePage : public QWizardPage {
  public:
    explicit WelcomePage(WizardModel& m) {
        setTitle(QStringLiteral("Welcome"));
        auto* v = new QVBoxLayout(this);
        v->addWidget(Title(QStringLiteral("Veltrane Encoder Lumo Setup"), this));
        v->addWidget(Text(Q("The Setup program for the " + m.state().product +
                            " Version 1.00 installs the Product.  Each Setup dialog has basic "
                            "instructions for completing a step of the installation."),
                          this));
        v->addWidget(Text(QStringLiteral("Welcome to Veltrane Encoder Lumo Setup."), this));
        v->addWidget(Text(QStringLiteral("To install the Veltrane Encoder Lumo on your computer "
                                         "now, click Next or press Enter.\n\nTo exit Setup "
                                         "without installing the Product, click Cancel at any "
                                         "time."),
                          this));
        v->addStretch();
    }
};

// Shows the licence and passes the Yes/No answer to the model. The answer lives in the model, not
// in the buttons, so it is still there when the page is entered again.
class LicencePage : public QWizardPage {
  public:
    explicit LicencePage(WizardModel& m) : m_(m) {
        setTitle(QStringLiteral("Software License Agreement"));
        setSubTitle(QStringLiteral("Please read the following license agreement."));
        auto* v = new QVBoxLayout(this);
        text_ = new QPlainTextEdit(this);
        text_->setObjectName(QStringLiteral("licence"));
        text_->setReadOnly(true);
        v->addWidget(text_);
        v->addWidget(Text(
            QStringLiteral("Do you accept all of the terms of the preceding License Agreement?"),
            this));
        yes_ = new QRadioButton(QStringLiteral("Yes"), this);
        yes_->setObjectName(QStringLiteral("yes"));
        no_ = new QRadioButton(QStringLiteral("No"), this);
        no_->setObjectName(QStringLiteral("no"));
        auto* row = new QHBoxLayout;
        row->addWidget(yes_);
        row->addWidget(no_);
        row->addStretch();
        v->addLayout(row);
        // Listening to Yes alone is enough: radio buttons with the same parent exclude each other,
        // so choosing No switches Yes off and arrives here as false. completeChanged makes the
        // wizard ask isComplete again and update Next.
        connect(yes_, &QRadioButton::toggled, this, [this](bool on) {
            m_.SetAccepted(on);
            emit completeChanged();
        });
    }
    // QWizard calls this each time the page is entered by going forward, so the licence is loaded
    // again after a trip back to the welcome page. A load error is shown in place of the text.
    void initializePage() override {
        m_.LoadLicence();
        text_->setPlainText(m_.licence_error().empty()
                                ? Q(m_.licence_text())
                                : Q("The licence text cannot be shown: " + m_.licence_error()));
        // Both buttons are set because Qt ignores unchecking the checked member of an exclusive
        // group. If Yes is on and the model says not accepted, this line changes nothing; checking
        // No on the next line is what turns Yes off.
        yes_->setChecked(m_.accepted());
        no_->setChecked(!m_.accepted());
    }
    bool isComplete() const override { return m_.LicenceNextEnabled(); }

  private:
    WizardModel& m_;
    QPlainTextEdit* text_;
    QRadioButton *yes_, *no_;
};

// Edits the folders, the plug-in choice and the language. Each handler passes the input to the
// model and then calls Show, which redraws the controls from the model, so the page displays what
// the model holds rather than what was typed.
class DestPage : public QWizardPage {
  public:
    explicit DestPage(WizardModel& m) : m_(m) {
        setTitle(QStringLiteral("Install destination"));
        setSubTitle(
            QStringLiteral("Select programs/manuals you would like to install, and "
                           "specify its installation folder."));
        auto* v = new QVBoxLayout(this);
        auto* group = new QGroupBox(QStringLiteral("Standalone version and manuals"), this);
        auto* g = new QGridLayout(group);
        folder_ = new QLineEdit(group);
        folder_->setObjectName(QStringLiteral("folder"));
        auto* browse = new QPushButton(QStringLiteral("&Browse..."), group);
        browse->setObjectName(QStringLiteral("browse"));
        g->addWidget(folder_, 0, 0);
        g->addWidget(browse, 0, 1);
        v->addWidget(group);
        // Why a typed folder was not taken.
        refusal_ = new QLabel(this);
        refusal_->setObjectName(QStringLiteral("refusal"));
        refusal_->setWordWrap(true);
        refusal_->hide();
        v->addWidget(refusal_);

        plugin_ = new QCheckBox(QStringLiteral("Adobe Premiere plug-in"), this);
        plugin_->setObjectName(QStringLiteral("plugin"));
        plugin_folder_ = new QLineEdit(this);
        plugin_folder_->setObjectName(QStringLiteral("pluginFolder"));
        plugin_browse_ = new QPushButton(QStringLiteral("B&rowse..."), this);
        plugin_browse_->setObjectName(QStringLiteral("pluginBrowse"));
        auto* row = new QHBoxLayout;
        row->addWidget(plugin_folder_);
        row->addWidget(plugin_browse_);
        v->addWidget(plugin_);
        v->addLayout(row);

        // The language group exists only when the model offers the choice; otherwise japanese_ and
        // english_ stay null, and code using them must check first. Their own group box as parent
        // makes the two buttons exclusive between themselves.
        if (m_.ShowLanguageChoice()) {
            auto* lang = new QGroupBox(QStringLiteral("Language"), this);
            auto* h = new QHBoxLayout(lang);
            japanese_ = new QRadioButton(QStringLiteral("Japanese"), lang);
            japanese_->setObjectName(QStringLiteral("japanese"));
            english_ = new QRadioButton(QStringLiteral("English"), lang);
            english_->setObjectName(QStringLiteral("english"));
            h->addWidget(japanese_);
            h->addWidget(english_);
            v->addWidget(lang);
            // One connection covers both answers: true means English was chosen, false means the
            // selection moved to Japanese.
            connect(english_, &QRadioButton::toggled, this,
                    [this](bool on) { m_.ChooseLanguage(on); });
        }
        v->addStretch();

        // editingFinished comes on Enter or when the field loses focus, not on each key, so a
        // half-typed path is never sent to the model. Setting the text from Show does not emit it,
        // so the redraw cannot call back in here.
        connect(folder_, &QLineEdit::editingFinished, this, [this] {
            m_.SetInstallFolder(folder_->text().toStdString());
            Show();
        });
        connect(plugin_folder_, &QLineEdit::editingFinished, this, [this] {
            m_.SetPluginFolder(plugin_folder_->text().toStdString());
            Show();
        });
        // The dialog opens at the model's current folder. An empty result leaves the folder as it
        // was, and the redraw then just repeats the present state.
        connect(browse, &QPushButton::clicked, this, [this] {
            const std::string chosen = ChooseFolder(this, m_.install_text());
            if (!chosen.empty()) m_.SetInstallFolder(chosen);
            Show();
        });
        connect(plugin_browse_, &QPushButton::clicked, this, [this] {
            const std::string chosen = ChooseFolder(this, m_.plugin_text());
            if (!chosen.empty()) m_.SetPluginFolder(chosen);
            Show();
        });
        connect(plugin_, &QCheckBox::toggled, this, [this](bool on) {
            m_.SetPluginChosen(on);
            Show();
        });
    }
    void initializePage() override {
        // Selects the button matching the model's language. When that is Japanese, English was not
        // checked on first entry, so its toggled signal does not fire and ChooseLanguage is not
        // called.
        if (japanese_) (m_.english() ? english_ : japanese_)->setChecked(true);
        Show();
    }
    bool isComplete() const override { return m_.DestNextEnabled(); }

  private:
    // Copies the model's state into the controls; call it after every change to the model made
    // from this page. completeChanged at the end lets the wizard re-read DestNextEnabled for the
    // Next button.
    void Show() {
        folder_->setText(Q(m_.install_text()));
        plugin_folder_->setText(Q(m_.plugin_text()));
        // This emits toggled when the box differs from the model, which enters the handler and
        // Show once more. It settles because setChecked is silent when the state already matches.
        plugin_->setChecked(m_.plugin_checked());
        plugin_folder_->setEnabled(m_.PluginControlsEnabled());
        plugin_browse_->setEnabled(m_.PluginControlsEnabled());
        refusal_->setText(Q(m_.FolderRefusal()));
        refusal_->setVisible(!m_.FolderRefusal().empty());
        emit completeChanged();
    }
    WizardModel& m_;
    QLabel* refusal_;
    QLineEdit *folder_, *plugin_folder_;
    QCheckBox* plugin_;
    QPushButton* plugin_browse_;
    QRadioButton* japanese_ = nullptr;
    QRadioButton* english_ = nullptr;
};

class ReadyPage : public QWizardPage {
  public:
    explicit ReadyPage(WizardModel& m) {
        setTitle(QStringLiteral("Ready to install"));
        auto* v = new QVBoxLayout(this);
        v->addWidget(Text(Q("It's ready to install " + m.state().product + ".\n\n\nTo install " +
                            m.state().product +
                            " on your computer, click Install or press Enter.\n\nTo exit Setup "
                            "without installing it, click Cancel."),
                          this));
        v->addStretch();
        // A commit page shows the Commit button, labelled Install by CreateSetupWizard, in place
        // of Next, and Qt does not let the user go back past it. That matters because entering the
        // next page starts the installation.
        setCommitPage(true);
    }
};

// Runs the installation and follows it. Entering the page starts the work, Show reflects the
// model's progress, and the run's end either moves the sheet to the finish page or turns this page
// into the last one with the reasons listed.
class ProgressPage : public QWizardPage {
  public:
    explicit ProgressPage(WizardModel& m) : m_(m) {
        setTitle(QStringLiteral("Setup is in progress."));
        setSubTitle(QStringLiteral("Just a moment..."));
        auto* v = new QVBoxLayout(this);
        phase_ = Text(QString(), this);
        phase_->setObjectName(QStringLiteral("phase"));
        file_ = Text(QString(), this);
        file_->setObjectName(QStringLiteral("file"));
        bar_ = new QProgressBar(this);
        bar_->setObjectName(QStringLiteral("bar"));
        summary_ = new QPlainTextEdit(this);
        summary_->setObjectName(QStringLiteral("summary"));
        summary_->setReadOnly(true);
        summary_->hide();
        v->addWidget(phase_);
        v->addWidget(file_);
        v->addWidget(bar_);
        v->addWidget(summary_);
        v->addStretch();
    }
    void initializePage() override {
        // Cancel stays off while files are written: the installation is never cut off half-way.
        wizard()->button(QWizard::CancelButton)->setEnabled(false);
        // The first callback redraws the page on progress; the other two put questions to the user
        // and return true only for a clear Yes. The first captures this page, so the page must
        // exist for as long as the model may call it.
        m_.StartInstall(
            [this] { Show(); },
            [](const std::string& folder) {
                // When nobody can answer, the question counts as refused without opening a message
                // box that would wait for ever. An unattended run therefore does not install into
                // a foreign folder.
                if (!nolui::qt::PersonCanAnswer()) return false;
                return nolui::MessageBox(nullptr,
                                         Utf8ToUtf16("The folder " + folder +
                                                     " is not empty and holds no earlier "
                                                     "installation. Install into it anyway?"),
                                         u"Veltrane Encoder Lumo",
                                         MB_YESNO | MB_ICONWARNING) == IDYES;
            },
            [](const std::vector<std::string>& paths) {
                // Same rule as for the folder question: without a person to ask, the answer is No
                // and the files are not approved for replacement.
                if (!nolui::qt::PersonCanAnswer()) return false;
                std::string text =
                    "Setup would replace these files, which no installation of "
                    "Veltrane Encoder Lumo placed (or which were changed since):\n";
                // Each path gets its own line. For paths a and b the text reads: the heading, an
                // empty line, a, b, an empty line, then the question.
                for (const std::string& path : paths) text += "\n" + path;
                text += "\n\nReplace them? No stops Setup and keeps them.";
                return nolui::MessageBox(nullptr, Utf8ToUtf16(text), u"Veltrane Encoder Lumo",
                                         MB_YESNO | MB_ICONWARNING) == IDYES;
            });
        // Draws the state once after StartInstall returns, so the page does not depend on a
        // callback having come to fill its labels and bar.
        Show();
    }
    // False while the installation runs, which keeps Next disabled; it becomes true only after a
    // failure, to enable the Close button. Success needs no button because Show moves on by
    // itself.
    bool isComplete() const override { return m_.progress().run == WizardModel::Run::kFailed; }
    bool validatePage() override { return true; }
    int nextId() const override {
        // Next (disabled) while it runs; after a stop there is nowhere to go but Close.
        return m_.progress().run == WizardModel::Run::kFailed ? -1 : int(kFinishPage);
    }

  private:
    void Show() {
        const WizardModel::ProgressView& p = m_.progress();
        phase_->setText(Q(p.phase));
        file_->setText(Q(p.file));
        // The range goes first because QProgressBar ignores a value outside its range. With the
        // default 0 to 100, a value of 250 out of 400 would be dropped if it were set before the
        // maximum. A maximum of 0 shows a busy bar.
        bar_->setRange(0, p.maximum);
        bar_->setValue(p.value);
        if (p.run == WizardModel::Run::kSucceeded) {
            // next() consults validatePage and nextId but not isComplete, so it works although the
            // Next button is disabled. nextId gives kFinishPage here since the run has not failed.
            wizard()->next();
        } else if (p.run == WizardModel::Run::kFailed) {
            // Stopped: the reason and every problem, and a way out.
            setTitle(QStringLiteral("Setup stopped."));
            setSubTitle(QStringLiteral("Nothing more will be done; the reasons follow."));
            summary_->setPlainText(Q(m_.SummaryText()));
            summary_->show();
            // Makes this page offer the Finish button, relabelled Close below. The button becomes
            // usable only after completeChanged, when isComplete reports true for the failed run.
            setFinalPage(true);
            wizard()->setButtonText(QWizard::FinishButton, QStringLiteral("Close"));
            emit completeChanged();
        }
    }
    WizardModel& m_;
    QLabel *phase_, *file_;
    QProgressBar* bar_;
    QPlainTextEdit* summary_;
};

class FinishPage : public QWizardPage {
  public:
    explicit FinishPage(WizardModel& m) {
        setTitle(QStringLiteral("Installation completed"));
        auto* v = new QVBoxLayout(this);
        auto* done = Title(Q("The setup of " + m.state().product + " was completed."), this);
        done->setObjectName(QStringLiteral("done"));
        v->addWidget(done);
        v->addStretch();
        setFinalPage(true);
    }
};

// The sheet's pictures, drawn here: a square mark in the header of the inner pages and a tall
// band beside the outer ones (welcome, ready, finish), as a Wizard97 sheet shows them.
QPixmap Picture(QSize size, const QString& text, int point_size) {
    QPixmap pixmap(size);
    QPainter painter(&pixmap);
    QLinearGradient shade(0, 0, 0, size.height());
    shade.setColorAt(0, QColor(0x1d, 0x35, 0x57));
    shade.setColorAt(1, QColor(0x45, 0x7b, 0x9d));
    painter.fillRect(pixmap.rect(), shade);
    QFont font = painter.font();
    font.setBold(true);
    font.setPointSize(point_size);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The margins are 4 pixels at the left, top and right and 12 at the bottom. In the 49 by 49
    // mark that leaves 41 by 33 for the text; in the 164 by 314 band, 156 by 298.
    painter.drawText(pixmap.rect().adjusted(4, 4, -4, -12), Qt::AlignHCenter | Qt::AlignBottom,
                     text);
    return pixmap;
}

// The band's size also serves to recognise its label: FillBandsOf looks for a pixmap of exactly
// these dimensions. Another picture of the same size in the wizard would be taken for the band.
constexpr QSize kBand(164, 314);
const QString kBandText = QStringLiteral("NOL-Lumo");
constexpr int kBandPoints = 16;

// The sheet shows the band in a label at its side that the page's height stretches, with the
// band's picture at its top: that label is painted with the band drawn to its whole height, so
// that the band fills its side down to the buttons' row whatever the sheet's height.
class BandFiller final : public QObject {
  public:
    using QObject::QObject;
    // Fills the labels of `wizard` that show the band (once each).
    void FillBandsOf(QWizard* wizard) {
        for (QLabel* label : wizard->findChildren<QLabel*>()) {
            // Labels without a picture have an empty pixmap size and are passed over, as is the 49
            // by 49 mark. The property marks labels already handled, since this runs on every page
            // change.
            if (label->property(kFilled).toBool() || label->pixmap().size() != kBand) continue;
            label->setProperty(kFilled, true);
            label->installEventFilter(this);
            // The label may already have been painted with the short picture, so a new paint is
            // requested now that the filter is in place.
            label->update();
        }
    }

  protected:
    // Replaces the label's own painting. Returning true keeps QLabel from drawing its fixed-height
    // picture on top; other events pass through. The cast holds because FillBandsOf installs this
    // filter on QLabel objects only.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return QObject::eventFilter(watched, event);
        auto* label = static_cast<QLabel*>(watched);
        // The picture is made anew at the label's present size, so in a label 420 pixels high the
        // gradient runs over all 420 and the text stays 12 pixels above the bottom.
        QPainter(label).drawPixmap(0, 0, Picture(label->size(), kBandText, kBandPoints));
        return true;
    }

  private:
    static constexpr const char* kFilled = "nolBandFilled";
};

// Needs all six pages to be registered already, since it looks each one up by its identifier. It
// must also run before the sheet is shown, so that the first page change reaches the filler.
void SetPictures(QWizard* w) {
    const QPixmap band = Picture(kBand, kBandText, kBandPoints);
    const QPixmap mark = Picture(QSize(49, 49), QStringLiteral("NOL"), 9);
    for (int id : {kWelcomePage, kReadyPage, kFinishPage})
        w->page(id)->setPixmap(QWizard::WatermarkPixmap, band);
    // ModernStyle shows the header that carries this mark only on pages with a subtitle; these
    // three each set one.
    for (int id : {kLicencePage, kDestPage, kProgressPage})
        w->page(id)->setPixmap(QWizard::LogoPixmap, mark);
    // (the sheet makes its band's label when it first shows a page with the band)
    auto* filler = new BandFiller(w);
    // The filler is a child of the wizard and also the connection's context, so the captured
    // pointers are not used after either is gone.
    QObject::connect(w, &QWizard::currentIdChanged, filler,
                     [w, filler] { filler->FillBandsOf(w); });
}

}  // namespace

// Takes effect from the next Browse click. Passing an empty function brings the system dialog
// back.
void SetFolderChooser(std::function<std::string(const std::string& current)> chooser) {
    Chooser() = std::move(chooser);
}

// The pages keep references to `model`, so it must outlive the returned wizard.
QWizard* CreateSetupWizard(WizardModel& model, QWidget* parent) {
    auto* w = new QWizard(parent);
    w->setWindowTitle(QStringLiteral("NOL-Lumo"));
    w->setWizardStyle(QWizard::ModernStyle);
    w->setOption(QWizard::NoBackButtonOnLastPage);
    w->setOption(QWizard::NoBackButtonOnStartPage);
    w->setButtonText(QWizard::CommitButton, QStringLiteral("&Install"));
    // The identifiers also give the order: by default QWizard goes to the next higher one, so
    // reordering the enum reorders the sheet. Only the progress page chooses its successor itself.
    w->setPage(kWelcomePage, new WelcomePage(model));
    w->setPage(kLicencePage, new LicencePage(model));
    w->setPage(kDestPage, new DestPage(model));
    w->setPage(kReadyPage, new ReadyPage(model));
    w->setPage(kProgressPage, new ProgressPage(model));
    w->setPage(kFinishPage, new FinishPage(model));
    SetPictures(w);
    w->setStartId(kWelcomePage);
    w->resize(620, 460);
    return w;
}

int RunSetupWizard(SetupState& state, bool japanese_system, int argc, char** argv) {
    // QApplication keeps a reference to its argument count, so the variable has to live longer
    // than this call.
    static int qt_argc = argc;
    if (!nolui::qt::Start(qt_argc, argv)) {
        std::fputs("setup: the window system cannot start; use -silent -accept-license\n", stderr);
        return 1;
    }
    // Typed relative folders are taken in the current folder; none when it is gone.
    WizardModel model(state, japanese_system, nol::CurrentFolder());
    QWizard* w = CreateSetupWizard(model);
    w->show();
    const int rc = QApplication::exec();
    // Deleted here, while the model its pages refer to still exists.
    delete w;
    (void)rc;
    // The exit code comes from the model's run state, not from the event loop's result. A Cancel
    // before the installation leaves kNotStarted and gives 0; a failed run gives 1.
    const auto run = model.progress().run;
    return run == WizardModel::Run::kSucceeded || run == WizardModel::Run::kNotStarted ? 0 : 1;
}

}  // namespace nolsetup
