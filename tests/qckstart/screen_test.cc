// The texts every front-end shows at the end of a run and of its progress.
#include "qckstart/screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace qckstart {
namespace {

// A report of three failures is printed under different limits. No limit, or a limit equal to the
// count, gives no closing line; 2 gives two failures and "... and 1 more"; 0 still prints both
// head lines and counts all three.
TEST(DescribeRunEndTest, ListsTheFailuresUpToTheRoomGivenAndCountsTheRest) {
  RunReport r;
  r.steps_run = 1015;
  r.steps_with_work = 80;
  for (int i = 1; i <= 3; ++i) r.failures.push_back({2, "failure " + std::to_string(i), "vv1420", i, "vv14.20"});
  const std::vector<std::string> head = {"Steps run: 1015 (with work of their own: 80)", "Failed operations: 3"};
  // Copies the fixed head lines before adding the tail, so each expectation compares the complete
  // output and a stray or misplaced line fails too.
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const std::string f1 = "  Error 2 in vv1420, line 1 (step vv14.20): failure 1";
  const std::string f2 = "  Error 2 in vv1420, line 2 (step vv14.20): failure 2";
  const std::string f3 = "  Error 2 in vv1420, line 3 (step vv14.20): failure 3";
  EXPECT_EQ(DescribeRunEnd(r), with({f1, f2, f3}));
  EXPECT_EQ(DescribeRunEnd(r, 3), with({f1, f2, f3}));
  EXPECT_EQ(DescribeRunEnd(r, 2), with({f1, f2, "  ... and 1 more"}));
  EXPECT_EQ(DescribeRunEnd(r, 0), with({"  ... and 3 more"}));
}

TEST(DescribeFailureTest, ACountSaysHowOftenAndARunsEndCountsEachTime) {
  Failure f{8, "ub_pay.dbf: a record is in use by another user", "v430", 215, "4.30"};
  const std::string head = "Error 8 in v430, line 215 (step 4.30): ub_pay.dbf: a record is in use by another user";
  const struct {
    size_t count;
    bool per_record;
    const char* tail;
  } cases[] = {{1, true, ""},
               {2, true, " (for 2 records)"},
               {999, true, " (for 999 records)"},
               {26214, true, " (for 26,214 records)"},
               {2000000, true, " (for 2,000,000 records)"},
               {10, false, " (10 times)"},
               {1000, false, " (1,000 times)"}};
  // A count of 1 adds no text. Above that, per_record picks "(for N records)" over "(N times)",
  // and commas group the digits from 1,000 on.
  for (const auto& c : cases) {
    f.count = c.count;
    f.per_record = c.per_record;
    EXPECT_EQ(DescribeFailure(f), head + c.tail);
  }

  // The headline sums the counts, not the entries: 26,214 for the first failure plus 1 for the
  // second makes 26,215, though each failure still takes one line. steps_with_work is left unset
  // and shows as 0.
  RunReport r;
  r.steps_run = 2;
  f.count = 26214;
  f.per_record = true;
  r.failures = {f, {2, "no such file", "vv1455", 3, "vv14.55"}};
  EXPECT_EQ(DescribeRunEnd(r), (std::vector<std::string>{"Steps run: 2 (with work of their own: 0)",
                                                         "Failed operations: 26,215", "  " + head + " (for 26,214 records)",
                                                         "  Error 2 in vv1455, line 3 (step vv14.55): no such file"}));
}

TEST(DescribeProgressTest, TheStepRunningAndARoughTimeToGo) {
  using std::chrono::seconds;
  // p.done counts finished steps, so the step shown is done + 1 until done reaches the total.
  // Seconds appear below 10 minutes; from there minutes are rounded, so 1015 s (16 min 55 s) reads
  // 17 min. A negative estimate shows as 0 s.
  const struct {
    Progress p;
    const char* want;
  } cases[] = {
      {{0, 1015, seconds(1015)}, "Step 1 of 1015, about 17 min left"},
      {{3, 1015, seconds(1012)}, "Step 4 of 1015, about 17 min left"},
      {{10, 20, seconds(1049)}, "Step 11 of 20, about 17 min left"},        // 17 min 29 s: down
      {{10, 20, seconds(1050)}, "Step 11 of 20, about 18 min left"},        // 17 min 30 s: up
      {{5, 16, seconds(11)}, "Step 6 of 16, about 11 s left"},
      {{0, 3, seconds(59)}, "Step 1 of 3, about 59 s left"},
      {{0, 3, seconds(60)}, "Step 1 of 3, about 1 min 0 s left"},
      {{0, 3, seconds(599)}, "Step 1 of 3, about 9 min 59 s left"},
      {{0, 3, seconds(600)}, "Step 1 of 3, about 10 min left"},
      {{0, 3, seconds(3600 + 5 * 60 + 10)}, "Step 1 of 3, about 1 h 5 min left"},
      {{0, 3, seconds(-4)}, "Step 1 of 3, about 0 s left"},
      {{1015, 1015, seconds(0)}, "All 1015 steps done"},
  };
  // The streamed values tell which row failed, as the loop shares a single line number.
  for (const auto& c : cases) EXPECT_EQ(DescribeProgress(c.p), c.want) << c.p.done << " " << c.p.left.count();
}

}  // namespace
}  // namespace qckstart
