// The files of Node, for the package's command and joinFiles: every step is
// a function that node_env.js imports into the core, over node:fs. Names and
// paths cross as UTF-8 (pointer and length); files are Node's descriptors; a
// folder is its path.
#include <cstddef>
#include <cstdint>
#include <string>

#include "env.h"

namespace trackjoin {

namespace {

// FileFacts as node_env.js writes them.
struct ImportedFacts {
  uint32_t regular;
  uint32_t mode;
  uint64_t volume;
  uint64_t index;
  double size;
};

#define TRACKJOIN_IMPORT(name) __attribute__((import_module("trackjoin_files"), import_name(#name)))
extern "C" {
TRACKJOIN_IMPORT(open_for_reading) int OpenForReadingImport(const char* path, size_t length, ImportedFacts* facts);
// A descriptor; -1 when nothing is there, -2 when refused.
TRACKJOIN_IMPORT(open_existing_for_writing)
int OpenExistingForWritingImport(const char* path, size_t length, ImportedFacts* facts);
// Writes "FOLDER\0NAME" into |out| and returns its length, which may pass
// |capacity| (then nothing is written); -1 on failure.
TRACKJOIN_IMPORT(locate_file) int LocateFileImport(const char* path, size_t length, char* out, size_t capacity);
TRACKJOIN_IMPORT(name_facts)
int NameFactsImport(const char* folder, size_t folder_length, const char* name, size_t name_length,
                    ImportedFacts* facts);
TRACKJOIN_IMPORT(rename_can_replace)
int RenameCanReplaceImport(const char* folder, size_t folder_length, const char* name, size_t name_length);
TRACKJOIN_IMPORT(temporary_folder) int TemporaryFolderImport(char* out, size_t capacity);
TRACKJOIN_IMPORT(random_bits) int RandomBitsImport(uint64_t* bits);
// A descriptor; -1 on failure, -2 when the name is taken.
TRACKJOIN_IMPORT(create_exclusive)
int CreateExclusiveImport(const char* folder, size_t folder_length, const char* name, size_t name_length,
                          uint32_t mode);
TRACKJOIN_IMPORT(set_mode) int SetModeImport(int fd, uint32_t mode);
TRACKJOIN_IMPORT(remove)
int RemoveImport(const char* folder, size_t folder_length, const char* name, size_t name_length);
TRACKJOIN_IMPORT(rename)
int RenameImport(const char* folder, size_t folder_length, const char* from, size_t from_length, const char* to,
                 size_t to_length);
TRACKJOIN_IMPORT(file_read) int FileReadImport(int fd, double position, unsigned char* buffer, long length);
TRACKJOIN_IMPORT(file_write) int FileWriteImport(int fd, double position, const unsigned char* data, size_t length);
TRACKJOIN_IMPORT(file_close) int FileCloseImport(int fd);
TRACKJOIN_IMPORT(reserve_room) int ReserveRoomImport(int fd, double size);
TRACKJOIN_IMPORT(copy_bytes) int CopyBytesImport(int from, int to, double size);
TRACKJOIN_IMPORT(truncate) int TruncateImport(int fd, double size);
TRACKJOIN_IMPORT(remove_on_interruption)
void RemoveOnInterruptionImport(const char* folder, size_t folder_length, const char* name, size_t name_length);
TRACKJOIN_IMPORT(stop_removing_on_interruption) void StopRemovingOnInterruptionImport();
TRACKJOIN_IMPORT(hold_interruptions) void HoldInterruptionsImport();
TRACKJOIN_IMPORT(release_interruptions) void ReleaseInterruptionsImport();
}
#undef TRACKJOIN_IMPORT

FileFacts FactsOf(const ImportedFacts& imported) {
  FileFacts facts;
  facts.regular = imported.regular != 0;
  facts.identity.volume = imported.volume;
  facts.identity.index = imported.index;
  facts.mode = imported.mode;
  facts.size = static_cast<long long>(imported.size);
  return facts;
}

class NodeFile : public File {
 public:
  explicit NodeFile(int fd) : fd_(fd) {}
  ~NodeFile() override {
    if (fd_ >= 0) FileCloseImport(fd_);
  }
  NodeFile(const NodeFile&) = delete;
  NodeFile& operator=(const NodeFile&) = delete;

