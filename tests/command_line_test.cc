// The command line: the usage block for a wrong argument count, the options
// and their values, silence and status 0 on success, reproducible output,
// and signals as a run found them.
#include "command_line.h"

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

// Checks what the tool makes of its arguments, at two levels. Some tests start it as a process of
// its own through RunTool, in temporary folders, and compare its status, output and files. The
// others call ReadMilliseconds, ReadCommandLine and Run inside the test's own process; the signal
// test depends on that, since it reads the mask and the action that Run leaves behind. The usage
// text serves both levels: it is the whole standard output for a wrong count, and the refusal for
// a leading argument that is no known option.
const char kUsage[] =
    "Usage: trackjoin <video.webm> <audio.webm> <output.webm>\n"
    "\n"
    "  video.webm: このファイルで最初に見つかったビデオトラックをoutput.webmに出力する\n"
    "  audio.webm: このファイルで最初に見つかったオーディオトラックをoutput.webmに出力する\n"
    "  output.webm: 出力ファイル\n";

TEST(CommandLine, WrongArgumentCountPrintsUsageAndTouchesNothing) {
  // Four and five arguments are not wrong by their number alone: the last three would be the
  // paths, and what stands before them, v.webm here, is no option.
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
    // The names are relative, so a file made by mistake would land in this folder, where the
    // emptiness check below sees it.
    limits.working_directory = dir.path();
    const support::ToolResult result = RunTool(args, limits);
    EXPECT_EQ(result.exit_status, 1) << args.size() << " arguments";
    EXPECT_EQ(result.out, kUsage) << args.size() << " arguments";
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << args.size() << " arguments";
  }
}

constexpr long long kNsPerMs = 1000000;

TEST(CommandLine, AudioOffsetIsMillisecondsToTheMicrosecond) {
  using trackjoin::MillisecondsRead;
  // The last two accepted sizes mark the limit: 9223372036854.775 ms is 9223372036854775000 ns,
  // 807 below the largest signed 64-bit value, and one microsecond more no longer fits.
  const struct {
    const char* text;
    MillisecondsRead read;
    long long ns;
  } cases[] = {
      {"0", MillisecondsRead::kRead, 0},
      {"-0", MillisecondsRead::kRead, 0},
      {"500", MillisecondsRead::kRead, 500 * kNsPerMs},
      {"+500", MillisecondsRead::kRead, 500 * kNsPerMs},
      {"-300", MillisecondsRead::kRead, -300 * kNsPerMs},
      {"120.5", MillisecondsRead::kRead, 120500000},
      {"-0.001", MillisecondsRead::kRead, -1000},
      {"0.0010000", MillisecondsRead::kRead, 1000},  // zeros past the microsecond say nothing
      {"007.250", MillisecondsRead::kRead, 7250000},
      {"9223372036854.775", MillisecondsRead::kRead, 9223372036854775000},
      {"-9223372036854.775", MillisecondsRead::kRead, -9223372036854775000},
      {"9223372036854.776", MillisecondsRead::kOutOfRange, 0},
      {"-9223372036854.776", MillisecondsRead::kOutOfRange, 0},
      {"99999999999999999999999", MillisecondsRead::kOutOfRange, 0},
      {"0.0001", MillisecondsRead::kNotMilliseconds, 0},  // finer than a microsecond
      {"", MillisecondsRead::kNotMilliseconds, 0},
      {"-", MillisecondsRead::kNotMilliseconds, 0},
      {"abc", MillisecondsRead::kNotMilliseconds, 0},
      {"5ms", MillisecondsRead::kNotMilliseconds, 0},
      {"1e3", MillisecondsRead::kNotMilliseconds, 0},
      {".5", MillisecondsRead::kNotMilliseconds, 0},
      {"5.", MillisecondsRead::kNotMilliseconds, 0},
      {" 5", MillisecondsRead::kNotMilliseconds, 0},
      {"--5", MillisecondsRead::kNotMilliseconds, 0},
      {"0x10", MillisecondsRead::kNotMilliseconds, 0},
  };
  for (const auto& test : cases) {
    // No row expects -1, so a read that reports success without storing a value fails the
    // comparison below.
    long long ns = -1;
    EXPECT_EQ(trackjoin::ReadMilliseconds(test.text, ns), test.read) << test.text;
    // The 0 in the refused rows only fills the field; what a refused read leaves in ns is not
    // checked.
    if (test.read == MillisecondsRead::kRead) {
      EXPECT_EQ(ns, test.ns) << test.text;
    }
  }
}

