// How a chosen source track stores its frames (its ContentEncodings), and
// what the join does about it. Header stripping is undone: the stripped
// bytes go back in front of every frame, and of CodecPrivate where the
// encoding covers it, so the destination holds the real frames and no
// ContentEncodings. An encryption the muxer can write whole (WebM's AES-CTR
// with its key ID) travels with the frames as they are stored. Anything else
// (zlib, bzlib, lzo, other encryptions, chains) would give frames no reader
// can decode: such a track fails the run before the destination is touched,
// as does a header stripping of more bytes than any writer strips.
#ifndef TRACKJOIN_CONTENT_ENCODINGS_H_
#define TRACKJOIN_CONTENT_ENCODINGS_H_

#include <string>

#include "mkvmuxer/mkvmuxer.h"
#include "mkvparser/mkvparser.h"
#include "status.h"

namespace trackjoin {

struct FrameEncoding {
  // Put back in front of every frame; empty when nothing was stripped.
  std::string frame_prefix;
  // Put back in front of CodecPrivate.
  std::string private_prefix;
  // Carried to the destination track; null when the track is not encrypted.
  const mkvparser::ContentEncoding::ContentEncryption* encryption = nullptr;
};

// |source_name| is "Video" or "Audio", for the message; a track that cannot
// be copied fails with |refused|.
Status ReadFrameEncoding(const mkvparser::Track& source, const char* source_name, StatusCode refused,
                         FrameEncoding& encoding);

// Gives |track| the source's encryption, if it has one.
Status CarryEncryption(const FrameEncoding& encoding, mkvmuxer::Track& track, const Status& failure);

}  // namespace trackjoin

#endif  // TRACKJOIN_CONTENT_ENCODINGS_H_
