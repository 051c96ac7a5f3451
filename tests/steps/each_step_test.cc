// Every step with work, alone, on a workstation as it stood at the label
// before: it runs without a failure, and run again (the next run after one
// that stopped inside it) it fails exactly where an unguarded operation
// that already took effect fails (adding a column that is there, say).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "harness.h"
#include "qckstart/ladder.h"
#include "steps/catalogue.h"

namespace steps_test {
namespace {

struct Repeat {
  const char* label;
  size_t failures;  // on the second run
};

// Column adds, drops and renames that took effect fail again; changes to
// the same type, copies, created tables, emptied tables, tags and every
// guarded operation do not.
const Repeat kRepeats[] = {
    {"1.05a", 3},   {"1.05b", 2},   {"1.07", 20},   {"1.10", 1},    {"1.13b", 0},   {"1.75", 2},    {"1.76", 1},
    {"1.79", 1},    {"1.92", 1},    {"2.07", 0},    {"2.32", 1},    {"2.91", 6},    {"2.95", 1},    {"3.08", 1},
    {"3.28", 0},    {"3.33", 0},    {"3.38", 1},    {"3.41", 2},    {"3.65", 2},    {"3.68", 1},    {"3.81", 2},
    {"3.96", 0},    {"3.98", 0},    {"3.99", 2},    {"4.00", 0},    {"4.24", 0},    {"4.30", 2},    {"4.36", 1},
    {"4.46", 1},    {"4.54", 0},    {"5.02", 2},    {"5.06", 44},   {"9.04", 1},    {"9.13", 0},    {"9.30", 0},
    {"9.50", 1},    {"9.64", 1},    {"9.87", 0},    {"vv10.24", 2}, {"vv10.51", 0}, {"vv10.84", 0}, {"vv11.12", 2},
    {"vv11.24", 3}, {"vv11.49", 3}, {"vv11.66", 0}, {"vv11.77", 1}, {"vv12.14", 4}, {"vv12.25", 1}, {"vv12.26", 1},
    {"vv12.39", 1}, {"vv12.56", 1}, {"vv12.66", 2}, {"vv12.72", 3}, {"vv12.75", 0}, {"vv12.76", 0}, {"vv12.82", 2},
    {"vv13.04", 1}, {"vv13.19", 1}, {"vv13.24", 0}, {"vv13.42", 1}, {"vv13.46", 1}, {"vv13.48", 1}, {"vv13.53", 1},
    {"vv13.58", 0}, {"vv13.62", 0}, {"vv13.66", 0}, {"vv13.71", 0}, {"vv13.72", 0}, {"vv13.80", 0}, {"vv13.87", 0},
    {"vv13.95", 0}, {"vv14.00", 0}, {"vv14.08", 0}, {"vv14.10", 0}, {"vv14.20", 0}, {"vv14.23", 0}, {"vv14.24", 0},
    {"vv14.36", 0}, {"vv14.39", 0}, {"vv14.43", 0},
};

TEST(EachStepTest, RunsAloneAndFailsOnARepeatOnlyWhereItsOperationsAreUnguarded) {
  const qckstart::Ladder& ladder = qckstart::Ladder::Get();
  std::set<std::string> covered;
  for (const Repeat& r : kRepeats) {
    SCOPED_TRACE(r.label);
    const size_t at = ladder.FirstAbove(r.label) - 1;
    ASSERT_EQ(ladder[at].label, r.label);
    covered.insert(ladder[at].step);
    Harness h(At(ladder[at - 1].label.c_str()));
    h.RunStep(r.label);
    EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
    EXPECT_EQ(h.PassVersion(), r.label);
    h.RunStep(r.label);
    EXPECT_EQ(h.failures().size(), r.failures) << h.DescribeFailures();
    for (const ui::Failure& f : h.failures()) EXPECT_EQ(f.routine, ladder[at].step) << ui::DescribeFailure(f);
    EXPECT_EQ(h.PassVersion(), r.label);
  }
  // Every body is here.
  qckstart::StepRegistry all;
  ASSERT_TRUE(steps::RegisterSteps(&all).ok());
  EXPECT_EQ(all.size(), covered.size());
  for (const std::string& step : covered) EXPECT_NE(all.Find(step), nullptr) << step;
}

}  // namespace
}  // namespace steps_test
