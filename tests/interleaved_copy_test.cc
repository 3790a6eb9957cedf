// The interleaved copy: which frames reach the destination, in which order,
// with which times, flags and bytes.
#include <gtest/gtest.h>

#include "support/join_case.h"
#include "support/muxed_fixture.h"

namespace {

using fixture::AudioTrack;
using fixture::OneTrackFile;
using fixture::VideoTrack;

// Video with a key frame first and delta frames after it.
fixture::File VideoFile(const std::vector<int>& times_ms) {
  fixture::File file = OneTrackFile(VideoTrack(), times_ms);
  bool first = true;
  for (auto& cluster : file.clusters) {
    for (auto& block : cluster.blocks) {
      block.key = first;
      first = false;
    }
  }
  return file;
}

fixture::File AudioFile(const std::vector<int>& times_ms) { return OneTrackFile(AudioTrack(), times_ms); }

fixture::File WithoutClusters(fixture::File file) {
  file.clusters.clear();
  return file;
}

fixture::File VideoWithEmptyClusterBetween() {
  fixture::File file = VideoFile({0, 2000});
  file.clusters.insert(file.clusters.begin() + 1, fixture::Cluster{1000, {}, false});
  return file;
}

fixture::File VideoSourceHoldingAudioToo() {
  fixture::File file = VideoFile({0, 33});
  file.tracks.push_back(AudioTrack(2));
  file.clusters[0].blocks.insert(file.clusters[0].blocks.begin() + 1, fixture::FrameBlock(2, 10));
  return file;
}

fixture::File AudioWithLacedBlock(fixture::Lacing lacing, const std::vector<std::string>& frames) {
  fixture::File file = AudioFile({0});
  fixture::Block laced = fixture::FrameBlock(1, 20);
  laced.frames = frames;
  laced.lacing = lacing;
  file.clusters[0].blocks.push_back(laced);
  return file;
}

fixture::File AudioWithDiscardPadding() {
  fixture::File file = AudioFile({0, 20});
  file.clusters[0].blocks[0].discard_padding = 6500000;
  return file;
}

// An encoder's end trimming: the samples to drop are counted from the end
// of the block's last frame.
fixture::File AudioEndingInPaddedLacedBlock() {
  fixture::File file = AudioWithLacedBlock(fixture::Lacing::kXiph, {"one", "two", "three"});
  file.clusters[0].blocks[1].discard_padding = 2500000;
  return file;
}

// Delta frames in block groups, as an encoder writes audio with side data:
// each needs a reference, also while the muxer holds it back for video.
fixture::File AudioWithDeltaBlockGroups(bool additions) {
  fixture::File file = AudioFile({0, 20, 40, 60});
  for (size_t i = 1; i < file.clusters[0].blocks.size(); ++i) {
    fixture::Block& block = file.clusters[0].blocks[i];
    block.key = false;
    if (additions) {
      block.block_additional = "side data " + std::to_string(i);
    } else {
      block.discard_padding = 1000 * static_cast<int64_t>(i);
    }
  }
  return file;
}

fixture::File VideoWithGrowingFrames() {
  fixture::File file = VideoFile({0, 33, 66, 100});
  file.clusters[0].blocks[1].frames = {std::string(100000, 'L')};  // beyond every earlier frame
  file.clusters[0].blocks[2].frames = {std::string(70, 's')};      // fits the grown buffer
  file.clusters[0].blocks[3].frames = {std::string(200000, 'M')};
  return file;
}

fixture::File WithTimecodeScale(fixture::File file, uint64_t scale) {
  file.timecode_scale = scale;
  return file;
}

fixture::File WithUnknownSizes(fixture::File file) {
  file.unknown_segment_size = true;
  for (auto& cluster : file.clusters) cluster.unknown_size = true;
  return file;
}

fixture::File WithBlockTime(fixture::File file, size_t block, int16_t relative_time) {
  file.clusters[0].blocks[block].relative_time = relative_time;
  return file;
}

struct CopyCase {
  const char* name;
  fixture::File video;
  fixture::File audio;
  int exit_status;
  const char* out;
  const char* dump;  // of the destination, when the run succeeds
};

const char kCouldNotAddFrame[] = "\n Could not add frame.\n";

std::vector<CopyCase> CopyCases() {
  return {
      {"earlier block first, video on a tie", VideoFile({0, 33, 66}), AudioFile({0, 20, 40, 60}), 0, "",
       "v0K a0K a20K v33 a40K a60K v66"},
      {"times are not shifted", VideoFile({5000, 5033}), AudioFile({0, 20, 5000}), 0, "",
       "a0K a20K v5000K a5000K v5033"},
      {"longer audio goes on alone", VideoFile({0, 33}), AudioFile({0, 20, 40, 60, 80}), 0, "",
       "v0K a0K a20K v33 a40K a60K a80K"},
      {"longer video goes on alone", VideoFile({0, 33, 66, 100}), AudioFile({0, 20}), 0, "",
       "v0K a0K a20K v33 v66 v100"},
      {"audio TimecodeScale of 0.1 ms keeps nanosecond times", VideoFile({0, 33}),
       WithTimecodeScale(OneTrackFile(AudioTrack(), {0, 200, 400}, 10000), 100000), 0, "", "v0K a0K a20K v33 a40K"},
      {"video source without clusters", WithoutClusters(VideoFile({0})), AudioFile({0, 20, 40}), 0, "",
       "a0K a20K a40K"},
      {"audio source without clusters", VideoFile({0, 33}), WithoutClusters(AudioFile({0})), 0, "", "v0K v33"},
      {"empty cluster in the middle", VideoWithEmptyClusterBetween(), AudioFile({0}), 0, "", "v0K a0K v2000"},
      {"other tracks take part in the order but are not written", VideoSourceHoldingAudioToo(), AudioFile({0, 20}), 0,
       "", "v0K a0K a20K v33"},
      // A laced block travels whole: its frames keep the one time of their
      // block, as the parser gives it.
      {"Xiph-laced block", VideoFile({0}),
       AudioWithLacedBlock(fixture::Lacing::kXiph, {"first", std::string(300, 's'), "third", "fourth"}), 0, "",
       "v0K a0K a20KX a20KX a20KX a20KX"},
      // Sizes that grow and shrink by more than one byte of difference holds.
      {"EBML-laced block", VideoFile({0}),
       AudioWithLacedBlock(fixture::Lacing::kEbml,
                           {std::string(200, 'a'), "b", std::string(20000, 'c'), "f", std::string(64, 'd'), "e"}),
       0, "", "v0K a0K a20KE a20KE a20KE a20KE a20KE a20KE"},
      {"fixed-size-laced block", VideoFile({0}), AudioWithLacedBlock(fixture::Lacing::kFixed, {"one!", "two!", "six!"}),
       0, "", "v0K a0K a20KF a20KF a20KF"},
      {"discard padding is kept where it is not 0", VideoFile({0}), AudioWithDiscardPadding(), 0, "",
       "v0K a0Kp6500000 a20K"},
      {"discard padding stays with its laced block", VideoFile({0}), AudioEndingInPaddedLacedBlock(), 0, "",
       "v0K a0K a20KXp2500000 a20KXp2500000 a20KXp2500000"},
      {"held audio delta frames with BlockAdditions", VideoFile({0, 33, 66}), AudioWithDeltaBlockGroups(true), 0, "",
       "v0K a0K a20 v33 a40 a60 v66"},
      {"held audio delta frames with DiscardPadding", VideoFile({0, 33, 66}), AudioWithDeltaBlockGroups(false), 0, "",
       "v0K a0K a20p1000 v33 a40p2000 a60p3000 v66"},
      {"audio delta frames with BlockAdditions after the video", VideoFile({0}), AudioWithDeltaBlockGroups(true), 0, "",
       "v0K a0K a20 a40 a60"},
      {"frames larger and smaller than the buffer", VideoWithGrowingFrames(), AudioFile({0}), 0, "",
       "v0K a0K v33 v66 v100"},
      {"unknown-size segments and clusters", WithUnknownSizes(VideoFile({0, 33, 1000})),
       WithUnknownSizes(AudioFile({0, 20, 1020})), 0, "", "v0K a0K a20K v33 v1000 a1020K"},
      {"audio starting 40 s before video", VideoFile({40000, 40033}), AudioFile({0, 20000, 39000, 40000}), 0, "",
       "a0K a20000K a39000K v40000K a40000K v40033"},
      {"audio going on 70 s after video", VideoFile({0}), AudioFile({0, 10000, 40000, 70000}), 0, "",
       "v0K a0K a10000K a40000K a70000K"},
      // The muxer holds audio back until the next video frame or cluster:
      // the frame after a gap longer than a cluster can span still comes.
      {"video frame 40 s after the last audio frame", VideoFile({0, 40000}), AudioFile({0, 20}), 0, "",
       "v0K a0K a20K v40000"},
      {"audio frame 40 s after the one before", VideoFile({0}), AudioFile({0, 40000}), 0, "", "v0K a0K a40000K"},
      {"video time going back", WithBlockTime(VideoFile({0, 33, 66}), 2, 20), AudioFile({0}), 1, kCouldNotAddFrame, ""},
      {"negative video time", WithBlockTime(VideoFile({0, 33}), 0, -5), AudioFile({0}), 1, kCouldNotAddFrame, ""},
      {"negative audio time", VideoFile({0, 33}), WithBlockTime(AudioFile({0, 20}), 0, -20), 1, kCouldNotAddFrame, ""},
  };
}

TEST(InterleavedCopy, FramesArriveInTimeOrderByteForByte) {
  for (const CopyCase& test : CopyCases()) {
    SCOPED_TRACE(test.name);
    support::TempDir dir;
    const support::JoinOutcome outcome = support::JoinFixtures(dir, test.video, test.audio);
    EXPECT_EQ(outcome.result.exit_status, test.exit_status);
    EXPECT_EQ(outcome.result.out, test.out);
    if (test.exit_status != 0) {
      // A failed copy leaves no destination, and no temporary file.
      EXPECT_EQ(support::NamesIn(dir.path()), (std::vector<std::string>{"audio.webm", "video.webm"}));
      continue;
    }
    ASSERT_TRUE(outcome.destination.loaded) << outcome.destination.error;
    EXPECT_EQ(support::Dump(outcome.destination.frames), test.dump);
    EXPECT_EQ(support::CompareFramePayloads(outcome.destination, support::ReadWebm(outcome.video_path), 1,
                                            support::ReadWebm(outcome.audio_path), 1),
              "");
  }
}

}  // namespace

