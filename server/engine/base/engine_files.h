// The engine's working files (the video information and pulldown files) are claimed by the
// server before a run (platform/output_files.h) and written and read back only through the
// claim's own descriptor: the engine never opens them again by name, so that a link or another
// file put at the temporary name during the run is never written through (the claim's commit
// then refuses the run). The server binds each claim to the name the engine is given for it; an
// engine writer used without a run takes a claim of its own.
#pragma once

#include <memory>
#include <string>

#include "platform/kernel.h"
#include "platform/output_files.h"

// Binds the engine name `name` to the run's claim `claim` until engine_unbind_working_files.
void engine_bind_working_file(const std::string& name, std::shared_ptr<nol::OutputClaim> claim);
void engine_unbind_working_files();
// The run's claim bound to `name`; null when there is none.
std::shared_ptr<nol::OutputClaim> engine_working_claim(const char* name);
// A handle to the file `claim` writes, at its start; with `truncate` the file starts empty, as
// a created file does. INVALID_HANDLE_VALUE with GetLastError on failure. The handle is the
// caller's to close.
HANDLE engine_claim_handle(const nol::OutputClaim& claim, bool truncate);
// Ends the claim an engine writer took for itself (`own`; a run's claim is the run's to end): a
// file that is `whole` takes its name, any other is left apart. Both are reset. False with the
// reason in *why when the file cannot take its name.
bool engine_settle_own_claim(std::shared_ptr<nol::OutputClaim>& claim, bool& own, bool whole,
                             std::string* why);
