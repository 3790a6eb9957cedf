/*
 * Encodes a description of a WebM file into bytes, giving tests control over details an ordinary
 * muxer would decide itself. Encoding goes from the inside out: every element's payload is built
 * as a string first, so that its size is known when the ID and size are put in front. Build joins
 * the EBML header, Info, Tracks and clusters, while the functions at the end make ready-filled
 * descriptions to pass to it. Values are not checked, so a test can describe a malformed file; the
 * "extra" strings must already be encoded elements.
 */
#include "webm_fixture.h"

#include <cstdlib>
#include <cstring>

namespace fixture {

namespace {

// The IDs are given with their length marker bits, as they stand in a file, so Id() can write them
// without further encoding.
enum : uint32_t {
  kEbml = 0x1A45DFA3,
  kEbmlVersion = 0x4286,
  kEbmlReadVersion = 0x42F7,
  kEbmlMaxIdLength = 0x42F2,
  kEbmlMaxSizeLength = 0x42F3,
  kDocType = 0x4282,
  kDocTypeVersion = 0x4287,
  kDocTypeReadVersion = 0x4285,
  kSegment = 0x18538067,
  kInfo = 0x1549A966,
  kTimecodeScale = 0x2AD7B1,
  kMuxingApp = 0x4D80,
  kWritingApp = 0x5741,
  kTracks = 0x1654AE6B,
  kTrackEntry = 0xAE,
  kTrackNumber = 0xD7,
  kTrackUid = 0x73C5,
  kTrackType = 0x83,
  kCodecId = 0x86,
  kCodecPrivate = 0x63A2,
  kName = 0x536E,
  kCodecDelay = 0x56AA,
  kSeekPreRoll = 0x56BB,
  kVideoSettings = 0xE0,
  kPixelWidth = 0xB0,
  kPixelHeight = 0xBA,
  kFrameRate = 0x2383E3,
  kAudioSettings = 0xE1,
  kSamplingFrequency = 0xB5,
  kChannels = 0x9F,
  kBitDepth = 0x6264,
  kCluster = 0x1F43B675,
  kTimecode = 0xE7,
  kSimpleBlock = 0xA3,
  kBlockGroup = 0xA0,
  kBlock = 0xA1,
  kDiscardPadding = 0x75A2,
  kReferenceBlock = 0xFB,
  kBlockAdditions = 0x75A1,
  kBlockMore = 0xA6,
  kBlockAddId = 0xEE,
  kBlockAdditional = 0xA5,
};

std::string Id(uint32_t id) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<char>((id >> shift) & 0xFF);
    // Leading zero bytes are dropped and later ones kept: 0x4286 becomes the two bytes 42 86.
    if (!out.empty() || byte != 0) out += byte;
  }
  return out;
}

std::string Size(uint64_t size) {
  // Each byte of length adds 7 value bits, and the value with all bits set is reserved for
  // "unknown". So 126 fits in one byte, FE, but 127 would read as unknown and takes two: 40 7F.
  int length = 1;
  while (length < 8 && size >= (1ULL << (7 * length)) - 1) ++length;
  std::string out;
  for (int i = length - 1; i >= 0; --i) out += static_cast<char>((size >> (8 * i)) & 0xFF);
  // The position of the first set bit tells a reader the length: 0x80 for one byte, 0x40 for two,
  // 0x01 for eight.
  out[0] = static_cast<char>(static_cast<unsigned char>(out[0]) | (0x80 >> (length - 1)));
  return out;
}

// An eight-byte size with every value bit set, which EBML defines as unknown.
const std::string kUnknownSize("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);

}  // namespace

std::string Element(uint32_t id, const std::string& payload) { return Id(id) + Size(payload.size()) + payload; }

std::string UInt(uint32_t id, uint64_t value) {
  std::string bytes;
  // Writes the fewest bytes that hold the value, most significant first; the loop runs at least
  // once, so 0 still gets one byte.
  do {
    bytes.insert(bytes.begin(), static_cast<char>(value & 0xFF));
    value >>= 8;
  } while (value != 0);
  return Element(id, bytes);
}

std::string Float(uint32_t id, double value) {
  uint64_t bits;
  // Copying the bits into an integer lets the shifts below produce big-endian order on any host.
  std::memcpy(&bits, &value, sizeof bits);
  std::string bytes;
  for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>((bits >> shift) & 0xFF);
  return Element(id, bytes);
}

