// Writes the fuzzer's seed inputs: the bundled samples, the browser-recorded
// fixture pair, recordings cut where a recorder's chunks end, joins (what a
// live join writes, joined again as a recording made seekable is) and the
// byte-built test fixtures, each pair packed as the harness reads it (4-byte
// little-endian length of the video source, the video source, the audio
// source).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "join.h"
#include "memory_io.h"
#include "support/webm_fixture.h"

namespace {

std::string Pack(const std::string& video, const std::string& audio) {
  std::string packed;
  const size_t size = video.size();
  for (int shift = 0; shift < 32; shift += 8) packed += static_cast<char>((size >> shift) & 0xFF);
  return packed + video + audio;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The join of two sources in memory; empty when they do not join.
std::string Joined(const std::string& video, const std::string& audio) {
  trackjoin::MemorySource video_source(reinterpret_cast<const unsigned char*>(video.data()), video.size());
  trackjoin::MemorySource audio_source(reinterpret_cast<const unsigned char*>(audio.data()), audio.size());
  trackjoin::MemoryDestination destination;
  if (!trackjoin::Join(video_source, audio_source, destination).ok()) return "";
  return destination.committed();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_seeds SAMPLES_DIR FIXTURES_DIR OUTPUT_DIR\n");
    return 1;
  }
  const std::string samples = argv[1];
  const std::string fixtures = argv[2];
  const std::string out = argv[3];
  using namespace fixture;

  File laced = OneTrackFile(AudioTrack(), {0, 20});
  laced.clusters[0].blocks[1].frames = {"one", std::string(300, 'x'), "three"};
  File ebml_laced = laced;
  ebml_laced.clusters[0].blocks[1].lacing = Lacing::kEbml;
  File fixed_laced = OneTrackFile(AudioTrack(), {0, 20, 40});
  fixed_laced.clusters[0].blocks[1].frames = {"four", "more", "byte"};
  fixed_laced.clusters[0].blocks[1].lacing = Lacing::kFixed;
  fixed_laced.clusters[0].blocks[2].discard_padding = 2500000;
  fixed_laced.clusters[0].blocks[2].frames = {"last", "pad!"};
  fixed_laced.clusters[0].blocks[2].lacing = Lacing::kFixed;
  File padded = OneTrackFile(AudioTrack(), {0, 20});
  padded.clusters[0].blocks[0].discard_padding = 1000;
  File unknown = OneTrackFile(VideoTrack(), {0, 33, 1000});
  unknown.unknown_segment_size = true;
  for (auto& cluster : unknown.clusters) cluster.unknown_size = true;
  File mixed;
  mixed.tracks = {AudioTrack(1), VideoTrack(2)};
  mixed.clusters = {Cluster{0, {FrameBlock(1, 0), FrameBlock(2, 5)}, false}, Cluster{1000, {}, false}};
  Track no_codec = VideoTrack();
  no_codec.codec_id.reset();
  // The elements read from a track entry or a block group's bytes.
  Track shown = VideoTrack();
  shown.extra_entry_elements = Element(0x22B59C, "jpn") + UInt(0x55EE, 1);
  shown.extra_video_elements = UInt(0x53C0, 1) + UInt(0x53B8, 1) + UInt(0x54B0, 16) + UInt(0x54BA, 9) +
                               UInt(0x54B2, 3) + Element(0x55B0, UInt(0x55B1, 9) + UInt(0x55BA, 16)) +
                               Element(0x7670, UInt(0x7671, 1) + Float(0x7673, 90.0));
  File alpha = OneTrackFile(shown, {0, 33, 1000});
  alpha.clusters[0].blocks[1].block_additional = "alpha plane";
  alpha.clusters[1].blocks[0].block_additional = "alpha";
  alpha.clusters[1].blocks[0].block_add_id = 4;
  const std::string alpha_bytes = Build(alpha);
  // The flags, interlacing, cropping and names carried from a track entry,
  // and a header-stripped track.
  Track flagged = VideoTrack();
  flagged.extra_entry_elements = UInt(0xB9, 1) + UInt(0x88, 0) + UInt(0x55AA, 1) + UInt(0x9C, 0) +
                                 UInt(0x23E383, 33333333) + Element(0x22B59D, "pt-BR") + Element(0x258688, "VP8");
  flagged.extra_video_elements =
      UInt(0x9A, 1) + UInt(0x9D, 9) + UInt(0x54B3, 2) + UInt(0x54AA, 2) + UInt(0x54DD, 8) + Element(0x2EB524, "I420");
  Track stripped = AudioTrack();
  stripped.codec_private = "private";
  stripped.extra_entry_elements =
      Element(0x6D80, Element(0x6240, UInt(0x5032, 3) + Element(0x5034, UInt(0x4254, 3) + Element(0x4255, "frame"))));
  stripped.extra_audio_elements = Float(0x78B5, 48000.0);
  Track encrypted = VideoTrack();
  encrypted.extra_entry_elements =
      Element(0x6D80, Element(0x6240, UInt(0x5033, 1) + Element(0x5035, UInt(0x47E1, 5) + Element(0x47E2, "key") +
                                                                            Element(0x47E7, UInt(0x47E8, 1)))));

  // Audio as an encoder with side data writes it: delta frames in block
  // groups with BlockAdditions and ReferenceBlocks, held back by the muxer
  // for video of a coarse TimecodeScale (1 s) and of a fine one (1 us).
  File side_data_audio = OneTrackFile(AudioTrack(), {0, 20, 40, 60, 1400});
  for (size_t i = 1; i < side_data_audio.clusters[0].blocks.size(); ++i) {
    side_data_audio.clusters[0].blocks[i].key = false;
    side_data_audio.clusters[0].blocks[i].block_additional = "side";
  }
  side_data_audio.clusters[1].blocks[0].key = false;
  side_data_audio.clusters[1].blocks[0].discard_padding = 1000;
  File coarse_video = OneTrackFile(VideoTrack(), {0, 1, 2, 3, 4});
  coarse_video.timecode_scale = 1000000000;
  File fine_video = OneTrackFile(VideoTrack(), {0, 33, 66, 1000});
  fine_video.timecode_scale = 1000;
  File fine_audio = OneTrackFile(AudioTrack(), {0, 20, 40, 1020});
  fine_audio.timecode_scale = 1;

  const std::string recorded_video = ReadFile(fixtures + "/recorded-vp8.webm");
  const std::string recorded_audio = ReadFile(fixtures + "/recorded-opus.webm");
  const std::string recorded_join = Joined(recorded_video, recorded_audio);
  if (recorded_join.empty()) {
    std::fprintf(stderr, "make_seeds: the recorded fixtures do not join\n");
    return 1;
  }

  std::vector<std::pair<std::string, std::string>> pairs = {
      {ReadFile(samples + "/video.webm"), ReadFile(samples + "/audio.webm")},
      {ReadFile(fixtures + "/recorded-vp8.webm"), ReadFile(fixtures + "/recorded-opus.webm")},
      {Build(OneTrackFile(VideoTrack(), {0, 33, 66})), Build(OneTrackFile(AudioTrack(), {0, 20, 40, 60}))},
      {Build(unknown), Build(laced)},
      {Build(mixed), Build(padded)},
      {Build(OneTrackFile(no_codec, {0, 1500})), Build(OneTrackFile(AudioTrack(), {-5, 20}))},
      {alpha_bytes, Build(OneTrackFile(AudioTrack(), {0, 20, 1500}))},
      {Build(OneTrackFile(flagged, {0, 33, 66})), Build(OneTrackFile(stripped, {0, 20, 40}))},
      // Each lacing, with header stripping and padding.
      {alpha_bytes, Build(ebml_laced)},
      {Build(OneTrackFile(VideoTrack(), {0, 33})), Build(fixed_laced)},
      {Build(OneTrackFile(VideoTrack(), {0})),
       [&] {
         File stripped_laced = ebml_laced;
         stripped_laced.tracks = {stripped};
         return Build(stripped_laced);
       }()},
      {Build(OneTrackFile(encrypted, {0, 33})), Build(laced)},
      // Cut inside its last cluster.
      {alpha_bytes.substr(0, alpha_bytes.size() - 3), Build(laced).substr(0, 150)},
      {Build(coarse_video), Build(side_data_audio)},
      {Build(fine_video), Build(side_data_audio)},
      {Build(fine_video), Build(fine_audio)},
      // A join (what a live join writes, with Cues and Duration), joined with
      // itself as a recording made seekable is, and with a recording.
      {recorded_join, recorded_join},
      {recorded_join, recorded_audio},
  };
  // A recording as far as a recorder had delivered it: cut after a third and
  // after two thirds of its bytes, mid-cluster as a chunk ends.
  for (const size_t thirds : {1, 2}) {
    pairs.push_back({recorded_video.substr(0, recorded_video.size() * thirds / 3),
                     recorded_audio.substr(0, recorded_audio.size() * thirds / 3)});
  }
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (!WriteFile(out + "/seed-" + std::to_string(i), Pack(pairs[i].first, pairs[i].second))) return 1;
  }
  return 0;
}
