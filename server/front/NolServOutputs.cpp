// The files a run of CNolServ writes: claimed by Open before anything is written (none may be an
// input of the process or another output of the run, and none may be written by another run at
// the same time), written by the writers under temporary names, renamed into place together when
// the run has succeeded (an SVCD stream once FinalizeSVCD has finished it; when one cannot take
// its name, none does) and kept apart, under their
// temporary names, when it has failed, so that a failed run never destroys an earlier file. The
// working files (the video information and pulldown files) are written and read back by the
// engine through their claims' own descriptors (engine_files.h binds each to the name the engine
// is given), each starting as a copy of the earlier file; one that a failed or stopped run did
// not finish is removed. Every writer writes only through its claim's descriptor, never by name.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "NolServ.h"
#include "engine_api.h"
#include "engine_files.h"
#include "platform/kernel.h"
#include "platform/stop_signals.h"
#include "xe_mux.h"

namespace nol {

namespace {

// The name in a fixed engine field (NUL-terminated, or filling the field).
template <size_t N>
std::string FieldName(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

std::string Capitalised(std::string s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

template <size_t N>
void SetFieldName(char (&field)[N], const std::string& name) {
    std::memset(field, 0, N);
    std::memcpy(field, name.data(), std::min(name.size(), N - 1));
}

// The name the engine is given for a claim's temporary file: its full name, or the output's name
// as given with the temporary suffix when only that fits the engine's field; "" when neither
// fits.
std::string EngineWriteName(const OutputClaim& claim) {
    if (claim.write_path().size() < size_t(ENGINE_NAME_SIZE)) return claim.write_path();
    const std::string given = claim.path() + claim.temporary_suffix();
    if (given.size() < size_t(ENGINE_NAME_SIZE) && SameFile(given, claim.write_path()))
        return given;
    return "";
}

}  // namespace

HRESULT CNolServ::ClaimRunOutputs(BSTR src) {
    std::lock_guard<std::mutex> lock(outputs_lock_);
    claims_.clear();
    companions_ = TakeRunCompanions();
    outputs_await_finalize_ = false;
    // The source is an input whether or not its importer keeps it open.
    source_input_.Clear();
    source_input_.Add(BstrToUtf8(src));

    const engine_param_block& b = *param_block_;
    std::vector<OutputSpec> outputs;
    auto add = [&](const std::string& path, OutputKind kind, const char* role) {
        if (path.empty()) return;
        outputs.push_back({path, kind, role});
    };
    if (b.xe_file_enable && writer0_) {
        const char* role =
            b.xe_exec_mode == XE_EXEC_MODE_ES ? "the video output" : "the multiplexed output";
        add(video_name(0), OutputKind::kStream, role);
        // The passes may write both video names to one file.
        if (!SameOutputFile(video_name(0), video_name(1)) && video_name(0) != video_name(1))
            add(video_name(1), OutputKind::kStream, role);
    }
    if (b.ae_file_enable && writer1_) add(audio_name(), OutputKind::kStream, "the audio output");
    if (b.vi_file_enable)
        add(FieldName(b.vi_filename), OutputKind::kWorking, "the video information file");
    if (b.ve_i32_file_enable)
        add(FieldName(b.ve_i32_filename), OutputKind::kWorking, "the pulldown information file");

    std::string why;
    if (!nol::ClaimOutputs(outputs, &claims_, &why)) {
        ReportError(why);
        source_input_.Clear();
        companions_.clear();
        return E_ACCESSDENIED;
    }
    // The engine writes and reads the working files under their temporary names.
    working_complete_ = false;
    vi_name_ = b.vi_file_enable ? FieldName(b.vi_filename) : "";
    i32_name_ = b.ve_i32_file_enable ? FieldName(b.ve_i32_filename) : "";
    std::string vi_write, i32_write;
    for (const auto& claim : claims_) {
        if (claim->kind() != OutputKind::kWorking) continue;
        const std::string name = EngineWriteName(*claim);
        if (name.empty()) {
            ReportError(Capitalised(claim->role()) + " <" + claim->path() +
                        ">: its temporary file <" + claim->write_path() + "> needs more than " +
                        std::to_string(ENGINE_NAME_SIZE - 1) +
                        " bytes. Nothing was written; choose a shorter name.");
            AbandonRunOutputs();
            return E_INVALIDARG;
        }
        // The two names were claimed as two files: a path names one of them.
        (claim->path() == vi_name_ ? vi_write : i32_write) = name;
        // The engine reaches the file through the claim's descriptor, never by this name.
        engine_bind_working_file(name, claim);
    }
    if (!vi_write.empty()) SetFieldName(param_block_->vi_filename, vi_write);
    if (!i32_write.empty()) SetFieldName(param_block_->ve_i32_filename, i32_write);
    return S_OK;
}

void CNolServ::RestoreWorkingNames() {
    engine_unbind_working_files();
    if (!vi_name_.empty()) SetFieldName(param_block_->vi_filename, vi_name_);
    if (!i32_name_.empty()) SetFieldName(param_block_->ve_i32_filename, i32_name_);
    vi_name_.clear();
    i32_name_.clear();
}

void CNolServ::SettleWorkingFiles() {
    for (auto& claim : claims_) {
        if (claim->kind() != OutputKind::kWorking) continue;
        if (!working_complete_) {
            claim->Abandon();
            continue;
        }
        std::string note;
        if (!claim->Stop(&note))
            ReportError(note);
        else if (!note.empty())
            ReportTrace(note);
    }
}

bool CNolServ::CommitRunOutputs() {
    // The outputs take their names together: one that cannot leaves every earlier file.
    std::vector<OutputClaim*> all;
    for (auto& claim : claims_) all.push_back(claim.get());
    // A file written ahead of the run (its owner settles it when this fails).
    for (auto& claim : companions_) all.push_back(claim.get());
    std::string why, left;
    // A stop that comes while the outputs reach the disk is taken until the first of them takes
    // its name (the client's Stop, or a stop signal of the process); after that, the commit
    // completes and says that the stop came after.
    const CommitEnd end = CommitOutputsUnlessStopped(
        all, [this] { return client_stop_.load(std::memory_order_acquire) || CaughtStopSignal(); },
        &why, &left);
    if (end == CommitEnd::kStopped) {
        // Said as the run's failure: what stands at each name and where each output is.
        ReportError(why);
        if (!left.empty()) ReportWarning(left);
        EndRunOutputs();
        return false;
    }
    if (end != CommitEnd::kPlaced) {
        ReportError(why);
        // Where a file that could not be removed stays is said on this path too.
        if (!left.empty()) ReportWarning(left);
        AbandonRunOutputs();
        return false;
    }
    // Every output has its name; an earlier file that could not be removed is said, with where
    // it stays.
    if (!left.empty()) ReportWarning(left);
    EndRunOutputs();
    return true;
}

bool CNolServ::StopRunOutputs() {
    bool ok = true;
    for (auto& claim : claims_) {
        std::string note;
        if (!claim->Stop(&note)) {
            ReportError(note);
            ok = false;
        } else if (!note.empty()) {
            // Only logged here (the encode thread); the client says it where a person sees it.
            ReportTrace(note);
        }
    }
    EndRunOutputs();
    return ok;
}

// The run's claims and records are done with: the working files take their own names again.
void CNolServ::EndRunOutputs() {
    claims_.clear();
    companions_.clear();
    outputs_await_finalize_ = false;
    source_input_.Clear();
    RestoreWorkingNames();
}

void CNolServ::AbandonRunOutputs() {
    for (auto& claim : claims_) {
        const std::string kept = claim->Abandon();
        if (!kept.empty()) ReportError(kept);
    }
    EndRunOutputs();
}

HRESULT CNolServ::FinishRunOutputs(HRESULT result) {
    const engine_param_block& b = *param_block_;
    const bool stopped = client_stop_.load(std::memory_order_acquire);

    std::lock_guard<std::mutex> lock(outputs_lock_);
    // A working file that its pass did not finish describes part of the source only: no later
    // run may take it for the whole, and it never replaces an earlier file.
    if (FAILED(result) || stopped) SettleWorkingFiles();
    if (FAILED(result)) {
        AbandonRunOutputs();
        return result;
    }
    // A stopped run's prefixes never replace complete earlier files.
    if (stopped) return StopRunOutputs() ? result : E_FAIL;
    // An SVCD stream is finished by FinalizeSVCD before it takes its name.
    if (b.xe_exec_mode == XE_EXEC_MODE_SVCD && video_open_count_.load() > 0) {
        outputs_await_finalize_ = true;
        return result;
    }
    return CommitRunOutputs() ? result : E_FAIL;
}

void CNolServ::SettleRunOutputs(bool commit_unfinalized) {
    std::lock_guard<std::mutex> lock(outputs_lock_);
    if (outputs_await_finalize_) {
        // The client has not asked for the finalisation: the stream is what the run made.
        if (commit_unfinalized) CommitRunOutputs();
    } else if (!claims_.empty()) {
        // Claimed by an Open whose run never came: nothing was written.
        AbandonRunOutputs();
    }
}

HRESULT CNolServ::FinalizeSVCD() {
    // The stream the run left behind: the name of the video writer's last opening (dst00 before
    // any run).
    const int opened = video_open_count_.load();
    const std::string name = video_name(opened > 0 ? opened - 1 : 0);
    std::lock_guard<std::mutex> lock(outputs_lock_);
    // While the run's outputs wait for it, the stream is still its claim's file, finished
    // through the claim's own descriptor.
    std::shared_ptr<OutputClaim> stream;
    if (outputs_await_finalize_) {
        for (const auto& claim : claims_)
            if (claim->path() == name || SameOutputFile(claim->path(), name)) stream = claim;
    }
    std::vector<char> text(ENGINE_TEXT_SIZE, '\0');
    int finalized = -1;
    if (stream) {
        HANDLE h = engine_claim_handle(*stream, false);
        if (h == INVALID_HANDLE_VALUE) {
            const std::string why = FormatWindowsError(
                "Could not open the file", stream->write_path().c_str(), GetLastError());
            std::snprintf(text.data(), text.size(), "%s", why.c_str());
        } else {
            finalized = xe_finalize_svcd_handle(text.data(), h, stream->write_path().c_str());
            CloseHandle(h);
        }
    } else {
        // A stream that is no output of a run waiting for it is finished under a claim of its
        // own; the claims of an Open whose run never came (nothing was written) go first.
        if (!claims_.empty() && !RunActive()) AbandonRunOutputs();
        finalized = xe_finalize_svcd_file(text.data(), name.c_str());
    }
    if (finalized == 0) {
        if (outputs_await_finalize_ && !CommitRunOutputs()) return E_FAIL;
        return S_OK;
    }
    if (text[0]) ReportWarning(text.data());
    if (outputs_await_finalize_) AbandonRunOutputs();
    return E_FAIL;
}

}  // namespace nol
