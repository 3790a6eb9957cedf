// What a join keeps of its source tracks beyond codec and size: Colour with
// mastering metadata, display size, StereoMode, Projection, AlphaMode with
// each frame's BlockAdditions, Language and LanguageIETF, DefaultDuration,
// the track flags, interlacing, cropping. Read back with mkvinfo (MKVToolNix)
// and decoded with ffmpeg, which share no code with libwebm; and the whole
// TrackEntry as mkvinfo prints it, source against join.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "support/join_case.h"
#include "support/require_program.h"

namespace {

// Line ends are dropped, a final newline adds no empty entry, and empty text gives an empty list.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The tests match mkvinfo's English labels, so the language is fixed here and not left to the
// machine's locale. The two -v flags make it list the blocks and their additions, which the track
// comparisons don't need. A failed run is recorded as a test failure, but the output is still
// returned.
std::string MkvInfo(const std::string& path, bool with_blocks = false) {
  int status = -1;
  std::vector<std::string> argv = {"mkvinfo", "--ui-language", "en_US"};
  if (with_blocks) argv.insert(argv.end(), {"-v", "-v"});
  argv.push_back(path);
  const std::string info = support::RunProgram(argv, &status);
  EXPECT_EQ(status, 0) << info;
  return info;
}

// What mkvinfo prints of the first track of |type| ("video", "audio"), only
// the lines that hold one of |keys|, without their tree marks, sorted: the
// muxer may write the children of an element in another order.
std::vector<std::string> TrackLines(const std::string& path, const std::string& type,
                                    const std::vector<std::string>& keys) {
  // One list of lines per track entry, in file order.
  std::vector<std::vector<std::string>> tracks;
  for (const std::string& line : Lines(MkvInfo(path))) {
    if (line == "| + Track") {
      // The number of spaces after the bar shows the depth. "| + Track" opens an entry, deeper
      // lines belong to it, and a line such as "|+ Cluster" lies outside Tracks and ends the scan.
      tracks.emplace_back();
    } else if (!tracks.empty() && line.rfind("|  ", 0) == 0) {
      // Cuts everything up to the plus sign and the space after it, so "|   + Pixel width: 64"
      // becomes "Pixel width: 64". Children of the Video or Audio element thus land in the same
      // flat list as those of the entry itself.
      tracks.back().push_back(line.substr(line.find('+') + 2));
    } else if (!tracks.empty() && line.rfind("| ", 0) != 0) {
      break;  // past the Tracks element
    }
  }
  for (const std::vector<std::string>& track : tracks) {
    // The whole line must match here, unlike the keys below, which match anywhere in a line. If no
    // track has the type, the result is an empty list.
    if (std::find(track.begin(), track.end(), "Track type: " + type) == track.end()) continue;
    std::vector<std::string> kept;
    for (const std::string& line : track) {
      for (const std::string& key : keys) {
        if (line.find(key) != std::string::npos) {
          kept.push_back(line);
          // A line that holds two of the keys is kept once. An empty key is found in any line,
          // which is how a caller asks for the whole entry.
          break;
        }
      }
    }
    std::sort(kept.begin(), kept.end());
    return kept;
  }
  return {};
}

// Runs without standard input, so ffmpeg can't wait for an answer, and with -y, so an existing
// output file is replaced. The result says whether it exited with 0.
bool Ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  int status = -1;
  support::RunProgram(argv, &status);
  return status == 0;
}

// Input arguments for one second at 30 frames per second, so 30 frames of 33333333 ns, the default
// duration a row below expects. Encoder options and the output path are appended after them.
const std::vector<std::string> kTestVideo = {"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=30:duration=1"};

// Every property that is carried: a track without any of them must get none.
const std::vector<std::string> kAllKeys = {
    "Display",          "Colo",     "colo", "light",      "Stereo",      "rojection", "Language",     "AlphaMode",
    "block additional", "duration", "flag", "Interlaced", "Field order", "crop",      "Aspect ratio", "Codec name",
    "Output sampling"};

