// A run ended by a signal part-way: the destination is absent, or exactly
// what it was before. A signal the tool catches also takes its temporary
// file with it and still ends the process by that signal; SIGKILL may leave
// the hidden temporary file, never a partial destination.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/join_case.h"
#include "support/require_program.h"
#include "support/under_strace.h"

namespace {

TEST(InterruptedRun, DestinationIsAbsentOrAsItWas) {
  support::TempDir dir;
  const std::string video = dir.File("video.webm");
  const std::string audio = support::SamplePath("audio.webm");
  support::WriteBytes(video, fixture::Build(support::LargeVideo(120)));
  ASSERT_EQ(support::RunTool({video, audio, dir.File("complete.webm")}).exit_status, 0);
  const long long size = static_cast<long long>(support::ReadBytes(dir.File("complete.webm")).size());
  const std::string earlier_join = support::ReadBytes(support::SamplePath("video.webm"));

  struct Case {
    int signal_number;
    long long written;  // the temporary file's size at the signal
  };
  const std::vector<Case> cases = {
      {SIGKILL, 0},        {SIGKILL, size / 3}, {SIGKILL, size * 2 / 3}, {SIGTERM, 0},
      {SIGTERM, size / 2}, {SIGINT, size / 2},  {SIGHUP, size / 2},      {SIGPIPE, size / 2},
  };
  for (const Case& test : cases) {
    for (const bool existed : {true, false}) {
      SCOPED_TRACE(std::string(strsignal(test.signal_number)) + " at " + std::to_string(test.written) + " of " +
                   std::to_string(size) + (existed ? ", destination existed" : ", new destination"));
      support::TempDir out_dir;
      const std::string joined = out_dir.File("joined.webm");
      if (existed) support::WriteBytes(joined, earlier_join);

      support::BackgroundTool tool({video, audio, joined});
      ASSERT_TRUE(support::WaitForTemporaryFile(tool, joined, test.written));
      ASSERT_TRUE(tool.Signal(test.signal_number));
      const support::ToolResult result = tool.Wait();
      EXPECT_EQ(result.signal, test.signal_number) << result.out;
      EXPECT_EQ(result.out, "");

      if (existed) {
        EXPECT_TRUE(support::ReadBytes(joined) == earlier_join);
      } else {
        EXPECT_FALSE(support::Exists(joined));
      }
      const std::vector<std::string> left = support::TemporaryFilesFor(joined);
      if (test.signal_number == SIGKILL) {
        EXPECT_LE(left.size(), 1u);
        EXPECT_EQ(support::NamesIn(out_dir.path()).size(), left.size() + (existed ? 1 : 0));
      } else {
        EXPECT_EQ(support::NamesIn(out_dir.path()),
                  existed ? std::vector<std::string>{"joined.webm"} : std::vector<std::string>{});
      }
    }
  }
}

// A run after one that was killed joins as usual: the hidden file left
// behind does not stand in its way.
TEST(InterruptedRun, RunAfterAKilledOneJoins) {
  support::TempDir dir;
  const std::string video = dir.File("video.webm");
  const std::string audio = support::SamplePath("audio.webm");
  support::WriteBytes(video, fixture::Build(support::LargeVideo(20)));
  const std::string joined = dir.File("joined.webm");
  {
    support::BackgroundTool killed({video, audio, joined});
    ASSERT_TRUE(support::WaitForTemporaryFile(killed, joined, 1));
    ASSERT_TRUE(killed.Signal(SIGKILL));
    EXPECT_EQ(killed.Wait().signal, SIGKILL);
  }
  ASSERT_EQ(support::TemporaryFilesFor(joined).size(), 1u);
  const support::ToolResult result = support::RunTool({video, audio, joined});
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_TRUE(support::ReadWebm(joined).loaded);
}

constexpr unsigned kNobody = 65534;

// Where the destination is: none yet, an earlier join that the rename
// replaces, or (as root) another user's file in a sticky folder, which a run
// as nobody writes over in place.
struct Placement {
  const char* name;
  bool exists;
  bool in_place;
};
const Placement kNewDestination{"new destination", false, false};
const Placement kExistingDestination{"existing destination", true, false};
const Placement kWrittenInPlace{"destination written over in place", true, true};

// Makes |placement|'s destination, dir/out/joined.webm, holding |earlier|
// when it exists, and sets whom the tool runs as.
std::string Place(const support::TempDir& dir, const Placement& placement, const std::string& earlier,
                  support::ToolLimits& limits) {
  const std::string folder = dir.File("out");
  ::mkdir(folder.c_str(), 0755);
  const std::string joined = folder + "/joined.webm";
  if (placement.exists) {
    support::WriteBytes(joined, earlier);
    ::chmod(joined.c_str(), 0666);
  }
  if (placement.in_place) {
    ::chmod(folder.c_str(), 01777);
    limits.user = kNobody;
  }
  return joined;
}

// Sources that nobody can read: a 3 MiB video, whose first write reaches the
// destination's file while frames are still being copied, and the audio
// sample.
struct Sources {
  Sources() {
    ::chmod(dir.path().c_str(), 0755);
    support::WriteBytes(video, fixture::Build(support::LargeVideo(4)));
    support::WriteBytes(audio, support::ReadBytes(support::SamplePath("audio.webm")));
    ::chmod(video.c_str(), 0644);
    ::chmod(audio.c_str(), 0644);
  }
  support::TempDir dir;
  const std::string video = dir.File("video.webm");
  const std::string audio = dir.File("audio.webm");
};

// Runs the tool under strace, which sends it |signal_number| as it enters
// the first of the system calls |calls| (a strace regular expression): no
// timing, the signal comes at that point of the run. The trace of those
// calls is in the result's err.
support::ToolResult RunWithSignalAt(const std::string& calls, int signal_number, const std::vector<std::string>& args,
                                    const support::ToolLimits& limits) {
  return support::RunUnderStrace(
      {"-qq", "-e", "trace=" + calls, "-e", "inject=" + calls + ":signal=" + std::to_string(signal_number) + ":when=1"},
      args, limits);
}

std::string SignalName(int signal_number) {
  return std::to_string(signal_number) + " (" + strsignal(signal_number) + ")";
}

// Every signal whose default action ends the process, sent mid-join (as the
// join's first bytes are written): the run ends by that signal, the
// destination is as it was or absent, and nothing is left beside it.
TEST(InterruptedRun, EverySignalThatEndsTheRunTakesItsFileWithIt) {
  REQUIRE_PROGRAM("strace");
  const Sources sources;
  const std::string earlier = support::ReadBytes(support::SamplePath("video.webm"));
  std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE,  SIGALRM,      SIGTERM, SIGXCPU,
                              SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGRTMIN, SIGRTMIN + 1, SIGRTMAX};
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
  std::vector<Placement> placements = {kNewDestination, kExistingDestination};
  if (::geteuid() == 0) placements.push_back(kWrittenInPlace);
  for (const int signal_number : signals) {
    for (const Placement& placement : placements) {
      SCOPED_TRACE(SignalName(signal_number) + ", " + placement.name);
      support::TempDir dir;
      ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
      support::ToolLimits limits;
      const std::string joined = Place(dir, placement, earlier, limits);
      const support::ToolResult result =
          RunWithSignalAt("/^pwrite", signal_number, {sources.video, sources.audio, joined}, limits);
      EXPECT_EQ(result.signal, signal_number) << result.err;
      EXPECT_EQ(result.out, "");
      if (placement.exists) {
        EXPECT_TRUE(support::ReadBytes(joined) == earlier);
        EXPECT_EQ(support::NamesIn(dir.File("out")), std::vector<std::string>{"joined.webm"});
      } else {
        EXPECT_EQ(support::NamesIn(dir.File("out")), std::vector<std::string>{});
      }
    }
  }
  if (::geteuid() != 0) GTEST_SKIP() << "the destinations written over in place need root, to run as nobody";
}

