// dbftool's commands for the people who look after an installation: the
// ones that change or remove data ask first, a lost index has a way out,
// and an open that mends an earlier run's leftovers says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/version.h"
#include "testutil/testutil.h"
#include "xbase/base/bytes.h"
#include "xbase/create.h"
#include "xbase/dbf/table.h"

namespace {

namespace fs = std::filesystem;
using testutil::ShellQuote;

#ifdef _WIN32
const char kNoTerminal[] = " < NUL";
#else
// Standard input comes from the null device, so a command that would ask a question finds no
// terminal and has to refuse unless --yes is given.
const char kNoTerminal[] = " < /dev/null";
#endif

// Pastes args into the shell command as they stand, so callers quote paths and expressions
// themselves. Standard error is merged into *out, which lets the tests look for error messages and
// normal output in one string.
int RunProgram(const std::string& program, const std::string& args, std::string* out) {
  return testutil::Run(ShellQuote(testutil::BuiltProgram(program)) + " " + args + kNoTerminal + " 2>&1", out);
}
int RunTool(const std::string& args, std::string* out) { return RunProgram("dbftool", args, out); }

bool Has(const std::string& out, const std::string& what) { return out.find(what) != std::string::npos; }

// A free table "acct" with a tag on NAME and four records:
// ann 1.50, bob 20.00, cy 300.00, dee 4.00.
class CaretakerTest : public ::testing::Test {
 protected:
  // Builds the table through the library in this process, not through the tool under test. The
  // records are appended after the tag exists, so the index takes in their keys as they are
  // written.
  void SetUp() override {
    env_ = platform::Env::Default();
    std::vector<xbase::FieldDesc> fields;
    for (const char* spec : {"name C(8)", "amt N(6,2)"}) fields.push_back(*xbase::ParseFieldSpec(spec));
    xbase::TagDefinition tag;
    tag.name = "name";
    tag.key_expr = "name";
    ASSERT_TRUE(xbase::CreateTableWithTags(env_, dbf(), fields, {tag}).ok());
    xbase::OpenOptions o;
    o.mode = xbase::OpenMode::kExclusive;
    auto t = xbase::Table::Open(env_, dbf(), o);
    ASSERT_TRUE(t.ok()) << t.status().ToString();
    const std::pair<const char*, double> rows[] = {{"ann", 1.5}, {"bob", 20}, {"cy", 300}, {"dee", 4}};
    for (const auto& [name, amt] : rows) {
      ASSERT_TRUE((*t)->AppendBlank().ok());
      ASSERT_TRUE((*t)->Put("name", xbase::Value::Char(name)).ok());
      ASSERT_TRUE((*t)->Put("amt", xbase::Value::Number(amt)).ok());
    }
    // The table is open exclusively here, so it must be closed before a test starts dbftool, which
    // opens the same files from another process.
    ASSERT_TRUE((*t)->Close().ok());
  }

  std::string dbf() const { return dir_.File("acct.dbf"); }
  // Looks the index up without regard to case, as its extension may be .cdx or .CDX on disk. The
  // result is dereferenced unchecked, so call this only while the index exists.
  std::string cdx() const { return *platform::FindIgnoringCase(env_, dir_.File("acct.cdx")); }
  std::string t() const { return ShellQuote(dbf()); }

  // The records as dump --json gives them, name => amt (deleted ones too).
  nlohmann::json Dump() {
    std::string out;
    EXPECT_EQ(RunTool("dump --json --deleted " + t(), &out), 0) << out;
    // Parsing without exceptions gives a discarded value for broken JSON, so the test fails in its
    // own comparison instead of by a throw.
    return nlohmann::json::parse(out, nullptr, false);
  }
  // Matches part anywhere in the name and with regard to case, which is why a test for a missing
  // index asks for both spellings.
  std::vector<std::string> FilesLike(const std::string& part) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      if (Has(e.path().filename().string(), part)) names.push_back(e.path().filename().string());
    return names;
  }

  testutil::TempDir dir_;
  platform::Env* env_ = nullptr;
};

