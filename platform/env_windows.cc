// The files of Windows, through the wide (UTF-16) API: names are UTF-8
// inside trackjoin and UTF-16 here, and every path is made absolute with the
// \\?\ prefix, so that paths longer than MAX_PATH and UNC paths work.
// windows.h first: bcrypt.h uses its types (the comment between them keeps
// clang-format from sorting them).
#include <windows.h>
// The random bits of hidden names.
#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "env.h"
#include "windows_folder.h"

namespace trackjoin {

namespace {

// The most one ReadFile or WriteFile call moves.
constexpr DWORD kLargestStep = DWORD{1} << 30;

// Empty when |utf8| is not UTF-8: such a name (an unpaired surrogate on the
// command line, which wmain passes on as a byte that UTF-8 never has) names
// no file, and every step refuses it.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), &wide[0],
                          length) != length)
    return std::wstring();
  return wide;
}

// Empty when |wide| holds an unpaired surrogate, which UTF-8 cannot hold: a
// lossy conversion would make it U+FFFD, the name of another file.
std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string utf8(static_cast<size_t>(length), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), &utf8[0], length,
                          nullptr, nullptr) != length)
    return std::string();
  return utf8;
}

// |path| made absolute (the current folder and drive applied, / turned
// into \, . and .. resolved), with the \\?\ prefix that lifts MAX_PATH:
// \\?\C:\..., or \\?\UNC\server\share\... for a UNC path. Empty when it
// cannot be made.
std::wstring FullPath(const std::wstring& path) {
  if (path.empty()) return std::wstring();
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path;
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::wstring();
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
  if (length == 0 || length >= needed) return std::wstring();
  full.resize(length);
  if (full.compare(0, 4, L"\\\\.\\") == 0) return full;  // a device: no file of ours
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring FullPath(const char* utf8) { return FullPath(Wide(utf8)); }

// The failure of the call that just failed: |error| (GetLastError's) as
// Windows words it, and its number.
Status SystemError(StatusCode code, DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ')) words.pop_back();
  const std::string number = std::to_string(error);
  const std::string said = Utf8(words);
  return Status::SystemFailure(code, said.empty() ? "error " + number : said + " (error " + number + ")");
}
Status SystemError() { return SystemError(StatusCode::kSystemFailed, GetLastError()); }
// A step that Windows did not fail but that did not do all it should.
Status ShortOf(const char* what) { return Status::SystemFailure(StatusCode::kSystemFailed, what); }
// A path that names no file Windows can open (not UTF-8, or too long).
Status NoSuchPath() { return Status::SystemFailure(StatusCode::kSystemFailed, "the path cannot be made absolute"); }

class WindowsFile : public File {
 public:
  explicit WindowsFile(HANDLE handle) : handle_(handle) {}
  ~WindowsFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  WindowsFile(const WindowsFile&) = delete;
  WindowsFile& operator=(const WindowsFile&) = delete;

  Status ReadAt(long long position, long length, unsigned char* buffer) override {
    long long done = 0;
    while (done < length) {
      const DWORD step = static_cast<DWORD>(std::min<long long>(length - done, kLargestStep));
      OVERLAPPED at = AtPosition(position + done);
      DWORD got = 0;
      if (!ReadFile(handle_, buffer + done, step, &got, &at)) return SystemError();
      if (got == 0) return ShortOf("the file ends sooner");
      done += got;
    }
    return Status::Ok();
  }
  Status WriteAt(long long position, const unsigned char* data, size_t length) override {
    size_t done = 0;
    while (done < length) {
      const DWORD step = static_cast<DWORD>(std::min<size_t>(length - done, kLargestStep));
      OVERLAPPED at = AtPosition(position + static_cast<long long>(done));
      DWORD put = 0;
      if (!WriteFile(handle_, data + done, step, &put, &at)) return SystemError();
      if (put == 0) return ShortOf("nothing was written");
      done += put;
    }
    return Status::Ok();
  }
  Status Close() override {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) return SystemError();
    return Status::Ok();
  }
  HANDLE handle() const { return handle_; }

 private:
  static OVERLAPPED AtPosition(long long position) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(position) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(position) >> 32);
    return at;
  }

  HANDLE handle_;
};

}  // namespace

