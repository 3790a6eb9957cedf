// The command line's run for the package's command and joinFiles, over
// Node's files (env_node.cc): node_env.js writes the arguments into the
// buffer that trackjoin_arguments gives, NUL after each, and calls
// trackjoin_run.
#include <cstddef>
#include <string>
#include <vector>

#include "run.h"

namespace {

std::string g_arguments;
trackjoin::RunOutcome g_outcome;

}  // namespace

extern "C" __attribute__((export_name("trackjoin_arguments"))) char* TrackjoinArguments(size_t size) {
  g_arguments.assign(size, '\0');
  return &g_arguments[0];
}

// The exit status. Interruptions stay held once the destination is
// replaced: the caller's job (or process) ends right after.
extern "C" __attribute__((export_name("trackjoin_run"))) int TrackjoinRun() {
  std::vector<const char*> argv;
  for (size_t start = 0; start < g_arguments.size();) {
    argv.push_back(g_arguments.c_str() + start);
    start += std::char_traits<char>::length(g_arguments.c_str() + start) + 1;
  }
  g_outcome = trackjoin::Run(static_cast<int>(argv.size()), argv.data(), trackjoin::DefaultEnv(),
                             trackjoin::DefaultInterruptions(), trackjoin::AfterCommit::kHoldInterruptionsUntilExit);
  std::string().swap(g_arguments);
  return g_outcome.exit_status;
}

extern "C" __attribute__((export_name("trackjoin_run_code"))) int TrackjoinRunCode() {
  return static_cast<int>(g_outcome.code);
}

extern "C" __attribute__((export_name("trackjoin_run_printed"))) const char* TrackjoinRunPrinted() {
  return g_outcome.printed.data();
}

extern "C" __attribute__((export_name("trackjoin_run_printed_length"))) size_t TrackjoinRunPrintedLength() {
  return g_outcome.printed.size();
}

// The system's reason for the failure, where one is known (Node's error).
extern "C" __attribute__((export_name("trackjoin_run_reason"))) const char* TrackjoinRunReason() {
  return g_outcome.reason.data();
}

extern "C" __attribute__((export_name("trackjoin_run_reason_length"))) size_t TrackjoinRunReasonLength() {
  return g_outcome.reason.size();
}