// Writes a three-frame video whose extra elements go in as raw bytes: |video_elements| inside the
// Video element, |entry_elements| directly in the TrackEntry. An element passed in the wrong one
// ends up under the wrong parent. The file name is fixed, so a second call with the same directory
// replaces the first file.
std::string BuiltVideo(const support::TempDir& dir, const std::string& video_elements,
                       const std::string& entry_elements = "") {
  fixture::Track track = fixture::VideoTrack();
  track.extra_video_elements = video_elements;
  track.extra_entry_elements = entry_elements;
  const std::string path = dir.File("built.webm");
  support::WriteBytes(path, fixture::Build(fixture::OneTrackFile(track, {0, 33, 66})));
  return path;
}

// The audio counterpart, with |audio_elements| inside the Audio element and frames 20 ms apart.
// Its own file name lets it share a directory with a built video.
std::string BuiltAudio(const support::TempDir& dir, const std::string& audio_elements,
                       const std::string& entry_elements = "") {
  fixture::Track track = fixture::AudioTrack();
  track.extra_audio_elements = audio_elements;
  track.extra_entry_elements = entry_elements;
  const std::string path = dir.File("built-audio.webm");
  support::WriteBytes(path, fixture::Build(fixture::OneTrackFile(track, {0, 20, 40})));
  return path;
}

