// One whole run of the tool, from the command line to the exit status. It
// holds nothing between calls, so tests and the fuzzer call it many times in
// one process.
#ifndef TRACKJOIN_RUN_H_
#define TRACKJOIN_RUN_H_

#include <cstdio>

namespace trackjoin {

// |argv| as main() gets it; every message goes to |out|. Returns the exit
// status: 0 when the destination was finalized and closed, 1 otherwise.
// After a 0 the signals the destination catches stay held (see
// file_destination.h), so that none can give the process another status
// before it exits.
int Run(int argc, const char* const* argv, std::FILE* out);

}  // namespace trackjoin

#endif  // TRACKJOIN_RUN_H_
