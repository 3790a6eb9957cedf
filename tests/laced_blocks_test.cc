// Laced blocks: several frames in one block, as mkvmerge stores Opus and
// Vorbis. A block has one time; a reader times its later frames itself, from
// DefaultDuration or from the codec's own frame durations. The join keeps
// each block laced as the source laced it, so FFmpeg times every frame of the
// join as it times the source's.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "support/join_case.h"
#include "support/require_program.h"

namespace {

// One audio packet as ffprobe reads it: its time in seconds (NaN: none) and
// the rest of its line (flags, SHA-256 of the payload, side data such as the
// samples DiscardPadding trims).
struct Packet {
  double time;
  std::string rest;
};

std::vector<Packet> AudioPackets(const std::string& path) {
  int status = -1;
  const std::string out = support::RunProgram(
      {"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
       "packet=pts_time,flags,data_hash:packet_side_data", "-show_data_hash", "SHA256", "-of", "compact=p=0", path},
      &status);
  EXPECT_EQ(status, 0) << "ffprobe on " << path;
  // "pts_time=0.020000|flags=K_|data_hash=SHA256:...", where side data ends
  // a line and the packet goes on in the next, from its '|'.
  std::vector<Packet> packets;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind('|', 0) == 0 && !packets.empty()) {
      packets.back().rest += line;
      continue;
    }
    const std::string key = "pts_time=";
    const size_t bar = line.find('|');
    const std::string time = line.rfind(key, 0) == 0 ? line.substr(key.size(), bar - key.size()) : "N/A";
    packets.push_back({time == "N/A" ? NAN : std::stod(time), bar == std::string::npos ? "" : line.substr(bar)});
  }
  return packets;
}

// "" when |joined| holds |expected|'s packets, each at its time to within
// 1 ms (the join's TimecodeScale may differ from the source's); else the
// first difference.
std::string ComparePackets(const std::vector<Packet>& expected, const std::vector<Packet>& joined) {
  if (joined.size() != expected.size())
    return std::to_string(joined.size()) + " packets instead of " + std::to_string(expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const bool same_time = std::isnan(expected[i].time) ? std::isnan(joined[i].time)
                                                        : std::fabs(joined[i].time - expected[i].time) <= 0.001;
    if (!same_time || joined[i].rest != expected[i].rest)
      return "packet " + std::to_string(i) + ": " + std::to_string(joined[i].time) + joined[i].rest + " instead of " +
             std::to_string(expected[i].time) + expected[i].rest;
  }
  return "";
}

// Packets whose time is not later than the time before it, or missing.
size_t RepeatedTimes(const std::vector<Packet>& packets) {
  size_t count = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    if (std::isnan(packets[i].time) || (i > 0 && !(packets[i].time > packets[i - 1].time))) ++count;
  }
  return count;
}

// What FFmpeg says of |path| while decoding it: its warnings and errors.
std::string DecodeWarnings(const std::string& path) {
  int status = -1;
  const std::string said =
      support::RunProgram({"sh", "-c", "ffmpeg -nostdin -v warning -i '" + path + "' -f null - 2>&1"}, &status);
  return status == 0 ? said : "exit status " + std::to_string(status) + ": " + said;
}

// The blocks of |track| as libwebm's parser reads them: the lacing letter
// (- none, X Xiph, F fixed-size, E EBML) and the number of frames of each.
std::vector<std::string> Blocks(const support::ReadWebmFile& file, long long track) {
  std::vector<std::string> blocks;
  const std::vector<support::ReadFrame>& frames = file.frames;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].track != track) continue;
    blocks.push_back(std::string(1, "-XFE"[frames[i].lacing]) + std::to_string(frames[i].block_frames));
    i += static_cast<size_t>(frames[i].block_frames) - 1;
  }
  return blocks;
}

