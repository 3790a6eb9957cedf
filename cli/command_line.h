// What a command line asks of a run: three paths, unchanged, and the options
// that may come before them.
#ifndef TRACKJOIN_COMMAND_LINE_H_
#define TRACKJOIN_COMMAND_LINE_H_

#include <string>

#include "join.h"

namespace trackjoin {

struct CommandLine {
  const char* video_path = nullptr;
  const char* audio_path = nullptr;
  const char* destination_path = nullptr;
  JoinOptions options;
};

// Fills |line| from |argv| as main() gets it. The last three arguments are
// the paths, whatever they look like; any before them must be known options.
// So exactly three arguments are always three paths.
// Returns what to print instead of running: the usage block for any other
// command line, a message for an option's wrong value; empty when |line| is
// ready.
std::string ReadCommandLine(int argc, const char* const* argv, CommandLine& line);

enum class MillisecondsRead { kRead, kNotMilliseconds, kOutOfRange };

// |text| as signed milliseconds, with at most three decimals (whole
// microseconds; more decimals only as zeros), into nanoseconds, which must
// fit in 64 bits either way.
MillisecondsRead ReadMilliseconds(const char* text, long long& ns);

}  // namespace trackjoin

#endif  // TRACKJOIN_COMMAND_LINE_H_
