// AbsentFoldersEnv: the folders it is given stay in memory, whatever their
// case; every other path reaches the Env below; the root lists both.
#include "sample/absent_folders_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/mem_env.h"

namespace sample {
namespace {

TEST(AbsentFoldersEnvTest, KeepsTheGivenFoldersOutOfTheEnvBelow) {
  platform::MemEnv base;
  for (const char* d : {"/ws", "/ws/c", "/ws/c/kelmodules"}) ASSERT_TRUE(base.MakeDir(d).ok()) << d;
  AbsentFoldersEnv env(&base, "/ws/c/kelmodules/", {"gl"});
  const std::string root = "/ws/c/kelmodules";

  for (const char* d : {"/GL", "/GL/data", "/glx", "/ub"}) ASSERT_TRUE(env.MakeDir(root + d).ok()) << d;
  ASSERT_TRUE(platform::WriteFileAtomically(&env, root + "/GL/data/gl_reports.dbf", "table").ok());
  std::string read;
  ASSERT_TRUE(platform::ReadFileToString(&env, root + "/GL/data/gl_reports.dbf", &read).ok());
  EXPECT_EQ(read, "table");

  EXPECT_FALSE(base.DirExists(root + "/GL"));
  EXPECT_TRUE(base.AllFiles().empty());
  EXPECT_TRUE(env.DirExists(root + "/GL/data"));
  EXPECT_TRUE(env.FileExists(root + "\\GL\\data\\gl_reports.dbf"));  // as a Windows workstation names it
  // A name that only begins like a kept folder is not one.
  EXPECT_TRUE(base.DirExists(root + "/glx"));
  EXPECT_TRUE(base.DirExists(root + "/ub"));

  std::vector<std::string> names;
  ASSERT_TRUE(env.ListDir(root, &names).ok());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"GL", "glx", "ub"}));

  EXPECT_EQ(env.RenameFile(root + "/GL/data/gl_reports.dbf", root + "/ub/gl_reports.dbf").code(),
            platform::ErrorCode::kInvalidArgument);
  EXPECT_TRUE(env.FileExists(root + "/GL/data/gl_reports.dbf"));
}

}  // namespace
}  // namespace sample
