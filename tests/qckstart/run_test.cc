// The upgrade run: which steps run for a stored label, the frame's
// messages and stamp, failures, stopping, and the copy and start of
// kel.exe.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qckstart/ladder.h"
#include "store/step_marker.h"
#include "testutil/fault_sweep.h"
#include "testutil/testutil.h"
#include "workbench.h"
#include "xbase/restructure.h"

namespace qckstart {
namespace {

using ui::Control;

// A body written the way src/steps/ writes them: a named function.
void v105a_sample(StepOps& s) {
  s.add_column(s.local("ap\\data\\ap_items"), "vendor", types::C(10));  // already there
  s.add_column(s.local("ap\\data\\ap_items"), "usetaxamt", types::N(10, 2));
}
constexpr int kFailingLine = __LINE__ - 3;

// Stored label -> the first step the run executes and how many run.
TEST(UpgradeRunTest, RunsEveryStepAboveTheStoredLabel) {
  struct Case {
    const char* stored;
    const char* first;  // "" when no step runs
    size_t steps;
  };
  const Case cases[] = {
      {"", "1.05", 1016},         {"1.05", "1.05a", 1015},    {"1.05a", "1.05b", 1014},
      {"1.10", "1.13a", 1009},    {"1.13", "1.13a", 1009},    {" 5.80 ", "9.00", 558},
      {"9.99", "9.99a", 458},     {"9.99a", "vv10.00", 457},  {"10.00", "2.00", 1016 - 9 - 68},
      {"vv14.55", "vv14.56", 1},  {"vv14.56", "", 0},         {"vv99.99", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("stored \"") + c.stored + "\"");
    sample::SampleOptions o;
    o.label = c.stored;
    Workbench b(o);
    b.Run();
    const std::vector<std::string> prepared = b.MessagesStartingWith("Preparing for Version ");
    ASSERT_EQ(prepared.size(), c.steps);
    EXPECT_EQ(b.window->report().steps_run, c.steps);
    if (c.steps > 0) {
      std::string first = c.first;
      if (first.rfind("vv", 0) == 0) first.erase(0, 2);  // messages show no "vv"
      EXPECT_EQ(prepared.front(), "Preparing for Version " + first);
    }
    EXPECT_EQ(b.PassVersion(), c.steps > 0 ? "vv14.56" : std::string(TrimBlanks(c.stored)));
    EXPECT_TRUE(b.errors.failures().empty()) << ui::DescribeFailure(b.errors.failures().front());
  }
}

TEST(UpgradeRunTest, ABareStepShowsItsMessagesAndRecordsItsLabel) {
  struct Case {
    size_t index;
    const char* shown;
    const char* recorded;
  };
  const Case cases[] = {{4, "1.07", "1.07"}, {7, "1.13a", "1.13a"}, {1015, "14.56", "vv14.56"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    Workbench b;
    b.OpenLikeInit();
    b.window->RunStep(Ladder::Get()[c.index]);
    const std::vector<std::string> want = {
        std::string("pause 1000ms: Preparing for Version ") + c.shown,
        std::string("message: Upgrading to Version ") + c.shown + ".  Please Wait.",
        "message: Loading Pass Database",
    };
    EXPECT_EQ(b.screen.log(), want);
    EXPECT_EQ(b.PassVersion(), c.recorded);
    // pass is left open, current, for the next comparison.
    ASSERT_NE(b.session->current(), nullptr);
    EXPECT_EQ(b.session->AliasOf(b.session->current_area()), "pass");
    EXPECT_EQ(b.session->current()->buffering(), xbase::Buffering::kOptimisticTable);
  }
  EXPECT_EQ(Ladder::Get()[7].step, "v113");
  // A step with work has its message drawn before the work begins: a
  // front-end may hold one that the next pause would replace at once.
  Workbench b;
  b.OpenLikeInit();
  ASSERT_TRUE(b.steps.Register(Ladder::Get()[4].step, [&](StepOps&) { b.screen.ShowNote("working"); }).ok());
  b.window->RunStep(Ladder::Get()[4]);
  const std::vector<std::string> want = {
      "pause 1000ms: Preparing for Version 1.07", "message: Upgrading to Version 1.07.  Please Wait.", "refresh",
      "note: working", "message: Loading Pass Database"};
  EXPECT_EQ(b.screen.log(), want);
}

// The screen is told the progress as each step begins (before its pause)
// and once at the end; the time to go is at least the pauses to come, and
// just those until a step with work has been measured.
TEST(UpgradeRunTest, TellsTheProgressAsEachStepBeginsAndAtTheEnd) {
  sample::SampleOptions o;
  o.label = "vv14.50";  // six steps: 14.51 .. 14.56
  Workbench b(o);
  ASSERT_TRUE(b.steps.Register("vv1453", [](StepOps&) {}).ok());
  ASSERT_TRUE(b.steps.Register("vv1455", [](StepOps&) {}).ok());
  b.Run();
  const std::vector<ui::Progress>& got = b.screen.progress();
  ASSERT_EQ(got.size(), 7u);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].done, i);
    EXPECT_EQ(got[i].total, 6u);
    const std::chrono::seconds pauses(6 - i);
    if (i <= 2) {
      EXPECT_EQ(got[i].left, pauses);  // 14.53 not measured yet
    } else {
      EXPECT_GE(got[i].left, pauses);
    }
  }
  EXPECT_EQ(got.back().left, std::chrono::seconds(0));
  const std::vector<std::string>& log = b.screen.log();
  for (const char* shown : {"14.51", "14.56"}) {
    auto pause = std::find(log.begin(), log.end(), std::string("pause 1000ms: Preparing for Version ") + shown);
    ASSERT_NE(pause, log.end());
    EXPECT_EQ(pause[-1].rfind("progress: Step ", 0), 0u) << pause[-1];
  }
  auto copying = std::find(log.begin(), log.end(), "message: Copying Executable File.  Please Wait.");
  ASSERT_NE(copying, log.end());
  EXPECT_EQ(copying[-1], "progress: All 6 steps done");
  // A workstation at the newest version runs no step and tells no progress.
  sample::SampleOptions newest;
  newest.label = "vv14.56";
  Workbench at_newest(newest);
  at_newest.Run();
  EXPECT_TRUE(at_newest.screen.progress().empty());
}

