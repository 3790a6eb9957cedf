// Small hostile sources must not take the run's memory up with them: a
// service that joins uploaded recordings would be pushed out of memory by a
// few of them. Measured as the run's peak resident memory, as GNU time reads
// it from wait4 (the test process itself is large, and a child forked from it
// would count its pages), not as time.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "common/webmids.h"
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

// Laced blocks of 256 one-byte frames from a track that stripped
// |stripped| bytes of header from each: the join puts them back, so the
// muxer is handed far more than the source holds.
fixture::File HeaderStrippedLacedFrames(int blocks, size_t stripped) {
  fixture::File file = LacedTinyAudioFrames(blocks);
  file.tracks[0].extra_entry_elements = fixture::Element(
      0x6D80,
      fixture::Element(0x6240, fixture::UInt(0x5032, 1) +
                                   fixture::Element(0x5034, fixture::UInt(0x4254, 3) +
                                                                fixture::Element(0x4255, std::string(stripped, 'h')))));
  return file;
}

// One-byte key frames 1 ms apart in clusters of known size: the muxer starts
// a cluster at each, and writes a cue point for each.
fixture::File KeyFramesInKnownSizeClusters(int count) {
  fixture::File file;
  file.tracks = {fixture::VideoTrack()};
  for (int i = 0; i < count; ++i) {
    if (i % 30000 == 0) file.clusters.push_back(fixture::Cluster{static_cast<uint64_t>(i), {}, false});
    fixture::Block block = fixture::FrameBlock(1, static_cast<int16_t>(i % 30000));
    block.frames = {"x"};
    file.clusters.back().blocks.push_back(block);
  }
  return file;
}

// Clusters of unknown size written in one byte, each holding a one-byte frame
// 1 ms after the last: 17 bytes a cluster. Only the first frame is a key
// frame unless |all_key_frames|.
fixture::File OneFrameClusters(int count, bool all_key_frames) {
  fixture::File file;
  file.unknown_segment_size = true;
  file.tracks = {fixture::VideoTrack()};
  for (int i = 0; i < count; ++i) {
    fixture::Block block = fixture::FrameBlock(1, 0, all_key_frames || i == 0);
    block.frames = {"x"};
    file.clusters.push_back(fixture::Cluster{static_cast<uint64_t>(i), {block}, true, true});
  }
  return file;
}

// A video track whose entry holds |count| ContentEncoding elements, each a
// WebM encryption: the parser would make objects for every one before the
// join looks at the track.
fixture::File ManyContentEncodings(int count) {
  std::string encoding =
      fixture::Element(0x6240, fixture::UInt(0x5033, 1) +
                                   fixture::Element(0x5035, fixture::UInt(0x47E1, 5) + fixture::Element(0x47E2, "k") +
                                                                fixture::Element(0x47E7, fixture::UInt(0x47E8, 1))));
  std::string encodings;
  encodings.reserve(encoding.size() * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) encodings += encoding;
  fixture::File file = fixture::OneTrackFile(fixture::VideoTrack(), {0});
  file.tracks[0].extra_entry_elements = fixture::Element(0x6D80, encodings);
  return file;
}

// One ContentEncoding holding |count| ContentCompression elements, each a
// header stripping of one byte.
fixture::File ManyCompressionsInOneEncoding(int count) {
  std::string compressions;
  for (int i = 0; i < count; ++i) compressions += fixture::Element(0x5034, fixture::UInt(0x4254, 3));
  fixture::File file = fixture::OneTrackFile(fixture::VideoTrack(), {0});
  file.tracks[0].extra_entry_elements = fixture::Element(
      0x6D80, fixture::Element(0x6240, fixture::UInt(0x5032, 1) + fixture::UInt(0x5033, 0) + compressions));
  return file;
}

// Reads the EBML number at |pos|, an ID (|keep_marker|) or a size, and moves
// past it. False where the bytes end.
bool ReadNumber(const std::string& bytes, size_t& pos, bool keep_marker, uint64_t& value) {
  if (pos >= bytes.size()) return false;
  const auto first = static_cast<unsigned char>(bytes[pos]);
  size_t length = 1;
  while (length <= 8 && (first & (0x80 >> (length - 1))) == 0) ++length;
  if (length > 8 || length > bytes.size() - pos) return false;
  value = keep_marker ? first : first & (0xFF >> length);
  for (size_t i = 1; i < length; ++i) value = value << 8 | static_cast<unsigned char>(bytes[pos + i]);
  pos += length;
  return true;
}

// Reads an element's ID and size at |pos| and moves to its payload. False
// where the bytes end before the payload does.
bool ReadElementHeader(const std::string& bytes, size_t& pos, uint64_t& id, uint64_t& size) {
  return ReadNumber(bytes, pos, true, id) && ReadNumber(bytes, pos, false, size) && size <= bytes.size() - pos;
}

