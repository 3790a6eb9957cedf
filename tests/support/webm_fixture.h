// Builds small WebM files byte by byte, including what libwebm's muxer will
// not write: laced blocks, tracks without CodecID, fractional or missing
// SamplingFrequency, empty clusters, unknown sizes, negative or decreasing
// block times, DiscardPadding, BlockAdditions, any element in a track entry.
#ifndef TRACKJOIN_TESTS_SUPPORT_WEBM_FIXTURE_H_
#define TRACKJOIN_TESTS_SUPPORT_WEBM_FIXTURE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fixture {

constexpr uint64_t kVideo = 1;
constexpr uint64_t kAudio = 2;

struct Track {
  uint64_t number = 1;
  uint64_t type = kVideo;
  std::optional<std::string> codec_id;  // absent: no CodecID element
  std::optional<std::string> name;
  std::string codec_private;  // empty: no CodecPrivate element
  uint64_t codec_delay = 0;   // 0: element left out
  uint64_t seek_pre_roll = 0;
  // Video
  uint64_t width = 64;
  uint64_t height = 48;
  double frame_rate = 0;  // 0: no FrameRate element
  // Audio
  std::optional<double> sampling_rate;  // absent: no SamplingFrequency element
  uint64_t channels = 1;
  uint64_t bit_depth = 0;  // 0: element left out
  // Whole elements added to the TrackEntry and to its Video or Audio element.
  std::string extra_entry_elements;
  std::string extra_video_elements;
  std::string extra_audio_elements;
};

enum class Lacing { kXiph, kEbml, kFixed };

struct Block {
  uint64_t track = 1;
  int16_t relative_time = 0;  // in TimecodeScale units, relative to the cluster
  bool key = true;
  // More than one frame makes a laced block; fixed-size lacing needs frames
  // of one size.
  std::vector<std::string> frames;
  Lacing lacing = Lacing::kXiph;
  int64_t discard_padding = 0;  // non-zero: written as a BlockGroup
  // Non-empty: written as a BlockGroup whose BlockAdditions hold one
  // BlockMore with this BlockAdditional and BlockAddID.
  std::string block_additional;
  uint64_t block_add_id = 1;
};

struct Cluster {
  uint64_t timecode = 0;
  std::vector<Block> blocks;
  bool unknown_size = false;
  // An unknown size in one byte (0xFF), the shortest a cluster can have,
  // instead of the eight libwebm's muxer writes.
  bool one_byte_size = false;
};

struct File {
  uint64_t timecode_scale = 1000000;
  std::vector<Track> tracks;
  // Whole elements added to the Segment after Tracks (Chapters, Tags, ...).
  std::string extra_segment_elements;
  std::vector<Cluster> clusters;
  bool unknown_segment_size = false;
};

std::string Build(const File& file);

// One EBML element: its ID, its size, its payload.
std::string Element(uint32_t id, const std::string& payload);
std::string UInt(uint32_t id, uint64_t value);
std::string Float(uint32_t id, double value);

// Common tracks, ready to adjust.
Track VideoTrack(uint64_t number = 1);
Track AudioTrack(uint64_t number = 1);

// A single-frame block whose payload names its track and time, so that
// every copied frame can be checked byte for byte.
Block FrameBlock(uint64_t track, int16_t relative_time, bool key = true);
std::string PayloadFor(uint64_t track, int64_t time);

// A file of one track with one cluster per |cluster_ms| holding blocks at
// the given times (milliseconds, TimecodeScale 1 ms).
File OneTrackFile(const Track& track, const std::vector<int>& times_ms, int cluster_ms = 1000);

}  // namespace fixture

#endif  // TRACKJOIN_TESTS_SUPPORT_WEBM_FIXTURE_H_