TEST(UpgradeRunTest, TheFrameClosesWhatABodyLeavesOpen) {
  Workbench b;
  ASSERT_TRUE(b.steps.Register("v106", [](StepOps& s) {
    s.use(s.local("ub\\data\\ub_pay"), Mode::kExclusive);
    s.use(s.local("ub\\data\\ub_off"), Mode::kExclusive, In::kFreeArea);
  }).ok());
  ASSERT_TRUE(b.steps.Register("v107", [](StepOps& s) { s.add_column(s.local("ub\\data\\ub_pay"), "pa_x", types::L); }).ok());
  b.Run();
  EXPECT_TRUE(b.errors.failures().empty()) << ui::DescribeFailure(b.errors.failures().front());
  EXPECT_EQ(b.window->report().steps_with_work, 2u);
  std::vector<std::string> fields = b.FieldNames(b.ws->Local("ub\\data\\ub_pay"));
  ASSERT_FALSE(fields.empty());
  EXPECT_EQ(fields.back(), "PA_X");
}

TEST(UpgradeRunTest, ABodyMayChangePassItself) {
  // 2.95's shape: the frame has closed pass, the body takes it exclusively,
  // and the frame opens it again to record the label.
  Workbench b;
  ASSERT_TRUE(b.steps.Register("v295", [](StepOps& s) { s.add_column(s.local("data\\pass"), "tax", types::L); }).ok());
  b.Run();
  EXPECT_TRUE(b.errors.failures().empty()) << ui::DescribeFailure(b.errors.failures().front());
  std::vector<std::string> fields = b.FieldNames(b.ws->Local("data\\pass"));
  ASSERT_FALSE(fields.empty());
  EXPECT_EQ(fields.back(), "TAX");
  EXPECT_EQ(b.PassVersion(), "vv14.56");
}