// The CuePoint elements in the Cues of a file whose elements all have known
// sizes, counted by a walk of its own; -1 when there are no Cues.
long CountCuePoints(const std::string& bytes) {
  size_t pos = 0;
  uint64_t id = 0;
  uint64_t size = 0;
  if (!ReadElementHeader(bytes, pos, id, size)) return -1;
  pos += size;  // past the EBML header
  if (!ReadElementHeader(bytes, pos, id, size) || id != libwebm::kMkvSegment) return -1;
  while (ReadElementHeader(bytes, pos, id, size)) {
    if (id == libwebm::kMkvCues) {
      const size_t end = pos + size;
      long count = 0;
      while (pos < end && ReadElementHeader(bytes, pos, id, size)) {
        if (id == libwebm::kMkvCuePoint) ++count;
        pos += size;
      }
      return count;
    }
    pos += size;
  }
  return -1;
}

struct TimedJoin {
  int exit_status;
  long peak_kb;     // peak resident memory
  std::string out;  // what the run printed
};

TimedJoin PeakOfJoin(const support::TempDir& dir, const fixture::File& video, const fixture::File& audio) {
  support::WriteBytes(dir.File("video.webm"), fixture::Build(video));
  support::WriteBytes(dir.File("audio.webm"), fixture::Build(audio));
  EXPECT_LT(support::ReadBytes(dir.File("video.webm")).size() + support::ReadBytes(dir.File("audio.webm")).size(),
            10u * 1000 * 1000);
  const support::ToolResult timed =
      support::RunCommand({"/usr/bin/time", "-f", "%M", "-o", dir.File("peak"), support::ToolPath(),
                           dir.File("video.webm"), dir.File("audio.webm"), dir.File("joined.webm")});
  // GNU time says first when the run failed; the peak is its last line.
  std::string peak = support::ReadBytes(dir.File("peak"));
  while (!peak.empty() && peak.back() == '\n') peak.pop_back();
  return {timed.exit_status, std::stol("0" + peak.substr(peak.rfind('\n') + 1)), timed.out};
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
    size_t frames;        // in both sources
    const char* refused;  // the message of a source the join refuses; "" when it joins
    size_t put_back = 0;  // bytes of stripped header given back to each frame
  };
  const char* const unreadable_encodings = "\n Video source file track has ContentEncodings that cannot be read.";
  const std::vector<Case> cases = {
      {"61,800 unknown-size clusters of one 1-byte frame", ManyUnknownSizeClusters(61800),
       fixture::OneTrackFile(fixture::AudioTrack(), {0}), 61800 + 1, ""},
      {"11,000 laced blocks of 256 one-byte audio frames beside one video frame",
       fixture::OneTrackFile(fixture::VideoTrack(), {0}), LacedTinyAudioFrames(11000), 11000 * 256 + 1, ""},
      {"120 laced blocks of 255 audio frames with a 64 KiB BlockAddition, in a 30 s video gap",
       fixture::OneTrackFile(fixture::VideoTrack(), {0, 30000}), LacedFramesWithAdditions(120, 64 * 1024),
       120 * 255 + 2, ""},
      {"9 laced blocks of 255 audio frames with a 1 MiB BlockAddition, in a 30 s video gap",
       fixture::OneTrackFile(fixture::VideoTrack(), {0, 30000}), LacedFramesWithAdditions(9, 1024 * 1024), 9 * 255 + 2,
       ""},
      {"40 laced blocks of 256 one-byte audio frames given back 4 KiB of stripped header each, in a 30 s video gap",
       fixture::OneTrackFile(fixture::VideoTrack(), {0, 30000}), HeaderStrippedLacedFrames(40, 4096), 40 * 256 + 2, "",
       4096},
      {"a video track of 300,000 ContentEncodings (7.5 MB)", ManyContentEncodings(300000),
       fixture::OneTrackFile(fixture::AudioTrack(), {0}), 2, unreadable_encodings},
      {"a ContentEncoding of 1,300,000 ContentCompressions (9.1 MB)", ManyCompressionsInOneEncoding(1300000),
       fixture::OneTrackFile(fixture::AudioTrack(), {0}), 2, unreadable_encodings},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    support::TempDir dir;
    const TimedJoin run = PeakOfJoin(dir, test.video, test.audio);
    EXPECT_GT(run.peak_kb, 0);
    EXPECT_LT(run.peak_kb, kBoundKb) << "peak " << run.peak_kb << " KiB";
    EXPECT_EQ(run.out, test.refused);
    if (*test.refused != '\0') {
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_FALSE(support::Exists(dir.File("joined.webm")));
      continue;
    }
    EXPECT_EQ(run.exit_status, 0);
    // Every frame arrived: the destination holds their bytes. It may add
    // a small, fixed amount a frame (block headers, clusters, cues), never
    // copies of what the sources hold once.
    const size_t sources =
        support::ReadBytes(dir.File("video.webm")).size() + support::ReadBytes(dir.File("audio.webm")).size();
    const size_t destination = support::ReadBytes(dir.File("joined.webm")).size();
    EXPECT_GT(destination, 1000000u);
    EXPECT_LE(destination, sources + (32 + test.put_back) * test.frames + 4096);
  }
}

