// The join as a library: over sources and a destination in memory it gives
// the command line's bytes and messages, with a code that says what failed,
// and commits nothing when it fails.
#include "join.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "memory_io.h"
#include "support/join_case.h"

namespace {

// Pairs the outcome with the bytes, copied out because the destination is local to JoinInMemory
// and gone when it returns.
struct JoinedInMemory {
  trackjoin::Status status = trackjoin::Status::Ok();
  std::string committed;
};

// The sources are given pointers into |video| and |audio|, so both strings must stay alive and
// unchanged until Join returns; temporaries passed by the caller last that long.
JoinedInMemory JoinInMemory(const std::string& video, const std::string& audio) {
  trackjoin::MemorySource video_source(reinterpret_cast<const unsigned char*>(video.data()), video.size());
  trackjoin::MemorySource audio_source(reinterpret_cast<const unsigned char*>(audio.data()), audio.size());
  trackjoin::MemoryDestination destination;
  JoinedInMemory joined;
  joined.status = trackjoin::Join(video_source, audio_source, destination);
  // Taken whatever the status, so that a failed join can be checked for having committed nothing.
  joined.committed = destination.committed();
  return joined;
}

TEST(Join, InMemoryAsTheCommandLineJoins) {
  support::TempDir dir;
  fixture::File laced = fixture::OneTrackFile(fixture::AudioTrack(), {0, 20, 40});
  // The second block gets three frames of unequal length (3, 3 and 5 bytes), so a block of several
  // frames goes through both routes.
  laced.clusters[0].blocks[1].frames = {"one", "two", "three"};
  support::WriteBytes(dir.File("laced.webm"), fixture::Build(laced));
  support::WriteBytes(dir.File("not-webm.txt"), "plain text, not EBML");
  // The EBML header whole, the segment's headers cut.
  support::WriteBytes(dir.File("cut-headers.webm"),
                      support::ReadBytes(support::SamplePath("audio.webm")).substr(0, 60));
  using trackjoin::StatusCode;
  const struct {
    const char* name;
    std::string video;
    std::string audio;
    // Checked on the in-memory join alone: the tool's result is compared only by its output, exit
    // status and file.
    StatusCode code;
  } cases[] = {
      {"bundled samples", support::SamplePath("video.webm"), support::SamplePath("audio.webm"), StatusCode::kOk},
      {"browser recordings", support::FixturePath("recorded-vp8.webm"), support::FixturePath("recorded-opus.webm"),
       StatusCode::kOk},
      {"laced audio", support::SamplePath("video.webm"), dir.File("laced.webm"), StatusCode::kOk},
      {"audio that is not WebM", support::SamplePath("video.webm"), dir.File("not-webm.txt"),
       StatusCode::kAudioNotWebm},
      {"video that is not WebM", dir.File("not-webm.txt"), support::SamplePath("audio.webm"),
       StatusCode::kVideoNotWebm},
      {"audio with cut headers", support::SamplePath("video.webm"), dir.File("cut-headers.webm"),
       StatusCode::kAudioDamaged},
      {"video with cut headers", dir.File("cut-headers.webm"), support::SamplePath("audio.webm"),
       StatusCode::kVideoDamaged},
      {"neither track", support::SamplePath("audio.webm"), support::SamplePath("video.webm"), StatusCode::kNoTracks},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string out = dir.File("joined.webm");
    const support::ToolResult by_command_line = support::RunTool({test.video, test.audio, out});
    const JoinedInMemory in_memory = JoinInMemory(support::ReadBytes(test.video), support::ReadBytes(test.audio));
    // The expected text is whatever the tool printed, so a wording changed in both routes alike
    // still passes here.
    EXPECT_EQ(in_memory.status.message(), by_command_line.out);
    EXPECT_EQ(in_memory.status.ok(), by_command_line.exit_status == 0);
    // As plain integers, a mismatch is reported as two readable numbers.
    EXPECT_EQ(static_cast<int>(in_memory.status.code()), static_cast<int>(test.code));
    if (by_command_line.exit_status == 0) {
      EXPECT_EQ(in_memory.committed, support::ReadBytes(out));
    } else {
      EXPECT_EQ(in_memory.committed, "");
    }
    // The cases share one output path: without this, a case after a successful one would start
    // with an existing destination. After a failed join there may be nothing to remove, so the
    // result is ignored.
    std::remove(out.c_str());
  }
}

}  // namespace
