// Elements that libwebm's parser walks past without keeping: the track's
// flags, LanguageIETF and MaxBlockAdditionID, the video track's AlphaMode,
// interlacing, cropping and aspect-ratio type, the audio track's
// OutputSamplingFrequency, and a block group's BlockAdditions (the alpha
// plane of VP8 and VP9). Each is read from the
// bytes of the element the parser has already located and bounded (the
// track entry, the block group), with every child's size checked against its
// parent; nothing else of the file is read.
#ifndef TRACKJOIN_UNEXPOSED_ELEMENTS_H_
#define TRACKJOIN_UNEXPOSED_ELEMENTS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "mkvparser/mkvparser.h"

namespace trackjoin {

// Values of a track entry that the parser does not expose. Those whose
// default a player would assume differently from an explicit value are kept
// as the source has them, present or not; the others are 0 (or empty) when
// absent.
struct TrackEntryExtras {
  // ContentEncoding elements in the entry's ContentEncodings. The parser
  // leaves out, without a word, every one it cannot read; -1 when they
  // cannot be counted.
  long long content_encodings = 0;
  uint64_t max_block_addition_id = 0;
  std::optional<uint64_t> flag_enabled;
  std::optional<uint64_t> flag_default;
  std::optional<uint64_t> flag_forced;
  std::optional<uint64_t> flag_lacing;
  std::string language_ietf;
  // Video
  uint64_t alpha_mode = 0;
  bool display_size_present = false;
  std::optional<uint64_t> flag_interlaced;
  std::optional<uint64_t> field_order;
  std::optional<uint64_t> aspect_ratio_type;
  uint64_t crop_top = 0;
  uint64_t crop_bottom = 0;
  uint64_t crop_left = 0;
  uint64_t crop_right = 0;
  // Audio
  double output_sampling_frequency = 0;
};

// A value that is malformed (too long, unreadable) counts as absent: the
// track still joins, without it.
TrackEntryExtras ReadTrackEntryExtras(const mkvparser::Track& track);

// The first BlockMore of a block group: where its BlockAdditional lies in
// the file, and its BlockAddID.
struct BlockAddition {
  long long position = 0;
  long long length = 0;
  uint64_t add_id = 1;
};

// True when |entry| is a block group holding a well-formed, non-empty
// BlockMore; |addition| then says where its data lies.
bool FindBlockAddition(const mkvparser::BlockEntry& entry, mkvparser::IMkvReader& reader, BlockAddition& addition);

}  // namespace trackjoin

#endif  // TRACKJOIN_UNEXPOSED_ELEMENTS_H_