// Returns an empty path when the encoder fails, which Mkvmerge passes on and the test reports as a
// source that was not made.
std::string FfmpegVp8(const support::TempDir& dir) {
  const std::string path = dir.File("ffmpeg-vp8.webm");
  std::vector<std::string> args = kTestVideo;
  args.insert(args.end(), {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", path});
  return Ffmpeg(args) ? path : "";
}

// One second of a sine tone; fails with an empty path like FfmpegVp8.
std::string FfmpegOpus(const support::TempDir& dir) {
  const std::string path = dir.File("ffmpeg-opus.webm");
  return Ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libopus", path}) ? path : "";
}

// mkvmerge's remux of |source| with |options| for its track 0.
std::string Mkvmerge(const support::TempDir& dir, const std::string& source, const std::vector<std::string>& options) {
  // An earlier failure is passed along, so mkvmerge is not started without an input.
  if (source.empty()) return "";
  const std::string path = dir.File("mkvmerge.webm");
  std::vector<std::string> argv = {"mkvmerge", "-q", "-o", path};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(source);
  int status = -1;
  support::RunProgram(argv, &status);
  // mkvmerge exits with 1 when it only has warnings; that counts as a failure here too.
  return status == 0 ? path : "";
}

// Interlacing, aspect-ratio type, cropping, colour space, a disabled track
// and a codec name: what no tool here writes.
std::string EveryOtherVideoElement(const support::TempDir& dir) {
  using fixture::UInt;
  // The first sum goes into the Video element, the second into the TrackEntry. The four crop
  // values differ (2, 4, 6 and 8), so a join that mixed up two sides would print different lines.
  return BuiltVideo(dir,
                    UInt(0x9A, 1) + UInt(0x9D, 9) + UInt(0x54B3, 2) + UInt(0x54AA, 2) + UInt(0x54BB, 4) +
                        UInt(0x54CC, 6) + UInt(0x54DD, 8) + fixture::Element(0x2EB524, "I420"),
                    UInt(0xB9, 0) + UInt(0x9C, 1) + fixture::Element(0x258688, "On2 VP8") + UInt(0x23E383, 33333333));
}

// A Colour element with the mastering metadata nested inside it, as Matroska requires. The row
// that uses it looks at values from both levels.
std::string HdrColour() {
  using fixture::Float;
  using fixture::UInt;
  // These fractions are sums of powers of two, such as 0.3125 = 1/4 + 1/16, so they are exact in
  // binary floating point and can be compared as printed text without rounding.
  const std::string mastering = Float(0x55D1, 0.75) + Float(0x55D2, 0.25) + Float(0x55D3, 0.125) +
                                Float(0x55D4, 0.875) + Float(0x55D5, 0.125) + Float(0x55D6, 0.0625) +
                                Float(0x55D7, 0.3125) + Float(0x55D8, 0.3125) + Float(0x55D9, 1000) +
                                Float(0x55DA, 0.0625);
  return fixture::Element(0x55B0, UInt(0x55B1, 9) + UInt(0x55B2, 10) + UInt(0x55B7, 1) + UInt(0x55B8, 2) +
                                      UInt(0x55B9, 1) + UInt(0x55BA, 16) + UInt(0x55BB, 9) + UInt(0x55BC, 1000) +
                                      UInt(0x55BD, 400) + fixture::Element(0x55D0, mastering));
}

// The private data is 20 bytes long and the three angles are 90, -10 and 0.5: a negative and a
// fractional value, so a lost sign or a rounding to whole degrees would show.
std::string Projection() {
  using fixture::Float;
  return fixture::Element(0x7670, fixture::UInt(0x7671, 1) + fixture::Element(0x7672, std::string(20, '\x07')) +
                                      Float(0x7673, 90.0) + Float(0x7674, -10.0) + Float(0x7675, 0.5));
}

// One row of the table. The source is made in a fresh directory and joined with a sample of the
// other type; then the lines picked by |keys| are compared between source and join. |must_show| is
// checked against the source alone.
struct PropertyCase {
  const char* name;
  const char* track_type;                                           // which source it is: "video" or "audio"
  std::function<std::string(const support::TempDir&)> make_source;  // "" when it cannot be made
  std::vector<std::string> keys;
  std::vector<std::string> must_show;  // in some line of the source's, so that the row proves something
};

// Keys are parts of mkvinfo's labels, some cut short to match either case: "rojection" finds both
// "Projection type" and a label with a lower-case p. The alpha test below takes its source from
// this table by index 2, so a row added or moved above "VP8 with alpha from ffmpeg" must change
// that index too.
std::vector<PropertyCase> PropertyCases() {
  return {
      {"10-bit HDR VP9 from ffmpeg",
       "video",
       [](const support::TempDir& dir) {
         const std::string path = dir.File("hdr.webm");
         std::vector<std::string> args = kTestVideo;
         // The colour options reach the file as the code numbers that mkvinfo prints: bt2020
         // primaries as 9, smpte2084 transfer as 16, bt2020nc matrix as 9.
         args.insert(args.end(), {"-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020",
                                  "-color_trc", "smpte2084", "-colorspace", "bt2020nc", "-color_range", "tv",
                                  "-deadline", "realtime", "-cpu-used", "8", "-b:v", "200k", path});
         return Ffmpeg(args) ? path : "";
       },
       {"Colo"},
       {"Color transfer: 16", "Color primaries: 9", "Color matrix coefficients: 9"}},
      {"VP8 shown at 16:9 from ffmpeg",
       "video",
       [](const support::TempDir& dir) {
         const std::string path = dir.File("aspect.webm");
         // 640x480 shown at 16:9 keeps its height and is widened: 480 * 16 / 9 = 853.3, stored as
         // 853. The display width therefore differs from the pixel width, and a join that dropped
         // it would show 640.
         Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=30:duration=1", "-c:v", "libvpx", "-aspect", "16:9",
                 "-deadline", "realtime", "-cpu-used", "8", path});
         return path;
       },
       {"Display"},
       {"Display width: 853", "Display height: 480"}},
      {"VP8 with alpha from ffmpeg",
       "video",
       [](const support::TempDir& dir) {
         const std::string path = dir.File("alpha.webm");
         // The geq filter makes the left 64 of 128 columns fully transparent and the rest opaque,
         // so the alpha plane is not uniform. Alternate reference frames are turned off because
         // ffmpeg's libvpx encoder does not accept them together with transparency.
         Ffmpeg({"-f", "lavfi", "-i",
                 "testsrc2=size=128x96:rate=30:duration=1,format=yuva420p,geq=lum='lum(X,Y)':a='if(lt(X,64),0,255)'",
                 "-c:v", "libvpx", "-pix_fmt", "yuva420p", "-auto-alt-ref", "0", "-deadline", "realtime", "-cpu-used",
                 "8", path});
         return path;
       },
       {"AlphaMode"},
       {"VideoAlphaMode"}},
      {"Opus tagged jpn from ffmpeg",
       "audio",
       [](const support::TempDir& dir) {
         const std::string path = dir.File("jpn.webm");
         // The language is set on the first audio stream, not on the file, since it is a property
         // of the track.
         Ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libopus", "-metadata:s:a:0", "language=jpn", path});
         return path;
       },
       {"Language"},
       {"Language: jpn"}},
      {"Colour with mastering metadata, built",
       "video",
       [](const support::TempDir& dir) { return BuiltVideo(dir, HdrColour()); },
       {"Colo", "colo", "luminance", "light"},
       {"Maximum content light: 1000", "Red color coordinate x: 0.75", "Minimum luminance: 0.0625"}},
      {"display size as an aspect ratio, built",
       "video",
       [](const support::TempDir& dir) {
         // With unit 3 the sizes 16 and 9 are a ratio, not pixels. If the unit were lost, the same
         // numbers would mean a display of 16 by 9 pixels.
         return BuiltVideo(dir, fixture::UInt(0x54B0, 16) + fixture::UInt(0x54BA, 9) + fixture::UInt(0x54B2, 3));
       },
       {"Display"},
       {"Display unit: 3 (aspect ratio)", "Display width: 16"}},
      {"StereoMode the muxer had no name for, and a 360° Projection, built",
       "video",
       [](const support::TempDir& dir) { return BuiltVideo(dir, fixture::UInt(0x53B8, 5) + Projection()); },
       {"Stereo", "rojection"},
       {"Stereo mode: 5 (checkerboard (left first))", "Projection type: 1 (equirectangular)",
        "Projection's yaw rotation: 90", "Projection's pitch rotation: -10"}},
      {"video Language and MaxBlockAdditionID, built",
       "video",
       [](const support::TempDir& dir) {
         // Both elements are children of the TrackEntry, so the Video element gets nothing extra.
         return BuiltVideo(dir, "", fixture::Element(0x22B59C, "fra") + fixture::UInt(0x55EE, 1));
       },
       {"Language", "Maximum block additional ID"},
       {"Language: fra", "Maximum block additional ID: 1"}},
      {"VP8 from ffmpeg: frame duration, not default, not laced, progressive",
       "video",
       FfmpegVp8,
       {"duration", "Default track", "Lacing", "Interlaced"},
       {"Default duration: 00:00:00.033333333", "\"Default track\" flag: 0", "\"Lacing\" flag: 0", "Interlaced: 2"}},
      {"VP8 from mkvmerge: pt-BR, not default, forced, top field first",
       "video",
       [](const support::TempDir& dir) {
         // The leading "0:" in each option is mkvmerge's track ID. From the one --language value
         // mkvmerge writes two elements, pt-BR in the IETF form and por in the older three-letter
         // form, and the row expects both to survive.
         return Mkvmerge(dir, FfmpegVp8(dir),
                         {"--language", "0:pt-BR", "--default-track-flag", "0:0", "--forced-display-flag", "0:1",
                          "--field-order", "0:1"});
       },
       {"Language", "Default track", "Forced", "Field order", "Display"},
       {"Language (IETF BCP 47): pt-BR", "Language: por", "\"Default track\" flag: 0", "\"Forced display\" flag: 1",
        "Field order: 1", "Display width: 128"}},
      {"Opus from mkvmerge: pt-BR, not default",
       "audio",
       [](const support::TempDir& dir) {
         return Mkvmerge(dir, FfmpegOpus(dir), {"--language", "0:pt-BR", "--default-track-flag", "0:0"});
       },
       {"Language", "Default track"},
       {"Language (IETF BCP 47): pt-BR", "\"Default track\" flag: 0"}},
      {"interlacing, aspect-ratio type, cropping, colour space, disabled, codec name, built",
       "video",
       EveryOtherVideoElement,
       {"Interlaced", "Field order", "Aspect ratio", "crop", "Color space", "Enabled", "Lacing", "Codec name",
        "duration"},
       {"Interlaced: 1", "Field order: 9", "Aspect ratio type: 2", "Pixel crop bottom: 2", "Pixel crop right: 8",
        "Color space: length 4", "\"Enabled\" flag: 0", "\"Lacing\" flag: 1", "Codec name: On2 VP8",
        "Default duration: 00:00:00.033333333"}},
      {"audio OutputSamplingFrequency, frame duration, forced, built",
       "audio",
       [](const support::TempDir& dir) {
         // The output frequency belongs in the Audio element, the forced flag and the duration in
         // the TrackEntry. 20000000 ns is the 20 ms between the frames that BuiltAudio writes.
         return BuiltAudio(dir, fixture::Float(0x78B5, 48000.0),
                           fixture::UInt(0x55AA, 1) + fixture::UInt(0x23E383, 20000000));
       },
       {"Output sampling", "duration", "Forced"},
       {"Output sampling frequency: 48000", "Default duration: 00:00:00.020000000", "\"Forced display\" flag: 1"}},
      {"none of them: none is written",
       "video",
       [](const support::TempDir& dir) { return BuiltVideo(dir, ""); },
       kAllKeys,
       {}},
  };
}

