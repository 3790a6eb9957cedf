// Seek points of the join. A WebRTC or screen recording may hold a key frame
// only every few minutes, while the muxer starts a cluster at least every
// 30 s: a cue point must still name only key frames, or players that seek
// there freeze or skip.
#include <gtest/gtest.h>

#include <set>

#include "support/join_case.h"
#include "support/require_program.h"

namespace {

// The test encodes a video with few key frames, joins it with a sample audio, and compares the
// joined file's cues with the key frames found in the source. It then lets ffmpeg seek in the
// result as a player would.
TEST(SeekPoints, EveryCuePointNamesAKeyFrameOfItsCluster) {
  REQUIRE_PROGRAM("ffmpeg");
  support::TempDir dir;
  const std::string video = dir.File("sparse-keys.webm");
  int status = -1;
  // 130 s at 10 frames a second make 1300 frames, far below the key frame interval of 100000, so
  // the interval itself adds no key frame and the forced ones at 0, 50 and 100 s remain. Gaps of
  // 50 s are longer than the 30 s limit on a cluster, so some clusters have to start without a key
  // frame.
  const std::string said = support::RunProgram({"ffmpeg",
                                                "-nostdin",
                                                "-v",
                                                "error",
                                                "-f",
                                                "lavfi",
                                                "-i",
                                                "testsrc2=size=64x48:rate=10:duration=130",
                                                "-c:v",
                                                "libvpx",
                                                "-g",
                                                "100000",
                                                "-force_key_frames",
                                                "0,50,100",
                                                "-deadline",
                                                "realtime",
                                                "-cpu-used",
                                                "8",
                                                "-b:v",
                                                "50k",
                                                video},
                                               &status);
  ASSERT_EQ(status, 0) << said;
  const std::string out = dir.File("joined.webm");
  const support::ToolResult result = support::RunTool({video, support::SamplePath("audio.webm"), out});
  ASSERT_EQ(result.exit_status, 0) << result.out;

  const support::ReadWebmFile source = support::ReadWebm(video);
  const support::ReadWebmFile joined = support::ReadWebm(out);
  ASSERT_TRUE(source.loaded && joined.loaded) << joined.error;
  std::set<long long> key_times;
  for (const support::ReadFrame& frame : source.frames) {
    if (frame.key) key_times.insert(frame.time_ns);
  }
  // Checks the premise before the join is judged: had the encoder placed other key frames, the
  // rest would test something else. Times are in nanoseconds, so 50 s is 50000000000.
  ASSERT_EQ(key_times, (std::set<long long>{0, 50000000000, 100000000000}));

  std::set<long long> cue_times;
  for (const support::ReadCue& cue : joined.cues) {
    SCOPED_TRACE("cue at " + std::to_string(cue.time_ns) + " ns");
    cue_times.insert(cue.time_ns);
    // All four must hold for one and the same frame. A matching time alone is not enough, as the
    // cue could point to another cluster or name a frame that is not a key frame.
    const bool names_key_frame =
        std::any_of(joined.frames.begin(), joined.frames.end(), [&](const support::ReadFrame& frame) {
          return frame.cluster_position == cue.cluster_position && frame.track == cue.track &&
                 frame.time_ns == cue.time_ns && frame.key;
        });
    EXPECT_TRUE(names_key_frame);
  }
  // Equality works both ways: no cue at any other time, and no key frame left without a cue.
  EXPECT_EQ(cue_times, key_times);

  // Seeks into the gaps between key frames decode from the key frame before
  // them: ffmpeg says nothing.
  for (const char* seek : {"35", "85", "120"}) {
    SCOPED_TRACE(std::string("seek to ") + seek);
    // The shell is there for 2>&1, which puts ffmpeg's warnings into the output compared below.
    // The 20 frames last 2 s, so even the seek to 120 s stays within the 130 s of video.
    const std::string complaints = support::RunProgram({"sh", "-c",
                                                        "ffmpeg -nostdin -v warning -ss " + std::string(seek) +
                                                            " -i '" + out + "' -map 0:v:0 -frames:v 20 -f null - 2>&1"},
                                                       &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(complaints, "");
  }
}

}  // namespace