// The refusal has to leave both records and index as they were. The forced create then makes a
// table with one field and no tag, so an index file still lying there would belong to the table
// that was replaced.
TEST_F(CaretakerTest, CreateRefusesToReplaceATableUnlessForced) {
  std::string out;
  EXPECT_EQ(RunTool("create " + t() + " " + ShellQuote("x C(2)"), &out), 1);
  EXPECT_TRUE(Has(out, "already exists")) << out;
  EXPECT_TRUE(Has(out, "--force")) << out;
  EXPECT_EQ(Dump().size(), 4u) << "the records stay";
  EXPECT_TRUE(fs::exists(cdx()));
  ASSERT_EQ(RunTool("create --force " + t() + " " + ShellQuote("x C(2)"), &out), 0) << out;
  EXPECT_EQ(Dump().size(), 0u);
  EXPECT_TRUE(FilesLike(".cdx").empty() && FilesLike(".CDX").empty()) << "the old index went with the table";
}

TEST_F(CaretakerTest, PackAndZapSayWhatTheyRemoveAndWantYesWithoutATerminal) {
  std::string out;
  // Nothing marked deleted: a pack loses nothing and does not ask.
  ASSERT_EQ(RunTool("pack " + t(), &out), 0) << out;
  EXPECT_EQ(RunTool("zap " + t(), &out), 1);
  EXPECT_TRUE(Has(out, "removes 4 of 4 records")) << out;
  EXPECT_TRUE(Has(out, "give --yes")) << out;
  EXPECT_EQ(Dump().size(), 4u);

  // Marks bob (20.00) and cy (300.00). Marking removes nothing yet, so the pack that follows has
  // two records to lose and must ask, unlike the first pack.
  ASSERT_EQ(RunTool("delete " + t() + " --where " + ShellQuote("amt > 10"), &out), 0) << out;
  EXPECT_EQ(RunTool("pack " + t(), &out), 1);
  EXPECT_TRUE(Has(out, "removes 2 of 4 records")) << out;
  // Two records of 1 + 8 + 6 bytes.
  EXPECT_TRUE(Has(out, "30 bytes")) << out;
  EXPECT_EQ(Dump().size(), 4u) << "a refused pack keeps the deleted records";
  ASSERT_EQ(RunTool("pack --yes " + t(), &out), 0) << out;
  auto left = Dump();
  ASSERT_EQ(left.size(), 2u);
  // Character values come out at the full field width, so "ann" is followed by five blanks to fill
  // C(8).
  EXPECT_EQ(left[0]["NAME"], "ann     ");
  EXPECT_EQ(left[1]["NAME"], "dee     ");
  EXPECT_EQ(RunTool("check " + t(), &out), 0) << out;
  // The tag held four keys before the pack; two keys show that the index was brought in line with
  // the records that were left.
  EXPECT_TRUE(Has(out, "NAME: 2 keys")) << out;
  ASSERT_EQ(RunTool("zap " + t() + " --yes", &out), 0) << out;
  EXPECT_EQ(Dump().size(), 0u);
}

TEST_F(CaretakerTest, ZapOnATerminalAsksAndTakesOnlyYes) {
  SKIP_ON_WINDOWS("a terminal comes from script(1)");
  if (!testutil::HaveProgram("script")) GTEST_SKIP() << "script(1) is not installed";
  // Quoted a second time as a whole, because script takes the command to run as one argument and
  // hands it to a shell of its own.
  const std::string zap = ShellQuote(testutil::BuiltProgram("dbftool") + " zap " + t());
  std::string out;
  // The accepted answer comes last because it empties the table, and the refusals before it expect
  // four records. An empty answer counts as no, and "yes-please" shows that beginning with y is
  // not enough.
  for (const char* answer : {"", "n", "yes-please", "y"}) {
    const bool goes = std::string(answer) == "y";
    // script gives zap a pseudo-terminal and passes the piped answer on to it. Its -e option
    // returns the exit status of zap, without which a refusal could not be told from a success;
    // the transcript goes to /dev/null.
    EXPECT_EQ(testutil::Run("printf '%s\\n' " + ShellQuote(answer) + " | script -qec " + zap + " /dev/null 2>&1", &out),
              goes ? 0 : 1)
        << answer << ": " << out;
    EXPECT_TRUE(Has(out, "Go on? [y/N]")) << out;
    EXPECT_EQ(Dump().size(), goes ? 0u : 4u) << answer;
  }
}

