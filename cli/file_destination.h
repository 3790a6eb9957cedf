// The destination file, whole or untouched.
//
// Where a rename can replace the destination, the join goes to a new hidden
// file beside it (.NAME.trackjoin-XXXXXX), which is renamed onto it once
// complete and closed: the destination is either the whole join or what it
// was before. Where the rename cannot replace it (a mount point, a sticky
// folder's rule, a folder that takes no new file), the join goes to a file
// without a name, in the folder or else in $TMPDIR, and is copied over the
// destination in place at the end: the destination is untouched until that
// copy, which nothing the process can catch interrupts.
//
// A signal that ends the process and that the process can catch removes the
// hidden file; from the rename (or the start of the copy) to the exit, those
// signals are held, so that the run can no longer end with another status.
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
  // Removes the file the join went to unless it was committed.
  ~FileDestination() override;
  FileDestination(const FileDestination&) = delete;
  FileDestination& operator=(const FileDestination&) = delete;

  // Makes the file the join goes to. The destination is a regular file or a
  // name not yet taken (a symbolic link stands for the file it points to). A
  // file that is one of the sources, or that another run holds locked (see
  // the .cc), is refused. Nothing is changed at the path. Fails with the
  // open-failure message.
  Status Open() override;
  bool WriteAt(long long position, const unsigned char* data, size_t length) override;
  // Renames the join onto the destination, or copies it over the
  // destination. On success the caught signals stay held for the rest of the
  // process: its owner is expected to exit. False when the close, the rename
  // or the copy fails; the join's file is then removed, and the destination
  // is as it was, except after a failed copy (an I/O error part-way).
  bool Commit() override;

 private:
  bool OpenJoinFile();
  bool CopyOverDestination();
  // Closes every descriptor and removes the hidden file.
  void Discard();

  const char* const path_;
  const FileIdentity video_source_;
  const FileIdentity audio_source_;
  // The folder the destination's name is in, symbolic links followed
  // (O_PATH), and that name in it.
  int folder_fd_ = -1;
  std::string name_;
  // The file the join is written to.
  int fd_ = -1;
  // Its name in the folder while it is to be renamed onto the destination;
  // empty when it has none.
  std::string hidden_name_;
  // True when the join is copied over the destination instead.
  bool in_place_ = false;
  // The destination as it was, when it existed: held open, and locked, until
  // it is replaced.
  int existing_fd_ = -1;
};

}  // namespace trackjoin

#endif  // TRACKJOIN_FILE_DESTINATION_H_
