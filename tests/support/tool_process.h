// Runs the built trackjoin binary as a child process, the way a user does,
// and captures its standard output byte for byte.
#ifndef TRACKJOIN_TESTS_SUPPORT_TOOL_PROCESS_H_
#define TRACKJOIN_TESTS_SUPPORT_TOOL_PROCESS_H_

#include <optional>
#include <string>
#include <vector>

namespace support {

struct ToolResult {
  int exit_status = -1;  // -1 when the tool did not exit normally
  int signal = 0;        // the signal that ended it, if any
  std::string out;       // everything written to standard output
  std::string err;       // everything written to standard error
};

struct ToolLimits {
  // RLIMIT_FSIZE for the child, with SIGXFSZ ignored so that an oversized
  // write fails instead of killing it.
  std::optional<long long> file_size_limit;
  std::string working_directory;  // empty: the test's own
  // The user (and group) ID the child runs as; unset: the test's own.
  std::optional<unsigned> user;
  // NAME=VALUE pairs set in the child's environment.
  std::vector<std::string> environment;
  // Signals the child starts with ignored, as nohup leaves SIGHUP.
  std::vector<int> ignored_signals;
};

ToolResult RunTool(const std::vector<std::string>& args, const ToolLimits& limits = {});

// The tool started without waiting for it, for tests that act on it while it
// runs. Dropping it kills the tool, if still running, and reaps it.
class BackgroundTool {
 public:
  explicit BackgroundTool(const std::vector<std::string>& args, const ToolLimits& limits = {});
  ~BackgroundTool();
  BackgroundTool(const BackgroundTool&) = delete;
  BackgroundTool& operator=(const BackgroundTool&) = delete;

  // True until the tool has ended.
  bool Running() const;
  bool Signal(int signal_number) const;
  // Stops the tool (SIGSTOP) and waits until it is stopped: true, or until
  // it has ended first: false. Resume() lets a stopped tool go on.
  bool Pause() const;
  bool Resume() const;
  // Waits for the tool to end; once only.
  ToolResult Wait();

 private:
  int pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// The built tool's path.
std::string ToolPath();

// Runs any program (argv[0] looked up on PATH).
ToolResult RunCommand(const std::vector<std::string>& argv, const ToolLimits& limits = {});

// Runs any program and returns its standard output; exit status through
// |exit_status|. Used for the independent readers (ffprobe, mkvinfo).
std::string RunProgram(const std::vector<std::string>& argv, int* exit_status);

// True when |program| is on PATH.
bool HaveProgram(const std::string& program);

}  // namespace support

#endif  // TRACKJOIN_TESTS_SUPPORT_TOOL_PROCESS_H_