TEST(UpgradeRunTest, AFailedOperationIsReportedAndTheLabelStillRecorded) {
  Workbench b;
  ASSERT_TRUE(b.steps.Register("v105a", v105a_sample).ok());
  b.Run();
  ASSERT_EQ(b.errors.failures().size(), 1u);
  const ui::Failure& f = b.errors.failures()[0];
  EXPECT_EQ(f.number, static_cast<int>(platform::ErrorCode::kAlreadyExists));
  EXPECT_EQ(f.label, "1.05a");
  EXPECT_EQ(f.routine, "v105a_sample");  // the body, not the engine
  EXPECT_EQ(f.line, kFailingLine);
  EXPECT_NE(f.message.find("ap_items"), std::string::npos) << f.message;
  // The body went on, the step recorded its label, the run went to the end.
  std::vector<std::string> fields = b.FieldNames(b.ws->Local("ap\\data\\ap_items"));
  ASSERT_FALSE(fields.empty());
  EXPECT_EQ(fields.back(), "USETAXAMT");
  EXPECT_EQ(b.PassVersion(), "vv14.56");
  ASSERT_EQ(b.screen.run_ends().size(), 1u);
  EXPECT_EQ(b.screen.run_ends()[0].failures.size(), 1u);
  EXPECT_EQ(b.started.size(), 1u);
}

TEST(UpgradeRunTest, StopOnErrorLeavesTheFailedStepUnrecorded) {
  Workbench b({}, OnError::kStop);
  bool later_ran = false;
  ASSERT_TRUE(b.steps.Register("v107", [](StepOps& s) {
    s.add_column(s.local("ap\\data\\ap_items"), "assetno", types::C(10));
    s.drop_column(s.local("ap\\data\\ap_items"), "nosuch");  // fails: the run stops here
    s.add_column(s.local("ap\\data\\ap_items"), "fund", types::C(2));
  }).ok());
  ASSERT_TRUE(b.steps.Register("v110", [&](StepOps&) { later_ran = true; }).ok());
  b.Run();
  ASSERT_EQ(b.errors.failures().size(), 1u);
  EXPECT_EQ(b.PassVersion(), "1.06");  // 1.07 runs again next time
  EXPECT_FALSE(later_ran);
  // What came before the failure was done; what came after was not.
  std::vector<std::string> fields = b.FieldNames(b.ws->Local("ap\\data\\ap_items"));
  ASSERT_FALSE(fields.empty());
  EXPECT_EQ(fields.back(), "ASSETNO");
  EXPECT_TRUE(b.MessagesStartingWith("Copying Executable").empty());
  EXPECT_TRUE(b.started.empty());
  ASSERT_EQ(b.screen.run_ends().size(), 1u);
  EXPECT_TRUE(b.screen.run_ends()[0].stopped);
  EXPECT_EQ(b.screen.run_ends()[0].stopped_at, "1.07");
  EXPECT_FALSE(b.screen.loop_running());
}

