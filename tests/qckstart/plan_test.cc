// The plan of a run: every step that would run, bodies in words, guards
// answered by looking, and nothing changed, opened or locked.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "qckstart/plan.h"
#include "store/step_marker.h"
#include "workbench.h"

namespace qckstart {
namespace {

using namespace qckstart::types;

// 13.62's shape: a guard on a file, guarded columns, a loop.
void vv1362_sample(StepOps& s) {
  if (s.table_exists(s.local("ub\\data\\xacct"))) {
    s.add_column_if_missing(s.local("ub\\data\\xacct"), "ac_status", C(1));
    s.add_column_if_missing(s.local("ub\\data\\xacct"), "ac_name", C(30));
    s.empty_table(s.local("ub\\data\\xacct"));
    s.use(s.shared("ub\\ub_account"), Mode::kShared, In::kFreeArea);
    s.scan([&] {
      s.message("Please wait...", s.record_count() - s.recno());
      s.select("xacct");
      s.append_blank();
      s.replace("ac_acct", s.value("ub_account.ac_acct"));
    });
  }
  if (s.file_exists(s.local("data\\pdfs.dbf"))) s.make_folder(s.local("never"));
}

std::map<std::string, std::string> Snapshot(platform::MemEnv& mem) {
  std::map<std::string, std::string> out;
  for (const std::string& f : mem.AllFiles()) mem.GetContents(f, &out[f]);
  return out;
}

TEST(PlanTest, ListsEveryStepARunWouldExecuteAndChangesNothing) {
  Workbench b;
  ASSERT_TRUE(b.steps.Register("vv1362", vv1362_sample).ok());
  const auto before = Snapshot(b.mem());
  Plan p = MakePlan(b.ws.get(), b.steps);
  EXPECT_EQ(Snapshot(b.mem()), before);
  EXPECT_TRUE(p.problems.empty()) << p.problems.front().ToString();
  EXPECT_TRUE(p.upgrade_offered);
  EXPECT_EQ(p.steps, 1015u);
  EXPECT_EQ(p.steps_with_work, 1u);
  ASSERT_GT(p.lines.size(), 4u);
  EXPECT_EQ(p.lines[1], "Recorded version: 1.05");
  EXPECT_EQ(p.lines[2], "Newest version: vv14.56");
  EXPECT_EQ(p.lines[4], "1.05a (v105a): no work of its own");

  const std::string x = b.ws->Local("ub\\data\\xacct");
  auto at = std::find(p.lines.begin(), p.lines.end(), "vv13.62 (vv1362):");
  ASSERT_NE(at, p.lines.end());
  const std::vector<std::string> want = {
      "vv13.62 (vv1362):",
      "  if table " + x + " exists (now yes):",
      "  add column ac_status C(1) to " + x + " if missing (now missing)",
      "  add column ac_name C(30) to " + x + " if missing (now present)",
      "  empty table " + x,
      "  open " + b.ws->Shared("ub\\ub_account") + " shared in a free work area",
      "  for every record:",
      "    show \"Please wait...\" followed by a count",
      "    select xacct",
      "    append a blank record",
      "    set ac_acct",
      "  if " + b.ws->Local("data\\pdfs.dbf") + " exists (now no):",
      "vv13.63 (vv1363): no work of its own",
  };
  ASSERT_LE(static_cast<size_t>(p.lines.end() - at), p.lines.size());
  EXPECT_EQ(std::vector<std::string>(at, at + static_cast<long>(want.size())), want);
  EXPECT_EQ(p.lines.back(), "Then: copy " + b.ws->Shared("upgradeit\\newexe\\kel.exe") + " to " +
                                b.ws->Local("kel.exe") + " and start it.");

  // Nothing is left open or locked: another program may take a table
  // exclusively right away.
  xbase::Session other(b.env());
  xbase::UseOptions ex;
  ex.mode = xbase::UseOptions::Mode::kExclusive;
  EXPECT_TRUE(other.Use(*b.ws->HostTable(x), ex).ok());
}

// A run cut short inside a step leaves a marker; only that step, above
// the label that run started from, is planned as a repeat.
TEST(PlanTest, AStepCutShortIsPlannedAsItsRepeat) {
  struct Case {
    const char* marker_label;
    const char* marker_from;
    bool repeat;
  };
  const Case cases[] = {{"1.05a", "1.05", true}, {"1.05a", "1.04", false}, {"1.06", "1.05", false}, {nullptr, nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker_label ? c.marker_label : "no marker");
    Workbench b;
    ASSERT_TRUE(b.steps
                    .Register("v105a",
                              [](StepOps& s) {
                                if (s.repeat()) {
                                  s.make_folder(s.local("again"));
                                }
                              })
                    .ok());
    if (c.marker_label) {
      ASSERT_TRUE(store::WriteStepMarker(*b.ws, {c.marker_label, c.marker_from}).ok());
    }
    Plan p = MakePlan(b.ws.get(), b.steps);
    EXPECT_TRUE(p.problems.empty()) << p.problems.front().ToString();
    ASSERT_FALSE(p.planned.empty());
    EXPECT_EQ(p.planned[0].repeat, c.repeat);
    const std::vector<std::string> want =
        c.repeat ? std::vector<std::string>{"(the last run was cut short inside this step: it is run again)",
                                            "make folder " + b.ws->Local("again") + " if missing (now missing)"}
                 : std::vector<std::string>{};
    EXPECT_EQ(p.planned[0].operations, want);
  }
}

TEST(PlanTest, NamesWhatWouldStopARun) {
  struct Case {
    const char* label;
    bool offered;
    size_t steps;
    const char* line;
  };
  const Case cases[] = {
      {"vv14.56", true, 0, "No step would run: the workstation is at the newest version the tool knows."},
      {"0.99", false, 0,
       "Upgrade is not offered: upgrades does not list version \"0.99\", and it is no version this tool can upgrade "
       "from."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const bool listed = c.offered;
    sample::SampleOptions o;
    if (listed) o.label = c.label;  // the sample lists the label it is at
    Workbench b(o);
    if (!listed) {
      xbase::OpenOptions ex;
      ex.mode = xbase::OpenMode::kExclusive;
      auto t = xbase::Table::Open(b.env(), *b.ws->HostTable(b.ws->Local("data\\pass")), ex);
      ASSERT_TRUE(t.ok());
      ASSERT_TRUE((*t)->Put("version", xbase::Value::Char("0.99")).ok());
      ASSERT_TRUE((*t)->Close().ok());
    }
    Plan p = MakePlan(b.ws.get(), b.steps);
    EXPECT_EQ(p.upgrade_offered, c.offered);
    EXPECT_EQ(p.steps, c.steps);
    EXPECT_NE(std::find(p.lines.begin(), p.lines.end(), c.line), p.lines.end()) << p.lines.back();
  }
}

TEST(PlanTest, AnUnreadableControlTableIsAProblemNotAGuess) {
  Workbench b;
  b.mem().SetContents(b.sample.local_root + "/data/ddirpath.dbf", "not a table");
  Plan p = MakePlan(b.ws.get(), b.steps);
  EXPECT_FALSE(p.upgrade_offered);
  ASSERT_FALSE(p.problems.empty());
  EXPECT_EQ(p.problems[0].code(), platform::ErrorCode::kNotATable);
}

}  // namespace
}  // namespace qckstart