// Each row's properties, and the whole TrackEntry as mkvinfo prints it, are
// the source's: every line but those the join sets itself (its own track
// number and UID, Channels where the source leaves it to its default).
TEST(TrackProperties, CarriedAsTheSourceHasThem) {
  // mkvinfo reads the results; mkvmerge and ffmpeg are needed to make some of the sources.
  REQUIRE_PROGRAM("mkvinfo");
  REQUIRE_PROGRAM("mkvmerge");
  REQUIRE_PROGRAM("ffmpeg");
  // Beginnings of the lines whose values the join chooses; they are left out of the whole-entry
  // comparison.
  const std::vector<std::string> set_by_the_join = {"Track number:", "Track UID:"};
  for (const PropertyCase& test : PropertyCases()) {
    SCOPED_TRACE(test.name);
    support::TempDir dir;
    const std::string source = test.make_source(dir);
    // Several rows return their path without looking at ffmpeg's result, so the file itself is
    // checked. A failure here ends the test, and the rows after it are not run.
    ASSERT_TRUE(support::Exists(source)) << "the source was not made";
    const bool is_video = std::string(test.track_type) == "video";
    const std::string out = dir.File("joined.webm");
    // The tool takes video, audio and output in that order. The row's source fills the place of
    // its own type and a sample file the other.
    const support::ToolResult result = is_video ? support::RunTool({source, support::SamplePath("audio.webm"), out})
                                                : support::RunTool({support::SamplePath("video.webm"), source, out});
    ASSERT_EQ(result.exit_status, 0) << result.out;
    const std::vector<std::string> from_source = TrackLines(source, test.track_type, test.keys);
    // Guards against a comparison that passes because both sides lack the property, for instance
    // when a tool stops writing it or mkvinfo changes a label.
    for (const std::string& shown : test.must_show) {
      EXPECT_TRUE(std::any_of(from_source.begin(), from_source.end(),
                              [&](const std::string& line) { return line.find(shown) != std::string::npos; }))
          << "the source does not show '" << shown << "'";
    }
    // Works in both directions: a property lost in the join and one added by it both fail. In the
    // last row, which has no |must_show|, the point is that nothing is added.
    EXPECT_EQ(TrackLines(out, test.track_type, test.keys), from_source);

    // The empty key selects all lines of the entry; those that begin with one of the
    // set_by_the_join texts are then dropped.
    const auto entry = [&](const std::string& path) {
      std::vector<std::string> lines;
      for (const std::string& line : TrackLines(path, test.track_type, {""})) {
        if (std::none_of(set_by_the_join.begin(), set_by_the_join.end(),
                         [&](const std::string& key) { return line.rfind(key, 0) == 0; }))
          lines.push_back(line);
      }
      return lines;
    };
    const std::vector<std::string> whole_source = entry(source);
    // Two empty or nearly empty lists would be equal too, so the source must show at least a few
    // lines.
    EXPECT_GE(whole_source.size(), 4u);
    // The muxer always writes Channels: where the source leaves it out, the
    // join states its default.
    std::vector<std::string> whole_join = entry(out);
    // The line is taken out of the join when the source does not have it. A source with "Channels:
    // 2" joined as "Channels: 1" still fails, because its own line then has no counterpart.
    if (std::find(whole_source.begin(), whole_source.end(), "Channels: 1") == whole_source.end())
      whole_join.erase(std::remove(whole_join.begin(), whole_join.end(), "Channels: 1"), whole_join.end());
    EXPECT_EQ(whole_join, whole_source);
  }
}

