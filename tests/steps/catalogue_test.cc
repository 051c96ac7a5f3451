// The catalogue's registration: each body bound once, under a step of the
// ladder, in the order and range of its file; and every body describable by
// `upgradeit --plan` without touching the workstation.
#include "steps/catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "harness.h"
#include "qckstart/ladder.h"
#include "qckstart/plan.h"

namespace steps_test {
namespace {

TEST(CatalogueTest, BindsEachBodyOnceInTheLadderOrderOfItsRange) {
  // Every name a step of the ladder, none bound twice.
  qckstart::StepRegistry registry;
  ASSERT_TRUE(steps::RegisterSteps(&registry).ok());
  const qckstart::Ladder& ladder = qckstart::Ladder::Get();
  struct Span {
    steps::Range range;
    const char* first;  // the labels of its file
    const char* last;
  };
  const Span spans[] = {{steps::Steps105To580(), "1.05", "5.80"},
                        {steps::Steps900To1299(), "9.00", "vv12.99"},
                        {steps::Steps1300To1456(), "vv13.00", "vv14.56"}};
  size_t bound = 0, previous = 0;
  for (const Span& span : spans) {
    for (const steps::Entry& e : span.range) {
      SCOPED_TRACE(e.step);
      ++bound;
      size_t at = 0;
      while (at < ladder.size() && ladder[at].step != e.step) ++at;
      ASSERT_LT(at, ladder.size());
      EXPECT_GT(at, previous);  // the file lists its steps in ladder order
      previous = at;
      EXPECT_FALSE(qckstart::LabelBelow(ladder[at].label, span.first));
      EXPECT_FALSE(qckstart::LabelBelow(span.last, ladder[at].label));
    }
  }
  EXPECT_EQ(registry.size(), bound);
  // A second binding is a fault of the tool, not something to go on with.
  EXPECT_EQ(steps::RegisterSteps(&registry).code(), platform::ErrorCode::kInternal);
}

TEST(CatalogueTest, ThePlanDescribesEveryBodyAndChangesNothing) {
  Harness h;
  std::map<std::string, std::string> before;
  for (const std::string& f : h.mem().AllFiles()) h.mem().GetContents(f, &before[f]);
  qckstart::Plan plan = qckstart::MakePlan(&h.ws(), h.steps());
  EXPECT_TRUE(plan.problems.empty());
  EXPECT_EQ(plan.steps_with_work, 80u);
  std::map<std::string, std::string> after;
  for (const std::string& f : h.mem().AllFiles()) h.mem().GetContents(f, &after[f]);
  EXPECT_EQ(after, before);
  // A few bodies as the plan words them, guards with what they see now.
  auto has = [&](const std::string& line) {
    return std::find(plan.lines.begin(), plan.lines.end(), line) != plan.lines.end();
  };
  EXPECT_TRUE(has("1.13b (v113b):"));
  EXPECT_TRUE(
      has("  append every record of c:\\kelmodules\\cash\\data\\cash_work, noted first in "
          "c:\\kelmodules\\upgradeit\\v113b.jnl (now not there)"));
  EXPECT_TRUE(has("  if that succeeded (taken as yes):"));
  EXPECT_TRUE(has("  if c:\\kelmodules\\ub\\data\\xacct.dbf exists (now yes):"));
  EXPECT_TRUE(has("    show \"Please wait...\" followed by a count"));
  EXPECT_TRUE(has("  add column pa_dt T to c:\\kelmodules\\ub\\data\\ub_off, filled from each record as the table is "
                  "rewritten"));
  EXPECT_TRUE(
      has("  copy s:\\kel\\upgradeit\\newdbf\\kelrun.dll to c:\\kelmodules\\kelrun.dll if the target is "
          "missing (now missing)"));
  EXPECT_TRUE(
      has("  create table c:\\kelmodules\\gl\\data\\glbegwork (status C(1), glnumber C(15), dbamount N(12,2), "
          "cramount N(12,2), tcode C(2), print L, control T, user C(15), date D) with index tags glnumber on "
          "glnumber, control on control, user on user, date on date"));
}

}  // namespace
}  // namespace steps_test
