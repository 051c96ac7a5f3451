// The launcher and the application shell: the settings it prepares and
// puts back, the menu, quitting, and goapp's lifetime.
#include "upgradeit/launcher.h"

#include <gtest/gtest.h>

#include "platform/mem_env.h"
#include "sample/sample_installation.h"
#include "ui/scripted.h"
#include "upgradeit/application.h"

namespace upgradeit {
namespace {

using ui::Control;
using Action = ui::ScriptedScreen::Action;

// Each test runs the real launcher over a sample installation in memory, with a scripted screen in
// the user's place. The script has to be set before RunLauncher, which plays it and returns once
// the window's loop has ended; what the run left behind is then read from rt_, screen_ and
// started_.
class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest() {
    EXPECT_TRUE(mem_.MakeDir("/ws").ok());
    sample_ = *sample::WriteSampleInstallation(&mem_, "/ws", {});
    // Built here and not in an initializer list, because the drive mappings are known only once
    // the sample has been written.
    rt_ = std::make_unique<Runtime>(&mem_, *store::DriveMap::FromMappings(sample_.drives), &screen_,
                                    qckstart::OnError::kContinue);
    // Nothing is really started: the path is noted, so a test can tell from started_ whether and
    // how often a run got as far as starting a program.
    rt_->start_program = [this](const std::string& p, const std::string&) {
      started_.push_back(p);
      return platform::Status::OK();
    };
  }

