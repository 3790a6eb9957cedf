// Opening the sources: every way a source can be unusable gets the message
// of the step that fails, status 1, and leaves the source untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/join_case.h"

namespace {

// The place a file takes on the tool's command line. Failures are tried in both places, because
// the messages name the role.
enum class Role { kVideo, kAudio };

std::string RoleWord(Role role) { return role == Role::kVideo ? "Video" : "Audio"; }

// The messages of the parse, create and load steps name the role but not the path, and have no
// newline at the end. The one for opening is the reverse: it names the path, not the role, and
// ends with a newline. The tests compare the whole output, so these details count.
std::string ParseFailure(Role role) { return "\n " + RoleWord(role) + " source file EBMLHeader::Parse() failed."; }
std::string CreateFailure(Role role) {
  return "\n " + RoleWord(role) + " source file Segment::CreateInstance() failed.";
}
std::string LoadFailure(Role role) { return "\n " + RoleWord(role) + " source file Segment::Load() failed."; }
std::string OpenFailure(const std::string& path) { return "\n " + path + " is invalid or error while opening.\n"; }

// Runs the tool with |bad| in |role| and a good sample in the other role.
support::ToolResult RunWithSource(Role role, const std::string& bad, const std::string& destination) {
  // Only one of the two arguments is bad, so a failure can be put down to the role under test.
  const std::string video = role == Role::kVideo ? bad : support::SamplePath("video.webm");
  const std::string audio = role == Role::kAudio ? bad : support::SamplePath("audio.webm");
  return support::RunTool({video, audio, destination});
}

std::string SampleFor(Role role) { return support::SamplePath(role == Role::kVideo ? "video.webm" : "audio.webm"); }

// One row of the table. Both members are plain function pointers, so the lambdas that fill them
// cannot capture anything; what they need comes in as arguments.
struct BadSource {
  const char* name;
  // Makes the bad file in |dir| and returns its path.
  std::string (*make)(const support::TempDir& dir, Role role);
  // The message expected, given the role and the path.
  std::string (*message)(Role role, const std::string& path);
};

// The rows follow the tool's steps: the first four fail at opening, the next two at parsing the
// header, and the last one at loading. /dev/zero can be opened and read without end, so it has to
// be refused for what it is and not for a failing read.
std::vector<BadSource> BadSources() {
  return {
      {"missing path", [](const support::TempDir& dir, Role) { return dir.File("missing.webm"); },
       [](Role, const std::string& path) { return OpenFailure(path); }},
      {"a directory",
       [](const support::TempDir& dir, Role) {
         ::mkdir(dir.File("folder").c_str(), 0755);
         return dir.File("folder");
       },
       [](Role, const std::string& path) { return OpenFailure(path); }},
      {"a FIFO with no writer",
       [](const support::TempDir& dir, Role) {
         ::mkfifo(dir.File("fifo").c_str(), 0644);
         // A plain blocking open of a FIFO for reading waits until a writer turns up. The tool has
         // to report the failure instead of hanging.
         return dir.File("fifo");
       },
       [](Role, const std::string& path) { return OpenFailure(path); }},
      {"a device", [](const support::TempDir&, Role) { return std::string("/dev/zero"); },
       [](Role, const std::string& path) { return OpenFailure(path); }},
      {"an empty file",
       [](const support::TempDir& dir, Role) {
         // An empty file can be opened like any other, so the failure moves on to the parsing
         // step.
         support::WriteBytes(dir.File("empty.webm"), "");
         return dir.File("empty.webm");
       },
       [](Role role, const std::string&) { return ParseFailure(role); }},
      {"a text file",
       [](const support::TempDir& dir, Role) {
         support::WriteBytes(dir.File("notes.txt"), "These are not the bytes you are looking for.\n");
         return dir.File("notes.txt");
       },
       [](Role role, const std::string&) { return ParseFailure(role); }},
      {"Tracks claiming a size beyond the end of the file",
       [](const support::TempDir& dir, Role) {
         // A well-formed file up to the size changed below, so that the header still parses and
         // the failure falls in the load.
         fixture::File file = fixture::OneTrackFile(fixture::VideoTrack(), {0});
         std::string bytes = fixture::Build(file);
         // The Tracks element's one-byte size: point it far past the end.
         const size_t tracks = bytes.find("\x16\x54\xAE\x6B");
         // In EBML a first size byte of 0x01 announces a size of eight bytes, the remaining seven
         // holding the value.
         bytes[tracks + 4] = '\x01';
         // These seven bytes make 0x100000, a claim of 1048576 bytes. The length is passed
         // explicitly because the literal starts with zero bytes and would otherwise be taken as
         // empty.
         bytes.insert(tracks + 5, std::string("\x00\x00\x00\x00\x10\x00\x00", 7));
         support::WriteBytes(dir.File("oversized.webm"), bytes);
         return dir.File("oversized.webm");
       },
       [](Role role, const std::string&) { return LoadFailure(role); }},
  };
}

TEST(SourceOpening, UnusableSourcesGetTheirStepsMessageInEitherRole) {
  for (const Role role : {Role::kVideo, Role::kAudio}) {
    for (const BadSource& bad : BadSources()) {
      SCOPED_TRACE(RoleWord(role) + " source: " + bad.name);
      support::TempDir dir;
      const std::string path = bad.make(dir, role);
      // A missing path has nothing to compare, and reading /dev/zero would not come to an end, so
      // neither is read. rfind with position 0 matches only at the start of the path. The
      // directory and the FIFO do pass this test, which is why the read below is the one limited
      // to regular files.
      const bool is_file = support::Exists(path) && path.rfind("/dev/", 0) != 0;
      const std::string before = is_file ? support::ReadBytesIfRegular(path) : "";
      const support::ToolResult result = RunWithSource(role, path, dir.File("out.webm"));
      EXPECT_EQ(result.exit_status, 1);
      // The whole output is compared, so a second message after the right one would fail too.
      EXPECT_EQ(result.out, bad.message(role, path));
      // No source failure creates the destination.
      EXPECT_FALSE(support::Exists(dir.File("out.webm")));
      if (is_file) {
        EXPECT_EQ(support::ReadBytesIfRegular(path), before);
      }
    }
  }
}

TEST(SourceOpening, VideoFailureComesFirstAndAloneWhenBothFail) {
  support::TempDir dir;
  support::WriteBytes(dir.File("text"), "plain text");
  const std::vector<std::vector<std::string>> cases = {
      {dir.File("missing-video"), dir.File("missing-audio")},
      {dir.File("text"), dir.File("text")},
      {dir.File("missing-video"), dir.File("text")},
  };
  // Matched with the cases by index. When both sources are bad, only the video's message may
  // appear, whether the two fail at the same step, as in the first two cases, or at different
  // ones, as in the third.
  const std::vector<std::string> expected = {OpenFailure(dir.File("missing-video")), ParseFailure(Role::kVideo),
                                             OpenFailure(dir.File("missing-video"))};
  for (size_t i = 0; i < cases.size(); ++i) {
    const support::ToolResult result = support::RunTool({cases[i][0], cases[i][1], dir.File("out.webm")});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, expected[i]);
  }
  // A good video source with a missing audio source: the audio's message.
  const support::ToolResult audio_missing =
      support::RunTool({support::SamplePath("video.webm"), dir.File("missing-audio"), dir.File("out.webm")});
  // The counterpart to the cases above: with a good video the audio's failure is reported, so its
  // absence there is due to the order and not to a missing check.
  EXPECT_EQ(audio_missing.out, OpenFailure(dir.File("missing-audio")));
}