// Chapters and Tags, which the join does not copy, are left unparsed: the
// parser made an object for each atom, display, tag and simple tag.
TEST(MemoryBound, ChaptersAndTagsTakeNoMemory) {
#ifdef TRACKJOIN_SANITIZED
  GTEST_SKIP() << "the sanitizers' own memory hides the tool's";
#endif
  REQUIRE_PROGRAM("/usr/bin/time");
  using fixture::Element;
  using fixture::UInt;
  std::string atoms;
  for (int i = 0; i < 700000; ++i) atoms += Element(0xB6, UInt(0x73C4, i + 1) + UInt(0x91, i));
  std::string displays;
  for (int i = 0; i < 1000000; ++i) displays += Element(0x80, Element(0x85, "a"));
  std::string tags;
  for (int i = 0; i < 700000; ++i)
    tags += Element(0x7373, Element(0x67C8, Element(0x45A3, "a") + Element(0x4487, "b")));
  const struct {
    const char* name;
    std::string elements;
  } cases[] = {
      {"700,000 chapter atoms (9.0 MB)", Element(0x1043A770, Element(0x45B9, atoms))},
      {"a chapter atom of 1,000,000 displays (5.0 MB)",
       Element(0x1043A770, Element(0x45B9, Element(0xB6, UInt(0x73C4, 1) + UInt(0x91, 0) + displays)))},
      {"700,000 tags (9.8 MB)", Element(0x1254C367, tags)},
  };
  const fixture::File audio = fixture::OneTrackFile(fixture::AudioTrack(), {0, 20});
  support::TempDir plain_dir;
  const support::JoinOutcome plain =
      support::JoinFixtures(plain_dir, fixture::OneTrackFile(fixture::VideoTrack(), {0, 33}), audio);
  ASSERT_EQ(plain.result.exit_status, 0);
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    fixture::File video = fixture::OneTrackFile(fixture::VideoTrack(), {0, 33});
    video.extra_segment_elements = test.elements;
    support::TempDir dir;
    const TimedJoin run = PeakOfJoin(dir, video, audio);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_GT(run.peak_kb, 0);
    EXPECT_LT(run.peak_kb, kBoundKb);
    // The join is the one of the same sources without them.
    EXPECT_EQ(support::ReadBytes(dir.File("joined.webm")), support::ReadBytes(plain.destination_path));
  }
}

// The muxer starts a cluster and writes a cue point at every video key
// frame: it held 300 bytes a key frame until the end, and now 16
// (third_party/libwebm-source/patches/07-lean-clusters-and-cues.patch), so
// a million key frames stay within the bound of the other sources. Sources
// whose own clusters are that dense have a bound of their own: libwebm's
// parser keeps every cluster it loads, about 88 bytes each, 48 MiB for
// 580,000.
TEST(MemoryBound, KeyFrameDenseSourcesStayWithinTheirBound) {
#ifdef TRACKJOIN_SANITIZED
  GTEST_SKIP() << "the sanitizers' own memory hides the tool's";
#endif
  REQUIRE_PROGRAM("/usr/bin/time");
  constexpr long kDenseClustersBoundKb = 64 * 1024;
  struct Case {
    const char* name;
    std::function<fixture::File()> video;
    long cue_points;
    long bound_kb;
  };
  const std::vector<Case> cases = {
      {"1,000,000 one-byte key frames in clusters of known size (7.0 MB)",
       [] { return KeyFramesInKnownSizeClusters(1000000); }, 1000000, kBoundKb},
      {"580,000 unknown-size clusters of one key frame (9.9 MB)", [] { return OneFrameClusters(580000, true); }, 580000,
       kDenseClustersBoundKb},
      {"580,000 unknown-size clusters of one frame, the first a key frame (9.9 MB)",
       [] { return OneFrameClusters(580000, false); }, 1, kDenseClustersBoundKb},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    support::TempDir dir;
    const TimedJoin run = PeakOfJoin(dir, test.video(), fixture::OneTrackFile(fixture::AudioTrack(), {0}));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_GT(run.peak_kb, 0);
    EXPECT_LT(run.peak_kb, test.bound_kb);
    // One cue point for each cluster the muxer started at a key frame.
    EXPECT_EQ(CountCuePoints(support::ReadBytes(dir.File("joined.webm"))), test.cue_points);
  }
}

// The bound on held audio frames must never touch a real recording: Opus
// audio going on for minutes after the video's only frame keeps the clusters
// the muxer makes by itself, one every 32.8 s.
TEST(MemoryBound, RealAudioLongAfterTheVideoKeepsTheMuxersClusters) {
  std::vector<int> times;
  for (int ms = 0; ms < 400000; ms += 20) times.push_back(ms);
  support::TempDir dir;
  const support::JoinOutcome outcome = support::JoinFixtures(dir, fixture::OneTrackFile(fixture::VideoTrack(), {0}),
                                                             fixture::OneTrackFile(fixture::AudioTrack(), times));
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
