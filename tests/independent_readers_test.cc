// Destinations read back by tools that share no code with ours: ffprobe
// (FFmpeg's demuxer) must see the chosen source tracks' packets unchanged,
// and mkvinfo (MKVToolNix) must read the file without complaint.
#include <gtest/gtest.h>

#include "support/join_case.h"
#include "support/require_program.h"

namespace {

// One line per packet: time, flags, SHA-256 of the payload.
std::string Packets(const std::string& path, const char* stream) {
  // Starts as a failure, so a status that was never filled in cannot pass for 0.
  int status = -1;
  // The fields asked for are those a join must carry over. Something like a packet's byte position
  // would differ between source and destination and make the listings useless for comparison. The
  // p=0 leaves out the section name before each line.
  const std::string out =
      support::RunProgram({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                           "packet=pts_time,flags,data_hash", "-show_data_hash", "SHA256", "-of", "csv=p=0", path},
                          &status);
  EXPECT_EQ(status, 0) << "ffprobe on " << path;
  return out;
}

// What ffmpeg says while decoding the whole file; "" when it decodes cleanly.
std::string FfmpegComplaints(const std::string& path) {
  int status = -1;
  // The shell is there for 2>&1, which puts ffmpeg's error messages into the output that is
  // returned. The null muxer makes ffmpeg decode the frames without writing a file.
  const std::string said =
      support::RunProgram({"sh", "-c", "ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1"}, &status);
  // A failing exit status gives a text that is not empty even if ffmpeg printed nothing, so
  // comparing with "" catches both kinds of trouble.
  return status == 0 ? said : "exit status " + std::to_string(status) + ": " + said;
}

// Counts newlines, so an empty listing gives 0 and text after the last newline is not counted.
size_t LineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Two sources to be joined, given as paths and not as bytes; the name labels failures.
struct Pair {
  const char* name;
  std::string video;
  std::string audio;
};

// Writes the built fixtures into the caller's directory and returns paths into it, so the
// directory must outlive the use of the pairs.
std::vector<Pair> Pairs(const support::TempDir& dir) {
  fixture::File video = fixture::OneTrackFile(fixture::VideoTrack(), {0, 33, 66, 100, 133, 1000, 1033});
  // PCM, whose packets ffprobe lists as they are; it drops Opus packets that
  // do not decode.
  fixture::Track pcm = fixture::AudioTrack();
  pcm.codec_id = "A_PCM/INT/LIT";
  pcm.bit_depth = 16;
  fixture::File audio = fixture::OneTrackFile(pcm, {0, 20, 40, 60, 80, 100, 990, 1010, 1500});
  support::WriteBytes(dir.File("fixture-video.webm"), fixture::Build(video));
  support::WriteBytes(dir.File("fixture-audio.webm"), fixture::Build(audio));
  // The same video is built a second time with its sizes left unknown. Its frames stay as they
  // were, so a difference between the two fixture pairs points to the handling of sizes.
  video.unknown_segment_size = true;
  for (auto& cluster : video.clusters) cluster.unknown_size = true;
  support::WriteBytes(dir.File("fixture-video-unknown.webm"), fixture::Build(video));
  return {
      {"bundled samples", support::SamplePath("video.webm"), support::SamplePath("audio.webm")},
      {"browser recordings", support::FixturePath("recorded-vp8.webm"), support::FixturePath("recorded-opus.webm")},
      {"built fixtures", dir.File("fixture-video.webm"), dir.File("fixture-audio.webm")},
      {"unknown-size video fixture", dir.File("fixture-video-unknown.webm"), dir.File("fixture-audio.webm")},
  };
}

// Compares the listing of each source's first video or audio stream with that of the join. Equal
// text means the same packets in the same order, with the same times, flags and payload hashes.
TEST(IndependentReaders, FfprobeSeesTheSourcePacketsUnchanged) {
  REQUIRE_PROGRAM("ffprobe");
  support::TempDir dir;
  for (const Pair& pair : Pairs(dir)) {
    SCOPED_TRACE(pair.name);
    const std::string out = dir.File("joined.webm");
    const support::ToolResult result = support::RunTool({pair.video, pair.audio, out});
    // Every round writes to the same joined.webm. A failed run has to stop the test here, or the
    // join of an earlier pair could be read in its place.
    ASSERT_EQ(result.exit_status, 0) << result.out;
    const std::string video_packets = Packets(pair.video, "v:0");
    const std::string audio_packets = Packets(pair.audio, "a:0");
    // Two empty listings would be equal as well, so the sources must first show enough packets.
    // The built video has 7 frame times and the built audio 9, both above the limit of 5.
    EXPECT_GT(LineCount(video_packets), 5u);
    EXPECT_GT(LineCount(audio_packets), 5u);
    EXPECT_EQ(Packets(out, "v:0"), video_packets);
    EXPECT_EQ(Packets(out, "a:0"), audio_packets);
  }
}

// Matching packets show that the payloads were copied; decoding also needs the codec settings
// stored with the tracks to be usable.
TEST(IndependentReaders, FfmpegDecodesTheJoinedSamplesWithoutComplaint) {
  REQUIRE_PROGRAM("ffmpeg");
  support::TempDir dir;
  const std::string out = dir.File("joined.webm");
  ASSERT_EQ(support::RunTool({support::SamplePath("video.webm"), support::SamplePath("audio.webm"), out}).exit_status,
            0);
  EXPECT_EQ(FfmpegComplaints(out), "");
}

// The muxer will not write a V_AV1 track without its CodecPrivate, so it
// must travel with the track.
TEST(IndependentReaders, Av1VideoFromFfmpegJoinsAndDecodes) {
  REQUIRE_PROGRAM("ffmpeg");
  REQUIRE_PROGRAM("ffprobe");
  support::TempDir dir;
  const std::string av1 = dir.File("av1.webm");
  int status = -1;
  // Makes one second of a small test pattern, without audio, as the video source. The high
  // -cpu-used value trades quality for encoding speed, and quality does not matter here.
  support::RunProgram(
      {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=128x96:rate=30:duration=1", "-c:v",
       "libaom-av1", "-cpu-used", "8", "-b:v", "100k", "-an", av1},
      &status);
  ASSERT_EQ(status, 0) << "ffmpeg could not make an AV1 file";
  const std::string out = dir.File("joined.webm");
  const support::ToolResult result = support::RunTool({av1, support::SamplePath("audio.webm"), out});
  ASSERT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(Packets(out, "v:0"), Packets(av1, "v:0"));
  const support::ReadWebmFile joined = support::ReadWebm(out);
  const support::ReadWebmFile source = support::ReadWebm(av1);
  // Both files must have loaded before their first tracks are indexed below.
  ASSERT_TRUE(joined.loaded && source.loaded);
  EXPECT_EQ(joined.tracks[0].codec_id, "V_AV1");
  // The source must have private data to begin with, or the next comparison could pass on two
  // empty strings.
  EXPECT_FALSE(source.tracks[0].codec_private.empty());
  EXPECT_EQ(joined.tracks[0].codec_private, source.tracks[0].codec_private);
  EXPECT_EQ(FfmpegComplaints(out), "");
}

TEST(IndependentReaders, MkvinfoReadsTheDestinationWithoutComplaint) {
  REQUIRE_PROGRAM("mkvinfo");
  support::TempDir dir;
  for (const Pair& pair : Pairs(dir)) {
    SCOPED_TRACE(pair.name);
    const std::string out = dir.File("joined.webm");
    ASSERT_EQ(support::RunTool({pair.video, pair.audio, out}).exit_status, 0);
    int status = -1;
    // The checks below look for English words, so the language is fixed whatever the machine's
    // locale is.
    const std::string info = support::RunProgram({"mkvinfo", "--all", "--ui-language", "en_US", out}, &status);
    EXPECT_EQ(status, 0) << info;
    // The text is searched as well as the status, so a complaint counts even when mkvinfo ends
    // with 0.
    EXPECT_EQ(info.find("Error"), std::string::npos) << info;
    EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
    // The space or newline after a number keeps "1" from matching "10". Cues and a duration are
    // expected for every pair, including the one whose video source has unknown sizes.
    for (const char* expected :
         {"Track number: 1 ", "Track UID: 1\n", "Track number: 2 ", "Track UID: 2\n",
          "Multiplexing application: trackjoin\n", "Writing application: trackjoin\n", "Cues", "Duration:"}) {
      EXPECT_NE(info.find(expected), std::string::npos) << "missing '" << expected << "' in\n" << info;
    }
  }
}

}  // namespace
