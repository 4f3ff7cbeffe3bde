// The Qt views of the application library's own dialogs: Templates, Load and Save parameters,
// template name, Encoder Control and About, and the windows of an encode: Encoding, Audio out
// and Encoding finished, each value beside its caption. Each arranges the widgets bound to its
// model's controls; the models (../Dialogs.h) hold every rule. Registered when the module loads.
#include <QBoxLayout>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>

#include "Dialogs.h"
#include "EncodeDialogs.h"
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

// A caption for a value (the layout's own text, no control of the model).
QLabel* Caption(DialogWindow& w, const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text), &w);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A value shown on the right of its caption, wide enough for what it shows ("00:00:00",
// "1,234,567") so that the window keeps its size while the figures change.
QWidget* Value(DialogWindow& w, int id, const char* widest) {
    QWidget* value = w.Bind(id);
    if (auto* label = qobject_cast<QLabel*>(value)) {
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QString::fromUtf8(widest)));
    }
    return value;
}

// The name of the file being written: as wide as the window gives, never widening it; a longer
// path is cut in the middle (its start and its file name stay) and shown whole on hover.
QWidget* FileName(DialogWindow& w, int id) {
    QWidget* name = w.Bind(id);
    name->setMinimumWidth(name->fontMetrics().averageCharWidth() * 56);
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    w.ElideMiddle(id);
    return name;
}

void EncodingView(DialogWindow& w) {
    namespace e = encode_id;
    auto* box = new QVBoxLayout(&w);
    auto* saving = new QHBoxLayout;
    saving->addWidget(Caption(w, "Saving"));
    saving->addWidget(FileName(w, e::kOutputName), 1);
    box->addLayout(saving);

    // Two columns of figures, each caption on the left of its value.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    const char* counts = "000,000,000";
    const char* times = "000:00:00";
    const struct {
        int row, column, id;
        const char* caption;
        const char* widest;
    } figures[] = {
        {0, 0, e::kTotalFrames, "Total frames", counts},
        {1, 0, e::kEncodedFrames, "Encoded frames", counts},
        {2, 0, e::kEncodedFields, "Encoded fields", counts},
        {3, 0, e::kFileSize, "File size (KB)", counts},
        {0, 1, e::kElapsed, "Elapsed", times},
        {1, 1, e::kTimeLeft, "Time left", times},
        {2, 1, e::kSpeed, "Speed", "0000.00"},
        {3, 1, e::kGopState, "GOP", "Closed"},
    };
    for (const auto& f : figures) {
        grid->addWidget(Caption(w, f.caption), f.row, f.column * 3);
        grid->addWidget(Value(w, f.id, f.widest), f.row, f.column * 3 + 1);
    }
    grid->setColumnMinimumWidth(2, 16);
    grid->setColumnStretch(2, 1);
    // The quantiser scales of I, P and B pictures and the bit rates, each row with its caption.
    // (rows in a grid whose two spacings differ take no spacing of their own: each caption is
    // kept apart from its value by the rows' own)
    const int apart = grid->horizontalSpacing() / 2;
    auto* quant = new QHBoxLayout;
    quant->setSpacing(apart);
    quant->addWidget(Caption(w, "Quantizer scale"));
    const std::pair<int, const char*> scales[] = {
        {e::kQuantI, "I"}, {e::kQuantP, "P"}, {e::kQuantB, "B"}};
    for (const auto& [id, name] : scales) {
        quant->addSpacing(8);
        quant->addWidget(Caption(w, name));
        quant->addWidget(Value(w, id, "000.00"));
    }
    quant->addStretch(1);
    grid->addLayout(quant, 4, 0, 1, 5);
    auto* rate = new QHBoxLayout;
    rate->setSpacing(apart);
    rate->addWidget(Caption(w, "Bitrate (Mbps)"));
    rate->addWidget(Value(w, e::kCurrentRate, "000.00"));
    rate->addSpacing(8);
    rate->addWidget(Caption(w, "Average"));
    rate->addWidget(Value(w, e::kAverageRate, "000.00"));
    rate->addStretch(1);
    grid->addLayout(rate, 5, 0, 1, 5);
    box->addLayout(grid);

    // The pass with its bar, then the whole run's bar.
    auto* bars = new QGridLayout;
    bars->addWidget(Caption(w, "Pass"), 0, 0);
    bars->addWidget(Value(w, e::kPassLabel, "00/00"), 0, 1);
    bars->addWidget(w.Bind(e::kPassBar), 0, 2);
    bars->addWidget(Caption(w, "Total"), 1, 0, 1, 2);
    bars->addWidget(w.Bind(e::kTotalBar), 1, 2);
    bars->setColumnStretch(2, 1);
    box->addLayout(bars);
    box->addLayout(w.Row({IDCANCEL}, true));
}

void AudioOutView(DialogWindow& w) {
    auto* box = new QVBoxLayout(&w);
    auto* saving = new QHBoxLayout;
    saving->addWidget(Caption(w, "Saving"));
    saving->addWidget(FileName(w, AudioOutRun::kLabel), 1);
    box->addLayout(saving);
    box->addWidget(w.Bind(AudioOutRun::kProgress));
    box->addLayout(w.Row({IDCANCEL}, true));
}

void FinishedView(DialogWindow& w) {
    auto* box = new QVBoxLayout(&w);
    auto* line = new QHBoxLayout;
    line->addWidget(Caption(w, "The computer will be turned off in"));
    line->addWidget(Value(w, Countdown::kLabel, "00"));
    line->addWidget(Caption(w, "seconds"));
    line->addStretch(1);
    box->addLayout(line);
    box->addWidget(w.Bind(Countdown::kProgress));
    box->addLayout(w.Row({IDCANCEL}, true));
}

struct Registrar {
    Registrar() {
        nolui::qt::RegisterView<Ctemplate>(TemplatesView);
        nolui::qt::RegisterView<Cload>([](DialogWindow& w, Cload&) { ParamsView(w); });
        nolui::qt::RegisterView<Csave>([](DialogWindow& w, Csave&) { ParamsView(w); });
        nolui::qt::RegisterView<Ctitle>([](DialogWindow& w, Ctitle&) { TitleView(w); });
        nolui::qt::RegisterView<Cecl>([](DialogWindow& w, Cecl&) { EncoderControlView(w); });
        nolui::qt::RegisterView<CAboutDlg>([](DialogWindow& w, CAboutDlg&) { AboutView(w); });
        nolui::qt::RegisterView<CencodeDialog>(
            [](DialogWindow& w, CencodeDialog&) { EncodingView(w); });
        nolui::qt::RegisterView<CAudioOutDialog>(
            [](DialogWindow& w, CAudioOutDialog&) { AudioOutView(w); });
        nolui::qt::RegisterView<CshutdownDialog>(
            [](DialogWindow& w, CshutdownDialog&) { FinishedView(w); });
    }
};
const Registrar registrar;

}  // namespace
}  // namespace lumo
