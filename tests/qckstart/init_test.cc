// The upgrade window's Init and Exit: the control tables, ddir, the lookup
// of the stored label in upgrades (through its tag prevvers), and what
// Upgrade is left at.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "workbench.h"
#include "xbase/dbf/table.h"
#include "xbase/restructure.h"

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

// Marks record `recno` of a table deleted.
void MarkDeleted(Workbench& b, const std::string& table, uint32_t recno) {
  xbase::OpenOptions o;
  o.mode = xbase::OpenMode::kExclusive;
  o.skip_deleted = false;
  auto t = xbase::Table::Open(b.env(), *b.ws->HostTable(table), o);
  ASSERT_TRUE(t.ok()) << t.status().ToString();
  ASSERT_TRUE((*t)->Go(recno).ok());
  ASSERT_TRUE((*t)->Delete().ok());
  ASSERT_TRUE((*t)->Close().ok());
}

// Appends a copy of record 1 with `field` set to `value`.
void AppendWith(Workbench& b, const std::string& table, const char* field, const std::string& value) {
  xbase::OpenOptions o;
  o.mode = xbase::OpenMode::kExclusive;
  auto t = xbase::Table::Open(b.env(), *b.ws->HostTable(table), o);
  ASSERT_TRUE(t.ok()) << t.status().ToString();
  ASSERT_TRUE((*t)->Go(1).ok());
  const std::string first = (*t)->record();
  ASSERT_TRUE((*t)->AppendRecord(first).ok());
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
  EXPECT_FALSE(b.screen.enabled(Control::kUpgrade));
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
    sample::SampleOptions o;
    o.label = label;
    Workbench b(o);
    b.window->Open();
    EXPECT_TRUE(b.errors.failures().empty()) << ui::DescribeFailure(b.errors.failures().front());
    EXPECT_EQ(b.screen.label(Control::kOldversion), label);  // "vv" kept
    EXPECT_EQ(b.screen.label(Control::kNewversion), "vv14.56");
    EXPECT_TRUE(b.window->upgrade_enabled());
    EXPECT_TRUE(b.screen.enabled(Control::kUpgrade));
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
  EXPECT_FALSE(b.screen.enabled(Control::kUpgrade));
  b.window->OnButton(Control::kUpgrade);
  EXPECT_EQ(b.window->state(), UpgradeWindow::State::kIdle);
  b.window->OnButton(Control::kExit);
  EXPECT_EQ(Snapshot(b.mem()), before);
}

// A run that stopped between two listed labels (a kill, a stop at a
// failure) leaves a label of the ladder that upgrades does not list: the
// window offers to go on from it and shows it as the current version.
TEST(InitLookupTest, ALabelOfTheLadderBelowTheNewestIsOfferedAndTheRunGoesOnFromIt) {
  sample::SampleOptions o;
  o.label = "5.80";
  Workbench b(o);
  SetFirst(b, b.ws->Local("data\\pass"), "version", "vv13.47");
  b.window->Open();
  EXPECT_TRUE(b.errors.failures().empty()) << ui::DescribeFailure(b.errors.failures().front());
  EXPECT_EQ(b.window->offer().kind, OfferKind::kResume);
  EXPECT_EQ(b.screen.label(Control::kOldversion), "vv13.47");
  EXPECT_EQ(b.screen.label(Control::kNewversion), "vv14.56");
  ASSERT_TRUE(b.screen.enabled(Control::kUpgrade));
  b.window->OnButton(Control::kUpgrade);
  EXPECT_EQ(b.PassVersion(), "vv14.56");
  ASSERT_FALSE(b.MessagesStartingWith("Preparing for Version ").empty());
  EXPECT_EQ(b.MessagesStartingWith("Preparing for Version ").front(), "Preparing for Version 13.48");
}

