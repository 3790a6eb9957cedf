// Small hostile sources must not take the run's memory up with them: a
// service that joins uploaded recordings would be pushed out of memory by a
// few of them. Measured as the run's peak resident memory, as GNU time reads
// it from wait4 (the test process itself is large, and a child forked from it
// would count its pages), not as time.
#include <gtest/gtest.h>

#include <map>

#include "support/join_case.h"
#include "support/require_program.h"

namespace {

// The peak a run may reach on any of these sources, whatever their layout.
constexpr long kBoundKb = 32 * 1024;

// Clusters of unknown size, each holding one 1-byte frame: the loader parses
// every one to find where it ends.
fixture::File ManyUnknownSizeClusters(int count) {
  fixture::File file;
  file.unknown_segment_size = true;
  file.tracks = {fixture::VideoTrack()};
  for (int i = 0; i < count; ++i) {
    fixture::Block block = fixture::FrameBlock(1, 0);
    block.frames = {"x"};
    file.clusters.push_back(fixture::Cluster{static_cast<uint64_t>(i), {block}, true});
  }
  return file;
}

// Laced blocks of 256 one-byte frames, all within 30 s: while a video track
// exists the muxer would hold every one of them back.
fixture::File LacedTinyAudioFrames(int blocks) {
  fixture::File file;
  file.tracks = {fixture::AudioTrack()};
  fixture::Cluster cluster{0, {}, false};
  for (int i = 0; i < blocks; ++i) {
    fixture::Block block = fixture::FrameBlock(1, static_cast<int16_t>(i % 30000));
    block.frames.assign(256, "a");
    cluster.blocks.push_back(block);
    if (cluster.blocks.size() == 1000) {
      file.clusters.push_back(cluster);
      cluster.blocks.clear();
    }
  }
  if (!cluster.blocks.empty()) file.clusters.push_back(cluster);
  return file;
}

// Audio block groups of 255 laced one-byte frames, each with a BlockAddition
// of |addition_size| bytes, all within a video's 30 s gap, where the muxer
// holds every frame back until the next video frame. The addition belongs to
// the block: copied onto each of its frames, it would be held and written
// 255 times.
fixture::File LacedFramesWithAdditions(int blocks, size_t addition_size) {
  fixture::File file;
  file.tracks = {fixture::AudioTrack()};
  fixture::Cluster cluster{0, {}, false};
  for (int i = 0; i < blocks; ++i) {
    fixture::Block block = fixture::FrameBlock(1, static_cast<int16_t>(i * 200));
    block.frames.assign(255, "a");
    block.block_additional = std::string(addition_size, static_cast<char>('A' + i % 26));
    cluster.blocks.push_back(block);
  }
  file.clusters.push_back(cluster);
  return file;
}

// The run's exit status and its peak resident memory in KiB.
std::pair<int, long> PeakOfJoin(const support::TempDir& dir, const fixture::File& video, const fixture::File& audio) {
  support::WriteBytes(dir.File("video.webm"), fixture::Build(video));
  support::WriteBytes(dir.File("audio.webm"), fixture::Build(audio));
  EXPECT_LT(support::ReadBytes(dir.File("video.webm")).size() + support::ReadBytes(dir.File("audio.webm")).size(),
            10u * 1000 * 1000);
  const support::ToolResult timed =
      support::RunCommand({"/usr/bin/time", "-f", "%M", "-o", dir.File("peak"), support::ToolPath(),
                           dir.File("video.webm"), dir.File("audio.webm"), dir.File("joined.webm")});
  EXPECT_EQ(timed.out, "");
  return {timed.exit_status, std::stol("0" + support::ReadBytes(dir.File("peak")))};
}

TEST(MemoryBound, HostileSourcesStayWithinTheBound) {
#ifdef TRACKJOIN_SANITIZED
  GTEST_SKIP() << "the sanitizers' own memory hides the tool's";
#endif
  REQUIRE_PROGRAM("/usr/bin/time");
  struct Case {
    const char* name;
    fixture::File video;
    fixture::File audio;
    size_t frames;  // in both sources
  };
  const std::vector<Case> cases = {
      {"61,800 unknown-size clusters of one 1-byte frame", ManyUnknownSizeClusters(61800),
       fixture::OneTrackFile(fixture::AudioTrack(), {0}), 61800 + 1},
      {"11,000 laced blocks of 256 one-byte audio frames beside one video frame",
       fixture::OneTrackFile(fixture::VideoTrack(), {0}), LacedTinyAudioFrames(11000), 11000 * 256 + 1},
      {"120 laced blocks of 255 audio frames with a 64 KiB BlockAddition, in a 30 s video gap",
       fixture::OneTrackFile(fixture::VideoTrack(), {0, 30000}), LacedFramesWithAdditions(120, 64 * 1024),
       120 * 255 + 2},
      {"9 laced blocks of 255 audio frames with a 1 MiB BlockAddition, in a 30 s video gap",
       fixture::OneTrackFile(fixture::VideoTrack(), {0, 30000}), LacedFramesWithAdditions(9, 1024 * 1024),
       9 * 255 + 2},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    support::TempDir dir;
    const auto [exit_status, peak_kb] = PeakOfJoin(dir, test.video, test.audio);
    EXPECT_EQ(exit_status, 0);
    EXPECT_GT(peak_kb, 0);
    EXPECT_LT(peak_kb, kBoundKb);
    // Every frame arrived: the destination holds their bytes. It may add
    // a small, fixed amount a frame (block headers, clusters, cues), never
    // copies of what the sources hold once.
    const size_t sources =
        support::ReadBytes(dir.File("video.webm")).size() + support::ReadBytes(dir.File("audio.webm")).size();
    const size_t destination = support::ReadBytes(dir.File("joined.webm")).size();
    EXPECT_GT(destination, 1000000u);
    EXPECT_LE(destination, sources + 32 * test.frames + 4096);
  }
}

// The bound on held audio frames must never touch a real recording: Opus
// audio going on for minutes after the video's only frame keeps the clusters
// the muxer makes by itself, one every 32.8 s.
TEST(MemoryBound, RealAudioLongAfterTheVideoKeepsTheMuxersClusters) {
  std::vector<int> times;
  for (int ms = 0; ms < 400000; ms += 20) times.push_back(ms);
  support::TempDir dir;
  const support::JoinOutcome outcome = support::JoinFixtures(
      dir, fixture::OneTrackFile(fixture::VideoTrack(), {0}), fixture::OneTrackFile(fixture::AudioTrack(), times));
  ASSERT_EQ(outcome.result.exit_status, 0) << outcome.result.out;
  ASSERT_TRUE(outcome.destination.loaded) << outcome.destination.error;
  ASSERT_EQ(outcome.destination.frames.size(), times.size() + 1);
  std::map<long long, long long> cluster_starts;  // position: time of its first frame
  for (const support::ReadFrame& frame : outcome.destination.frames) {
    cluster_starts.emplace(frame.cluster_position, frame.time_ns);
  }
  EXPECT_GE(cluster_starts.size(), 12u);
  long long previous = -1;
  for (const auto& [position, start] : cluster_starts) {
    if (previous >= 0) {
      EXPECT_GE(start - previous, 30000000000) << "a cluster at " << start << " ns";
    }
    previous = start;
  }
}

}  // namespace