namespace {

// Uses eight bytes whatever the value, in two's complement: -1 becomes eight FF bytes. The cast to
// unsigned makes the shifts plain bit moves.
std::string Int(uint32_t id, int64_t value) {
  std::string bytes;
  for (int shift = 56; shift >= 0; shift -= 8)
    bytes += static_cast<char>((static_cast<uint64_t>(value) >> shift) & 0xFF);
  return Element(id, bytes);
}

// Unset or zero optional fields are left out instead of written as zero, so a test can produce
// entries that lack them. The UID is derived from the number, 1001 for track 1, and so differs
// between tracks whose numbers differ.
std::string TrackEntry(const Track& track) {
  std::string body =
      UInt(kTrackNumber, track.number) + UInt(kTrackUid, 1000 + track.number) + UInt(kTrackType, track.type);
  if (track.codec_id) body += Element(kCodecId, *track.codec_id);
  if (track.name) body += Element(kName, *track.name);
  if (!track.codec_private.empty()) body += Element(kCodecPrivate, track.codec_private);
  if (track.codec_delay != 0) body += UInt(kCodecDelay, track.codec_delay);
  if (track.seek_pre_roll != 0) body += UInt(kSeekPreRoll, track.seek_pre_roll);
  body += track.extra_entry_elements;
  // A track of another type gets no settings element at all.
  if (track.type == kVideo) {
    std::string video = UInt(kPixelWidth, track.width) + UInt(kPixelHeight, track.height);
    if (track.frame_rate > 0) video += Float(kFrameRate, track.frame_rate);
    body += Element(kVideoSettings, video + track.extra_video_elements);
  } else if (track.type == kAudio) {
    std::string audio = UInt(kChannels, track.channels);
    if (track.sampling_rate) audio += Float(kSamplingFrequency, *track.sampling_rate);
    if (track.bit_depth != 0) audio += UInt(kBitDepth, track.bit_depth);
    body += Element(kAudioSettings, audio + track.extra_audio_elements);
  }
  return Element(kTrackEntry, body);
}

// A signed lace size difference of EBML lacing: an EBML number of the
// shortest length whose range, centred on 0, holds |value|.
std::string SignedSize(int64_t value) {
  // One byte covers -63 to 63, two cover -8191 to 8191. The value is stored with that bound added:
  // -1 becomes 62, written BE; 64 needs two bytes and becomes 64 + 8191 = 8255, written 60 3F.
  int length = 1;
  while (std::llabs(value) > (1LL << (7 * length - 1)) - 1) ++length;
  const uint64_t biased = static_cast<uint64_t>(value + (1LL << (7 * length - 1)) - 1);
  std::string out;
  for (int i = length - 1; i >= 0; --i) out += static_cast<char>((biased >> (8 * i)) & 0xFF);
  out[0] = static_cast<char>(static_cast<unsigned char>(out[0]) | (0x80 >> (length - 1)));
  return out;
}

// The lace sizes of every frame but the last, after the frame count.
std::string LaceSizes(const Block& block) {
  std::string out;
  // The last frame's size is not stored, because a reader takes what is left of the block. There
  // must be at least one frame, or this wraps around.
  const size_t last = block.frames.size() - 1;
  switch (block.lacing) {
    case Lacing::kXiph:
      for (size_t i = 0; i < last; ++i) {
        // A size is a run of FF bytes, 255 each, ended by a smaller byte: 600 becomes FF FF 5A. A
        // size of 255 is FF 00, since the closing byte is needed even when it is zero.
        out += std::string(block.frames[i].size() / 255, '\xFF');
        out += static_cast<char>(block.frames[i].size() % 255);
      }
      break;
    case Lacing::kEbml:
      // The first size is stored whole, the following ones as differences from the frame before.
      out += Size(block.frames[0].size());
      for (size_t i = 1; i < last; ++i)
        out +=
            SignedSize(static_cast<int64_t>(block.frames[i].size()) - static_cast<int64_t>(block.frames[i - 1].size()));
      break;
    // No sizes are stored: a reader divides the data evenly, so the frames must be equally long.
    case Lacing::kFixed:
      break;
  }
  return out;
}

// Track number, relative time, flags, then the lacing header and frames.
std::string BlockPayload(const Block& block, bool simple) {
  // A block's track number has the same variable-length form as an element size, so Size() serves
  // for it.
  std::string out = Size(block.track);
  // Two big-endian bytes in two's complement, so a time before the cluster's own is possible: -1
  // gives FF FF.
  out += static_cast<char>((static_cast<uint16_t>(block.relative_time) >> 8) & 0xFF);
  out += static_cast<char>(static_cast<uint16_t>(block.relative_time) & 0xFF);
  // Only a SimpleBlock has a key frame bit; inside a BlockGroup the absence of a ReferenceBlock
  // says the same.
  unsigned char flags = (simple && block.key) ? 0x80 : 0x00;
  // A single frame is written without lacing, whatever the lacing field holds.
  const bool laced = block.frames.size() > 1;
  if (laced) {
    switch (block.lacing) {
      case Lacing::kXiph:
        flags |= 0x02;
        break;
      case Lacing::kFixed:
        flags |= 0x04;
        break;
      case Lacing::kEbml:
        flags |= 0x06;
        break;
    }
  }
  out += static_cast<char>(flags);
  // The count is stored minus one in a single byte, so a block can hold up to 256 laced frames.
  if (laced) out += static_cast<char>(block.frames.size() - 1) + LaceSizes(block);
  for (const std::string& frame : block.frames) out += frame;
  return out;
}

std::string BlockElement(const Block& block) {
  // A SimpleBlock has no room for padding or additions; either one forces the BlockGroup form.
  if (block.discard_padding == 0 && block.block_additional.empty())
    return Element(kSimpleBlock, BlockPayload(block, true));
  std::string group = Element(kBlock, BlockPayload(block, false));
  if (!block.block_additional.empty()) {
    group += Element(kBlockAdditions, Element(kBlockMore, UInt(kBlockAddId, block.block_add_id) +
                                                              Element(kBlockAdditional, block.block_additional)));
  }
  // The presence of a reference is what marks the frame as not a key frame; -1 does not point at a
  // real earlier block.
  if (!block.key) group += Int(kReferenceBlock, -1);
  if (block.discard_padding != 0) group += Int(kDiscardPadding, block.discard_padding);
  return Element(kBlockGroup, group);
}

}  // namespace

