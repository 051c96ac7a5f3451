// The batch front-end: one line per message and failure, no pauses, and
// an event loop that presses Upgrade only when it may.
#include "ui/batch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testutil/testutil.h"

namespace ui {
namespace {

// A file in a scratch folder: tmpfile() on Windows makes its file in the
// root of the drive, which a plain user may not write.
class Output {
 public:
  Output() : path_(dir_.File("out.txt")), f_(std::fopen(path_.c_str(), "w+b")) {
    if (f_ == nullptr) ADD_FAILURE() << "cannot open " << dir_.File("out.txt");
  }
  ~Output() {
    if (f_ != nullptr) std::fclose(f_);
  }
  std::FILE* file() { return f_; }
  std::string Text() {
    std::fflush(f_);
    std::rewind(f_);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0) out.append(buf, n);
    return out;
  }
  // What a reader of the file sees now, without a flush of ours.
  std::string OnDisk() const { return testutil::ReadFile(path_); }
  const std::string& File() const { return path_; }

 private:
  testutil::TempDir dir_;
  std::string path_;
  std::FILE* f_;
};

// Presses end the loop as the window's handlers do.
class Target : public EventTarget {
 public:
  explicit Target(Screen* s) : s_(s) {}
  void OnButton(Control b) override {
    pressed.push_back(b);
    s_->EndEventLoop();
  }
  void OnQuit() override { ++quits; }
  std::vector<Control> pressed;
  int quits = 0;

