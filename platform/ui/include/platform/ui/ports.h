// Platform layer, user interface: the Qt-free ports through which the suite's own code asks for
// what a person sees or answers (message boxes and the system's file dialogs), and the opaque
// window handle that window arguments carry. The application and its dialogs call only these
// functions; a view backend installs its implementation of each port at start, and tests install
// their own to answer. Without one the headless implementations below serve: a box is written
// to standard error as one line and answered with its default button, a file dialog is answered
// as cancelled. May call: the platform layer's types and text conversions, nothing else.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

// The platform's opaque window handle (never dereferenced outside a view backend).
struct NolWindow;
using HWND = NolWindow*;

// The two parameters of a window message, and the first message number free for an
// application's own messages (WM_APP + n).
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
inline constexpr UINT WM_APP = 0x8000;

// Message box styles and end codes, with their system values.
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONSTOP = MB_ICONERROR;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
inline constexpr UINT MB_ICONMASK = 0x000000F0;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

namespace nolui {

// One modal message box. An empty caption asks for the system's default caption ("Error").
struct BoxRequest {
    HWND owner = nullptr;
    std::u16string text;
    std::u16string caption;
    UINT style = MB_OK;
};

// Shows message boxes. Show may be called from any thread (the caller keeps its own locks while
// the box is open) and returns the end code (IDOK, IDCANCEL, IDYES, IDNO).
class BoxPort {
  public:
    virtual ~BoxPort() = default;
    virtual int Show(const BoxRequest& request) = 0;
    // The calling thread's active window, the owner of boxes that name none (null: none).
    virtual HWND ActiveWindow() { return nullptr; }
};

// A control the caller adds to a file dialog, below the system's own (a template name, an
// option); its final state comes back in the result.
enum class ExtraFieldKind { kNone, kCheckBox, kComboBox, kEditText };
struct ExtraField {
    ExtraFieldKind kind = ExtraFieldKind::kNone;
    std::u16string label{};               // the check box's text, or the label before the field
    std::u16string text{};                // edit text
    bool checked = false;                 // check box
    std::vector<std::u16string> items{};  // combo box rows
    int selection = -1;                   // combo box row
};

// What a filter-changed callback may read and change while the dialog is open.
class FileDialogControls {
  public:
    virtual ~FileDialogControls() = default;
    // The text of the file name box (a name, or a path as the user typed it).
    virtual std::u16string FileName() const = 0;
    virtual void SetFileName(const std::u16string& name) = 0;
};

// One file dialog (the system's, explorer style). `filter` holds pairs of zero-terminated
// texts (description, patterns "*.a;*.b") ended by an empty text.
struct OpenFileRequest {
    HWND owner = nullptr;
    std::u16string filter{};
    int filter_index = 1;
    std::u16string initial_folder{};  // empty: the system's choice
    size_t max_chars = MAX_PATH;      // the caller's buffer, terminator included
    bool file_must_exist = true;
    // Save dialogs: a file to create (a missing file is fine; `file_must_exist` is not used).
    bool save = false;
    bool overwrite_prompt = false;       // save: ask before replacing an existing file
    std::u16string title{};              // empty: the system's title
    std::u16string file_name{};          // the file name box's initial text
    std::u16string default_extension{};  // appended (without '.') to a name typed without one
    ExtraField extra{};
    // Called on the GUI thread when the user picks another filter (1-based index, as
    // `filter_index`), with access to the file name box.
    std::function<void(int filter_index, FileDialogControls& dialog)> filter_changed{};
};
struct OpenFileResult {
    bool chosen = false;     // false: cancelled or failed
    std::u16string path{};   // the chosen file's full path
    size_t file_offset = 0;  // index of the file name in `path` (folder part before it)
    int filter_index = 0;    // the filter in force when the dialog closed (1-based)
    ExtraField extra{};      // the extra control's final state
    // Not chosen because the system's dialog refused the name typed as invalid (the caller
    // may empty the name and ask again).
    bool invalid_name = false;
};

class FileDialogPort {
  public:
    virtual ~FileDialogPort() = default;
    // Runs an open or save dialog (`request.save`) modally.
    virtual OpenFileResult OpenFile(const OpenFileRequest& request) = 0;
};

// Installs a port (null: back to the headless one) and returns the one installed before. The
// port must outlive its use; installing is thread-safe.
BoxPort* SetBoxPort(BoxPort* port);
FileDialogPort* SetFileDialogPort(FileDialogPort* port);
BoxPort& Boxes();
FileDialogPort& FileDialogs();

// What a box does where no person can answer it: writes "caption: text" as one line on standard
// error and returns its default end code (IDOK, IDYES for MB_YESNO, IDCANCEL for MB_YESNOCANCEL,
// so that nothing is thrown away unasked) without blocking.
int AnswerWithoutPerson(const BoxRequest& request);

// The line AnswerWithoutPerson writes for `request`, without its end of line.
std::string BoxLine(const BoxRequest& request);

// MessageBox in the system's shape, through the installed port.
int MessageBox(HWND owner, std::u16string_view text, std::u16string_view caption, UINT style);
// The active window of the calling thread, as the installed box port knows it.
HWND GetActiveWindow();

}  // namespace nolui
