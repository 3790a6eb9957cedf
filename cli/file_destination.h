// The destination file, whole or untouched, on every platform.
//
// Where a rename can replace the destination, the join goes to a new hidden
// file beside it (.NAME.trackjoin-XXXXXX), which is renamed onto it once
// complete and closed: the destination is either the whole join or what it
// was before. Where the rename cannot replace it (a mount point, a sticky
// folder's rule, a folder that takes no new file), the join goes to a file
// without a name, in the folder or else in the temporary folder, and is
// copied over the destination in place at the end: the destination is
// untouched until that copy, which no interruption the process can hold
// breaks into.
//
// An interruption (a signal, a console event) removes the hidden file and
// ends the process as it would have.
#ifndef TRACKJOIN_FILE_DESTINATION_H_
#define TRACKJOIN_FILE_DESTINATION_H_

#include <memory>
#include <string>

#include "byte_io.h"
#include "env.h"
#include "interruptions.h"

namespace trackjoin {

// What interruptions do once the destination is replaced.
enum class AfterCommit {
  // They come again: the process goes on (tests, and the web package,
  // which join many times in one process).
  kReleaseInterruptions,
  // They stay held for the rest of the process, so that none can give it
  // another status than the run's: its owner exits right after.
  kHoldInterruptionsUntilExit,
};

class FileDestination : public Destination {
 public:
  // |video_source|, |audio_source|: the files the destination must not be,
  // whatever name it is given.
  FileDestination(Env& env, Interruptions& interruptions, const char* path, const FileIdentity& video_source,
                  const FileIdentity& audio_source, AfterCommit after_commit)
      : env_(env),
        interruptions_(interruptions),
        path_(path),
        video_source_(video_source),
        audio_source_(audio_source),
        after_commit_(after_commit) {}
  // Removes the file the join went to unless it was committed.
  ~FileDestination() override;
  FileDestination(const FileDestination&) = delete;
  FileDestination& operator=(const FileDestination&) = delete;

  // Makes the file the join goes to. The destination is a regular file or a
  // name not yet taken (a symbolic link stands for the file it points to). A
  // file that is one of the sources, or that another run holds, is refused.
  // Nothing is changed at the path. Fails with the open-failure message,
  // and the reason.
  Status Open() override;
  Status WriteAt(long long position, const unsigned char* data, size_t length) override;
  // Renames the join onto the destination, or copies it over the
  // destination. Fails when the close, the rename or the copy fails; the
  // join's file is then removed, and the destination is as it was, except
  // after a failed copy (an I/O error part-way).
  Status Commit() override;

 private:
  Status OpenJoinFile();
  // Makes .NAME.trackjoin-XXXXXX in |folder| with |mode|.
  Status CreateHidden(const Folder& folder, uint32_t mode, std::unique_ptr<File>* file, std::string* hidden_name);
  // A file without a name in |folder|.
  Status CreateUnnamed(const Folder& folder);
  Status CopyOverDestination();
  // Closes every file and removes the hidden one.
  void Discard();

  Env& env_;
  Interruptions& interruptions_;
  const char* const path_;
  const FileIdentity video_source_;
  const FileIdentity audio_source_;
  const AfterCommit after_commit_;
  // The folder the destination's name is in, symbolic links followed, and
  // that name in it.
  std::unique_ptr<Folder> folder_;
  std::string name_;
  // The file the join is written to.
  std::unique_ptr<File> join_;
  // Its name in the folder while it is to be renamed onto the destination;
  // empty when it has none.
  std::string hidden_name_;
  // True when the join is copied over the destination instead.
  bool in_place_ = false;
  // How far the join has been written.
  long long join_size_ = 0;
  // The destination as it was, when it existed: held open, and locked where
  // the platform locks, until it is replaced.
  std::unique_ptr<File> existing_;
};

}  // namespace trackjoin

#endif  // TRACKJOIN_FILE_DESTINATION_H_
