// What a dialog model asks a file dialog to show; the view runs it through the file-dialog port
// and hands the answer back to the model.
#pragma once

#include <string>

#include "platform/ui/ports.h"

namespace lumo {

using nolui::OpenFileResult;

struct FileChoice {
    bool save = false;              // a save dialog (else an open dialog)
    std::u16string filter;          // pairs of zero-terminated texts, ended by an empty text
    std::u16string default_ext;     // appended to a name typed without one
    std::u16string initial_folder;  // the remembered folder of this kind (empty: system's choice)
    std::u16string initial_name;    // the name offered
    bool must_exist = false;
    bool overwrite_prompt = false;
};

// The filter of parameter files: "Text Files (*.txt)", "CSV Files (*.csv)", "All Files".
std::u16string ParameterFileFilter();

// The folder part of a chosen path (its characters before the file name).
std::u16string FolderOf(const OpenFileResult& answer);

}  // namespace lumo
