// A destination that cannot be written completely never yields status 0, and
// leaves the destination as it was: the tool runs under a file-size limit at
// several points of the output, and on a file system that fills up.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "support/join_case.h"
#include "support/mounts.h"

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

// The sources of every case: the large video, and four audio frames.
void WriteSources(const std::string& video, const std::string& audio) {
  support::WriteBytes(video, fixture::Build(LargeVideo()));
  support::WriteBytes(audio, fixture::Build(fixture::OneTrackFile(fixture::AudioTrack(), {0, 20, 1500, 2990})));
}

// After a failed run the destination's folder holds what it held before:
// the destination with its earlier bytes, or nothing.
void ExpectAsItWas(const std::string& folder, const std::string& destination, bool existed,
                   const std::string& earlier_bytes) {
  if (existed) {
    EXPECT_TRUE(support::ReadBytes(destination) == earlier_bytes);
    EXPECT_EQ(support::NamesIn(folder), std::vector<std::string>{"joined.webm"});
  } else {
    EXPECT_EQ(support::NamesIn(folder), std::vector<std::string>{});
  }
}

// A tmpfs of |bytes| mounted on a new folder |path| while it lives.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& path, long long bytes) : path_(path) {
    if (::mkdir(path.c_str(), 0755) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

TEST(WriteFailure, FileSizeLimitAnywhereFailsTheRun) {
  support::TempDir dir;
  const std::string video = dir.File("video.webm");
  const std::string audio = dir.File("audio.webm");
  WriteSources(video, audio);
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
      {"nothing may be written", 0},
      {"inside the header", first_cluster / 2},
      {"inside the first cluster", first_cluster + 5000},
      {"in the last cluster", last_frame},
      {"one byte short", size - 1},
  };
  const std::string earlier_join = support::ReadBytes(support::SamplePath("video.webm"));
  for (const Limit& limit : limits) {
    for (const bool existed : {true, false}) {
      SCOPED_TRACE(std::string(limit.where) + ": " + std::to_string(limit.bytes) + " of " + std::to_string(size) +
                   (existed ? ", destination existed" : ", new destination"));
      support::TempDir out_dir;
      const std::string limited = out_dir.File("joined.webm");
      if (existed) support::WriteBytes(limited, earlier_join);
      support::ToolLimits tool_limits;
      tool_limits.file_size_limit = limit.bytes;
      const support::ToolResult result = support::RunTool({video, audio, limited}, tool_limits);
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_TRUE(result.out == kCouldNotAddFrame || result.out == kFinalizationFailed) << result.out;
      ExpectAsItWas(out_dir.path(), limited, existed, earlier_join);
    }
  }
}

// The destination's file system fills up part-way (a tmpfs smaller than the
// join): the run fails, and the destination is as it was. Mounting needs
// root, or the right to mount; without it the test is skipped.
TEST(WriteFailure, FullFileSystemLeavesTheDestinationAsItWas) {
  support::TempDir dir;
  const std::string video = dir.File("video.webm");
  const std::string audio = dir.File("audio.webm");
  WriteSources(video, audio);
  const std::string earlier_join = support::ReadBytes(support::SamplePath("video.webm"));
  // Room for the earlier join and about half of the new one.
  const SmallFileSystem small(dir.File("small"), 2 * 1024 * 1024);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.error();
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "destination existed" : "new destination");
    const std::string joined = dir.File("small/joined.webm");
    ::unlink(joined.c_str());
    if (existed) support::WriteBytes(joined, earlier_join);
    const support::ToolResult result = support::RunTool({video, audio, joined});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(result.out == kCouldNotAddFrame || result.out == kFinalizationFailed) << result.out;
    ExpectAsItWas(dir.File("small"), joined, existed, earlier_join);
  }
}

// A destination that a rename cannot replace (here a file bind-mounted from
// a 1 MiB tmpfs) is written over in place at the end; room for the whole
// join is asked for before its first byte changes, so a file system without
// that room fails the run with the destination as it was.
TEST(WriteFailure, DestinationWrittenInPlaceWithoutRoomIsLeftAsItWas) {
  support::TempDir dir;
  const std::string video = dir.File("video.webm");
  const std::string audio = dir.File("audio.webm");
  WriteSources(video, audio);
  const std::string earlier_join = support::ReadBytes(support::SamplePath("video.webm"));
  support::PrivateMounts mounts;
  if (!mounts.usable()) GTEST_SKIP() << mounts.error();
  ASSERT_EQ(::mkdir(dir.File("small").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.File("out").c_str(), 0755), 0);
  ASSERT_TRUE(mounts.Tmpfs(dir.File("small"), 1024 * 1024)) << mounts.error();
  support::WriteBytes(dir.File("small/kept.webm"), earlier_join);
  const std::string joined = dir.File("out/joined.webm");
  support::WriteBytes(joined, "");
  ASSERT_TRUE(mounts.Bind(dir.File("small/kept.webm"), joined)) << mounts.error();

  const support::ToolResult result = support::RunTool({video, audio, joined});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, kFinalizationFailed);
  EXPECT_TRUE(support::ReadBytes(joined) == earlier_join);
  EXPECT_EQ(support::NamesIn(dir.File("out")), std::vector<std::string>{"joined.webm"});
  EXPECT_EQ(support::NamesIn(dir.File("small")), std::vector<std::string>{"kept.webm"});
}

TEST(WriteFailure, FullDeviceIsNotADestination) {
  support::TempDir dir;
  const support::ToolResult result =
      support::RunTool({support::SamplePath("video.webm"), support::SamplePath("audio.webm"), "/dev/full"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "\n /dev/full is invalid or error while opening.\n");
}

}  // namespace
