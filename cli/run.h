// One whole run of the tool, from the command line to the exit status. It
// holds nothing between calls, so tests, the fuzzer and the web package's
// command call it many times in one process. What it prints is returned,
// for each platform's console to show.
#ifndef TRACKJOIN_RUN_H_
#define TRACKJOIN_RUN_H_

#include <string>

#include "env.h"
#include "file_destination.h"
#include "interruptions.h"
#include "status.h"

namespace trackjoin {

struct RunOutcome {
  // 0 when the destination was finalized and closed, 1 otherwise.
  int exit_status = 1;
  // What failed: kOk, or the failure's code (a command line that is not run
  // has none: the usage block, an option's wrong value).
  StatusCode code = StatusCode::kOk;
  // The usage block or the message, UTF-8 with "\n" line ends; often empty.
  std::string printed;
  // The system's reason for the failure, where one is known; not printed.
  std::string reason;
};

// |argv| as main() gets it, UTF-8. |after_commit|: a process that exits
// right after the run passes kHoldInterruptionsUntilExit; otherwise the run
// leaves interruptions as it found them.
RunOutcome Run(int argc, const char* const* argv, Env& env, Interruptions& interruptions, AfterCommit after_commit);

}  // namespace trackjoin

#endif  // TRACKJOIN_RUN_H_
