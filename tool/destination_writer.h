// Writes the destination for libwebm's muxer. It keeps its own position and a
// buffer of about 1 MiB, written out with pwrite when full, on a seek and on
// close. After the first failed write, seek, flush or close every later call
// fails too, so no failure can be lost.
#ifndef TRACKJOIN_DESTINATION_WRITER_H_
#define TRACKJOIN_DESTINATION_WRITER_H_

#include <cstdint>
#include <memory>

#include "mkvmuxer/mkvmuxer.h"
#include "source_reader.h"

namespace trackjoin {

class DestinationWriter : public mkvmuxer::IMkvWriter {
 public:
  DestinationWriter() = default;
  ~DestinationWriter() override;
  DestinationWriter(const DestinationWriter&) = delete;
  DestinationWriter& operator=(const DestinationWriter&) = delete;

  // Opens or creates a regular file for writing. A file that is one of
  // |sources| (by device and inode, whatever path names it), or that another
  // run is writing (it holds an exclusive lock on it until it closes it), is
  // refused before anything is truncated. Returns false on failure.
  bool Open(const char* path, const FileIdentity& video_source,
            const FileIdentity& audio_source);
  // Writes out what is buffered and closes the file. False when anything
  // written since the open failed, or the close did.
  bool Close();

  // IMkvWriter
  mkvmuxer::int32 Write(const void* buf, mkvmuxer::uint32 len) override;
  mkvmuxer::int64 Position() const override { return position_; }
  mkvmuxer::int32 Position(mkvmuxer::int64 position) override;
  bool Seekable() const override { return true; }
  void ElementStartNotify(mkvmuxer::uint64, mkvmuxer::int64) override {}

 private:
  bool Flush();
  bool WriteAt(const unsigned char* data, size_t length, int64_t offset);

  int fd_ = -1;
  bool failed_ = false;
  int64_t position_ = 0;
  // buffer_[0, buffered_) belongs at file offset position_ - buffered_.
  std::unique_ptr<unsigned char[]> buffer_;
  size_t buffered_ = 0;
};

}  // namespace trackjoin

#endif  // TRACKJOIN_DESTINATION_WRITER_H_
