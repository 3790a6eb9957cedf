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
  explicit SourceReader(ByteSource& source) : source_(source), size_(source.Size()), complete_(source.Complete()) {}
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  // Lets go of the window; reads after it fail.
  void Release();
  // False while the source may still grow.
  bool complete() const { return complete_; }
  // Waits for the source to grow (ByteSource::AwaitGrowth). False when it
  // was complete already.
  bool AwaitGrowth();

  // IMkvReader: 0 on success, negative when the range is not in the source
  // or cannot be read, positive when a growing source does not hold it yet.
  int Read(long long pos, long len, unsigned char* buf) override;
  int Length(long long* total, long long* available) override;

 private:
  ByteSource& source_;
  long long size_;
  bool complete_;
  bool released_ = false;
  std::unique_ptr<unsigned char[]> window_;
  long long window_start_ = 0;
  long window_length_ = 0;
};

// Calls |parse| (a parser call returning the parser's status) until it has
// the bytes it needs: while it wants bytes that a growing source does not
// hold yet, this waits for the source to grow and asks again. With a whole
// source, |parse| runs once. |positive_wants_more|: for the calls that ask
// for more with a positive status (the header parses) rather than with
// E_BUFFER_NOT_FULL alone.
template <typename Parse>
long long ParseAsBytesArrive(SourceReader& reader, bool positive_wants_more, Parse parse) {
  for (;;) {
    const long long status = parse();
    const bool wants_more = status == mkvparser::E_BUFFER_NOT_FULL || (positive_wants_more && status > 0);
    if (!wants_more || !reader.AwaitGrowth()) return status;
  }
}

}  // namespace trackjoin

#endif  // TRACKJOIN_SOURCE_READER_H_
