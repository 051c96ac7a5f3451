// dbftool as its users run it: exit codes, messages and what it leaves.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testutil/testutil.h"

namespace {

std::string Tool() { return testutil::ShellQuote(testutil::BuiltProgram("dbftool")); }

// One argument quoted for the shell (sh or cmd.exe).
std::string Q(const std::string& arg) { return testutil::ShellQuote(arg); }

int RunTool(const std::string& args, std::string* out) {
  return testutil::Run(Tool() + " " + args + " 2>&1", out);
}

TEST(DbftoolTest, CreateAlterInOrderAndDump) {
  testutil::TempDir dir;
  std::string t = testutil::ShellQuote(dir.File("pay"));
  std::string out;
  ASSERT_EQ(RunTool("create " + t + " " + Q("name C(10)") + " " + Q("amt N(7,2)") + " --blank-record", &out), 0) << out;
  // The changes apply in the order given: the second --add may reuse the
  // name the --drop before it freed.
  ASSERT_EQ(RunTool("alter " + t + " --add " + Q("x L") + " --rename name=nm --drop amt --add " + Q("amt N(9,3)"), &out), 0) << out;
  ASSERT_EQ(RunTool("info --json " + t, &out), 0) << out;
  auto info = nlohmann::json::parse(out);
  std::vector<std::string> names;
  for (const auto& f : info["fields"]) names.push_back(f["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"NM", "X", "AMT"}));
  EXPECT_EQ(info["fields"][2]["width"], 9);
  EXPECT_EQ(info["records"], 1);
  ASSERT_EQ(RunTool("dump --json " + t, &out), 0) << out;
  EXPECT_EQ(nlohmann::json::parse(out)[0]["AMT"], nullptr) << "an added column starts blank";
}

TEST(DbftoolTest, ErrorsNameTheProblemAndExitNonZero) {
  testutil::TempDir dir;
  std::string t = testutil::ShellQuote(dir.File("t"));
  std::string out;
  EXPECT_EQ(RunTool("info " + t, &out), 1);
  EXPECT_NE(out.find("does not exist"), std::string::npos) << out;
  ASSERT_EQ(RunTool("create " + t + " " + Q("a C(3)"), &out), 0) << out;
  EXPECT_EQ(RunTool("alter " + t + " --drop nope", &out), 1);
  EXPECT_NE(out.find("column nope does not exist"), std::string::npos) << out;
  EXPECT_EQ(RunTool("create " + t + " " + Q("a X(3)"), &out), 1);
  EXPECT_NE(out.find("unknown field type X"), std::string::npos) << out;
  EXPECT_NE(RunTool("frobnicate", &out), 0);
  EXPECT_EQ(RunTool("dump --help", &out), 0);
  EXPECT_NE(out.find("--deleted"), std::string::npos);
}

}  // namespace
