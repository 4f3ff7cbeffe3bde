/*
 * Builds the library's dialogs from controls and connects them to the code that does their work.
 * The dialogs that offer choices keep their state in a logic object: a user action arrives in a
 * handler such as OnCommand, goes to that object, and Sync then copies its state back into the
 * controls where other controls may be affected. File choices pass through RunFileChoice, and the
 * answer goes to the logic as well. RegisterCoreDialogs ties dialog kinds, including the edit
 * list, property and playback ones, to the functions that run them, which return kDialogNotRun
 * when a record they need is absent.
 */
#include "Dialogs.h"

#include "ClipAudio.h"
#include "EditList.h"
#include "EncodePrep.h"
#include "NolDialogs.h"
#include "NolItems.h"
#include "NolLumo.h"
#include "Playback.h"
#include "PropertyReport.h"
#include "SmallDialogs.h"
#include "TrimmingRun.h"
#include "platform/text.h"
#include "platform/ui/modal.h"

namespace lumo {

using nolui::ControlKind;

namespace {

// Shared by the two radios of a dialog, which stand for the two values of one choice in its logic.
constexpr int kRadioGroup = 1;

// Replaces the rows only when their count or a title differs, since Sync also runs after actions
// that leave the list as it was. With rows A, B, C and titles A, X, C the comparison stops at the
// second row, and then all three titles are set.
void SetTitles(nolui::DialogModel& d, int id, const std::vector<std::u16string>& titles) {
    bool same = d.RowCount(id) == titles.size();
    for (size_t i = 0; same && i < titles.size(); ++i) same = d.RowText(id, int(i)) == titles[i];
    if (!same) d.SetItems(id, titles);
}

}  // namespace

// The answer comes back whether or not a file was picked. Callers hand it on to their logic as it
// is, so the logic has to look at `chosen` itself.
OpenFileResult RunFileChoice(HWND owner, const FileChoice& choice, const nolui::ExtraField& extra) {
    nolui::OpenFileRequest request;
    request.owner = owner;
    request.filter = choice.filter;
    request.filter_index = 1;
    request.initial_folder = choice.initial_folder;
    request.file_must_exist = choice.must_exist;
    request.save = choice.save;
    request.overwrite_prompt = choice.overwrite_prompt;
    request.file_name = choice.initial_name;
    request.default_extension = choice.default_ext;
    request.extra = extra;
    return nolui::FileDialogs().OpenFile(request);
}

// ---- Templates ----

Ctemplate::Ctemplate(HWND owner) : DialogModel(u"Templates"), logic_(owner) {
    using T = TemplatesDialog;
    Add(T::kUseLastUsed, ControlKind::kRadio, u"Use the last used &parameter set").group =
        kRadioGroup;
    Add(T::kUseSelected, ControlKind::kRadio, u"Use the selected &template").group = kRadioGroup;
    Add(T::kList, ControlKind::kListBox);
    Add(T::kLoad, ControlKind::kPushButton, u"Load...");
    // The arrows stand in where the icon theme has no "go-up" and "go-down".
    Add(T::kMoveUp, ControlKind::kIconButton, u"\u25B2").icon = "go-up";
    Add(T::kMoveDown, ControlKind::kIconButton, u"\u25BC").icon = "go-down";
    Add(IDOK, ControlKind::kPushButton, u"OK");
    Add(IDCANCEL, ControlKind::kPushButton, u"Cancel");
    // This holds only until OnInit, whose Sync takes the state of both arrows from the logic.
    Enable(T::kMoveUp, false);
    Enable(T::kMoveDown, false);
}

void Ctemplate::OnInit() {
    logic_.Init();
    Sync();
}

// Copies the logic's whole state into the controls. The titles go in before the selection, because
// the selected index refers to the new rows.
void Ctemplate::Sync() {
    using T = TemplatesDialog;
    std::vector<std::u16string> titles;
    for (const auto& row : logic_.rows()) titles.push_back(row.title);
    SetTitles(*this, T::kList, titles);
    SetSelection(T::kList, logic_.selection());
    SetChecked(T::kUseLastUsed, logic_.choice() == T::Choice::kLastUsed);
    SetChecked(T::kUseSelected, logic_.choice() == T::Choice::kSelected);
    for (T::Control id : {T::kList, T::kLoad, T::kMoveUp, T::kMoveDown})
        Enable(id, logic_.enabled(id));
}

// Actions that keep the dialog open leave the switch and reach the Sync at the end, so a case
// needs no refresh of its own. OK and Cancel return before it, and an unknown id changes nothing.
void Ctemplate::OnCommand(int id) {
    using T = TemplatesDialog;
    switch (id) {
        case T::kUseLastUsed:
            logic_.OnUseLastUsed();
            break;
        case T::kUseSelected:
            logic_.OnUseSelected();
            break;
        case T::kLoad:
            logic_.OnFileChosen(RunFileChoice(Window(), logic_.LoadRequest()));
            break;
        case T::kMoveUp:
            logic_.OnMoveUp();
            break;
        case T::kMoveDown:
            logic_.OnMoveDown();
            break;
        case IDOK:
            EndDialog(logic_.OnOK());
            return;
        case IDCANCEL:
            EndDialog(logic_.OnCancel());
            return;
        default:
            return;
    }
    Sync();
}

void Ctemplate::OnSelection(int id) {
    if (id != TemplatesDialog::kList) return;
    logic_.OnSelChange(Selection(id));
    Sync();
}

// The activated row is made the logic's selection first, because OnEdit is given no row and has
// only that selection to go by.
void Ctemplate::OnActivate(int id, int row) {
    if (id != TemplatesDialog::kList) return;
    logic_.OnSelChange(row);
    logic_.OnEdit();
    Sync();
}

// The key does not come in through a control's command, so the list's state has to be checked
// here. Without the check a row could be deleted from a list that is shown as disabled.
void Ctemplate::OnDeleteKey() {
    if (!Enabled(TemplatesDialog::kList)) return;
    logic_.OnDelete();
    Sync();
}

// ---- Load and save parameters ----

template <class Logic>
ParamsDialogModel<Logic>::ParamsDialogModel(std::u16string caption, bool save)
    : DialogModel(std::move(caption)) {
    using P = ParamsDialog;
    // logic_ is still null here, as this base constructor runs before Cload or Csave creates the
    // logic. Only controls can be set up at this point; whatever reads the logic has to wait for
    // OnInit.
    Add(P::kFromTemplate, ControlKind::kRadio, save ? u"Save to template" : u"Load from template")
        .group = kRadioGroup;
    Add(P::kFromFile, ControlKind::kRadio, save ? u"Save to file" : u"Load from file").group =
        kRadioGroup;
    Add(P::kList, ControlKind::kListBox);
    Add(P::kFileLabel, ControlKind::kStaticText, u"File name");
    // MAX_PATH is 260, so the box takes 259 characters and leaves room for the terminating null.
    Add(P::kFileName, ControlKind::kEditText).limit = MAX_PATH - 1;
    Add(P::kBrowse, ControlKind::kPushButton, u"...");
    Add(IDOK, ControlKind::kPushButton, u"OK");
    Add(IDCANCEL, ControlKind::kPushButton, u"Cancel");
}

template <class Logic>
void ParamsDialogModel<Logic>::OnInit() {
    logic_->Init();
    Sync();
}

template <class Logic>
void ParamsDialogModel<Logic>::Sync() {
    using P = ParamsDialog;
    std::vector<std::u16string> titles;
    for (const TemplateRow& row : logic_->rows()) titles.push_back(row.title);
    SetTitles(*this, P::kList, titles);
    SetSelection(P::kList, logic_->selection());
    SetChecked(P::kFromTemplate, logic_->choice() == P::Choice::kTemplate);
    SetChecked(P::kFromFile, logic_->choice() == P::Choice::kFile);
    // Typed text has already reached the logic through OnChange, so the two normally agree and the
    // box is left alone. It is rewritten only when the logic holds another name, for instance
    // after a file was chosen.
    if (Text(P::kFileName) != logic_->file_text()) SetText(P::kFileName, logic_->file_text());
    for (P::Control id : {P::kList, P::kFileName, P::kBrowse}) Enable(id, logic_->enabled(id));
}

template <class Logic>
void ParamsDialogModel<Logic>::Browse() {
    // The request is made before the text is read back, so a name that the logic changes while
    // preparing it shows in the box before the file dialog opens. The chosen file appears later,
    // through the Sync that ends OnCommand.
    const FileChoice choice = logic_->BrowseRequest();
    SetText(ParamsDialog::kFileName, logic_->file_text());
    logic_->OnFileChosen(RunFileChoice(Window(), choice));
}

template <class Logic>
void ParamsDialogModel<Logic>::OnCommand(int id) {
    using P = ParamsDialog;
    // Stays empty for actions that keep the dialog open, and also when the logic gives no result
    // for an OK. Sync then runs in place of EndDialog.
    std::optional<int> end;
    switch (id) {
        case P::kFromTemplate:
            // The two logic classes name this action differently. The branch not taken is
            // discarded when the template is instantiated, so each class needs only its own
            // method; a plain `if` would not compile.
            if constexpr (std::is_same_v<Logic, LoadParamsDialog>)
                logic_->OnFromTemplate();
            else
                logic_->OnToTemplate();
            break;
        case P::kFromFile:
            logic_->OnFromFile();
            break;
        case P::kBrowse:
            // This call is virtual: in Csave it opens a file dialog that also asks for the
            // template name.
            Browse();
            break;
        case IDOK:
            end = logic_->OnOK();
            break;
        case IDCANCEL:
            end = logic_->OnCancel();
            break;
        default:
            return;
    }
    if (end) {
        EndDialog(*end);
        return;
    }
    Sync();
}

template <class Logic>
void ParamsDialogModel<Logic>::OnChange(int id) {
    // Text goes one way here, from the box to the logic. Controls whose state depends on it are
    // refreshed by the next Sync.
    if (id == ParamsDialog::kFileName) logic_->SetFileText(Text(id));
}

template <class Logic>
void ParamsDialogModel<Logic>::OnSelection(int id) {
    if (id != ParamsDialog::kList) return;
    logic_->OnSelChange(Selection(id));
}

template <class Logic>
void ParamsDialogModel<Logic>::OnActivate(int id, int row) {
    if (id != ParamsDialog::kList) return;
    logic_->OnSelChange(row);
    // The row was selected just before, so the logic decides about the activated row. A value ends
    // the dialog with that result; no value keeps it open, and Sync shows what changed.
    if (const std::optional<int> end = logic_->OnDblClk()) {
        EndDialog(*end);
        return;
    }
    Sync();
}

// The member definitions are in this source file and not in the header, so other files link
// against these two instantiations. A further Logic type needs its own line here.
template class ParamsDialogModel<LoadParamsDialog>;
template class ParamsDialogModel<SaveParamsDialog>;

Cload::Cload(JobItem& item) : ParamsDialogModel(u"Load parameters", false) {
    logic_ = std::make_unique<LoadParamsDialog>(item);
}

Csave::Csave(JobItem& item) : ParamsDialogModel(u"Save parameters", true), item_(item) {
    // Gives the logic a way to ask for a title: Ctitle runs modally over this dialog on the buffer
    // the logic passes in, and only IDOK counts as a yes. The lambda uses `this` for the owner
    // window, which works because the dialog owns the logic it is given to.
    logic_ = std::make_unique<SaveParamsDialog>(item, [this](char16_t* title) {
        Ctitle dialog(title);
        return nolui::RunModal(dialog, Window()) == IDOK;
    });
}

void Csave::Browse() {
    const FileChoice choice = logic_->BrowseRequest();
    SetText(ParamsDialog::kFileName, logic_->file_text());
    // The save dialog carries the template-name box over the item's title.
    TemplateNameField name(item_.title);
    nolui::ExtraField extra;
    extra.kind = nolui::ExtraFieldKind::kEditText;
    extra.label = u"Tem&plate name";
    extra.text = name.Initial();
    const OpenFileResult answer = RunFileChoice(Window(), choice, extra);
    // The name is taken only together with a chosen file, so cancelling the file dialog does not
    // apply it. This comes before OnFileChosen, so that the logic finds the name already in place.
    if (answer.chosen) name.OnKillFocus(answer.extra.text);
    logic_->OnFileChosen(answer);
}

// ---- Template name ----

Ctitle::Ctitle(char16_t* title) : DialogModel(u"Template name setting"), logic_(title) {
    // The caption is not addressed again, so it gets -1 in place of an identifier.
    Add(-1, ControlKind::kStaticText, u"Enter a template name");
    Add(TitleDialog::kName, ControlKind::kEditText).limit = kTitleChars;
    Add(IDOK, ControlKind::kPushButton, u"OK");
    Add(IDCANCEL, ControlKind::kPushButton, u"Cancel");
}

void Ctitle::OnInit() { SetText(TitleDialog::kName, logic_.text()); }

// The box is filled once in OnInit and from then on only the user changes it, so the text just has
// to be passed on and no Sync is needed.
void Ctitle::OnChange(int id) {
    if (id == TitleDialog::kName) logic_.SetText(Text(id));
}

void Ctitle::OnCommand(int id) {
    if (id == IDOK) EndDialog(logic_.OnOK());
    if (id == IDCANCEL) EndDialog(logic_.OnCancel());
}

// ---- Encoder Control ----

Cecl::Cecl(HWND owner, EncoderControl* control)
    : DialogModel(u"Encoder Control"), logic_(owner, control) {
    using E = EncoderControlDialog;
    Add(E::kCreateEcl, ControlKind::kCheckBox, u"&Create ECL file");
    Add(E::kEclOut, ControlKind::kEditText).limit = E::kEditChars;
    Add(E::kBrowseOut, ControlKind::kPushButton, u"...");
    Add(E::kUseEcl, ControlKind::kCheckBox, u"&Use ECL file");
    Add(E::kEclIn, ControlKind::kEditText).limit = E::kEditChars;
    Add(E::kBrowseIn, ControlKind::kPushButton, u"...");
    Add(E::kUsePrevious, ControlKind::kRadio, u"Use the previously used &parameter set").group =
        kRadioGroup;
    Add(E::kUseTemplate, ControlKind::kRadio, u"Use the selected &template").group = kRadioGroup;
    Add(E::kTemplates, ControlKind::kComboBox);
    Add(E::kAutoStart, ControlKind::kCheckBox,
        u"Only show the \"Encoder setting\" &dialog when the Shift key is down.");
    // The logic's menu commands appear as push buttons here. Their ids arrive in OnCommand like
    // those of the other controls.
    Add(E::kMenuExtensions, ControlKind::kPushButton, u"&Extensions...");
    Add(E::kMenuOption, ControlKind::kPushButton, u"O&ption...");
    Add(E::kMenuAbout, ControlKind::kPushButton, u"&About...");
    Add(IDOK, ControlKind::kPushButton, u"OK");
    Add(IDCANCEL, ControlKind::kPushButton, u"Cancel");
}

// The template rows are filled only here, as Sync just sets the selected index. They have to be in
// place before Sync, or that index would point into an empty list.
void Cecl::OnInit() {
    logic_.Init();
    SetItems(EncoderControlDialog::kTemplates, logic_.titles());
    Sync();
}

void Cecl::Sync() {
    using E = EncoderControlDialog;
    for (E::Control id :
         {E::kCreateEcl, E::kUseEcl, E::kUsePrevious, E::kUseTemplate, E::kAutoStart})
        SetChecked(id, logic_.checked(id));
    for (E::Control id : {E::kEclOut, E::kBrowseOut, E::kEclIn, E::kBrowseIn, E::kTemplates})
        Enable(id, logic_.enabled(id));
    // The logic can replace a typed name by its full path or by a browsed one. Only then do the
    // two texts differ and the box is rewritten.
    if (Text(E::kEclOut) != logic_.ecl_out_text()) SetText(E::kEclOut, logic_.ecl_out_text());
    if (Text(E::kEclIn) != logic_.ecl_in_text()) SetText(E::kEclIn, logic_.ecl_in_text());
    SetSelection(E::kTemplates, logic_.template_selection());
}

void Cecl::OnCommand(int id) {
    using E = EncoderControlDialog;
    switch (id) {
        case E::kCreateEcl:
            // The check box cases pass the state the box has now and do not toggle the flag, so a
            // repeated command leaves the logic as it is.
            logic_.OnCreateEcl(Checked(id));
            break;
        case E::kUseEcl:
            logic_.OnUseEcl(Checked(id));
            break;
        case E::kUsePrevious:
            logic_.OnUsePrevious();
            break;
        case E::kUseTemplate:
            logic_.OnUseTemplate();
            break;
        case E::kAutoStart:
            logic_.OnAutoStart(Checked(id));
            break;
        case E::kBrowseOut:
            logic_.OnEclOutChosen(RunFileChoice(Window(), logic_.BrowseOutRequest()));
            break;
        case E::kBrowseIn:
            logic_.OnEclInChosen(RunFileChoice(Window(), logic_.BrowseInRequest()));
            break;
        case E::kMenuExtensions:
            logic_.OnExtensions();
            break;
        case E::kMenuOption:
            logic_.OnOption();
            break;
        case E::kMenuAbout:
            logic_.OnAbout();
            break;
        case IDOK:
            EndDialog(logic_.OnOK());
            return;
        case IDCANCEL:
            EndDialog(logic_.OnCancel());
            return;
        default:
            return;
    }
    Sync();
}

void Cecl::OnChange(int id) {
    using E = EncoderControlDialog;
    if (id == E::kEclOut) logic_.SetEclOutText(Text(id));
    if (id == E::kEclIn) logic_.SetEclInText(Text(id));
}

// Losing the focus can turn the typed name into a full path, so Sync follows to show it in the
// box.
void Cecl::OnFocusLost(int id) {
    using E = EncoderControlDialog;
    if (id == E::kEclOut) logic_.OnEclOutKillFocus();
    if (id == E::kEclIn) logic_.OnEclInKillFocus();
    Sync();
}

// No Sync is needed: the combo box already shows the row, and neither the checked nor the enabled
// states depend on it.
void Cecl::OnSelection(int id) {
    if (id == EncoderControlDialog::kTemplates) logic_.OnTemplateSelChange(Selection(id));
}

// ---- About ----

CAboutDlg::CAboutDlg() : DialogModel(u"About") {
    Add(AboutTexts::kVersionLine, ControlKind::kStaticText);
    Add(AboutTexts::kSdkLine, ControlKind::kStaticText);
    Add(IDOK, ControlKind::kPushButton, u"OK");
}

// The texts are made when the box opens, so they follow the version record as it stands then.
void CAboutDlg::OnInit() {
    const AboutTexts texts = MakeAboutTexts(nol.version);
    SetText(AboutTexts::kVersionLine, texts.version);
    SetText(AboutTexts::kSdkLine, texts.sdk);
}

// ---- The edit list's services ----

// The source chooser, the clip audio dialog and trimming (over the clip's importer; what fails
// goes to the log as a warning).
class EditListServices final : public clips::EditListHost {
  public:
    explicit EditListServices(JobItem& item) : item_(item) {}
    std::u16string ChooseVideoFile(HWND owner) override {
        char16_t path[kClipPathChars] = {};
        // An empty name tells the caller that no file was chosen.
        if (!GetVideoFileName(owner, path, kClipPathChars)) return {};
        return path;
    }
    void TrimClip(HWND owner, SourceClip& clip) override {
        clips::RunTrimming(owner, item_, clip, nol.view_ds, [](const std::u16string& text) {
            // The log is looked up when the warning arrives, not when trimming starts. Without a
            // log at that moment the text is dropped.
            if (!nol.log) return;
            Bstr line(text);
            nol.log->Warning(line.get());
        });
    }
    bool EditClipAudio(HWND owner, SourceClip& clip) override {
        // The audio dialog works on the same registered files as the edit list, which gets them
        // through Files().
        clips::Caudio dialog(clip, files_);
        return nolui::RunModal(dialog, owner) == IDOK;
    }
    clips::RegisteredClipFiles& Files() { return files_; }

