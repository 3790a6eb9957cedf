// Sources and a destination held in memory, for the fuzzer and the tests: the
// join over them is the command line's join, without files.
#ifndef TRACKJOIN_MEMORY_IO_H_
#define TRACKJOIN_MEMORY_IO_H_

#include <cstddef>
#include <string>

#include "byte_io.h"

namespace trackjoin {

// Bytes that outlive the source.
class MemorySource : public ByteSource {
 public:
  MemorySource(const unsigned char* data, size_t size) : data_(data), size_(size) {}
  long long Size() const override { return static_cast<long long>(size_); }
  bool ReadAt(long long position, long length, unsigned char* buffer) override;

 private:
  const unsigned char* const data_;
  const size_t size_;
};

// Bytes that outlive the source, arriving |chunk| at a time as a recording
// under way gives them: one more chunk each time the join waits for the
// source to grow, complete once all are there.
class GrowingMemorySource : public ByteSource {
 public:
  GrowingMemorySource(const unsigned char* data, size_t size, size_t chunk)
      : data_(data), size_(size), chunk_(chunk == 0 ? 1 : chunk) {}
  long long Size() const override { return static_cast<long long>(held_); }
  bool Complete() const override { return held_ == size_; }
  bool AwaitGrowth() override;
  // Fails past what the source holds so far.
  bool ReadAt(long long position, long length, unsigned char* buffer) override;
  size_t held() const { return held_; }

 private:
  const unsigned char* const data_;
  const size_t size_;
  const size_t chunk_;
  size_t held_ = 0;
};

class MemoryDestination : public Destination {
 public:
  Status Open() override { return Status::Ok(); }
  Status WriteAt(long long position, const unsigned char* data, size_t length) override;
  Status Commit() override;
  // The committed join; empty until then.
  const std::string& committed() const { return committed_; }

 private:
  std::string written_;
  std::string committed_;
};

}  // namespace trackjoin

#endif  // TRACKJOIN_MEMORY_IO_H_
