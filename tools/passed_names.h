// passed_names.h - what the small programs (nolbench, nolaenc, nolmux) say of the temporary names
// an output's claim passed by: a "NAME.part" that an interrupted run left is never written
// through or removed, and the run names it, in the words of the job list program.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

#include "platform/output_files.h"

namespace noltools {

// Says on standard error, after "PROGRAM: ", each temporary name beside `output` that the last
// claim of `output` passed by because a file this run did not make stood there.
inline void SayPassedTemporaryNames(const char* program, const std::string& output) {
    for (const std::string& name : nol::PassedTemporaryNames(output))
        std::fprintf(stderr,
                     "%s: <%s> holds a file this run did not make (it may be an earlier <%s> "
                     "that an interrupted run left there): it was left as it is.\n",
                     program, name.c_str(), output.c_str());
}

// Says them (SayPassedTemporaryNames) when the run ends, whichever way it ends.
class PassedNamesAtEnd {
  public:
    PassedNamesAtEnd(const char* program, std::string output)
        : program_(program), output_(std::move(output)) {}
    ~PassedNamesAtEnd() { SayPassedTemporaryNames(program_, output_); }
    PassedNamesAtEnd(const PassedNamesAtEnd&) = delete;
    PassedNamesAtEnd& operator=(const PassedNamesAtEnd&) = delete;

  private:
    const char* program_;
    std::string output_;
};

}  // namespace noltools
