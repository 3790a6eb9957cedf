/*
 * Gives each test its own scratch folder and plain whole-file access around it. A TempDir makes
 * the folder in its constructor and deletes it in its destructor, so paths taken from it are good
 * only while the object lives. The read and write helpers throw std::runtime_error when a file
 * cannot be opened, which ends a test at the real cause.
 */
#include "files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <vector>

#ifndef TRACKJOIN_FIXTURES_DIR
#error "TRACKJOIN_FIXTURES_DIR must name the fixtures folder"
#endif
#ifndef TRACKJOIN_SAMPLES_DIR
#error "TRACKJOIN_SAMPLES_DIR must name the samples folder"
#endif

namespace support {

TempDir::TempDir() {
#ifdef _WIN32
  // Windows has no mkdtemp: random names in its temporary folder, until one
  // is new.
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device random;
  for (;;) {
    const std::filesystem::path folder = base / ("trackjoin-test-" + std::to_string(random()));
    std::error_code error;
    // create_directory returns false without an error when the folder already exists, so a name
    // clash draws another number while a real failure leaves the loop by the throw below.
    if (std::filesystem::create_directory(folder, error)) {
      path_ = folder.generic_string();
      return;
    }
    if (error) throw std::runtime_error("cannot make a folder in " + base.string() + ": " + error.message());
  }
#else
  const char* const base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/trackjoin-test-XXXXXX";
  // mkdtemp writes the chosen letters over the six X's, so it needs a writable, null-terminated
  // copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
#endif
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadBytesIfRegular(const std::string& path) {
  struct stat info;
  // stat follows symbolic links, so a link to a regular file is read; a missing path gives "" too.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "";
  return ReadBytes(path);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string& path) {
  std::error_code error;
  // symlink_status does not follow the link, so a dangling symbolic link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string SamplePath(const std::string& name) { return std::string(TRACKJOIN_SAMPLES_DIR) + "/" + name; }

std::string FixturePath(const std::string& name) { return std::string(TRACKJOIN_FIXTURES_DIR) + "/" + name; }

bool OnCi() {
  const char* const ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

}  // namespace support
