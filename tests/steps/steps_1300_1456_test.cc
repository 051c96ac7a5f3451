// Steps 13.00 to 14.56: the rebuild of the account extract (13.62), the
// move of the bl settings to the workstation (14.20) on the first and on a
// later workstation, paths without a drive on another current drive, and
// the guarded operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/env.h"

namespace steps_test {
namespace {

using xbase::Value;

// Holds a file open as another program or workstation would.
std::unique_ptr<platform::File> Hold(Harness& h, const std::string& file, platform::Share share) {
  // The returned pointer owns the open file, so the hold lasts as long as the caller keeps it.
  // Tests put it in an inner block around RunStep to end the hold at a known point.
  std::unique_ptr<platform::File> f;
  platform::Status st = h.env()->OpenFile(h.Host(file), platform::Access::kReadWrite, share, &f);
  EXPECT_TRUE(st.ok()) << st.ToString();
  return f;
}

// The step runs twice: first with the folder present and the program absent, then with a different
// program already in place.
TEST(Step1324Test, CopiesTheProgramOnlyWhereItIsMissing) {
  Harness h(At("vv13.23"));
  ASSERT_TRUE(h.env()->MakeDir(h.Host(h.Local("fciv"))).ok());
  h.RunStep("vv13.24");  // the folder is there, the program not
  EXPECT_EQ(h.ReadFile(h.Local("fciv\\fciv.exe")), h.ReadFile(h.Shared("upgradeit\\fciv.exe")));
  h.WriteFile(h.Local("fciv\\fciv.exe"), "another fciv");
  // With the source gone as well, a second run that still tried to copy could not go unnoticed:
  // the text would change or a failure would be recorded for the check at the end.
  h.RemoveFile(h.Shared("upgradeit\\fciv.exe"));
  h.RunStep("vv13.24");
  EXPECT_EQ(h.ReadFile(h.Local("fciv\\fciv.exe")), "another fciv");
  EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
}

// Each test starts from an installation at 13.61, the label just before the step. Both paths come
// without an extension, as the table helpers want them; file helpers get ".dbf" or ".cdx"
// appended.
class Step1362Test : public ::testing::Test {
 protected:
  Step1362Test() : h_(At("vv13.61")) {}
  std::string Xacct() const { return h_.Local("ub\\data\\xacct"); }
  std::string Accounts() const { return h_.Shared("ub\\ub_account"); }
  Harness h_;
};

TEST_F(Step1362Test, ThreeAccountsCountDownTwoOneZeroAndFillTheExtract) {
  // The sample's own accounts are removed so that the record counts below depend only on what the
  // test appends.
  h_.Zap(Accounts());
  // The values carry the number of their record, and ac_inside is true for the second alone, so a
  // column filled from the wrong field or the wrong record shows up as a mismatch.
  for (int i = 1; i <= 3; ++i)
    h_.Append(Accounts(), {{"ac_acct", Value::Char("A" + std::to_string(i))},
                           {"ac_suffix", Value::Number(i)},
                           {"ac_name", Value::Char("name " + std::to_string(i))},
                           {"ac_last", Value::Char("last " + std::to_string(i))},
                           {"ac_status", Value::Char("A")},
                           {"ac_book", Value::Char("B" + std::to_string(i))},
                           {"ac_xstreet", Value::Char("Main St")},
                           {"ac_inside", Value::Logical(i == 2)},
                           {"ac_cycle", Value::Number(10 + i)}});
  // The deleted record goes in last, so it still counts among the records that follow each live
  // one: 4 - 1 = 3, 4 - 2 = 2 and 4 - 3 = 1.
  h_.Append(Accounts(), {{"ac_acct", Value::Char("GONE")}}, /*deleted=*/true);
  h_.RunStep("vv13.62");
  EXPECT_TRUE(h_.failures().empty()) << h_.DescribeFailures();
  EXPECT_EQ(
      h_.Messages("Please wait..."),
      (std::vector<std::string>{"Please wait...         3", "Please wait...         2", "Please wait...         1"}));
  // Four records in all, the fourth deleted and passed over: the counts are
  // the records after each live one.
  ASSERT_EQ(h_.RecordCount(Xacct()), 3u);
  // The expected values are written as Text gives them, which lets character, number and logical
  // columns share one list: true is "T" and the cycle of the first account, 10 + 1, is "11".
  const std::vector<std::pair<const char*, std::vector<std::string>>> want = {
      {"ac_acct", {"A1", "A2", "A3"}},
      {"ac_suffix", {"1", "2", "3"}},
      {"ac_name", {"name 1", "name 2", "name 3"}},
      {"ac_last", {"last 1", "last 2", "last 3"}},
      {"ac_status", {"A", "A", "A"}},
      {"ac_book", {"B1", "B2", "B3"}},
      {"ac_xstreet", {"Main St", "Main St", "Main St"}},
      {"ac_inside", {"F", "T", "F"}},
      {"ac_cycle", {"11", "12", "13"}}};
  // Comparing whole columns also checks the order: the extract has to keep the accounts in the
  // order in which they were appended.
  for (const auto& [field, values] : want) {
    std::vector<std::string> got;
    for (const Value& v : h_.Column(Xacct(), field)) got.push_back(Text(v));
    EXPECT_EQ(got, values) << field;
  }
  EXPECT_EQ(h_.Tags(Xacct()), (std::vector<std::string>{"ac_name: upper(ac_name)", "ac_last: upper(ac_last)"}));
}

// The counterpart of the test above: with three records and none deleted, the same rule gives 3 -
// 1 = 2, then 1, then 0.
TEST_F(Step1362Test, WithoutDeletedAccountsTheCountsEndAtZero) {
  h_.Zap(Accounts());
  for (int i = 1; i <= 3; ++i) h_.Append(Accounts(), {{"ac_acct", Value::Char("A" + std::to_string(i))}});
  h_.RunStep("vv13.62");
  EXPECT_EQ(
      h_.Messages("Please wait..."),
      (std::vector<std::string>{"Please wait...         2", "Please wait...         1", "Please wait...         0"}));
}

TEST_F(Step1362Test, AnEmptyAccountTableLeavesAnEmptyExtractWithBothTags) {
  h_.Zap(Accounts());
  // The extract must hold records beforehand, or finding it empty after the step would not show
  // that the old ones were cleared.
  ASSERT_GT(h_.RecordCount(Xacct()), 0u);
  h_.RunStep("vv13.62");
  EXPECT_TRUE(h_.failures().empty()) << h_.DescribeFailures();
  EXPECT_EQ(h_.RecordCount(Xacct()), 0u);
  EXPECT_EQ(h_.Tags(Xacct()).size(), 2u);
  // The progress message belongs to the handling of a single account, so a table without accounts
  // shows none.
  EXPECT_TRUE(h_.Messages("Please wait...").empty());
}

// The first run brings the extract to its new layout, and the second then meets columns that are
// already there. It must neither add them again nor append the accounts a second time.
TEST_F(Step1362Test, ARepeatOnAnExtractThatHasItsColumnsEqualsTheFirstRun) {
  h_.RunStep("vv13.62");
  const std::string once = h_.ReadFile(Xacct() + ".dbf");
  const auto fields = h_.Fields(Xacct());
  h_.RunStep("vv13.62");
  EXPECT_TRUE(h_.failures().empty()) << h_.DescribeFailures();
  EXPECT_EQ(h_.Fields(Xacct()), fields);
  // The same records (the header's date of last change aside).
  EXPECT_EQ(h_.ReadFile(Xacct() + ".dbf").substr(32), once.substr(32));
  EXPECT_EQ(h_.Tags(Xacct()).size(), 2u);
}

TEST_F(Step1362Test, WithoutAnExtractNothingHappens) {
  // The index goes together with the table. Each file is removed only if it exists, so the test
  // does not depend on the sample having both.
  for (const char* ext : {".dbf", ".cdx"})
    if (h_.FileExists(Xacct() + ext)) h_.RemoveFile(Xacct() + ext);
  h_.RunStep("vv13.62");
  EXPECT_TRUE(h_.failures().empty()) << h_.DescribeFailures();
  // The step refreshes an extract but does not create one, and its absence is not a failure.
  EXPECT_FALSE(h_.FileExists(Xacct() + ".dbf"));
}

// The extract is the workstation's only list of accounts until it can be
// rebuilt: when the shared table cannot be read it stays as it was; when
// the extract cannot be taken, nothing is copied anywhere.
TEST(Step1362AloneTest, TheExtractStaysWhenTheAccountsCannotBeOpened) {  // a harness per case
  // The arrange function damages the shared table in a fresh harness, so the cases cannot
  // influence each other.
  struct Case {
    const char* what;
    std::function<void(Harness&)> arrange;
  };
  // The two cases fail at different points: one finds no file to open, the other finds a file
  // whose 700 bytes of 'x' do not form a table header.
  const Case cases[] = {
      {"missing", [](Harness& h) { h.RemoveFile(h.Shared("ub\\ub_account.dbf")); }},
      {"not a table", [](Harness& h) { h.WriteFile(h.Shared("ub\\ub_account.dbf"), std::string(700, 'x')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(At("vv13.61"));
    const std::string xacct = h.Local("ub\\data\\xacct");
    c.arrange(h);
    // The extract is recorded after the damage and before the step, so any difference found later
    // comes from the step itself.
    const uint32_t records = h.RecordCount(xacct);
    const auto acct = h.Column(xacct, "ac_acct");
    h.RunStep("vv13.62");
    // This has to be an ASSERT because the next line reads the first element of the list.
    ASSERT_EQ(h.failures().size(), 1u) << h.DescribeFailures();
    EXPECT_EQ(h.failures()[0].label, "vv13.62");
    EXPECT_EQ(h.RecordCount(xacct), records);
    const auto after = h.Column(xacct, "ac_acct");
    for (size_t i = 0; i < acct.size(); ++i) EXPECT_EQ(after[i].text, acct[i].text);
    // The label is stamped although the step failed, so a failed rebuild does not hold the
    // workstation at 13.61.
    EXPECT_EQ(h.PassVersion(), "vv13.62");
  }
}

// The extract is held in shared mode, which is already enough to make the step fail. The test then
// checks that the step did nothing to the table on the other side of the copy.
TEST_F(Step1362Test, AnExtractHeldByAnotherProgramLeavesTheSharedAccountsAlone) {
  const uint32_t accounts = h_.RecordCount(Accounts());
  const std::string bytes = h_.ReadFile(Accounts() + ".dbf");
  {
    auto held = Hold(h_, Xacct() + ".dbf", platform::Share::kShared);
    h_.RunStep("vv13.62");
  }
  EXPECT_FALSE(h_.failures().empty());
  EXPECT_EQ(h_.RecordCount(Accounts()), accounts);
  // The record count alone would miss records that were changed or marked deleted in place; the
  // bytes show those too.
  EXPECT_EQ(h_.ReadFile(Accounts() + ".dbf"), bytes);
}

TEST(Step1366Test, AnExistingPdfsTableIsLeftAsItIs) {
  Harness h(At("vv13.66"));
  // The installation is already at 13.66, so the table exists. This value makes it differ from a
  // newly created one, and a step that created it again would change the bytes compared below.
  h.Put(h.Local("data\\pdfs"), 1, "watched", Value::Char("c:\\pdf\\in\\"));
  const std::string bytes = h.ReadFile(h.Local("data\\pdfs.dbf"));
  h.RunStep("vv13.66");
  EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
  EXPECT_EQ(h.ReadFile(h.Local("data\\pdfs.dbf")), bytes);
}

// Each harness starts at the very label whose step is run, so the step meets the column it would
// otherwise add.
TEST(GuardedColumnsTest, AColumnThatIsThereLeavesTheTableUntouched) {
  for (const char* label : {"vv13.71", "vv13.72", "vv14.10", "vv13.80"}) {
    SCOPED_TRACE(label);
    Harness h(At(label));
    // Of the four steps only 13.80 concerns ap_items; the other three are checked against pass.
    // The label is wrapped in a string because comparing two char pointers would compare
    // addresses.
    const std::string table = std::string(label) == "vv13.80" ? h.Local("ap\\data\\ap_items") : h.Local("data\\pass");
    const std::string bytes = h.ReadFile(table + ".dbf");
    const auto fields = h.Fields(table);
    h.RunStep(label);
    EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
    EXPECT_EQ(h.Fields(table), fields);
    // pass gets its label from the frame; nothing else writes either table.
    if (table != h.Local("data\\pass")) {
      EXPECT_EQ(h.ReadFile(table + ".dbf"), bytes);
    }
  }
}

// With the current drive D, 13.95 and 14.20 test for the tables on drive C
// but open them on D.
TEST(PathsWithoutADriveTest, TheTablesOpenedAreThoseOfTheCurrentDrive) {
  // Drive D is mapped to the folder "d" below the harness directory, so both drives can hold a
  // table of the same path with different contents.
  Install o = At("vv13.94");
  o.current_drive = 'D';
  o.drives = {"D={dir}/d"};
  Harness h(o);
  const std::vector<std::string> tables = {"gl\\data\\gl_reports", "ar\\data\\ar_temppayx"};
  // D holds copies of the two tables, without tags.
  for (const std::string& t : tables) {
    // The host path is built by hand because Local gives paths on drive C. For example,
    // gl\data\gl_reports becomes d/kelmodules/gl/data/gl_reports below the harness directory.
    std::string host = h.dir() + "/d/kelmodules/" + t;
    std::replace(host.begin(), host.end(), '\\', '/');
    h.MakeHostFolders(platform::DirName(host));
    platform::Status st = platform::WriteFileAtomically(h.env(), host + ".dbf", h.ReadFile(h.Local(t) + ".dbf"));
    ASSERT_TRUE(st.ok()) << st.ToString();
  }
  // The table on C may have tags of its own, so it is compared with its earlier state and not with
  // an empty list.
  const auto before = h.Tags(h.Local("ar\\data\\ar_temppayx"));
  h.RunStep("vv13.95");
  h.RunStep("vv14.20");
  EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
  // LocalWithoutDrive names the table on the current drive, here D, where the new tags must have
  // gone.
  EXPECT_EQ(h.Tags(h.LocalWithoutDrive("gl\\data\\gl_reports")),
            std::vector<std::string>{"fundtypeno: left(glnumber, 2) + type + glnumber"});
  EXPECT_EQ(h.Tags(h.LocalWithoutDrive("ar\\data\\ar_temppayx")), std::vector<std::string>{"check_no: check_no"});
  EXPECT_TRUE(h.Tags(h.Local("gl\\data\\gl_reports")).empty());
  EXPECT_EQ(h.Tags(h.Local("ar\\data\\ar_temppayx")), before);
}

// Drive D exists but is empty, while C still has both tables. The test for the table therefore
// succeeds and the open does not.
TEST(PathsWithoutADriveTest, TablesMissingOnTheCurrentDriveFailToOpen) {
  Install o = At("vv13.94");
  o.current_drive = 'D';
  o.drives = {"D={dir}/d"};
  Harness h(o);
  h.MakeHostFolders(h.dir() + "/d");
  h.RunStep("vv13.95");
  h.RunStep("vv14.20");
  // The open fails, and the tag then has no table to go to.
  EXPECT_EQ(h.FailureLabels(), (std::vector<std::string>{"vv13.95", "vv13.95", "vv14.20", "vv14.20"}));
  EXPECT_TRUE(h.Tags(h.Local("gl\\data\\gl_reports")).empty());
}

// The current drive is left at its default here. Without the tables on C the guard is not met, so
// the steps end without trying an open and without a failure.
TEST(PathsWithoutADriveTest, TablesMissingOnDriveCAreNotLookedForElsewhere) {
  Harness h(At("vv13.94"));
  for (const char* f : {"gl\\data\\gl_reports.dbf", "ar\\data\\ar_temppayx.dbf"}) h.RemoveFile(h.Local(f));
  h.RunStep("vv13.95");
  h.RunStep("vv14.20");
  EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
  EXPECT_FALSE(h.FileExists(h.Local("gl\\data\\gl_reports.dbf")));
}

// The harnesses of one test can be built on the same MemEnv, which is how one workstation sees
// what another did to the shared directory.
class Step1420Test : public ::testing::Test {
 protected:
  // Workstations at 14.19 in one memory: the first, and a later one whose
  // drive S: is the first one's shared data directory.
  static Install FirstWorkstation(platform::MemEnv* mem) {
    Install o = At("vv14.19");
    o.env = mem;
    return o;
  }
  static Install LaterWorkstation(platform::MemEnv* mem) {
    Install o = FirstWorkstation(mem);
    // A directory of its own gives the later workstation separate local files; only drive S leads
    // back to the first one's.
    o.dir = "/ws2";
    o.drives = {"S=/ws/s"};
    return o;
  }
  std::string Setup(const Harness& h) const { return h.Local("bl\\data\\bl_usersetup"); }
  // The extensions come back in a fixed order, so a result can be compared with a literal list; an
  // empty list means that the whole shared table is gone.
  std::vector<std::string> SharedSetupFiles(const Harness& h) const {
    std::vector<std::string> out;
    for (const char* ext : {".dbf", ".fpt", ".cdx"})
      if (h.FileExists(h.Shared("bl\\bl_setup") + ext)) out.push_back(ext);
    return out;
  }
  // Reads the first record only, so the table must have one. The order matters to callers: index 2
  // is cc_email.
  std::vector<std::string> Settings(const Harness& h) const {
    std::vector<std::string> out;
    for (const char* f : {"bl_eren", "bl_epath", "cc_email", "remailpath"})
      out.push_back(Text(h.Column(Setup(h), f)[0]));
    return out;
  }
};

// The first workstation moves the settings; a later one, sharing the same
// data directory, finds them gone and gets a blank record.
TEST_F(Step1420Test, TheFirstWorkstationTakesTheSettingsALaterOneABlankRecord) {
  // The memory is declared before the harnesses that use it, so it is destroyed after them.
  platform::MemEnv mem;
  Harness a(FirstWorkstation(&mem));
  a.RunStep("vv14.20");
  EXPECT_TRUE(a.failures().empty()) << a.DescribeFailures();
  // The first two values come from company's columns and the last two from bl_setup; all four have
  // to be in the new table before their sources may go.
  EXPECT_EQ(Settings(a),
            (std::vector<std::string>{"T", "\\\\srv\\bills\\", "billing@sample.town", "\\\\srv\\remit\\"}));
  EXPECT_TRUE(SharedSetupFiles(a).empty());
  EXPECT_EQ(a.Fields(a.Shared("company")), std::vector<std::string>{"co_name C(40)"});
  // The first workstation lets go of its files before the second one starts on the same shared
  // directory.
  a.Close();

  Harness b(LaterWorkstation(&mem));
  const std::string company = b.ReadFile(b.Shared("company.dbf"));
  b.RunStep("vv14.20");
  EXPECT_TRUE(b.failures().empty()) << b.DescribeFailures();
  // A blank record still exists and can be read: its logical field is "F" and its three texts are
  // empty.
  EXPECT_EQ(Settings(b), (std::vector<std::string>{"F", "", "", ""}));
  EXPECT_EQ(b.ReadFile(b.Shared("company.dbf")), company);
}

TEST_F(Step1420Test, AWorkstationThatHasItsSettingsTableLeavesTheSharedOnesAlone) {
  Harness h(At("vv14.19"));
  // MakeDir may fail because the folder is already there, so the second half accepts that case.
  ASSERT_TRUE(h.env()->MakeDir(h.Host(h.Local("bl\\data"))).ok() || h.FolderExists(h.Local("bl\\data")));
  // The step looks only for a file of this name. A table with the layout of pdfs shows that its
  // columns are not examined.
  h.WriteFile(Setup(h) + ".dbf", h.ReadFile(h.Local("data\\pdfs.dbf")));  // a table of that name, any layout
  const std::string company = h.ReadFile(h.Shared("company.dbf"));
  h.RunStep("vv14.20");
  EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
  EXPECT_EQ(SharedSetupFiles(h), (std::vector<std::string>{".dbf", ".fpt", ".cdx"}));
  EXPECT_EQ(h.ReadFile(h.Shared("company.dbf")), company);
}

// bl_setup and company's two columns hold the only copy of the settings:
// they stay for the next workstation unless all four reached the new table.
TEST_F(Step1420Test, TheSharedSettingsStayWhenTheyCouldNotBeMoved) {
  struct Case {
    const char* what;
    std::vector<std::string> without;  // folders the workstation lacks
    std::function<void(Harness&)> arrange;
  };
  // The settings are lost to the move at three points: no folder for the new table, a source that
  // cannot be opened, and a source that opens but has the wrong columns.
  const Case cases[] = {
      {"the settings table cannot be created", {"bl"}, [](Harness&) {}},
      {"bl_setup is no table",
       {},
       [](Harness& h) { h.WriteFile(h.Shared("bl\\bl_setup.dbf"), std::string(600, 'x')); }},
      {"bl_setup lacks a column",
       {},
       [](Harness& h) { h.WriteFile(h.Shared("bl\\bl_setup.dbf"), h.ReadFile(h.Local("data\\pdfs.dbf"))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install o = At("vv14.19");
    // The sample is written when the harness is constructed, so the missing folders must be set
    // before that.
    o.sample.without_modules = c.without;
    Harness h(o);
    c.arrange(h);
    const std::vector<std::string> files = SharedSetupFiles(h);
    // All three files must be there at the start; otherwise the comparison after the step could
    // hold for an empty list.
    ASSERT_EQ(files.size(), 3u);
    h.RunStep("vv14.20");
    EXPECT_FALSE(h.failures().empty());
    EXPECT_EQ(SharedSetupFiles(h), files);
    // company stays readable in each case, yet its columns must stay too: the sources are given up
    // together or not at all.
    EXPECT_EQ(h.Fields(h.Shared("company")),
              (std::vector<std::string>{"co_name C(40)", "bl_eren L", "bl_epath C(100)"}));
  }
}

TEST_F(Step1420Test, ColumnsThatCannotBeDroppedNowGoAtALaterWorkstation) {
  platform::MemEnv mem;
  Harness a(FirstWorkstation(&mem));
  {
    // A shared hold lets the step read company's settings but not change its structure, which
    // needs the table exclusively.
    auto held = Hold(a, a.Shared("company.dbf"), platform::Share::kShared);
    a.RunStep("vv14.20");
  }
  EXPECT_EQ(a.failures().size(), 2u) << a.DescribeFailures();
  EXPECT_EQ(Settings(a)[2], "billing@sample.town");
  EXPECT_TRUE(SharedSetupFiles(a).empty());
  // co_name and the two settings columns are all still there, although the settings themselves
  // have arrived and bl_setup is gone.
  EXPECT_EQ(a.Fields(a.Shared("company")).size(), 3u);
  a.Close();

  Harness b(LaterWorkstation(&mem));
  // This workstation finds no bl_setup to move, but the leftover columns still have to be dropped.
  b.RunStep("vv14.20");
  EXPECT_TRUE(b.failures().empty()) << b.DescribeFailures();
  EXPECT_EQ(b.Fields(b.Shared("company")), std::vector<std::string>{"co_name C(40)"});
}

TEST(UsersetGuardsTest, AWorkstationWithoutUbUsersetMeetsOnlyTheUnguardedSteps) {
  Harness h(At("vv13.41"));
  h.RemoveFile(h.Local("ub\\data\\ub_userset.dbf"));
  // Steps that test for the table first pass over its absence silently, so they must not appear in
  // the list of failures below.
  for (const char* label : {"vv13.42", "vv14.00", "vv14.20", "vv14.23", "vv14.24", "vv14.43"}) h.RunStep(label);
  // 13.42's add, then 14.00's look at the table and its add.
  EXPECT_EQ(h.FailureLabels(), (std::vector<std::string>{"vv13.42", "vv14.00", "vv14.00"})) << h.DescribeFailures();
  EXPECT_FALSE(h.FileExists(h.Local("ub\\data\\ub_userset.dbf")));
}

}  // namespace
}  // namespace steps_test
