// What the command line needs of the operating system's files, one
// implementation per platform: env_posix.cc, env_windows.cc, and the web
// package's Node files (web/wasm/env_node.cc). The policy over them (a
// source is a regular file, a destination whole or untouched) is written once,
// in file_source.cc and file_destination.cc; an Env only carries out steps
// and reports facts. What ends a process from outside is interruptions.h's.
#ifndef TRACKJOIN_ENV_H_
#define TRACKJOIN_ENV_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "status.h"

namespace trackjoin {

// What makes two names the same file: device and inode on POSIX, volume
// serial number and file id on Windows.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  // The upper half of a 128-bit file id (Windows's FILE_ID_INFO, as ReFS
  // gives); 0 where ids have 64 bits.
  uint64_t index_high = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && index == other.index && index_high == other.index_high;
  }
};

// What the policy needs to know of a file.
struct FileFacts {
  bool regular = false;
  FileIdentity identity;
  // The permission bits (POSIX's 07777); 0 where the platform has none.
  uint32_t mode = 0;
  // Windows's read-only attribute; POSIX's mode bits say it there.
  bool read_only = false;
  long long size = 0;
};

// What decides whether a rename within a folder can replace a file there.
struct ReplacementFacts {
  // A file mounted over the name (a container's volume); known on Linux.
  bool mount_point = false;
  bool same_file_system = true;
  bool sticky_folder = false;
  // The file's or the folder's owner is this process's user.
  bool owned = false;
  // This process may replace other users' files in a sticky folder
  // (CAP_FOWNER on Linux, root elsewhere).
  bool may_replace_others = false;
};

// An open file, closed when destroyed.
class File {
 public:
  virtual ~File() = default;
  // Fails when not every byte could be read or written.
  virtual Status ReadAt(long long position, long length, unsigned char* buffer) = 0;
  virtual Status WriteAt(long long position, const unsigned char* data, size_t length) = 0;
  // Closes it now, to learn whether the close failed (a delayed write error).
  virtual Status Close() = 0;
};

// A folder, held open where the platform can, so that a link changed during
// the join cannot move where the join goes.
class Folder {
 public:
  virtual ~Folder() = default;
};

// Every step answers Ok, or a failure with the code kSystemFailed (or
// kFileAbsent, kNameTaken where said) and the system's reason.
class Env {
 public:
  virtual ~Env() = default;

  // Opens a file read-only, without waiting (a FIFO with no writer), and
  // tells what it is. The platform keeps others from writing to it where it
  // can (Windows's sharing modes).
  virtual Status OpenForReading(const char* path, std::unique_ptr<File>* file, FileFacts* facts) = 0;
  // Opens an existing file for writing without creating it, and tells what
  // it is: kFileAbsent when nothing is there. Fails when another run or
  // program holds it (POSIX: an exclusive flock; Windows: its sharing modes).
  virtual Status OpenExistingForWriting(const char* path, std::unique_ptr<File>* file, FileFacts* facts) = 0;
  // The folder of the file |path| names, symbolic links at its end followed,
  // and its name in that folder.
  virtual Status LocateFile(const char* path, std::unique_ptr<Folder>* folder, std::string* name) = 0;
  // What |name| in |folder| is now, a link there not followed.
  virtual Status NameFacts(const Folder& folder, const std::string& name, FileFacts* facts) = 0;
  // What a rename within |folder| onto |name| would meet.
  virtual Status NameReplacementFacts(const Folder& folder, const std::string& name, ReplacementFacts* facts) = 0;
  // The folder for temporary files ($TMPDIR, or /tmp; Windows's temporary
  // folder).
  virtual Status OpenTemporaryFolder(std::unique_ptr<Folder>* folder) = 0;
  virtual Status RandomBits(uint64_t* bits) = 0;

  // Makes |name| in |folder|, readable and writable, with |mode| less the
  // umask: kNameTaken when a file has that name.
  virtual Status CreateExclusive(const Folder& folder, const std::string& name, uint32_t mode,
                                 std::unique_ptr<File>* file) = 0;
  // Sets the permission bits, set-ID and sticky included, of a made file.
  virtual Status SetMode(File& file, uint32_t mode) = 0;
  // Takes |name|, |file|'s, away: the file goes once it is closed, however
  // the process ends.
  virtual Status RemoveWhenClosed(const Folder& folder, const std::string& name, File& file) = 0;
  virtual Status Remove(const Folder& folder, const std::string& name) = 0;
  // Renames |from| onto |to| in |folder|, replacing what |to| names.
  virtual Status Rename(const Folder& folder, const std::string& from, const std::string& to) = 0;

  // Asks for room for |size| bytes of |file| without changing its size.
  // Fails only when the file system refuses; where it cannot reserve room
  // at all, Ok.
  virtual Status ReserveRoom(File& file, long long size) = 0;
  // Copies |size| bytes of |from| over |to|, both from their start: here
  // through a buffer, with the files' own reads and writes; an Env with a
  // faster way (Linux's sendfile) takes it.
  virtual Status CopyBytes(File& from, File& to, long long size);
  virtual Status Truncate(File& file, long long size) = 0;
};

// The platform's files. Lives for the whole process.
Env& DefaultEnv();

}  // namespace trackjoin

#endif  // TRACKJOIN_ENV_H_
