// The tool's own file I/O against a plain model of the file: every read
// returns the file's bytes wherever the read-ahead window stands, and every
// write, seek and overwrite lands where a plain file would put it. The
// windowed reader and the buffered writer are the join's own; the files
// under them are the command line's.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <vector>

#include "destination_writer.h"
#include "file_destination.h"
#include "file_source.h"
#include "source_reader.h"
#include "support/files.h"

namespace {

// A fixed seed yields the same bytes on every platform, since the standard pins down mt19937's
// sequence, so a failing case repeats exactly. Only the low eight bits of each draw are kept; a
// size of 0 gives an empty string.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

TEST(SourceReader, ReadsMatchTheFileWhereverTheWindowStands) {
  support::TempDir dir;
  const std::string bytes = RandomBytes(300000, 1);
  support::WriteBytes(dir.File("source"), bytes);
  trackjoin::FileSource file(trackjoin::DefaultEnv());
  ASSERT_TRUE(file.Open(dir.File("source").c_str()).ok());
  // The file is open before the reader is built over it, and it is declared first, so it is
  // destroyed after the reader.
  trackjoin::SourceReader reader(file);
  long long total = 0;
  long long available = 0;
  ASSERT_EQ(reader.Length(&total, &available), 0);
  EXPECT_EQ(total, 300000);
  EXPECT_EQ(available, 300000);

  struct Read {
    long long pos;
    long len;
  };
  // One reader serves the whole list in order, so each read meets the state its predecessor left.
  // {120000, 16} followed by {119990, 20} steps back ten bytes and overlaps, {0, 300000} takes the
  // whole file at once, and {200000, 0} must succeed without touching the buffer.
  std::vector<Read> reads = {{0, 4},          {4, 8},       {65530, 20},  {65536, 1},  // across the window's end
                             {100, 40000},    {299990, 10}, {299999, 1},  {0, 300000},
                             {150000, 65536}, {120000, 16}, {119990, 20}, {200000, 0}};
  std::mt19937 random(2);
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 69999.
    const long len = static_cast<long>(random() % 70000);
    // The + 1 makes the last fitting position reachable and keeps the divisor above zero: a length
    // of 69999 allows positions 0 to 230001, and 230001 + 69999 ends exactly at 300000.
    reads.push_back({static_cast<long long>(random() % (300000 - len + 1)), len});
  }
  for (const Read& read : reads) {
    // One byte more than requested, all preset to 0x7F: the extra byte must survive the read, and
    // it keeps &got[0] a real element when the length is 0.
    std::string got(static_cast<size_t>(read.len) + 1, '\x7F');
    ASSERT_EQ(reader.Read(read.pos, read.len, reinterpret_cast<unsigned char*>(&got[0])), 0)
        << read.pos << "+" << read.len;
    ASSERT_EQ(got.substr(0, static_cast<size_t>(read.len)), bytes.substr(static_cast<size_t>(read.pos), read.len))
        << read.pos << "+" << read.len;
    ASSERT_EQ(got.back(), '\x7F') << "wrote past the requested length";
  }
}

// The refused reads come before the good one, so the last line also shows that a refusal leaves
// the reader usable. The limits are exact: 999 + 2 ends one byte past the 1000 in the file, while
// 0 + 1000 ends right on them.
TEST(SourceReader, ReadsOutsideTheFileFail) {
  support::TempDir dir;
  support::WriteBytes(dir.File("source"), RandomBytes(1000, 3));
  trackjoin::FileSource file(trackjoin::DefaultEnv());
  ASSERT_TRUE(file.Open(dir.File("source").c_str()).ok());
  trackjoin::SourceReader reader(file);
  // Larger than any length asked for, so even a read of 1001 bytes that wrongly went through would
  // stay inside the buffer.
  unsigned char buffer[2000];
  EXPECT_NE(reader.Read(999, 2, buffer), 0);
  EXPECT_NE(reader.Read(1000, 1, buffer), 0);
  EXPECT_NE(reader.Read(-1, 1, buffer), 0);
  EXPECT_NE(reader.Read(0, -1, buffer), 0);
  EXPECT_NE(reader.Read(0, 1001, buffer), 0);
  EXPECT_EQ(reader.Read(0, 1000, buffer), 0);
}