// A 4-second tone encoded by ffmpeg with |codec_args|, one packet a block.
std::string Encode(const support::TempDir& dir, const std::string& name, const std::vector<std::string>& codec_args) {
  std::vector<std::string> argv = {
      "ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-ac", "2"};
  argv.insert(argv.end(), codec_args.begin(), codec_args.end());
  argv.push_back(dir.File(name));
  int status = -1;
  const std::string said = support::RunProgram(argv, &status);
  EXPECT_EQ(status, 0) << said;
  return dir.File(name);
}

// |source| remuxed by mkvmerge, which laces Opus and Vorbis by default.
std::string Remux(const support::TempDir& dir, const std::string& source, const std::string& name) {
  int status = -1;
  const std::string said = support::RunProgram({"mkvmerge", "-q", "--webm", "-o", dir.File(name), source}, &status);
  EXPECT_EQ(status, 0) << said;
  return dir.File(name);
}

// The Opus packets of |encoded| laced by the tests' EBML writer into blocks
// of 1 to 6 frames in turn, the last two blocks laced; clusters of 1 s. The
// last block keeps the encoder's DiscardPadding, and one block group carries
// a BlockAddition.
fixture::File LacedOpus(const support::ReadWebmFile& encoded, fixture::Lacing lacing, bool default_duration) {
  fixture::Track track = fixture::AudioTrack();
  track.codec_private = encoded.tracks.at(0).codec_private;
  track.codec_delay = encoded.tracks.at(0).codec_delay;
  track.seek_pre_roll = encoded.tracks.at(0).seek_pre_roll;
  if (default_duration) track.extra_entry_elements = fixture::UInt(0x23E383, 20000000);
  std::vector<std::vector<const support::ReadFrame*>> groups;
  size_t size = 1;
  for (const support::ReadFrame& frame : encoded.frames) {
    if (groups.empty() || groups.back().size() == size) {
      size = size % 6 + 1;
      groups.emplace_back();
    }
    groups.back().push_back(&frame);
  }
  // The last two blocks of at least two frames each.
  while (groups.back().size() < 2 || groups[groups.size() - 2].size() < 2) {
    groups[groups.size() - 2].insert(groups[groups.size() - 2].end(), groups.back().begin(), groups.back().end());
    groups.pop_back();
  }
  fixture::File file;
  file.tracks = {track};
  for (size_t g = 0; g < groups.size(); ++g) {
    const long long ms = groups[g].front()->time_ns / 1000000;
    if (file.clusters.empty() || ms - static_cast<long long>(file.clusters.back().timecode) >= 1000)
      file.clusters.push_back(fixture::Cluster{static_cast<uint64_t>(ms), {}, false});
    fixture::Block block = fixture::FrameBlock(1, static_cast<int16_t>(ms - file.clusters.back().timecode));
    block.frames.clear();
    for (const support::ReadFrame* frame : groups[g]) block.frames.push_back(frame->bytes);
    block.lacing = lacing;
    block.discard_padding = groups[g].back()->discard_padding;
    if (g == 4) block.block_additional = "belongs to the block";
    file.clusters.back().blocks.push_back(block);
  }
  return file;
}

struct LacedCase {
  const char* name;
  std::string audio;
  // Blocks at the end of the source that a cut leaves out of the join.
  size_t cut_blocks;
  // The source's own packets, when they come from another file than
  // |audio| (the whole file, when |audio| is cut from it).
  std::string whole_audio;
  // The last block joined is laced (mkvmerge writes the last, trimmed
  // frame alone).
  bool ends_laced;
};