// "No" in the failure box ends the run with the failed step unrecorded;
// the next opening of the window offers to go on, and that run does the
// step again and reaches the end.
TEST(UpgradeRunTest, AStopAtTheFailureBoxRunsTheStepAgainNextTime) {
  sample::SampleOptions o;
  o.label = "5.80";
  Workbench b(o);
  ASSERT_TRUE(b.steps.Register("v913", [](StepOps& s) {
    s.add_column(s.local("ub\\data\\ub_userset"), "us_later", types::L);
  }).ok());
  const std::string userset = b.sample.local_root + "/ub/data/ub_userset.dbf";
  std::string good;
  ASSERT_TRUE(b.mem().GetContents(userset, &good));
  b.mem().SetContents(userset, "not a table");
  b.screen.set_after_failure(ui::AfterFailure::kStop);
  b.window->Open();
  b.window->OnButton(Control::kUpgrade);
  ASSERT_EQ(b.screen.run_ends().size(), 1u);
  const ui::RunReport& stop = b.screen.run_ends()[0];
  ASSERT_TRUE(stop.stopped);
  const std::string left = b.PassVersion();
  EXPECT_EQ(left, "9.12");
  EXPECT_EQ(stop.stopped_at, "9.13");

  b.mem().SetContents(userset, good);
  xbase::Session session(b.env());
  ErrorHandler errors(&b.screen, OnError::kContinue);
  WindowContext c;
  c.session = &session;
  c.ws = b.ws.get();
  c.settings = &b.settings;
  c.screen = &b.screen;
  c.errors = &errors;
  c.steps = &b.steps;
  c.start_program = [](const std::string&, const std::string&) { return platform::Status::OK(); };
  UpgradeWindow again(std::move(c));
  again.Open();
  EXPECT_EQ(b.screen.label(Control::kOldversion), left);
  ASSERT_TRUE(again.upgrade_enabled());
  again.OnButton(Control::kUpgrade);
  EXPECT_TRUE(errors.failures().empty()) << ui::DescribeFailure(errors.failures().front());
  EXPECT_EQ(b.PassVersion(), "vv14.56");
  EXPECT_EQ(b.FieldNames(b.ws->Local("ub\\data\\ub_userset")).back(), "US_LATER");
  EXPECT_EQ(std::count(b.screen.messages().begin(), b.screen.messages().end(), "Preparing for Version 9.13"), 2);
}

TEST(UpgradeRunTest, CopiesAndStartsTheMainProgramOnEveryRun) {
  for (const char* label : {"vv14.56", "vv14.50"}) {
    SCOPED_TRACE(label);
    sample::SampleOptions o;
    o.label = label;
    Workbench b(o);
    b.Run();
    std::string exe;
    ASSERT_TRUE(b.mem().GetContents(b.sample.local_root + "/kel.exe", &exe));
    EXPECT_EQ(exe, sample::StandInProgram("new"));
    ASSERT_EQ(b.started.size(), 1u);
    EXPECT_EQ(b.started[0], b.sample.local_root + "/kel.exe in " + b.sample.local_root + "/upgradeit");
    const std::vector<std::string>& m = b.screen.messages();
    ASSERT_GE(m.size(), 2u);
    EXPECT_EQ(m[m.size() - 2], "Copying Executable File.  Please Wait.");
    EXPECT_EQ(m.back(), "Upgrades Complete.  Restarting Program.");
    EXPECT_TRUE(b.settings.overwrite_prompt);  // back on after the run
    EXPECT_EQ(b.session->current(), nullptr);
    EXPECT_EQ(b.window->state(), UpgradeWindow::State::kEnded);
    EXPECT_FALSE(b.screen.dialog_open());
  }
}

#ifndef _WIN32
TEST(UpgradeRunTest, TheStandInMainProgramIsCopiedAndStartedOnARealFileSystem) {
  testutil::TempDir dir;
  sample::SampleOptions o;
  o.label = "vv14.50";
  o.executable_stand_ins = true;
  Workbench b(o, OnError::kContinue, platform::Env::Default(), dir.path());
  b.start_for_real = true;
  b.Run();
  EXPECT_TRUE(b.errors.failures().empty()) << ui::DescribeFailure(b.errors.failures().front());
  // The program runs on its own; wait (boundedly) for its mark.
  const std::string mark = testutil::AwaitLine(b.sample.local_root + "/kel.started");
  EXPECT_EQ(mark.rfind("kel.exe (new) started in " + b.sample.local_root + "/upgradeit", 0), 0u) << mark;
}
#endif

