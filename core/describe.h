// What a source holds, as a person choosing which files to join needs to see
// it: the tracks a join would take from it (the first video track and the
// first audio track), and how long it plays. Read through the same parser
// and loader as the join, so a file described as WebM opens for a join too.
#ifndef TRACKJOIN_DESCRIBE_H_
#define TRACKJOIN_DESCRIBE_H_

#include <cstdint>
#include <string>

#include "byte_io.h"

namespace trackjoin {

struct TrackDescription {
  bool present = false;
  std::string codec_id;  // as the file names it: V_VP8, A_OPUS, ...
  // Video: the picture's size in pixels.
  int64_t width = 0;
  int64_t height = 0;
  // Audio: samples per second and channels.
  double sample_rate = 0;
  int64_t channels = 0;
};

struct SourceDescription {
  TrackDescription video;
  TrackDescription audio;
  // Nanoseconds: the segment's Duration, or where it has none (as recorders
  // write them) the time of its last frame; -1 when neither is known.
  int64_t duration_ns = -1;
};

enum class DescribeOutcome {
  kDescribed,
  kNotWebm,  // no EBML header
  kDamaged,  // its segment, headers or clusters cannot be read
};

DescribeOutcome Describe(ByteSource& source, SourceDescription& description);

}  // namespace trackjoin

#endif  // TRACKJOIN_DESCRIBE_H_
