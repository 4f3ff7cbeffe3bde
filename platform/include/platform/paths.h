// Platform layer: the one step that turns a name someone gave into the path every door uses.
//
// A name is resolved as the system resolves it when the file is opened: a name that does not
// start with "/" is taken in the folder of whoever gave it (never in this process's folder when
// another gave it), its folder is replaced by that folder's real path (symbolic links and ".."
// resolved by the system, never by cutting "NAME/.." from the letters) and its last name is
// kept as it stands. "\" counts as "/" (lists written on Windows). A folder that does not exist
// keeps the rest of its letters as they are: the system will refuse it as it stands.
#pragma once

#include <string>

namespace nol {

// True unless `name` starts with "/" (or "\"): "x:NAME" is a relative name here.
bool IsRelativePath(const std::string& name);

// `name` as the system resolves it, taken in `folder` when it is relative (the current folder
// when `folder` is empty). The last name is never resolved (a link there stays a link).
std::string ResolvedPath(const std::string& name, const std::string& folder = std::string());

}  // namespace nol
