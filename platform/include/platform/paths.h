// Platform layer: the one step that turns a name someone gave into the path every door uses.
//
// A name is resolved as the system resolves it when the file is opened: a name that does not
// start with "/" is taken in the folder of whoever gave it (never in this process's folder when
// another gave it), its folder is replaced by that folder's real path (symbolic links and ".."
// resolved by the system, never by cutting "NAME/.." from the letters) and its last name is
// kept as it stands. A folder that does not exist keeps the rest of its letters as they are: the
// system will refuse it as it stands.
//
// A name is spelled as Linux spells it: ":" and "\" are ordinary characters of a name. Only a
// name read from an encode list or a parameter text, which may have been written on Windows,
// takes "\" as a folder separator: the readers of those lists spell it as Linux does
// (NameFromWindowsList) as they read it.
//
// A relative name whose folder is gone (the current folder was removed while the process stood
// in it, or the folder of whoever gave the name no longer exists) is refused: it is never taken
// in another folder ("/" say).
#pragma once

#include <string>

namespace nol {

// True unless `name` starts with "/": "x:NAME" and "\NAME" are relative names here.
bool IsRelativePath(const std::string& name);

// `name` as a list written on Windows spells it ("\" between its folders), spelled as Linux
// spells it: each "\" becomes "/". Only the readers of encode lists and parameter texts call it.
std::string NameFromWindowsList(std::string name);
std::u16string NameFromWindowsList(std::u16string name);

// This process's current folder; empty when it is gone (removed while the process stood in it).
std::string CurrentFolder();

// The refusal of the relative `name` whose folder is gone: `folder` is the path that folder had
// (empty when it is not known).
std::string GoneFolderMessage(const std::string& name, const std::string& folder);

// Why the relative `name` cannot be taken: the folder it is relative to (this process's current
// folder, when `folder` is empty or relative) no longer exists. Empty when it can be taken, and
// for every absolute name. (A given absolute `folder` that does not exist keeps its letters, as
// any folder does: the system refuses the name there as it stands.)
std::string GoneFolderRefusal(const std::string& name, const std::string& folder = std::string());

// `name` as the system resolves it, taken in `folder` when it is relative (the current folder
// when `folder` is empty). The last name is never resolved (a link there stays a link). Empty
// when `name` is relative and its folder is gone (GoneFolderRefusal says why): such a name is
// never resolved in another folder.
std::string ResolvedPath(const std::string& name, const std::string& folder = std::string());

// As ResolvedPath, for a name given by someone whose folder was asked for before (CurrentFolder()
// in that process): relative names are taken in `folder` only, and an empty `folder` is one that
// was gone then. Empty, with the reason in *refusal (when given), for a relative name whose folder
// is gone (the reason names that folder when it is this process's own, gone too).
std::string ResolvedPathIn(const std::string& name, const std::string& folder,
                           std::string* refusal = nullptr);

}  // namespace nol