// Alpha lives in each frame's BlockAdditions: every decoded frame of the
// join, alpha plane included, must equal the source's.
TEST(TrackProperties, AlphaFramesDecodeAsInTheSource) {
  REQUIRE_PROGRAM("mkvinfo");
  REQUIRE_PROGRAM("ffmpeg");
  support::TempDir dir;
  // Index 2 is the row "VP8 with alpha from ffmpeg".
  const std::string source = PropertyCases()[2].make_source(dir);
  const std::string out = dir.File("joined.webm");
  ASSERT_EQ(support::RunTool({source, support::SamplePath("audio.webm"), out}).exit_status, 0);

  // The decoder is named before -i, so it applies to the input: libvpx decodes the alpha data
  // along with the picture, and the yuva420p output keeps that plane in the digest. framemd5
  // prints a line per frame with its timestamps, so a shifted frame shows as well as a changed
  // one.
  const auto frame_digests = [](const std::string& path) {
    int status = -1;
    const std::string digests = support::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-c:v", "libvpx", "-i", path,
                                                     "-map", "0:v:0", "-pix_fmt", "yuva420p", "-f", "framemd5", "-"},
                                                    &status);
    EXPECT_EQ(status, 0);
    return digests;
  };
  const std::string source_digests = frame_digests(source);
  // One second at 30 frames per second gives 30 frame lines. The header lines are counted too, so
  // this is a lower bound, enough to rule out an empty output on both sides.
  EXPECT_GE(std::count(source_digests.begin(), source_digests.end(), '\n'), 30);
  EXPECT_EQ(frame_digests(out), source_digests);

  const auto additions = [](const std::string& info) {
    size_t count = 0;
    // The comparison adds 1 for a matching line and 0 for any other.
    for (const std::string& line : Lines(info)) count += line.find("+ Block additional:") != std::string::npos;
    return count;
  };
  const size_t in_source = additions(MkvInfo(source, true));
  // At least one addition per frame in the source, so the equality below can't hold as 0 == 0.
  EXPECT_GE(in_source, 30u);
  EXPECT_EQ(additions(MkvInfo(out, true)), in_source);
}

}  // namespace

