// The join of sources that are still being written, as a recording under
// way is joined while it records: the source grows a chunk at a time, and the
// join follows it. What comes out is what the join of the finished sources
// gives, byte for byte, and it comes out as the sources grow.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "join.h"
#include "memory_io.h"
#include "support/files.h"
#include "support/webm_fixture.h"

namespace {

using support::FixturePath;
using support::ReadBytes;
using support::SamplePath;

// A source that holds its bytes in chunks of the given sizes, one more each
// time the join waits for it to grow; the last chunk makes it complete. It
// fails the test if anything reads past what it holds so far.
class GrowingSource : public trackjoin::ByteSource {
 public:
  GrowingSource(const std::string& bytes, std::vector<size_t> chunk_sizes)
      : bytes_(bytes), chunk_sizes_(std::move(chunk_sizes)) {}
  long long Size() const override { return static_cast<long long>(held_); }
  bool Complete() const override { return next_chunk_ >= chunk_sizes_.size(); }
  bool AwaitGrowth() override {
    if (Complete()) return false;
    held_ = std::min(bytes_.size(), held_ + chunk_sizes_[next_chunk_++]);
    if (on_growth) on_growth(*this);
    return true;
  }
  bool ReadAt(long long position, long length, unsigned char* buffer) override {
    EXPECT_LE(position + length, static_cast<long long>(held_)) << "read past what the source holds so far";
    if (position < 0 || length < 0 || position + length > static_cast<long long>(held_)) return false;
    std::copy_n(bytes_.data() + position, length, buffer);
    return true;
  }
  size_t held() const { return held_; }
  std::function<void(const GrowingSource&)> on_growth;

 private:
  const std::string bytes_;
  const std::vector<size_t> chunk_sizes_;
  size_t next_chunk_ = 0;
  size_t held_ = 0;
};

// |total| bytes cut into chunks of |size| (the last one what is left).
std::vector<size_t> Chunks(size_t total, size_t size) {
  std::vector<size_t> chunks(total / size, size);
  if (total % size != 0) chunks.push_back(total % size);
  return chunks;
}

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

// A destination that counts what has been written to it.
class CountingDestination : public trackjoin::MemoryDestination {
 public:
  trackjoin::Status WriteAt(long long position, const unsigned char* data, size_t length) override {
    written += length;
    return MemoryDestination::WriteAt(position, data, length);
  }
  size_t written = 0;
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
  };
}

TEST(GrowingSources, TheJoinIsTheFinishedSourcesJoinWhateverTheChunks) {
  for (const Recording& recording : Recordings()) {
    const std::string expected = JoinWhole(recording.video, recording.audio);
    ASSERT_FALSE(expected.empty()) << recording.name;
    // From a byte at a time to chunks larger than the source.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, size_t{65536}, size_t{1} << 20}) {
      SCOPED_TRACE(std::string(recording.name) + ", chunks of " + std::to_string(chunk));
      GrowingSource video(recording.video, Chunks(recording.video.size(), chunk));
      GrowingSource audio(recording.audio, Chunks(recording.audio.size(), chunk * 3 + 1));
      trackjoin::MemoryDestination destination;
      const trackjoin::Status status = trackjoin::Join(video, audio, destination);
      ASSERT_TRUE(status.ok()) << status.message();
      EXPECT_TRUE(destination.committed() == expected) << "the joins differ";
    }
  }
}

// Frames are written as they arrive, not once the sources are complete: by
// the time the video is half recorded, much of its join is written.
TEST(GrowingSources, FramesAreJoinedAsTheSourcesGrow) {
  const std::string video_bytes = ReadBytes(SamplePath("video.webm"));
  const std::string audio_bytes = ReadBytes(SamplePath("audio.webm"));
  const std::string expected = JoinWhole(video_bytes, audio_bytes);
  GrowingSource video(video_bytes, Chunks(video_bytes.size(), 4096));
  GrowingSource audio(audio_bytes, Chunks(audio_bytes.size(), 1024));
  CountingDestination destination;
  size_t written_at_half = 0;
  video.on_growth = [&](const GrowingSource& source) {
    if (written_at_half == 0 && source.held() >= video_bytes.size() / 2) written_at_half = destination.written;
  };
  ASSERT_TRUE(trackjoin::Join(video, audio, destination).ok());
  EXPECT_TRUE(destination.committed() == expected);
  EXPECT_GT(written_at_half, expected.size() / 4) << "the join waited for the whole sources";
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
    GrowingSource video(cut_video, Chunks(cut, 5000));
    GrowingSource audio(audio_bytes, Chunks(audio_bytes.size(), 3000));
    trackjoin::MemoryDestination destination;
    ASSERT_TRUE(trackjoin::Join(video, audio, destination).ok());
    EXPECT_TRUE(destination.committed() == expected) << "the joins differ";
  }
}

// What is not WebM fails as it fails whole, after the bytes it needs came.
TEST(GrowingSources, ASourceThatIsNotWebmFailsAsItDoesWhole) {
  const std::string text(5000, 't');
  const std::string audio_bytes = ReadBytes(SamplePath("audio.webm"));
  GrowingSource video(text, Chunks(text.size(), 100));
  GrowingSource audio(audio_bytes, Chunks(audio_bytes.size(), 1000));
  trackjoin::MemoryDestination destination;
  const trackjoin::Status status = trackjoin::Join(video, audio, destination);
  EXPECT_EQ(static_cast<int>(status.code()), static_cast<int>(trackjoin::StatusCode::kVideoNotWebm));
  EXPECT_EQ(status.message(), "\n Video source file EBMLHeader::Parse() failed.");
  EXPECT_EQ(destination.committed(), "");
}

}  // namespace

namespace {

class RecordedProgress : public trackjoin::JoinProgress {
 public:
  void JoinedUntil(long long time_ns) override { times.push_back(time_ns); }
  std::vector<long long> times;
};

// Progress is the time joined: from the first frame on, rising in steps of
// at least 100 ms, to within 100 ms of the last frame (the samples' last is
// near 2.9 s).
TEST(GrowingSources, ProgressIsTheTimeJoined) {
  const std::string video_bytes = support::ReadBytes(support::SamplePath("video.webm"));
  const std::string audio_bytes = support::ReadBytes(support::SamplePath("audio.webm"));
  GrowingSource video(video_bytes, Chunks(video_bytes.size(), 4096));
  GrowingSource audio(audio_bytes, Chunks(audio_bytes.size(), 1024));
  trackjoin::MemoryDestination destination;
  RecordedProgress progress;
  ASSERT_TRUE(trackjoin::Join(video, audio, destination, &progress).ok());
  ASSERT_GE(progress.times.size(), 2u);
  EXPECT_EQ(progress.times.front(), 0);
  for (size_t k = 1; k < progress.times.size(); ++k) EXPECT_GE(progress.times[k] - progress.times[k - 1], 100000000);
  EXPECT_GT(progress.times.back(), 2700000000);
}

}  // namespace
