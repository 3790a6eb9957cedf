/*
 * Turns two fixture descriptions into files, runs the tool on them and gives tests the means to
 * judge the result. JoinFixtures does a whole run; CompareFramePayloads then checks the
 * destination against parsed sources. For tests that step in during a join, LargeVideo makes the
 * input big and WaitForTemporaryFile tells when output has begun to reach the disk.
 */
#include "support/join_case.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace support {

JoinOutcome JoinFixtures(const TempDir& dir, const fixture::File& video, const fixture::File& audio) {
  JoinOutcome outcome;
  outcome.video_path = dir.File("video.webm");
  outcome.audio_path = dir.File("audio.webm");
  outcome.destination_path = dir.File("joined.webm");
  WriteBytes(outcome.video_path, fixture::Build(video));
  WriteBytes(outcome.audio_path, fixture::Build(audio));
  outcome.result = RunTool({outcome.video_path, outcome.audio_path, outcome.destination_path});
  // A failed run may leave no destination to parse, so it is read only after exit status 0 and
  // otherwise stays default-constructed.
  if (outcome.result.exit_status == 0) outcome.destination = ReadWebm(outcome.destination_path);
  return outcome;
}

// All blocks go into the single cluster that time 0 creates. Their relative times must fit in 16
// signed bits: the last is (frames - 1) * 33, so 993 frames, ending at 32736, is the limit.
fixture::File LargeVideo(int frames) {
  fixture::File video = fixture::OneTrackFile(fixture::VideoTrack(), {0});
  for (int i = 1; i < frames; ++i) {
    fixture::Block block = fixture::FrameBlock(1, static_cast<int16_t>(i * 33), false);
    // The fill letter changes from frame to frame, 'b' for frame 1 and 'a' again for frame 26, so
    // neighbouring frames never compare equal.
    block.frames = {std::string(1 << 20, static_cast<char>('a' + i % 26))};
    video.clusters[0].blocks.push_back(block);
  }
  return video;
}

std::vector<std::string> TemporaryFilesFor(const std::string& destination) {
  const size_t slash = destination.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : destination.substr(0, slash);
  // Without a slash, npos + 1 wraps to 0 and the whole string is the name.
  const std::string destination_name = destination.substr(slash + 1);
  const std::string mark = ".trackjoin-";
  constexpr size_t kRandomLetters = 6;
  std::vector<std::string> paths;
  for (const std::string& name : NamesIn(folder)) {
    // "." + all or the start of the destination's name + mark + six letters.
    if (name.size() < 1 + mark.size() + kRandomLetters || name[0] != '.') continue;
    // What remains after the dot, the mark and the letters is the kept part of the name. For
    // ".joined.webm.trackjoin-Ab12Cd", 29 characters, that is 29 - 1 - 11 - 6 = 11, the length of
    // "joined.webm".
    const size_t kept = name.size() - 1 - mark.size() - kRandomLetters;
    if (kept > 0 && name.compare(1 + kept, mark.size(), mark) == 0 &&
        destination_name.compare(0, kept, name, 1, kept) == 0 && kept <= destination_name.size())
      paths.push_back(folder + "/" + name);
  }
  return paths;
}

bool WaitForTemporaryFile(const BackgroundTool& tool, const std::string& destination, long long bytes) {
  while (tool.Running()) {
    for (const std::string& path : TemporaryFilesFor(destination)) {
      struct stat info;
      // The file can be renamed or removed between the listing and this call, so a failing stat
      // just means another round.
      if (::stat(path.c_str(), &info) == 0 && info.st_size >= bytes) return true;
    }
    ::usleep(200);
  }
  return false;
}

std::vector<std::string> PayloadsOf(const ReadWebmFile& file, long long track) {
  std::vector<std::string> payloads;
  for (const ReadFrame& frame : file.frames) {
    if (frame.track == track) payloads.push_back(frame.bytes);
  }
  return payloads;
}

namespace {

std::string CompareTrack(const char* what, const std::vector<std::string>& copied,
                         const std::vector<std::string>& source) {
  // Equal counts are settled first, so the loop below can index both lists with one counter.
  if (copied.size() != source.size()) {
    return std::string(what) + ": " + std::to_string(copied.size()) + " frames copied, source has " +
           std::to_string(source.size()) + "; ";
  }
  for (size_t i = 0; i < copied.size(); ++i) {
    if (copied[i] != source[i]) return std::string(what) + ": frame " + std::to_string(i) + " differs; ";
  }
  return "";
}

}  // namespace

std::string CompareFramePayloads(const ReadWebmFile& destination, const ReadWebmFile& video_source,
                                 long long video_track, const ReadWebmFile& audio_source, long long audio_track) {
  // Each part is "" or ends in "; ", so both can be joined and an empty result means that both
  // tracks match.
  return CompareTrack("video", PayloadsOf(destination, 1), PayloadsOf(video_source, video_track)) +
         CompareTrack("audio", PayloadsOf(destination, 2), PayloadsOf(audio_source, audio_track));
}

}  // namespace support
