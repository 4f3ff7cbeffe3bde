// EncodeDialogs.cpp - the dialogs of one encode over their models.
#include "EncodeDialogs.h"

#include "EncodeDialog.h"
#include "NolDialogs.h"
#include "NolLumo.h"
#include "platform/text.h"
#include "platform/ui/modal.h"
#include "platform/ui/ports.h"
#include "platform/ui/timers.h"

namespace lumo {

// Puts the encode, audio and countdown controllers behind dialog models. Each OnInit connects a
// controller's on_change and on_end to the controls and to EndDialog, then starts it. Steps posted
// by the encode and audio controllers go through DialogPost to the dialog's own queue, so they run
// where its events are handled. Cancel is passed to the controller, whose on_end closes the
// dialog. An encode may open the audio dialog modally through its audio_out service.
void DialogPost::Post(std::function<void()> step) {
    target_.Post([step = std::move(step)](nolui::DialogModel&) { step(); });
}

// ---- Encoding ----

CencodeDialog::CencodeDialog(JobItem& item, int use_key_frame)
    : DialogModel(u"Encoding"), item_(item), use_key_frame_(use_key_frame) {
    using nolui::ControlKind;
    Add(encode_id::kOutputName, ControlKind::kStaticText);
    // Relies on the ids from kTotalFrames to kSpeed being consecutive; an id added between them
    // gets a text control here.
    for (int id = encode_id::kTotalFrames; id <= encode_id::kSpeed; ++id)
        Add(id, ControlKind::kStaticText);
    Add(encode_id::kPassLabel, ControlKind::kStaticText);
    Add(encode_id::kPassBar, ControlKind::kProgressBar);
    Add(encode_id::kTotalBar, ControlKind::kProgressBar);
    Add(encode_id::kGopState, ControlKind::kStaticText);
    Add(IDCANCEL, ControlKind::kPushButton, u"Cancel");
}

// Members go in reverse order of declaration, so run_ is destroyed while the serv_ and post_ it
// points to still exist.
CencodeDialog::~CencodeDialog() = default;

void CencodeDialog::OnInit() {
    SetRange(encode_id::kPassBar, 0, 100);
    SetRange(encode_id::kTotalBar, 0, 100);
    // Stays disabled until the run reports a change of IDCANCEL with CancelEnabled() true; see
    // Mirror.
    Enable(IDCANCEL, false);
    post_ = std::make_unique<DialogPost>(Target());
    EncodeServices services = AppEncodeServices(post_.get(), std::addressof(serv_));
    // Two of the headless services are replaced here: the clock, and the audio writer, which gets
    // a dialog of its own.
    services.now = [] { return uint32_t(nolui::Ticks()); };
    services.audio_out = [](JobItem& item, std::shared_ptr<HeldOutput>* held) {
        return RunAudioOutDialog(item, held);
    };
    run_ = std::make_unique<EncodeRun>(item_, use_key_frame_, std::move(services));
    run_->on_change = [this](int id) { Mirror(id); };
    run_->on_end = [this](int code) { EndDialog(code); };
    nolui::TrayRequest tray;
    tray.tip = u"Encoding";
    // Captures the target rather than `this`: the click is posted, and the step receives the
    // dialog on delivery. Run() is null until OnInit has made the run.
    tray.clicked = [target = Target()] {
        target.Post([](nolui::DialogModel& d) {
            if (EncodeRun* run = static_cast<CencodeDialog&>(d).Run()) run->TrayClick();
        });
    };
    tray_ = nolui::Tray().Add(tray);
    run_->Start();
}

// Id 0 stands for the caption and tray tip rather than a control; ids the dialog does not have are
// ignored.
void CencodeDialog::Mirror(int id) {
    if (id == 0) {
        SetCaption(Utf8ToUtf16(run_->Caption()));
        if (tray_) tray_->SetTip(Utf8ToUtf16(run_->TrayTip()));
    } else if (id == IDCANCEL) {
        Enable(IDCANCEL, run_->CancelEnabled());
        if (run_->CancelEnabled()) SetFocus(IDCANCEL);
    } else if (id == encode_id::kPassBar || id == encode_id::kTotalBar) {
        SetPos(id, run_->Bar(id));
    } else if (id > 0 && Has(id)) {
        SetText(id, Utf8ToUtf16(run_->Text(id)));
    }
}

void CencodeDialog::OnCommand(int id) {
    // Cancel stops the run; the dialog ends once the server says it has stopped.
    if (id == IDCANCEL && run_) run_->Cancel();
}

void CencodeDialog::OnDestroy() {
    if (run_) run_->Destroy();
    tray_.reset();
}

// ---- Audio out ----

CAudioOutDialog::CAudioOutDialog(JobItem& item, std::shared_ptr<HeldOutput>* held)
    : DialogModel(u"Audio out"), item_(item), held_(held) {
    Add(AudioOutRun::kLabel, nolui::ControlKind::kStaticText);
    Add(AudioOutRun::kProgress, nolui::ControlKind::kProgressBar);
    Add(IDCANCEL, nolui::ControlKind::kPushButton, u"Cancel");
}

// run_ is declared after post_ and so destroyed first; its destructor waits for the worker, which
// needs post_ until then.
CAudioOutDialog::~CAudioOutDialog() = default;

void CAudioOutDialog::OnInit() {
    SetRange(AudioOutRun::kProgress, 0, 1000);
    post_ = std::make_unique<DialogPost>(Target());
    AudioOutServices s;
    s.log = nol.log;
    s.post = post_.get();
    s.held = held_;
    run_ = std::make_unique<AudioOutRun>(item_, std::move(s));
    run_->on_change = [this](int id) {
        if (id == AudioOutRun::kLabel) SetText(id, Utf8ToUtf16(run_->Label()));
        // Scales sample frames to the bar's 0 to 1000: 576000 of 2304000 gives 250. The test for a
        // zero range prevents a division by zero.
        if (id == AudioOutRun::kProgress && run_->Range())
            SetPos(id, int(run_->Position() * 1000 / run_->Range()));
    };
    run_->on_end = [this](AudioOutEnd end) {
        // The dialog code tells only done from not done, so the exact end is kept for
        // RunAudioOutDialog.
        end_ = end;
        EndDialog(end == AudioOutEnd::kDone ? IDOK : IDCANCEL);
    };
    run_->Start();
}

void CAudioOutDialog::OnCommand(int id) {
    // The worker stops at its next chunk and ends the dialog; events keep being handled.
    if (id == IDCANCEL && run_) run_->Cancel();
}

AudioOutEnd RunAudioOutDialog(JobItem& item, std::shared_ptr<HeldOutput>* held) {
    CAudioOutDialog dialog(item, held);
    const int code = nolui::RunModal(dialog, nolui::GetActiveWindow());
    if (code == nolui::kModalNotRun) return AudioOutEnd::kFailed;
    return dialog.End();
}

// ---- Encoding finished ----

CshutdownDialog::CshutdownDialog() : DialogModel(u"Encoding finished") {
    Add(Countdown::kLabel, nolui::ControlKind::kStaticText);
    Add(Countdown::kProgress, nolui::ControlKind::kProgressBar);
    Add(IDCANCEL, nolui::ControlKind::kPushButton, u"Cancel");
}

void CshutdownDialog::OnInit() {
    countdown_.on_change = [this](int) {
        SetText(Countdown::kLabel, Utf8ToUtf16(countdown_.Label()));
        SetPos(Countdown::kProgress, countdown_.Progress());
    };
    countdown_.on_end = [this](int code) {
        // The timer is stopped before the dialog ends, so it sets off no more ticks of a finished
        // countdown.
        KillTimer(Countdown::kTimerId);
        EndDialog(code);
    };
    SetRange(Countdown::kProgress, 0, Countdown::kSeconds);
    countdown_.Start();
    SetTimer(Countdown::kTimerId, Countdown::kPeriodMs);
}

void CshutdownDialog::OnTimer(UINT_PTR id) {
    if (id == UINT_PTR(Countdown::kTimerId)) countdown_.Tick();
}

void CshutdownDialog::OnCommand(int id) {
    if (id == IDCANCEL) countdown_.Cancel();
}

void RegisterEncodeDialogs() {
    RegisterDialog(DialogKind::kEncode, [](const DialogCall& call) {
        if (!call.item) return kDialogNotRun;
        // The cast checks nothing: whoever fills in the call must have stored a JobItem pointer in
        // `item`.
        CencodeDialog dialog(*reinterpret_cast<JobItem*>(call.item), call.use_key_frame ? 1 : 0);
        return nolui::RunModal(dialog, call.owner);
    });
    RegisterDialog(DialogKind::kFinished, [](const DialogCall& call) {
        CshutdownDialog dialog;
        return nolui::RunModal(dialog, call.owner);
    });
}

}  // namespace lumo