std::wstring WindowsFolder::Child(const std::string& name) const { return path_ + L"\\" + Wide(name); }

namespace {

const WindowsFolder& Of(const Folder& folder) { return static_cast<const WindowsFolder&>(folder); }
HANDLE HandleOf(const File& file) { return static_cast<const WindowsFile&>(file).handle(); }

// The errors of a file system, or a Windows before 8, that has no
// FILE_ID_INFO to give.
bool NoFileIdInfo(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

// A file's identity is FILE_ID_INFO's 64-bit volume serial number and 128-bit
// file id: on ReFS the 32-bit serial number and 64-bit index of
// BY_HANDLE_FILE_INFORMATION do not tell every file apart. Where no
// FILE_ID_INFO is given, those are what the file system has.
Status FactsOf(HANDLE handle, FileFacts* facts) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return SystemError();
  facts->regular = GetFileType(handle) == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  facts->mode = 0;
  facts->read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  facts->size = static_cast<long long>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  FILE_ID_INFO id;
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    facts->identity.volume = id.VolumeSerialNumber;
    std::memcpy(&facts->identity.index, id.FileId.Identifier, sizeof facts->identity.index);
    std::memcpy(&facts->identity.index_high, id.FileId.Identifier + sizeof facts->identity.index,
                sizeof facts->identity.index_high);
    return Status::Ok();
  }
  const DWORD error = GetLastError();
  if (!NoFileIdInfo(error)) return SystemError(StatusCode::kSystemFailed, error);
  facts->identity.volume = info.dwVolumeSerialNumber;
  facts->identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  facts->identity.index_high = 0;
  return Status::Ok();
}

// Splits a full path into its folder and last name.
Status SplitFolder(const std::wstring& full, std::unique_ptr<Folder>* folder, std::string* name) {
  const size_t separator = full.rfind(L'\\');
  if (full.empty() || separator == std::wstring::npos || separator + 1 >= full.size())
    return ShortOf("the path names no file");
  *name = Utf8(full.substr(separator + 1));
  folder->reset(new WindowsFolder(full.substr(0, separator)));
  if (name->empty()) return ShortOf("the name is not Unicode");
  return Status::Ok();
}

class WindowsEnv : public Env {
 public:
  // Others may read a source, not write it, while the join reads it.
  Status OpenForReading(const char* path, std::unique_ptr<File>* file, FileFacts* facts) override {
    const std::wstring full = FullPath(path);
    if (full.empty()) return NoSuchPath();
    const HANDLE handle = CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return SystemError();
    file->reset(new WindowsFile(handle));
    return FactsOf(handle, facts);
  }

  // Opened without sharing writes: a file that another program or run holds
  // open for writing, or that a source is (opened sharing only reads), is
  // refused. Deletes are shared, so that the join can replace it.
  Status OpenExistingForWriting(const char* path, std::unique_ptr<File>* file, FileFacts* facts) override {
    const std::wstring full = FullPath(path);
    if (full.empty()) return NoSuchPath();
    const HANDLE handle = CreateFileW(full.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return SystemError(error == ERROR_FILE_NOT_FOUND ? StatusCode::kFileAbsent : StatusCode::kSystemFailed, error);
    }
    file->reset(new WindowsFile(handle));
    return FactsOf(handle, facts);
  }