#ifdef _WIN32
// Windows keeps others from writing to a file that a join reads: the source
// cannot shrink under it.
TEST(FileSource, NoOneWritesASourceWhileItIsRead) {
  support::TempDir dir;
  const std::string bytes = RandomBytes(200000, 4);
  support::WriteBytes(dir.File("source"), bytes);
  trackjoin::FileSource file(trackjoin::DefaultEnv());
  ASSERT_TRUE(file.Open(dir.File("source").c_str()).ok());
  // Opening with trunc would empty the file at once if it were allowed, which is why the bytes are
  // compared afterwards as well as the stream's state.
  std::ofstream writer(dir.File("source"), std::ios::binary | std::ios::trunc);
  EXPECT_FALSE(writer.is_open());
  EXPECT_EQ(support::ReadBytes(dir.File("source")), bytes);
}
#else
TEST(SourceReader, AFileThatShrinksFailsInsteadOfServingStaleBytes) {
  support::TempDir dir;
  support::WriteBytes(dir.File("source"), RandomBytes(200000, 4));
  trackjoin::FileSource file(trackjoin::DefaultEnv());
  ASSERT_TRUE(file.Open(dir.File("source").c_str()).ok());
  trackjoin::SourceReader reader(file);
  // The file was opened with 200000 bytes and now has 1000. The read at 150000 fits the old size,
  // so checking it against a length remembered from the opening would let it through; the failure
  // has to come from the read itself.
  support::WriteBytes(dir.File("source"), RandomBytes(1000, 4));
  unsigned char buffer[100];
  EXPECT_NE(reader.Read(150000, 100, buffer), 0);
}
#endif

TEST(DestinationWriter, WritesSeeksAndOverwritesLandLikeAPlainFile) {
  support::TempDir dir;
  const std::string path = dir.File("out");
  support::WriteBytes(path, std::string(5000000, 'o'));  // the old content must go
  // The two identities are those of the video and the audio source, in that order. Default ones
  // mean that this destination is compared with no real source.
  trackjoin::FileDestination file(trackjoin::DefaultEnv(), trackjoin::DefaultInterruptions(), path.c_str(),
                                  trackjoin::FileIdentity{}, trackjoin::FileIdentity{},
                                  trackjoin::AfterCommit::kReleaseInterruptions);
  ASSERT_TRUE(file.Open().ok());
  trackjoin::DestinationWriter writer(file);
  std::string model;
  // The position is taken before the write moves it. The model grows with zero bytes only when the
  // write reaches past its end, then the bytes replace what was there, so a patch in the middle
  // leaves the length alone. A failed ASSERT in here returns from the lambda only, not from the
  // test.
  auto write = [&](const std::string& bytes) {
    const size_t at = static_cast<size_t>(writer.Position());
    ASSERT_EQ(writer.Write(bytes.data(), static_cast<mkvmuxer::uint32>(bytes.size())), 0);
    if (model.size() < at + bytes.size()) model.resize(at + bytes.size(), '\0');
    model.replace(at, bytes.size(), bytes);
  };
  auto seek = [&](long long position) { ASSERT_EQ(writer.Position(position), 0); };

  std::mt19937 random(5);
  for (int i = 0; i < 3000; ++i) {
    write(RandomBytes(random() % 2000, static_cast<unsigned>(i)));  // crosses the 1 MiB buffer several times
    // The position has to count the bytes still held in the buffer, not just those that reached
    // the file.
    ASSERT_EQ(writer.Position(), static_cast<long long>(model.size()));
  }
  write(RandomBytes(3 * 1024 * 1024, 6));  // larger than the buffer
  // Kept before the seeks back, as the writer's position is the only record of where appending has
  // to resume.
  const long long end = writer.Position();
  // The patch covers bytes 10 to 23, written long before. The next one, at 2000000, also lies
  // inside the content, since the last block alone is 3145728 bytes long.
  seek(10);
  write("header patched");
  seek(2000000);
  write(RandomBytes(100, 7));
  // Without this return "tail" would land at 2000100, and the position would no longer equal the
  // model's size.
  seek(end);
  write("tail");
  EXPECT_EQ(writer.Position(), static_cast<long long>(model.size()));
  // Until the commit the destination keeps its old content.
  EXPECT_EQ(support::ReadBytes(path), std::string(5000000, 'o'));
  // The writer buffers, so it is finished before the file is committed; the comparison with the
  // model below relies on that order.
  ASSERT_TRUE(writer.Finish());
  ASSERT_TRUE(file.Commit().ok());
  EXPECT_EQ(support::ReadBytes(path), model);
  // No temporary file may remain beside the committed one.
  EXPECT_EQ(support::NamesIn(dir.path()), std::vector<std::string>{"out"});
}

