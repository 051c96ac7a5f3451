// The upgrade window's Init and Exit: the control tables, ddir, the lookup
// of the stored label in upgrades (through its tag prevvers), and what
// Upgrade is left at.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "workbench.h"
#include "xbase/table.h"

namespace qckstart {
namespace {

using ui::Control;

// Sets a character field of a table's first record.
void SetFirst(Workbench& b, const std::string& table, const char* field, const std::string& value) {
  xbase::OpenOptions o;
  o.mode = xbase::OpenMode::kExclusive;
  auto t = xbase::Table::Open(b.env(), *b.ws->HostTable(table), o);
  ASSERT_TRUE(t.ok()) << t.status().ToString();
  ASSERT_TRUE((*t)->Put(field, xbase::Value::Char(value)).ok());
  ASSERT_TRUE((*t)->Close().ok());
}

std::map<std::string, std::string> Snapshot(platform::MemEnv& mem) {
  std::map<std::string, std::string> out;
  for (const std::string& f : mem.AllFiles()) mem.GetContents(f, &out[f]);
  return out;
}

TEST(InitTest, OpensTheControlTablesAndTrimsDdir) {
  Workbench b;
  SetFirst(b, b.ws->Local("data\\ddirpath"), "ddirpath", "   " + b.sample.ddir + "  ");
  b.window->Open();
  EXPECT_EQ(b.ws->ddir(), b.sample.ddir);
  EXPECT_TRUE(b.settings.four_digit_years);
  EXPECT_TRUE(b.settings.multi_locks);
  const std::vector<std::string> want = {"Loading Directory Database", "Loading Pass Database",
                                         "Loading Company Database"};
  EXPECT_EQ(b.screen.messages(), want);
  EXPECT_EQ(b.screen.log().back(), "clear");
  // Each in a free work area, in order, shared and buffered.
  const char* aliases[] = {"ddirpath", "pass", "company", "upgrades"};
  for (int area = 1; area <= 4; ++area) {
    SCOPED_TRACE(aliases[area - 1]);
    ASSERT_NE(b.session->Area(area), nullptr);
    EXPECT_EQ(b.session->AliasOf(area), aliases[area - 1]);
    EXPECT_EQ(b.session->Area(area)->mode(), xbase::OpenMode::kShared);
    EXPECT_EQ(b.session->Area(area)->buffering(), xbase::Buffering::kOptimisticTable);
  }
  EXPECT_EQ(b.screen.dialog().caption, "Upgrade Workstation Version");
  EXPECT_FALSE(b.screen.dialog().control_box);
  EXPECT_TRUE(b.screen.dialog().always_on_top);
  EXPECT_TRUE(b.sample.notes.empty());
  EXPECT_TRUE(b.errors.failures().empty()) << ui::DescribeFailure(b.errors.failures().front());
}

TEST(InitTest, ADdirWithoutItsBackslashIsNotCorrected) {
  Workbench b;
  std::string ddir = b.sample.ddir;
  ddir.pop_back();  // "s:\kel"
  SetFirst(b, b.ws->Local("data\\ddirpath"), "ddirpath", ddir);
  b.window->Open();
  EXPECT_EQ(b.ws->ddir(), ddir);
  ASSERT_GE(b.errors.failures().size(), 2u);  // company and upgrades: "s:\kelcompany" ...
  EXPECT_NE(b.errors.failures()[0].message.find("kelcompany"), std::string::npos) << b.errors.failures()[0].message;
  EXPECT_FALSE(b.window->upgrade_enabled());
  EXPECT_FALSE(b.screen.enabled(Control::kCommand1));
}

TEST(InitTest, AMissingPassIsReportedAndUpgradeStaysDisabled) {
  Workbench b;
  ASSERT_TRUE(b.mem().RemoveFile(b.sample.local_root + "/data/pass.dbf").ok());
  b.window->Open();
  ASSERT_FALSE(b.errors.failures().empty());
  EXPECT_EQ(b.errors.failures()[0].number, static_cast<int>(platform::ErrorCode::kNotFound));
  EXPECT_FALSE(b.window->upgrade_enabled());
  EXPECT_EQ(b.screen.label(Control::kOldversion), "");
}

TEST(InitTest, ExitRightAfterOpeningChangesNothing) {
  Workbench b;
  const auto before = Snapshot(b.mem());
  b.window->Open();
  b.window->Exit();
  EXPECT_EQ(Snapshot(b.mem()), before);
  EXPECT_EQ(b.session->current(), nullptr);
  EXPECT_EQ(b.window->state(), UpgradeWindow::State::kEnded);
  EXPECT_FALSE(b.screen.dialog_open());
  EXPECT_TRUE(b.started.empty());
}

// ---- the lookup in upgrades ----------------------------------------------------

TEST(InitLookupTest, ShowsTheStoredAndTheNewestVersion) {
  for (const char* label : {"1.05", "vv12.99", "4.17"}) {
    SCOPED_TRACE(label);
    store::SampleOptions o;
    o.label = label;
    Workbench b(o);
    b.window->Open();
    EXPECT_TRUE(b.errors.failures().empty()) << ui::DescribeFailure(b.errors.failures().front());
    EXPECT_EQ(b.screen.label(Control::kOldversion), label);  // "vv" kept
    EXPECT_EQ(b.screen.label(Control::kNewversion), "vv14.56");
    EXPECT_TRUE(b.window->upgrade_enabled());
    EXPECT_TRUE(b.screen.enabled(Control::kCommand1));
  }
}

TEST(InitLookupTest, BlanksAroundTheStoredLabelAreIgnored) {
  Workbench b;
  SetFirst(b, b.ws->Local("data\\pass"), "version", "  1.05 ");
  b.window->Open();
  EXPECT_EQ(b.screen.label(Control::kOldversion), "1.05");
  EXPECT_TRUE(b.window->upgrade_enabled());
}

TEST(InitLookupTest, ALabelNotListedLeavesUpgradeDisabledAndWritesNothing) {
  Workbench b;
  SetFirst(b, b.ws->Local("data\\pass"), "version", "0.99");
  const auto before = Snapshot(b.mem());
  b.window->Open();
  EXPECT_TRUE(b.errors.failures().empty());
  EXPECT_EQ(b.screen.label(Control::kOldversion), "");
  EXPECT_EQ(b.screen.label(Control::kNewversion), "");
  EXPECT_FALSE(b.screen.enabled(Control::kCommand1));
  b.window->OnButton(Control::kCommand1);
  EXPECT_EQ(b.window->state(), UpgradeWindow::State::kIdle);
  b.window->OnButton(Control::kCommand2);
  EXPECT_EQ(Snapshot(b.mem()), before);
}

}  // namespace
}  // namespace qckstart