TEST(UpgradeRunTest, NoStartCopiesButLeavesTheMainProgramUnstarted) {
  sample::SampleOptions o;
  o.label = "vv14.56";
  Workbench b(o);
  b.OpenLikeInit();
  WindowContext c;
  c.session = b.session.get();
  c.ws = b.ws.get();
  c.settings = &b.settings;
  c.screen = &b.screen;
  c.errors = &b.errors;
  c.steps = &b.steps;
  c.start_program = [&](const std::string& p, const std::string&) {
    b.started.push_back(p);
    return platform::Status::OK();
  };
  c.start_main_program = false;
  UpgradeWindow w(std::move(c));
  w.Upgrade();
  EXPECT_TRUE(b.started.empty());
  EXPECT_EQ(b.screen.log().back(), "note: kel.exe is not started (--no-start).");
  std::string exe;
  ASSERT_TRUE(b.mem().GetContents(b.sample.local_root + "/kel.exe", &exe));
  EXPECT_EQ(exe, sample::StandInProgram("new"));
}

TEST(UpgradeRunTest, AMissingPayloadProgramFailsAndTheOldOneStarts) {
  Workbench b;
  ASSERT_TRUE(b.mem().RemoveFile(b.sample.shared_root + "/upgradeit/newexe/kel.exe").ok());
  b.Run();
  ASSERT_EQ(b.errors.failures().size(), 1u);
  EXPECT_EQ(b.errors.failures()[0].number, static_cast<int>(platform::ErrorCode::kNotFound));
  std::string exe;
  ASSERT_TRUE(b.mem().GetContents(b.sample.local_root + "/kel.exe", &exe));
  EXPECT_EQ(exe, sample::StandInProgram("old"));
  EXPECT_EQ(b.started.size(), 1u);
}

TEST(UpgradeRunTest, TheOverwritePromptIsOffWhileStepsRun) {
  Workbench b;
  std::vector<bool> seen;
  ASSERT_TRUE(b.steps.Register("vv1456", [&](StepOps&) { seen.push_back(b.settings.overwrite_prompt); }).ok());
  b.Run();
  EXPECT_EQ(seen, std::vector<bool>{false});
  EXPECT_TRUE(b.settings.overwrite_prompt);
}

TEST(UpgradeRunTest, ALabelThatCannotBeRecordedIsAFailureAndEndsTheWalk) {
  // Another program holds pass exclusively from step 1.07 on: the stamp
  // cannot open it, and without a readable label the run goes no further.
  Workbench b;
  xbase::Session other(b.env());
  ASSERT_TRUE(b.steps.Register("v107", [&](StepOps&) {
    xbase::UseOptions o;
    o.mode = xbase::UseOptions::Mode::kExclusive;
    ASSERT_TRUE(other.Use(*b.ws->HostTable(b.ws->Local("data\\pass")), o).ok());
  }).ok());
  b.Run();
  ASSERT_EQ(b.errors.failures().size(), 2u);
  EXPECT_EQ(b.errors.failures()[0].number, static_cast<int>(platform::ErrorCode::kInUse));
  EXPECT_EQ(b.errors.failures()[0].label, "1.07");
  EXPECT_EQ(b.errors.failures()[1].routine, "Upgrade");
  EXPECT_EQ(b.MessagesStartingWith("Preparing for Version ").size(), 4u);  // 1.05a .. 1.07
  ASSERT_TRUE(other.CloseAll().ok());
  EXPECT_EQ(b.PassVersion(), "1.06");
}

