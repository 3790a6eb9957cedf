// valgrind memcheck over one successful run and one failing run of each
// phase: no memory errors, nothing definitely or indirectly lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/join_case.h"
#include "support/require_program.h"

namespace {

fixture::File Video(const std::vector<int>& times) { return fixture::OneTrackFile(fixture::VideoTrack(), times); }
fixture::File Audio(const std::vector<int>& times) { return fixture::OneTrackFile(fixture::AudioTrack(), times); }

TEST(Memcheck, EveryPhaseSucceedsOrFailsCleanly) {
#ifdef TRACKJOIN_SANITIZED
  GTEST_SKIP() << "valgrind does not run sanitized binaries";
#endif
  REQUIRE_PROGRAM("valgrind");
  support::TempDir dir;
  const std::string video = support::SamplePath("video.webm");
  const std::string audio = support::SamplePath("audio.webm");
  support::WriteBytes(dir.File("text.webm"), "not a webm file");
  // Keeps the first 200 bytes of a real recording, so the start of the file is genuine and loading
  // breaks off later than it does for text.webm, which fails as not EBML at all.
  const std::string truncated = support::ReadBytes(audio).substr(0, 200);
  support::WriteBytes(dir.File("truncated.webm"), truncated);
  fixture::File wide = Video({0});
  // 1 << 32 is one more than 32 bits can hold. The source still has to load, so that the run gets
  // as far as refusing the track.
  wide.tracks[0].width = 1ULL << 32;
  support::WriteBytes(dir.File("wide.webm"), fixture::Build(wide));
  fixture::File backwards = Video({0, 33, 66});
  // The third frame moves from 66 to 10, behind the second at 33, so two frames are accepted
  // before time runs backwards.
  backwards.clusters[0].blocks[2].relative_time = 10;
  support::WriteBytes(dir.File("backwards.webm"), fixture::Build(backwards));
  support::WriteBytes(dir.File("audio-fixture.webm"), fixture::Build(Audio({0, 20, 40})));
  // Another user's file in a sticky folder, which a run as nobody writes over
  // in place.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.File("sticky").c_str(), 0755), 0);
  // The mode passed to mkdir is cut by the umask, so the sticky, world-writable mode is set in a
  // separate call.
  ASSERT_EQ(::chmod(dir.File("sticky").c_str(), 01777), 0);
  support::WriteBytes(dir.File("sticky/out.webm"), "an earlier join");
  // Anyone may write to the file, but the sticky bit stops a user who owns neither it nor the
  // folder from removing it or renaming another over it.
  ASSERT_EQ(::chmod(dir.File("sticky/out.webm").c_str(), 0666), 0);
  // Only root can switch to another user. Without root, that case still runs, as the user running
  // the test.
  const bool as_nobody = ::geteuid() == 0;

  struct Case {
    const char* name;
    std::vector<std::string> args;
    // A limit of 0 would be applied as a real one, since the loop tests for >= 0.
    long long file_size_limit;  // -1: none
    int exit_status;
    bool as_nobody = false;
  };
  // The arguments are the video, the audio and the destination. Rows share one folder and run in
  // order, so the later ones can find the out.webm that the first one wrote.
  const std::vector<Case> cases = {
      {"success", {video, audio, dir.File("out.webm")}, -1, 0},
      {"success, written over in place", {video, audio, dir.File("sticky/out.webm")}, -1, 0, as_nobody},
      {"source does not open", {dir.File("missing.webm"), audio, dir.File("out.webm")}, -1, 1},
      {"source is not EBML", {video, dir.File("text.webm"), dir.File("out.webm")}, -1, 1},
      {"source does not load", {video, dir.File("truncated.webm"), dir.File("out.webm")}, -1, 1},
      {"destination does not open", {video, audio, dir.path()}, -1, 1},
      {"track is refused", {dir.File("wide.webm"), audio, dir.File("out.webm")}, -1, 1},
      {"frame is refused", {dir.File("backwards.webm"), dir.File("audio-fixture.webm"), dir.File("out.webm")}, -1, 1},
      {"finalization cannot write", {video, audio, dir.File("out.webm")}, 1000, 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Status 99 differs from the 0 and 1 the cases expect, so a memory error shows even in a run
    // that is meant to fail. With -q, valgrind prints nothing unless it has something to report.
    std::vector<std::string> argv = {"valgrind",
                                     "-q",
                                     "--error-exitcode=99",
                                     "--leak-check=full",
                                     "--show-leak-kinds=definite,indirect",
                                     "--errors-for-leak-kinds=definite,indirect",
                                     support::ToolPath()};
    argv.insert(argv.end(), test.args.begin(), test.args.end());
    support::ToolLimits limits;
    if (test.file_size_limit >= 0) limits.file_size_limit = test.file_size_limit;
    if (test.as_nobody) limits.user = 65534;
    const support::ToolResult result = support::RunCommand(argv, limits);
    EXPECT_EQ(result.exit_status, test.exit_status) << result.err;
    // Holds for failing runs too, so anything on standard error, such as a valgrind report, fails
    // the case even when the exit status is right.
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
