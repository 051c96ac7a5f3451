// The texts every front-end shows at the end of a run.
#include "ui/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ui {
namespace {

// Checks the lines DescribeRunEnd makes of a RunReport: two head lines counting steps and failed
// operations, then a line per failure. The optional second argument caps the failures listed, and
// a closing line counts those left out.
TEST(DescribeRunEndTest, ListsTheFailuresUpToTheRoomGivenAndCountsTheRest) {
  RunReport r;
  r.steps_run = 1015;
  r.steps_with_work = 80;
  for (int i = 1; i <= 3; ++i) r.failures.push_back({2, "failure " + std::to_string(i), "vv1420", i, "vv14.20"});
  const std::vector<std::string> head = {"Steps run: 1015 (with work of their own: 80)", "Failed operations: 3"};
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const std::string f1 = "  Error 2 in vv1420, line 1 (step vv14.20): failure 1";
  const std::string f2 = "  Error 2 in vv1420, line 2 (step vv14.20): failure 2";
  const std::string f3 = "  Error 2 in vv1420, line 3 (step vv14.20): failure 3";
  EXPECT_EQ(DescribeRunEnd(r), with({f1, f2, f3}));
  // Room for exactly as many failures as there are adds no closing line; one place fewer lists two
  // and counts 3 - 2 = 1.
  EXPECT_EQ(DescribeRunEnd(r, 3), with({f1, f2, f3}));
  EXPECT_EQ(DescribeRunEnd(r, 2), with({f1, f2, "  ... and 1 more"}));
  EXPECT_EQ(DescribeRunEnd(r, 0), with({"  ... and 3 more"}));
}

}  // namespace
}  // namespace ui