TEST(SourceOpening, SameFileAsBothSourcesWorks) {
  support::TempDir dir;
  const std::string both = support::SamplePath("video.webm");
  const support::ToolResult result = support::RunTool({both, both, dir.File("out.webm")});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  const support::ReadWebmFile joined = support::ReadWebm(dir.File("out.webm"));
  ASSERT_TRUE(joined.loaded);
  // The file gives its video track when taken as the video source and adds nothing when taken as
  // the audio source, so the result has a single track, numbered 1.
  ASSERT_EQ(joined.tracks.size(), 1u);
  EXPECT_EQ(joined.tracks[0].number, 1);
}

TEST(SourceOpening, GarbageAfterTheSegmentIsIgnored) {
  for (const Role role : {Role::kVideo, Role::kAudio}) {
    SCOPED_TRACE(RoleWord(role));
    support::TempDir dir;
    const std::string source = dir.File("padded.webm");
    support::WriteBytes(source, support::ReadBytes(SampleFor(role)) + std::string(5000, '\x5A'));
    const support::ToolResult result = RunWithSource(role, source, dir.File("out.webm"));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    // The clean join gets a directory of its own, so both outputs can bear the same name.
    support::TempDir clean;
    ASSERT_EQ(RunWithSource(role, SampleFor(role), clean.File("out.webm")).exit_status, 0);
    // Byte equality asks for more than a good exit status: the padding may not change sizes, times
    // or anything else in the output.
    EXPECT_EQ(support::ReadBytes(dir.File("out.webm")), support::ReadBytes(clean.File("out.webm")));
  }
}