TEST(LacedBlocks, FramesKeepTheSourcesTimesAndLacing) {
  REQUIRE_PROGRAM("ffmpeg");
  REQUIRE_PROGRAM("ffprobe");
  REQUIRE_PROGRAM("mkvmerge");
  support::TempDir dir;
  const std::string opus = Encode(dir, "opus.webm", {"-c:a", "libopus", "-b:a", "64k"});
  const std::string cbr_opus = Encode(dir, "cbr-opus.webm", {"-c:a", "libopus", "-b:a", "64k", "-vbr", "off"});
  const std::string vorbis = Encode(dir, "vorbis.webm", {"-c:a", "libvorbis"});
  const support::ReadWebmFile opus_packets = support::ReadWebm(opus);
  const support::ReadWebmFile cbr_packets = support::ReadWebm(cbr_opus);
  ASSERT_TRUE(opus_packets.loaded && cbr_packets.loaded);
  ASSERT_NE(opus_packets.frames.back().discard_padding, 0) << "the encoder trims the last frame";
  const auto write = [&](const std::string& name, const std::string& bytes) {
    support::WriteBytes(dir.File(name), bytes);
    return dir.File(name);
  };
  const std::string xiph = fixture::Build(LacedOpus(opus_packets, fixture::Lacing::kXiph, false));
  const std::vector<LacedCase> cases = {
      {"Opus laced by mkvmerge", Remux(dir, opus, "opus-mkvmerge.webm"), 0, "", false},
      {"Vorbis laced by mkvmerge", Remux(dir, vorbis, "vorbis-mkvmerge.webm"), 0, "", false},
      {"Opus in Xiph lacing, without DefaultDuration", write("xiph.webm", xiph), 0, "", true},
      {"Opus in EBML lacing, with DefaultDuration",
       write("ebml.webm", fixture::Build(LacedOpus(opus_packets, fixture::Lacing::kEbml, true))), 0, "", true},
      {"constant-bitrate Opus in fixed-size lacing, without DefaultDuration",
       write("fixed.webm", fixture::Build(LacedOpus(cbr_packets, fixture::Lacing::kFixed, false))), 0, "", true},
      {"Opus in Xiph lacing, cut inside its last block", write("xiph-cut.webm", xiph.substr(0, xiph.size() - 20)), 1,
       dir.File("xiph.webm"), true},
  };
  for (const LacedCase& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string whole = test.whole_audio.empty() ? test.audio : test.whole_audio;
    const support::ReadWebmFile source = support::ReadWebm(whole);
    ASSERT_TRUE(source.loaded) << source.error;
    std::vector<std::string> source_blocks = Blocks(source, source.tracks.at(0).number);
    std::vector<Packet> source_packets = AudioPackets(whole);
    // Laced, and read by FFmpeg with a time for every frame.
    ASSERT_GT(source_packets.size(), 150u);
    EXPECT_LT(source_blocks.size(), source_packets.size() / 2);
    EXPECT_EQ(RepeatedTimes(source_packets), 0u);
    for (size_t cut = 0; cut < test.cut_blocks; ++cut) {
      source_packets.resize(source_packets.size() - std::stoul(source_blocks.back().substr(1)));
      source_blocks.pop_back();
    }
    if (test.ends_laced) {
      EXPECT_NE(source_blocks.back().substr(0, 1), "-");
    }

    const std::string joined = dir.File("joined.webm");
    const support::ToolResult result = support::RunTool({support::SamplePath("video.webm"), test.audio, joined});
    ASSERT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(result.out, "");
    const std::vector<Packet> joined_packets = AudioPackets(joined);
    EXPECT_EQ(ComparePackets(source_packets, joined_packets), "");
    EXPECT_EQ(RepeatedTimes(joined_packets), 0u);
    EXPECT_EQ(DecodeWarnings(joined).find("non monotonically increasing dts"), std::string::npos);
    // Same frames, same lacing, block by block.
    const support::ReadWebmFile destination = support::ReadWebm(joined);
    ASSERT_TRUE(destination.loaded) << destination.error;
    EXPECT_EQ(Blocks(destination, 2), source_blocks);
    std::vector<std::string> source_payloads = support::PayloadsOf(source, source.tracks.at(0).number);
    source_payloads.resize(source_packets.size());
    EXPECT_EQ(support::PayloadsOf(destination, 2), source_payloads);
  }
}

}  // namespace
