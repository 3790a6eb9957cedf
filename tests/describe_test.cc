// What the app shows of a file before a join: its tracks and duration, or
// why it cannot be joined. A table of files and the description each gives,
// written as a line, with the figures ffprobe and mkvinfo read from the same
// files.
#include "describe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "memory_io.h"
#include "support/files.h"
#include "support/webm_fixture.h"

namespace {

// An absent track becomes "-", so a case states which kinds are missing as well as what is found.
// The flag picks the figures to print. %g drops a zero fraction, so 44100.0 reads "44100 Hz".
std::string TrackLine(const trackjoin::TrackDescription& track, bool is_video) {
  if (!track.present) return "-";
  char figures[64];
  if (is_video) {
    std::snprintf(figures, sizeof figures, "%lldx%lld", static_cast<long long>(track.width),
                  static_cast<long long>(track.height));
  } else {
    std::snprintf(figures, sizeof figures, "%g Hz %lld ch", track.sample_rate, static_cast<long long>(track.channels));
  }
  return track.codec_id + " " + figures;
}

// The description is read only on kDescribed; the other two outcomes return fixed words, so a case
// for a refused file cannot pass on leftover figures.
std::string DescriptionOf(const std::string& bytes) {
  trackjoin::MemorySource source(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  trackjoin::SourceDescription description;
  switch (trackjoin::Describe(source, description)) {
    case trackjoin::DescribeOutcome::kNotWebm:
      return "not WebM";
    case trackjoin::DescribeOutcome::kDamaged:
      return "damaged";
    case trackjoin::DescribeOutcome::kDescribed:
      break;
  }
  return TrackLine(description.video, true) + " | " + TrackLine(description.audio, false) + " | " +
         std::to_string(description.duration_ns) + " ns";
}

// substr clamps the size, so a cut longer than the bytes gives them back whole.
std::string Cut(const std::string& bytes, size_t size) { return bytes.substr(0, size); }

struct Case {
  const char* what;
  std::string bytes;
  const char* description;
};

TEST(Describe, FilesAndWhatTheyHold) {
  const std::string sample_video = support::ReadBytes(support::SamplePath("video.webm"));
  // The audio block goes into the second cluster, and its 250 counts from that cluster's start.
  // The expected 1250000000 ns is thus 1000 ms + 250 ms, later than the video's last frame at 1200
  // ms: the duration covers both tracks.
  fixture::File both = fixture::OneTrackFile(fixture::VideoTrack(1), {0, 40, 1200});
  fixture::Track audio = fixture::AudioTrack(2);
  audio.sampling_rate = 44100.0;
  both.tracks.push_back(audio);
  both.clusters[1].blocks.push_back(fixture::FrameBlock(2, 250));
  // The 1920x1080 track is second in the list, so the expected 64x48 shows that list order
  // decides, not size.
  fixture::File second_video_first = fixture::OneTrackFile(fixture::VideoTrack(1), {0});
  fixture::Track wide = fixture::VideoTrack(2);
  wide.width = 1920;
  wide.height = 1080;
  second_video_first.tracks.push_back(wide);
  // Matroska's type 17 is a subtitle track. This one still carries the width and height of the
  // video fixture, so it has to be passed over by its type.
  fixture::Track subtitles = fixture::VideoTrack(1);
  subtitles.type = 17;
  subtitles.codec_id = "S_TEXT/UTF8";
  const fixture::File only_subtitles = fixture::OneTrackFile(subtitles, {0});

  // A file without frames gives -1 ns, which keeps it apart from a file whose last frame lies at 0
  // and gives 0 ns. The subtitle file shows that a frame of neither kind still counts towards the
  // duration. The two cuts of one sample part the refusals: 20 bytes end within the EBML header,
  // 60 bytes pass it but hold no tracks.
  const std::vector<Case> cases = {
      // A muxer's file, with its Duration.
      {"video sample", sample_video, "V_VP9 320x240 | - | 4000000000 ns"},
      {"audio sample", support::ReadBytes(support::SamplePath("audio.webm")),
       "- | A_OPUS 48000 Hz 2 ch | 4008000000 ns"},
      // Recorders write no Duration: the last frame's time stands in.
      {"recorded video", support::ReadBytes(support::FixturePath("recorded-vp8.webm")),
       "V_VP8 320x240 | - | 2931000000 ns"},
      {"recorded audio", support::ReadBytes(support::FixturePath("recorded-opus.webm")),
       "- | A_OPUS 48000 Hz 2 ch | 2947000000 ns"},
      {"both kinds, no Duration", fixture::Build(both), "V_VP8 64x48 | A_OPUS 44100 Hz 2 ch | 1250000000 ns"},
      {"the first of two video tracks", fixture::Build(second_video_first), "V_VP8 64x48 | - | 0 ns"},
      {"neither kind", fixture::Build(only_subtitles), "- | - | 0 ns"},
      {"no frames", fixture::Build(fixture::OneTrackFile(fixture::VideoTrack(), {})), "V_VP8 64x48 | - | -1 ns"},
      {"empty", "", "not WebM"},
      {"text", "video and audio, honestly", "not WebM"},
      {"cut inside the EBML header", Cut(sample_video, 20), "not WebM"},
      {"cut before its tracks", Cut(sample_video, 60), "damaged"},
  };
  for (const Case& test : cases) EXPECT_EQ(DescriptionOf(test.bytes), test.description) << test.what;
}

}  // namespace