TEST_F(CaretakerTest, DeleteRecallAndReplaceCountTheRecordsAndKeepTheTags) {
  std::string out;
  ASSERT_EQ(RunTool("delete " + t() + " --where " + ShellQuote("amt < 10"), &out), 0) << out;
  // ann (1.50) and dee (4.00) are below 10. The next condition, below 100, also matches bob
  // (20.00), and he alone is newly marked, so the count is 1.
  EXPECT_TRUE(Has(out, "2 records deleted")) << out;
  // Records already deleted are not counted again.
  ASSERT_EQ(RunTool("delete " + t() + " --where " + ShellQuote("amt < 100"), &out), 0) << out;
  EXPECT_TRUE(Has(out, "1 record deleted")) << out;
  ASSERT_EQ(RunTool("recall " + t() + " --where " + ShellQuote("name = 'dee' .or. name = 'cy'"), &out), 0) << out;
  // The condition matches cy and dee, but cy was never marked, so one record is recalled. That
  // leaves ann and bob deleted, the first two entries of the vector below.
  EXPECT_TRUE(Has(out, "1 record recalled")) << out;
  auto rows = Dump();
  std::vector<bool> deleted;
  for (const auto& r : rows) deleted.push_back(r["_deleted"]);
  EXPECT_EQ(deleted, (std::vector<bool>{true, true, false, false}));

  ASSERT_EQ(RunTool("replace " + t() + " " + ShellQuote("amt=amt*2") + " --where " + ShellQuote("name = 'bob'"), &out), 0)
      << out;
  // bob is marked deleted at this point and is still replaced: the marks do not keep a record out
  // of replace. His amount goes from 20.00 to 40.00.
  EXPECT_TRUE(Has(out, "1 record replaced")) << out;
  EXPECT_EQ(Dump()[1]["AMT"], 40.0);
  // A change of the tag's field moves its keys.
  ASSERT_EQ(RunTool("replace " + t() + " " + ShellQuote("name=upper(name)"), &out), 0) << out;
  EXPECT_TRUE(Has(out, "4 records replaced")) << out;
  EXPECT_EQ(RunTool("check " + t(), &out), 0) << out;
  // The key was "cy" before the replace, so finding "CY" at record 3 shows that the index followed
  // the change.
  EXPECT_EQ(RunTool("seek " + t() + " --tag name CY", &out), 0) << out;
  EXPECT_EQ(out.rfind("3 ", 0), 0u) << out;  // the record it found
}

TEST_F(CaretakerTest, RecordChangesRefuseWhatCannotBeDoneAndChangeNothing) {
  struct Case {
    std::string args;
    int exit_code;
    const char* says;
  };
  // Exit status 1 stands for a request that was understood but cannot be carried out, 64 for a
  // wrong command line, here a delete without --where. In the first case ann's new amount, 150.00,
  // still fits six characters and bob's does not. In the second, eight characters of name plus
  // nine more make 17 for a field of 8.
  const Case cases[] = {
      // bob's 2000.00 needs more than N(6,2): named by its record, and no
      // record changes, not even ann's before it.
      {"replace " + t() + " " + ShellQuote("amt=amt*100") + " --where " + ShellQuote("amt > 1"), 1, "record 2:"},
      {"replace " + t() + " " + ShellQuote("name=name+'-too-long'"), 1, "does not fit field NAME"},
      {"replace " + t() + " " + ShellQuote("amt='x'"), 1, "record 1"},
      {"replace " + t() + " " + ShellQuote("nosuch=1"), 1, "nosuch"},
      {"replace " + t() + " amt", 1, "FIELD=EXPR"},
      {"delete " + t() + " --where amt", 1, "not a logical expression"},
      {"delete " + t() + " --where " + ShellQuote("nosuch > 1"), 1, "nosuch"},
      {"recall " + t() + " --where " + ShellQuote("amt >"), 1, "--where"},
      {"delete " + t(), 64, "--where"},
  };
  const nlohmann::json before = Dump();
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(RunTool(c.args, &out), c.exit_code) << c.args << "\n" << out;
    EXPECT_TRUE(Has(out, c.says)) << c.args << "\n" << out;
  }
  // Compared once after the whole list, so a change made by any of the refused commands would show
  // here.
  EXPECT_EQ(Dump(), before);
}

