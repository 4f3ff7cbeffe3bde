// The pieces the files of the output claim (platform/output_files.h) share with each other. Each
// process-wide record lives in the one file that owns it; the others reach it through the
// functions here.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <string>

#include "platform/kernel.h"
#include "platform/output_files.h"
#include "platform/types.h"

namespace nol::output_internal {

// ---- file_identity.cpp ----

FileId IdOf(const struct stat& st);

bool SameTime(const timespec& a, const timespec& b);
std::string NativePath(std::string path);
std::string Resolve(const std::string& path);

// The identity of an output for comparisons with the other outputs of its run: the file when it
// exists, else the folder it goes into and its name there. Special files may be shared (two
// outputs to /dev/null).
using OutputKey = PathKey;
OutputKey KeyOf(const std::string& given);
bool SameOutput(const OutputKey& a, const OutputKey& b);
bool IsInput(const std::string& path, std::string* input);
bool NameHoldsId(const std::string& path, const FileId& id);
bool NameHolds(const std::string& path, int fd);
FileLook LookOf(const struct stat& st);
bool LooksAs(const struct stat& st, const FileLook& look, bool with_ctime);

// ---- placed_outputs.cpp ----

void MarkRunFile(const FileId& id);
void ForgetRunFile(const FileId& id);
void RecordPlaced(int fd);

// ---- renames.cpp ----

bool Unsupported(int err);
int RenameExchange(const std::string& a, const std::string& b);
int RenameNoReplace(const std::string& from, const std::string& to, bool* replaced = nullptr);

// ---- checked_removal.cpp ----

// What became of a checked removal.
struct Removal {
    bool removed = false;
    nlink_t links = 0;  // the links the removed file had
    std::string stays;  // where the file stays when it was not removed ("" where it was)
    std::string why;    // why it was not removed, in words
};
Removal RemoveChecked(const std::string& at, const FileId& id, const FileLook* look, int* open_fd);

// ---- output_claim.cpp ----

// How many temporary names an output may try: "NAME.part", then "NAME.1.part" ...
constexpr int kTemporaryNames = 100;
std::string TemporarySuffix(int n);
bool HeldByRun(const std::string& path);
bool CopyContent(int from, int to);

// ---- claim_checks.cpp ----

std::string SystemText(int err);
std::string Capitalised(std::string s);

DWORD OpenErrorCode(int err, const std::string& path);
std::string CreateMessage(const OutputSpec& wanted, DWORD code);
std::string BusyMessage(const OutputSpec& wanted);
std::string InputMessage(const OutputSpec& wanted, const std::string& input);
std::string ProtectedMessage(const OutputSpec& wanted, const ProtectedFile& found);
bool Refused(const OutputSpec& wanted, std::string* error);

}  // namespace nol::output_internal