  // An existing file is found by its final path, links followed; a new name
  // is where the path says.
  Status LocateFile(const char* path, std::unique_ptr<Folder>* folder, std::string* name) override {
    const std::wstring full = FullPath(path);
    if (full.empty()) return NoSuchPath();
    const HANDLE handle = CreateFileW(full.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return SplitFolder(full, folder, name);
    std::wstring final_path(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, &final_path[0], static_cast<DWORD>(final_path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= final_path.size()) {
      final_path.resize(length + 1);
      length = GetFinalPathNameByHandleW(handle, &final_path[0], static_cast<DWORD>(final_path.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (length == 0) return SystemError(StatusCode::kSystemFailed, error);
    if (length >= final_path.size()) return ShortOf("the file's final path keeps growing");
    final_path.resize(length);
    return SplitFolder(FullPath(final_path), folder, name);
  }

  Status NameFacts(const Folder& folder, const std::string& name, FileFacts* facts) override {
    const HANDLE handle =
        CreateFileW(Of(folder).Child(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return SystemError();
    const Status known = FactsOf(handle, facts);
    CloseHandle(handle);
    return known;
  }

  // A rename within a folder replaces any file there: Windows has no mount
  // point on a file, nor sticky folders.
  Status NameReplacementFacts(const Folder&, const std::string&, ReplacementFacts* facts) override {
    *facts = ReplacementFacts();
    return Status::Ok();
  }

  Status OpenTemporaryFolder(std::unique_ptr<Folder>* folder) override {
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, path);
    if (length == 0) return SystemError();
    if (length > MAX_PATH) return ShortOf("the temporary folder's path is too long");
    std::wstring full = FullPath(std::wstring(path, length));
    while (!full.empty() && full.back() == L'\\') full.pop_back();
    if (full.empty()) return NoSuchPath();
    folder->reset(new WindowsFolder(full));
    return Status::Ok();
  }

  Status RandomBits(uint64_t* bits) override {
    const NTSTATUS drawn =
        BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bits), sizeof *bits, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (drawn != 0) return SystemError(StatusCode::kSystemFailed, static_cast<DWORD>(drawn));
    return Status::Ok();
  }

  // Shared for deletes, so that a console event can remove it while the
  // join writes to it.
  Status CreateExclusive(const Folder& folder, const std::string& name, uint32_t,
                         std::unique_ptr<File>* file) override {
    const HANDLE handle =
        CreateFileW(Of(folder).Child(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      const bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
      return SystemError(taken ? StatusCode::kNameTaken : StatusCode::kSystemFailed, error);
    }
    file->reset(new WindowsFile(handle));
    return Status::Ok();
  }

  // Windows keeps no permission bits; a new file takes its folder's ACL.
  Status SetMode(File&, uint32_t) override { return Status::Ok(); }

  Status RemoveWhenClosed(const Folder&, const std::string&, File& file) override {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(HandleOf(file), FileDispositionInfo, &disposition, sizeof disposition))
      return SystemError();
    return Status::Ok();
  }

  Status Remove(const Folder& folder, const std::string& name) override {
    if (!DeleteFileW(Of(folder).Child(name).c_str())) return SystemError();
    return Status::Ok();
  }

  Status Rename(const Folder& folder, const std::string& from, const std::string& to) override {
    if (!MoveFileExW(Of(folder).Child(from).c_str(), Of(folder).Child(to).c_str(), MOVEFILE_REPLACE_EXISTING))
      return SystemError();
    return Status::Ok();
  }

  // An allocation smaller than the file would cut it: only growth is asked.
  Status ReserveRoom(File& file, long long size) override {
    LARGE_INTEGER current;
    if (!GetFileSizeEx(HandleOf(file), &current)) return SystemError();
    if (size <= current.QuadPart) return Status::Ok();
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = size;
    if (SetFileInformationByHandle(HandleOf(file), FileAllocationInfo, &allocation, sizeof allocation))
      return Status::Ok();
    const DWORD error = GetLastError();
    if (error == ERROR_DISK_FULL) return SystemError(StatusCode::kSystemFailed, error);
    return Status::Ok();
  }

  Status Truncate(File& file, long long size) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    if (!SetFileInformationByHandle(HandleOf(file), FileEndOfFileInfo, &end, sizeof end)) return SystemError();
    return Status::Ok();
  }
};

}  // namespace

Env& DefaultEnv() {
  static WindowsEnv env;
  return env;
}

}  // namespace trackjoin