// A run that ends without committing (a failure anywhere) takes its
// temporary file with it, and the destination is as it was, or absent.
TEST(FileDestination, WithoutCommitTheDestinationIsAsItWas) {
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "existing destination" : "new destination");
    support::TempDir dir;
    const std::string path = dir.File("out");
    if (existed) support::WriteBytes(path, "an earlier join");
    {
      // The enclosing block ends the life of the writer and then of the file before the checks
      // below, with neither Finish nor Commit called, as on an early return.
      trackjoin::FileDestination file(trackjoin::DefaultEnv(), trackjoin::DefaultInterruptions(), path.c_str(),
                                      trackjoin::FileIdentity{}, trackjoin::FileIdentity{},
                                      trackjoin::AfterCommit::kReleaseInterruptions);
      ASSERT_TRUE(file.Open().ok());
      trackjoin::DestinationWriter writer(file);
      // Three times the writer's 1 MiB buffer, so the run is abandoned after data has gone beyond
      // the buffer.
      const std::string bytes = RandomBytes(3 * 1024 * 1024, 8);
      ASSERT_EQ(writer.Write(bytes.data(), static_cast<mkvmuxer::uint32>(bytes.size())), 0);
      // While the run is open, its temporary file stands beside an existing destination, making
      // two names. With a new destination it is the only name: the destination itself does not
      // appear before a commit.
      ASSERT_EQ(support::NamesIn(dir.path()).size(), existed ? 2u : 1u);
    }
    if (existed) {
      EXPECT_EQ(support::ReadBytes(path), "an earlier join");
      EXPECT_EQ(support::NamesIn(dir.path()), std::vector<std::string>{"out"});
    } else {
      EXPECT_EQ(support::NamesIn(dir.path()), std::vector<std::string>{});
    }
  }
}

TEST(FileDestination, RefusesASourceAndLeavesItWhole) {
  support::TempDir dir;
  const std::string path = dir.File("source");
  support::WriteBytes(path, "precious");
  trackjoin::FileSource source(trackjoin::DefaultEnv());
  ASSERT_TRUE(source.Open(path.c_str()).ok());
  // The source's identity goes in the audio place here and in the video place below, because a
  // match with either one has to be refused.
  trackjoin::FileDestination as_audio(trackjoin::DefaultEnv(), trackjoin::DefaultInterruptions(), path.c_str(),
                                      trackjoin::FileIdentity{}, source.identity(),
                                      trackjoin::AfterCommit::kReleaseInterruptions);
  // The refusal comes from Open, with the same text as a file that cannot be opened, so nothing
  // has been written by then.
  EXPECT_EQ(as_audio.Open().message(), "\n " + path + " is invalid or error while opening.\n");
  trackjoin::FileDestination as_video(trackjoin::DefaultEnv(), trackjoin::DefaultInterruptions(), path.c_str(),
                                      source.identity(), trackjoin::FileIdentity{},
                                      trackjoin::AfterCommit::kReleaseInterruptions);
  EXPECT_FALSE(as_video.Open().ok());
  EXPECT_EQ(support::ReadBytes(path), "precious");
}

}  // namespace
