// Reads a source for libwebm's parser. The parser asks for many small pieces
// in file order (element headers, then frames), so reads are served from a
// read-ahead window; reads of large frames go straight into the caller's
// buffer.
#ifndef TRACKJOIN_SOURCE_READER_H_
#define TRACKJOIN_SOURCE_READER_H_

#include <memory>

#include "byte_io.h"
#include "mkvparser/mkvparser.h"

namespace trackjoin {

class SourceReader : public mkvparser::IMkvReader {
 public:
  explicit SourceReader(ByteSource& source) : source_(source), size_(source.Size()) {}
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  // Lets go of the window; reads after it fail.
  void Release();

  // IMkvReader: 0 on success, negative when the range is not in the source
  // or cannot be read.
  int Read(long long pos, long len, unsigned char* buf) override;
  int Length(long long* total, long long* available) override;

 private:
  ByteSource& source_;
  const long long size_;
  bool released_ = false;
  std::unique_ptr<unsigned char[]> window_;
  long long window_start_ = 0;
  long window_length_ = 0;
};

}  // namespace trackjoin

#endif  // TRACKJOIN_SOURCE_READER_H_
