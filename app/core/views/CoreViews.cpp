// The Qt views of the application library's own dialogs: Templates, Load and Save parameters,
// template name, Encoder Control and About. Each arranges the widgets bound to its model's
// controls; the models (../Dialogs.h) hold every rule. Registered when the module loads.
#include <QBoxLayout>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QListWidget>

#include "Dialogs.h"
#include "SmallDialogs.h"
#include "platform/ui/qt/view.h"

namespace lumo {
namespace {

using nolui::qt::DialogWindow;

// Hands the Delete key of the templates list to the dialog; every other key goes on.
class DeleteKeyFilter final : public QObject {
  public:
    DeleteKeyFilter(Ctemplate& dialog, QObject* parent) : QObject(parent), dialog_(dialog) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
            dialog_.OnDeleteKey();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    Ctemplate& dialog_;
};

void Resizable(DialogWindow& w) {
    w.setSizeGripEnabled(true);
    w.setMinimumSize(w.sizeHint());
}

void TemplatesView(DialogWindow& w, Ctemplate& dialog) {
    using T = TemplatesDialog;
    auto* grid = new QGridLayout(&w);
    grid->addWidget(w.Bind(T::kUseLastUsed), 0, 0);
    grid->addWidget(w.Bind(T::kUseSelected), 1, 0);
    QWidget* list = w.Bind(T::kList);
    list->installEventFilter(new DeleteKeyFilter(dialog, list));
    grid->addWidget(list, 2, 0);
    auto* side = new QVBoxLayout;
    side->addWidget(w.Bind(T::kLoad));
    side->addLayout(w.Row({T::kMoveUp, T::kMoveDown}));
    side->addStretch(1);
    grid->addLayout(side, 2, 1);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(0, 1);
    auto* buttons = w.Row({IDOK, IDCANCEL});
    buttons->insertStretch(0, 1);
    buttons->addStretch(1);
    grid->addLayout(buttons, 3, 0, 1, 2);
    Resizable(w);
}

void ParamsView(DialogWindow& w) {
    using P = ParamsDialog;
    auto* box = new QVBoxLayout(&w);
    box->addWidget(w.Bind(P::kFromTemplate));
    box->addWidget(w.Bind(P::kList), 1);
    box->addWidget(w.Bind(P::kFromFile));
    box->addWidget(w.Bind(P::kFileLabel));
    QBoxLayout* file = w.Row({P::kFileName, P::kBrowse});
    file->setStretch(0, 1);
    box->addLayout(file);
    box->addLayout(w.Row({IDOK, IDCANCEL}, true));
    Resizable(w);
}

void TitleView(DialogWindow& w) {
    auto* box = new QVBoxLayout(&w);
    box->addWidget(w.Bind(-1));
    box->addWidget(w.Bind(TitleDialog::kName));
    box->addLayout(w.Row({IDOK, IDCANCEL}, true));
}

void EncoderControlView(DialogWindow& w) {
    using E = EncoderControlDialog;
    auto* box = new QVBoxLayout(&w);
    box->addLayout(w.Row({E::kMenuExtensions, E::kMenuOption, E::kMenuAbout}));
    box->addWidget(w.Bind(E::kCreateEcl));
    QBoxLayout* out = w.Row({E::kEclOut, E::kBrowseOut});
    out->setStretch(0, 1);
    box->addLayout(out);
    box->addWidget(w.Bind(E::kUseEcl));
    QBoxLayout* in = w.Row({E::kEclIn, E::kBrowseIn});
    in->setStretch(0, 1);
    box->addLayout(in);
    box->addWidget(w.Bind(E::kUsePrevious));
    box->addWidget(w.Bind(E::kUseTemplate));
    box->addWidget(w.Bind(E::kTemplates));
    box->addWidget(w.Bind(E::kAutoStart));
    box->addLayout(w.Row({IDOK, IDCANCEL}, true));
}

void AboutView(DialogWindow& w) {
    auto* box = new QVBoxLayout(&w);
    box->addWidget(w.Bind(AboutTexts::kVersionLine));
    box->addWidget(w.Bind(AboutTexts::kSdkLine));
    box->addLayout(w.Row({IDOK}, true));
}

struct Registrar {
    Registrar() {
        nolui::qt::RegisterView<Ctemplate>(TemplatesView);
        nolui::qt::RegisterView<Cload>([](DialogWindow& w, Cload&) { ParamsView(w); });
        nolui::qt::RegisterView<Csave>([](DialogWindow& w, Csave&) { ParamsView(w); });
        nolui::qt::RegisterView<Ctitle>([](DialogWindow& w, Ctitle&) { TitleView(w); });
        nolui::qt::RegisterView<Cecl>([](DialogWindow& w, Cecl&) { EncoderControlView(w); });
        nolui::qt::RegisterView<CAboutDlg>([](DialogWindow& w, CAboutDlg&) { AboutView(w); });
    }
};
const Registrar registrar;

}  // namespace
}  // namespace lumo