TEST(UpgradeRunTest, ALabelTooLongForPassIsRefusedNotCut) {
  Workbench b;
  b.OpenLikeInit();
  // A pass.version of five characters cannot hold "vv10.00".
  ASSERT_TRUE(b.session->CloseAll().ok());
  auto host = *b.ws->HostTable(b.ws->Local("data\\pass"));
  xbase::UseOptions ex;
  ex.mode = xbase::UseOptions::Mode::kExclusive;
  ASSERT_TRUE(b.session->Use(host, ex).ok());
  ASSERT_TRUE(xbase::AlterTable(b.session->Slot(1), {xbase::ColumnChange::Alter(
                                                        "version", xbase::MakeField("version", 'C', 5, 0))})
                  .ok());
  ASSERT_TRUE(b.session->CloseAll().ok());
  b.OpenLikeInit();
  b.window->RunStep(Ladder::Get()[559]);  // vv10.00
  ASSERT_EQ(b.errors.failures().size(), 1u);
  EXPECT_EQ(b.errors.failures()[0].number, static_cast<int>(platform::ErrorCode::kLimit));
  EXPECT_EQ(b.PassVersion(), "1.05");
}

TEST(UpgradeRunTest, TheRunMarksTheStepItIsInUntilItsLabelIsRecorded) {
  Workbench b;
  platform::Result<std::optional<store::StepMarker>> during = std::optional<store::StepMarker>();
  ASSERT_TRUE(b.steps.Register("v107", [&](StepOps&) {
    b.mem().Crash();  // the marker is on disk, not only written
    during = store::ReadStepMarker(*b.ws);
  }).ok());
  b.Run();
  EXPECT_TRUE(b.errors.failures().empty()) << ui::DescribeFailure(b.errors.failures().front());
  ASSERT_TRUE(during.ok()) << during.status().ToString();
  EXPECT_EQ(*during, (store::StepMarker{"1.07", "1.06"}));
  EXPECT_EQ(*store::ReadStepMarker(*b.ws), std::nullopt);
}

// Steps without work record their labels without waiting for the disk;
// a power cut anywhere in the run, then the next run, still ends as a run
// nobody cut: the step with work is a repeat whenever its change took.
TEST(UpgradeRunTest, LabelsOfStepsWithoutWorkReachTheDiskBeforeAStepOrTheEndReliesOnThem) {
  const Ladder& ladder = Ladder::Get();
  const size_t n = ladder.size();
  const Rung& work = ladder[n - 5];
  const std::string pass_path = "/ws/c/kelmodules/data/pass.dbf";
  auto body = [](StepOps& s) { s.add_column(s.local("ap\\data\\ap_items"), "zz_lazy", types::N(10, 2)); };
  std::unique_ptr<testutil::FaultMem> rig;
  std::unique_ptr<Workbench> b;
  long pass_syncs = 0;
  testutil::FaultSweep{
      .build =
          [&](testutil::FaultDisk* made) {
            b.reset();
            rig = std::make_unique<testutil::FaultMem>();
            ASSERT_TRUE(rig->mem.MakeDir("/ws").ok());
            sample::SampleOptions o;
            o.label = ladder[n - 9].label;
            b = std::make_unique<Workbench>(o, OnError::kContinue, &rig->fault);
            ASSERT_TRUE(b->steps.Register(work.step, body).ok());
            rig->fault.set_observer([&](const std::string& what) { pass_syncs += what == "flush " + pass_path; });
            pass_syncs = 0;
            *made = rig->disk();
          },
      .act = [&] { b->Run(); },
      .wind_down = [&] { b->Restart(); },
      .check =
          [&](const testutil::FaultPoint&) {
            b->Run();
            EXPECT_TRUE(b->errors.failures().empty()) << ui::DescribeFailure(b->errors.failures().front());
            EXPECT_EQ(b->PassVersion(), ladder[n - 1].label);
            const std::vector<std::string> fields = b->FieldNames(b->ws->Local("ap\\data\\ap_items"));
            EXPECT_EQ(std::count(fields.begin(), fields.end(), "ZZ_LAZY"), 1);
          },
      .clean =
          [&](long) {
            EXPECT_TRUE(b->errors.failures().empty()) << ui::DescribeFailure(b->errors.failures().front());
            EXPECT_EQ(b->PassVersion(), ladder[n - 1].label);
            EXPECT_EQ(*store::ReadStepMarker(*b->ws), std::nullopt);
            // Eight labels: pass synced as the run takes it from Init, before
            // the step's marker, with its label and at the end; not for each.
            EXPECT_EQ(pass_syncs, 4);
          },
  }.Run({testutil::Cut::kPowerCut});
}