std::string Build(const File& file) {
  const std::string header =
      Element(kEbml, UInt(kEbmlVersion, 1) + UInt(kEbmlReadVersion, 1) + UInt(kEbmlMaxIdLength, 4) +
                         UInt(kEbmlMaxSizeLength, 8) + Element(kDocType, "webm") + UInt(kDocTypeVersion, 4) +
                         UInt(kDocTypeReadVersion, 2));
  std::string body = Element(kInfo, UInt(kTimecodeScale, file.timecode_scale) + Element(kMuxingApp, "fixture") +
                                        Element(kWritingApp, "fixture"));
  std::string tracks;
  for (const Track& track : file.tracks) tracks += TrackEntry(track);
  // The extra elements land between Tracks and the first cluster.
  body += Element(kTracks, tracks) + file.extra_segment_elements;
  for (const Cluster& cluster : file.clusters) {
    std::string content = UInt(kTimecode, cluster.timecode);
    for (const Block& block : cluster.blocks) content += BlockElement(block);
    if (!cluster.unknown_size) {
      body += Element(kCluster, content);
    } else {
      // With an unknown size nothing marks the end: a reader takes the cluster as finished when an
      // element comes that cannot be its child. FF is the one-byte form of unknown.
      body += Id(kCluster) + (cluster.one_byte_size ? std::string("\xFF") : kUnknownSize) + content;
    }
  }
  // The segment then runs to the end of the file; its contents are the same either way.
  if (file.unknown_segment_size) return header + Id(kSegment) + kUnknownSize + body;
  return header + Element(kSegment, body);
}

Track VideoTrack(uint64_t number) {
  Track track;
  track.number = number;
  track.type = kVideo;
  track.codec_id = "V_VP8";
  return track;
}

Track AudioTrack(uint64_t number) {
  Track track;
  track.number = number;
  track.type = kAudio;
  track.codec_id = "A_OPUS";
  track.sampling_rate = 48000.0;
  track.channels = 2;
  return track;
}

// Naming both track and time makes a frame that was moved, swapped or put on the wrong track show
// up in a comparison of payloads.
std::string PayloadFor(uint64_t track, int64_t time) {
  return "frame of track " + std::to_string(track) + " at " + std::to_string(time);
}

Block FrameBlock(uint64_t track, int16_t relative_time, bool key) {
  Block block;
  block.track = track;
  block.relative_time = relative_time;
  block.key = key;
  block.frames = {PayloadFor(track, relative_time)};
  return block;
}

File OneTrackFile(const Track& track, const std::vector<int>& times_ms, int cluster_ms) {
  File file;
  file.tracks = {track};
  for (const int time : times_ms) {
    // Integer division rounds down to the cluster's start: with cluster_ms 1000, time 2500 goes to
    // the cluster at 2000 with relative time 500. cluster_ms must not be 0, and the relative time
    // must fit in 16 signed bits.
    const uint64_t cluster_start = static_cast<uint64_t>(time / cluster_ms * cluster_ms);
    // Only the latest cluster is compared, so times that go back open a new cluster, even one
    // whose timecode was used before.
    if (file.clusters.empty() || file.clusters.back().timecode != cluster_start) {
      file.clusters.push_back(Cluster{cluster_start, {}, false});
    }
    Block block = FrameBlock(track.number, static_cast<int16_t>(time - static_cast<int>(cluster_start)));
    // FrameBlock names the relative time, which would give 500 and 1500 the same payload in
    // clusters of 1000; the absolute time keeps them apart.
    block.frames = {PayloadFor(track.number, time)};
    file.clusters.back().blocks.push_back(block);
  }
  return file;
}

}  // namespace fixture
