// The join of sources that are still being written, as a recording under
// way is joined while it records: the source grows a chunk at a time, and the
// join follows it. What comes out is what the join of the finished sources
// gives, byte for byte, and it comes out as the sources grow.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "join.h"
#include "memory_io.h"
#include "support/files.h"
#include "support/webm_fixture.h"

namespace {

using support::FixturePath;
using support::ReadBytes;
using support::SamplePath;

// A recording under way: its bytes arrive |chunk| at a time, and the test
// hears each time it grows.
class GrowingSource : public trackjoin::GrowingMemorySource {
 public:
  GrowingSource(const std::string& bytes, size_t chunk)
      : GrowingMemorySource(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), chunk) {}
  bool AwaitGrowth() override {
    const bool grew = GrowingMemorySource::AwaitGrowth();
    if (grew && on_growth) on_growth(*this);
    return grew;
  }
  std::function<void(const GrowingSource&)> on_growth;
};

trackjoin::MemorySource WholeSource(const std::string& bytes) {
  return trackjoin::MemorySource(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string JoinWhole(const std::string& video, const std::string& audio) {
  trackjoin::MemorySource video_source = WholeSource(video);
  trackjoin::MemorySource audio_source = WholeSource(audio);
  trackjoin::MemoryDestination destination;
  const trackjoin::Status status = trackjoin::Join(video_source, audio_source, destination);
  EXPECT_TRUE(status.ok()) << status.message();
  return destination.committed();
}

class RecordedProgress : public trackjoin::JoinProgress {
 public:
  void JoinedUntil(long long time_ns, long long video_ns, long long audio_ns) override {
    times.push_back(time_ns);
    sides.push_back({video_ns, audio_ns});
  }
  std::vector<long long> times;
  std::vector<std::pair<long long, long long>> sides;  // the last frame of each source
};

struct Recording {
  const char* name;
  std::string video;
  std::string audio;
};

std::vector<Recording> Recordings() {
  // Blocks of two tracks in clusters of unknown size, as MediaRecorder
  // writes one recording of video and audio.
  fixture::File muxed;
  muxed.unknown_segment_size = true;
  muxed.tracks = {fixture::VideoTrack(1), fixture::AudioTrack(2)};
  for (uint64_t second = 0; second < 4; ++second) {
    fixture::Cluster cluster{second * 1000, {}, true};
    for (int16_t ms = 0; ms < 1000; ms += 20) {
      cluster.blocks.push_back(fixture::FrameBlock(2, ms));
      if (ms % 100 == 0) cluster.blocks.push_back(fixture::FrameBlock(1, ms, ms == 0));
    }
    muxed.clusters.push_back(cluster);
  }
  const std::string one_recording = fixture::Build(muxed);
  return {
      {"recorders' files", ReadBytes(FixturePath("recorded-vp8.webm")), ReadBytes(FixturePath("recorded-opus.webm"))},
      {"samples", ReadBytes(SamplePath("video.webm")), ReadBytes(SamplePath("audio.webm"))},
      {"one recording of both", one_recording, one_recording},
      // A segment of declared size ends before the file does: what follows
      // it is no part of the join.
      {"samples with bytes after their segments", ReadBytes(SamplePath("video.webm")) + std::string(3000, '\x1f'),
       ReadBytes(SamplePath("audio.webm")) + fixture::Element(0x1F43B675, std::string(500, 'a'))},
  };
}

TEST(GrowingSources, TheJoinIsTheFinishedSourcesJoinWhateverTheChunks) {
  for (const Recording& recording : Recordings()) {
    const std::string expected = JoinWhole(recording.video, recording.audio);
    ASSERT_FALSE(expected.empty()) << recording.name;
    // From a byte at a time to chunks larger than the source.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, size_t{65536}, size_t{1} << 20}) {
      SCOPED_TRACE(std::string(recording.name) + ", chunks of " + std::to_string(chunk));
      GrowingSource video(recording.video, chunk);
      GrowingSource audio(recording.audio, chunk * 3 + 1);
      trackjoin::MemoryDestination destination;
      const trackjoin::Status status = trackjoin::Join(video, audio, destination);
      ASSERT_TRUE(status.ok()) << status.message();
      EXPECT_TRUE(destination.committed() == expected) << "the joins differ";
    }
  }
}

// Frames are joined as they arrive, not once the sources are complete: by
// the time half the video is there, the join has passed a quarter of the
// recording's 2.9 s. (A segment of declared size, as the samples have,
// waits for its source to be complete: see above.)
TEST(GrowingSources, FramesAreJoinedAsTheSourcesGrow) {
  const std::string video_bytes = ReadBytes(FixturePath("recorded-vp8.webm"));
  const std::string audio_bytes = ReadBytes(FixturePath("recorded-opus.webm"));
  const std::string expected = JoinWhole(video_bytes, audio_bytes);
  GrowingSource video(video_bytes, 4096);
  GrowingSource audio(audio_bytes, 1024);
  trackjoin::MemoryDestination destination;
  RecordedProgress progress;
  long long joined_at_half = -1;
  video.on_growth = [&](const GrowingSource& source) {
    if (joined_at_half < 0 && source.held() >= video_bytes.size() / 2)
      joined_at_half = progress.times.empty() ? 0 : progress.times.back();
  };
  ASSERT_TRUE(trackjoin::Join(video, audio, destination, {0, &progress}).ok());
  EXPECT_TRUE(destination.committed() == expected);
  EXPECT_GT(joined_at_half, 730000000) << "the join waited for the whole sources";
}

// A recording that stops inside a cluster (a recorder that never finished
// its file) is joined as the same file cut there is joined after the fact.
TEST(GrowingSources, ASourceThatEndsCutIsJoinedAsTheCutFile) {
  const std::string video_bytes = ReadBytes(FixturePath("recorded-vp8.webm"));
  const std::string audio_bytes = ReadBytes(FixturePath("recorded-opus.webm"));
  for (size_t cut : {video_bytes.size() / 3, video_bytes.size() / 2 + 17, video_bytes.size() - 5}) {
    SCOPED_TRACE("video cut at " + std::to_string(cut));
    const std::string cut_video = video_bytes.substr(0, cut);
    const std::string expected = JoinWhole(cut_video, audio_bytes);
    GrowingSource video(cut_video, 5000);
    GrowingSource audio(audio_bytes, 3000);
    trackjoin::MemoryDestination destination;
    ASSERT_TRUE(trackjoin::Join(video, audio, destination).ok());
    EXPECT_TRUE(destination.committed() == expected) << "the joins differ";
  }
}

// What is not WebM fails as it fails whole, after the bytes it needs came.
TEST(GrowingSources, ASourceThatIsNotWebmFailsAsItDoesWhole) {
  const std::string text(5000, 't');
  const std::string audio_bytes = ReadBytes(SamplePath("audio.webm"));
  GrowingSource video(text, 100);
  GrowingSource audio(audio_bytes, 1000);
  trackjoin::MemoryDestination destination;
  const trackjoin::Status status = trackjoin::Join(video, audio, destination);
  EXPECT_EQ(static_cast<int>(status.code()), static_cast<int>(trackjoin::StatusCode::kVideoNotWebm));
  EXPECT_EQ(status.message(), "\n Video source file EBMLHeader::Parse() failed.");
  EXPECT_EQ(destination.committed(), "");
}

}  // namespace

