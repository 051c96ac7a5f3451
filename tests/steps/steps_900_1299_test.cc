// Steps 9.00 to 12.99: the guarded copies and folders, the copies that
// replace, widened columns, and the datetime fix-up of 11.12.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "platform/fault_env.h"
#include "qckstart/ladder.h"
#include "store/runtime_files.h"
#include "testutil/fault_sweep.h"
#include "xbase/base/value_text.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/create.h"
#include "xbase/restructure.h"

namespace steps_test {
namespace {

using xbase::Value;

// The order is fixed, and the tests index into it: the program folder has 0 to 3, upgradeit 4 to 7
// and upgradeserver 8 to 11. Within each folder the GDI+ file comes last.
std::vector<std::string> RuntimeTargets() {
  std::vector<std::string> out;
  for (const char* folder : {"", "upgradeit\\", "upgradeserver\\"}) {
    for (const char* f : store::kRuntimeLibraryFiles) out.push_back(std::string(folder) + f);
    out.push_back(std::string(folder) + store::kGdiPlusFile);
  }
  return out;
}

TEST(Step913Test, CopiesOnlyTheFilesThatAreMissingAndNeedsNoSourceOtherwise) {
  const std::vector<std::string> targets = RuntimeTargets();
  ASSERT_EQ(targets.size(), 12u);
  // Which targets are there beforehand (with an older file).
  const std::vector<std::vector<size_t>> present = {{}, {0, 5, 11}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
  for (const auto& there : present) {
    SCOPED_TRACE(std::to_string(there.size()) + " present");
    Harness h(At("9.12"));
    // The text names its target and differs from the source file, so a copy made over it would be
    // noticed.
    for (size_t i : there) h.WriteFile(h.Local(targets[i]), "older " + targets[i]);
    if (there.size() == targets.size()) {
      // The sources are not looked at: the payload may lack them.
      for (const char* f : store::kRuntimeLibraryFiles) h.RemoveFile(h.Shared(std::string("upgradeit\\newdbf\\") + f));
      h.RemoveFile(h.Shared(std::string("upgradeit\\newdbf\\") + store::kGdiPlusFile));
    }
    h.RunStep("9.13");
    EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
    for (size_t i = 0; i < targets.size(); ++i) {
      const bool was_there = std::find(there.begin(), there.end(), i) != there.end();
      // A target in the program folder has no backslash. rfind then gives npos, and npos + 1 wraps
      // to 0, so the whole name is kept; "upgradeit\x.dll" would give "x.dll".
      const std::string name = targets[i].substr(targets[i].rfind('\\') + 1);
      EXPECT_EQ(h.ReadFile(h.Local(targets[i])),
                was_there ? "older " + targets[i] : h.ReadFile(h.Shared("upgradeit\\newdbf\\" + name)))
          << targets[i];
    }
  }
}

// Each copy fails on its own: the four into the missing folder are recorded, and the eight into
// the other two folders still take place.
TEST(Step913Test, AMissingTargetFolderFailsForItsFourFilesAlone) {
  Install o = At("9.12");
  o.sample.without_modules = {"upgradeserver"};
  Harness h(o);
  h.RunStep("9.13");
  EXPECT_EQ(h.failures().size(), 4u) << h.DescribeFailures();
  for (size_t i = 0; i < 8; ++i) EXPECT_TRUE(h.FileExists(h.Local(RuntimeTargets()[i]))) << RuntimeTargets()[i];
  EXPECT_FALSE(h.FolderExists(h.Local("upgradeserver")));  // the step makes no folder
}

// The existing text is not a table at all, so the copy has to replace the file without opening it.
TEST(Step930Test, CopiesTheTableFileAloneOverAnEarlierCopy) {
  Harness h(At("9.29"));
  h.WriteFile(h.Local("data\\nddirpath.dbf"), "an earlier copy");
  h.RunStep("9.30");
  EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
  EXPECT_EQ(h.ReadFile(h.Local("data\\nddirpath.dbf")), h.ReadFile(h.Local("data\\ddirpath.dbf")));
  // Only the dbf is copied; an index of the source does not come along.
  EXPECT_FALSE(h.FileExists(h.Local("data\\nddirpath.cdx")));
  // 10.51 widens ddirpath's columns; the copy keeps the layout of 9.30.
  h.RunStep("vv10.51");
  EXPECT_EQ(h.Fields(h.Local("data\\ddirpath")),
            (std::vector<std::string>{"ddirpath C(75)", "multipath C(75)", "coname C(20)"}));
  EXPECT_EQ(h.Fields(h.Local("data\\nddirpath")),
            (std::vector<std::string>{"ddirpath C(60)", "multipath C(40)", "coname C(20)"}));
  // Widening the column from 60 to 75 characters must not lose the path stored in it.
  EXPECT_EQ(Text(h.Column(h.Local("data\\ddirpath"), "ddirpath")[0]), h.sample().ddir);
}

TEST(Step1084Test, AWidenedColumnKeepsItsTextFollowedByBlanks) {
  Harness h(At("vv10.83", 2));
  const std::string items = h.Local("ap\\data\\ap_items");
  // Only the first of the two records gets a text, so the second shows what an empty column turns
  // into.
  h.Put(items, 1, "desc", Value::Char("Office chairs"));
  h.RunStep("vv10.84");
  EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
  const auto desc = h.Column(items, "desc");
  // "Office chairs" has 13 characters, and 13 + 37 blanks fill the new width of 50.
  EXPECT_EQ(desc[0].text, "Office chairs" + std::string(37, ' '));
  EXPECT_EQ(desc[1].text, std::string(50, ' '));
}

// 11.12 on payment tables of our own making: the time forms the suite
// stores, and the progress counts.
class Step1112Test : public ::testing::Test {
 protected:
  Step1112Test() : h_(At("vv11.11", 0)) {
    // Room for "hh:mm:ss AM" as well.
    for (const char* t : {"ub\\data\\ub_pay", "ub\\data\\ub_off"}) {
      xbase::OpenOptions o;
      // Changing a table's structure needs it exclusively. It is closed again below so that the
      // step can open it.
      o.mode = xbase::OpenMode::kExclusive;
      auto table = xbase::Table::Open(h_.env(), h_.HostTable(h_.Local(t)), o);
      EXPECT_TRUE(table.ok());
      // Eleven characters hold the longest form tested, such as "01:05:09 PM"; a narrower column
      // would cut off the AM or PM.
      auto f = xbase::ParseFieldSpec("pa_time C(11)");
      EXPECT_TRUE(xbase::AlterTable(&table.value(), {xbase::ColumnChange::Alter("pa_time", *f)}).ok());
      EXPECT_TRUE((*table)->Close().ok());
    }
  }
  // An empty date string is stored as 0, the empty date, and is not passed to Ctod, whose result
  // is dereferenced here without a check.
  void Add(const char* table, const char* date, const char* time, bool deleted = false) {
    h_.Append(h_.Local(table),
              {{"pa_acct", Value::Char("00000001")},
               {"pa_date", Value::Date(*date ? *xbase::Ctod(date) : 0)},
               {"pa_time", Value::Char(time)}},
              deleted);
  }
  Harness h_;
};

TEST_F(Step1112Test, EachTimeFormTheSuiteStoresAndTextsThatReadAsNone) {
  // Times with AM or PM turn into 24 hours, so "12:30 AM" is 00:30 and "1:05 PM" is 13:05, in
  // either letter case. An empty time counts as midnight. An hour of 25, an hour of 13 with PM, a
  // word or a missing date leaves pa_dt empty.
  const struct {
    const char* date;
    const char* time;
    const char* dt;  // Text(pa_dt)
  } rows[] = {
      {"03/07/2024", "13:05:09", "20240307 13:05:09"},
      {"03/07/2024", "08:30", "20240307 08:30:00"},
      {"03/07/2024", "1:05 PM", "20240307 13:05:00"},
      {"03/07/2024", "01:05:09 PM", "20240307 13:05:09"},
      {"03/07/2024", "12:30 AM", "20240307 00:30:00"},
      {"03/07/2024", "12:30:15 am", "20240307 00:30:15"},
      {"12/31/1999", "7:45 pm", "19991231 19:45:00"},
      {"03/07/2024", "", "20240307 00:00:00"},
      {"03/07/2024", "late", ""},
      {"03/07/2024", "25:00", ""},
      {"03/07/2024", "13:05 PM", ""},
      {"", "13:05:09", ""},
      {"02/29/2024", "23:59:59", "20240229 23:59:59"},
  };
  for (const auto& r : rows) Add("ub\\data\\ub_pay", r.date, r.time);
  h_.RunStep("vv11.12");
  EXPECT_TRUE(h_.failures().empty()) << h_.DescribeFailures();
  const auto dt = h_.Column(h_.Local("ub\\data\\ub_pay"), "pa_dt");
  // The sizes must agree before the loop uses one index for both lists.
  ASSERT_EQ(dt.size(), std::size(rows));
  for (size_t i = 0; i < dt.size(); ++i)
    EXPECT_EQ(Text(dt[i]), rows[i].dt) << rows[i].date << " \"" << rows[i].time << "\"";
  EXPECT_EQ(h_.Messages("Processing On Line Payments...").size(), std::size(rows));  // none stopped the loop
}

TEST_F(Step1112Test, CountsDownTheRecordsAfterEachAndSkipsTheDeleted) {
  // Three live records count 2, 1, 0. In ub_pay the first of two is deleted, so only the second is
  // counted, and 2 - 2 leaves 0. The off-line table comes first in the messages.
  for (const char* d : {"01/02/2024", "01/03/2024", "01/04/2024"}) Add("ub\\data\\ub_off", d, "10:00:00");
  Add("ub\\data\\ub_pay", "01/05/2024", "10:00:00", /*deleted=*/true);
  Add("ub\\data\\ub_pay", "01/06/2024", "10:00:00");
  h_.RunStep("vv11.12");
  EXPECT_TRUE(h_.failures().empty()) << h_.DescribeFailures();
  const std::string off = "Processing Off Line Payments...", on = "Processing On Line Payments...";
  EXPECT_EQ(h_.Messages("Processing "),
            (std::vector<std::string>{off + "         2", off + "         1", off + "         0", on + "         0"}));
  // The deleted record is still in the table and has the new column, but the step did not fill it.
  EXPECT_EQ(Text(h_.Column(h_.Local("ub\\data\\ub_pay"), "pa_dt")[0]), "");
  EXPECT_EQ(Text(h_.Column(h_.Local("ub\\data\\ub_pay"), "pa_dt")[1]), "20240106 10:00:00");
  // The step shows its frame's messages around its own.
  const auto& m = h_.screen().messages();
  // The first progress message is located so that the message just before it can be checked; it
  // must not be the first in the list.
  auto at = std::find(m.begin(), m.end(), off + "         2");
  ASSERT_NE(at, m.end());
  EXPECT_EQ(*(at - 1), "Upgrading to Version 11.12.  Please Wait.");
  EXPECT_EQ(m.back(), "Loading Pass Database");
  EXPECT_EQ(h_.PassVersion(), "vv11.12");
}

TEST_F(Step1112Test, EmptyTablesGainTheColumnAndShowNoProgress) {
  h_.RunStep("vv11.12");
  EXPECT_TRUE(h_.failures().empty()) << h_.DescribeFailures();
  EXPECT_TRUE(h_.Messages("Processing ").empty());
  // The new column is expected last, after the existing ones.
  for (const char* t : {"ub\\data\\ub_pay", "ub\\data\\ub_off"}) EXPECT_EQ(h_.Fields(h_.Local(t)).back(), "pa_dt T");
}

TEST(Step1166Test, AnExistingGlbegworkIsNotExamined) {
  Harness h(At("vv11.65"));
  const std::string beg = h.Local("gl\\data\\glbegwork");
  // A table of that name with other fields and no tags.
  h.WriteFile(beg + ".dbf", h.ReadFile(h.Local("gl\\data\\glwork.dbf")));
  const std::string bytes = h.ReadFile(beg + ".dbf");
  h.RunStep("vv11.66");
  EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
  EXPECT_EQ(h.ReadFile(beg + ".dbf"), bytes);
  EXPECT_FALSE(h.FileExists(beg + ".cdx"));
}

// A power loss anywhere in 11.66: the next run finds no glbegwork.dbf and
// creates the table, or finds the whole table with its four tags, which
// its guard then leaves; nothing staged is left behind either way.
TEST(Step1166Test, APowerLossAnywhereLeavesNoTableOrTheWholeOne) {
  const std::vector<std::string> tags = {"glnumber: glnumber", "control: control", "user: user", "date: date"};
  const std::string beg = "gl\\data\\glbegwork";
  // The fixture hands in the environment on which faults are injected, and the harness must do its
  // file work through it for the cuts to reach the step.
  testutil::FaultFixture<Harness> h([](platform::Env* env) {
    Install o = At("vv11.65");
    o.env = env;
    return std::make_unique<Harness>(o);
  });
  // These record which of the two states the sweep met. The check after it requires both, so the
  // sweep cannot pass by cutting only before or only after the table appears.
  bool created_again = false, left = false;
  testutil::FaultSweep{
      .build = [&](testutil::FaultDisk* disk) { h.Build(disk); },
      .act = [&] { h->RunStep("vv11.66"); },
      .wind_down = [&] { h->Restart(); },
      .check =
          [&](const testutil::FaultPoint&) {
            // This must be read before the step is repeated, since the repeat creates a missing
            // table.
            const bool there = h->FileExists(h->Local(beg + ".dbf"));
            // A label still below 11.66 means that the stamp did not survive the cut, so the step
            // is due again. With the label in place the repeat is skipped, and the checks that
            // follow apply to the table as it is.
            if (qckstart::LabelBelow(h->PassVersion(), "vv11.66")) {
              (there ? left : created_again) = true;
              h->RunStep("vv11.66");
            }
            EXPECT_TRUE(h->failures().empty()) << h->DescribeFailures();
            EXPECT_EQ(h->Tags(h->Local(beg)), tags);
            // A name ending in '~' marks a staged file that was not moved to its final name.
            for (const std::string& f : h.mem().AllFiles()) EXPECT_NE(f.back(), '~') << f;
            auto t = h->Open(h->Local(beg));
            ASSERT_TRUE(t);
            xbase::CheckReport report;
            // The tag list shows only the definitions; this checks the index against the records
            // of the table.
            ASSERT_TRUE(xbase::CheckIndex(t.get(), &report).ok());
            EXPECT_TRUE(report.ok());
          },
      .clean =
          [&](long) {
            ASSERT_TRUE(h->failures().empty()) << h->DescribeFailures();
            EXPECT_EQ(h->Tags(h->Local(beg)), tags);
          },
  }.Run({testutil::Cut::kPowerCut});
  EXPECT_TRUE(created_again && left);
}

TEST(Step1275And1276Test, PresentTargetsAreLeftAndMissingFoldersMade) {
  Harness h(At("vv12.74"));
  h.WriteFile(h.Local("mscomct2.ocx"), "an older control");
  h.RemoveFile(h.Shared("upgradeit\\mscomct2.ocx"));  // not looked at
  h.RunStep("vv12.75");
  EXPECT_EQ(h.ReadFile(h.Local("mscomct2.ocx")), "an older control");
  // The two folders start differently: enforce needs both levels made, vehicle only its data
  // folder.
  ASSERT_TRUE(h.env()->MakeDir(h.Host(h.Local("vehicle"))).ok());  // vehicle\ alone; enforce\ missing
  h.RunStep("vv12.76");
  for (const char* d : {"enforce", "enforce\\data", "vehicle\\data"}) EXPECT_TRUE(h.FolderExists(h.Local(d))) << d;
  h.RunStep("vv12.76");  // both there: nothing to do
  EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
}

}  // namespace
}  // namespace steps_test
