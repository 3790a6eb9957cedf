// Runs the built tool under strace, which traces (or acts on) the system
// calls its options name.
#ifndef TRACKJOIN_TESTS_SUPPORT_UNDER_STRACE_H_
#define TRACKJOIN_TESTS_SUPPORT_UNDER_STRACE_H_

#include <string>
#include <vector>

#include "support/tool_process.h"

namespace support {

// strace's trace goes to the result's err; strace exits as the tool did, or
// ends by the signal that ended it. LeakSanitizer cannot work under ptrace:
// in the sanitizer build the traced tool runs without it, with the other
// sanitizers (the same paths run untraced in other tests, with it).
inline ToolResult RunUnderStrace(const std::vector<std::string>& strace_options, const std::vector<std::string>& args,
                                 ToolLimits limits = {}) {
  std::vector<std::string> argv = {"strace"};
  argv.insert(argv.end(), strace_options.begin(), strace_options.end());
  argv.push_back(ToolPath());
  argv.insert(argv.end(), args.begin(), args.end());
#ifdef TRACKJOIN_SANITIZED
  limits.environment.push_back("ASAN_OPTIONS=detect_leaks=0:exitcode=86:abort_on_error=0");
#endif
  return RunCommand(argv, limits);
}

}  // namespace support

#endif  // TRACKJOIN_TESTS_SUPPORT_UNDER_STRACE_H_
