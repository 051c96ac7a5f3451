// What Windows refuses while another program has a file open, as the Env
// reports it: the engine's swap depends on these refusals being kInUse.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/env.h"
#include "testutil/holder.h"
#include "testutil/testutil.h"

namespace platform {
namespace {

TEST(HeldFileTest, RenamingOverRenamingAndDeletingAFileAnotherProcessHoldsAreRefused) {
#ifndef _WIN32
  GTEST_SKIP() << "Windows only: POSIX lets a program rename over or delete a file another one has "
                  "open (the swap's own check for that is tested everywhere, in HeldTableTest)";
#endif
  testutil::TempDir dir, scratch;
  Env* env = Env::Default();
  const std::string held = dir.File("pay.dbf"), other = dir.File("pay.dbf.new~"), moved = dir.File("moved.dbf");
  struct Case {
    const char* what;
    std::function<Status()> run;
    std::string names;  // the message names this file
  };
  const Case cases[] = {
      {"rename over it", [&] { return env->RenameFile(other, held); }, held},
      {"rename it", [&] { return env->RenameFile(held, moved); }, held},
      {"delete it", [&] { return env->RemoveFile(held); }, held},
  };
  testutil::WriteFile(held, "old table");
  testutil::WriteFile(other, "new table");
  {
    testutil::Holder holder(held, "file", scratch.File("release"));
    ASSERT_TRUE(holder.ready()) << holder.first_line();
    for (const Case& c : cases) {
      Status st = c.run();
      EXPECT_EQ(st.code(), ErrorCode::kInUse) << c.what << ": " << st.ToString();
      EXPECT_NE(st.message().find(c.names), std::string::npos) << c.what << ": " << st.message();
      EXPECT_NE(st.message().find("another program has it open"), std::string::npos)
          << c.what << ": " << st.message();
    }
    EXPECT_EQ(testutil::ReadFile(held), "old table");
    EXPECT_EQ(testutil::ReadFile(other), "new table");
    EXPECT_FALSE(std::filesystem::exists(moved));
  }
  // Once the other program has let go, the same rename goes through.
  Status st = env->RenameFile(other, held);
  ASSERT_TRUE(st.ok()) << st.ToString();
  EXPECT_EQ(testutil::ReadFile(held), "new table");
  EXPECT_FALSE(env->FileExists(other));
}

}  // namespace
}  // namespace platform