 private:
  Screen* s_;
};

DialogDesc Dialog(bool upgrade_enabled) {
  DialogDesc d;
  d.labels = {{Control::kCurrentVersionCaption, "Current Version:"}, {Control::kOldversion, ""},
              {Control::kUpgradeVersionCaption, "Upgrade Version:"}, {Control::kNewversion, ""}};
  d.buttons = {{Control::kUpgrade, "Upgrade", 'U', upgrade_enabled, false},
               {Control::kExit, "Exit", 'x', true, true}};
  return d;
}

TEST(BatchScreenTest, PrintsEveryMessageAndFailureOnItsOwnLine) {
  Output out;
  {
    BatchScreen s(out.file());
    EXPECT_EQ(s.ShowMessagePaused("Preparing for Version 1.05a", std::chrono::milliseconds(1000)),
              PauseEnd::kTimeout);
    s.ShowMessage("Upgrading to Version 1.05a.  Please Wait.");
    s.ClearMessage();
    Failure f{2, "table ap_items is in use by another program", "v105a", 12, "1.05a"};
    EXPECT_EQ(s.ShowFailure(f), AfterFailure::kGoOn);
    RunReport r;
    r.steps_run = 3;
    r.steps_with_work = 1;
    r.failures = {f};
    s.ShowRunEnd(r);
  }
  EXPECT_EQ(out.Text(),
            "Preparing for Version 1.05a\n"
            "Upgrading to Version 1.05a.  Please Wait.\n"
            "Error 2 in v105a, line 12 (step 1.05a): table ap_items is in use by another program\n"
            "Steps run: 3 (with work of their own: 1)\n"
            "Failed operations: 1\n"
            "  Error 2 in v105a, line 12 (step 1.05a): table ap_items is in use by another program\n");
}

// Whoever follows the output (or finds it after a kill) has every line
// as soon as it happens, whole, however long.
TEST(BatchScreenTest, EachLineIsOutWholeTheMomentItHappens) {
  Output out;
  BatchScreen s(out.file());
  const std::string long_text(9000, 'x');  // more than a buffer of stdio holds
  const Failure f{2, "table ap_items is in use by another program", "v105a", 12, "1.05a"};
  RunReport r;
  r.steps_run = 3;
  const std::vector<std::pair<std::function<void()>, std::string>> shown = {
      {[&] { s.ShowMessagePaused("Preparing for Version 1.05a", std::chrono::milliseconds(1000)); },
       "Preparing for Version 1.05a\n"},
      {[&] { s.ShowMessage("Upgrading to Version 1.05a.  Please Wait."); },
       "Upgrading to Version 1.05a.  Please Wait.\n"},
      {[&] { s.ShowNote(long_text); }, long_text + "\n"},
      {[&] { s.ShowFailure(f); },
       "Error 2 in v105a, line 12 (step 1.05a): table ap_items is in use by another program\n"},
      {[&] { s.ShowRunEnd(r); }, "Steps run: 3 (with work of their own: 0)\nFailed operations: 0\n"},
  };
  std::string want;
  for (const auto& [show, text] : shown) {
    show();
    want += text;
    EXPECT_EQ(out.OnDisk(), want);
  }
}

// A step may send a message per record: after the first, such messages go
// out together at most about 20 times a second, none lost, none out of
// order, and anything else shows them first.
TEST(BatchScreenTest, AStreamOfMessagesGoesOutInBatchesWithNothingLost) {
  Output out;
  auto now = std::chrono::steady_clock::time_point{};
  std::string want;
  {
    BatchScreen s(out.file());
    s.set_clock([&] { return now; });
    auto msg = [&](int n) {
      const std::string text = "Record " + std::to_string(n);
      s.ShowMessage(text);
      want += text + "\n";
    };
    msg(1);
    EXPECT_EQ(out.OnDisk(), want) << "the first of a stream shows at once";
    const std::string shown = want;
    for (int n = 2; n <= 50; ++n) msg(n);
    EXPECT_EQ(out.OnDisk(), shown) << "the rest wait";
    now += DrawThrottle::kInterval;
    msg(51);
    EXPECT_EQ(out.OnDisk(), want) << "the interval over, the next takes all held with it";
    msg(52);
    msg(53);
    s.ShowMessagePaused("Preparing for Version 1.05b", std::chrono::milliseconds(1000));
    want += "Preparing for Version 1.05b\n";
    EXPECT_EQ(out.OnDisk(), want) << "a pause shows what was held, then itself";
    msg(54);
    EXPECT_EQ(out.OnDisk(), want) << "after another line, a message shows at once";
    for (int n = 55; n < 10055; ++n) msg(n);  // far more than a batch holds
    const std::string part = out.OnDisk();
    EXPECT_GT(part.size(), 64u << 10);
    EXPECT_EQ(part, want.substr(0, part.size()));
    EXPECT_EQ(part.back(), '\n') << "only whole lines go out";
    msg(10055);
    EXPECT_LT(out.OnDisk().size(), want.size()) << "the end of the stream is still held";
  }
  EXPECT_EQ(out.OnDisk(), want) << "the screen's end writes what it held";
}

// Output that refuses lines (a full disk, a reader gone) loses them, and
// only them: they are counted with the system's reason, and what follows
// is tried again.
TEST(BatchScreenTest, LinesThatCannotBeWrittenAreCountedWithTheReason) {
  Output works;
  testutil::WriteFile(works.File(), "");
  std::FILE* refusing = std::fopen(works.File().c_str(), "rb");  // takes no writes
  ASSERT_NE(refusing, nullptr);
  for (std::FILE* f : {works.file(), refusing}) {
    BatchScreen s(f);
    s.ShowMessagePaused("Preparing for Version 1.05a", std::chrono::milliseconds(1000));
    for (int n = 1; n <= 3; ++n) s.ShowMessage("Record " + std::to_string(n));  // held, then lost together
    s.Flush();
    s.ShowNote("Upgrades Complete.");
    const bool refused = f == refusing;
    EXPECT_EQ(s.lost_lines(), refused ? 5u : 0u);
    EXPECT_EQ(s.lost_why().empty(), !refused) << s.lost_why();
  }
  std::fclose(refusing);
  EXPECT_EQ(works.Text(), "Preparing for Version 1.05a\nRecord 1\nRecord 2\nRecord 3\nUpgrades Complete.\n");
}

TEST(BatchScreenTest, AFailureThatCameAgainHasALineWithItsCount) {
  Output out;
  {
    BatchScreen s(out.file());
    Failure f{11, "seek: no table is open under the alias ub_account", "v430", 214, "4.30"};
    EXPECT_EQ(s.ShowFailure(f), AfterFailure::kGoOn);
    f.count = 5145;
    f.per_record = true;
    s.ShowFailureCount(f);
    RunReport r;
    r.steps_run = 1;
    r.failures = {f};
    s.ShowRunEnd(r);
  }
  EXPECT_EQ(out.Text(),
            "Error 11 in v430, line 214 (step 4.30): seek: no table is open under the alias ub_account\n"
            "Error 11 in v430, line 214 (step 4.30): seek: no table is open under the alias ub_account "
            "(for 5,145 records)\n"
            "Steps run: 1 (with work of their own: 0)\n"
            "Failed operations: 5,145\n"
            "  Error 11 in v430, line 214 (step 4.30): seek: no table is open under the alias ub_account "
            "(for 5,145 records)\n");
}

// Each step's first line carries its place in the run; the run's end line,
// the time since Upgrade was pressed.
TEST(BatchScreenTest, StepLinesCarryTheirPlaceAndTheEndLineTheTimeTaken) {
  const struct {
    std::chrono::milliseconds took;
    const char* end;
  } cases[] = {{std::chrono::milliseconds(3420), "Steps run: 2 (with work of their own: 1) in 3.4 s"},
               {std::chrono::milliseconds(59'940), "Steps run: 2 (with work of their own: 1) in 59.9 s"},
               {std::chrono::milliseconds(59'960), "Steps run: 2 (with work of their own: 1) in 1 min 0 s"},
               {std::chrono::seconds(17 * 60 + 2), "Steps run: 2 (with work of their own: 1) in 17 min 2 s"},
               {std::chrono::seconds(3600 + 12), "Steps run: 2 (with work of their own: 1) in 1 h 0 min 12 s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    Output out;
    BatchScreen s(out.file());
    auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    s.set_clock([&] { return now; });
    s.OpenDialog(Dialog(true));
    struct Run : EventTarget {
      BatchScreen* s;
      std::chrono::steady_clock::time_point* now;
      std::chrono::steady_clock::duration took;
      void OnButton(Control b) override {
        if (b != Control::kUpgrade) return;
        s->ShowProgress({0, 2, std::chrono::seconds(2)});
        s->ShowMessagePaused("Preparing for Version 14.55", std::chrono::milliseconds(1000));
        s->ShowMessage("Upgrading to Version 14.55.  Please Wait.");
        s->ShowProgress({1, 2, std::chrono::seconds(1)});
        s->ShowMessagePaused("Preparing for Version 14.56", std::chrono::milliseconds(1000));
        s->ShowProgress({2, 2, std::chrono::seconds(0)});
        s->ShowMessage("Upgrades Complete.  Restarting Program.");
        *now += took;
        RunReport r;
        r.steps_run = 2;
        r.steps_with_work = 1;
        s->EndEventLoop();
        s->ShowRunEnd(r);
      }
      void OnQuit() override {}
    } run;
    run.s = &s;
    run.now = &now;
    run.took = c.took;
    s.RunEventLoop(run);
    const std::string text = out.Text();
    EXPECT_NE(text.find("Preparing for Version 14.55 [1/2]\n"
                        "Upgrading to Version 14.55.  Please Wait.\n"
                        "Preparing for Version 14.56 [2/2]\n"
                        "Upgrades Complete.  Restarting Program.\n" +
                        std::string(c.end) + "\nFailed operations: 0\n"),
              std::string::npos)
        << text;
  }
}

TEST(BatchScreenTest, PressesUpgradeOnlyWhenOfferedAndNothingFailedBefore) {
  struct Case {
    bool enabled;
    bool failure_before;
    Control pressed;
    bool pressed_upgrade;
  };
  const Case cases[] = {{true, false, Control::kUpgrade, true},
                        {false, false, Control::kExit, false},
                        {true, true, Control::kExit, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.enabled) + std::to_string(c.failure_before));
    Output out;
    BatchScreen s(out.file());
    s.OpenDialog(Dialog(true));
    s.SetLabel(Control::kOldversion, "1.05");
    s.SetLabel(Control::kNewversion, "vv14.56");
    if (!c.enabled) s.EnableButton(Control::kUpgrade, false);
    if (c.failure_before) s.ShowFailure({1, "company does not exist", "Init", 30, ""});
    Target t(&s);
    s.RunEventLoop(t);
    EXPECT_EQ(t.pressed, std::vector<Control>{c.pressed});
    EXPECT_EQ(s.pressed_upgrade(), c.pressed_upgrade);
    const std::string text = out.Text();
    EXPECT_NE(text.find("Current Version: 1.05\nUpgrade Version: vv14.56\n"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace ui