TEST_F(CaretakerTest, DetachIndexThenIndexMakesATableWithoutItsIndexUsable) {
  std::string out;
  // Removing the file leaves a table that still expects its index. Commands that open it fail
  // until detach-index has run; after that tags reports none, and index can build the tag anew
  // from the four records.
  fs::remove(cdx());
  EXPECT_EQ(RunTool("check " + t(), &out), 1);
  EXPECT_TRUE(Has(out, "is missing")) << out;
  EXPECT_TRUE(Has(out, "dbftool detach-index")) << "the message names the way out: " << out;
  EXPECT_EQ(RunTool("delete " + t() + " --where .T.", &out), 1) << "no change while the table cannot open";

  ASSERT_EQ(RunTool("detach-index " + t(), &out), 0) << out;
  ASSERT_EQ(RunTool("tags " + t(), &out), 0) << out;
  EXPECT_TRUE(Has(out, "no index tags")) << out;
  ASSERT_EQ(RunTool("index " + t() + " --tag name --on name", &out), 0) << out;
  EXPECT_EQ(RunTool("check " + t(), &out), 0) << out;
  EXPECT_TRUE(Has(out, "NAME: 4 keys, matches the records")) << out;
  EXPECT_EQ(RunTool("seek " + t() + " --tag name dee", &out), 0) << out;
  EXPECT_EQ(out.rfind("4 ", 0), 0u) << out;  // the record it found
}

TEST_F(CaretakerTest, DetachIndexKeepsADamagedIndexAndRefusesASoundOne) {
  std::string out;
  EXPECT_EQ(RunTool("detach-index " + t(), &out), 1);
  EXPECT_TRUE(Has(out, "opens soundly")) << out;
  ASSERT_EQ(RunTool("tags " + t(), &out), 0) << out;
  EXPECT_TRUE(Has(out, "NAME")) << "the index stays attached: " << out;

  // Twice damaged and detached: each damaged file is kept, none overwritten.
  std::vector<std::string> damaged;
  for (int round = 0; round < 2; ++round) {
    std::string bytes = testutil::ReadFile(cdx());
    bytes[0x402] = static_cast<char>(0xFF);
    // The added digit makes the two damaged files differ, so comparing contents later shows that
    // both were kept and not one of them twice.
    bytes += std::string(1, static_cast<char>('0' + round));  // each copy its own
    testutil::WriteFile(cdx(), bytes);
    EXPECT_EQ(RunTool("dump " + t() + " --json", &out), 0) << "records stay readable: " << out;
    EXPECT_EQ(RunTool("check " + t(), &out), 1);
    EXPECT_TRUE(Has(out, "dbftool detach-index")) << out;
    ASSERT_EQ(RunTool("detach-index " + t(), &out), 0) << out;
    EXPECT_TRUE(Has(out, "kept as")) << out;
    damaged.push_back(bytes);
    // A new index is needed before the next round, which again starts by reading and damaging the
    // attached one.
    ASSERT_EQ(RunTool("index " + t() + " --tag name --on name", &out), 0) << out;
    EXPECT_EQ(RunTool("check " + t(), &out), 0) << out;
  }
  std::vector<std::string> kept;
  for (const std::string& n : FilesLike(".damaged-")) kept.push_back(testutil::ReadFile(dir_.File(n)));
  // Directory order is unspecified, so both lists are sorted before they are compared.
  std::sort(kept.begin(), kept.end());
  std::sort(damaged.begin(), damaged.end());
  EXPECT_EQ(kept, damaged);
}