// A source cut short: where the cut falls decides the failing step. A cut
// among the clusters still loads, and every frame that lies whole before the
// cut is copied, those of the cut cluster included.
TEST(SourceOpening, TruncatedSourcesFailAtTheirStepOrKeepTheCompleteFrames) {
  for (const Role role : {Role::kVideo, Role::kAudio}) {
    const std::string sample = SampleFor(role);
    const std::string bytes = support::ReadBytes(sample);
    // The offsets and frames that decide what to expect come from the uncut sample, read once per
    // role.
    const support::ReadWebmFile whole = support::ReadWebm(sample);
    ASSERT_TRUE(whole.loaded);
    const long long size = static_cast<long long>(bytes.size());
    const long long segment = whole.segment_start;
    const long long payload = whole.segment_payload_start;
    const long long cluster = whole.first_cluster_start;
    // The cuts below need some room between the start of the segment's content and the first
    // cluster.
    ASSERT_GT(cluster, payload);
    // The cuts are numbers of bytes kept, grouped by region: three end before the segment, two
    // inside its header, three between the header and the first cluster, and the rest after the
    // cluster's start. A cut of segment - 1 even loses the last byte before the segment, and
    // payload - 1 lacks just one byte of its header.
    const std::vector<long long> cuts = {
        1,           10,          segment - 1,    segment + 2, payload - 1, payload + 5,  (payload + cluster) / 2,
        cluster - 1, cluster + 3, cluster + 1000, size / 4,    size / 2,    size * 3 / 4, size - 5000,
        size - 100,  size - 1};
    for (const long long cut : cuts) {
      SCOPED_TRACE(RoleWord(role) + " source cut at " + std::to_string(cut) + " of " + std::to_string(size));
      support::TempDir dir;
      const std::string path = dir.File("cut.webm");
      const std::string kept = bytes.substr(0, static_cast<size_t>(cut));
      support::WriteBytes(path, kept);
      const support::ToolResult result = RunWithSource(role, path, dir.File("out.webm"));
      EXPECT_EQ(support::ReadBytes(path), kept);
      // A cut equal to one of these offsets keeps nothing of the element that starts there, so the
      // comparisons are strict and each region begins at its own offset.
      if (cut < segment) {
        EXPECT_EQ(result.out, ParseFailure(role));
      } else if (cut < payload) {
        EXPECT_EQ(result.out, CreateFailure(role));
      } else if (cut < cluster) {
        EXPECT_EQ(result.out, LoadFailure(role));
      }
      if (cut < cluster) {
        EXPECT_EQ(result.exit_status, 1);
        continue;
      }
      // Past the first cluster's start two outcomes are accepted, as with cluster + 3, which ends
      // within the cluster's four-byte ID: a load failure with its exact message, or a join that
      // is then checked frame by frame.
      if (result.exit_status != 0) {
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, LoadFailure(role));
        continue;
      }
      EXPECT_EQ(result.out, "");
      const support::ReadWebmFile joined = support::ReadWebm(dir.File("out.webm"));
      ASSERT_TRUE(joined.loaded) << joined.error;
      // In the joined file the video is track 1 and the audio track 2, whatever number the source
      // used.
      const long long copied_track = role == Role::kVideo ? 1 : 2;
      std::vector<std::string> expected;
      for (const support::ReadFrame& frame : whole.frames) {
        // A frame counts when its last byte is kept: one of 100 bytes at position 900 is expected
        // for a cut at 1000, but not for one at 999.
        if (frame.position + static_cast<long long>(frame.bytes.size()) <= cut) expected.push_back(frame.bytes);
      }
      const std::vector<std::string> copied = support::PayloadsOf(joined, copied_track);
      // The counts are compared apart so that a failure prints two numbers; the payloads go
      // through EXPECT_TRUE, which does not print their binary content.
      EXPECT_EQ(copied.size(), expected.size());
      EXPECT_TRUE(copied == expected);
    }
  }
}

}  // namespace

