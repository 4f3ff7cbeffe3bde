// The one seam through which every dialog export of NolLumo runs its modal dialog. The dialogs
// themselves (settings, option sheet, templates, encoding, clip list, property report, player,
// About) come with their own libraries, each of which registers a runner for its kinds of dialog
// (RegisterDialog) when the program starts; tests install a seam that answers with an end code,
// which takes precedence over the registered runners. A dialog with neither says through the
// application tracer that it is not available and is reported as not confirmed.
#pragma once

#include <functional>

#include "NolLumo.h"

namespace lumo {

enum class DialogKind {
    kSetting,          // "Encoder setting" (107) on an item
    kOptionSheet,      // the option sheet, `page` and `page_mask`
    kTemplates,        // "Templates" (102)
    kTemplateSetting,  // "Template setting" on an item made from a template
    kEncode,           // the encoding dialog (111) on an item
    kEditList,         // the clip list (121) on an item
    kProperty,         // the property report (129) on an item
    kPlayback,         // the video player on an item
    kAbout,            // "About" (101)
    kEncoderControl,   // "Encoder Control" (131) on `control`
    kFinished,         // "Encoding finished" (132): the power-off countdown
};

// One modal dialog as an export asks for it.
struct DialogCall {
    DialogKind kind;
    HWND owner = nullptr;
    NolItem item = nullptr;  // the item (for kSetting: the working copy) or null
    int page = 0;            // option sheet: start page among those shown
    UINT page_mask = 0;      // option sheet: 1 Input, 2 Output, 4 Extensions, 8 Misc
    bool fixed_source = false;
    bool use_key_frame = false;
    EncoderControl* control = nullptr;  // kEncoderControl: the caller's record
};

// The end code of a dialog that could not be run.
inline constexpr int kDialogNotRun = -1;

class DialogSeam {
  public:
    virtual ~DialogSeam() = default;
    // Runs the dialog modally and returns its end code (IDOK, IDCANCEL, ...), kDialogNotRun when
    // it cannot be created.
    virtual int Run(const DialogCall& call) = 0;
};

// Installs the seam (null: none) and returns the one installed before.
NOLLUMO_API DialogSeam* SetDialogSeam(DialogSeam* seam);

// Runs one kind of dialog modally and returns its end code (kDialogNotRun: not created).
using DialogRunner = std::function<int(const DialogCall& call)>;

// Registers the runner of one kind of dialog (empty: none) and returns the one registered
// before. Thread-safe; a views library registers its dialogs once at start.
NOLLUMO_API DialogRunner RegisterDialog(DialogKind kind, DialogRunner runner);

// Runs a dialog through the seam, or else through the runner registered for its kind; without
// either, traces "<name> is not available." as a warning-
// free trace line (level 1) and returns kDialogNotRun.
int RunDialog(const DialogCall& call);

// The dialog's name as the trace line gives it.
const char* DialogName(DialogKind kind);

}  // namespace lumo