// Only a marker of this very step, left while pass held the label it holds
// now, makes the step a repeat, in which a change already made is done.
TEST(UpgradeRunTest, OnlyTheMarkerOfThisStepFromTheStoredLabelMakesARepeat) {
  struct Case {
    const char* marker;  // nullptr: none
    bool repeat;
  };
  const Case cases[] = {
      {nullptr, false},
      {"1.05a\n1.05\n", true},
      {"1.05a\n1.04\n", false},  // pass was set to another label since
      {"1.05b\n1.05\n", false},  // another step
      {"1.05a", false},           // no marker at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker != nullptr ? c.marker : "no marker");
    Workbench b;
    if (c.marker != nullptr) b.mem().SetContents(*b.ws->HostPath(b.ws->Local(store::kStepMarker)), c.marker);
    ASSERT_TRUE(b.steps.Register("v105a", v105a_sample).ok());
    b.OpenLikeInit();
    b.window->RunStep(Ladder::Get()[1]);
    EXPECT_EQ(b.errors.failures().size(), c.repeat ? 0u : 1u);
    EXPECT_EQ(b.window->report().already_done, c.repeat ? 1u : 0u);
    EXPECT_EQ(b.screen.log().end() != std::find(b.screen.log().begin(), b.screen.log().end(),
                                                 "message: Already done in v105a_sample, line " +
                                                     std::to_string(kFailingLine) +
                                                     " (step 1.05a): add column VENDOR on "
                                                     "c:\\kelmodules\\ap\\data\\ap_items"),
              c.repeat);
    EXPECT_EQ(b.PassVersion(), "1.05a");
    EXPECT_EQ(*store::ReadStepMarker(*b.ws), std::nullopt);
  }
}

// A step that stopped at a failure runs again next time as a repeat: what
// it had done is done, the failure that stopped it fails again.
TEST(UpgradeRunTest, AStepStoppedAtAFailureIsARepeatNextTime) {
  Workbench b({}, OnError::kStop);
  ASSERT_TRUE(b.steps.Register("v107", [](StepOps& s) {
    s.add_column(s.local("ap\\data\\ap_items"), "assetno", types::C(10));
    s.copy_file(s.local("nosuch.exe"), s.local("kel.exe"));  // fails: the run stops here
  }).ok());
  b.Run();
  ASSERT_EQ(b.errors.failures().size(), 1u);
  EXPECT_EQ(b.PassVersion(), "1.06");
  EXPECT_EQ(*store::ReadStepMarker(*b.ws), (store::StepMarker{"1.07", "1.06"}));

  b.errors = ErrorHandler(&b.screen, OnError::kContinue);  // the next run
  b.Run();
  ASSERT_EQ(b.errors.failures().size(), 1u);
  EXPECT_EQ(b.errors.failures()[0].number, static_cast<int>(platform::ErrorCode::kNotFound));
  EXPECT_EQ(b.window->report().already_done, 1u);
  EXPECT_EQ(b.PassVersion(), "vv14.56");
  ASSERT_EQ(b.screen.run_ends().size(), 2u);
  EXPECT_EQ(b.screen.run_ends()[1].already_done, 1u);
}

TEST(UpgradeWindowTest, ButtonsDoNothingWhileDisabledOrNotIdle) {
  Workbench b;
  b.OpenLikeInit();
  b.window->Upgrade();
  const size_t steps = b.window->report().steps_run;
  b.window->OnButton(Control::kUpgrade);  // the window has ended
  b.window->OnButton(Control::kExit);
  EXPECT_EQ(b.window->report().steps_run, steps);
  EXPECT_EQ(b.started.size(), 1u);
}

}  // namespace
}  // namespace qckstart
