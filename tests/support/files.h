// Scratch folders and byte-level file helpers, including ones that damage a
// file on purpose.
#ifndef TRACKJOIN_TESTS_SUPPORT_FILES_H_
#define TRACKJOIN_TESTS_SUPPORT_FILES_H_

#include <string>
#include <vector>

namespace support {

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadBytes(const std::string& path);
// The bytes of a regular file; "" for anything else (a FIFO is not opened).
std::string ReadBytesIfRegular(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// The names in |folder|, hidden ones too, sorted.
std::vector<std::string> NamesIn(const std::string& folder);

// A file of the bundled samples folder.
std::string SamplePath(const std::string& name);
// A file of the committed test fixtures (tests/fixtures).
std::string FixturePath(const std::string& name);

// True on CI, where missing independent tools fail tests instead of
// skipping them.
bool OnCi();

}  // namespace support

#endif  // TRACKJOIN_TESTS_SUPPORT_FILES_H_