namespace {

// A recorder that crashed leaves unknown-size clusters cut anywhere: every
// frame that was complete is still joined, whatever element the cut falls in.
TEST(SourceOpening, CutRecordingKeepsEveryCompleteFrame) {
  const std::string recording = support::FixturePath("recorded-vp8.webm");
  const std::string bytes = support::ReadBytes(recording);
  const support::ReadWebmFile whole = support::ReadWebm(recording);
  ASSERT_TRUE(whole.loaded);
  const long long size = static_cast<long long>(bytes.size());
  // Cuts inside frames, and inside the headers of the last blocks, where the
  // loader asks for bytes the file does not have.
  std::vector<long long> cuts = {size / 3, size / 2, size - 100, size - 1};
  // Takes the last three frames, counted back from the end.
  for (size_t back = 1; back <= 3; ++back) {
    const long long payload = whole.frames[whole.frames.size() - back].position;
    // The four bytes before a frame's payload belong to its block's header. With a payload at 5000
    // the cuts are 4999 down to 4996, so between one and four of these bytes are gone along with
    // the frame.
    for (const long long into_header : {1, 2, 3, 4}) cuts.push_back(payload - into_header);
  }
  for (const long long cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(size));
    support::TempDir dir;
    support::WriteBytes(dir.File("cut.webm"), bytes.substr(0, static_cast<size_t>(cut)));
    const support::ToolResult result =
        support::RunTool({dir.File("cut.webm"), support::FixturePath("recorded-opus.webm"), dir.File("out.webm")});
    // Unlike the test above, this one accepts no load failure: each of these cuts has to give a
    // join.
    ASSERT_EQ(result.exit_status, 0) << result.out;
    std::vector<std::string> expected;
    for (const support::ReadFrame& frame : whole.frames) {
      if (frame.position + static_cast<long long>(frame.bytes.size()) <= cut) expected.push_back(frame.bytes);
    }
    const std::vector<std::string> copied = support::PayloadsOf(support::ReadWebm(dir.File("out.webm")), 1);
    // Without this, two empty lists would compare as equal and the test would pass with nothing
    // copied.
    EXPECT_GT(expected.size(), 10u);
    EXPECT_EQ(copied.size(), expected.size());
    EXPECT_TRUE(copied == expected);
  }
}

}  // namespace