// "The first record" is record 1 by its number, as a fresh open leaves
// the table: a deleted record 1 of ddirpath still names the shared data
// directory, and one of pass leaves nothing to upgrade from.
TEST(InitLookupTest, TheFirstRecordIsRecordOneMarkedDeletedOrNot) {
  Workbench b;
  const std::string ddir = b.sample.ddir;
  AppendWith(b, b.ws->Local("data\\ddirpath"), "ddirpath", "x:\\elsewhere\\");
  MarkDeleted(b, b.ws->Local("data\\ddirpath"), 1);
  b.window->Open();
  EXPECT_TRUE(b.errors.failures().empty()) << ui::DescribeFailure(b.errors.failures().front());
  EXPECT_EQ(b.ws->ddir(), ddir);
  EXPECT_TRUE(b.window->upgrade_enabled());
}

TEST(InitLookupTest, APassWithoutAUsableRecordOneIsNotOfferedAndSaysWhatToDo) {
  struct Case {
    const char* what;
    bool empty;  // else record 1 marked deleted, with a later record holding another label
    const char* says;
  };
  const Case cases[] = {
      {"no record", true, "holds no record"},
      {"record 1 deleted", false, "Recall the record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sample::SampleOptions o;
    o.label = "vv14.20";
    Workbench b(o);
    const std::string pass = b.ws->Local("data\\pass");
    if (c.empty) {
      xbase::OpenOptions ex;
      ex.mode = xbase::OpenMode::kExclusive;
      auto t = xbase::Table::Open(b.env(), *b.ws->HostTable(pass), ex);
      ASSERT_TRUE(t.ok());
      ASSERT_TRUE(xbase::ZapTable(&*t).ok());
      ASSERT_TRUE((*t)->Close().ok());
    } else {
      AppendWith(b, pass, "version", "1.05");
      MarkDeleted(b, pass, 1);
    }
    const auto before = Snapshot(b.mem());
    b.window->Open();
    EXPECT_EQ(b.window->offer().kind, OfferKind::kNoVersion);
    EXPECT_FALSE(b.screen.enabled(Control::kUpgrade));
    ASSERT_EQ(b.errors.failures().size(), 1u);
    const std::string& m = b.errors.failures()[0].message;
    EXPECT_NE(m.find("data\\pass"), std::string::npos) << m;
    EXPECT_NE(m.find(c.says), std::string::npos) << m;
    b.window->OnButton(Control::kUpgrade);  // nothing runs
    b.window->OnButton(Control::kExit);
    EXPECT_EQ(Snapshot(b.mem()), before);
  }
}

// A workstation at the ladder's last label whose kel.exe is not the
// server's (a copy that failed) is offered the run that copies it; with
// the same program there is nothing to do, and the window says so.
TEST(InitLookupTest, AtTheLastLabelOnlyADifferentMainProgramIsOffered) {
  for (bool same : {false, true}) {
    SCOPED_TRACE(same ? "same kel.exe" : "other kel.exe");
    Workbench b;  // upgrades does not list vv14.56
    SetFirst(b, b.ws->Local("data\\pass"), "version", "vv14.56");
    if (same) b.mem().SetContents(b.sample.local_root + "/kel.exe", sample::StandInProgram("new"));
    b.window->Open();
    EXPECT_TRUE(b.errors.failures().empty()) << ui::DescribeFailure(b.errors.failures().front());
    if (same) {
      EXPECT_EQ(b.window->offer().kind, OfferKind::kAtNewest);
      EXPECT_FALSE(b.screen.enabled(Control::kUpgrade));
      const auto& log = b.screen.log();
      EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.rfind("note: This workstation is already at version vv14.56", 0) == 0;
      }));
      continue;
    }
    EXPECT_EQ(b.window->offer().kind, OfferKind::kMainProgramOnly);
    EXPECT_EQ(b.screen.label(Control::kOldversion), "vv14.56");
    b.window->OnButton(Control::kUpgrade);
    EXPECT_TRUE(b.MessagesStartingWith("Preparing for Version ").empty());
    std::string exe;
    ASSERT_TRUE(b.mem().GetContents(b.sample.local_root + "/kel.exe", &exe));
    EXPECT_EQ(exe, sample::StandInProgram("new"));
    EXPECT_EQ(b.started.size(), 1u);
  }
}

}  // namespace
}  // namespace qckstart
