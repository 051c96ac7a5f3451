// The catalogue's registration: every step with work bound under its name
// (and nothing else), and every body describable by `upgradeit --plan`
// without touching the workstation.
#include "steps/catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "harness.h"
#include "qckstart/plan.h"

namespace steps_test {
namespace {

TEST(CatalogueTest, BindsTheEightyStepsWithWorkByTheirNames) {
  const std::set<std::string> want = {
      // 1.05 to 5.80
      "v105a", "v105b", "v107", "v110", "v113b", "v175", "v176", "v179", "v192", "v207", "v232", "v291", "v295", "v308",
      "v328", "v333", "v338", "v341", "v365", "v368", "v381", "v396", "v398", "v399", "v400", "v424", "v430", "v436",
      "v446", "v454", "v502", "v506",
      // 9.00 to 12.99
      "v904", "v913", "v930", "v950", "v964", "v987", "vv1024", "vv1051", "vv1084", "vv1112", "vv1124", "vv1149",
      "vv1166", "vv1177", "vv1214", "vv1225", "vv1226", "vv1239", "vv1256", "vv1266", "vv1272", "vv1275", "vv1276",
      "vv1282",
      // 13.00 to 14.56
      "vv1304", "vv1319", "vv1324", "vv1342", "vv1346", "vv1348", "vv1353", "vv1358", "vv1362", "vv1366", "vv1371",
      "vv1372", "vv1380", "vv1387", "vv1395", "vv1400", "vv1408", "vv1410", "vv1420", "vv1423", "vv1424", "vv1436",
      "vv1439", "vv1443"};
  ASSERT_EQ(want.size(), 80u);
  qckstart::StepRegistry registry;
  ASSERT_TRUE(steps::RegisterSteps(&registry).ok());
  EXPECT_EQ(registry.size(), 80u);
  for (const std::string& step : want) EXPECT_NE(registry.Find(step), nullptr) << step;
  EXPECT_EQ(steps::Steps105To580().size, 32u);
  EXPECT_EQ(steps::Steps900To1299().size, 24u);
  EXPECT_EQ(steps::Steps1300To1456().size, 24u);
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