// A signal the caller ignores (nohup's SIGHUP) stays ignored: the run
// carries on and the destination is the whole join.
TEST(InterruptedRun, SignalsTheCallerIgnoresStayIgnored) {
  REQUIRE_PROGRAM("strace");
  const Sources sources;
  const std::string earlier = support::ReadBytes(support::SamplePath("video.webm"));
  ASSERT_EQ(support::RunTool({sources.video, sources.audio, sources.dir.File("alone.webm")}).exit_status, 0);
  const std::string whole = support::ReadBytes(sources.dir.File("alone.webm"));
  for (const int signal_number : {SIGHUP, SIGTERM, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(SignalName(signal_number));
    support::TempDir dir;
    support::ToolLimits limits;
    limits.ignored_signals = {signal_number};
    const std::string joined = Place(dir, kExistingDestination, earlier, limits);
    const support::ToolResult result =
        RunWithSignalAt("/^pwrite", signal_number, {sources.video, sources.audio, joined}, limits);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(support::ReadBytes(joined) == whole);
    EXPECT_EQ(support::NamesIn(dir.File("out")), std::vector<std::string>{"joined.webm"});
  }
}

// Once the destination is being replaced (at the rename, or from the start
// of the copy over it to its end), a signal can no longer end the run: it
// stays pending, the run exits with 0 and the destination is the whole join.
TEST(InterruptedRun, SignalAsTheDestinationIsReplacedLeavesStatusZero) {
  REQUIRE_PROGRAM("strace");
  const Sources sources;
  const std::string earlier = support::ReadBytes(support::SamplePath("video.webm"));
  ASSERT_EQ(support::RunTool({sources.video, sources.audio, sources.dir.File("alone.webm")}).exit_status, 0);
  const std::string whole = support::ReadBytes(sources.dir.File("alone.webm"));
  struct Case {
    Placement placement;
    const char* calls;   // where the signal comes
    const char* traced;  // what the trace then shows: the call was made
  };
  std::vector<Case> cases = {
      {kNewDestination, "/^rename", "rename"},
      {kExistingDestination, "/^rename", "rename"},
  };
  if (::geteuid() == 0) {
    cases.push_back({kWrittenInPlace, "fallocate", "fallocate("});
    cases.push_back({kWrittenInPlace, "sendfile", "sendfile("});
    cases.push_back({kWrittenInPlace, "ftruncate", "ftruncate("});
  }
  for (const Case& test : cases) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGUSR1}) {
      SCOPED_TRACE(SignalName(signal_number) + " at " + test.calls + ", " + test.placement.name);
      support::TempDir dir;
      ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
      support::ToolLimits limits;
      const std::string joined = Place(dir, test.placement, earlier, limits);
      const support::ToolResult result =
          RunWithSignalAt(test.calls, signal_number, {sources.video, sources.audio, joined}, limits);
      EXPECT_NE(result.err.find(test.traced), std::string::npos) << result.err;
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(result.out, "");
      EXPECT_TRUE(support::ReadBytes(joined) == whole);
      EXPECT_EQ(support::NamesIn(dir.File("out")), std::vector<std::string>{"joined.webm"});
    }
  }
  if (::geteuid() != 0) GTEST_SKIP() << "the destinations written over in place need root, to run as nobody";
}

}  // namespace