TEST_F(CaretakerTest, AnOpenSaysWhenItFinishesOrRollsBackAnEarlierRewrite) {
  std::string out;
  ASSERT_EQ(RunTool("check " + t(), &out), 0) << out;
  EXPECT_FALSE(Has(out, "unfinished")) << out;

  // A committed rewrite whose renames never happened: the staged files hold
  // the four records; the table itself was emptied meanwhile.
  const std::string cdx_name = fs::path(cdx()).filename().string();
  // Taken before the zap, so these copies still hold four records and their keys while the live
  // table is emptied. Later results of four keys can then come only from the staged files.
  testutil::CopyFile(dbf(), dir_.File("four.dbf"));
  testutil::CopyFile(cdx(), dir_.File("four.cdx"));
  ASSERT_EQ(RunTool("zap --yes " + t(), &out), 0) << out;
  EXPECT_FALSE(Has(out, "unfinished")) << out;
  testutil::CopyFile(dir_.File("four.dbf"), dbf() + ".new~");
  testutil::CopyFile(dir_.File("four.cdx"), cdx() + ".new~");
  // A journal is a heading line, one tab-separated install line for each file (staged name, final
  // name), and an end line with the checksum of the text before it. The index name is read from
  // disk, since its case may differ from the table's.
  std::string body = "table-swap 1\ninstall\tacct.dbf.new~\tacct.dbf\ninstall\t" + cdx_name + ".new~\t" + cdx_name + "\n";
  testutil::WriteFile(dir_.File("acct.journal~"), body + "end\t" + std::to_string(xbase::Fnv1a(body)) + "\n");
  ASSERT_EQ(RunTool("check " + t(), &out), 0) << out;
  EXPECT_TRUE(Has(out, "acct.dbf: a change an earlier run left unfinished was finished")) << out;
  EXPECT_TRUE(Has(out, "NAME: 4 keys")) << out;
  // Staged files and journal both end in "~", so one search shows that neither is left.
  EXPECT_TRUE(FilesLike("~").empty());

  // Staged files with a journal that never became durable, or none.
  for (const char* journal : {"table-swap 1\ninstall\tacct.dbf.new~\tacct.dbf\nend\t1\n", ""}) {
    // These bytes would make check fail if they were installed. Four keys afterwards therefore
    // show that the staged file was thrown away and the table left alone.
    testutil::WriteFile(dbf() + ".new~", "not a table");
    // The first journal has an end line that says 1 instead of the checksum of its text, so it
    // does not count as committed. In the second round there is no journal at all.
    if (*journal) testutil::WriteFile(dir_.File("acct.journal~"), journal);
    ASSERT_EQ(RunTool("check " + t(), &out), 0) << out;
    EXPECT_TRUE(Has(out, "acct.dbf: a change an earlier run left unfinished was rolled back")) << out;
    EXPECT_TRUE(Has(out, "NAME: 4 keys")) << out;
    EXPECT_TRUE(FilesLike("~").empty());
  }

  // A lone file renamed into place before its empty journal went: the new
  // table stands, and nothing was rolled back to say so.
  testutil::WriteFile(dir_.File("acct.journal~"), "");
  ASSERT_EQ(RunTool("check " + t(), &out), 0) << out;
  EXPECT_FALSE(Has(out, "unfinished")) << out;
  EXPECT_TRUE(Has(out, "NAME: 4 keys")) << out;
  EXPECT_TRUE(FilesLike("~").empty());
}

TEST(CaretakerCommandLineTest, EveryProgramTakesTheSameRules) {
  struct Case {
    const char* program;
    const char* args;
    int exit_code;
    std::string says;
  };
  const std::string v = platform::kVersion;
  // The version comes from the platform library, so these rows follow it when it changes. Wrong
  // command lines exit with 64 in all four programs and the message names what was wrong; "info
  // --frobnicate t" is refused for its option, with no table t made for it.
  const Case cases[] = {
      {"dbftool", "--version", 0, "dbftool " + v},
      {"makeinstall", "--version", 0, "makeinstall " + v},
      {"cleanup", "--version", 0, "cleanup " + v},
      {"upgradeit", "--version", 0, "upgradeit " + v},
      {"dbftool", "--frobnicate", 64, "--frobnicate"},
      {"dbftool", "frobnicate", 64, "frobnicate"},
      {"dbftool", "info --frobnicate t", 64, "--frobnicate"},
      {"dbftool", "", 64, "subcommand"},
      {"makeinstall", "--frobnicate", 64, "--frobnicate"},
      {"makeinstall", "--dir", 64, "--dir"},
      {"makeinstall", "", 64, "--dir is required"},
      {"cleanup", "--frobnicate", 64, "--frobnicate"},
      {"upgradeit", "--frobnicate", 64, "--frobnicate"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(RunProgram(c.program, c.args, &out), c.exit_code) << c.program << " " << c.args << "\n" << out;
    EXPECT_TRUE(Has(out, c.says)) << c.program << " " << c.args << "\n" << out;
  }
}

}  // namespace
