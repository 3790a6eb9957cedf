// The join as a library, over sources and a destination in memory, with no
// file and no tool: a source whose frame cannot be read.
#include <gtest/gtest.h>

#include <string>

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
  trackjoin::MemorySource audio_source(reinterpret_cast<const unsigned char*>(audio_bytes.data()),
                                       audio_bytes.size());
  trackjoin::MemoryDestination destination;
  const trackjoin::Status status = trackjoin::Join(video_source, audio_source, destination);
  EXPECT_EQ(status.message(), "");
  EXPECT_EQ(static_cast<int>(status.code()), static_cast<int>(trackjoin::StatusCode::kFrameUnreadable));
  EXPECT_EQ(destination.committed(), "");
}

}  // namespace
