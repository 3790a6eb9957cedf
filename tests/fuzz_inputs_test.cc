// The fuzzer's committed corpus and the inputs of every fault it found, run
// through the built tool as a user would: each ends with status 0 or 1, one
// message at most, nothing on standard error, and the sources untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/join_case.h"

#ifndef TRACKJOIN_FUZZ_DIR
#error "TRACKJOIN_FUZZ_DIR must name the fuzz folder"
#endif

namespace {

// The harness's layout: a 4-byte little-endian length N, N bytes of video
// source, then the audio source.
std::pair<std::string, std::string> Unpack(const std::string& input) {
  // An input too short to hold the length becomes two empty sources, so the tool still runs on it,
  // with empty files.
  if (input.size() < 4) return {"", ""};
  size_t video_size = 0;
  // The cast to unsigned char comes first because char may be signed: a byte of 0x80 or more would
  // otherwise set all the higher bits too. The bytes 05 01 00 00 give 5 | 1 << 8 = 261.
  for (int i = 0; i < 4; ++i) video_size |= static_cast<size_t>(static_cast<unsigned char>(input[i])) << (8 * i);
  const std::string rest = input.substr(4);
  // A length beyond the data is cut to what is there, which keeps the second substr within range.
  // With N = 261 and 10 bytes left, the video gets all 10 and the audio is empty.
  if (video_size > rest.size()) video_size = rest.size();
  return {rest.substr(0, video_size), rest.substr(video_size)};
}

// Lists the inputs directly inside one folder of the fuzz directory, without going into
// subfolders.
std::vector<std::filesystem::path> InputsIn(const char* folder) {
  std::vector<std::filesystem::path> inputs;
  const std::filesystem::path path = std::filesystem::path(TRACKJOIN_FUZZ_DIR) / folder;
  // Iterating over a folder that does not exist would throw. An empty list leaves the decision to
  // the caller, which insists on the corpus but not on the regressions.
  if (!std::filesystem::exists(path)) return inputs;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    const std::string name = entry.path().filename().string();
    // Hidden files and Markdown notes may lie beside the inputs without being run.
    if (entry.is_regular_file() && name[0] != '.' && entry.path().extension() != ".md") inputs.push_back(entry.path());
  }
  // The order of a directory_iterator is unspecified; sorting makes runs go through the inputs in
  // the same order.
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

// Every message a failing run may print, given the three paths.
std::vector<std::string> FailureMessages(const std::vector<std::string>& paths) {
  // The empty string lets a run end with status 1 and print nothing.
  std::vector<std::string> messages = {""};
  // The destination is among the three paths, so failing to open it is an accepted outcome too.
  for (const std::string& path : paths) messages.push_back("\n " + path + " is invalid or error while opening.\n");
  for (const char* role : {"Video", "Audio"}) {
    for (const char* step : {"EBMLHeader::Parse()", "Segment::CreateInstance()", "Segment::Load()"}) {
      // These messages, like the track messages below, end without a newline. The output is
      // compared whole, so such differences count.
      messages.push_back(std::string("\n ") + role + " source file " + step + " failed.");
    }
  }
  for (const char* kind : {"video", "audio"}) {
    for (const char* what :
         {"\n Could not add %s track.\n", "\n Could not get %s track.\n", "\n Could not add %s private data.\n",
          "\n Could not get %s first block of cluster.\n", "\n Could not get next %s block of cluster.\n"}) {
      std::string message = what;
      // Each template must hold one %s: without it find gives npos and replace throws. For audio,
      // the first becomes "Could not add audio track."
      message.replace(message.find("%s"), 2, kind);
      messages.push_back(message);
    }
  }
  for (const char* role : {"Video", "Audio"}) {
    messages.push_back(std::string("\n ") + role + " source block time is too large to be written.\n");
    for (const char* what :
         {"is compressed with zlib, which cannot be undone.", "is compressed with bzlib, which cannot be undone.",
          "is compressed with lzo, which cannot be undone.",
          "is compressed with an unknown algorithm, which cannot be undone.",
          "is encrypted in a form that cannot be carried.", "has chained ContentEncodings, which cannot be undone.",
          "has ContentEncodings that cannot be read.", "has ContentEncodings that cannot be undone.",
          "strips more than 4096 bytes from each frame."}) {
      messages.push_back(std::string("\n ") + role + " source file track " + what);
    }
  }
  messages.push_back("\n Could not initialize destination file segment!\n");
  messages.push_back("\n Could not add frame.\n");
  messages.push_back("Finalization of segment failed.\n");
  return messages;
}

// Runs the regressions first, then the corpus, and holds all of them to the same rules.
TEST(FuzzInputs, CorpusAndRegressionsEndCleanly) {
  std::vector<std::filesystem::path> inputs = InputsIn("regressions");
  const std::vector<std::filesystem::path> corpus = InputsIn("corpus");
  inputs.insert(inputs.end(), corpus.begin(), corpus.end());
  // The corpus is counted by itself, so regressions cannot make up for missing files. Without this
  // check a wrong folder would leave the loop little or nothing to run, and the test would pass.
  ASSERT_GT(corpus.size(), 10u) << "the committed corpus is missing";
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    const auto sources = Unpack(support::ReadBytes(input.string()));
    support::TempDir dir;
    support::WriteBytes(dir.File("video.webm"), sources.first);
    support::WriteBytes(dir.File("audio.webm"), sources.second);
    const std::vector<std::string> paths = {dir.File("video.webm"), dir.File("audio.webm"), dir.File("out.webm")};
    const support::ToolResult result = support::RunTool(paths);
    // A crash ends the tool by a signal, not by an exit status, so it is checked separately.
    EXPECT_EQ(result.signal, 0);
    if (result.exit_status == 0) {
      EXPECT_EQ(result.out, "");
    } else {
      EXPECT_EQ(result.exit_status, 1);
      // The list is built anew for each input because it contains that run's paths.
      const std::vector<std::string> messages = FailureMessages(paths);
      // The whole output must equal one entry, so two messages in a row fail even if each is in
      // the list.
      EXPECT_NE(std::find(messages.begin(), messages.end(), result.out), messages.end()) << result.out;
    }
    EXPECT_EQ(result.err, "");
    // The files are compared with the bytes in memory, which the tool cannot have touched.
    EXPECT_EQ(support::ReadBytes(dir.File("video.webm")), sources.first);
    EXPECT_EQ(support::ReadBytes(dir.File("audio.webm")), sources.second);
  }
}

}  // namespace
