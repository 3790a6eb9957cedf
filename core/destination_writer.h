// Writes the destination for libwebm's muxer. It keeps its own position and a
// buffer of about 1 MiB, written out at its position when full, on a seek and
// on the finish. After the first failed write, seek or flush every later call
// fails too, so no failure can be lost; the destination's failed write is
// kept, so that the join can tell it from a frame the muxer refused, and
// report its reason.
#ifndef TRACKJOIN_DESTINATION_WRITER_H_
#define TRACKJOIN_DESTINATION_WRITER_H_

#include <cstdint>
#include <memory>

#include "byte_io.h"
#include "mkvmuxer/mkvmuxer.h"

namespace trackjoin {

class DestinationWriter : public mkvmuxer::IMkvWriter {
 public:
  explicit DestinationWriter(Destination& destination) : destination_(destination) {}
  DestinationWriter(const DestinationWriter&) = delete;
  DestinationWriter& operator=(const DestinationWriter&) = delete;

  // Writes out what is buffered and lets go of the buffer. False when
  // anything written so far failed.
  bool Finish();
  // |failure| as the destination's (kOutputFailed, with its reason) once the
  // destination has failed a write; before, |failure| as it is.
  Status Attributed(const Status& failure) const {
    if (write_failure_.ok()) return failure;
    return write_failure_.Reported(StatusCode::kOutputFailed, failure.message());
  }

  // IMkvWriter
  mkvmuxer::int32 Write(const void* buf, mkvmuxer::uint32 len) override;
  mkvmuxer::int64 Position() const override { return position_; }
  mkvmuxer::int32 Position(mkvmuxer::int64 position) override;
  bool Seekable() const override { return true; }
  void ElementStartNotify(mkvmuxer::uint64, mkvmuxer::int64) override {}

 private:
  bool Flush();
  bool WriteAt(const unsigned char* data, size_t length, int64_t offset);

  Destination& destination_;
  bool failed_ = false;
  Status write_failure_ = Status::Ok();
  int64_t position_ = 0;
  // buffer_[0, buffered_) belongs at offset position_ - buffered_.
  std::unique_ptr<unsigned char[]> buffer_;
  size_t buffered_ = 0;
};

}  // namespace trackjoin

#endif  // TRACKJOIN_DESTINATION_WRITER_H_
