// dbftool as its users run it: exit codes, messages and what it leaves.
#include <gtest/gtest.h>

#include <cctype>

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

namespace {

TEST(DbftoolTest, IndexCommandsBuildListSeekAndCheckTags) {
  testutil::TempDir dir;
  std::string t = testutil::ShellQuote(dir.File("acct"));
  std::string out;
  using testutil::ShellQuote;
  ASSERT_EQ(RunTool("create " + t + " " + ShellQuote("acct C(8)") + " " + ShellQuote("suffix N(3)") + " " +
                        ShellQuote("cycle N(2)"),
                    &out),
            0)
      << out;
  ASSERT_EQ(RunTool("index " + t + " --tag keycycle --on " + ShellQuote("acct + str(suffix) + str(cycle)"), &out), 0)
      << out;
  ASSERT_EQ(RunTool("tags --json " + t, &out), 0) << out;
  auto tags = nlohmann::json::parse(out);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0]["name"], "KEYCYCLE");
  EXPECT_EQ(tags[0]["key_length"], 28);
  ASSERT_EQ(RunTool("check " + t, &out), 0) << out;
  EXPECT_NE(out.find("KEYCYCLE: 0 keys"), std::string::npos) << out;
  EXPECT_EQ(RunTool("seek " + t + " --tag keycycle A1", &out), 1);
  EXPECT_NE(out.find("not found"), std::string::npos);
  EXPECT_EQ(RunTool("seek " + t + " --tag nosuch A1", &out), 1);
  EXPECT_NE(out.find("tag nosuch does not exist"), std::string::npos) << out;
  EXPECT_EQ(RunTool("index " + t + " --tag bad --on nosuchfield", &out), 1);
  EXPECT_NE(out.find("nosuchfield"), std::string::npos) << out;
}

TEST(DbftoolTest, CheckNamesADamagedTagAndReindexRepairsIt) {
  testutil::TempDir dir;
  std::string dbf = testutil::CopySample("books_books", dir.path());
  std::string t = testutil::ShellQuote(dbf);
  std::string out;
  ASSERT_EQ(RunTool("check " + t, &out), 0) << out;
  std::string cdx = dir.File("books_books.CDX");
  std::string bytes = testutil::ReadFile(cdx);
  for (size_t i = bytes.size() - 40; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x55);
  testutil::WriteFile(cdx, bytes);
  EXPECT_EQ(RunTool("check " + t, &out), 1);
  EXPECT_NE(out.find("BOOK_ID"), std::string::npos) << out;
  EXPECT_NE(out.find("DAMAGED"), std::string::npos) << out;
  ASSERT_EQ(RunTool("reindex " + t, &out), 0) << out;
  EXPECT_NE(out.find("BOOK_ID: rebuilt"), std::string::npos) << out;
  EXPECT_EQ(RunTool("check " + t, &out), 0) << out;
  // A directory that cannot be read: the error names the file; the
  // records can still be read.
  bytes = testutil::ReadFile(cdx);
  bytes[0x402] = static_cast<char>(0xFF);
  testutil::WriteFile(cdx, bytes);
  EXPECT_EQ(RunTool("check " + t, &out), 1);
  std::string lower = out;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(lower.find("books_books.cdx"), std::string::npos) << out;
  EXPECT_EQ(RunTool("dump " + t, &out), 0) << out;
  EXPECT_NE(out.find("Dirk Luchte"), std::string::npos);
}

}  // namespace