namespace {

// A source cut inside its last cluster: a table of cut points around each
// of its entries and in the cluster's header. Exactly the entries that lie whole
// before the cut are joined; a block group counts whole only with its
// BlockAdditions.
void CheckCutsInsideTheLastCluster(const std::string& bytes, const std::string& block_additional) {
  // Gives the offset of the first occurrence, so each piece has to be unique in the file. A piece
  // that is not found is reported, but the code runs on with an offset of -1.
  const auto start_of = [&](const std::string& piece) {
    const size_t at = bytes.find(piece);
    EXPECT_NE(at, std::string::npos) << piece;
    return static_cast<long long>(at);
  };
  // The offset just past the piece, which is also the number of bytes to keep for the piece to be
  // whole.
  const auto end_of = [&](const std::string& piece) { return start_of(piece) + static_cast<long long>(piece.size()); };
  const std::string frame_1000 = fixture::PayloadFor(1, 1000);
  const std::string frame_1033 = fixture::PayloadFor(1, 1033);
  const std::string frame_1066 = fixture::PayloadFor(1, 1066);
  const std::string cluster_id("\x1F\x43\xB6\x75", 4);
  // Searched from the end, since each cluster starts with the same ID.
  const long long last_cluster = static_cast<long long>(bytes.rfind(cluster_id));
  const long long size = static_cast<long long>(bytes.size());
  // The table takes it that the frames at 0 and 33 are in an earlier cluster and so survive each
  // cut.
  ASSERT_GT(last_cluster, start_of(fixture::PayloadFor(1, 33)));

  // |cut| is the number of bytes kept. |dump| lists the frames expected in the joined file in
  // order: v or a for video or audio, the time in milliseconds, and K for a key frame.
  struct CutCase {
    const char* name;
    long long cut;
    const char* dump;
  };
  // The list grows by one entry once that entry is whole. The frame at 1033 is the special one:
  // its own bytes are complete at end_of(frame_1033), yet it appears only when the cut reaches the
  // end of its BlockAdditional. The last row, with nothing cut, shows that the file is good in
  // itself.
  const std::vector<CutCase> cases = {
      {"inside the cluster's ID", last_cluster + 3, "v0K a0K v33K"},
      {"a little into the cluster's header", last_cluster + 5, "v0K a0K v33K"},
      {"a little further into the cluster", last_cluster + 12, "v0K a0K v33K"},
      {"inside the first frame", start_of(frame_1000) + 4, "v0K a0K v33K"},
      {"right after the first frame", end_of(frame_1000), "v0K a0K v33K v1000K"},
      {"inside the group's frame", start_of(frame_1033) + 1, "v0K a0K v33K v1000K"},
      {"after the group's frame, before its BlockAdditions", end_of(frame_1033), "v0K a0K v33K v1000K"},
      {"inside the group's BlockAdditional", end_of(block_additional) - 1, "v0K a0K v33K v1000K"},
      {"right after the group", end_of(block_additional), "v0K a0K v33K v1000K v1033K"},
      {"inside the last frame's header", start_of(frame_1066) - 2, "v0K a0K v33K v1000K v1033K"},
      {"one byte short", size - 1, "v0K a0K v33K v1000K v1033K"},
      {"not cut", size, "v0K a0K v33K v1000K v1033K v1066K"},
  };
  support::TempDir dir;
  const std::string audio = dir.File("audio.webm");
  // A single audio frame at 0, which is the a0K in each expected list.
  support::WriteBytes(audio, fixture::Build(fixture::OneTrackFile(fixture::AudioTrack(), {0})));
  // The uncut source, read back through the same reader as the joined files, provides the payloads
  // to compare with.
  const support::ReadWebmFile whole_source = [&] {
    support::WriteBytes(dir.File("whole.webm"), bytes);
    return support::ReadWebm(dir.File("whole.webm"));
  }();
  for (const CutCase& test : cases) {
    SCOPED_TRACE(std::string(test.name) + ", cut at " + std::to_string(test.cut) + " of " + std::to_string(size));
    const std::string cut = dir.File("cut.webm");
    const std::string kept = bytes.substr(0, static_cast<size_t>(test.cut));
    support::WriteBytes(cut, kept);
    const std::string out = dir.File("out.webm");
    const support::ToolResult result = support::RunTool({cut, audio, out});
    // The source must still hold exactly the bytes it was given, whatever the tool did about its
    // cut end.
    EXPECT_EQ(support::ReadBytes(cut), kept);
    ASSERT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(result.out, "");
    const support::ReadWebmFile joined = support::ReadWebm(out);
    ASSERT_TRUE(joined.loaded) << joined.error;
    EXPECT_EQ(support::Dump(joined.frames), test.dump);
    const std::vector<std::string> copied = support::PayloadsOf(joined, 1);
    const std::vector<std::string> source = support::PayloadsOf(whole_source, 1);
    // This has to stop the test before the next line: std::equal with three iterators takes its
    // length from the first range and would read past the end of a shorter second one.
    ASSERT_LE(copied.size(), source.size());
    // The dump shows only times and kinds; this checks the content. The copied frames must be the
    // first ones of the source, in the same order.
    EXPECT_TRUE(std::equal(copied.begin(), copied.end(), source.begin()));
  }
}

TEST(SourceOpening, CutInsideTheLastClusterKeepsItsWholeEntries) {
  // With known sizes a cut leaves the segment and its last cluster claiming more bytes than the
  // file has; with unknown sizes there is no such claim to go by. The same table has to hold for
  // both.
  for (const bool unknown_sizes : {false, true}) {
    SCOPED_TRACE(unknown_sizes ? "segment and clusters of unknown size" : "segment and clusters of known size");
    fixture::File video = fixture::OneTrackFile(fixture::VideoTrack(), {0, 33, 1000, 1033, 1066});
    // Block 1 of cluster 1 is the frame at 1033. The additional data makes it a block group, and
    // its text is distinct enough to be found again in the built bytes.
    video.clusters[1].blocks[1].block_additional = "alpha of the frame at 1033";
    video.unknown_segment_size = unknown_sizes;
    // Set on each cluster, not just the last, so the reader also has to find where the first one
    // ends without a size.
    for (fixture::Cluster& cluster : video.clusters) cluster.unknown_size = unknown_sizes;
    CheckCutsInsideTheLastCluster(fixture::Build(video), video.clusters[1].blocks[1].block_additional);
  }
}

}  // namespace
