// The computer's and the user's name as the system's own commands give them.
#include "platform/host.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "testutil/testutil.h"

namespace platform {
namespace {

std::string FirstLine(const std::string& command) {
  std::string out;
  if (testutil::Run(command, &out) != 0) return "<" + command + " failed>";
  return out.substr(0, out.find('\n'));
}

TEST(HostTest, NamesAreTheSystemsOwn) {
#ifdef _WIN32
  // Under Wine as on Windows: what cmd.exe knows them by.
  EXPECT_TRUE(EqualsIgnoreCase(ComputerName(), FirstLine("echo %COMPUTERNAME%"))) << ComputerName();
  EXPECT_FALSE(UserName().empty());
#else
  EXPECT_EQ(ComputerName(), FirstLine("uname -n"));
  EXPECT_EQ(UserName(), FirstLine("id -un"));
#endif
}

}  // namespace
}  // namespace platform
