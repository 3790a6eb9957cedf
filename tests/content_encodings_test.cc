// Tracks whose frames are stored encoded (ContentEncodings). Header
// stripping is undone, so the join holds the real frames; WebM's encryption
// travels whole; everything else fails before the destination is touched,
// instead of giving frames no reader can decode.
#include <gtest/gtest.h>

#include <sstream>

#include "support/join_case.h"
#include "support/require_program.h"

namespace {

using fixture::Element;
using fixture::UInt;

// Joins sources whose track entry carries a ContentEncodings element and checks whether the
// encoding is undone, carried or refused. Small builders nest the element from the inside out,
// EncodingCases pairs each form with its expected outcome, and TrackFile stores the matching
// frames. The main test joins each such source with a plain track of the other kind. It then
// expects either a refusal with no destination, or a result that agrees with the frames put in and
// with what ffprobe and mkvinfo read from the source. The last test does the same for a zlib track
// made by mkvmerge.
enum : uint32_t {
  kContentEncodings = 0x6D80,
  kContentEncoding = 0x6240,
  kOrder = 0x5031,
  kScope = 0x5032,
  kType = 0x5033,
  kCompression = 0x5034,
  kCompAlgo = 0x4254,
  kCompSettings = 0x4255,
  kEncryption = 0x5035,
  kEncAlgo = 0x47E1,
  kEncKeyId = 0x47E2,
  kSignature = 0x47E3,
  kAesSettings = 0x47E7,
  kCipherMode = 0x47E8,
};

// Each full frame of the main test starts with these nine bytes. The same bytes are the settings
// of the header stripping, so a join that undoes it must put exactly them back.
const std::string kStripped = "stripped:";
const std::string kKeyId = "0123456789abcdef";

// Takes one ContentEncoding or several joined end to end; two in a row make the chained case.
std::string Encodings(const std::string& encodings) { return Element(kContentEncodings, encodings); }

// The scope is a set of bits: 1 for the frames, 2 for CodecPrivate, 3 for both. An empty
// compression gives an element that names no algorithm, which a reader has to take as zlib, the
// default.
std::string Compressed(uint64_t scope, const std::string& compression) {
  return Element(kContentEncoding,
                 UInt(kOrder, 0) + UInt(kScope, scope) + UInt(kType, 0) + Element(kCompression, compression));
}

// Algorithm 3 is header stripping, and its settings are the bytes a reader puts before the stored
// data.
std::string HeaderStripping(uint64_t scope) {
  return Compressed(scope, UInt(kCompAlgo, 3) + Element(kCompSettings, kStripped));
}

// Type 1 marks encryption, where Compressed writes 0. The frames in these cases are plain text all
// the same: the test only asks that they arrive unchanged.
std::string Encrypted(const std::string& encryption) {
  return Element(kContentEncoding,
                 UInt(kOrder, 0) + UInt(kScope, 1) + UInt(kType, 1) + Element(kEncryption, encryption));
}

// AES in CTR mode, the one form that is carried. The refused CBC case differs from it only in the
// cipher mode, 2 instead of 1.
std::string WebmEncryption() {
  return Encrypted(UInt(kEncAlgo, 5) + Element(kEncKeyId, kKeyId) + Element(kAesSettings, UInt(kCipherMode, 1)));
}

// The frames of one track: the full ones, and as the source stores them.
struct Frames {
  std::vector<std::vector<std::string>> full;  // per block; more than one frame is a laced block
  std::vector<fixture::Lacing> lacings;        // of the laced blocks, in turn
  // When set, TrackFile cuts the prefix off, and the join has to restore it; the full frames above
  // stay what is expected.
  bool stored_stripped = false;
};

fixture::File TrackFile(fixture::Track track, const Frames& frames) {
  fixture::File file;
  file.tracks = {track};
  file.clusters.push_back(fixture::Cluster{0, {}, false});
  int16_t time = 0;
  size_t laced = 0;
  for (const std::vector<std::string>& block_frames : frames.full) {
    fixture::Block block = fixture::FrameBlock(track.number, time);
    // Only blocks of several frames use up a lacing, so the list needs one entry for each of
    // those; at() throws when it runs short.
    if (block_frames.size() > 1) block.lacing = frames.lacings.at(laced++);
    block.frames.clear();
    // The cut goes by length and does not compare, so with stored_stripped each frame must start
    // with kStripped: "stripped:first" is stored as "first".
    for (const std::string& frame : block_frames)
      block.frames.push_back(frames.stored_stripped ? frame.substr(kStripped.size()) : frame);
    file.clusters[0].blocks.push_back(block);
    time = static_cast<int16_t>(time + 40);
  }
  return file;
}

// Drops the block borders, giving one entry per frame in stored order. The audio cases have blocks
// of 1, 1, 3, 4 and 2 frames, so 11 entries.
std::vector<std::string> Flatten(const Frames& frames) {
  std::vector<std::string> out;
  for (const auto& block : frames.full) out.insert(out.end(), block.begin(), block.end());
  return out;
}

// One line per packet as ffprobe (FFmpeg's demuxer, which undoes header
// stripping itself) reads it: the SHA-256 of its payload. (It gives the
// frames of a laced block after the first no time.)
std::string Packets(const std::string& path, const char* stream) {
  int status = -1;
  // The stream is chosen by kind, such as v:0, because the source has one track and the join two;
  // the same choice then finds the same track in both.
  const std::string out = support::RunProgram({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                               "packet=data_hash", "-show_data_hash", "SHA256", "-of", "csv=p=0", path},
                                              &status);
  EXPECT_EQ(status, 0) << "ffprobe on " << path;
  return out;
}

// The "Content encoding" part of mkvinfo's view of |path|, without tree marks.
std::string ContentEncodingLines(const std::string& path) {
  int status = -1;
  // The section is found by its English title, so the language is fixed, whatever the locale of
  // the machine.
  const std::string info = support::RunProgram({"mkvinfo", "--ui-language", "en_US", path}, &status);
  EXPECT_EQ(status, 0) << info;
  std::string out;
  bool inside = false;
  std::istringstream lines(info);
  for (std::string line; std::getline(lines, line);) {
    // The column of the plus sign is the depth in the tree, and the text starts two characters
    // after it.
    const size_t mark = line.find('+');
    if (mark == std::string::npos) continue;
    const std::string text = line.substr(mark + 2);
    // The section runs from its title to the next line whose mark is at column 3 or less; deeper
    // lines belong to it. The title is tested first, so its own depth does not end the section,
    // and the line that does end it is left out.
    if (text == "Content encodings") {
      inside = true;
    } else if (inside && mark <= 3) {
      inside = false;
    }
    if (inside) out += text + "\n";
  }
  return out;
}

// The rows fill these fields by position, so their order matters. In a row with a message, the
// last two fields are not looked at.
struct EncodingCase {
  const char* name;
  bool video;                  // which source holds the encoded track
  std::string encodings;       // the ContentEncodings element of its entry
  std::string codec_private;   // as stored
  bool stored_stripped;        // the frames are stored without kStripped
  std::string message;         // "" when the join succeeds
  std::string joined_private;  // expected CodecPrivate of the joined track
  bool keeps_encodings;        // the joined track has the source's ContentEncodings
};

std::vector<EncodingCase> EncodingCases() {
  const std::string zlib = " source file track is compressed with zlib, which cannot be undone.";
  const std::string cannot_carry = " source file track is encrypted in a form that cannot be carried.";
  const std::string unreadable = " source file track has ContentEncodings that cannot be read.";
  // The limit of 4096 bytes concerns what is added to every frame: 4097 bytes are refused there,
  // while 5000 bytes for CodecPrivate alone, added once, are accepted. The messages start with the
  // kind of source, so audio and video rows check that the right one is named.
  return {
      {"header stripping of every frame", true, Encodings(HeaderStripping(1)), "", true, "", "", false},
      {"header stripping of laced audio frames and CodecPrivate", false, Encodings(HeaderStripping(3)), "private", true,
       "", kStripped + "private", false},
      {"header stripping of CodecPrivate only", false, Encodings(HeaderStripping(2)), "private", false, "",
       kStripped + "private", false},
      {"WebM encryption, carried whole", true, Encodings(WebmEncryption()), "", false, "", "", true},
      {"zlib, ContentCompAlgo left out as its default", true, Encodings(Compressed(1, "")), "", false,
       "\n Video" + zlib, "", false},
      {"zlib audio", false, Encodings(Compressed(1, UInt(kCompAlgo, 0))), "", false, "\n Audio" + zlib, "", false},
      {"bzlib", true, Encodings(Compressed(1, UInt(kCompAlgo, 1))), "", false,
       "\n Video source file track is compressed with bzlib, which cannot be undone.", "", false},
      {"lzo", true, Encodings(Compressed(1, UInt(kCompAlgo, 2))), "", false,
       "\n Video source file track is compressed with lzo, which cannot be undone.", "", false},
      {"zlib of CodecPrivate only", false, Encodings(Compressed(2, UInt(kCompAlgo, 0))), "private", false,
       "\n Audio" + zlib, "", false},
      {"encryption with a signature", true,
       Encodings(Encrypted(UInt(kEncAlgo, 5) + Element(kEncKeyId, kKeyId) + Element(kSignature, "sig"))), "", false,
       "\n Video" + cannot_carry, "", false},
      // The parser reads no encryption but AES-CTR: it drops these.
      {"DES encryption", false, Encodings(Encrypted(UInt(kEncAlgo, 1) + Element(kEncKeyId, kKeyId))), "", false,
       "\n Audio" + unreadable, "", false},
      {"encryption in CBC mode", true,
       Encodings(
           Encrypted(UInt(kEncAlgo, 5) + Element(kEncKeyId, kKeyId) + Element(kAesSettings, UInt(kCipherMode, 2)))),
       "", false, "\n Video" + unreadable, "", false},
      {"header stripping of more than 4096 bytes", false,
       Encodings(Compressed(1, UInt(kCompAlgo, 3) + Element(kCompSettings, std::string(4097, 'h')))), "", false,
       "\n Audio source file track strips more than 4096 bytes from each frame.", "", false},
      {"header stripping of more than 4096 bytes of CodecPrivate only", false,
       Encodings(Compressed(2, UInt(kCompAlgo, 3) + Element(kCompSettings, std::string(5000, 'h')))), "private", false,
       "", std::string(5000, 'h') + "private", false},
      {"header stripping, then encryption", true, Encodings(HeaderStripping(1) + WebmEncryption()), "", false,
       "\n Video source file track has chained ContentEncodings, which cannot be undone.", "", false},
      {"a ContentEncoding the parser drops (a 9-byte ContentCompAlgo)", true,
       Encodings(Compressed(1, Element(kCompAlgo, std::string(9, '\0')))), "", false, "\n Video" + unreadable, "",
       false},
  };
}

TEST(ContentEncodings, UndoneCarriedOrRefused) {
  REQUIRE_PROGRAM("ffprobe");
  REQUIRE_PROGRAM("mkvinfo");
  for (const EncodingCase& test : EncodingCases()) {
    SCOPED_TRACE(test.name);
    support::TempDir dir;
    Frames frames;
    frames.full = {{kStripped + "first"}, {kStripped + "second"}};
    if (!test.video) {
      // Each lacing of its own: the sizes grow by the stripped bytes.
      frames.full.push_back({kStripped + "laced 1", kStripped + std::string(300, 'x'), kStripped + "laced 3"});
      // Stored, these frames have 4, 200, 1 and 1 bytes; restored, 13, 209, 10 and 10. The sizes
      // written in the lacing must therefore be worked out again and cannot be copied from the
      // source.
      frames.full.push_back({kStripped + "ebml", kStripped + std::string(200, 'e'), kStripped + "z", kStripped + "e"});
      // Fixed lacing needs frames of equal size: 7 bytes each as stored and 16 each once restored.
      frames.full.push_back({kStripped + "fixed 1", kStripped + "fixed 2"});
      frames.lacings = {fixture::Lacing::kXiph, fixture::Lacing::kEbml, fixture::Lacing::kFixed};
    }
    frames.stored_stripped = test.stored_stripped;

    fixture::Track encoded = test.video ? fixture::VideoTrack() : fixture::AudioTrack();
    if (!test.video) encoded.codec_id = "A_PCM/INT/LIT";
    encoded.extra_entry_elements = test.encodings;
    encoded.codec_private = test.codec_private;
    const fixture::File encoded_file = TrackFile(encoded, frames);
    fixture::Track other = test.video ? fixture::AudioTrack() : fixture::VideoTrack();
    if (test.video) other.codec_id = "A_PCM/INT/LIT";
    const fixture::File other_file = fixture::OneTrackFile(other, {0, 40});

    // The video source goes first, whichever of the two is encoded.
    const support::JoinOutcome outcome = test.video ? support::JoinFixtures(dir, encoded_file, other_file)
                                                    : support::JoinFixtures(dir, other_file, encoded_file);
    const std::string encoded_path = test.video ? outcome.video_path : outcome.audio_path;
    if (!test.message.empty()) {
      EXPECT_EQ(outcome.result.out, test.message);
      EXPECT_EQ(outcome.result.exit_status, 1);
      EXPECT_FALSE(support::Exists(outcome.destination_path)) << "the destination was touched";
      // A refused row ends here, as there is no joined file to read.
      continue;
    }
    ASSERT_EQ(outcome.result.exit_status, 0) << outcome.result.out;
    ASSERT_TRUE(outcome.destination.loaded) << outcome.destination.error;
    // The joined file numbers its video track 1 and its audio track 2, whichever source was
    // encoded.
    const long long joined_track = test.video ? 1 : 2;
    // Stripped frames must come out whole and encrypted ones as stored, and both are the full
    // frames of the test. Where only CodecPrivate is stripped, the payloads are compared with
    // those read back from the source.
    EXPECT_EQ(support::PayloadsOf(outcome.destination, joined_track),
              test.stored_stripped || test.keeps_encodings ? Flatten(frames)
                                                           : support::PayloadsOf(support::ReadWebm(encoded_path), 1));
    const support::ReadTrack& track = outcome.destination.tracks[test.video ? 0 : 1];
    // With scope 2 or 3 the stored "private" must come out as "stripped:private".
    EXPECT_EQ(track.codec_private, test.joined_private);
    // FFmpeg reads the join's frames as it reads the source's, decoding
    // them its own way.
    const char* const stream = test.video ? "v:0" : "a:0";
    const std::string source_packets = Packets(encoded_path, stream);
    // Two empty answers would be equal and prove nothing.
    EXPECT_NE(source_packets, "");
    EXPECT_EQ(Packets(outcome.destination_path, stream), source_packets);
    const std::string source_encodings = ContentEncodingLines(encoded_path);
    EXPECT_NE(source_encodings, "");
    // An undone encoding must also vanish from the track entry, or a reader would put the prefix
    // before each frame a second time.
    EXPECT_EQ(ContentEncodingLines(outcome.destination_path), test.keeps_encodings ? source_encodings : "");
  }
}

// A real tool's zlib track: mkvmerge leaves ContentCompAlgo out, as its
// default.
TEST(ContentEncodings, MkvmergeZlibTrackIsRefused) {
  REQUIRE_PROGRAM("ffmpeg");
  REQUIRE_PROGRAM("mkvmerge");
  support::TempDir dir;
  const std::string plain = dir.File("plain.webm");
  const std::string zlib = dir.File("zlib.webm");
  int status = -1;
  // One second of a generated picture, 30 small frames in VP8, so the test needs no sample for its
  // video.
  support::RunProgram(
      {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=128x96:rate=30:duration=1", "-c:v",
       "libvpx", "-deadline", "realtime", "-cpu-used", "8", plain},
      &status);
  ASSERT_EQ(status, 0);
  // Track 0 is the only one in the file; its frames are compressed and otherwise left as ffmpeg
  // wrote them.
  support::RunProgram({"mkvmerge", "-q", "-o", zlib, "--compression", "0:zlib", plain}, &status);
  ASSERT_EQ(status, 0);
  const std::string out = dir.File("joined.webm");
  const support::ToolResult result = support::RunTool({zlib, support::SamplePath("audio.webm"), out});
  EXPECT_EQ(result.out, "\n Video source file track is compressed with zlib, which cannot be undone.");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_FALSE(support::Exists(out));
}

}  // namespace
