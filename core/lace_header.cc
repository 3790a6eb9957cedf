#include "lace_header.h"

namespace trackjoin {

long long WriteLaceHeader(const mkvparser::Block& block, long long prefix, unsigned char* out) {
  const int count = block.GetFrameCount();
  long long written = 0;
  const auto put = [&](unsigned char byte) {
    if (out != nullptr) out[written] = byte;
    ++written;
  };
  // An EBML number of |length| bytes: its length marker, then |value|.
  const auto put_number = [&](unsigned long long value, int length) {
    value |= 1ULL << (7 * length);
    for (int i = length - 1; i >= 0; --i) put(static_cast<unsigned char>(value >> (8 * i)));
  };
  put(static_cast<unsigned char>(count - 1));
  switch (block.GetLacing()) {
    case mkvparser::Block::kLacingXiph:
      // Every size but the last, as a run of 255s and the rest.
      for (int k = 0; k + 1 < count; ++k) {
        long long size = prefix + block.GetFrame(k).len;
        for (; size >= 255; size -= 255) put(255);
        put(static_cast<unsigned char>(size));
      }
      break;
    case mkvparser::Block::kLacingEbml: {
      // The first size, then each later one but the last as its difference
      // from the one before, a signed EBML number: biased by half its range.
      // The shortest length is used; its all-ones value is reserved.
      long long previous = prefix + block.GetFrame(0).len;
      int length = 1;
      while ((1LL << (7 * length)) - 1 <= previous) ++length;
      put_number(static_cast<unsigned long long>(previous), length);
      for (int k = 1; k + 1 < count; ++k) {
        const long long size = prefix + block.GetFrame(k).len;
        const long long difference = size - previous;
        length = 1;
        while ((1LL << (7 * length - 1)) - 1 < (difference < 0 ? -difference : difference)) ++length;
        put_number(static_cast<unsigned long long>(difference + (1LL << (7 * length - 1)) - 1), length);
        previous = size;
      }
      break;
    }
    default:  // fixed-size lacing: the count alone
      break;
  }
  return written;
}

}  // namespace trackjoin
