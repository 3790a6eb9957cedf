// Tests that need an outside program (ffprobe, mkvinfo, valgrind, chromium):
// ./test.sh installs them; elsewhere their absence skips the test, on CI
// (CI=true) it fails it.
#ifndef TRACKJOIN_TESTS_SUPPORT_REQUIRE_PROGRAM_H_
#define TRACKJOIN_TESTS_SUPPORT_REQUIRE_PROGRAM_H_

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/tool_process.h"

#define REQUIRE_PROGRAM(program)                                     \
  do {                                                               \
    if (!support::HaveProgram(program)) {                            \
      if (support::OnCi()) FAIL() << program << " is missing on CI"; \
      GTEST_SKIP() << program << " is not installed";                \
    }                                                                \
  } while (0)

#endif  // TRACKJOIN_TESTS_SUPPORT_REQUIRE_PROGRAM_H_