namespace {

// A block's additions belong to the block: a laced block group keeps them,
// once, beside its frames.
TEST(TrackProperties, LacedBlockAdditionsStayWithTheirBlock) {
  REQUIRE_PROGRAM("mkvinfo");
  // All three times are below the default cluster length of 1000 ms, so the blocks are all in
  // clusters[0].
  fixture::File audio = fixture::OneTrackFile(fixture::AudioTrack(), {0, 20, 40});
  for (auto& block : audio.clusters[0].blocks) {
    // The frames are 5, 12 and 17 bytes long. Blocks use Xiph lacing by default, which allows
    // different sizes; fixed-size lacing would not.
    block.frames = {"first", "second frame", "third frame of it"};
    block.block_additional = "the block's addition";
  }
  // The middle block goes without an addition, so one that moved to a neighbouring block or was
  // copied to all of them would change the list at the end.
  audio.clusters[0].blocks[1].block_additional.clear();
  support::TempDir dir;
  const support::JoinOutcome outcome =
      support::JoinFixtures(dir, fixture::OneTrackFile(fixture::VideoTrack(), {0}), audio);
  ASSERT_EQ(outcome.result.exit_status, 0) << outcome.result.out;
  ASSERT_TRUE(outcome.destination.loaded) << outcome.destination.error;
  // Three blocks of three frames; the audio is track 2 in the joined file.
  EXPECT_EQ(support::PayloadsOf(outcome.destination, 2).size(), 9u);

  // mkvinfo shows each block with its frame count, then the additions of
  // its block group.
  std::vector<std::string> blocks;
  for (const std::string& line : Lines(MkvInfo(outcome.destination_path, true))) {
    const size_t track = line.find("track number 2, ");
    // The searched text is 16 characters long, and what follows it up to the next comma is kept:
    // "track number 2, 3 frame(s), ..." gives "3 frame(s)".
    if (track != std::string::npos) blocks.push_back(line.substr(track + 16, line.find(',', track + 16) - track - 16));
    // An addition is credited to the latest audio block listed, so a block line has to come first.
    // The video blocks of this test have no additions that could be miscounted.
    if (line.find("+ Block additional:") != std::string::npos) {
      // "the block's addition" is 20 bytes, so a shortened or doubled payload fails here.
      EXPECT_NE(line.find("length 20,"), std::string::npos) << line;
      blocks.back() += " and its addition";
    }
  }
  // An addition repeated for each frame of a block would append its text more than once and fail
  // the comparison.
  EXPECT_EQ(blocks,
            (std::vector<std::string>{"3 frame(s) and its addition", "3 frame(s)", "3 frame(s) and its addition"}));
}

}  // namespace
