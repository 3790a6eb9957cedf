/*
 * Opens the video and the audio source and prepares both for joining, leaving the results in the
 * caller's RunState. Each stage is done for the video and then for the audio before the next one
 * starts: open the reader, parse the EBML header, create the segment, load it, find its cut
 * cluster. The first failure returns at once with its own message, and what was opened before it
 * stays in RunState.
 */
#include "open_sources.h"

#include "cut_cluster.h"

namespace trackjoin {

namespace {

Status CreateSegment(SourceReader& reader, long long position,
                     std::unique_ptr<mkvparser::Segment>& segment, const char* failure) {
  mkvparser::Segment* created = nullptr;
  const long long status = mkvparser::Segment::CreateInstance(&reader, position, created);
  // Ownership is taken before the status is looked at, so a segment handed out along with an error
  // would still be freed.
  segment.reset(created);
  if (status != 0) return Status::Failure(failure);
  return Status::Ok();
}

}  // namespace

Status OpenSources(const char* video_path, const char* audio_path, RunState& run) {
  if (run.video_reader.Open(video_path) != 0) return Status::Failure(OpenFailureMessage(video_path));
  if (run.audio_reader.Open(audio_path) != 0) return Status::Failure(OpenFailureMessage(audio_path));

  // Both start at 0, and Parse moves each past its header, which is where CreateSegment must
  // begin.
  long long video_position = 0;
  long long audio_position = 0;
  if (run.video_header.Parse(&run.video_reader, video_position) != 0)
    return Status::Failure("\n Video source file EBMLHeader::Parse() failed.");
  if (run.audio_header.Parse(&run.audio_reader, audio_position) != 0)
    return Status::Failure("\n Audio source file EBMLHeader::Parse() failed.");

  Status created = CreateSegment(run.video_reader, video_position, run.video_segment,
                                 "\n Video source file Segment::CreateInstance() failed.");
  if (!created.ok()) return created;
  created = CreateSegment(run.audio_reader, audio_position, run.audio_segment,
                          "\n Audio source file Segment::CreateInstance() failed.");
  if (!created.ok()) return created;

  if (run.video_segment->Load() < 0) return Status::Failure("\n Video source file Segment::Load() failed.");
  if (run.audio_segment->Load() < 0) return Status::Failure("\n Audio source file Segment::Load() failed.");
  run.video_cut_cluster = FindCutCluster(*run.video_segment);
  run.audio_cut_cluster = FindCutCluster(*run.audio_segment);
  return Status::Ok();
}

}  // namespace trackjoin