// Which arguments are paths and which options: the last three are paths,
// whatever they look like, and any before them must be options.
TEST(CommandLine, OptionsLeadOnlyALongerCommandLine) {
  const std::string usage = kUsage;
  const std::string not_milliseconds =
      "\n --audio-offset takes milliseconds, such as --audio-offset=250 or --audio-offset=-120.5 (to the "
      "microsecond).\n";
  // An empty refusal means the line is accepted, and only then do the paths and the offset count.
  // With four arguments, a second --audio-offset is already the first path, so 5 ms stands; with
  // five, both are options and the second is refused. A stray argument outranks a bad value:
  // --audio-offset=abc followed by four more gives the usage, not the message about milliseconds.
  const struct {
    std::vector<std::string> args;
    std::string refusal;
    std::vector<std::string> paths;
    long long audio_offset_ns;
  } cases[] = {
      {{"v", "a", "o"}, "", {"v", "a", "o"}, 0},
      {{"--audio-offset=5", "-a", "--"}, "", {"--audio-offset=5", "-a", "--"}, 0},
      {{"--audio-offset=5", "v", "a", "o"}, "", {"v", "a", "o"}, 5 * kNsPerMs},
      {{"--audio-offset=-5", "-v", "a", "o"}, "", {"-v", "a", "o"}, -5 * kNsPerMs},
      {{"--audio-offset=5", "--audio-offset=6", "a", "o"}, "", {"--audio-offset=6", "a", "o"}, 5 * kNsPerMs},
      {{"--audio-offset=5", "--audio-offset=6", "v", "a", "o"}, "\n --audio-offset is given twice.\n", {}, 0},
      {{"--audio-offset", "v", "a", "o"}, not_milliseconds, {}, 0},
      {{"--audio-offset=", "v", "a", "o"}, not_milliseconds, {}, 0},
      {{"--audio-offset=abc", "v", "a", "o"}, not_milliseconds, {}, 0},
      {{"--audio-offset=1e20", "v", "a", "o"}, not_milliseconds, {}, 0},
      {{"--audio-offset=10000000000000", "v", "a", "o"},
       "\n --audio-offset is out of range: at most 9223372036854.775 ms either way.\n",
       {},
       0},
      {{"--audio-offset-x=5", "v", "a", "o"}, usage, {}, 0},
      {{"--audio-delay=5", "v", "a", "o"}, usage, {}, 0},
      {{"-audio-offset=5", "v", "a", "o"}, usage, {}, 0},
      {{"v", "--audio-offset=5", "a", "o"}, usage, {}, 0},
      {{"--audio-offset=5", "v", "a", "o", "x"}, usage, {}, 0},
      {{"--audio-offset=abc", "v", "a", "o", "x"}, usage, {}, 0},
      {{"--audio-offset=5", "--audio-offset=6", "--audio-offset=7", "v"},
       "",
       {"--audio-offset=6", "--audio-offset=7", "v"},
       5 * kNsPerMs},
  };
  for (const auto& test : cases) {
    // The pointers lead into test.args, which outlives both the call and the checks. As in a real
    // argv, the program's name comes first and is counted.
    std::vector<const char*> argv = {"trackjoin"};
    std::string shown;
    for (const std::string& arg : test.args) {
      argv.push_back(arg.c_str());
      shown += " " + arg;
    }
    trackjoin::CommandLine line;
    EXPECT_EQ(trackjoin::ReadCommandLine(static_cast<int>(argv.size()), argv.data(), line), test.refusal) << shown;
    if (!test.refusal.empty()) continue;
    EXPECT_EQ(std::vector<std::string>({line.video_path, line.audio_path, line.destination_path}), test.paths) << shown;
    EXPECT_EQ(line.options.audio_offset_ns, test.audio_offset_ns) << shown;
  }
}

// Three arguments are a right count, so the run gets as far as opening the sources. The refusal
// names the path as it was given, and the destination is not made.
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
  // Only the destination's name differs between the two runs, so equal bytes also show that this
  // name does not get into the file.
  const support::ToolResult second = RunTool({video, audio, dir.File("second.webm")});
  EXPECT_EQ(first.exit_status, 0);
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(second.exit_status, 0);
  const std::string first_bytes = support::ReadBytes(dir.File("first.webm"));
  // Two empty or cut-off results would be equal as well; the size rules them out.
  EXPECT_GT(first_bytes.size(), 100000u);
  EXPECT_EQ(first_bytes, support::ReadBytes(dir.File("second.webm")));
}

