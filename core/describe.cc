/*
 * Opens a source, checks its EBML header and then its segment headers, and reports the first video
 * track, the first audio track and a duration. The first step that fails ends the work with its
 * own outcome. Clusters are loaded only when the headers give no duration, so a source that states
 * one is described from its headers alone.
 */
#include "describe.h"

#include <memory>

#include "cluster_loader.h"
#include "mkvparser/mkvparser.h"
#include "set_up_destination.h"
#include "source_reader.h"

namespace trackjoin {

namespace {

// A null track leaves the description at its defaults, |present| false. Whatever is not video is
// cast to an audio track, so callers must pass one of these two types.
void DescribeTrack(const mkvparser::Track* track, TrackDescription& description) {
  if (track == nullptr) return;
  description.present = true;
  if (track->GetCodecId() != nullptr) description.codec_id = track->GetCodecId();
  if (track->GetType() == kVideoTrackType) {
    const auto* const video = static_cast<const mkvparser::VideoTrack*>(track);
    description.width = video->GetWidth();
    description.height = video->GetHeight();
  } else {
    const auto* const audio = static_cast<const mkvparser::AudioTrack*>(track);
    description.sample_rate = audio->GetSamplingRate();
    description.channels = audio->GetChannels();
  }
}

// The time of the last frame of the segment's last cluster, or -1. The loader
// has let go of that cluster's blocks, so they are read through a twin of it.
long long LastFrameTime(mkvparser::Segment& segment) {
  const mkvparser::Cluster* const last = segment.GetLast();
  if (last == nullptr || last->EOS()) return -1;
  const std::unique_ptr<mkvparser::Cluster> twin(
      mkvparser::Cluster::Create(&segment, last->GetIndex(), last->GetPosition()));
  if (twin == nullptr) return -1;
  const mkvparser::BlockEntry* entry = nullptr;
  // GetLast parses the twin to its end and gives the last block stored, of whichever track. A
  // cluster that is empty or cannot be parsed gives -1.
  if (twin->GetLast(entry) < 0 || entry == nullptr || entry->EOS()) return -1;
  return entry->GetBlock()->GetTime(twin.get());
}

}  // namespace

DescribeOutcome Describe(ByteSource& source, SourceDescription& description) {
  description = SourceDescription();
  SourceReader reader(source);
  mkvparser::EBMLHeader header;
  long long position = 0;
  if (header.Parse(&reader, position) != 0) return DescribeOutcome::kNotWebm;

  mkvparser::Segment* created = nullptr;
  const long long status = mkvparser::Segment::CreateInstance(&reader, position, created);
  // Owned before the status is checked, so every return frees it. It reads through |reader|,
  // declared earlier and so destroyed later.
  const std::unique_ptr<mkvparser::Segment> segment(created);
  if (status != 0 || segment == nullptr) return DescribeOutcome::kDamaged;
  segment->LeaveChaptersAndTagsUnparsed();
  if (segment->ParseHeaders() != 0) return DescribeOutcome::kDamaged;
  const mkvparser::SegmentInfo* const info = segment->GetInfo();
  if (info == nullptr || segment->GetTracks() == nullptr) return DescribeOutcome::kDamaged;

  DescribeTrack(FindFirstTrack(*segment, kVideoTrackType), description.video);
  DescribeTrack(FindFirstTrack(*segment, kAudioTrackType), description.audio);

  description.duration_ns = info->GetDuration();
  // Negative means the headers have no Duration; 0 counts as known.
  if (description.duration_ns >= 0) return DescribeOutcome::kDescribed;
  ClusterLoader loader(*segment, reader);
  if (loader.LoadAll() < 0) return DescribeOutcome::kDamaged;
  description.duration_ns = LastFrameTime(*segment);
  return DescribeOutcome::kDescribed;
}

}  // namespace trackjoin
