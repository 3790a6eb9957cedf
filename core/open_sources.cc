#include "open_sources.h"

#include "cut_cluster.h"

namespace trackjoin {

namespace {

Status CreateSegment(SourceReader& reader, long long position,
                     std::unique_ptr<mkvparser::Segment>& segment, const Status& failure) {
  mkvparser::Segment* created = nullptr;
  const long long status = mkvparser::Segment::CreateInstance(&reader, position, created);
  segment.reset(created);
  if (status != 0) return failure;
  // The join copies neither chapters nor tags, and the parser would make an
  // object for every atom, display, tag and simple tag: 80 MiB for a 10 MB
  // source packed with tags.
  segment->LeaveChaptersAndTagsUnparsed();
  return Status::Ok();
}

// Loads the segment as Segment::Load does (its headers, then one cluster
// after another), checking the whole source before anything is written. To
// find where a cluster of unknown size ends, the loader parses all of its
// blocks and would keep them until the end of the run; the copy reads blocks
// through clusters of its own, so each cluster's entries are let go as soon
// as the loader is past it, and memory does not grow with the recording.
// A file cut short ends where the cut falls, once its headers are whole.
long LoadLettingGoOfBlocks(mkvparser::Segment& segment) {
  const long long headers = segment.ParseHeaders();
  if (headers < 0) return static_cast<long>(headers);
  if (headers > 0) return mkvparser::E_BUFFER_NOT_FULL;
  if (segment.GetInfo() == nullptr || segment.GetTracks() == nullptr) return mkvparser::E_FILE_FORMAT_INVALID;

  const mkvparser::Cluster* unreleased = nullptr;
  for (;;) {
    long status = segment.LoadCluster();
    // The reader has the whole file: wanting more means the file ends inside
    // an element, cut short. What came before it is kept.
    if (status == mkvparser::E_BUFFER_NOT_FULL) status = 1;
    if (status < 0) return status;
    // Every cluster but the newest is parsed to its end; the newest too once
    // there are no more.
    if (unreleased == nullptr || unreleased->EOS()) unreleased = segment.GetFirst();
    const mkvparser::Cluster* const newest = segment.GetLast();
    while (unreleased != nullptr && !unreleased->EOS() && unreleased != newest) {
      unreleased->ReleaseEntries();
      unreleased = segment.GetNext(unreleased);
    }
    if (status >= 1) {
      if (unreleased != nullptr && !unreleased->EOS()) unreleased->ReleaseEntries();
      return 0;
    }
  }
}

}  // namespace

Status OpenSources(JoinState& run) {
  long long video_position = 0;
  long long audio_position = 0;
  if (run.video_header.Parse(&run.video_reader, video_position) != 0)
    return Status::Failure(StatusCode::kVideoNotWebm, "\n Video source file EBMLHeader::Parse() failed.");
  if (run.audio_header.Parse(&run.audio_reader, audio_position) != 0)
    return Status::Failure(StatusCode::kAudioNotWebm, "\n Audio source file EBMLHeader::Parse() failed.");

  Status created = CreateSegment(run.video_reader, video_position, run.video_segment,
                                 Status::Failure(StatusCode::kVideoDamaged,
                                                 "\n Video source file Segment::CreateInstance() failed."));
  if (!created.ok()) return created;
  created = CreateSegment(run.audio_reader, audio_position, run.audio_segment,
                          Status::Failure(StatusCode::kAudioDamaged,
                                          "\n Audio source file Segment::CreateInstance() failed."));
  if (!created.ok()) return created;

  if (LoadLettingGoOfBlocks(*run.video_segment) < 0)
    return Status::Failure(StatusCode::kVideoDamaged, "\n Video source file Segment::Load() failed.");
  if (LoadLettingGoOfBlocks(*run.audio_segment) < 0)
    return Status::Failure(StatusCode::kAudioDamaged, "\n Audio source file Segment::Load() failed.");
  run.video_cut_cluster = FindCutCluster(*run.video_segment);
  run.audio_cut_cluster = FindCutCluster(*run.audio_segment);
  return Status::Ok();
}

}  // namespace trackjoin
