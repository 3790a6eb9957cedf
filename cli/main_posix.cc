// trackjoin: joins the first video track of one WebM file and the first audio
// track of another into a new WebM file, without re-encoding.
#include <cstdio>

#include "run.h"

int main(int argc, char** argv) {
  const trackjoin::RunOutcome outcome =
      trackjoin::Run(argc, argv, trackjoin::DefaultEnv(), trackjoin::DefaultInterruptions(),
                     trackjoin::AfterCommit::kHoldInterruptionsUntilExit);
  std::fwrite(outcome.printed.data(), 1, outcome.printed.size(), stdout);
  return outcome.exit_status;
}
