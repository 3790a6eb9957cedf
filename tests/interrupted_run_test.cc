// A run ended by a signal part-way: the destination is absent, or exactly
// what it was before. A signal the tool catches also takes its temporary
// file with it and still ends the process by that signal; SIGKILL may leave
// the hidden temporary file, never a partial destination.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include "support/join_case.h"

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

}  // namespace
