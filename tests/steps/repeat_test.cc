// A run cut short inside a step, then the next run. The repeat of that step
// finds the changes that had taken effect, lists them as done and fails
// nowhere, and the tables end as a run that was never cut short leaves them.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/fault_env.h"
#include "qckstart/ladder.h"
#include "store/step_marker.h"
#include "testutil/fault_sweep.h"

namespace steps_test {
namespace {

// Everything of a table a repeat could get wrong: its fields, tags, marks
// and every value.
std::vector<std::string> Snapshot(const Harness& h, const std::string& table) {
  std::vector<std::string> out = h.Fields(table);
  for (const std::string& t : h.Tags(table)) out.push_back("tag " + t);
  std::string marks;
  for (bool deleted : h.DeletedMarks(table)) marks += deleted ? '*' : ' ';
  out.push_back("marks [" + marks + "]");
  for (const std::string& f : h.Fields(table)) {
    const std::string name = f.substr(0, f.find(' '));
    std::string values = name + ":";
    for (const xbase::Value& v : h.Column(table, name)) values += " [" + Text(v) + "]";
    out.push_back(values);
  }
  return out;
}

using State = std::function<std::vector<std::string>(const Harness&)>;

std::vector<std::string> Payments(const Harness& h) {
  std::vector<std::string> out;
  for (const char* t : {"ub\\data\\ub_off", "ub\\data\\ub_pay"})
    for (const std::string& line : Snapshot(h, h.Local(t))) out.push_back(line);
  return out;
}

// The step at `label` cut short at each of its writes in turn, then run
// again, and `state` compared with a run never cut short; `done` are notes
// that some of those repeats show.
void CrashAtEachWriteThenRunAgain(const char* label, const std::vector<std::string>& done,
                                  const State& state = Payments) {
  const qckstart::Ladder& ladder = qckstart::Ladder::Get();
  const std::string before = ladder[ladder.FirstAbove(label) - 2].label;
  std::vector<std::string> want;
  testutil::FaultFixture<Harness> h([&](platform::Env* env) {
    Install o = At(before.c_str());
    o.env = env;
    return std::make_unique<Harness>(o);
  });
  size_t repeats = 0;
  std::set<std::string> noted;
  testutil::FaultSweep{
      .build = [&](testutil::FaultDisk* disk) { h.Build(disk); },
      .act = [&] { h->RunStep(label); },
      .wind_down = [&] { h->Restart(); },
      .check =
          [&](const testutil::FaultPoint&) {
            // The next run: the step again, unless its label made it to disk
            // (then a marker left over names a label pass no longer holds).
            if (qckstart::LabelBelow(h->PassVersion(), label)) {
              h->RunStep(label);
              EXPECT_FALSE(h->FileExists(h->Local(store::kStepMarker)));
            }
            EXPECT_TRUE(h->failures().empty()) << h->DescribeFailures();
            EXPECT_EQ(h->PassVersion(), label);
            EXPECT_EQ(state(*h), want);
            // Each change found done is one note and counted once.
            size_t notes = 0;
            for (const std::string& l : h->screen().log()) {
              if (l.rfind("message: Already done in ", 0) != 0) continue;
              ++notes;
              for (const std::string& d : done)
                if (l.find(d) != std::string::npos) noted.insert(d);
            }
            EXPECT_EQ(notes, h->report().already_done);
            repeats += notes > 0;
          },
      .clean =
          [&](long) {
            ASSERT_TRUE(h->failures().empty()) << h->DescribeFailures();
            want = state(*h);
            EXPECT_FALSE(h->FileExists(h->Local(store::kStepMarker)));
          },
  }.Run({testutil::Cut::kPowerCut});
  if (!done.empty()) {
    EXPECT_GT(repeats, 0u);
  }
  EXPECT_EQ(noted, std::set<std::string>(done.begin(), done.end()));
}

TEST(RepeatAfterACrashTest, Step1112FindsPaDtAddedAndStampsTheSameValues) {
  CrashAtEachWriteThenRunAgain("vv11.12", {"(step vv11.12): add column PA_DT on c:\\kelmodules\\ub\\data\\ub_off",
                                           "(step vv11.12): add column PA_DT on c:\\kelmodules\\ub\\data\\ub_pay"});
}

// The renamed columns come back under their old names later in the step:
// found with both names, a rename is done once the add is found done too.
TEST(RepeatAfterACrashTest, Step506FindsRenamesWithTheOldNamesGoneOrAddedAgain) {
  CrashAtEachWriteThenRunAgain("5.06", {"(step 5.06): rename column pa_desc11 to pa_desc11x on",
                                        "(step 5.06): add column PA_DESC11 on",
                                        "(step 5.06): add column PA_DESC20 on"});
}

// Cut anywhere in moving the settings of the bl module, the repeat moves
// them into the table the cut run made, then deletes bl_setup and drops
// company's two columns.
TEST(RepeatAfterACrashTest, Step1420FinishesMovingTheSettings) {
  CrashAtEachWriteThenRunAgain("vv14.20", {}, [](const Harness& h) {
    std::vector<std::string> out = Snapshot(h, h.Local("bl\\data\\bl_usersetup"));
    for (const std::string& line : Snapshot(h, h.Shared("company"))) out.push_back("company " + line);
    for (const char* ext : {".dbf", ".fpt", ".cdx"})
      if (h.FileExists(h.Shared("bl\\bl_setup") + ext)) out.push_back(std::string("bl_setup") + ext);
    return out;
  });
}

}  // namespace
}  // namespace steps_test
