// The application library's own dialogs as control-id models (platform/ui/dialog.h): the
// Templates dialog (`Ctemplate`), Load and Save parameters (`Cload`, `Csave`), the template name
// (`Ctitle`), Encoder Control (`Cecl`) and the About box (`CAboutDlg`). Each declares its
// controls by the dialog's identifiers and hands what the user does to its logic model
// (TemplatesDialog.h, ParamsDialogs.h, EncoderControlDialog.h), then shows that model's state.
// Qt-free: the Qt backend shows them; tests drive them with Click, Type, Choose and Activate.
#pragma once

#include "EncoderControlDialog.h"
#include "FileChoice.h"
#include "ParamsDialogs.h"
#include "TemplatesDialog.h"
#include "platform/ui/dialog.h"

namespace lumo {

// Runs the file dialog a model asks for (with an optional extra field) through the port.
OpenFileResult RunFileChoice(HWND owner, const FileChoice& choice,
                             const nolui::ExtraField& extra = {});

class Ctemplate final : public nolui::DialogModel {
  public:
    explicit Ctemplate(HWND owner);
    // The Delete key in the list.
    void OnDeleteKey();
    const TemplatesDialog& logic() const { return logic_; }

  protected:
    void OnInit() override;
    void OnCommand(int id) override;
    void OnSelection(int id) override;
    void OnActivate(int id, int row) override;

  private:
    void Sync();
    TemplatesDialog logic_;
};

// The parts Cload and Csave share.
template <class Logic>
class ParamsDialogModel : public nolui::DialogModel {
  public:
    ParamsDialogModel(std::u16string caption, bool save);
    Logic& logic() { return *logic_; }

  protected:
    void OnInit() override;
    void OnCommand(int id) override;
    void OnChange(int id) override;
    void OnSelection(int id) override;
    void OnActivate(int id, int row) override;
    void Sync();
    virtual void Browse();
    std::unique_ptr<Logic> logic_;
};

class Cload final : public ParamsDialogModel<LoadParamsDialog> {
  public:
    explicit Cload(JobItem& item);
};

class Csave final : public ParamsDialogModel<SaveParamsDialog> {
  public:
    explicit Csave(JobItem& item);

  protected:
    void Browse() override;

  private:
    JobItem& item_;
};

class Ctitle final : public nolui::DialogModel {
  public:
    explicit Ctitle(char16_t* title);

  protected:
    void OnInit() override;
    void OnCommand(int id) override;
    void OnChange(int id) override;

  private:
    TitleDialog logic_;
};

class Cecl final : public nolui::DialogModel {
  public:
    Cecl(HWND owner, EncoderControl* control);

  protected:
    void OnInit() override;
    void OnCommand(int id) override;
    void OnChange(int id) override;
    void OnFocusLost(int id) override;
    void OnSelection(int id) override;

  private:
    void Sync();
    EncoderControlDialog logic_;
};

class CAboutDlg final : public nolui::DialogModel {
  public:
    CAboutDlg();

  protected:
    void OnInit() override;
};

// Registers the runners of the Templates, About and Encoder Control dialogs (NolInitialize does
// this once; tests may too).
void RegisterCoreDialogs();
// The encoder and template setting dialogs.
void RegisterSettingDialogs();

}  // namespace lumo