  bool ReadAt(long long position, long length, unsigned char* buffer) override {
    return FileReadImport(fd_, static_cast<double>(position), buffer, length) == 0;
  }
  bool WriteAt(long long position, const unsigned char* data, size_t length) override {
    return FileWriteImport(fd_, static_cast<double>(position), data, length) == 0;
  }
  bool Close() override {
    const int fd = fd_;
    fd_ = -1;
    return FileCloseImport(fd) == 0;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

class NodeFolder : public Folder {
 public:
  explicit NodeFolder(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

 private:
  const std::string path_;
};

const std::string& PathOf(const Folder& folder) { return static_cast<const NodeFolder&>(folder).path(); }
int FdOf(const File& file) { return static_cast<const NodeFile&>(file).fd(); }

// Calls |fill|(buffer, capacity), which returns the text's length, once more
// with room enough when the first buffer was too small.
template <typename Fill>
bool ImportedText(Fill fill, std::string* text) {
  std::string buffer(1024, '\0');
  int length = fill(&buffer[0], buffer.size());
  if (length > static_cast<int>(buffer.size())) {
    buffer.resize(static_cast<size_t>(length));
    length = fill(&buffer[0], buffer.size());
  }
  if (length < 0 || length > static_cast<int>(buffer.size())) return false;
  buffer.resize(static_cast<size_t>(length));
  *text = std::move(buffer);
  return true;
}

class NodeEnv : public Env {
 public:
  bool OpenForReading(const char* path, std::unique_ptr<File>* file, FileFacts* facts) override {
    ImportedFacts imported{};
    const int fd = OpenForReadingImport(path, std::char_traits<char>::length(path), &imported);
    if (fd < 0) return false;
    file->reset(new NodeFile(fd));
    *facts = FactsOf(imported);
    return true;
  }

  Existing OpenExistingForWriting(const char* path, std::unique_ptr<File>* file, FileFacts* facts) override {
    ImportedFacts imported{};
    const int fd = OpenExistingForWritingImport(path, std::char_traits<char>::length(path), &imported);
    if (fd == -1) return Existing::kAbsent;
    if (fd < 0) return Existing::kRefused;
    file->reset(new NodeFile(fd));
    *facts = FactsOf(imported);
    return Existing::kOpened;
  }

  bool LocateFile(const char* path, std::unique_ptr<Folder>* folder, std::string* name) override {
    const size_t length = std::char_traits<char>::length(path);
    std::string located;
    if (!ImportedText([&](char* out, size_t capacity) { return LocateFileImport(path, length, out, capacity); },
                      &located))
      return false;
    const size_t separator = located.find('\0');
    if (separator == std::string::npos) return false;
    folder->reset(new NodeFolder(located.substr(0, separator)));
    *name = located.substr(separator + 1);
    return true;
  }

  bool NameFacts(const Folder& folder, const std::string& name, FileFacts* facts) override {
    ImportedFacts imported{};
    const std::string& at = PathOf(folder);
    if (NameFactsImport(at.data(), at.size(), name.data(), name.size(), &imported) != 0) return false;
    *facts = FactsOf(imported);
    return true;
  }

  bool RenameCanReplace(const Folder& folder, const std::string& name) override {
    const std::string& at = PathOf(folder);
    return RenameCanReplaceImport(at.data(), at.size(), name.data(), name.size()) != 0;
  }

  bool OpenTemporaryFolder(std::unique_ptr<Folder>* folder) override {
    std::string path;
    if (!ImportedText([](char* out, size_t capacity) { return TemporaryFolderImport(out, capacity); }, &path))
      return false;
    folder->reset(new NodeFolder(path));
    return true;
  }

  bool RandomBits(uint64_t* bits) override { return RandomBitsImport(bits) == 0; }

  bool CreateExclusive(const Folder& folder, const std::string& name, uint32_t mode, std::unique_ptr<File>* file,
                       bool* name_taken) override {
    const std::string& at = PathOf(folder);
    const int fd = CreateExclusiveImport(at.data(), at.size(), name.data(), name.size(), mode);
    *name_taken = fd == -2;
    if (fd < 0) return false;
    file->reset(new NodeFile(fd));
    return true;
  }

  bool SetMode(File& file, uint32_t mode) override { return SetModeImport(FdOf(file), mode) == 0; }

  bool RemoveWhenClosed(const Folder& folder, const std::string& name, File&) override { return Remove(folder, name); }

  bool Remove(const Folder& folder, const std::string& name) override {
    const std::string& at = PathOf(folder);
    return RemoveImport(at.data(), at.size(), name.data(), name.size()) == 0;
  }

  bool Rename(const Folder& folder, const std::string& from, const std::string& to) override {
    const std::string& at = PathOf(folder);
    return RenameImport(at.data(), at.size(), from.data(), from.size(), to.data(), to.size()) == 0;
  }

  bool ReserveRoom(File& file, long long size) override {
    return ReserveRoomImport(FdOf(file), static_cast<double>(size)) == 0;
  }
  bool CopyBytes(File& from, File& to, long long size) override {
    return CopyBytesImport(FdOf(from), FdOf(to), static_cast<double>(size)) == 0;
  }
  bool Truncate(File& file, long long size) override {
    return TruncateImport(FdOf(file), static_cast<double>(size)) == 0;
  }

  void RemoveOnInterruption(const Folder& folder, const std::string& name) override {
    const std::string& at = PathOf(folder);
    RemoveOnInterruptionImport(at.data(), at.size(), name.data(), name.size());
  }
  void StopRemovingOnInterruption() override { StopRemovingOnInterruptionImport(); }
  void HoldInterruptions() override { HoldInterruptionsImport(); }
  void ReleaseInterruptions() override { ReleaseInterruptionsImport(); }
};

}  // namespace

Env& DefaultEnv() {
  static NodeEnv env;
  return env;
}

}  // namespace trackjoin
