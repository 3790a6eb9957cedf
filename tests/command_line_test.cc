// The command line: the usage block for a wrong argument count, silence and
// status 0 on success, and reproducible output.
#include <gtest/gtest.h>

#include <filesystem>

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
  const support::ToolResult result =
      RunTool({missing, support::SamplePath("audio.webm"), dir.File("out.webm")});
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
  ASSERT_EQ(RunTool({support::SamplePath("video.webm"), support::SamplePath("audio.webm"),
                     fresh_dir.File("out.webm")})
                .exit_status,
            0);
  EXPECT_EQ(support::ReadBytes(out), support::ReadBytes(fresh_dir.File("out.webm")));
}

}  // namespace