  private:
    // Not owned: the item has to outlive these services.
    JobItem& item_;
    clips::RegisteredClipFiles files_;
};

// ---- Registration ----

void RegisterCoreDialogs() {
    RegisterDialog(DialogKind::kTemplates, [](const DialogCall& call) {
        Ctemplate dialog(call.owner);
        return nolui::RunModal(dialog, call.owner);
    });
    RegisterDialog(DialogKind::kAbout, [](const DialogCall& call) {
        CAboutDlg dialog;
        return nolui::RunModal(dialog, call.owner);
    });
    RegisterDialog(DialogKind::kEditList, [](const DialogCall& call) {
        if (!call.item) return kDialogNotRun;
        // Declared before the dialog, which is given both the services and their files. Locals are
        // destroyed in reverse order, so the services are still there while the dialog goes away.
        EditListServices services(*ItemOf(call.item));
        clips::CList2 dialog(*ItemOf(call.item), services.Files(), services,
                             clips::EditListOptions{&nol.view_ds, nol.show_grid});
        return nolui::RunModal(dialog, call.owner);
    });
    RegisterDialog(DialogKind::kProperty, [](const DialogCall& call) {
        if (!call.item) return kDialogNotRun;
        // The callback reads nol.log each time it is called, so it uses the log that is current
        // then.
        clips::Cprop dialog(*ItemOf(call.item),
                            [](JobItem& item) { PrepareEncodeParams(item, nol.log); });
        return nolui::RunModal(dialog, call.owner);
    });
    RegisterDialog(DialogKind::kPlayback, [](const DialogCall& call) {
        if (!call.item) return kDialogNotRun;
        clips::PlaybackServices services;
        services.vinfo = nol.vinfo;
        // Playback reports in UTF-8 and the log takes a BSTR, so the text is converted first.
        // `line` owns the string until the log's call has returned.
        services.log.warning = [](const std::string& text) {
            if (!nol.log) return;
            Bstr line(Utf8ToUtf16(text));
            nol.log->Warning(line.get());
        };
        services.log.trace = [](int level, const std::string& text) {
            if (!nol.log) return;
            Bstr line(Utf8ToUtf16(text));
            nol.log->Trace(level, line.get());
        };
        // PlaybackMain answers with a bool, which is turned into the ids that the modal dialogs
        // end with.
        return clips::PlaybackMain(call.owner, *ItemOf(call.item), services) ? IDOK : IDCANCEL;
    });
    RegisterDialog(DialogKind::kEncoderControl, [](const DialogCall& call) {
        // The dialog's logic would accept a null record and work on a zeroed one, but OK would
        // then have nowhere to put the choices, so the call is turned down here.
        if (!call.control) return kDialogNotRun;
        Cecl dialog(call.owner, call.control);
        return nolui::RunModal(dialog, call.owner);
    });
}

}  // namespace lumo