TEST(CommandLine, ExistingDestinationIsReplacedWhole) {
  support::TempDir dir;
  const std::string out = dir.File("out.webm");
  // 4 MiB of a byte that is easy to spot. Were the old file written over in place and not
  // shortened, its tail would remain and the comparison would fail.
  support::WriteBytes(out, std::string(4 * 1024 * 1024, 'x'));  // longer than the result
  const support::ToolResult result =
      RunTool({support::SamplePath("video.webm"), support::SamplePath("audio.webm"), out});
  ASSERT_EQ(result.exit_status, 0);
  // The same join where no earlier file exists gives the bytes to expect.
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
  // With no new set given, the first argument is ignored and the mask is only read. It is the
  // calling thread's mask, so Run has to be called on the thread that asks.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  std::vector<int> blocked;
  // The result keeps this order, and the last expectation of the signal test lists the signals in
  // the same one. SIGRTMIN stands for the real-time signals, which are caught as a range.
  for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ, SIGUSR1, SIGRTMIN}) {
    if (sigismember(&mask, signal_number) == 1) blocked.push_back(signal_number);
  }
  return blocked;
}

// Points into |args|, which must outlive it.
std::vector<const char*> Arguments(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"trackjoin"};
  // By reference: a copy of each string would be gone after its turn and leave its pointer
  // dangling. No null pointer closes the array, so its size has to go along as argc.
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
  // One run that joins, one whose audio file does not exist, and one with the sources swapped, so
  // that each lacks the track wanted from it. They leave Run at different points, and each must
  // undo what it did to the signals.
  const std::vector<std::vector<std::string>> runs = {
      {video, audio, dir.File("joined.webm")},
      {video, dir.File("missing.webm"), dir.File("failed.webm")},
      {audio, video, dir.File("neither-track.webm")},
  };
  struct sigaction before_action;
  ASSERT_EQ(sigaction(SIGINT, nullptr, &before_action), 0);
  // Taken before the first run and compared after each one, so a change left by any run shows,
  // with its destination in the message.
  const std::vector<int> before = BlockedSignals();
  for (const auto& args : runs) {
    const std::vector<const char*> argv = Arguments(args);
    const trackjoin::RunOutcome outcome =
        trackjoin::Run(static_cast<int>(argv.size()), argv.data(), trackjoin::DefaultEnv(),
                       trackjoin::DefaultInterruptions(), trackjoin::AfterCommit::kReleaseInterruptions);
    EXPECT_EQ(BlockedSignals(), before) << args[2] << ": " << outcome.printed;
    struct sigaction after_action;
    ASSERT_EQ(sigaction(SIGINT, nullptr, &after_action), 0);
    // SIGINT stands for the caught signals here: while a hidden file is set, its handler is the
    // one that removes the file, unless SIGINT was ignored.
    EXPECT_EQ(after_action.sa_handler, before_action.sa_handler) << args[2];
  }
  // Without this, the checks above could pass with no run having reached the commit.
  EXPECT_TRUE(support::Exists(dir.File("joined.webm")));

  // The next run is meant to end with signals still blocked, so the mask is saved first and this
  // run comes after those that must leave it alone.
  sigset_t saved;
  pthread_sigmask(SIG_SETMASK, nullptr, &saved);
  const std::vector<std::string> held_args = {video, audio, dir.File("held.webm")};
  const std::vector<const char*> argv = Arguments(held_args);
  const trackjoin::RunOutcome held =
      trackjoin::Run(static_cast<int>(argv.size()), argv.data(), trackjoin::DefaultEnv(),
                     trackjoin::DefaultInterruptions(), trackjoin::AfterCommit::kHoldInterruptionsUntilExit);
  // Read before the mask is put back, and the mask is put back before anything is expected, so
  // that the signals do not stay blocked for the rest of the test program, whatever the checks
  // find.
  const std::vector<int> blocked = BlockedSignals();
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  EXPECT_EQ(held.exit_status, 0);
  EXPECT_EQ(blocked, (std::vector<int>{SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ, SIGUSR1, SIGRTMIN}));
}

}  // namespace
