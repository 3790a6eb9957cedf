// Reads a WebM file back (through libwebm's own parser and reader, which the
// tool does not use) into plain values that tests compare.
#ifndef TRACKJOIN_TESTS_SUPPORT_WEBM_READER_H_
#define TRACKJOIN_TESTS_SUPPORT_WEBM_READER_H_

#include <string>
#include <vector>

namespace support {

struct ReadTrack {
  long long number = 0;
  unsigned long long uid = 0;
  long type = 0;
  std::string codec_id;  // "" when absent
  bool has_name = false;
  std::string name;
  std::string codec_private;
  unsigned long long codec_delay = 0;
  unsigned long long seek_pre_roll = 0;
  long long width = 0;
  long long height = 0;
  double frame_rate = 0;
  double sampling_rate = 0;
  long long channels = 0;
  long long bit_depth = 0;
};

struct ReadFrame {
  long long track = 0;
  long long position = 0;          // of the frame's bytes in the file
  long long cluster_position = 0;  // of its cluster, relative to the segment's payload
  long long time_ns = 0;
  bool key = false;
  long long discard_padding = 0;
  // Of its block: the lacing (0 none, 1 Xiph, 2 fixed-size, 3 EBML) and the
  // number of frames it holds.
  int lacing = 0;
  int block_frames = 1;
  std::string bytes;
};

// One track position of a cue point.
struct ReadCue {
  long long time_ns = 0;
  long long track = 0;
  long long cluster_position = 0;  // relative to the segment's payload
};

struct ReadWebmFile {
  bool loaded = false;
  std::string error;
  long long timecode_scale = 0;
  double duration_ns = 0;
  std::string muxing_app;
  std::string writing_app;
  std::vector<ReadTrack> tracks;
  std::vector<ReadFrame> frames;
  bool has_cues = false;
  std::vector<ReadCue> cues;
  // Where the parts of the file begin: the Segment element, its payload,
  // the first Cluster (-1 when there is none).
  long long segment_start = 0;
  long long segment_payload_start = 0;
  long long first_cluster_start = -1;
};

ReadWebmFile ReadWebm(const std::string& path);

// One word per frame, in file order: 'v' for track 1, 'a' for track 2 (else
// 't<number>:'), the time in milliseconds, 'K' when the frame is a key frame,
// 'X', 'F' or 'E' when its block is laced (Xiph, fixed-size, EBML), and
// 'p<ns>' when it carries discard padding. "v0K a0K a20KX a20KX v33"
std::string Dump(const std::vector<ReadFrame>& frames);

}  // namespace support

#endif  // TRACKJOIN_TESTS_SUPPORT_WEBM_READER_H_
