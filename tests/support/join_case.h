// Runs the tool on two fixture files and reads the destination back: the
// shared core of the behaviour tables.
#ifndef TRACKJOIN_TESTS_SUPPORT_JOIN_CASE_H_
#define TRACKJOIN_TESTS_SUPPORT_JOIN_CASE_H_

#include <string>
#include <vector>

#include "support/files.h"
#include "support/tool_process.h"
#include "support/webm_fixture.h"
#include "support/webm_reader.h"

namespace support {

struct JoinOutcome {
  ToolResult result;
  ReadWebmFile destination;
  std::string video_path;
  std::string audio_path;
  std::string destination_path;
};

// Writes the two fixtures into |dir| and joins them.
JoinOutcome JoinFixtures(const TempDir& dir, const fixture::File& video, const fixture::File& audio);

// A video source of one key frame and |frames| - 1 frames of 1 MiB each,
// 33 ms apart: large enough that a join of it is still writing when a test
// acts on it.
fixture::File LargeVideo(int frames);

// The tool's temporary files for |destination| (.NAME.trackjoin-XXXXXX
// beside it, NAME all or the start of the destination's name), as paths.
std::vector<std::string> TemporaryFilesFor(const std::string& destination);

// Polls until a temporary file for |destination| holds at least |bytes|.
// False when the tool ended first.
bool WaitForTemporaryFile(const BackgroundTool& tool, const std::string& destination, long long bytes);

// The payloads of |track|'s frames, in file order.
std::vector<std::string> PayloadsOf(const ReadWebmFile& file, long long track);

// Every frame of track 1 in the destination is, in order, byte-identical to
// the frames of |video_track| in the video source; likewise track 2 and
// |audio_track| (-1: no frames expected). Returns "" or what differs.
std::string CompareFramePayloads(const ReadWebmFile& destination, const ReadWebmFile& video_source,
                                 long long video_track, const ReadWebmFile& audio_source, long long audio_track);

}  // namespace support

#endif  // TRACKJOIN_TESTS_SUPPORT_JOIN_CASE_H_
