// The command line: the usage block for a wrong argument count, silence and
// status 0 on success, reproducible output, and signals as a run found them.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "env.h"
#include "run.h"
#include "support/files.h"
#include "support/tool_process.h"

namespace {

using support::RunTool;

const char kUsage[] =
    "Usage: trackjoin <video.webm> <audio.webm> <output.webm>\n"
    "\n"
    "  video.webm: このファイルで最初に見つかったビデオトラックをoutput.webmに出力する\n"
    "  audio.webm: このファイルで最初に見つかったオーディオトラックをoutput.webmに出力する\n"
    "  output.webm: 出力ファイル\n";

TEST(CommandLine, WrongArgumentCountPrintsUsageAndTouchesNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"v.webm"},
      {"v.webm", "a.webm"},
      {"v.webm", "a.webm", "out.webm", "extra.webm"},
      {"v.webm", "a.webm", "out.webm", "x", "y"},
  };
  for (const auto& args : cases) {
    support::TempDir dir;
    support::ToolLimits limits;
    limits.working_directory = dir.path();
    const support::ToolResult result = RunTool(args, limits);
    EXPECT_EQ(result.exit_status, 1) << args.size() << " arguments";
    EXPECT_EQ(result.out, kUsage) << args.size() << " arguments";
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << args.size() << " arguments";
  }
}

TEST(CommandLine, MissingFirstPathGivesItsOpenFailureNotUsage) {
  support::TempDir dir;
  const std::string missing = dir.File("missing.webm");
  const support::ToolResult result = RunTool({missing, support::SamplePath("audio.webm"), dir.File("out.webm")});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "\n " + missing + " is invalid or error while opening.\n");
  EXPECT_FALSE(support::Exists(dir.File("out.webm")));
}

TEST(CommandLine, SuccessPrintsNothingAndRepeatsByteForByte) {
  support::TempDir dir;
  const std::string video = support::SamplePath("video.webm");
  const std::string audio = support::SamplePath("audio.webm");
  const support::ToolResult first = RunTool({video, audio, dir.File("first.webm")});
  const support::ToolResult second = RunTool({video, audio, dir.File("second.webm")});
  EXPECT_EQ(first.exit_status, 0);
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(second.exit_status, 0);
  const std::string first_bytes = support::ReadBytes(dir.File("first.webm"));
  EXPECT_GT(first_bytes.size(), 100000u);
  EXPECT_EQ(first_bytes, support::ReadBytes(dir.File("second.webm")));
}

TEST(CommandLine, ExistingDestinationIsReplacedWhole) {
  support::TempDir dir;
  const std::string out = dir.File("out.webm");
  support::WriteBytes(out, std::string(4 * 1024 * 1024, 'x'));  // longer than the result
  const support::ToolResult result =
      RunTool({support::SamplePath("video.webm"), support::SamplePath("audio.webm"), out});
  ASSERT_EQ(result.exit_status, 0);
  support::TempDir fresh_dir;
  ASSERT_EQ(RunTool({support::SamplePath("video.webm"), support::SamplePath("audio.webm"), fresh_dir.File("out.webm")})
                .exit_status,
            0);
  EXPECT_EQ(support::ReadBytes(out), support::ReadBytes(fresh_dir.File("out.webm")));
}

}  // namespace

namespace {

// The caught signals that are blocked now, by number.
std::vector<int> BlockedSignals() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  std::vector<int> blocked;
  for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ, SIGUSR1, SIGRTMIN}) {
    if (sigismember(&mask, signal_number) == 1) blocked.push_back(signal_number);
  }
  return blocked;
}

// Points into |args|, which must outlive it.
std::vector<const char*> Arguments(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"trackjoin"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return argv;
}

// A run in a process that goes on (the tests, the fuzzer) leaves the signal
// mask and the signals' actions as it found them, whether it joined or
// failed; only a process that exits right after asks for the signals to
// stay held once the destination is replaced.
TEST(CommandLine, ARunLeavesSignalsAsItFoundThemUnlessAskedToHoldThem) {
  support::TempDir dir;
  const std::string video = support::SamplePath("video.webm");
  const std::string audio = support::SamplePath("audio.webm");
  const std::vector<std::vector<std::string>> runs = {
      {video, audio, dir.File("joined.webm")},
      {video, dir.File("missing.webm"), dir.File("failed.webm")},
      {audio, video, dir.File("neither-track.webm")},
  };
  struct sigaction before_action;
  ASSERT_EQ(sigaction(SIGINT, nullptr, &before_action), 0);
  const std::vector<int> before = BlockedSignals();
  for (const auto& args : runs) {
    const std::vector<const char*> argv = Arguments(args);
    const trackjoin::RunOutcome outcome =
        trackjoin::Run(static_cast<int>(argv.size()), argv.data(), trackjoin::DefaultEnv(),
                       trackjoin::DefaultInterruptions(), trackjoin::AfterCommit::kReleaseInterruptions);
    EXPECT_EQ(BlockedSignals(), before) << args[2] << ": " << outcome.printed;
    struct sigaction after_action;
    ASSERT_EQ(sigaction(SIGINT, nullptr, &after_action), 0);
    EXPECT_EQ(after_action.sa_handler, before_action.sa_handler) << args[2];
  }
  EXPECT_TRUE(support::Exists(dir.File("joined.webm")));

  sigset_t saved;
  pthread_sigmask(SIG_SETMASK, nullptr, &saved);
  const std::vector<std::string> held_args = {video, audio, dir.File("held.webm")};
  const std::vector<const char*> argv = Arguments(held_args);
  const trackjoin::RunOutcome held =
      trackjoin::Run(static_cast<int>(argv.size()), argv.data(), trackjoin::DefaultEnv(),
                     trackjoin::DefaultInterruptions(), trackjoin::AfterCommit::kHoldInterruptionsUntilExit);
  const std::vector<int> blocked = BlockedSignals();
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  EXPECT_EQ(held.exit_status, 0);
  EXPECT_EQ(blocked, (std::vector<int>{SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ, SIGUSR1, SIGRTMIN}));
}

}  // namespace
