// A destination that cannot be written completely never yields status 0:
// the tool runs under a file-size limit at several points of the output.
#include <gtest/gtest.h>

#include "support/join_case.h"

namespace {

const char kCouldNotAddFrame[] = "\n Could not add frame.\n";
const char kFinalizationFailed[] = "Finalization of segment failed.\n";

// Video of about 3 MB, so that buffered writes reach the file while frames
// are still being copied, not only when the file is finalized.
fixture::File LargeVideo() {
  std::vector<int> times;
  for (int t = 0; t < 3000; t += 100) times.push_back(t);
  fixture::File file = fixture::OneTrackFile(fixture::VideoTrack(), times);
  int index = 0;
  for (auto& cluster : file.clusters) {
    for (auto& block : cluster.blocks) block.frames = {std::string(100000, static_cast<char>('a' + index++ % 26))};
  }
  return file;
}

TEST(WriteFailure, FileSizeLimitAnywhereFailsTheRun) {
  support::TempDir dir;
  const std::string video = dir.File("video.webm");
  const std::string audio = dir.File("audio.webm");
  support::WriteBytes(video, fixture::Build(LargeVideo()));
  support::WriteBytes(audio, fixture::Build(fixture::OneTrackFile(fixture::AudioTrack(), {0, 20, 1500, 2990})));
  const std::string complete = dir.File("complete.webm");
  ASSERT_EQ(support::RunTool({video, audio, complete}).exit_status, 0);
  const support::ReadWebmFile whole = support::ReadWebm(complete);
  ASSERT_TRUE(whole.loaded);
  const long long size = static_cast<long long>(support::ReadBytes(complete).size());
  const long long first_cluster = whole.first_cluster_start;
  const long long last_frame = whole.frames.back().position;

  struct Limit {
    const char* where;
    long long bytes;
  };
  const std::vector<Limit> limits = {
      {"nothing may be written", 0},        {"inside the header", first_cluster / 2},
      {"inside the first cluster", first_cluster + 5000}, {"in the last cluster", last_frame},
      {"one byte short", size - 1},
  };
  for (const Limit& limit : limits) {
    SCOPED_TRACE(std::string(limit.where) + ": " + std::to_string(limit.bytes) + " of " + std::to_string(size));
    support::ToolLimits tool_limits;
    tool_limits.file_size_limit = limit.bytes;
    const support::ToolResult result = support::RunTool({video, audio, dir.File("limited.webm")}, tool_limits);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(result.out == kCouldNotAddFrame || result.out == kFinalizationFailed) << result.out;
  }
}

TEST(WriteFailure, FullDeviceIsNotADestination) {
  support::TempDir dir;
  const support::ToolResult result =
      support::RunTool({support::SamplePath("video.webm"), support::SamplePath("audio.webm"), "/dev/full"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "\n /dev/full is invalid or error while opening.\n");
}

}  // namespace
