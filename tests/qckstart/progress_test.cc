// The progress of a run and its guess at the time to go: the pauses still
// to come, and the steps with work still to come at the average the steps
// with work took so far.
#include "qckstart/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace qckstart {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RunProgressTest, PausesToComePlusTheAverageStepWithWorkForEachOneToCome) {
  // Four steps, the second without work; pauses of a second.
  RunProgress p({true, false, true, true}, milliseconds(1000));
  const struct {
    milliseconds work;  // the step that ends took
    Progress want;      // after it
  } steps[] = {
      {milliseconds(10'000), {1, 4, seconds(3 + 2 * 10)}},
      {milliseconds(0), {2, 4, seconds(2 + 2 * 10)}},
      {milliseconds(20'000), {3, 4, seconds(1 + 1 * 15)}},
      {milliseconds(3'000), {4, 4, seconds(0)}},
  };
  // Nothing measured yet: the pauses alone.
  EXPECT_EQ(p.Now(), (Progress{0, 4, seconds(4)}));
  for (const auto& s : steps) {
    p.StepDone(s.work);
    EXPECT_EQ(p.Now(), s.want) << s.want.done;
  }
  p.StepDone(milliseconds(5));  // past the end: nothing to count
  EXPECT_EQ(p.Now(), (Progress{4, 4, seconds(0)}));
}

TEST(RunProgressTest, EdgesOfTheGuess) {
  // No steps at all.
  EXPECT_EQ(RunProgress({}, milliseconds(1000)).Now(), (Progress{0, 0, seconds(0)}));
  // No pauses (a front-end without them): the work alone, to the nearest second.
  RunProgress quick({true, true, true}, milliseconds(0));
  quick.StepDone(milliseconds(400));
  EXPECT_EQ(quick.Now(), (Progress{1, 3, seconds(1)}));  // 0.8 s
  quick.StepDone(milliseconds(0));
  EXPECT_EQ(quick.Now(), (Progress{2, 3, seconds(0)}));  // 0.2 s
  // Steps without work are never guessed to take longer than their pause,
  // however long the steps with work took.
  RunProgress bare({true, false, false}, milliseconds(1000));
  bare.StepDone(std::chrono::minutes(30));
  EXPECT_EQ(bare.Now(), (Progress{1, 3, seconds(2)}));
}

}  // namespace
}  // namespace qckstart
