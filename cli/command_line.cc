/*
 * Sorts the arguments into options and paths by counting from the end, then reads the options'
 * values and fills the caller's structure. A refusal comes back as the text to print, and an empty
 * string means go on. The number parser works on integers throughout, so no decimal is rounded,
 * and it tells malformed text from a time too large, since each gets its own message.
 */
#include "command_line.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace trackjoin {

namespace {

constexpr char kUsage[] =
    "Usage: trackjoin <video.webm> <audio.webm> <output.webm>\n"
    "\n"
    "  video.webm: このファイルで最初に見つかったビデオトラックをoutput.webmに出力する\n"
    "  audio.webm: このファイルで最初に見つかったオーディオトラックをoutput.webmに出力する\n"
    "  output.webm: 出力ファイル\n";

constexpr char kAudioOffset[] = "--audio-offset";
constexpr char kNotMilliseconds[] =
    "\n --audio-offset takes milliseconds, such as --audio-offset=250 or --audio-offset=-120.5"
    " (to the microsecond).\n";
constexpr char kOutOfRange[] = "\n --audio-offset is out of range: at most 9223372036854.775 ms either way.\n";
constexpr char kGivenTwice[] = "\n --audio-offset is given twice.\n";

constexpr int kPaths = 3;
constexpr uint64_t kNanosecondsPerMicrosecond = 1000;
constexpr int kDecimals = 3;  // milliseconds to the microsecond

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether |argument| is --audio-offset, with or without its value.
bool IsAudioOffset(const char* argument) {
  const size_t length = sizeof(kAudioOffset) - 1;
  // The byte after the name must end it, so --audio-offsets is no match.
  return std::strncmp(argument, kAudioOffset, length) == 0 && (argument[length] == '\0' || argument[length] == '=');
}

}  // namespace

MillisecondsRead ReadMilliseconds(const char* text, long long& ns) {
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  if (!IsDigit(*text)) return MillisecondsRead::kNotMilliseconds;
  // Whole microseconds, unsigned, so that the most negative time can be read
  // before its sign is put on.
  uint64_t microseconds = 0;
  bool overflowed = false;
  const auto add_digit = [&](char digit) {
    // Parsing goes on after an overflow, so that malformed text further along is still reported as
    // malformed.
    overflowed |= __builtin_mul_overflow(microseconds, uint64_t{10}, &microseconds) ||
                  __builtin_add_overflow(microseconds, static_cast<uint64_t>(digit - '0'), &microseconds);
  };
  for (; IsDigit(*text); ++text) add_digit(*text);
  int decimals = 0;
  if (*text == '.') {
    ++text;
    if (!IsDigit(*text)) return MillisecondsRead::kNotMilliseconds;
    for (; IsDigit(*text); ++text) {
      if (decimals < kDecimals) {
        add_digit(*text);
        ++decimals;
      } else if (*text != '0') {
        return MillisecondsRead::kNotMilliseconds;
      }
    }
  }
  if (*text != '\0') return MillisecondsRead::kNotMilliseconds;
  // Pads to three decimals: -120.5 has gathered 1205 with one decimal, becomes 120500
  // microseconds, then -120500000 ns.
  for (; decimals < kDecimals; ++decimals) add_digit('0');
  uint64_t magnitude = 0;
  // LLONG_MAX bounds both signs, so the negation below cannot overflow. |ns| is written only on
  // success.
  if (overflowed || __builtin_mul_overflow(microseconds, kNanosecondsPerMicrosecond, &magnitude) ||
      magnitude > static_cast<uint64_t>(LLONG_MAX))
    return MillisecondsRead::kOutOfRange;
  ns = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  return MillisecondsRead::kRead;
}

std::string ReadCommandLine(int argc, const char* const* argv, CommandLine& line) {
  // The last three are the paths; all before them must be options.
  const int first_path = argc - kPaths;
  // With exactly three arguments argc is 4 and |first_path| is 1, so both loops are skipped.
  if (first_path < 1) return kUsage;
  // Names are checked before any value is read: --audio-offset 250 ahead of the paths gets the
  // usage block, as 250 is no option.
  for (int k = 1; k < first_path; ++k) {
    if (!IsAudioOffset(argv[k])) return kUsage;
  }
  bool offset_given = false;
  for (int k = 1; k < first_path; ++k) {
    if (offset_given) return kGivenTwice;
    offset_given = true;
    const char* const value = std::strchr(argv[k], '=');
    if (value == nullptr) return kNotMilliseconds;
    const MillisecondsRead read = ReadMilliseconds(value + 1, line.options.audio_offset_ns);
    if (read == MillisecondsRead::kNotMilliseconds) return kNotMilliseconds;
    if (read == MillisecondsRead::kOutOfRange) return kOutOfRange;
  }
  // The pointers are argv's own, so |argv| must outlive |line|.
  line.video_path = argv[first_path];
  line.audio_path = argv[first_path + 1];
  line.destination_path = argv[first_path + 2];
  return std::string();
}

}  // namespace trackjoin
