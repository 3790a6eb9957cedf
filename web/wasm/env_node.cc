// The files of Node, for the package's command and joinFiles: every step is
// a function that node_env.js imports into the core, over node:fs. Names and
// paths cross as UTF-8 (pointer and length); files are Node's descriptors; a
// folder is its path.
#include <cstddef>
#include <cstdint>
#include <string>

#include "env.h"
#include "node_folder.h"

namespace trackjoin {

namespace {

// FileFacts as node_env.js writes them.
struct ImportedFacts {
  // The layout is an agreement with the JavaScript side, which writes by offset: regular at 0,
  // mode at 4, volume at 8, index at 16, size at 24, read_only at 32, and 40 bytes in all with
  // padding. Reordering or resizing a field here without the same change there would garble the
  // facts.
  uint32_t regular;
  uint32_t mode;
  uint64_t volume;
  uint64_t index;
  double size;
  uint32_t read_only;
};

// ReplacementFacts as node_env.js writes them.
struct ImportedReplacementFacts {
  // Five 32-bit flags at offsets 0, 4, 8, 12 and 16, where nonzero means true. This order too must
  // match what the JavaScript side writes.
  uint32_t mount_point;
  uint32_t same_file_system;
  uint32_t sticky_folder;
  uint32_t owned;
  uint32_t may_replace_others;
};

// Every import that can fail answers 0 (or a descriptor) when done, or one
// of these; failure_reason then gives Node's error.
constexpr int kFailed = -1;
// Failure turns this value and the next into status codes of their own; any other negative answer
// becomes kSystemFailed.
constexpr int kAbsent = -2;     // the path names nothing
constexpr int kNameTaken = -3;  // a file to be made is there already

// Declares a function as a WebAssembly import of the module trackjoin_files. The name is turned
// into a string here, so it must equal the JavaScript function's name exactly.
#define TRACKJOIN_IMPORT(name) __attribute__((import_module("trackjoin_files"), import_name(#name)))
extern "C" {
// Writes the last failure's reason into |out| and returns its length, which
// may pass |capacity| (then nothing is written).
TRACKJOIN_IMPORT(failure_reason) int FailureReasonImport(char* out, size_t capacity);
TRACKJOIN_IMPORT(open_for_reading) int OpenForReadingImport(const char* path, size_t length, ImportedFacts* facts);
TRACKJOIN_IMPORT(open_existing_for_writing)
int OpenExistingForWritingImport(const char* path, size_t length, ImportedFacts* facts);
// Writes "FOLDER\0NAME" into |out| and returns its length, which may pass
// |capacity| (then nothing is written).
TRACKJOIN_IMPORT(locate_file) int LocateFileImport(const char* path, size_t length, char* out, size_t capacity);
TRACKJOIN_IMPORT(name_facts)
int NameFactsImport(const char* folder, size_t folder_length, const char* name, size_t name_length,
                    ImportedFacts* facts);
TRACKJOIN_IMPORT(replacement_facts)
int ReplacementFactsImport(const char* folder, size_t folder_length, const char* name, size_t name_length,
                           ImportedReplacementFacts* facts);
TRACKJOIN_IMPORT(temporary_folder) int TemporaryFolderImport(char* out, size_t capacity);
TRACKJOIN_IMPORT(random_bits) int RandomBitsImport(uint64_t* bits);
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
}
#undef TRACKJOIN_IMPORT

// Copies field by field because the two structs differ in types. The size crosses as a double,
// which holds whole numbers exactly up to 2^53.
FileFacts FactsOf(const ImportedFacts& imported) {
  FileFacts facts;
  facts.regular = imported.regular != 0;
  facts.identity.volume = imported.volume;
  facts.identity.index = imported.index;
  facts.mode = imported.mode;
  facts.read_only = imported.read_only != 0;
  facts.size = static_cast<long long>(imported.size);
  return facts;
}

// Calls |fill|(buffer, capacity), which returns the text's length, once more
// with room enough when the first buffer was too small.
template <typename Fill>
int ImportedText(Fill fill, std::string* text) {
  // A text of 1500 bytes makes the first call answer 1500 and write nothing; the buffer then grows
  // to 1500 and the second call fills it. A text of exactly 1024 bytes fits at once, as no
  // terminator is needed.
  std::string buffer(1024, '\0');
  int length = fill(&buffer[0], buffer.size());
  if (length > static_cast<int>(buffer.size())) {
    buffer.resize(static_cast<size_t>(length));
    length = fill(&buffer[0], buffer.size());
  }
  // A negative answer goes back unchanged, so that the caller can hand it to Failure. On this and
  // the next return the caller's text is left as it was.
  if (length < 0) return length;
  // The text can have grown between the two calls. Nothing was written then, so this counts as a
  // failure instead of passing on a buffer of NULs.
  if (length > static_cast<int>(buffer.size())) return kFailed;
  buffer.resize(static_cast<size_t>(length));
  *text = std::move(buffer);
  return 0;
}

// The failure an import answered with |result|, with Node's reason.
Status Failure(int result) {
  // The reason belongs to the last import that failed, so it has to be fetched before any other
  // import is called. If it cannot be had, the status still carries its code, with an empty
  // reason.
  std::string reason;
  if (ImportedText([](char* out, size_t capacity) { return FailureReasonImport(out, capacity); }, &reason) != 0)
    reason.clear();
  const StatusCode code = result == kAbsent      ? StatusCode::kFileAbsent
                          : result == kNameTaken ? StatusCode::kNameTaken
                                                 : StatusCode::kSystemFailed;
  return Status::SystemFailure(code, std::move(reason));
}

// For imports whose answer carries no more than success or failure: zero and above is success, and
// below zero is one of the failure constants.
Status Done(int result) { return result < 0 ? Failure(result) : Status::Ok(); }

// Owns one open descriptor from construction until Close or destruction, whichever comes first.
// Copying is deleted because two owners would close the same descriptor twice.
class NodeFile : public File {
 public:
  explicit NodeFile(int fd) : fd_(fd) {}
  ~NodeFile() override {
    // Covers the paths that leave without calling Close, such as an early return. The result is
    // dropped here, so a caller that must know whether closing succeeded has to call Close itself.
    if (fd_ >= 0) FileCloseImport(fd_);
  }
  NodeFile(const NodeFile&) = delete;
  NodeFile& operator=(const NodeFile&) = delete;