namespace {

// Sources as libwebm's muxer writes them (SeekHead, Cues, known sizes): a
// video source that also carries audio, and an audio source with a finer
// TimecodeScale.
TEST(InterleavedCopy, SourcesWrittenByTheMuxer) {
  support::TempDir dir;
  std::vector<fixture::MuxedFrame> video_frames;
  for (int i = 0; i < 90; ++i) {
    const uint64_t time = static_cast<uint64_t>(i) * 33333333;
    video_frames.push_back({1, time, i % 30 == 0, "video " + std::to_string(i) + std::string(i * 37, 'v')});
    video_frames.push_back({2, time, true, "ignored audio " + std::to_string(i)});
  }
  std::vector<fixture::MuxedFrame> audio_frames;
  for (int i = 0; i < 150; ++i) {
    audio_frames.push_back({2, static_cast<uint64_t>(i) * 20000000, true, "audio " + std::to_string(i)});
  }
  const std::string video = dir.File("video.webm");
  const std::string audio = dir.File("audio.webm");
  ASSERT_TRUE(fixture::WriteWithMuxer(video, 1000000, true, true, video_frames));
  ASSERT_TRUE(fixture::WriteWithMuxer(audio, 100000, false, true, audio_frames));
  const std::string out = dir.File("joined.webm");
  const support::ToolResult result = support::RunTool({video, audio, out});
  ASSERT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(result.out, "");
  const support::ReadWebmFile joined = support::ReadWebm(out);
  ASSERT_TRUE(joined.loaded) << joined.error;
  EXPECT_TRUE(joined.has_cues);
  EXPECT_EQ(support::CompareFramePayloads(joined, support::ReadWebm(video), 1, support::ReadWebm(audio), 2), "");
  // Times survive to the millisecond of the destination's scale, in order.
  long long previous = -1;
  size_t video_count = 0;
  for (const support::ReadFrame& frame : joined.frames) {
    EXPECT_GE(frame.time_ns, previous);
    previous = frame.time_ns;
    if (frame.track == 1) {
      EXPECT_EQ(frame.time_ns, static_cast<long long>(video_count) * 33333333 / 1000000 * 1000000);
      EXPECT_EQ(frame.key, video_count % 30 == 0);
      ++video_count;
    }
  }
  EXPECT_EQ(video_count, 90u);
}

}  // namespace

