// The files the claims of this process made and placed (part of platform/output_files.h).
#pragma once

#include <string>

#include "platform/file_identity.h"

namespace nol {

// True when `id` is a file that a claim of this process made (a temporary file, or the output it
// became) or an earlier file that a commit of this process put out of the way.
bool MadeByThisProcess(const FileId& id);
// True when the regular file `path` names is an output a claim of this process gave its name
// to and that has been written since (its times or size changed): the process no longer counts
// it as its own from then on (MadeByThisProcess is false for it).
// An output counts as unchanged only under the name it was placed at: a name in another folder,
// or another name (a rename, a link), is its user's.
bool ChangedByOthers(const std::string& path);
// Forgets `id` as a file of this process: its file went (removed, or renamed by its user), and
// a file made later may come to have its number.
void ForgetMadeFile(const FileId& id);

}  // namespace nol
