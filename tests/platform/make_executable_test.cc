#include <gtest/gtest.h>

#include "platform/process.h"
#include "testutil/testutil.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace platform {
namespace {

#ifndef _WIN32
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(MakeExecutableTest, AddsTheExecuteBitsThatMatchTheReadBits) {
  testutil::TempDir dir;
  const std::string p = dir.File("kel.exe");
  testutil::WriteFile(p, "#!/bin/sh\n");
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  ASSERT_TRUE(MakeExecutable(p).ok());
  EXPECT_EQ(ModeOf(p), 0750u);
  ASSERT_TRUE(MakeExecutable(p).ok());  // nothing more to do
  EXPECT_EQ(ModeOf(p), 0750u);
  EXPECT_EQ(MakeExecutable(dir.File("none")).code(), ErrorCode::kNotFound);
  EXPECT_EQ(MakeExecutable(dir.path()).code(), ErrorCode::kInvalidArgument);
}
#endif

}  // namespace
}  // namespace platform
