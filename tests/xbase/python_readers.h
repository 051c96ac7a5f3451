// The independent readers the xbase tests compare with: python3-dbf and
// python3-dbfread through tests/tools/read_table.py, and the test scripts
// that write tables with them.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "testutil/testutil.h"

// For a test that compares with both readers: skipped where they are not
// installed, and on Windows, where they never are.
#define SKIP_WITHOUT_BOTH_READERS()                                                   \
  do {                                                                                \
    SKIP_ON_WINDOWS("python3-dbf and python3-dbfread run on the Linux host");         \
    if (!testutil::HavePythonModule("dbf") || !testutil::HavePythonModule("dbfread")) \
      GTEST_SKIP() << "python3-dbf or python3-dbfread is not installed";              \
  } while (false)

namespace xbase {

// A script of tests/tools/, quoted for the shell.
inline std::string Script(const std::string& name) {
  return testutil::ShellQuote(std::string(UPG_TESTS_SOURCE_DIR) + "/tools/" + name);
}

// The table at `path` as `reader` ("dbf" or "dbfread") reads it, as JSON.
inline nlohmann::json ReadWith(const std::string& reader, const std::string& path) {
  std::string out;
  int rc = testutil::Run(testutil::Python() + " " + Script("read_table.py") + " " + reader + " " +
                             testutil::ShellQuote(path) + " 2>&1",
                         &out);
  EXPECT_EQ(rc, 0) << out;
  return rc == 0 ? nlohmann::json::parse(out) : nlohmann::json::array();
}

}  // namespace xbase
