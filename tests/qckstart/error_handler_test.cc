/*
 * Drives an ErrorHandler against a ui::ScriptedScreen and checks both sides of a report: the entry
 * kept in failures() and what the screen was given. A report carries a status, a routine and a
 * line, while its step label comes from the EnterStep and LeaveStep around it. Reports alike in
 * all of these share one entry with a count, and a count that grew goes to the screen once the
 * outermost loop or the step ends. Whether stopping() turns true depends on BeginRun having come
 * first, then on the OnError mode or the screen's own answer.
 */
#include "qckstart/error_handler.h"

#include <gtest/gtest.h>

#include "ui/scripted.h"

namespace qckstart {
namespace {

// The location is taken inside the body, so it describes this function and not the caller. Common
// compilers put a full signature in it, which RoutineName has to cut down to the name.
std::string some_step_body() { return RoutineName(std::source_location::current()); }

namespace steps_like {
// Adds a namespace before the name and "::" inside the parameter list, so neither the first nor
// the last "::" of a full signature reliably marks where the name starts.
std::string vv1362(int, const std::string&) { return RoutineName(std::source_location::current()); }
}  // namespace steps_like

// The name itself holds parentheses: cutting at the first "(" would leave just "operator".
struct Widget {
  std::string operator()() { return RoutineName(std::source_location::current()); }
};

TEST(ErrorHandlerTest, NamesTheRoutineByItsBareName) {
  EXPECT_EQ(some_step_body(), "some_step_body");
  EXPECT_EQ(steps_like::vv1362(1, "x"), "vv1362");
  EXPECT_EQ(Widget{}(), "operator()");
}

TEST(ErrorHandlerTest, ShowsAndKeepsEveryFailureWithItsStep) {
  ui::ScriptedScreen screen;
  ErrorHandler h(&screen, OnError::kContinue);
  h.Report(platform::NotFound("company does not exist"), "Init", 40);
  h.EnterStep("1.05a");
  h.Report(platform::InUse("ap_items is in use"), "v105a", 3);
  h.LeaveStep();
  h.Report(platform::Status::OK(), "Upgrade", 9);  // a caller's fault, still not dropped
  ASSERT_EQ(h.failures().size(), 3u);
  EXPECT_EQ(screen.failures().size(), 3u);
  // Reported before EnterStep, so no step was current and the label stays empty.
  EXPECT_EQ(h.failures()[0].label, "");
  EXPECT_EQ(h.failures()[1].label, "1.05a");
  EXPECT_EQ(h.failures()[1].number, static_cast<int>(platform::ErrorCode::kInUse));
  // An OK status has no error number to keep, so the entry is filed under kInternal.
  EXPECT_EQ(h.failures()[2].number, static_cast<int>(platform::ErrorCode::kInternal));
  EXPECT_FALSE(h.stopping());
}

TEST(ErrorHandlerTest, StopsOnlyInsideTheRun) {
  ui::ScriptedScreen screen;
  ErrorHandler h(&screen, OnError::kStop);
  h.Report(platform::NotFound("company does not exist"), "Init", 40);
  EXPECT_FALSE(h.stopping());  // Init is not the run
  h.BeginRun();
  h.Report(platform::NotFound("no such column"), "v107", 5);
  EXPECT_TRUE(h.stopping());

  // A front-end may ask to stop under "continue" too.
  ui::ScriptedScreen asks;
  // Here the stop comes from the screen's answer to the failure, since the handler itself is set
  // to continue.
  asks.set_after_failure(ui::AfterFailure::kStop);
  ErrorHandler g(&asks, OnError::kContinue);
  g.BeginRun();
  g.Report(platform::NotFound("x"), "v107", 5);
  EXPECT_TRUE(g.stopping());
}

// The texts the handler gave the screen: "failure: ..." as it happened,
// "failure count: ..." when a count grew.
std::vector<std::string> FailureLog(const ui::ScriptedScreen& screen) {
  std::vector<std::string> out;
  for (const std::string& l : screen.log())
    if (l.starts_with("failure")) out.push_back(l);
  return out;
}

TEST(ErrorHandlerTest, TheSameFailureAtOnePlaceIsOneReportWithACount) {
  ui::ScriptedScreen screen;
  ErrorHandler h(&screen, OnError::kContinue);
  h.BeginRun();
  h.EnterStep("4.30");
  const platform::Status in_use = platform::InUse("ub_pay is in use");
  h.BeginLoop();
  for (int i = 0; i < 26214; ++i) h.Report(in_use, "v430", 215);
  // Each of these differs in one thing and stays apart.
  h.Report(in_use, "v430", 214);                              // line
  h.Report(platform::InUse("ub_off is in use"), "v430", 215);  // message
  h.Report(platform::NotFound("ub_pay is in use"), "v430", 215);  // number
  h.Report(in_use, "v436", 215);                              // routine
  h.Report(in_use, "v430", 214);
  h.EndLoop();
  h.LeaveStep();
  h.EnterStep("4.36");
  h.Report(in_use, "v430", 215);  // step
  h.Report(in_use, "v430", 215);
  h.Report(in_use, "v430", 215);
  h.LeaveStep();

  ASSERT_EQ(h.failures().size(), 6u);
  std::vector<std::string> described;
  for (const ui::Failure& f : h.failures()) described.push_back(ui::DescribeFailure(f));
  // Entries stand in the order they first occurred. A count of 1 adds no text; repeats inside a
  // loop read "for N records", those outside one "N times".
  EXPECT_EQ(described, (std::vector<std::string>{
                           "Error 2 in v430, line 215 (step 4.30): ub_pay is in use (for 26,214 records)",
                           "Error 2 in v430, line 214 (step 4.30): ub_pay is in use (for 2 records)",
                           "Error 2 in v430, line 215 (step 4.30): ub_off is in use",
                           "Error 1 in v430, line 215 (step 4.30): ub_pay is in use",
                           "Error 2 in v436, line 215 (step 4.30): ub_pay is in use",
                           "Error 2 in v430, line 215 (step 4.36): ub_pay is in use (3 times)",
                       }));
  // Each shown once as it happened; the counts once the loop or step was over.
  EXPECT_EQ(screen.failures().size(), 6u);
  const std::vector<std::string> log = FailureLog(screen);
  // Six first showings plus three grown counts (26,214, 2 and 3). The five failures of step 4.30
  // fill log[0] to log[4], so its two counts follow at log[5] and log[6], before step 4.36 begins.
  ASSERT_EQ(log.size(), 9u);
  EXPECT_EQ(log[5], "failure count: " + described[0]);
  EXPECT_EQ(log[6], "failure count: " + described[1]);
  EXPECT_EQ(log[7], "failure: Error 2 in v430, line 215 (step 4.36): ub_pay is in use");
  EXPECT_EQ(log[8], "failure count: " + described[5]);
  EXPECT_FALSE(h.stopping());
}

TEST(ErrorHandlerTest, CountsAreToldOnceTheOutermostLoopIsOverAndOnlyWhenTheyGrew) {
  ui::ScriptedScreen screen;
  ErrorHandler h(&screen, OnError::kContinue);
  h.EnterStep("vv13.62");
  h.BeginLoop();
  for (int outer = 0; outer < 3; ++outer) {
    h.BeginLoop();
    h.Report(platform::NotFound("no xacct"), "vv1362", 60);
    h.Report(platform::NotFound("no xacct"), "vv1362", 60);
    // Closes just the inner loop; the outer one is still open, so the count keeps growing to 3 x 2
    // = 6 untold.
    h.EndLoop();
  }
  EXPECT_EQ(FailureLog(screen).size(), 1u);  // nothing more inside the outer loop
  h.EndLoop();
  h.Settle();  // nothing grew since
  h.LeaveStep();
  EXPECT_EQ(FailureLog(screen),
            (std::vector<std::string>{"failure: Error 1 in vv1362, line 60 (step vv13.62): no xacct",
                                      "failure count: Error 1 in vv1362, line 60 (step vv13.62): no xacct "
                                      "(for 6 records)"}));
}

TEST(ErrorHandlerTest, InALoopTheRecordsNumberDoesNotTellFailuresApart) {
  ui::ScriptedScreen screen;
  ErrorHandler h(&screen, OnError::kContinue);
  auto locked = [](int r) {
    return platform::Status::Error(platform::ErrorCode::kLocked,
                                   "ub_pay.dbf: record " + std::to_string(r) + " is in use by another user");
  };
  // Outside a loop the whole message tells failures apart, so records 3 and 4 make two entries
  // although routine and line agree.
  h.Report(locked(3), "v430", 215);  // outside a loop: two failures
  h.Report(locked(4), "v430", 215);
  h.BeginLoop();
  h.Report(locked(3), "v430", 216);
  EXPECT_EQ(h.failures().back().message, "ub_pay.dbf: record 3 is in use by another user");  // alone: as it was
  for (int r = 4; r <= 9; ++r) h.Report(locked(r), "v430", 216);
  // Both numbers in the text are dropped before comparing, so records 12 and 13 match; "no record
  // 12" becomes "no record", not "no a record".
  h.Report(platform::NotFound("ub_pay.dbf: no record 12; the key of record 12 is missing"), "v430", 217);
  h.Report(platform::NotFound("ub_pay.dbf: no record 13; the key of record 13 is missing"), "v430", 217);
  // The 0 follows "number" rather than "record", and the 9 runs into a letter, so nothing is
  // dropped and the x and y texts remain two entries.
  h.Report(platform::NotFound("tag key: record number 0 (record 9x)"), "v430", 218);
  h.Report(platform::NotFound("tag key: record number 0 (record 9y)"), "v430", 218);
  h.EndLoop();
  ASSERT_EQ(h.failures().size(), 6u);
  EXPECT_EQ(h.failures()[0].message, "ub_pay.dbf: record 3 is in use by another user");
  EXPECT_EQ(h.failures()[2].message, "ub_pay.dbf: a record is in use by another user");
  EXPECT_EQ(h.failures()[2].count, 7u);
  EXPECT_EQ(h.failures()[3].message, "ub_pay.dbf: no record; the key of a record is missing");
  EXPECT_EQ(h.failures()[3].count, 2u);
  // Only a number standing alone is a record's.
  EXPECT_EQ(h.failures()[4].message, "tag key: record number 0 (record 9x)");
  EXPECT_EQ(h.failures()[4].count, 1u);
  // The box showed the first record as it was.
  EXPECT_EQ(screen.failures()[2].message, "ub_pay.dbf: record 3 is in use by another user");
}

TEST(ErrorHandlerTest, UnderStopTheFirstOfManyStops) {
  ui::ScriptedScreen screen;
  ErrorHandler h(&screen, OnError::kStop);
  h.BeginRun();
  h.EnterStep("4.30");
  h.BeginLoop();
  h.Report(platform::NotFound("no ub_account"), "v430", 214);
  EXPECT_TRUE(h.stopping());
  h.EndLoop();
  EXPECT_EQ(screen.failures().size(), 1u);
  EXPECT_EQ(h.failures().front().count, 1u);
}

}  // namespace
}  // namespace qckstart
