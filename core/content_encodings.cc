#include "content_encodings.h"

#include "unexposed_elements.h"

namespace trackjoin {

namespace {

// ContentEncodingType
constexpr unsigned long long kCompression = 0;
constexpr unsigned long long kEncryption = 1;
// ContentEncodingScope bits
constexpr unsigned long long kScopeFrames = 1;
constexpr unsigned long long kScopeCodecPrivate = 2;
// ContentCompAlgo
constexpr unsigned long long kHeaderStripping = 3;
// ContentEncAlgo: AES, the one WebM allows.
constexpr unsigned long long kAes = 5;
// Writers strip a few bytes of header (a sync word, a start code). Put back
// in front of every frame, many more would make a small source a huge join,
// and a laced block of 256 frames 256 copies of them in memory at once.
constexpr long long kLongestStrippedHeader = 4096;

Status Refused(const char* source_name, StatusCode code, const std::string& what) {
  return Status::Failure(code, std::string("\n ") + source_name + " source file track " + what);
}

const char* CompressionName(unsigned long long algorithm) {
  switch (algorithm) {
    case 0:
      return "zlib";
    case 1:
      return "bzlib";
    case 2:
      return "lzo";
    default:
      return "an unknown algorithm";
  }
}

// Exactly what the muxer writes for an encrypted track: one encoding of
// order 0 over the frames, AES in CTR mode with a key ID, no signature.
bool MuxerWritesWhole(const mkvparser::ContentEncoding& encoding) {
  if (encoding.encoding_order() != 0 || encoding.encoding_scope() != kScopeFrames ||
      encoding.GetCompressionCount() != 0 || encoding.GetEncryptionCount() != 1)
    return false;
  const mkvparser::ContentEncoding::ContentEncryption& encryption = *encoding.GetEncryptionByIndex(0);
  return encryption.algo == kAes && encryption.key_id != nullptr && encryption.key_id_len > 0 &&
         encryption.signature_len == 0 && encryption.sig_key_id_len == 0 && encryption.sig_algo == 0 &&
         encryption.sig_hash_algo == 0 && encryption.aes_settings.cipher_mode == mkvparser::ContentEncoding::kCTR;
}

}  // namespace

Status ReadFrameEncoding(const mkvparser::Track& source, const char* source_name, StatusCode refused,
                         FrameEncoding& encoding) {
  encoding = FrameEncoding();
  const unsigned long count = source.GetContentEncodingCount();
  // The parser drops the encodings it cannot read: the entry's own count
  // tells whether it kept them all.
  if (ReadTrackEntryExtras(source).content_encodings != static_cast<long long>(count))
    return Refused(source_name, refused, "has ContentEncodings that cannot be read.");
  if (count == 0) return Status::Ok();
  if (count > 1) return Refused(source_name, refused, "has chained ContentEncodings, which cannot be undone.");
  const mkvparser::ContentEncoding& content = *source.GetContentEncodingByIndex(0);

  if (content.encoding_type() == kEncryption) {
    if (!MuxerWritesWhole(content))
      return Refused(source_name, refused, "is encrypted in a form that cannot be carried.");
    encoding.encryption = content.GetEncryptionByIndex(0);
    return Status::Ok();
  }
  if (content.encoding_type() != kCompression || content.GetEncryptionCount() != 0 ||
      content.GetCompressionCount() != 1)
    return Refused(source_name, refused, "has ContentEncodings that cannot be undone.");
  const mkvparser::ContentEncoding::ContentCompression& compression = *content.GetCompressionByIndex(0);
  if (compression.algo != kHeaderStripping)
    return Refused(
        source_name, refused,
        std::string("is compressed with ") + CompressionName(compression.algo) + ", which cannot be undone.");
  // Header stripping: the bytes every frame began with.
  if ((content.encoding_scope() & kScopeFrames) && compression.settings_len > kLongestStrippedHeader)
    return Refused(source_name, refused,
                   "strips more than " + std::to_string(kLongestStrippedHeader) + " bytes from each frame.");
  std::string stripped;
  if (compression.settings != nullptr && compression.settings_len > 0)
    stripped.assign(reinterpret_cast<const char*>(compression.settings), static_cast<size_t>(compression.settings_len));
  if (content.encoding_scope() & kScopeFrames) encoding.frame_prefix = stripped;
  if (content.encoding_scope() & kScopeCodecPrivate) encoding.private_prefix = stripped;
  return Status::Ok();
}

Status CarryEncryption(const FrameEncoding& encoding, mkvmuxer::Track& track, const Status& failure) {
  if (encoding.encryption == nullptr) return Status::Ok();
  if (!track.AddContentEncoding()) return failure;
  mkvmuxer::ContentEncoding* const content = track.GetContentEncodingByIndex(0);
  if (content == nullptr ||
      !content->SetEncryptionID(encoding.encryption->key_id, static_cast<uint64_t>(encoding.encryption->key_id_len)))
    return failure;
  return Status::Ok();
}

}  // namespace trackjoin