namespace {

// Progress is the time joined: from the first frame on, rising in steps of
// at least 100 ms, to within 100 ms of the last frame (the recordings' last
// is at 2.93 s).
TEST(GrowingSources, ProgressIsTheTimeJoined) {
  const std::string video_bytes = support::ReadBytes(support::FixturePath("recorded-vp8.webm"));
  const std::string audio_bytes = support::ReadBytes(support::FixturePath("recorded-opus.webm"));
  GrowingSource video(video_bytes, 4096);
  GrowingSource audio(audio_bytes, 1024);
  trackjoin::MemoryDestination destination;
  RecordedProgress progress;
  ASSERT_TRUE(trackjoin::Join(video, audio, destination, {0, &progress}).ok());
  ASSERT_GE(progress.times.size(), 2u);
  EXPECT_EQ(progress.times.front(), 0);
  for (size_t k = 1; k < progress.times.size(); ++k) EXPECT_GE(progress.times[k] - progress.times[k - 1], 100000000);
  EXPECT_GT(progress.times.back(), 2830000000);
  // Each report's time is that of the last frame of one source or the other.
  for (size_t k = 0; k < progress.times.size(); ++k) {
    const auto [video_ns, audio_ns] = progress.sides[k];
    EXPECT_EQ(std::max(video_ns, audio_ns), progress.times[k]);
  }
  EXPECT_GT(progress.sides.back().first, 2700000000);
  EXPECT_GT(progress.sides.back().second, 2700000000);
}

// A video recording that stopped early (a camera unplugged) shows in the
// progress: its last frame stays where it stopped while the audio goes on.
TEST(GrowingSources, ProgressShowsASourceThatStoppedEarly) {
  const std::string video_bytes = support::ReadBytes(support::FixturePath("recorded-vp8.webm"));
  const std::string audio_bytes = support::ReadBytes(support::FixturePath("recorded-opus.webm"));
  const std::string stopped = video_bytes.substr(0, video_bytes.size() / 3);
  GrowingSource video(stopped, 4096);
  GrowingSource audio(audio_bytes, 1024);
  trackjoin::MemoryDestination destination;
  RecordedProgress progress;
  const trackjoin::Status status = trackjoin::Join(video, audio, destination, {0, &progress});
  ASSERT_TRUE(status.ok()) << status.message();
  ASSERT_FALSE(progress.sides.empty());
  const auto [video_ns, audio_ns] = progress.sides.back();
  EXPECT_GT(video_ns, 0);
  EXPECT_LT(video_ns, 2000000000);
  EXPECT_GT(audio_ns, 2700000000);
}

}  // namespace
