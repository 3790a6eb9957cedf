/*
 * Walks a WebM file once with libwebm and copies what it finds into plain values that stay valid
 * after the parser and its reader are gone. ReadWebm goes from header to segment, then tracks,
 * cues and frames, and stops at the first step that fails, with the reason in the error field.
 * Whatever was gathered before a failure stays in the result, so callers look at the loaded flag
 * first. Dump then turns the frames into one line of text for comparison.
 */
#include "webm_reader.h"

#include <memory>

#include "mkvparser/mkvparser.h"
#include "mkvparser/mkvreader.h"

namespace support {

namespace {

// The part below a millisecond is appended as a count of nanoseconds, not as a decimal fraction,
// and is not padded: 33000000 gives "33", 1000005 gives "1.5e-6".
std::string TimeWord(long long ns) {
  std::string word = std::to_string(ns / 1000000);
  const long long rest = ns % 1000000;
  if (rest != 0) word += "." + std::to_string(rest < 0 ? -rest : rest) + "e-6";
  return word;
}

ReadTrack ReadTrackEntry(const mkvparser::Track& track) {
  ReadTrack out;
  out.number = track.GetNumber();
  out.uid = track.GetUid();
  out.type = track.GetType();
  // libwebm returns null for an absent string, and a std::string must not be built from null.
  if (track.GetCodecId() != nullptr) out.codec_id = track.GetCodecId();
  if (track.GetNameAsUTF8() != nullptr) {
    out.has_name = true;
    out.name = track.GetNameAsUTF8();
  }
  size_t private_size = 0;
  const unsigned char* const private_data = track.GetCodecPrivate(private_size);
  // The bytes belong to the track, so they are copied by length; they may contain zeros.
  if (private_size != 0) out.codec_private.assign(reinterpret_cast<const char*>(private_data), private_size);
  out.codec_delay = track.GetCodecDelay();
  out.seek_pre_roll = track.GetSeekPreRoll();
  // The type decides which subclass libwebm created, so it has to be checked before the cast.
  // Tracks of other types keep the zero defaults.
  if (out.type == mkvparser::Track::kVideo) {
    const auto& video = static_cast<const mkvparser::VideoTrack&>(track);
    out.width = video.GetWidth();
    out.height = video.GetHeight();
    out.frame_rate = video.GetFrameRate();
  } else if (out.type == mkvparser::Track::kAudio) {
    const auto& audio = static_cast<const mkvparser::AudioTrack&>(track);
    out.sampling_rate = audio.GetSamplingRate();
    out.channels = audio.GetChannels();
    out.bit_depth = audio.GetBitDepth();
  }
  return out;
}

}  // namespace

ReadWebmFile ReadWebm(const std::string& path) {
  ReadWebmFile file;
  mkvparser::MkvReader reader;
  if (reader.Open(path.c_str()) != 0) {
    file.error = "cannot open";
    return file;
  }
  long long position = 0;
  mkvparser::EBMLHeader header;
  // Parse moves position past the EBML header, which is where CreateInstance must start looking
  // for the Segment.
  if (header.Parse(&reader, position) != 0) {
    file.error = "bad EBML header";
    return file;
  }
  mkvparser::Segment* created = nullptr;
  const long long create_status = mkvparser::Segment::CreateInstance(&reader, position, created);
  // Ownership is taken before the status is checked, so the early return frees the segment too.
  // The reader is declared earlier and therefore outlives the segment that reads through it.
  std::unique_ptr<mkvparser::Segment> segment(created);
  if (create_status != 0 || segment->Load() < 0) {
    file.error = "segment does not load";
    return file;
  }
  file.segment_start = segment->m_element_start;
  file.segment_payload_start = segment->m_start;
  const mkvparser::Cluster* const first = segment->GetFirst();
  // Without clusters, libwebm hands out an end marker instead of a cluster; first_cluster_start
  // then stays -1.
  if (first != nullptr && !first->EOS()) file.first_cluster_start = first->m_element_start;
  const mkvparser::SegmentInfo* const info = segment->GetInfo();
  file.timecode_scale = info->GetTimeCodeScale();
  file.duration_ns = static_cast<double>(info->GetDuration());
  if (info->GetMuxingAppAsUTF8() != nullptr) file.muxing_app = info->GetMuxingAppAsUTF8();
  if (info->GetWritingAppAsUTF8() != nullptr) file.writing_app = info->GetWritingAppAsUTF8();
  const mkvparser::Tracks* const tracks = segment->GetTracks();
  for (unsigned long i = 0; i < tracks->GetTracksCount(); ++i) {
    if (const mkvparser::Track* track = tracks->GetTrackByIndex(i)) file.tracks.push_back(ReadTrackEntry(*track));
  }
  const mkvparser::Cues* const cues = segment->GetCues();
  file.has_cues = cues != nullptr;
  // libwebm parses cue points on demand, so all are loaded before the walk below.
  if (cues != nullptr) {
    while (!cues->DoneParsing()) cues->LoadCuePoint();
    for (const mkvparser::CuePoint* point = cues->GetFirst(); point != nullptr; point = cues->GetNext(point)) {
      // A cue point can hold positions for several tracks. One with positions for tracks 1 and 2
      // becomes two entries of the same time.
      for (unsigned long i = 0; i < tracks->GetTracksCount(); ++i) {
        const mkvparser::Track* const track = tracks->GetTrackByIndex(i);
        const mkvparser::CuePoint::TrackPosition* const position = track != nullptr ? point->Find(track) : nullptr;
        if (position != nullptr)
          file.cues.push_back({point->GetTime(segment.get()), track->GetNumber(), position->m_pos});
      }
    }
  }
  for (const mkvparser::Cluster* cluster = segment->GetFirst(); cluster != nullptr && !cluster->EOS();
       cluster = segment->GetNext(cluster)) {
    const mkvparser::BlockEntry* entry = nullptr;
    // A cluster without blocks is no error: entry stays null and the loop below is skipped.
    if (cluster->GetFirst(entry) != 0) {
      file.error = "bad cluster";
      return file;
    }
    while (entry != nullptr && !entry->EOS()) {
      const mkvparser::Block* const block = entry->GetBlock();
      // A laced block gives one ReadFrame per frame, all with the block's time, key flag and
      // padding; three laced frames at 20 ms are three entries at 20 ms.
      for (int k = 0; k < block->GetFrameCount(); ++k) {
        const mkvparser::Block::Frame& frame = block->GetFrame(k);
        ReadFrame read;
        read.track = block->GetTrackNumber();
        read.position = frame.pos;
        read.cluster_position = cluster->GetPosition();
        read.time_ns = block->GetTime(cluster);
        read.key = block->IsKey();
        read.discard_padding = block->GetDiscardPadding();
        read.lacing = static_cast<int>(block->GetLacing());
        read.block_frames = block->GetFrameCount();
        read.bytes.resize(static_cast<size_t>(frame.len));
        if (frame.len > 0 && frame.Read(&reader, reinterpret_cast<unsigned char*>(&read.bytes[0])) != 0) {
          file.error = "frame does not read";
          return file;
        }
        file.frames.push_back(std::move(read));
      }
      // The same variable is passed as current and next entry; it becomes null after the last
      // block, which ends the loop.
      if (cluster->GetNext(entry, entry) != 0) {
        file.error = "bad block";
        return file;
      }
    }
  }
  // Reached after the last cluster has been read without error.
  file.loaded = true;
  return file;
}

std::string Dump(const std::vector<ReadFrame>& frames) {
  std::string out;
  for (const ReadFrame& frame : frames) {
    if (!out.empty()) out += ' ';
    if (frame.track == 1) {
      out += 'v';
    } else if (frame.track == 2) {
      out += 'a';
    } else {
      out += "t" + std::to_string(frame.track) + ":";
    }
    out += TimeWord(frame.time_ns);
    if (frame.key) out += 'K';
    // The lacing value indexes the string: 1 gives 'X', 2 'F', 3 'E'. The '-' fills index 0, which
    // the condition excludes.
    if (frame.lacing != 0) out += "-XFE"[frame.lacing];
    if (frame.discard_padding != 0) out += "p" + std::to_string(frame.discard_padding);
  }
  return out;
}

}  // namespace support
