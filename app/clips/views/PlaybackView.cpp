// The Qt view of the video player (Cplayback, ../Playback.h): the transport row, the speed and
// position sliders, the Cue and Prv timecodes, the named positions and the two status lines, with
// the "&Option" menu, the tooltips and the keys of the transport buttons. Every rule is in the
// model; registered when the module loads. Beside it opens the board's monitor: a window of its
// own showing the board's video output, sized to the item's picture (scaled down to fit the
// screen) and owned by the player's window.
#include <QBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QTimer>
#include <algorithm>

#include "Playback.h"
#include "PlaybackBoard.h"
#include "PreviewWindow.h"
#include "platform/ui/qt/video_widget.h"
#include "platform/ui/qt/view.h"

namespace clips {
namespace {

// The board's monitor: the board's output reaches its video widget until the window goes.
class MonitorWindow final : public QWidget {
  public:
    explicit MonitorWindow(QWidget* owner) : QWidget(owner, nolui::qt::kPictureWindowFlags) {
        setObjectName(QStringLiteral("board-monitor"));
        setWindowTitle(QStringLiteral("Video monitor"));
        nolui::qt::KeepAboveOwner(*this);
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        video_ = new nolui::qt::VideoWidget(this);
        video_->setObjectName(QStringLiteral("board-monitor-video"));
        box->addWidget(video_);
        SetBoardMonitor(&video_->Surface());
    }
    ~MonitorWindow() override { SetBoardMonitor(nullptr); }

  private:
    nolui::qt::VideoWidget* video_;
};

void PlaybackView(nolui::qt::DialogWindow& w, Cplayback& d) {
    using P = Cplayback;
    auto* box = new QVBoxLayout(&w);
    auto* bar = new QMenuBar(&w);
    QMenu* option = bar->addMenu(QStringLiteral("&Option"));
    static constexpr std::pair<int, const char*> kOptions[] = {
        {P::kOpt16_9, "16:9 monitor"},
        {P::kOptGenlock, "Genlock"},
        {P::kOptFrameStill, "Frame still"},
        {P::kOptIre, "IRE 7.5% setup (Analog out)"},
        {P::kOptStopEnd, "Play | Stop file end"},
        {P::kOptStopSegment, "Play | Stop segment"}};
    for (const auto& [id, text] : kOptions) {
        QAction* a = option->addAction(QString::fromUtf8(text));
        a->setCheckable(true);
        a->setChecked(P::OptionChecked(id));
        QObject::connect(a, &QAction::triggered, &w, [&d, a, id = id] {
            d.MenuCommand(id);
            a->setChecked(P::OptionChecked(id));
        });
    }
    box->setMenuBar(bar);

    auto* transport = new QHBoxLayout;
    for (int id : {P::kPlay, P::kPauseStep, P::kGopPrev, P::kGopNext, P::kChase})
        transport->addWidget(w.Bind(id));
    transport->addWidget(w.Bind(P::kSlowLabel));
    transport->addWidget(w.Bind(P::kSlow));
    transport->addWidget(w.Bind(P::kSpeed), 1);
    for (int id : {P::kBwd2, P::kFwd, P::kFwd2}) transport->addWidget(w.Bind(id));
    transport->addWidget(new QLabel(QStringLiteral("Seg")));
    for (int id : {P::kSegPrev, P::kSegNext, P::kIn, P::kOut}) transport->addWidget(w.Bind(id));
    box->addLayout(transport);

    auto* cue = new QHBoxLayout;
    cue->addWidget(new QLabel(QStringLiteral("Cue")));
    for (int i = 0; i < 4; ++i) cue->addWidget(w.Bind(P::kCue + i));
    cue->addWidget(w.Bind(P::kCueJump));
    cue->addWidget(w.Bind(P::kGet));
    cue->addWidget(new QLabel(QStringLiteral("Prv")));
    for (int i = 0; i < 4; ++i) cue->addWidget(w.Bind(P::kPrv + i));
    cue->addWidget(w.Bind(P::kPrvJump));
    cue->addWidget(w.Bind(P::kName), 1);
    for (int id : {P::kSet, P::kDelete}) cue->addWidget(w.Bind(id));
    cue->addWidget(w.Bind(P::kPositions), 1);
    cue->addWidget(w.Bind(P::kDelAll));
    box->addLayout(cue);

    box->addWidget(w.Bind(P::kPosition));
    auto* status = new QVBoxLayout;
    for (int id : {P::kStatus1, P::kStatus2}) {
        QWidget* line = w.Bind(id);
        line->setStyleSheet(QStringLiteral("font-family: monospace"));
        status->addWidget(line);
    }
    box->addLayout(status);
    // Tooltips, and the keys that press the transport buttons wherever the focus is in the window.
    for (const P::ControlText& t : P::ControlTexts()) {
        w.Bind(t.id)->setToolTip(QString::fromUtf8(t.tooltip));
        if (!t.keys) continue;
        auto* key = new QShortcut(QKeySequence(QString::fromUtf8(t.keys)), &w);
        key->setContext(Qt::WindowShortcut);
        QObject::connect(key, &QShortcut::activated, &w, [&d, id = t.id] { d.Click(id); });
    }
    w.resize(900, 200);
    // The monitor opens with the player, beside it, and goes with it.
    auto* monitor = new MonitorWindow(&w);
    QObject::connect(&w, &QDialog::finished, monitor, [monitor] { monitor->close(); });
    const QSize picture(std::max(d.PictureWidth(), 1), std::max(d.PictureHeight(), 1));
    QTimer::singleShot(0, monitor, [monitor, picture, &w] {
        views::PlacePictureWindow(monitor, picture, &w);
        monitor->show();
    });
}

struct Registrar {
    Registrar() { nolui::qt::RegisterView<Cplayback>(PlaybackView); }
};
const Registrar registrar;

}  // namespace
}  // namespace clips
