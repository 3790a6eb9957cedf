#include "unexposed_elements.h"

#include <cstring>

#include "common/webmids.h"

namespace trackjoin {

namespace {

// A byte range of the file: an element's payload.
struct Range {
  long long start = 0;
  long long stop = 0;
};

// Finds the first child |id| of |parent|. Every child header on the way must
// lie inside the parent and every child's payload must end inside it; an
// unknown size never does. False when the child is absent or the parent is
// malformed.
bool FindChild(mkvparser::IMkvReader& reader, const Range& parent, long long id, Range& child) {
  long long pos = parent.start;
  while (pos < parent.stop) {
    long long child_id = 0;
    long long size = 0;
    if (mkvparser::ParseElementHeader(&reader, pos, parent.stop, child_id, size) != 0) return false;
    if (size > parent.stop - pos) return false;
    if (child_id == id) {
      child = Range{pos, pos + size};
      return true;
    }
    pos += size;
  }
  return false;
}

// How many children |id| |parent| holds, checked as FindChild checks them;
// -1 when the parent is malformed.
long long CountChildren(mkvparser::IMkvReader& reader, const Range& parent, long long id) {
  long long count = 0;
  long long pos = parent.start;
  while (pos < parent.stop) {
    long long child_id = 0;
    long long size = 0;
    if (mkvparser::ParseElementHeader(&reader, pos, parent.stop, child_id, size) != 0) return -1;
    if (size > parent.stop - pos) return -1;
    if (child_id == id) ++count;
    pos += size;
  }
  return count;
}

// An unsigned integer element's value; false when it does not fit 63 bits.
bool ReadUnsigned(mkvparser::IMkvReader& reader, const Range& element, uint64_t& value) {
  const long long read = mkvparser::UnserializeUInt(&reader, element.start, element.stop - element.start);
  if (read < 0) return false;
  value = static_cast<uint64_t>(read);
  return true;
}

// The unsigned child |id| of |parent|; none, or |absent|, when it is not
// there or cannot be read.
std::optional<uint64_t> PresentUnsigned(mkvparser::IMkvReader& reader, const Range& parent, long long id) {
  Range child;
  uint64_t value = 0;
  if (!FindChild(reader, parent, id, child) || !ReadUnsigned(reader, child, value)) return std::nullopt;
  return value;
}

uint64_t OptionalUnsigned(mkvparser::IMkvReader& reader, const Range& parent, long long id, uint64_t absent) {
  return PresentUnsigned(reader, parent, id).value_or(absent);
}

// A float child; 0 when absent or malformed.
double OptionalFloat(mkvparser::IMkvReader& reader, const Range& parent, long long id) {
  Range child;
  double value = 0;
  if (!FindChild(reader, parent, id, child) ||
      mkvparser::UnserializeFloat(&reader, child.start, child.stop - child.start, value) < 0)
    return 0;
  return value;
}

// A BCP 47 tag is a few dozen characters; anything longer is malformed.
constexpr long long kLongestLanguageTag = 255;

// A string child up to its first NUL (EBML strings may be padded with
// them); empty when absent, too long or unreadable.
std::string OptionalString(mkvparser::IMkvReader& reader, const Range& parent, long long id) {
  Range child;
  if (!FindChild(reader, parent, id, child) || child.stop - child.start > kLongestLanguageTag) return std::string();
  char bytes[kLongestLanguageTag];
  const long length = static_cast<long>(child.stop - child.start);
  if (length == 0 || reader.Read(child.start, length, reinterpret_cast<unsigned char*>(bytes)) != 0)
    return std::string();
  return std::string(bytes, strnlen(bytes, static_cast<size_t>(length)));
}

}  // namespace

TrackEntryExtras ReadTrackEntryExtras(const mkvparser::Track& track) {
  TrackEntryExtras extras;
  mkvparser::IMkvReader& reader = *track.m_pSegment->m_pReader;
  const Range element{track.m_element_start, track.m_element_start + track.m_element_size};
  Range entry;
  if (!FindChild(reader, element, libwebm::kMkvTrackEntry, entry)) return extras;
  Range encodings;
  if (FindChild(reader, entry, libwebm::kMkvContentEncodings, encodings))
    extras.content_encodings = CountChildren(reader, encodings, libwebm::kMkvContentEncoding);
  extras.max_block_addition_id = OptionalUnsigned(reader, entry, libwebm::kMkvMaxBlockAdditionID, 0);
  extras.flag_enabled = PresentUnsigned(reader, entry, libwebm::kMkvFlagEnabled);
  extras.flag_default = PresentUnsigned(reader, entry, libwebm::kMkvFlagDefault);
  extras.flag_forced = PresentUnsigned(reader, entry, libwebm::kMkvFlagForced);
  extras.flag_lacing = PresentUnsigned(reader, entry, libwebm::kMkvFlagLacing);
  extras.language_ietf = OptionalString(reader, entry, libwebm::kMkvLanguageIETF);
  Range video;
  if (FindChild(reader, entry, libwebm::kMkvVideo, video)) {
    extras.alpha_mode = OptionalUnsigned(reader, video, libwebm::kMkvAlphaMode, 0);
    extras.display_size_present = PresentUnsigned(reader, video, libwebm::kMkvDisplayWidth).has_value() ||
                                  PresentUnsigned(reader, video, libwebm::kMkvDisplayHeight).has_value();
    extras.flag_interlaced = PresentUnsigned(reader, video, libwebm::kMkvFlagInterlaced);
    extras.field_order = PresentUnsigned(reader, video, libwebm::kMkvFieldOrder);
    extras.aspect_ratio_type = PresentUnsigned(reader, video, libwebm::kMkvAspectRatioType);
    extras.crop_top = OptionalUnsigned(reader, video, libwebm::kMkvPixelCropTop, 0);
    extras.crop_bottom = OptionalUnsigned(reader, video, libwebm::kMkvPixelCropBottom, 0);
    extras.crop_left = OptionalUnsigned(reader, video, libwebm::kMkvPixelCropLeft, 0);
    extras.crop_right = OptionalUnsigned(reader, video, libwebm::kMkvPixelCropRight, 0);
  }
  Range audio;
  if (FindChild(reader, entry, libwebm::kMkvAudio, audio))
    extras.output_sampling_frequency = OptionalFloat(reader, audio, libwebm::kMkvOutputSamplingFrequency);
  return extras;
}

bool FindBlockAddition(const mkvparser::BlockEntry& entry, mkvparser::IMkvReader& reader, BlockAddition& addition) {
  if (entry.GetKind() != mkvparser::BlockEntry::kBlockGroup) return false;
  const auto& group = static_cast<const mkvparser::BlockGroup&>(entry);
  if (group.m_payload_start < 0 || group.m_payload_size < 0) return false;
  const Range payload{group.m_payload_start, group.m_payload_start + group.m_payload_size};
  Range additions;
  Range more;
  Range data;
  if (!FindChild(reader, payload, libwebm::kMkvBlockAdditions, additions)) return false;
  if (!FindChild(reader, additions, libwebm::kMkvBlockMore, more)) return false;
  if (!FindChild(reader, more, libwebm::kMkvBlockAdditional, data) || data.stop == data.start) return false;
  const uint64_t add_id = OptionalUnsigned(reader, more, libwebm::kMkvBlockAddID, 1);  // 1: BlockAddID's default
  if (add_id == 0) return false;
  addition = BlockAddition{data.start, data.stop - data.start, add_id};
  return true;
}

}  // namespace trackjoin