namespace {

// What Chromium's MediaRecorder wrote (tests/browser records it anew):
// unknown-size segment and clusters, no Cues, no Duration. The join has all
// of them, and every frame.
TEST(InterleavedCopy, BrowserRecordingsJoinWithCuesAndDuration) {
  support::TempDir dir;
  const std::string video = support::FixturePath("recorded-vp8.webm");
  const std::string audio = support::FixturePath("recorded-opus.webm");
  const support::ReadWebmFile video_source = support::ReadWebm(video);
  const support::ReadWebmFile audio_source = support::ReadWebm(audio);
  ASSERT_TRUE(video_source.loaded && audio_source.loaded);
  EXPECT_FALSE(video_source.has_cues);
  EXPECT_LE(video_source.duration_ns, 0);
  const std::string out = dir.File("joined.webm");
  const support::ToolResult result = support::RunTool({video, audio, out});
  ASSERT_EQ(result.exit_status, 0) << result.out;
  const support::ReadWebmFile joined = support::ReadWebm(out);
  ASSERT_TRUE(joined.loaded) << joined.error;
  EXPECT_TRUE(joined.has_cues);
  EXPECT_GT(joined.duration_ns, 2.5e9 / joined.timecode_scale);
  EXPECT_GT(video_source.frames.size(), 60u);
  EXPECT_EQ(support::CompareFramePayloads(joined, video_source, 1, audio_source, 1), "");
}

}  // namespace
