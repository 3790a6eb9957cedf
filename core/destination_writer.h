// Writes the destination for libwebm's muxer. The join goes to a new hidden
// file beside the destination (.NAME.trackjoin-XXXXXX), which replaces the
// destination by a rename only once it is complete and closed: the
// destination is either the whole join or what it was before. The file is
// removed when the run fails, and when a signal that ends the process is
// caught while it exists.
//
// The writer keeps its own position and a buffer of about 1 MiB, written out
// with pwrite when full, on a seek and on commit. After the first failed
// write, seek or flush every later call fails too, so no failure can be lost.
#ifndef TRACKJOIN_DESTINATION_WRITER_H_
#define TRACKJOIN_DESTINATION_WRITER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "mkvmuxer/mkvmuxer.h"
#include "source_reader.h"

namespace trackjoin {

class DestinationWriter : public mkvmuxer::IMkvWriter {
 public:
  DestinationWriter() = default;
  // Removes the temporary file unless it was committed.
  ~DestinationWriter() override;
  DestinationWriter(const DestinationWriter&) = delete;
  DestinationWriter& operator=(const DestinationWriter&) = delete;

  // Makes the temporary file that will replace |path|, a regular file or a
  // name not yet taken (a symbolic link stands for the file it points to). A
  // file that is one of |sources| (by device and inode, whatever path names
  // it), or that another run holds locked (see the .cc), is refused, and so is
  // a directory that does not take a new file. Nothing is changed at |path|.
  // Returns false on failure.
  bool Open(const char* path, const FileIdentity& video_source,
            const FileIdentity& audio_source);
  // Writes out what is buffered, closes the temporary file and renames it
  // onto the destination. False when anything written since the open failed,
  // or the close or the rename did; the temporary file is then removed and
  // the destination is as it was.
  bool Commit();

  // IMkvWriter
  mkvmuxer::int32 Write(const void* buf, mkvmuxer::uint32 len) override;
  mkvmuxer::int64 Position() const override { return position_; }
  mkvmuxer::int32 Position(mkvmuxer::int64 position) override;
  bool Seekable() const override { return true; }
  void ElementStartNotify(mkvmuxer::uint64, mkvmuxer::int64) override {}

 private:
  bool Flush();
  bool WriteAt(const unsigned char* data, size_t length, int64_t offset);
  // Closes both files and removes the temporary one.
  void Discard();

  // The temporary file, written in place of the destination.
  int fd_ = -1;
  std::string temporary_path_;
  // The file the rename replaces: the destination with its symbolic links
  // followed.
  std::string destination_path_;
  // The destination as it was, when it existed: held open, and locked, until
  // it is replaced.
  int existing_fd_ = -1;
  bool failed_ = false;
  int64_t position_ = 0;
  // buffer_[0, buffered_) belongs at file offset position_ - buffered_.
  std::unique_ptr<unsigned char[]> buffer_;
  size_t buffered_ = 0;
};

}  // namespace trackjoin

#endif  // TRACKJOIN_DESTINATION_WRITER_H_
