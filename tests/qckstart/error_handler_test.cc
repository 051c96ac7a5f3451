#include "qckstart/error_handler.h"

#include <gtest/gtest.h>

#include "ui/scripted.h"

namespace qckstart {
namespace {

std::string some_step_body() { return RoutineName(std::source_location::current()); }

namespace steps_like {
std::string vv1362(int, const std::string&) { return RoutineName(std::source_location::current()); }
}  // namespace steps_like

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
  EXPECT_EQ(h.failures()[0].label, "");
  EXPECT_EQ(h.failures()[1].label, "1.05a");
  EXPECT_EQ(h.failures()[1].number, static_cast<int>(platform::ErrorCode::kInUse));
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
  asks.set_after_failure(ui::AfterFailure::kStop);
  ErrorHandler g(&asks, OnError::kContinue);
  g.BeginRun();
  g.Report(platform::NotFound("x"), "v107", 5);
  EXPECT_TRUE(g.stopping());
}

}  // namespace
}  // namespace qckstart
