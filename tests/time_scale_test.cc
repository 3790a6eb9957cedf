// Sources of any TimecodeScale the format holds, from 1 ns to 2^63-1 ns a
// tick: each join is read back by ffprobe with every frame at its source's
// exact time, or the run fails with the message for a time too large to be
// written. The sanitizer build runs the same table, so an overflow anywhere
// in the tool's time arithmetic fails it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "support/join_case.h"
#include "support/require_program.h"

namespace {

constexpr uint64_t kLargestScale = INT64_MAX;  // the parser takes no larger

// One block a tick count, in clusters of up to 1000 ticks.
fixture::File TicksFile(const fixture::Track& track, uint64_t scale, const std::vector<uint64_t>& ticks) {
  fixture::File file;
  file.timecode_scale = scale;
  file.tracks = {track};
  for (size_t i = 0; i < ticks.size(); ++i) {
    const uint64_t cluster_start = ticks[i] - ticks[i] % 1000;
    if (file.clusters.empty() || file.clusters.back().timecode != cluster_start) {
      file.clusters.push_back(fixture::Cluster{cluster_start, {}, false});
    }
    fixture::Block block = fixture::FrameBlock(track.number, static_cast<int16_t>(ticks[i] % 1000));
    block.frames = {fixture::PayloadFor(track.number, static_cast<int64_t>(i))};
    file.clusters.back().blocks.push_back(block);
  }
  return file;
}

// Audio as Opus has it, a frame every 20 ms for a second, but PCM, whose
// packets ffprobe lists as they are.
fixture::Track PcmTrack() {
  fixture::Track track = fixture::AudioTrack();
  track.codec_id = "A_PCM/INT/LIT";
  track.bit_depth = 16;
  return track;
}

std::vector<uint64_t> Steps(uint64_t count, uint64_t step) {
  std::vector<uint64_t> ticks;
  for (uint64_t i = 0; i < count; ++i) ticks.push_back(i * step);
  return ticks;
}

const std::vector<uint64_t> kAudioEvery20Ms = Steps(50, 20);

// What ffprobe reads of a file: each stream's tick in nanoseconds (from its
// time base) and its packets' times in nanoseconds.
struct Probed {
  int status = -1;
  std::vector<uint64_t> tick_ns;
  std::vector<std::vector<uint64_t>> packet_ns;
};

void Probe(const std::string& path, Probed& probed) {
  const std::string bases = support::RunProgram(
      {"ffprobe", "-v", "error", "-show_entries", "stream=time_base", "-of", "csv=p=0", path}, &probed.status);
  if (probed.status != 0) return;
  std::istringstream base_lines(bases);
  for (std::string line; std::getline(base_lines, line);) {
    // "num/den" seconds: the destination's TimecodeScale over 10^9.
    char* den = nullptr;
    const uint64_t num = std::strtoull(line.c_str(), &den, 10);
    ASSERT_EQ(*den, '/') << line;
    const uint64_t den_value = std::strtoull(den + 1, nullptr, 10);
    ASSERT_NE(den_value, 0u) << line;
    EXPECT_EQ(num * 1000000000 % den_value, 0u) << line;
    probed.tick_ns.push_back(num * 1000000000 / den_value);
  }
  probed.packet_ns.resize(probed.tick_ns.size());
  const std::string packets = support::RunProgram(
      {"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,pts", "-of", "csv=p=0", path}, &probed.status);
  std::istringstream packet_lines(packets);
  for (std::string line; std::getline(packet_lines, line);) {
    char* pts = nullptr;
    const size_t stream = std::strtoul(line.c_str(), &pts, 10);
    ASSERT_EQ(*pts, ',') << line;
    ASSERT_LT(stream, probed.tick_ns.size()) << line;
    char* end = nullptr;
    const uint64_t pts_value = std::strtoull(pts + 1, &end, 10);
    ASSERT_EQ(*end, '\0') << "no time: " << line;
    probed.packet_ns[stream].push_back(pts_value * probed.tick_ns[stream]);
  }
}

std::vector<uint64_t> TimesNs(uint64_t scale, const std::vector<uint64_t>& ticks) {
  std::vector<uint64_t> times;
  for (const uint64_t tick : ticks) times.push_back(tick * scale);
  return times;
}

struct ScaleCase {
  const char* name;
  uint64_t video_scale;
  std::vector<uint64_t> video_ticks;
  uint64_t audio_scale;
  std::vector<uint64_t> audio_ticks;
  uint64_t destination_scale;  // 0: the run fails with |out|
  const char* out;
};

const char kVideoTooLarge[] = "\n Video source block time is too large to be written.\n";
const char kAudioTooLarge[] = "\n Audio source block time is too large to be written.\n";

std::vector<ScaleCase> ScaleCases() {
  return {
      {"1 ns video", 1, {0, 1, 2}, 1000000, kAudioEvery20Ms, 1, ""},
      {"1 ms video and audio, as recorders write them: the video's kept",
       1000000,
       {0, 33, 66},
       1000000,
       kAudioEvery20Ms,
       1000000,
       ""},
      {"audio scale a multiple of the video's: the video's kept",
       1000000,
       {0, 33, 66},
       10000000,
       Steps(50, 2),
       1000000,
       ""},
      {"1 s video would round 20 ms audio: the audio's taken",
       1000000000,
       {0, 1, 2},
       1000000,
       kAudioEvery20Ms,
       1000000,
       ""},
      {"1e12 ns video, frames 1000 s apart", 1000000000000, {0, 1, 2}, 1000000, kAudioEvery20Ms, 1000000, ""},
      {"1e15 ns video, frames 1e6 s apart", 1000000000000000, {0, 1, 2}, 1000000, kAudioEvery20Ms, 1000000, ""},
      {"neither scale a multiple of the other: their common divisor", 3, {0, 1, 2}, 2, Steps(50, 5), 1, ""},
      {"both scales beyond what FFmpeg reads: a divisor of one second",
       1000000000000,
       {0, 1, 2},
       1000000000000,
       {0, 1},
       1000000000,
       ""},
      {"largest scale, a frame at 0", kLargestScale, {0}, 1000000, kAudioEvery20Ms, 1, ""},
      {"largest scale, a frame 2 ticks in: past 2^63 ns",
       kLargestScale,
       {0, 1, 2},
       1000000,
       kAudioEvery20Ms,
       0,
       kVideoTooLarge},
      {"audio at 2^62 ns a tick, a frame 2 ticks in",
       1000000,
       {0, 33},
       uint64_t{1} << 62,
       {0, 1, 2},
       0,
       kAudioTooLarge},
  };
}

TEST(TimeScales, EveryScaleJoinsAtExactTimesOrFailsWithItsMessage) {
  REQUIRE_PROGRAM("ffprobe");
  for (const ScaleCase& test : ScaleCases()) {
    SCOPED_TRACE(test.name);
    support::TempDir dir;
    const support::JoinOutcome outcome =
        support::JoinFixtures(dir, TicksFile(fixture::VideoTrack(), test.video_scale, test.video_ticks),
                              TicksFile(PcmTrack(), test.audio_scale, test.audio_ticks));
    EXPECT_EQ(outcome.result.out, test.out);
    if (test.destination_scale == 0) {
      EXPECT_EQ(outcome.result.exit_status, 1);
      continue;
    }
    ASSERT_EQ(outcome.result.exit_status, 0);
    Probed probed;
    ASSERT_NO_FATAL_FAILURE(Probe(outcome.destination_path, probed));
    ASSERT_EQ(probed.status, 0);
    ASSERT_EQ(probed.tick_ns.size(), 2u);
    EXPECT_EQ(probed.tick_ns[0], test.destination_scale);
    EXPECT_EQ(probed.tick_ns[1], test.destination_scale);
    EXPECT_EQ(probed.packet_ns[0], TimesNs(test.video_scale, test.video_ticks));
    EXPECT_EQ(probed.packet_ns[1], TimesNs(test.audio_scale, test.audio_ticks));
  }
}

}  // namespace
