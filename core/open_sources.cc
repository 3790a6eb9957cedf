#include "open_sources.h"

namespace trackjoin {

namespace {

// Whether the Segment element declares its size. The parser keeps a declared
// size only when the file's length is known, so a growing source's segment
// is taken for one of unknown size; this reads the size field, between the
// element's 4-byte ID and its payload.
bool DeclaresItsSize(const mkvparser::Segment& segment, SourceReader& reader) {
  const long long field = segment.m_element_start + 4;
  const long long length = segment.m_start - field;
  if (length < 1 || length > 8) return false;
  long read_length = 0;
  const long long size = mkvparser::ReadUInt(&reader, field, read_length);
  return read_length == length && size >= 0 && size != (1LL << (7 * length)) - 1;
}

Status CreateSegment(JoinedSource& source, long long position, const Status& failure) {
  SourceReader& reader = source.reader;
  std::unique_ptr<mkvparser::Segment>& segment = source.segment;
  mkvparser::Segment* created = nullptr;
  long long status =
      ParseAsBytesArrive(reader, true, [&] { return mkvparser::Segment::CreateInstance(&reader, position, created); });
  segment.reset(created);
  // Recorders write segments of unknown size. One of declared size is joined
  // once its source is complete, as the parser then reads it.
  if (status == 0 && !reader.complete() && DeclaresItsSize(*segment, reader)) {
    while (reader.AwaitGrowth()) {
    }
    segment.reset();
    created = nullptr;
    status = mkvparser::Segment::CreateInstance(&reader, position, created);
    segment.reset(created);
  }
  if (status != 0) return failure;
  // The join copies neither chapters nor tags, and the parser would make an
  // object for every atom, display, tag and simple tag: 80 MiB for a 10 MB
  // source packed with tags.
  segment->LeaveChaptersAndTagsUnparsed();
  return Status::Ok();
}

// Parses the segment's headers, which come before every cluster, waiting
// for a growing source's bytes. Negative when they cannot be parsed.
long ParseHeaders(mkvparser::Segment& segment, SourceReader& reader) {
  const long long headers = ParseAsBytesArrive(reader, true, [&] { return segment.ParseHeaders(); });
  if (headers < 0) return static_cast<long>(headers);
  if (headers > 0) return mkvparser::E_BUFFER_NOT_FULL;
  if (segment.GetInfo() == nullptr || segment.GetTracks() == nullptr) return mkvparser::E_FILE_FORMAT_INVALID;
  return 0;
}

// The source's clusters: a whole source's all loaded now, so that the source
// is checked before anything is written; a growing one's loaded as the copy
// reaches them.
long StartLoading(JoinedSource& source) {
  const long headers = ParseHeaders(*source.segment, source.reader);
  if (headers < 0) return headers;
  source.loader.emplace(*source.segment, source.reader);
  return source.reader.complete() ? source.loader->LoadAll() : 0;
}

}  // namespace

Status OpenSources(JoinState& run) {
  long long video_position = 0;
  long long audio_position = 0;
  if (ParseAsBytesArrive(run.video.reader, true,
                         [&] { return run.video.header.Parse(&run.video.reader, video_position); }) != 0)
    return Status::Failure(StatusCode::kVideoNotWebm, "\n Video source file EBMLHeader::Parse() failed.");
  if (ParseAsBytesArrive(run.audio.reader, true,
                         [&] { return run.audio.header.Parse(&run.audio.reader, audio_position); }) != 0)
    return Status::Failure(StatusCode::kAudioNotWebm, "\n Audio source file EBMLHeader::Parse() failed.");

  Status created = CreateSegment(
      run.video, video_position,
      Status::Failure(StatusCode::kVideoDamaged, "\n Video source file Segment::CreateInstance() failed."));
  if (!created.ok()) return created;
  created = CreateSegment(
      run.audio, audio_position,
      Status::Failure(StatusCode::kAudioDamaged, "\n Audio source file Segment::CreateInstance() failed."));
  if (!created.ok()) return created;

  if (StartLoading(run.video) < 0)
    return Status::Failure(StatusCode::kVideoDamaged, "\n Video source file Segment::Load() failed.");
  if (StartLoading(run.audio) < 0)
    return Status::Failure(StatusCode::kAudioDamaged, "\n Audio source file Segment::Load() failed.");
  return Status::Ok();
}

}  // namespace trackjoin
