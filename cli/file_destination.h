// The destination file. The join goes to a new hidden file beside the
// destination (.NAME.trackjoin-XXXXXX), which replaces the destination by a
// rename only once it is complete and closed: the destination is either the
// whole join or what it was before. The file is removed when the run fails,
// and when a signal that ends the process is caught while it exists.
#ifndef TRACKJOIN_FILE_DESTINATION_H_
#define TRACKJOIN_FILE_DESTINATION_H_

#include <string>

#include "byte_io.h"
#include "file_source.h"

namespace trackjoin {

class FileDestination : public Destination {
 public:
  // |sources|: the files the destination must not be, by device and inode,
  // whatever path names it.
  FileDestination(const char* path, const FileIdentity& video_source, const FileIdentity& audio_source)
      : path_(path), video_source_(video_source), audio_source_(audio_source) {}
  // Removes the temporary file unless it was committed.
  ~FileDestination() override;
  FileDestination(const FileDestination&) = delete;
  FileDestination& operator=(const FileDestination&) = delete;

  // Makes the temporary file that will replace the path, a regular file or a
  // name not yet taken (a symbolic link stands for the file it points to). A
  // file that is one of the sources, or that another run holds locked (see
  // the .cc), is refused, and so is a directory that does not take a new
  // file. Nothing is changed at the path. Fails with the open-failure message.
  Status Open() override;
  bool WriteAt(long long position, const unsigned char* data, size_t length) override;
  // Closes the temporary file and renames it onto the destination. False
  // when the close or the rename fails; the temporary file is then removed
  // and the destination is as it was.
  bool Commit() override;

 private:
  bool OpenTemporary();
  // Closes both files and removes the temporary one.
  void Discard();

  const char* const path_;
  const FileIdentity video_source_;
  const FileIdentity audio_source_;
  // The temporary file, written in place of the destination.
  int fd_ = -1;
  std::string temporary_path_;
  // The file the rename replaces: the destination with its symbolic links
  // followed.
  std::string destination_path_;
  // The destination as it was, when it existed: held open, and locked, until
  // it is replaced.
  int existing_fd_ = -1;
};

}  // namespace trackjoin

#endif  // TRACKJOIN_FILE_DESTINATION_H_
