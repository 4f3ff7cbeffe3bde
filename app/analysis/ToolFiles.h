// ToolFiles.h - what the analysis windows' file buttons share: the file dialog in the folder
// remembered for the kind of file, and the box that says why a file was refused.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "AnalysisFiles.h"
#include "platform/ui/ports.h"

namespace analysis {

// The remembered folders by kind ("ChapListDir", ...); the application fills it at start.
struct FolderMemory {
    std::function<std::u16string(std::string_view kind)> get;
    std::function<void(std::string_view kind, std::u16string_view folder)> set;
};
FolderMemory& Folders();

struct ChosenFile {
    std::string path;  // UTF-8
    int filter_index = 1;
};

// A file dialog's filter from its texts (a name, its patterns, the next name, ...): each text
// zero-terminated, then one more zero.
std::u16string FileFilter(std::initializer_list<const char16_t*> parts);

// Text files, all files.
std::u16string TextFileFilter();

// Text files, CSV files, all files: the filter of the windows' list files.
std::u16string ListFileFilter();

// An open (or save) dialog titled `title` with `filter` (pairs of zero-terminated texts) in the
// folder remembered under `kind`; the folder of a chosen file is remembered. A save dialog asks
// before a file is replaced, and the name chosen goes through the one check of window saves
// (WindowSave.h): a refused name is said in a box, and nothing is chosen.
std::optional<ChosenFile> ChooseFile(HWND owner, bool save, const std::u16string& title,
                                     const std::u16string& filter,
                                     const std::u16string& default_extension,
                                     std::string_view kind);

// A box naming the file, the line and the reason.
void ShowFileProblem(HWND owner, const std::u16string& caption, const std::string& path,
                     const FileProblem& problem);
// A warning box with `text`.
void ShowFileProblemText(HWND owner, const std::u16string& caption, const std::string& text);

}  // namespace analysis
