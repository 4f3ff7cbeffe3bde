// ToolFiles.cpp - file dialogs and file problems of the analysis windows.
#include "ToolFiles.h"

#include <algorithm>

#include "WindowSave.h"
#include "platform/text.h"

namespace analysis {

namespace {

// What a save of the kind of file remembered under `kind` writes, as messages name it, and the
// caption of its boxes when the dialog has no title.
struct SavedKind {
    // Matched against the kind passed to ChooseFile, so the spelling must be the same in both
    // places.
    std::string_view kind;
    const char* what;
    const char16_t* caption;
};
// A kind without a row is still checked on saving, as "the file" and under the dialog's own title.
constexpr SavedKind kSavedKinds[] = {
    {"ChapListDir", "the chapter list", u"Chapter list"},
    {"I32ListDir", "the pulldown list", u"Inverse 3:2 pulldown setting"},
    {"DumpDir", "the pulldown report", u"Inverse 3:2 pulldown setting"},
    {"PicDir", "the picture preset", u"Picture settings"},
    {"PicListDir", "the picture list", u"Picture settings"},
};

}  // namespace

FolderMemory& Folders() {
    // Built on the first call, so code that runs during start-up can fill it whatever the order of
    // static initialisation.
    static FolderMemory folders;
    return folders;
}

std::u16string FileFilter(std::initializer_list<const char16_t*> parts) {
    std::u16string filter;
    for (const char16_t* part : parts) {
        filter += part;
        // The zeros are part of the string's length: {"A", "*.a"} gives A, 0, *.a, 0, 0. Code that
        // measures the result as a C string would see only the first text.
        filter.push_back(0);
    }
    filter.push_back(0);
    return filter;
}

std::u16string TextFileFilter() {
    return FileFilter({u"Text Files (*.txt)", u"*.txt", u"All Files", u"*.*"});
}

std::u16string ListFileFilter() {
    return FileFilter(
        {u"Text Files (*.txt)", u"*.txt", u"CSV Files (*.csv)", u"*.csv", u"All Files", u"*.*"});
}

std::optional<ChosenFile> ChooseFile(HWND owner, bool save, const std::u16string& title,
                                     const std::u16string& filter,
                                     const std::u16string& default_extension,
                                     std::string_view kind) {
    nolui::OpenFileRequest request;
    request.owner = owner;
    request.save = save;
    request.overwrite_prompt = save;
    request.file_must_exist = !save;
    request.title = title;
    request.filter = filter;
    request.default_extension = default_extension;
    // Both folder functions may be unset; the request then keeps its default folder and nothing is
    // remembered.
    if (Folders().get) request.initial_folder = Folders().get(kind);
    const nolui::OpenFileResult result = nolui::FileDialogs().OpenFile(request);
    if (!result.chosen || result.path.empty()) return std::nullopt;
    // The folder is stored before the save check below, so a name refused there still moves the
    // remembered folder.
    if (Folders().set) {
        // Keeps the part of the path before file_offset; an offset beyond the end counts as the
        // whole path.
        Folders().set(kind, std::u16string_view(result.path)
                                .substr(0, std::min(result.file_offset, result.path.size())));
    }
    // A filter index of zero or less is reported as 1, the first filter.
    ChosenFile chosen{Utf16ToUtf8(result.path), result.filter_index > 0 ? result.filter_index : 1};
    if (save) {
        lumo::WindowSave check;
        check.path = chosen.path;
        check.what = "the file";
        check.replace_agreed = true;  // the save dialog asked
        // The title given by the caller wins; the table's caption stands in only when it is empty.
        std::u16string caption = title;
        for (const SavedKind& k : kSavedKinds)
            if (k.kind == kind) {
                check.what = k.what;
                if (caption.empty()) caption = k.caption;
            }
        // A refusal returns the same empty result as a cancelled dialog, so callers need only one
        // way out.
        if (!lumo::AgreeToWindowSave(owner, caption, check)) return std::nullopt;
    }
    return chosen;
}

void ShowFileProblem(HWND owner, const std::u16string& caption, const std::string& path,
                     const FileProblem& problem) {
    // The description is built as UTF-8, like the path, and converted only for the box.
    nolui::MessageBox(owner, Utf8ToUtf16(DescribeFileProblem(path, problem)), caption,
                      MB_OK | MB_ICONWARNING);
}

void ShowFileProblemText(HWND owner, const std::u16string& caption, const std::string& text) {
    nolui::MessageBox(owner, Utf8ToUtf16(text), caption, MB_OK | MB_ICONWARNING);
}

}  // namespace analysis
