// What a join reads its sources from and writes its destination to. The
// command line gives it files, the tests and the fuzzer memory, the web
// package JavaScript's Blobs and buffers: the join itself knows none of them.
#ifndef TRACKJOIN_BYTE_IO_H_
#define TRACKJOIN_BYTE_IO_H_

#include <cstddef>

#include "status.h"

namespace trackjoin {

// A source: a size, and reads at any position. A source may still be
// written while it is joined (a recording under way): then it grows, its
// size is what it holds so far, and the join follows it as it grows.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual long long Size() const = 0;
  // False while the source may still grow.
  virtual bool Complete() const { return true; }
  // Waits until the source holds more than it did, or is complete. False
  // when it was complete already: nothing more will come.
  virtual bool AwaitGrowth() { return false; }
  // Fills buffer[0, length) with the bytes at |position|. False when they
  // cannot all be read.
  virtual bool ReadAt(long long position, long length, unsigned char* buffer) = 0;
};

// The destination. It is opened only once both sources are known good, and
// written at positions (the muxer goes back to complete sizes and cues).
// Only a committed destination counts: whatever is not committed, its owner
// throws away.
class Destination {
 public:
  virtual ~Destination() = default;
  // Each call fails with code kOutputFailed. Open's message is the run's;
  // the join chooses the message of a failed write or commit.
  virtual Status Open() = 0;
  virtual Status WriteAt(long long position, const unsigned char* data, size_t length) = 0;
  // Every byte is written: the join becomes the destination. On failure the
  // destination is as it was before (see each destination for exceptions).
  virtual Status Commit() = 0;
};

}  // namespace trackjoin

#endif  // TRACKJOIN_BYTE_IO_H_