  platform::MemEnv mem_;
  sample::SampleInstallation sample_;
  ui::ScriptedScreen screen_;
  // Holds pointers to mem_ and screen_, so it is declared after them and destroyed before them.
  std::unique_ptr<Runtime> rt_;
  std::vector<std::string> started_;
};

// Every setting first gets a value the launcher will change, so that one put back can be told from
// one never touched.
TEST_F(LauncherTest, PutsBackWhatItSavedAndLeavesTheRest) {
  qckstart::Settings& s = rt_->settings;
  s.talk = true;
  s.search_path = "c:\\lib;c:\\kelmodules";
  s.class_libraries = {"reports"};
  int earlier_hook_runs = 0;
  // Two std::function objects can't be compared, so the hook is recognised by its effect: calling
  // it after the run must take the count from 0 to 1. A count of 2 would mean that the launcher
  // had called it too.
  s.shell_hook = [&] { ++earlier_hook_runs; };
  s.exclusive = true;
  rt_->session.set_exclusive_default(true);
  screen_.SetMenuBar({{{"File", 'F', true}}});

  // While the window is open: what the launcher prepared.
  bool looked = false;
  // The checks run inside the window's loop, as the first action of the script. Should that action
  // never run, none of them could fail, which is why looked is tested afterwards.
  screen_.set_script({Action::Call([&] {
                        looked = true;
                        EXPECT_FALSE(s.talk);
                        EXPECT_EQ(s.search_path, "");
                        // The launcher's library goes behind those already listed, and only that
                        // one is taken out again at the end.
                        EXPECT_EQ(s.class_libraries, (std::vector<std::string>{"reports", "upgradeit"}));
                        EXPECT_EQ(s.error_handler, &rt_->errors);
                        EXPECT_TRUE(s.shutdown_handler);
                        ASSERT_NE(rt_->goapp, nullptr);
                        EXPECT_EQ(rt_->goapp->caption(), "KEL Workstation Upgrade");
                        EXPECT_EQ(rt_->goapp->startup_menu(), "upgradeit");
                        EXPECT_EQ(rt_->goapp->startup_form(), "qckstart");
                        EXPECT_EQ(rt_->goapp->open_forms(), 1);
                        EXPECT_EQ(rt_->goapp->previous_icon, "");
                        // Not the same count as open_forms(), which is 1 at this moment.
                        EXPECT_EQ(rt_->goapp->form_count, 0);
                        EXPECT_EQ(screen_.caption(), "KEL Workstation Upgrade");
                        ASSERT_EQ(screen_.menu_bar().pads.size(), 1u);
                        EXPECT_EQ(screen_.menu_bar().pads[0].prompt, "Quit");
                        EXPECT_EQ(screen_.menu_bar().pads[0].access_key, 'Q');
                        EXPECT_FALSE(screen_.menu_bar().pads[0].show_key_label);
                        // The bar with File, saved while Quit is shown; the stack must be empty
                        // again after the run.
                        EXPECT_EQ(screen_.menu_stack().size(), 1u);
                      }),
                      Action::Press(Control::kExit)});
  RunLauncher(rt_.get());
  EXPECT_TRUE(looked);

  // Put back.
  EXPECT_TRUE(s.talk);
  EXPECT_EQ(s.search_path, "c:\\lib;c:\\kelmodules");
  EXPECT_EQ(s.class_libraries, std::vector<std::string>{"reports"});
  EXPECT_EQ(s.error_handler, nullptr);
  EXPECT_FALSE(s.shutdown_handler);
  ASSERT_TRUE(s.shell_hook);
  s.shell_hook();
  EXPECT_EQ(earlier_hook_runs, 1);
  EXPECT_TRUE(screen_.menu_stack().empty());
  ASSERT_EQ(screen_.menu_bar().pads.size(), 1u);
  EXPECT_EQ(screen_.menu_bar().pads[0].prompt, "File");
  EXPECT_EQ(rt_->goapp, nullptr);
  // Left as the launcher set them.
  EXPECT_EQ(s.working_folder, "\\kelmodules\\upgradeit\\");
  EXPECT_TRUE(s.four_digit_years);
  EXPECT_TRUE(s.caps_lock);
  // Both were set to true before the run, so false here shows that neither the setting nor the
  // session's default is put back.
  EXPECT_FALSE(s.exclusive);
  EXPECT_FALSE(rt_->session.exclusive_default());
  const std::vector<std::string>& log = screen_.log();
  EXPECT_NE(std::find(log.begin(), log.end(), "main window: 632x410 centred"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "caps lock: on"), log.end());
  // Exit wrote nothing and started nothing.
  EXPECT_TRUE(started_.empty());
  EXPECT_EQ(rt_->session.current(), nullptr);
}

// The opposite start: talk is already off and the library already listed. The launcher must
// neither add it twice nor remove it at the end.
TEST_F(LauncherTest, KeepsLibrariesAndTalkAsTheyWere) {
  qckstart::Settings& s = rt_->settings;
  s.talk = false;
  // With upgradeit in front, taking it out and appending it again would show as a changed order.
  s.class_libraries = {"upgradeit", "reports"};
  screen_.set_script({Action::Press(Control::kExit)});
  RunLauncher(rt_.get());
  EXPECT_FALSE(s.talk);
  EXPECT_EQ(s.class_libraries, (std::vector<std::string>{"upgradeit", "reports"}));
}

TEST_F(LauncherTest, TheDialogHasItsTextsAccessKeysAndCancelButton) {
  screen_.set_script({Action::Press(Control::kExit)});
  RunLauncher(rt_.get());
  const ui::DialogDesc& d = screen_.dialog();
  EXPECT_EQ(d.caption, "Upgrade Workstation Version");
  // An assertion that ends the test, since the labels are then read by index up to 4.
  ASSERT_EQ(d.labels.size(), 5u);
  EXPECT_EQ(d.labels[0].text, "Current Version:");
  EXPECT_EQ(d.labels[2].text, "Upgrade Version:");
  EXPECT_EQ(d.labels[4].text, "To upgrade to this version, press the Upgrade button.");
  ASSERT_EQ(d.buttons.size(), 2u);
  EXPECT_EQ(d.buttons[0].caption, "Upgrade");
  EXPECT_EQ(d.buttons[0].access_key, 'U');
  EXPECT_FALSE(d.buttons[0].cancel);
  EXPECT_EQ(d.buttons[1].caption, "Exit");
  EXPECT_EQ(d.buttons[1].access_key, 'x');
  EXPECT_TRUE(d.buttons[1].cancel);  // Esc presses Exit
}

TEST_F(LauncherTest, QuitWhileIdleGoesThroughShutDownToTheApplication) {
  screen_.set_script({Action::Quit()});
  RunLauncher(rt_.get());
  EXPECT_TRUE(rt_->quit);
  EXPECT_FALSE(screen_.loop_running());
  EXPECT_EQ(rt_->session.current(), nullptr);
  EXPECT_FALSE(screen_.dialog_open());
  EXPECT_TRUE(started_.empty());
}

TEST_F(LauncherTest, AQuitAfterGoappIsGoneCleansUpAndQuitsAtOnce) {
  screen_.set_script({Action::Press(Control::kExit)});
  RunLauncher(rt_.get());
  // Makes a table current, so that the null checked below is the work of ShutDown and not simply
  // the state the first run left.
  ASSERT_TRUE(rt_->session.Use(*rt_->ws.HostTable(rt_->ws.Local("data\\pass"))).ok());
  EXPECT_TRUE(ShutDown(rt_.get()));
  EXPECT_TRUE(rt_->quit);
  EXPECT_EQ(rt_->session.current(), nullptr);
}

TEST_F(LauncherTest, TheShellHookRunsCleanup) {
  // Exit is queued behind the hook. If the hook did not end the loop, the press would be played
  // and appear in the log.
  screen_.set_script({Action::Call([&] { rt_->settings.shell_hook(); }), Action::Press(Control::kExit)});
  RunLauncher(rt_.get());
  EXPECT_EQ(rt_->session.current(), nullptr);
  // Cleanup ended the loop: Exit was never pressed.
  const std::vector<std::string>& log = screen_.log();
  EXPECT_EQ(std::find(log.begin(), log.end(), "press Command2"), log.end());
}

TEST_F(LauncherTest, AQuitRequestDuringTheRunIsRefused) {
  // The run is one button press; a request to end arriving inside it
  // (here from a step's body) is turned down and the run goes on.
  bool answer = true;
  // The request comes from within a step, while Upgrade is still running. Since answer starts as
  // true, the test also fails if the step is never reached.
  ASSERT_TRUE(rt_->steps.Register("vv1456", [&](qckstart::StepOps&) { answer = ShutDown(rt_.get()); }).ok());
  screen_.set_script({Action::Call([&] {
    // Init could not offer Upgrade without the index: run it as the button would.
    ASSERT_NE(rt_->goapp, nullptr);
    rt_->goapp->form()->Upgrade();
  })});
  RunLauncher(rt_.get());
  EXPECT_FALSE(answer);
  // The refused request leaves no trace that could end the program later.
  EXPECT_FALSE(rt_->quit);
  // The upgrade went on to its end and started the main program once, which leaving by Exit does
  // not do.
  EXPECT_EQ(started_.size(), 1u);
}

}  // namespace
}  // namespace upgradeit