  Status ReadAt(long long position, long length, unsigned char* buffer) override {
    return Done(FileReadImport(fd_, static_cast<double>(position), buffer, length));
  }
  Status WriteAt(long long position, const unsigned char* data, size_t length) override {
    return Done(FileWriteImport(fd_, static_cast<double>(position), data, length));
  }
  Status Close() override {
    const int fd = fd_;
    // Cleared before the import runs, so that even after a failed close the destructor does not
    // try again: by then the number might belong to another file.
    fd_ = -1;
    return Done(FileCloseImport(fd));
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// This cast and the one in FdOf are unchecked. Folders and files passed to NodeEnv must therefore
// be ones that it made itself, never those of another Env.
const std::string& PathOf(const Folder& folder) { return static_cast<const NodeFolder&>(folder).path(); }
int FdOf(const File& file) { return static_cast<const NodeFile&>(file).fd(); }

// A descriptor from an import that opens a file, with its facts.
Status Opened(int fd, const ImportedFacts& imported, std::unique_ptr<File>* file, FileFacts* facts) {
  // On failure neither the file nor the facts are touched; on success the new NodeFile takes over
  // the descriptor.
  if (fd < 0) return Failure(fd);
  file->reset(new NodeFile(fd));
  *facts = FactsOf(imported);
  return Status::Ok();
}

// Keeps no state of its own: open files live in NodeFile and folder paths in NodeFolder. Strings
// go out as pointer and length without a copy, and negative answers come back as a Status through
// Failure or Done.
class NodeEnv : public Env {
 public:
  Status OpenForReading(const char* path, std::unique_ptr<File>* file, FileFacts* facts) override {
    ImportedFacts imported{};
    const int fd = OpenForReadingImport(path, std::char_traits<char>::length(path), &imported);
    return Opened(fd, imported, file, facts);
  }

  Status OpenExistingForWriting(const char* path, std::unique_ptr<File>* file, FileFacts* facts) override {
    ImportedFacts imported{};
    const int fd = OpenExistingForWritingImport(path, std::char_traits<char>::length(path), &imported);
    return Opened(fd, imported, file, facts);
  }

  Status LocateFile(const char* path, std::unique_ptr<Folder>* folder, std::string* name) override {
    const size_t length = std::char_traits<char>::length(path);
    std::string located;
    const int result = ImportedText(
        [&](char* out, size_t capacity) { return LocateFileImport(path, length, out, capacity); }, &located);
    if (result != 0) return Failure(result);
    // The first NUL parts the folder from the name, since a path given as a C string cannot
    // contain one. For example, "/a/b", NUL, "c.webm" gives the folder "/a/b" and the name
    // "c.webm".
    const size_t separator = located.find('\0');
    // No import has failed at this point, so Failure would fetch a reason that belongs to
    // something else; a fixed reason is given instead.
    if (separator == std::string::npos) return Status::SystemFailure(StatusCode::kSystemFailed, "no folder");
    folder->reset(new NodeFolder(located.substr(0, separator)));
    *name = located.substr(separator + 1);
    return Status::Ok();
  }

  Status NameFacts(const Folder& folder, const std::string& name, FileFacts* facts) override {
    ImportedFacts imported{};
    const std::string& at = PathOf(folder);
    const int result = NameFactsImport(at.data(), at.size(), name.data(), name.size(), &imported);
    // A name that does not exist arrives as kAbsent and leaves as kFileAbsent, which lets the
    // caller tell a missing file from one that could not be examined.
    if (result != 0) return Failure(result);
    *facts = FactsOf(imported);
    return Status::Ok();
  }

  Status NameReplacementFacts(const Folder& folder, const std::string& name, ReplacementFacts* facts) override {
    ImportedReplacementFacts imported{};
    const std::string& at = PathOf(folder);
    const int result = ReplacementFactsImport(at.data(), at.size(), name.data(), name.size(), &imported);
    if (result != 0) return Failure(result);
    facts->mount_point = imported.mount_point != 0;
    facts->same_file_system = imported.same_file_system != 0;
    facts->sticky_folder = imported.sticky_folder != 0;
    facts->owned = imported.owned != 0;
    facts->may_replace_others = imported.may_replace_others != 0;
    return Status::Ok();
  }

  Status OpenTemporaryFolder(std::unique_ptr<Folder>* folder) override {
    std::string path;
    const int result =
        ImportedText([](char* out, size_t capacity) { return TemporaryFolderImport(out, capacity); }, &path);
    if (result != 0) return Failure(result);
    // Unlike the answer to LocateFile, the whole text is the folder's path, with no name after it.
    folder->reset(new NodeFolder(path));
    return Status::Ok();
  }

  Status RandomBits(uint64_t* bits) override { return Done(RandomBitsImport(bits)); }

  Status CreateExclusive(const Folder& folder, const std::string& name, uint32_t mode,
                         std::unique_ptr<File>* file) override {
    const std::string& at = PathOf(folder);
    // The mode goes along with the creation itself, so no separate SetMode call is needed to apply
    // it. A name already in use comes back as kNameTaken, distinct from other failures, and no
    // file object is made.
    const int fd = CreateExclusiveImport(at.data(), at.size(), name.data(), name.size(), mode);
    if (fd < 0) return Failure(fd);
    file->reset(new NodeFile(fd));
    return Status::Ok();
  }

  Status SetMode(File& file, uint32_t mode) override { return Done(SetModeImport(FdOf(file), mode)); }

  // The name is removed at once, not at the close, and the file argument is not used. On POSIX
  // systems the open descriptor still reaches the data after its name is gone.
  Status RemoveWhenClosed(const Folder& folder, const std::string& name, File&) override {
    return Remove(folder, name);
  }

  Status Remove(const Folder& folder, const std::string& name) override {
    const std::string& at = PathOf(folder);
    return Done(RemoveImport(at.data(), at.size(), name.data(), name.size()));
  }

  // Both names lie in the one folder, so a file cannot be moved to another folder through this
  // call.
  Status Rename(const Folder& folder, const std::string& from, const std::string& to) override {
    const std::string& at = PathOf(folder);
    return Done(RenameImport(at.data(), at.size(), from.data(), from.size(), to.data(), to.size()));
  }

  Status ReserveRoom(File& file, long long size) override {
    return Done(ReserveRoomImport(FdOf(file), static_cast<double>(size)));
  }
  // Only the two descriptors and the byte count cross over, so the content itself does not pass
  // through WebAssembly memory here.
  Status CopyBytes(File& from, File& to, long long size) override {
    return Done(CopyBytesImport(FdOf(from), FdOf(to), static_cast<double>(size)));
  }
  Status Truncate(File& file, long long size) override {
    return Done(TruncateImport(FdOf(file), static_cast<double>(size)));
  }
};

}  // namespace

Env& DefaultEnv() {
  // Made on the first call and shared by all callers, so the reference stays valid while the
  // program runs.
  static NodeEnv env;
  return env;
}

}  // namespace trackjoin
