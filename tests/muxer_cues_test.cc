// libwebm's muxer keeps each cue point packed in 16 bytes, and whole the few
// whose values do not fit
// (third_party/libwebm-source/patches/07-lean-clusters-and-cues.patch).
// Either way the Cues element must say what the cue points said; the tests'
// EBML writer lays out the expected bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/webmids.h"
#include "mkvmuxer/mkvmuxer.h"
#include "support/webm_fixture.h"

namespace {

// Keeps what the muxer writes.
class MemoryWriter : public mkvmuxer::IMkvWriter {
 public:
  // Returning 0 tells the muxer that the write succeeded. Bytes are only ever appended, which is
  // why Position() can be the length of the string.
  mkvmuxer::int32 Write(const void* buf, mkvmuxer::uint32 len) override {
    bytes.append(static_cast<const char*>(buf), len);
    return 0;
  }
  mkvmuxer::int64 Position() const override { return static_cast<mkvmuxer::int64>(bytes.size()); }
  // Refuses to move, in agreement with Seekable(): the output has to be written front to back,
  // with nothing patched afterwards.
  mkvmuxer::int32 Position(mkvmuxer::int64) override { return -1; }
  bool Seekable() const override { return false; }
  void ElementStartNotify(mkvmuxer::uint64, mkvmuxer::int64) override {}

  std::string bytes;
};

struct CueValues {
  uint64_t time;
  uint64_t track;
  uint64_t cluster_position;
  uint64_t block_number;
};

mkvmuxer::CuePoint MakeCuePoint(const CueValues& values) {
  mkvmuxer::CuePoint cue;
  cue.set_time(values.time);
  cue.set_track(values.track);
  cue.set_cluster_pos(values.cluster_position);
  cue.set_block_number(values.block_number);
  return cue;
}

// The ASSERT leaves only this helper, not the calling test, so a failed lookup skips the four
// comparisons and the caller goes on to its next cue point.
void ExpectValues(const mkvmuxer::Cues& cues, int32_t index, const CueValues& values) {
  mkvmuxer::CuePoint cue;
  ASSERT_TRUE(cues.GetCueByIndex(index, &cue));
  EXPECT_EQ(cue.time(), values.time);
  EXPECT_EQ(cue.track(), values.track);
  EXPECT_EQ(cue.cluster_pos(), values.cluster_position);
  EXPECT_EQ(cue.block_number(), values.block_number);
}

// The order of the elements matters, because the result is compared byte for byte: the time first,
// then the track positions holding track, cluster position and block number.
std::string ExpectedCuePoint(const CueValues& values, bool with_block_number) {
  std::string positions = fixture::UInt(libwebm::kMkvCueTrack, values.track) +
                          fixture::UInt(libwebm::kMkvCueClusterPosition, values.cluster_position);
  // Block number 1 is the default and is left out even when block numbers are asked for: {0, 1, 1,
  // 1} gets no such element, while {33, 1, 4096, 2} gets one holding 2.
  if (with_block_number && values.block_number > 1)
    positions += fixture::UInt(libwebm::kMkvCueBlockNumber, values.block_number);
  return fixture::Element(libwebm::kMkvCuePoint, fixture::UInt(libwebm::kMkvCueTime, values.time) +
                                                     fixture::Element(libwebm::kMkvCueTrackPositions, positions));
}

// Ordinary values, then each packed field at its largest and one past it.
const std::vector<CueValues> kCuePoints = {
    {0, 1, 1, 1},          {33, 1, 4096, 2},   {UINT64_MAX, 127, (1ULL << 40) - 1, 65535}, {7, 128, 300, 3},
    {8, 1, 1ULL << 40, 1}, {9, 2, 300, 65536}, {10, UINT64_MAX, UINT64_MAX, UINT64_MAX},
};

TEST(MuxerCues, CuePointsAreWrittenAsAddedWhetherPackedOrKeptWhole) {
  for (const bool with_block_number : {true, false}) {
    SCOPED_TRACE(with_block_number ? "block numbers written" : "block numbers left out");
    mkvmuxer::Cues cues;
    cues.set_output_block_number(with_block_number);
    std::string expected_points;
    // The largest packed values take 64 bits of time, 40 of cluster position, 16 of block number
    // and 7 of track: 127 bits, within 16 bytes. Entry 2 has all four at their largest, entries 3
    // to 5 each go past one of them, and entry 6 goes past three. Time has no value past its
    // largest.
    for (const CueValues& values : kCuePoints) {
      ASSERT_TRUE(cues.AddCue(MakeCuePoint(values)));
      expected_points += ExpectedCuePoint(values, with_block_number);
    }
    ASSERT_EQ(cues.cue_entries_size(), static_cast<int32_t>(kCuePoints.size()));
    for (size_t i = 0; i < kCuePoints.size(); ++i) {
      SCOPED_TRACE("cue point " + std::to_string(i));
      // Block numbers must read back even in the round that leaves them out of the output: the
      // setting affects what is written, not what is kept.
      ExpectValues(cues, static_cast<int32_t>(i), kCuePoints[i]);
    }
    MemoryWriter writer;
    ASSERT_TRUE(cues.Write(&writer));
    EXPECT_EQ(writer.bytes, fixture::Element(libwebm::kMkvCues, expected_points));
    // Size() has to count the ID and size of the Cues element itself as well as the cue points
    // inside it.
    EXPECT_EQ(cues.Size(), writer.bytes.size());
  }
}

// Moving the Cues before the clusters rewrites every cluster position: a cue
// point goes from packed to whole and back, and its neighbours stay.
TEST(MuxerCues, AReplacedCuePointChangesFormAndLeavesTheOthers) {
  mkvmuxer::Cues cues;
  for (const CueValues& values : kCuePoints) ASSERT_TRUE(cues.AddCue(MakeCuePoint(values)));
  // Follows each replacement, so that the whole list can be compared after every step.
  std::vector<CueValues> expected = kCuePoints;
  // Only the cluster position is too large to pack here, by one; every field of the next value
  // fits.
  const CueValues beyond = {1, 1, 1ULL << 40, 2};
  const CueValues within = {2, 3, 12345, 4};
  // Entry 0 starts out packed and entry 4 whole, because its position is 1 << 40. Entry 0 lies
  // before all the points first kept whole, and entry 4 lies among them, between 3 and 5.
  for (const int32_t index : {0, 4}) {
    // Entry 0 goes from packed to whole, packed and whole again. Entry 4 is first replaced whole
    // by whole, then packed, then made whole.
    for (const CueValues& values : {beyond, within, beyond}) {
      SCOPED_TRACE("cue point " + std::to_string(index) + " set to cluster position " +
                   std::to_string(values.cluster_position));
      ASSERT_TRUE(cues.SetCueByIndex(index, MakeCuePoint(values)));
      expected[static_cast<size_t>(index)] = values;
      // Checks all seven points, not just the replaced one, since a change of form must not shift
      // or overwrite the values of another.
      for (size_t i = 0; i < expected.size(); ++i) ExpectValues(cues, static_cast<int32_t>(i), expected[i]);
    }
  }
  mkvmuxer::CuePoint cue;
  // Valid indexes run from 0 to 6, so 7, one past the end, is refused rather than appended, and -1
  // is refused when reading.
  EXPECT_FALSE(cues.SetCueByIndex(static_cast<int32_t>(kCuePoints.size()), cue));
  EXPECT_FALSE(cues.GetCueByIndex(-1, &cue));
}

}  // namespace
