// run_end.h - how the small programs with one output (nolaenc, nolmux) end a run that wrote it:
// the output takes its name unless a stop came first, and the program says what stands at the
// name whichever way it ends.
//   - Stopped while writing: the claim stops (OutputClaim::Stop): what was written takes the name
//     only where no earlier file stood; an earlier file is kept as it was and the prefix stays
//     apart, as the message says.
//   - Stopped while the output reaches the disk, before it takes its name: it takes none, the
//     earlier file stays as it was, and the complete output stays under its temporary name
//     (CommitOutputsUnlessStopped says where).
//   - Stopped once it has begun to take its name: the commit completes, and the program says that
//     the output is in place.
// A stopped run ends with status 1, whichever of these it was.
#pragma once

#include <cstdio>
#include <string>

#include "platform/output_files.h"
#include "platform/stop_signals.h"

namespace noltools {

// Ends the run whose output `claim` holds, once its writer has closed it. `done` says what the
// run wrote ("1250 frames", "the stream"), for the message of a stop. Returns the exit status:
// 0 when the output took its name and no stop came, else 1 with the messages on standard error.
inline int EndRunOutput(const char* program, nol::OutputClaim& claim,
                        const nol::StopSignals& signals, const std::string& done) {
    const std::string& out = claim.path();
    std::string error, note;
    if (const int sig = signals.caught()) {
        // Stopped while writing.
        const bool settled = claim.Stop(&note);
        std::fprintf(stderr, "%s: stopped by %s after %s", program, nol::StopSignals::Name(sig),
                     done.c_str());
        if (!settled) {
            std::fprintf(stderr, "\n%s: %s\n", program, note.c_str());
        } else if (note.empty()) {
            std::fprintf(stderr, "; %s holds them\n", out.c_str());
        } else {
            std::fprintf(stderr, "\n%s: %s\n", program, note.c_str());
        }
        return 1;
    }
    const nol::CommitEnd end =
        claim.CommitUnlessStopped([&signals] { return signals.caught() != 0; }, &error, &note);
    if (end == nol::CommitEnd::kStopped) {
        std::fprintf(stderr, "%s: stopped by %s after %s, as its output reached the disk\n%s: %s\n",
                     program, nol::StopSignals::Name(signals.caught()), done.c_str(), program,
                     error.c_str());
        if (!note.empty()) std::fprintf(stderr, "%s: %s\n", program, note.c_str());
        return 1;
    }
    if (end == nol::CommitEnd::kFailed) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        if (!note.empty()) std::fprintf(stderr, "%s: %s\n", program, note.c_str());
        return 1;
    }
    // In place; a stop that came meanwhile is said by the note, with what stands at the name.
    if (!note.empty()) std::fprintf(stderr, "%s: %s\n", program, note.c_str());
    if (const int sig = signals.caught()) {
        std::fprintf(stderr, "%s: stopped by %s once %s were written; %s holds them\n", program,
                     nol::StopSignals::Name(sig), done.c_str(), out.c_str());
        return 1;
    }
    return 0;
}

}  // namespace noltools
