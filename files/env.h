// What the command line needs of the operating system's files, one
// implementation per platform: env_posix.cc, env_windows.cc, and the web
// package's Node files (web/wasm/env_node.cc). The policy over them (a
// source is a regular file, a destination whole or untouched) is written once,
// in file_source.cc and file_destination.cc; an Env only carries out steps.
#ifndef TRACKJOIN_ENV_H_
#define TRACKJOIN_ENV_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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
  long long size = 0;
};

// An open file, closed when destroyed.
class File {
 public:
  virtual ~File() = default;
  // False when not every byte could be read or written.
  virtual bool ReadAt(long long position, long length, unsigned char* buffer) = 0;
  virtual bool WriteAt(long long position, const unsigned char* data, size_t length) = 0;
  // Closes it now, to learn whether the close failed (a delayed write error).
  virtual bool Close() = 0;
};

// A folder, held open where the platform can, so that a link changed during
// the join cannot move where the join goes.
class Folder {
 public:
  virtual ~Folder() = default;
};

enum class Existing { kOpened, kAbsent, kRefused };

class Env {
 public:
  virtual ~Env() = default;

  // Opens a file read-only, without waiting (a FIFO with no writer), and
  // tells what it is. The platform keeps others from writing to it where it
  // can (Windows's sharing modes).
  virtual bool OpenForReading(const char* path, std::unique_ptr<File>* file, FileFacts* facts) = 0;
  // Opens an existing file for writing without creating it, and tells what
  // it is. kRefused when it cannot be written, or another run or program
  // holds it (POSIX: an exclusive flock; Windows: its sharing modes).
  virtual Existing OpenExistingForWriting(const char* path, std::unique_ptr<File>* file, FileFacts* facts) = 0;
  // The folder of the file |path| names, symbolic links at its end followed,
  // and its name in that folder.
  virtual bool LocateFile(const char* path, std::unique_ptr<Folder>* folder, std::string* name) = 0;
  // What |name| in |folder| is now, a link there not followed.
  virtual bool NameFacts(const Folder& folder, const std::string& name, FileFacts* facts) = 0;
  // Whether a rename within |folder| onto |name| replaces that file: not a
  // mount point, nor across file systems, nor refused by a sticky folder.
  virtual bool RenameCanReplace(const Folder& folder, const std::string& name) = 0;
  // The folder for temporary files ($TMPDIR, or /tmp; Windows's temporary
  // folder).
  virtual bool OpenTemporaryFolder(std::unique_ptr<Folder>* folder) = 0;
  virtual bool RandomBits(uint64_t* bits) = 0;

  // Makes |name| in |folder|, readable and writable, with |mode| less the
  // umask. |name_taken| tells a name already there from other failures.
  virtual bool CreateExclusive(const Folder& folder, const std::string& name, uint32_t mode,
                               std::unique_ptr<File>* file, bool* name_taken) = 0;
  // Sets the permission bits, set-ID and sticky included, of a made file.
  virtual bool SetMode(File& file, uint32_t mode) = 0;
  // Takes |name|, |file|'s, away: the file goes once it is closed, however
  // the process ends.
  virtual bool RemoveWhenClosed(const Folder& folder, const std::string& name, File& file) = 0;
  virtual bool Remove(const Folder& folder, const std::string& name) = 0;
  // Renames |from| onto |to| in |folder|, replacing what |to| names.
  virtual bool Rename(const Folder& folder, const std::string& from, const std::string& to) = 0;

  // Asks for room for |size| bytes of |file| without changing its size.
  // False only when the file system refuses; where it cannot reserve room
  // at all, true.
  virtual bool ReserveRoom(File& file, long long size) = 0;
  // Copies |size| bytes of |from| over |to|, both from their start.
  virtual bool CopyBytes(File& from, File& to, long long size) = 0;
  virtual bool Truncate(File& file, long long size) = 0;

  // The interruptions that end a process from outside (POSIX's signals from
  // a terminal, kill, a timer, a limit or a closed pipe; Windows's console
  // events: Ctrl+C, Ctrl+Break, a closed console, logoff, shutdown).
  // While |name| in |folder| is set, such an interruption removes it and
  // then ends the process as it would have. One name at a time per process;
  // set and cleared with interruptions held.
  virtual void RemoveOnInterruption(const Folder& folder, const std::string& name) = 0;
  virtual void StopRemovingOnInterruption() = 0;
  // Held interruptions wait: they come once released, or never, when the
  // process exits first. Holds nest.
  virtual void HoldInterruptions() = 0;
  virtual void ReleaseInterruptions() = 0;
};

// The platform's files. Lives for the whole process.
Env& DefaultEnv();

// Holds interruptions while it lives.
class InterruptionsHeld {
 public:
  explicit InterruptionsHeld(Env& env) : env_(env) { env_.HoldInterruptions(); }
  ~InterruptionsHeld() { env_.ReleaseInterruptions(); }
  InterruptionsHeld(const InterruptionsHeld&) = delete;
  InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;

 private:
  Env& env_;
};

}  // namespace trackjoin

#endif  // TRACKJOIN_ENV_H_
