// Reads a source file for libwebm's parser. The parser asks for many small
// pieces in file order (element headers, then frames), so reads are served
// from a read-ahead window refilled with pread; reads of large frames go
// straight into the caller's buffer.
#ifndef TRACKJOIN_SOURCE_READER_H_
#define TRACKJOIN_SOURCE_READER_H_

#include <sys/types.h>

#include <memory>

#include "mkvparser/mkvparser.h"

namespace trackjoin {

// Device and inode: what makes two paths the same file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

class SourceReader : public mkvparser::IMkvReader {
 public:
  SourceReader() = default;
  ~SourceReader() override;
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  // Opens a regular file read-only. Anything else (missing, unreadable, a
  // directory, a FIFO, a device) fails, without blocking. Returns 0 on success.
  int Open(const char* path);
  void Close();
  bool is_open() const { return fd_ >= 0; }
  const FileIdentity& identity() const { return identity_; }

  // IMkvReader: 0 on success, negative when the range is not in the file or
  // cannot be read.
  int Read(long long pos, long len, unsigned char* buf) override;
  int Length(long long* total, long long* available) override;

 private:
  bool ReadFully(long long pos, long len, unsigned char* buf) const;

  int fd_ = -1;
  long long size_ = 0;
  FileIdentity identity_;
  std::unique_ptr<unsigned char[]> window_;
  long long window_start_ = 0;
  long window_length_ = 0;
};

}  // namespace trackjoin

#endif  // TRACKJOIN_SOURCE_READER_H_
