// EncodeDialogs.h - the dialogs of one encode as the user-interface layer runs them (models by
// control id, no Qt): "Encoding" (111) over the run controller, "Audio out" (149) over the
// WAVE/AIFF writer and "Encoding finished" (132) over the countdown. Each ends itself, so the
// headless runner runs them to their end. RegisterEncodeDialogs registers the encoding and
// countdown dialogs for their kinds; a program calls it once at start.
#pragma once

#include <memory>

#include "AudioOut.h"
#include "EncodeRun.h"
#include "JobItem.h"
#include "ListEnd.h"
#include "platform/ui/dialog.h"
#include "platform/ui/system.h"

namespace lumo {

// Hands posted steps to a dialog's GUI-thread queue (delivered while the dialog lives).
class DialogPost final : public GuiPost {
  public:
    explicit DialogPost(nolui::DialogTarget target) : target_(std::move(target)) {}
    void Post(std::function<void()> step) override;

  private:
    nolui::DialogTarget target_;
};

class CencodeDialog final : public nolui::DialogModel {
  public:
    CencodeDialog(JobItem& item, int use_key_frame);
    ~CencodeDialog() override;
    bool Unattended() const override { return true; }
    EncodeRun* Run() { return run_.get(); }

  protected:
    void OnInit() override;
    void OnCommand(int id) override;
    void OnDestroy() override;

  private:
    void Mirror(int id);
    JobItem& item_;
    const int use_key_frame_;
    std::unique_ptr<DialogPost> post_;
    ComPtr<INolServ2> serv_;
    std::unique_ptr<EncodeRun> run_;
    std::unique_ptr<nolui::TrayIcon> tray_;
};

class CAudioOutDialog final : public nolui::DialogModel {
  public:
    CAudioOutDialog(JobItem& item, std::shared_ptr<HeldOutput>* held);
    ~CAudioOutDialog() override;
    bool Unattended() const override { return true; }
    AudioOutEnd End() const { return end_; }

  protected:
    void OnInit() override;
    void OnCommand(int id) override;

  private:
    JobItem& item_;
    std::shared_ptr<HeldOutput>* held_;
    std::unique_ptr<DialogPost> post_;
    std::unique_ptr<AudioOutRun> run_;
    AudioOutEnd end_ = AudioOutEnd::kFailed;
};

class CshutdownDialog final : public nolui::DialogModel {
  public:
    CshutdownDialog();
    bool Unattended() const override { return true; }

  protected:
    void OnInit() override;
    void OnTimer(UINT_PTR id) override;
    void OnCommand(int id) override;

  private:
    Countdown countdown_;
};

// Runs the WAVE/AIFF writer's dialog modally over the active window.
AudioOutEnd RunAudioOutDialog(JobItem& item, std::shared_ptr<HeldOutput>* held);

// Registers the encoding dialog (DialogKind::kEncode) and the countdown (kFinished).
void RegisterEncodeDialogs();

}  // namespace lumo
