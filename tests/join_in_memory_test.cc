// The join as a library, over sources and a destination in memory, with no
// file and no tool: a source whose frame cannot be read, a destination whose
// writes fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "join.h"
#include "memory_io.h"
#include "support/webm_fixture.h"

namespace {

// A source whose bytes from |unreadable_from| on can no longer be read, as
// when its file is cut while the join reads it: the join still takes it for
// the size it had when opened.
class SourceCutWhileRead : public trackjoin::MemorySource {
 public:
  SourceCutWhileRead(const std::string& bytes, long long unreadable_from)
      : MemorySource(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
        unreadable_from_(unreadable_from) {}
  bool ReadAt(long long position, long length, unsigned char* buffer) override {
    return position + length <= unreadable_from_ && MemorySource::ReadAt(position, length, buffer);
  }

 private:
  const long long unreadable_from_;
};

// The one failure without a message: a frame whose bytes cannot be read.
TEST(Join, AFrameThatCannotBeReadFailsWithoutAMessage) {
  fixture::File video = fixture::OneTrackFile(fixture::VideoTrack(), {0, 33});
  video.clusters[0].blocks[1].frames = {std::string(1 << 20, 'v')};
  const std::string video_bytes = fixture::Build(video);
  // Past the read-ahead of the parser's reads, within the second frame.
  const long long cut = static_cast<long long>(video_bytes.size()) - (1 << 19);
  const std::string audio_bytes = fixture::Build(fixture::OneTrackFile(fixture::AudioTrack(), {0, 20, 40}));
  SourceCutWhileRead video_source(video_bytes, cut);
  trackjoin::MemorySource audio_source(reinterpret_cast<const unsigned char*>(audio_bytes.data()), audio_bytes.size());
  trackjoin::MemoryDestination destination;
  const trackjoin::Status status = trackjoin::Join(video_source, audio_source, destination);
  EXPECT_EQ(status.message(), "");
  EXPECT_EQ(static_cast<int>(status.code()), static_cast<int>(trackjoin::StatusCode::kFrameUnreadable));
  EXPECT_EQ(destination.committed(), "");
}

}  // namespace

namespace {

// A destination whose writes fail from byte |fails_from| on, as a full disk
// or a file-size limit makes them fail.
class DestinationThatFills : public trackjoin::MemoryDestination {
 public:
  explicit DestinationThatFills(long long fails_from) : fails_from_(fails_from) {}
  trackjoin::Status WriteAt(long long position, const unsigned char* data, size_t length) override {
    if (position + static_cast<long long>(length) > fails_from_)
      return trackjoin::Status::SilentFailure(trackjoin::StatusCode::kOutputFailed);
    return MemoryDestination::WriteAt(position, data, length);
  }

 private:
  const long long fails_from_;
};

// A write that fails is the destination's failure, never a refused frame:
// the message stays the command line's (a frame that could not be added, or
// a segment that could not be finalized), the code says OUTPUT_FAILED.
TEST(Join, AFailedWriteIsAnOutputFailureWherever) {
  // Video of about 3 MB, so that the writer's 1 MiB buffer goes out while
  // frames are still being added.
  std::vector<int> times;
  for (int t = 0; t < 3000; t += 100) times.push_back(t);
  fixture::File video = fixture::OneTrackFile(fixture::VideoTrack(), times);
  for (auto& cluster : video.clusters)
    for (auto& block : cluster.blocks) block.frames = {std::string(100000, 'v')};
  const std::string video_bytes = fixture::Build(video);
  const std::string audio_bytes = fixture::Build(fixture::OneTrackFile(fixture::AudioTrack(), {0, 20, 1500, 2990}));
  trackjoin::MemoryDestination whole;
  {
    trackjoin::MemorySource video_source(reinterpret_cast<const unsigned char*>(video_bytes.data()),
                                         video_bytes.size());
    trackjoin::MemorySource audio_source(reinterpret_cast<const unsigned char*>(audio_bytes.data()),
                                         audio_bytes.size());
    ASSERT_TRUE(trackjoin::Join(video_source, audio_source, whole).ok());
  }
  const long long size = static_cast<long long>(whole.committed().size());
  const struct {
    const char* where;
    long long fails_from;
    const char* message;
  } cases[] = {
      {"the first write", 0, "\n Could not add frame.\n"},
      {"while frames are added", 1500000, "\n Could not add frame.\n"},
      {"at the finalization", size - 1, "Finalization of segment failed.\n"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.where);
    trackjoin::MemorySource video_source(reinterpret_cast<const unsigned char*>(video_bytes.data()),
                                         video_bytes.size());
    trackjoin::MemorySource audio_source(reinterpret_cast<const unsigned char*>(audio_bytes.data()),
                                         audio_bytes.size());
    DestinationThatFills destination(test.fails_from);
    const trackjoin::Status status = trackjoin::Join(video_source, audio_source, destination);
    EXPECT_EQ(static_cast<int>(status.code()), static_cast<int>(trackjoin::StatusCode::kOutputFailed));
    EXPECT_EQ(status.message(), test.message);
    EXPECT_EQ(destination.committed(), "");
  }
}

}  // namespace
