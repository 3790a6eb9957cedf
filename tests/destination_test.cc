// Destination set-up: which source tracks travel, what is copied from them,
// the fixed numbers, UIDs and application names, and destinations that are
// refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "support/join_case.h"
#include "support/mounts.h"
#include "support/require_program.h"
#include "support/under_strace.h"

namespace {

using fixture::AudioTrack;
using fixture::OneTrackFile;
using fixture::VideoTrack;

// What Describe prints for the plain audio fixture after a join. The fixture's own track number is
// 1; the destination gives audio number and UID 2, even when there is no video track beside it.
const std::string kOpus48k = "#2 uid 2 audio A_OPUS 48000.000 Hz 2 ch depth 0 delay 0 preroll 0";
const std::string kVp8 = "#1 uid 1 video V_VP8 64x48 rate 0.000";
// The length is given because the bytes end in NULs: built from the literal alone, the string
// would stop at the first one and lose the last five of its 19 bytes.
const std::string kOpusHead("OpusHead\x01\x02\x38\x01\x80\xBB\0\0\0\0\0", 19);

// Type 1 is video, and any other type is printed as audio. Name and private data show up only when
// the track has them, so an expected text without them also checks that none were added.
std::string Describe(const support::ReadTrack& track) {
  char text[512];
  if (track.type == 1) {
    std::snprintf(text, sizeof text, "#%lld uid %llu video %s %lldx%lld rate %.3f", track.number, track.uid,
                  track.codec_id.c_str(), track.width, track.height, track.frame_rate);
  } else {
    std::snprintf(text, sizeof text, "#%lld uid %llu audio %s %.3f Hz %lld ch depth %lld delay %llu preroll %llu",
                  track.number, track.uid, track.codec_id.c_str(), track.sampling_rate, track.channels, track.bit_depth,
                  track.codec_delay, track.seek_pre_roll);
  }
  // The private data is appended as a std::string, outside the formatted buffer, so NUL bytes in
  // it are kept and compared.
  std::string out = text;
  if (track.has_name) out += " name '" + track.name + "'";
  if (!track.codec_private.empty()) out += " private '" + track.codec_private + "'";
  return out;
}

std::string DescribeTracks(const support::ReadWebmFile& file) {
  std::string out;
  for (const support::ReadTrack& track : file.tracks) out += (out.empty() ? "" : " | ") + Describe(track);
  return out;
}

// Gives each track one frame at time 0, in the order of the list, all in a single cluster. With no
// tracks the file has no cluster either.
fixture::File FileWith(std::vector<fixture::Track> tracks) {
  fixture::File file;
  file.tracks = std::move(tracks);
  for (const fixture::Track& track : file.tracks) {
    // Runs on the first pass only; later tracks add their blocks to the same cluster.
    if (file.clusters.empty()) file.clusters.push_back(fixture::Cluster{0, {}, false});
    file.clusters[0].blocks.push_back(fixture::FrameBlock(track.number, 0));
  }
  return file;
}

fixture::Track Video(uint64_t number, const char* codec, uint64_t width, uint64_t height) {
  fixture::Track track = VideoTrack(number);
  track.codec_id = codec;
  track.width = width;
  track.height = height;
  return track;
}

// std::nullopt leaves the sampling rate unset in the track, which is how a case gets a file
// without that element. The track number is 1 throughout.
fixture::Track Audio(std::optional<double> sampling_rate, uint64_t channels = 2) {
  fixture::Track track = AudioTrack(1);
  track.sampling_rate = sampling_rate;
  track.channels = channels;
  return track;
}

// Works on its own copy, so the caller's track is unchanged. "codec" is the one word it knows; any
// other returns the track as it came.
fixture::Track Without(fixture::Track track, const char* what) {
  if (std::string(what) == "codec") track.codec_id.reset();
  return track;
}

// Each value differs from what the plain fixture yields (depth, delay and pre-roll 0, no name, no
// private data), so a property dropped in the copy changes the described line.
fixture::Track OpusWithEverything() {
  fixture::Track track = AudioTrack(1);
  track.codec_private = kOpusHead;
  track.codec_delay = 6500000;
  track.seek_pre_roll = 80000000;
  track.bit_depth = 16;
  track.name = "Microphone";
  return track;
}

fixture::Track NamedVideoAtRate() {
  fixture::Track track = Video(1, "V_VP9", 640, 360);
  track.name = "Camera";
  track.frame_rate = 29.97;
  return track;
}

// The explicit length of 4 keeps the closing NUL, which must also reach the destination.
fixture::Track Av1WithPrivate() {
  fixture::Track track = Video(1, "V_AV1", 320, 240);
  track.codec_private = std::string("\x81\x08\x0C\x00", 4);
  return track;
}

struct TrackCase {
  const char* name;
  fixture::File video;
  fixture::File audio;
  std::string tracks;  // the destination's tracks, described
};

// Expected texts hold the fixed numbers 1 and 2 whatever the source says: video tracks 7 and 3
// come out as #1 with the 10x20 picture of track 7, since the first in the list is taken and not
// the lowest number. A rate of 44100.7 arrives as 44100.000. Without a CodecID the video reads
// V_VP8 and the audio A_VORBIS, though both fixtures are otherwise the plain ones.
std::vector<TrackCase> TrackCases() {
  return {
      {"first video and first audio", FileWith({VideoTrack()}), FileWith({AudioTrack()}), kVp8 + " | " + kOpus48k},
      {"video source holding only audio", FileWith({AudioTrack()}), FileWith({AudioTrack()}), kOpus48k},
      {"audio source holding only video", FileWith({VideoTrack()}), FileWith({VideoTrack()}), kVp8},
      {"first track audio, second video", FileWith({AudioTrack(1), Video(2, "V_VP9", 99, 77)}),
       FileWith({AudioTrack()}), "#1 uid 1 video V_VP9 99x77 rate 0.000 | " + kOpus48k},
      {"two video tracks: the first in list order", FileWith({Video(7, "V_VP9", 10, 20), Video(3, "V_VP8", 30, 40)}),
       FileWith({AudioTrack()}), "#1 uid 1 video V_VP9 10x20 rate 0.000 | " + kOpus48k},
      {"fractional sampling rate is cut, not rounded", FileWith({VideoTrack()}), FileWith({Audio(44100.7)}),
       kVp8 + " | #2 uid 2 audio A_OPUS 44100.000 Hz 2 ch depth 0 delay 0 preroll 0"},
      {"missing sampling rate comes through as 8000", FileWith({VideoTrack()}), FileWith({Audio(std::nullopt, 1)}),
       kVp8 + " | #2 uid 2 audio A_OPUS 8000.000 Hz 1 ch depth 0 delay 0 preroll 0"},
      {"no CodecID: the muxer's defaults", FileWith({Without(VideoTrack(), "codec")}),
       FileWith({Without(AudioTrack(), "codec")}),
       kVp8 + " | #2 uid 2 audio A_VORBIS 48000.000 Hz 2 ch depth 0 delay 0 preroll 0"},
      {"Opus private data, delay, pre-roll, depth and name", FileWith({NamedVideoAtRate()}),
       FileWith({OpusWithEverything()}),
       "#1 uid 1 video V_VP9 640x360 rate 29.970 name 'Camera' | #2 uid 2 audio A_OPUS 48000.000 Hz 2 ch depth 16 "
       "delay 6500000 preroll 80000000 name 'Microphone' private '" +
           kOpusHead + "'"},
      {"AV1 keeps its CodecPrivate", FileWith({Av1WithPrivate()}), FileWith({AudioTrack()}),
       "#1 uid 1 video V_AV1 320x240 rate 0.000 private '" + std::string("\x81\x08\x0C\x00", 4) + "' | " + kOpus48k},
  };
}

TEST(DestinationTracks, ChosenTracksAndCopiedProperties) {
  for (const TrackCase& test : TrackCases()) {
    SCOPED_TRACE(test.name);
    support::TempDir dir;
    const support::JoinOutcome outcome = support::JoinFixtures(dir, test.video, test.audio);
    // An ASSERT, because after a failed run there is no destination whose tracks could be
    // compared. A run that succeeds must also print nothing.
    ASSERT_EQ(outcome.result.exit_status, 0) << outcome.result.out;
    EXPECT_EQ(outcome.result.out, "");
    ASSERT_TRUE(outcome.destination.loaded) << outcome.destination.error;
    EXPECT_EQ(DescribeTracks(outcome.destination), test.tracks);
    EXPECT_EQ(outcome.destination.muxing_app, "trackjoin");
    EXPECT_EQ(outcome.destination.writing_app, "trackjoin");
  }
}

TEST(DestinationTracks, OnlyTheChosenTrackOfTwoVideoTracksIsCopied) {
  fixture::File video = FileWith({Video(7, "V_VP9", 10, 20), Video(3, "V_VP8", 30, 40)});
  // A second frame for track 7 at 33 ms, not a keyframe, so the chosen track differs from track 3
  // in its number of frames as well.
  video.clusters[0].blocks.push_back(fixture::FrameBlock(7, 33, false));
  support::TempDir dir;
  const support::JoinOutcome outcome = support::JoinFixtures(dir, video, FileWith({AudioTrack()}));
  ASSERT_EQ(outcome.result.exit_status, 0);
  // Track 3 also has a frame at 0. Had it been copied, a second video frame at 0 would stand in
  // this line. K marks keyframes, which is why v33 has none.
  EXPECT_EQ(support::Dump(outcome.destination.frames), "v0K a0K v33");
  // The payloads are compared with source track 7, the number in the source, although the
  // destination calls the track 1.
  EXPECT_EQ(support::CompareFramePayloads(outcome.destination, support::ReadWebm(outcome.video_path), 7,
                                          support::ReadWebm(outcome.audio_path), 1),
            "");
}

TEST(DestinationTracks, TimecodeScaleComesFromTheVideoSourceEvenWithoutVideo) {
  // The video source holds only audio, so none of its tracks travel, yet its scale of 500000 must
  // be the one the destination gets.
  fixture::File video = FileWith({AudioTrack()});
  video.timecode_scale = 500000;
  support::TempDir dir;
  const support::JoinOutcome outcome = support::JoinFixtures(dir, video, FileWith({AudioTrack()}));
  ASSERT_EQ(outcome.result.exit_status, 0);
  EXPECT_EQ(outcome.destination.timecode_scale, 500000);
}

// These values fit the source's 64-bit fields but not 32 bits. Cut to 32 bits, a width of 1 << 32
// would become 0; the run must instead stop with exit status 1 and name the kind of track that
// failed.
TEST(DestinationTracks, PropertiesTheMuxerCannotTakeFailTheirTrack) {
  struct Case {
    const char* name;
    fixture::Track video;
    fixture::Track audio;
    const char* out;
  };
  const std::vector<Case> cases = {
      {"width beyond 32 bits", Video(1, "V_VP8", 1ULL << 32, 48), AudioTrack(), "\n Could not add video track.\n"},
      {"height beyond 32 bits", Video(1, "V_VP8", 64, 1ULL << 33), AudioTrack(), "\n Could not add video track.\n"},
      {"sampling rate beyond 32 bits", VideoTrack(), Audio(1e10), "\n Could not add audio track.\n"},
      {"channels beyond 32 bits", VideoTrack(), Audio(48000.0, 1ULL << 32), "\n Could not add audio track.\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    support::TempDir dir;
    const support::JoinOutcome outcome = support::JoinFixtures(dir, FileWith({test.video}), FileWith({test.audio}));
    EXPECT_EQ(outcome.result.exit_status, 1);
    EXPECT_EQ(outcome.result.out, test.out);
  }
}

// A destination that is one of the sources, however it is named, is refused
// before anything is written to it.
TEST(DestinationPath, AliasOfASourceIsRefusedAndTheSourceKept) {
  // make sets up the alias in the folder and returns the destination argument to pass to the tool.
  // It is a plain function pointer, so the lambdas in the table cannot capture anything and get
  // the folder and the source's name as arguments.
  struct Case {
    const char* name;
    bool alias_of_audio;
    std::string (*make)(const support::TempDir& dir, const std::string& source);
  };
  const std::vector<Case> cases = {
      {"same path as the video", false, [](const support::TempDir&, const std::string& s) { return s; }},
      {"same path as the audio", true, [](const support::TempDir&, const std::string& s) { return s; }},
      {"dot-slash spelling", false, [](const support::TempDir&, const std::string& s) { return "./" + s; }},
      {"through dir/..", true,
       [](const support::TempDir& dir, const std::string&) {
         ::mkdir(dir.File("sub").c_str(), 0755);
         // The folder has to exist for "sub/.." to resolve. The returned path is relative and
         // relies on the tool being run in the temporary folder.
         return std::string("sub/../audio.webm");
       }},
      {"symbolic link", false,
       [](const support::TempDir& dir, const std::string&) {
         // The link's text is the bare name "video.webm", which resolves from the folder the link
         // lies in, so the absolute link path still leads to the source.
         const std::string link = dir.File("link.webm");
         EXPECT_EQ(::symlink("video.webm", link.c_str()), 0);
         return link;
       }},
      {"hard link", true,
       [](const support::TempDir& dir, const std::string&) {
         // A hard link is a second name for the same inode. Resolving paths cannot reveal it; the
         // two names have to be compared as files, by device and inode.
         const std::string link = dir.File("hard.webm");
         EXPECT_EQ(::link(dir.File("audio.webm").c_str(), link.c_str()), 0);
         return link;
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    support::TempDir dir;
    // Whole samples are kept in memory, so the comparison after the run would show a source that
    // was truncated or partly overwritten.
    const std::string video_bytes = support::ReadBytes(support::SamplePath("video.webm"));
    const std::string audio_bytes = support::ReadBytes(support::SamplePath("audio.webm"));
    support::WriteBytes(dir.File("video.webm"), video_bytes);
    support::WriteBytes(dir.File("audio.webm"), audio_bytes);
    const std::string destination = test.make(dir, test.alias_of_audio ? "audio.webm" : "video.webm");
    support::ToolLimits limits;
    // Sources are passed by bare name and several aliases are relative, so they mean the test's
    // files only when the tool runs in this folder.
    limits.working_directory = dir.path();
    const support::ToolResult result = support::RunTool({"video.webm", "audio.webm", destination}, limits);
    EXPECT_EQ(result.exit_status, 1);
    // The message repeats the destination as it was typed, "./video.webm" for instance, not the
    // path it resolves to.
    EXPECT_EQ(result.out, "\n " + destination + " is invalid or error while opening.\n");
    EXPECT_EQ(support::ReadBytes(dir.File("video.webm")), video_bytes);
    EXPECT_EQ(support::ReadBytes(dir.File("audio.webm")), audio_bytes);
  }
}

TEST(DestinationPath, UnwritableDestinationsGetTheOpenFailure) {
  support::TempDir dir;
  ::mkdir(dir.File("folder").c_str(), 0755);
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
  // A folder, a FIFO, a path whose parent folders do not exist, and no name at all. Nobody reads
  // the FIFO, so a plain blocking open of it for writing would hang instead of failing.
  const std::vector<std::string> destinations = {dir.File("folder"), dir.File("fifo"),
                                                 dir.File("no/such/folder/out.webm"), ""};
  for (const std::string& destination : destinations) {
    SCOPED_TRACE(destination);
    const support::ToolResult result =
        support::RunTool({support::SamplePath("video.webm"), support::SamplePath("audio.webm"), destination});
    EXPECT_EQ(result.exit_status, 1);
    // For the empty destination nothing stands between the two spaces, so the expected text is a
    // newline, two spaces and "is invalid or error while opening."
    EXPECT_EQ(result.out, "\n " + destination + " is invalid or error while opening.\n");
  }
}

}  // namespace

namespace {

std::string OpenFailure(const std::string& path) { return "\n " + path + " is invalid or error while opening.\n"; }

// Another run writing the destination holds a lock on it (here the test holds
// it as that run would): this run is refused before it truncates anything.
TEST(DestinationPath, DestinationThatAnotherRunWritesIsRefused) {
  support::TempDir dir;
  const std::string out = dir.File("joined.webm");
  const std::string other_runs_bytes = "what the other run has written so far";
  support::WriteBytes(out, other_runs_bytes);
  // Opened without O_TRUNC, so the earlier bytes stay. O_CLOEXEC matters because a flock lock
  // belongs to the open file description: a tool process that inherited the descriptor would keep
  // the lock alive after the test closes its own.
  const int held = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // LOCK_NB makes the test fail at once, not wait, if the lock cannot be had.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const std::vector<std::string> args = {support::SamplePath("video.webm"), support::SamplePath("audio.webm"), out};
  const support::ToolResult refused = support::RunTool(args);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, OpenFailure(out));
  EXPECT_EQ(support::ReadBytes(out), other_runs_bytes);
  ::close(held);
  // Closing the descriptor released the lock. The same arguments now succeed, which shows that the
  // lock alone caused the refusal.
  EXPECT_EQ(support::RunTool(args).exit_status, 0);
}

// Two real runs on one existing destination: the second starts while the
// first is writing. It is refused, and the destination becomes the first
// run's whole join. The first is paused while its hidden file is there, so
// that it is still writing however fast it is; one that was done before the
// pause came is run again.
TEST(DestinationPath, SecondRunOnTheSameDestinationIsRefused) {
  support::TempDir dir;
  support::WriteBytes(dir.File("big.webm"), fixture::Build(support::LargeVideo(80)));
  const std::string joined = dir.File("joined.webm");
  support::WriteBytes(joined, "an earlier join");
  bool second_ran = false;
  // Catching the first run is a race, so it is tried up to 20 times and ends at the first attempt
  // in which the second run was started. Attempts that miss still have to end in a good join.
  for (int attempt = 0; attempt < 20 && !second_ran; ++attempt) {
    support::BackgroundTool first({dir.File("big.webm"), support::SamplePath("audio.webm"), joined});
    if (support::WaitForTemporaryFile(first, joined, 0) && first.Pause()) {
      // Looked up again after the pause: the first run may have renamed its file between being
      // seen and being stopped. Once it is paused the answer can no longer change.
      if (!support::TemporaryFilesFor(joined).empty()) {
        const support::ToolResult second =
            support::RunTool({support::SamplePath("video.webm"), support::SamplePath("audio.webm"), joined});
        EXPECT_EQ(second.exit_status, 1);
        EXPECT_EQ(second.out, OpenFailure(joined));
        second_ran = true;
      }
      // Done whether or not the file was still there, and before Wait: a stopped process cannot
      // finish, so waiting for it would not end.
      first.Resume();
    }
    const support::ToolResult first_result = first.Wait();
    EXPECT_EQ(first_result.exit_status, 0) << first_result.out;
  }
  // Without this the test would pass having checked no refusal, if each attempt came too late.
  ASSERT_TRUE(second_ran) << "the first run was never caught writing";

  ASSERT_EQ(
      support::RunTool({dir.File("big.webm"), support::SamplePath("audio.webm"), dir.File("alone.webm")}).exit_status,
      0);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two large files. The reference is a
  // join of the same sources that had no other run beside it.
  EXPECT_TRUE(support::ReadBytes(joined) == support::ReadBytes(dir.File("alone.webm")));
  // The full list of names also shows that neither the first run nor the refused one left a
  // temporary file.
  EXPECT_EQ(support::NamesIn(dir.path()), (std::vector<std::string>{"alone.webm", "big.webm", "joined.webm"}));
}

// With no destination yet there is nothing to lock: two runs both write
// their own temporary file and rename it whole, and the destination is one
// run's whole join (here the longer run's, which renames last).
TEST(DestinationPath, TwoRunsOnANewDestinationLeaveOneWholeJoin) {
  support::TempDir dir;
  support::WriteBytes(dir.File("big.webm"), fixture::Build(support::LargeVideo(80)));
  // Each input pair is joined alone first, which gives the two results that are allowed later.
  const std::string big_join = dir.File("big-alone.webm");
  const std::string small_join = dir.File("small-alone.webm");
  ASSERT_EQ(support::RunTool({dir.File("big.webm"), support::SamplePath("audio.webm"), big_join}).exit_status, 0);
  ASSERT_EQ(
      support::RunTool({support::SamplePath("video.webm"), support::SamplePath("audio.webm"), small_join}).exit_status,
      0);

  const std::string joined = dir.File("joined.webm");
  support::BackgroundTool first({dir.File("big.webm"), support::SamplePath("audio.webm"), joined});
  // The second run starts once the first has its temporary file. The destination itself does not
  // exist until a rename, so the second finds nothing to be refused by.
  ASSERT_TRUE(support::WaitForTemporaryFile(first, joined, 0));
  const support::ToolResult second =
      support::RunTool({support::SamplePath("video.webm"), support::SamplePath("audio.webm"), joined});
  EXPECT_EQ(second.exit_status, 0) << second.out;
  const support::ToolResult first_result = first.Wait();
  EXPECT_EQ(first_result.exit_status, 0) << first_result.out;

  const std::string result = support::ReadBytes(joined);
  // Either result is accepted, because the test does not force the order of the two renames. A
  // mixture of both joins, or a part of one, equals neither.
  EXPECT_TRUE(result == support::ReadBytes(big_join) || result == support::ReadBytes(small_join));
  EXPECT_EQ(support::TemporaryFilesFor(joined), std::vector<std::string>{});
}

// A destination that exists is replaced by a new file with its permission
// bits; a new one gets 0666 less the umask, as a file the tool creates.
TEST(DestinationPath, ReplacedDestinationKeepsItsPermissionBits) {
  // umask can be read only by setting it, so it is set to 022 for a moment and put straight back.
  // The tool inherits the restored value.
  const mode_t umask_now = ::umask(022);
  ::umask(umask_now);
  struct Case {
    const char* name;
    bool exists;
    mode_t mode;  // the destination's before the run (when it exists)
    mode_t expected;
  };
  // With a umask of 022 the new file is expected at 0666 & ~022 = 0644. The same umask would turn
  // a replaced 0666 file into 0644 if its bits were merely passed at creation, so that case needs
  // the mode to be set explicitly.
  const std::vector<Case> cases = {
      {"new destination", false, 0, 0666 & ~umask_now},
      {"private", true, 0600, 0600},
      {"group-readable", true, 0640, 0640},
      {"writable by all, which the umask would narrow", true, 0666, 0666},
      {"executable", true, 0755, 0755},
      {"set-group-ID", true, 02664, 02664},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    support::TempDir dir;
    const std::string joined = dir.File("joined.webm");
    if (test.exists) {
      support::WriteBytes(joined, "an earlier join");
      // chmod is not subject to the umask, so the file has exactly the mode of the case, whatever
      // it was created with.
      ASSERT_EQ(::chmod(joined.c_str(), test.mode), 0);
    }
    ASSERT_EQ(
        support::RunTool({support::SamplePath("video.webm"), support::SamplePath("audio.webm"), joined}).exit_status,
        0);
    struct stat info;
    ASSERT_EQ(::stat(joined.c_str(), &info), 0);
    // 07777 drops the file type but keeps the set-user-ID, set-group-ID and sticky bits; with 0777
    // the 02664 case would compare as 0664.
    EXPECT_EQ(info.st_mode & 07777, test.expected);
    EXPECT_TRUE(support::ReadWebm(joined).loaded);
  }
}

// A destination that is a symbolic link to a file that is not a source
// replaces that file: the link stays a link, and the join is where it points.
TEST(DestinationPath, LinkToAFileReplacesTheFileItPointsTo) {
  struct Case {
    const char* name;
    bool target_exists;
    std::vector<std::pair<std::string, std::string>> links;  // link name, what it points to
  };
  // A leading "@" stands for the temporary folder, whose path is not known until the test runs.
  // The other texts are relative and resolve from the folder their link lies in.
  const std::vector<Case> cases = {
      {"link to a file", true, {{"joined.webm", "sub/target.webm"}}},
      {"link to a link into another folder", true, {{"joined.webm", "hop.webm"}, {"hop.webm", "sub/target.webm"}}},
      {"absolute link", true, {{"joined.webm", "@/sub/target.webm"}}},
      {"dangling link: the file is made where it points", false, {{"joined.webm", "sub/target.webm"}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    support::TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
    const std::string target = dir.File("sub/target.webm");
    if (test.target_exists) support::WriteBytes(target, "an earlier join");
    for (const auto& [link, points_to] : test.links) {
      // With a folder of /tmp/x, "@/sub/target.webm" becomes "/tmp/x/sub/target.webm".
      const std::string text = points_to[0] == '@' ? dir.path() + points_to.substr(1) : points_to;
      ASSERT_EQ(::symlink(text.c_str(), dir.File(link).c_str()), 0);
    }
    // Taken once the links are made and before the tool runs, so the later comparison shows both a
    // link that vanished and a file that was left behind.
    const std::vector<std::string> names_before = support::NamesIn(dir.path());
    support::ToolLimits in_dir;
    in_dir.working_directory = dir.path();
    const support::ToolResult result =
        support::RunTool({support::SamplePath("video.webm"), support::SamplePath("audio.webm"), "joined.webm"}, in_dir);
    ASSERT_EQ(result.exit_status, 0) << result.out;
    ASSERT_EQ(
        support::RunTool({support::SamplePath("video.webm"), support::SamplePath("audio.webm"), dir.File("alone.webm")})
            .exit_status,
        0);
    EXPECT_TRUE(support::ReadBytes(target) == support::ReadBytes(dir.File("alone.webm")));
    struct stat info;
    // lstat looks at the link itself. stat would follow it and report the regular file even if the
    // link were intact.
    ASSERT_EQ(::lstat(dir.File("joined.webm").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    // Only the target may be in its folder after the run. In the dangling case this also shows
    // that the file was made there, under the name in the link.
    EXPECT_EQ(support::NamesIn(dir.File("sub")), std::vector<std::string>{"target.webm"});
    std::vector<std::string> names_after = support::NamesIn(dir.path());
    // The reference join is the one new name that is expected. The run above was asserted to
    // succeed, so find has it to return; erasing the end iterator would be undefined.
    names_after.erase(std::find(names_after.begin(), names_after.end(), "alone.webm"));
    EXPECT_EQ(names_after, names_before);
  }
}

// The temporary file's name holds the destination's, cut so that it stays a
// valid name however long the destination's is.
TEST(DestinationPath, LongestNameIsJoined) {
  support::TempDir dir;
  // 250 letters and the five of ".webm" make 255 bytes, the longest name common Linux file systems
  // take. A temporary name that merely added to it could not be created.
  const std::string joined = dir.File(std::string(250, 'n') + ".webm");
  const support::ToolResult result =
      support::RunTool({support::SamplePath("video.webm"), support::SamplePath("audio.webm"), joined});
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_TRUE(support::ReadWebm(joined).loaded);
  EXPECT_EQ(support::NamesIn(dir.path()).size(), 1u);
}

// The user the permission cases run as. It has to be other than root, which passes the checks on
// sticky and read-only folders that those cases depend on.
constexpr unsigned kNobody = 65534;

// Audio whose third frame lies at 2^63 ns, past what a time holds: the run
// fails during the copy, after the destination was opened and the video's
// frames were written.
fixture::File AudioFailingDuringTheCopy() {
  fixture::File file = fixture::OneTrackFile(fixture::AudioTrack(), {0, 1, 2});
  // With a scale of 2^62 the frames at 0, 1 and 2 lie at 0, 2^62 and 2^63 ns. The largest signed
  // 64-bit value is 2^63 - 1, so the first two still fit and the third is the first that does not.
  file.timecode_scale = uint64_t{1} << 62;
  return file;
}

// A destination path of exactly |length| bytes ending in /joined.webm, in
// nested folders of at most 202-byte names under |dir|: a path beside it
// that is a few bytes longer passes PATH_MAX.
std::string PathOfLength(const support::TempDir& dir, size_t length) {
  const std::string name = "/joined.webm";
  // The subtractions here are unsigned, so |length| must leave at least two bytes beyond the
  // folder's path and the 12 bytes of the name, one for a slash and one for a letter.
  const size_t folder_length = length - name.size();
  std::string path = dir.path();
  // Each pass adds 201 bytes and runs only while more than 203 are missing, so at least 3 remain
  // for the last folder and its name is not empty. For 4090 bytes and a folder path of 18, 4060
  // are missing; 20 passes leave 40, a slash and 39 letters, and the name brings the total to
  // 4090.
  while (folder_length - path.size() > 203) {
    path += "/" + std::string(200, 'd');
    ::mkdir(path.c_str(), 0755);
  }
  path += "/" + std::string(folder_length - path.size() - 1, 'd');
  ::mkdir(path.c_str(), 0755);
  return path + name;
}

// |count| times |character|, between |before| and |after|.
std::string Repeated(const std::string& before, const char* character, int count, const std::string& after) {
  std::string text = before;
  for (int i = 0; i < count; ++i) text += character;
  return text + after;
}

struct Placed {
  std::string path;     // the destination, holding the earlier bytes
  std::string backing;  // the file a bind mount shows at that path; "" for none
};

// A destination that cp writes. |place| makes it in |dir| with |earlier| in
// it; false when a mount fails.
struct CpCase {
  const char* name;
  bool needs_root;  // to mount, or to run as nobody
  bool as_nobody;
  // Must leave |placed| filled in and |earlier| readable at placed.path, since the test reads
  // names and bytes there before and after the runs.
  bool (*place)(const support::TempDir& dir, support::PrivateMounts& mounts, const std::string& earlier,
                Placed& placed);
};

// The file a bind mount shows: |backing| (a regular file) appears at
// dir/out/joined.webm.
bool BindOntoDestination(const support::TempDir& dir, support::PrivateMounts& mounts, const std::string& backing,
                         const std::string& earlier, Placed& placed) {
  ::mkdir(dir.File("out").c_str(), 0755);
  placed.path = dir.File("out/joined.webm");
  placed.backing = backing;
  support::WriteBytes(placed.backing, earlier);
  // A bind mount of a file needs an existing file to be mounted on, so an empty one is made. The
  // earlier bytes go into |backing|, and after the mount they are what the destination's path
  // shows.
  support::WriteBytes(placed.path, "");
  return mounts.Bind(placed.backing, placed.path);
}

// In each case the usual way, a hidden file beside the destination renamed over it, is made
// impossible or tight: by a mount point, which a rename cannot replace, by permissions, or by the
// length of a path or name.
std::vector<CpCase> CpCases() {
  return {
      {"a file bind-mounted onto the destination, as a container's volume", true, false,
       [](const support::TempDir& dir, support::PrivateMounts& mounts, const std::string& earlier, Placed& placed) {
         ::mkdir(dir.File("volume").c_str(), 0755);
         // The backing file lies in another folder of the same temporary directory, so the mount
         // point is what stands in the way here, not a second file system.
         return BindOntoDestination(dir, mounts, dir.File("volume/kept.webm"), earlier, placed);
       }},
      {"a file of another file system bind-mounted onto the destination", true, false,
       [](const support::TempDir& dir, support::PrivateMounts& mounts, const std::string& earlier, Placed& placed) {
         ::mkdir(dir.File("volume").c_str(), 0755);
         // The tmpfs is mounted first, so that kept.webm is written into it. Mounted afterwards,
         // it would hide the file. If the mount fails, && stops before the bind.
         return mounts.Tmpfs(dir.File("volume"), 64 << 20) &&
                BindOntoDestination(dir, mounts, dir.File("volume/kept.webm"), earlier, placed);
       }},
      {"another user's writable file in a sticky folder, run as nobody", true, true,
       [](const support::TempDir& dir, support::PrivateMounts&, const std::string& earlier, Placed& placed) {
         ::mkdir(dir.File("sticky").c_str(), 0755);
         placed.path = dir.File("sticky/joined.webm");
         support::WriteBytes(placed.path, earlier);
         // In a sticky folder a file can be renamed over only by its owner, the folder's owner or
         // root. The file belongs to 12345 and the folder to root, so nobody can write the file
         // through its 0666 bits but cannot replace it.
         return ::chmod(dir.File("sticky").c_str(), 01777) == 0 && ::chmod(placed.path.c_str(), 0666) == 0 &&
                ::chown(placed.path.c_str(), 12345, 12345) == 0;
       }},
      {"a writable file in a folder that takes no new file, run as nobody", true, true,
       [](const support::TempDir& dir, support::PrivateMounts&, const std::string& earlier, Placed& placed) {
         ::mkdir(dir.File("closed").c_str(), 0755);
         placed.path = dir.File("closed/joined.webm");
         support::WriteBytes(placed.path, earlier);
         // Mode 0555 denies nobody the creation of a file and a rename in the folder, while 0666
         // still lets the existing file be overwritten.
         return ::chmod(placed.path.c_str(), 0666) == 0 && ::chmod(dir.File("closed").c_str(), 0555) == 0;
       }},
      {"a path of 4,090 bytes, which the hidden file's would pass PATH_MAX", false, false,
       [](const support::TempDir& dir, support::PrivateMounts&, const std::string& earlier, Placed& placed) {
         // Linux's PATH_MAX is 4096 with the closing NUL, so 4,090 bytes fit. The hidden name adds
         // 18 bytes (a dot, ".trackjoin-" and six characters) to "joined.webm", which makes 4,108.
         placed.path = PathOfLength(dir, 4090);
         support::WriteBytes(placed.path, earlier);
         return placed.path.size() == 4090;
       }},
      {"a name of 255 bytes in four-byte characters", false, false,
       [](const support::TempDir& dir, support::PrivateMounts&, const std::string& earlier, Placed& placed) {
         // 2 + 63 x 4 + 1 = 255 bytes, so the hidden name has to drop some of these characters to
         // fit.
         placed.path = dir.File(Repeated("ab", "\xF0\x9F\x8E\xAC", 63, "c"));
         support::WriteBytes(placed.path, earlier);
         return true;
       }},
  };
}

// Every destination that cp writes is written: whole (the bytes of the same
// join made elsewhere, read back by ffprobe) when the run succeeds, and as it
// was when a source fails part-way; nothing is left beside it or in $TMPDIR.
// Where the rename cannot replace it, the join is copied over it in place.
TEST(DestinationPath, EveryDestinationThatCpWritesIsWholeOrAsItWas) {
  REQUIRE_PROGRAM("ffprobe");
  support::TempDir sources;
  // Runs as nobody have to enter this folder, and read the sources in it, so the modes are set
  // explicitly rather than left to the umask.
  ASSERT_EQ(::chmod(sources.path().c_str(), 0755), 0);
  const std::string video = sources.File("video.webm");
  const std::string audio = sources.File("audio.webm");
  const std::string failing_audio = sources.File("failing-audio.webm");
  support::WriteBytes(video, fixture::Build(support::LargeVideo(4)));
  support::WriteBytes(audio, support::ReadBytes(support::SamplePath("audio.webm")));
  support::WriteBytes(failing_audio, fixture::Build(AudioFailingDuringTheCopy()));
  for (const std::string& source : {video, audio, failing_audio}) ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
  ASSERT_EQ(support::RunTool({video, audio, sources.File("alone.webm")}).exit_status, 0);
  const std::string whole = support::ReadBytes(sources.File("alone.webm"));
  // The earlier content is itself a playable WebM file, so the tests compare bytes; merely being
  // readable would not tell it from a join.
  const std::string earlier = support::ReadBytes(support::SamplePath("video.webm"));

  std::vector<std::string> skipped;
  for (const CpCase& test : CpCases()) {
    SCOPED_TRACE(test.name);
    // Cases that need root are noted and passed over; the others still run for an ordinary user.
    if (test.needs_root && ::geteuid() != 0) {
      skipped.push_back(test.name);
      continue;
    }
    support::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string temporary = dir.File("tmp");
    ASSERT_EQ(::mkdir(temporary.c_str(), 0755), 0);
    // Set by chmod because mkdir's mode is narrowed by the umask. Nobody must be able to create
    // files here, or a copy by way of $TMPDIR could not be made.
    ASSERT_EQ(::chmod(temporary.c_str(), 01777), 0);
    // Declared after the folder, so it is destroyed before it, while the places its mounts lie on
    // still exist.
    support::PrivateMounts mounts;
    Placed placed;
    ASSERT_TRUE(test.place(dir, mounts, earlier, placed)) << mounts.error();
    const std::string folder = placed.path.substr(0, placed.path.rfind('/'));
    // Listed after the destination was placed, so it is part of the names and any addition is
    // something the tool left.
    const std::vector<std::string> names = support::NamesIn(folder);
    support::ToolLimits limits;
    if (test.as_nobody) limits.user = kNobody;
    // A temporary folder of its own for each case, so that a file left there can be seen and told
    // from those of other programs.
    limits.environment = {"TMPDIR=" + temporary};

    // The failing run has to come first, while the destination still holds the earlier bytes. By
    // the time the third audio frame stops it, the join is partly written, so the comparison shows
    // whether any of it reached the destination.
    const support::ToolResult failed = support::RunTool({video, failing_audio, placed.path}, limits);
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_EQ(failed.out, "\n Audio source block time is too large to be written.\n");
    EXPECT_TRUE(support::ReadBytes(placed.path) == earlier);
    EXPECT_EQ(support::NamesIn(folder), names);
    EXPECT_EQ(support::NamesIn(temporary), std::vector<std::string>{});

    const support::ToolResult joined = support::RunTool({video, audio, placed.path}, limits);
    EXPECT_EQ(joined.exit_status, 0) << joined.out;
    EXPECT_EQ(joined.out, "");
    EXPECT_TRUE(support::ReadBytes(placed.path) == whole);
    // Read through its own path, the backing file shows that the join went into the mounted file
    // itself and not into a new file at the destination's name.
    if (!placed.backing.empty()) {
      EXPECT_TRUE(support::ReadBytes(placed.backing) == whole);
    }
    // Starts at -1 so that it cannot pass for success unless RunProgram sets it.
    int probe_status = -1;
    EXPECT_EQ(support::RunProgram(
                  {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", placed.path},
                  &probe_status),
              "video\naudio\n");
    EXPECT_EQ(probe_status, 0);
    EXPECT_EQ(support::NamesIn(folder), names);
    EXPECT_EQ(support::NamesIn(temporary), std::vector<std::string>{});
  }
  // Reported after the loop, so the cases that need no root have been checked by then, and a
  // partial run does not look like a full one.
  if (!skipped.empty()) GTEST_SKIP() << skipped.size() << " cases need root, the first: " << skipped[0];
}

// Whether |bytes| is well-formed UTF-8: no character cut, no stray
// continuation byte.
bool IsUtf8(const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const unsigned char lead = static_cast<unsigned char>(bytes[at]);
    // The lead byte's top bits give the length: 0xC3 >> 5 is 0x6, so two bytes; 0xE3 >> 4 is 0xE,
    // so three; 0xF0 >> 3 is 0x1E, so four. A continuation byte such as 0xA9 matches none and gets
    // 0, which is refused below.
    const size_t length = lead < 0x80           ? 1
                          : (lead >> 5) == 0x6  ? 2
                          : (lead >> 4) == 0xE  ? 3
                          : (lead >> 3) == 0x1E ? 4
                                                : 0;
    // The second test finds a character cut at the end: 0xC3 as the last byte asks for two where
    // one is left.
    if (length == 0 || at + length > bytes.size()) return false;
    for (size_t next = at + 1; next < at + length; ++next) {
      // Continuation bytes have 10 as their top two bits.
      if ((static_cast<unsigned char>(bytes[next]) & 0xC0) != 0x80) return false;
    }
    at += length;
  }
  return true;
}

// The names of the files the tool created exclusively, from strace's
// hex-escaped trace of its openat calls.
std::vector<std::string> CreatedNames(const std::string& trace) {
  std::vector<std::string> names;
  size_t line_start = 0;
  while (line_start < trace.size()) {
    size_t line_end = trace.find('\n', line_start);
    // A last line without a newline runs to the end of the trace; line_start then passes the size
    // and the loop ends.
    if (line_end == std::string::npos) line_end = trace.size();
    const std::string line = trace.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    const size_t open_quote = line.find('"');
    const size_t close_quote = line.find('"', open_quote + 1);
    // A line without quotes is skipped too: open_quote is npos, adding 1 wraps to 0, and the
    // second search finds nothing either.
    if (line.find("O_EXCL") == std::string::npos || close_quote == std::string::npos) continue;
    std::string name;
    // With -xx each byte is written as four characters, "\x6e" for n, and the two hex digits start
    // at offset 2. A quote within a name would be escaped as well, so the next plain quote does
    // end the name.
    for (size_t at = open_quote + 1; at + 4 <= close_quote; at += 4)
      name += static_cast<char>(std::stoi(line.substr(at + 2, 2), nullptr, 16));
    names.push_back(name);
  }
  return names;
}

// The hidden file's name holds the start of the destination's, cut so that
// it fits a name's 255 bytes without splitting a character; the join is
// whole. (strace shows the name the tool creates.)
TEST(DestinationPath, HiddenFileNameFitsAndKeepsWholeCharacters) {
  REQUIRE_PROGRAM("strace");
  // All four are 255 bytes: 250 + 5, 127 x 2 + 1, 1 + 84 x 3 + 2 and 2 + 63 x 4 + 1. The hidden
  // name's own 18 bytes leave at most 237 for the start of these. In the last three that limit
  // falls inside a character, so whole characters allow 236, 235 and 234 bytes.
  const std::vector<std::string> names = {
      std::string(250, 'n') + ".webm",
      Repeated("", "\xC3\xA9", 127, "x"),
      Repeated("a", "\xE3\x81\x82", 84, "bc"),
      Repeated("ab", "\xF0\x9F\x8E\xAC", 63, "c"),
  };
  support::TempDir dir;
  const std::string video = support::SamplePath("video.webm");
  const std::string audio = support::SamplePath("audio.webm");
  ASSERT_EQ(support::RunTool({video, audio, dir.File("alone.webm")}).exit_status, 0);
  const std::string whole = support::ReadBytes(dir.File("alone.webm"));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_EQ(name.size(), 255u);
    support::TempDir out;
    // status=successful leaves out openat calls that failed, so a creation that was refused and
    // tried again under another name would not be counted. The trace is read from the result's
    // error output.
    const support::ToolResult result = support::RunUnderStrace(
        {"-qq", "-xx", "-e", "trace=openat", "-e", "status=successful"}, {video, audio, out.File(name)});
    EXPECT_EQ(result.exit_status, 0) << result.out;
    EXPECT_TRUE(support::ReadBytes(out.File(name)) == whole);
    EXPECT_EQ(support::NamesIn(out.path()), std::vector<std::string>{name});
    const std::vector<std::string> created = CreatedNames(result.err);
    // Exactly one file may be created exclusively, which also makes created[0] the hidden file.
    ASSERT_EQ(created.size(), 1u) << result.err;
    const std::string& hidden = created[0];
    const std::string mark = ".trackjoin-";
    EXPECT_LE(hidden.size(), 255u);
    EXPECT_TRUE(IsUtf8(hidden));
    // Checked before the subtraction below, which is unsigned: a name of 18 bytes or fewer has no
    // room for a kept part between the dot, the mark and the six closing characters.
    ASSERT_GT(hidden.size(), 1 + mark.size() + 6);
    // Cuts away the dot in front and the 17 bytes at the end. A hidden name of 255 bytes leaves
    // 237.
    const std::string kept = hidden.substr(1, hidden.size() - 1 - mark.size() - 6);
    EXPECT_EQ(hidden[0], '.');
    EXPECT_EQ(hidden.substr(1 + kept.size(), mark.size()), mark);
    // Compares the first bytes of the destination's name with the kept part, so the cut must have
    // come at its end. An empty part would match too, hence the check that follows.
    EXPECT_EQ(name.compare(0, kept.size(), kept), 0) << kept;
    EXPECT_FALSE(kept.empty());
  }
}

}  // namespace
