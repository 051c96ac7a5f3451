// The terminal front-end against a terminal of the test's own: what it
// draws, which keys reach the logic and when, and that the terminal is
// left as found.
#include "ui/terminal.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qckstart/dialog.h"

namespace ui {
namespace {

// The upgrade dialog as Init leaves it at 1.05 with vv14.56 offered.
DialogDesc Offering(bool upgrade_enabled = true) {
  return qckstart::UpgradeDialog("1.05", "vv14.56", upgrade_enabled);
}

// The menu bar of the application shell: one pad, Quit (ALT+Q).
MenuBar QuitMenu() {
  MenuBar m;
  m.pads.push_back({"Quit", 'Q', false});
  return m;
}

int FindRow(const Canvas& c, const std::string& text) {
  for (int r = 0; r < c.rows(); ++r)
    if (c.Row(r).find(text) != std::string::npos) return r;
  return -1;
}

int FindCol(const Canvas& c, int row, const std::string& text) {
  const std::string s = c.Row(row);
  size_t at = s.find(text);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

TEST(DrawTerminalTest, TheDialogWithItsTextsAndButtonStates) {
  const DialogDesc d = Offering();
  const MenuBar menu = QuitMenu();
  TerminalView v;
  v.caption = "KEL Workstation Upgrade";
  v.menu = &menu;
  v.dialog = &d;
  v.focus = 0;
  const Canvas c = DrawTerminal(v, 80, 24);
  EXPECT_NE(c.Row(0).find("KEL Workstation Upgrade"), std::string::npos);
  EXPECT_TRUE(c.AttrAt(0, 0) & kReverse);
  const int pad = FindCol(c, 1, "Quit");
  ASSERT_GE(pad, 0);
  EXPECT_TRUE(c.AttrAt(1, pad) & kUnderline);  // Q

  const int title = FindRow(c, "Upgrade Workstation Version");
  const int old_row = FindRow(c, "Current Version:  1.05");
  const int new_row = FindRow(c, "Upgrade Version:  vv14.56");
  const int sentence = FindRow(c, "To upgrade to this version, press the Upgrade button.");
  const int buttons = FindRow(c, "[ Upgrade ]   [ Exit ]");
  ASSERT_GT(title, 1);
  EXPECT_LT(title, old_row);
  EXPECT_EQ(new_row, old_row + 1);
  EXPECT_LT(new_row, sentence);
  EXPECT_LT(sentence, buttons);
  // The versions stand out; the access keys are marked; the focus shows.
  EXPECT_TRUE(c.AttrAt(old_row, FindCol(c, old_row, "1.05")) & kBold);
  const int upgrade = FindCol(c, buttons, "Upgrade");
  const int exit = FindCol(c, buttons, "Exit");
  EXPECT_TRUE(c.AttrAt(buttons, upgrade) & kUnderline);
  EXPECT_FALSE(c.AttrAt(buttons, upgrade + 1) & kUnderline);
  EXPECT_TRUE(c.AttrAt(buttons, exit + 1) & kUnderline);  // x
  EXPECT_TRUE(c.AttrAt(buttons, upgrade) & kReverse);
  EXPECT_FALSE(c.AttrAt(buttons, exit) & kReverse);

  // Disabled buttons lose their brackets and marks.
  DialogDesc running = Offering(false);
  running.buttons[1].enabled = false;
  v.dialog = &running;
  v.focus = -1;
  v.message = "Preparing for Version 1.05a";
  const Canvas r = DrawTerminal(v, 80, 24);
  const int row = FindRow(r, "Upgrade       Exit");
  ASSERT_GE(row, 0);
  EXPECT_EQ(r.Row(row).find('['), std::string::npos);
  EXPECT_TRUE(r.AttrAt(row, FindCol(r, row, "Upgrade")) & kDim);
  EXPECT_FALSE(r.AttrAt(row, FindCol(r, row, "Upgrade")) & kUnderline);
  // The message window: in front, at the top right.
  const int m = FindCol(r, 2, " Preparing for Version 1.05a");
  ASSERT_GE(m, 0);
  EXPECT_GT(m, 40);
  EXPECT_TRUE(r.AttrAt(2, m) & kReverse);
}

TEST(DrawTerminalTest, TheRunsProgressIsALineUnderTheDialog) {
  DialogDesc d = Offering(false);  // as in a run: both buttons off
  d.buttons[1].enabled = false;
  const Progress p{5, 24, std::chrono::seconds(20)};
  TerminalView v;
  v.dialog = &d;
  v.progress = &p;
  const Canvas c = DrawTerminal(v, 80, 24);
  const int line = FindRow(c, "[####----------------]  Step 6 of 24, about 20 s left");
  ASSERT_GE(line, 0);
  const int bottom = FindRow(c, "Upgrade       Exit") + 2;  // the blank row, then the frame
  EXPECT_EQ(c.Row(bottom).find("+--"), c.Row(bottom - 1).find('|'));
  EXPECT_EQ(line, bottom + 1);
  EXPECT_EQ(ProgressLine({0, 3, std::chrono::seconds(3)}), "[--------------------]  Step 1 of 3, about 3 s left");
  EXPECT_EQ(ProgressLine({3, 3, std::chrono::seconds(0)}), "[####################]  All 3 steps done");
  // No dialog, no progress.
  v.dialog = nullptr;
  EXPECT_LT(FindRow(DrawTerminal(v, 80, 24), "Step 6 of 24"), 0);
}

TEST(DrawTerminalTest, AFrameOverTheOneShownWritesOnlyTheRowsThatDiffer) {
  Canvas shown(20, 4), next(20, 4);
  shown.Put(1, 0, "same");
  next.Put(1, 0, "same");
  next.Put(2, 3, "new", kReverse);
  const std::string bytes = next.Encode(&shown);
  EXPECT_NE(bytes.find("\x1b[3;1H"), std::string::npos);
  for (const char* row : {"\x1b[1;1H", "\x1b[2;1H", "\x1b[4;1H"}) EXPECT_EQ(bytes.find(row), std::string::npos) << row;
  EXPECT_NE(bytes.find("\x1b[0;7mnew"), std::string::npos);
  EXPECT_EQ(next.Encode(&next), "");
  const Canvas taller(20, 5);
  EXPECT_EQ(next.Encode(&taller), next.Encode());  // another size: all of it
  EXPECT_NE(next.Encode().find("\x1b[4;1H"), std::string::npos);
}

TEST(DrawTerminalTest, MenuPadsKeepEveryCharacterAndMarkTheirKeys) {
  MenuBar menu;
  menu.pads.push_back({"\xc3\x9c" "bersicht", 'b', false});
  menu.pads.push_back({"Quit", 'q', true});
  TerminalView v;
  v.menu = &menu;
  const Canvas c = DrawTerminal(v, 80, 24);
  EXPECT_NE(c.Row(1).find("\xc3\x9c" "bersicht  Quit Alt+Q"), std::string::npos) << c.Row(1);
  EXPECT_TRUE(c.AttrAt(1, 2) & kUnderline);  // the b after the two-byte letter
  EXPECT_FALSE(c.AttrAt(1, 1) & kUnderline);
}

TEST(DrawTerminalTest, ANarrowTerminalWrapsTheSentenceAndKeepsEveryWord) {
  const DialogDesc d = Offering();
  TerminalView v;
  v.dialog = &d;
  const Canvas c = DrawTerminal(v, 40, 20);
  std::string all;
  for (int r = 0; r < c.rows(); ++r) {
    EXPECT_LE(static_cast<int>(c.Row(r).size()), 40);
    all += c.Row(r) + "\n";
  }
  for (const char* word : {"To", "upgrade", "this", "version,", "press", "the", "Upgrade", "button.", "vv14.56",
                           "[ Exit ]"})
    EXPECT_NE(all.find(word), std::string::npos) << word << "\n" << all;
  EXPECT_EQ(WrapText("To upgrade to this version, press the Upgrade button.", 20),
            (std::vector<std::string>{"To upgrade to this", "version, press the", "Upgrade button."}));
  EXPECT_EQ(WrapText("abcdefghij", 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
}

// A terminal whose keys the test gives in advance. With nothing left to
// give, a wait with a deadline times out and one without finds the input
// closed.
class FakeTerminal : public TerminalIo {
 public:
  struct Step {
    Wait wait;
    Key key;
  };
  std::deque<Step> script;
  int enters = 0, leaves = 0;
  bool raw = false;
  std::string plain;  // what was written outside full-screen mode
  std::vector<std::string> frames;  // what was drawn in it, a write each
  size_t waits_with_deadline = 0;
  bool* raw_after = nullptr;  // outlives the terminal: whether it is raw

  void Keys(const std::vector<Key>& keys) {
    for (const Key& k : keys) script.push_back({Wait::kKey, k});
  }
  void Enter() override {
    if (!raw) ++enters;
    raw = true;
    if (raw_after != nullptr) *raw_after = raw;
  }
  void Leave() override {
    if (raw) ++leaves;
    raw = false;
    if (raw_after != nullptr) *raw_after = raw;
  }
  void Write(const std::string& bytes) override {
    if (raw)
      frames.push_back(bytes);
    else
      plain += bytes;
  }
  void Size(int* cols, int* rows) override {
    *cols = 80;
    *rows = 24;
  }
  bool redraw = false;  // as after a stop: TakeRedraw answers it once
  bool TakeRedraw() override { return std::exchange(redraw, false); }
  Wait ReadKey(const std::optional<Clock::time_point>& deadline, Key* key) override {
    if (deadline) ++waits_with_deadline;
    if (script.empty()) return deadline ? Wait::kTimeout : Wait::kClosed;
    Step s = script.front();
    script.pop_front();
    if (s.wait == Wait::kKey) *key = s.key;
    return s.wait;
  }
};

// Records what reaches the logic; a press ends the loop as the window does,
// unless told otherwise, and may run a probe first.
class Target : public EventTarget {
 public:
  explicit Target(Screen* s) : s_(s) {}
  void OnButton(Control b) override {
    got.push_back(ControlName(b));
    if (during) during();
    if (end_on_press) s_->EndEventLoop();
  }
  void OnQuit() override {
    got.push_back("quit");
    s_->EndEventLoop();
  }
  std::vector<std::string> got;
  std::function<void()> during;
  bool end_on_press = true;

 private:
  Screen* s_;
};

struct Rig {
  FakeTerminal* term;
  std::unique_ptr<TerminalScreen> screen;
  // The screen's clock: it stands still unless a test moves it.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  Rig() {
    auto t = std::make_unique<FakeTerminal>();
    term = t.get();
    screen = std::make_unique<TerminalScreen>(std::move(t), [this] { return now; });
    screen->SetMainWindow(632, 410, true);
    screen->SetCaption("KEL Workstation Upgrade");
    screen->SetMenuBar(QuitMenu());
  }
};

TEST(TerminalScreenTest, KeysOfTheEventLoop) {
  const Key esc = Key::Of(Key::Kind::kEscape), tab = Key::Of(Key::Kind::kTab), enter = Key::Of(Key::Kind::kEnter);
  struct Case {
    const char* what;
    bool upgrade_enabled;
    std::vector<Key> keys;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"Esc", true, {esc}, {"Command2"}},
      {"x", true, {Key::Char('x')}, {"Command2"}},
      {"u", true, {Key::Char('u')}, {"Command1"}},
      {"ALT+U", true, {Key::Char('U', true)}, {"Command1"}},
      {"q", true, {Key::Char('q')}, {"quit"}},
      {"ALT+Q", true, {Key::Char('q', true)}, {"quit"}},
      {"Enter presses the first button", true, {enter}, {"Command1"}},
      {"Tab then Enter", true, {tab, enter}, {"Command2"}},
      {"Tab skips a disabled button", false, {tab, tab, enter}, {"Command2"}},
      {"u while Upgrade is disabled does nothing", false, {Key::Char('u'), Key::Char('z'), esc}, {"Command2"}},
      {"the input ends: a quit, and the loop ends", true, {}, {"quit"}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.screen->OpenDialog(Offering(c.upgrade_enabled));
    rig.term->Keys(c.keys);
    Target t(rig.screen.get());
    rig.screen->RunEventLoop(t);
    EXPECT_EQ(t.got, c.want) << c.what;
  }
}

TEST(TerminalScreenTest, APauseEndsAtAKeyOrItsTimeOut) {
  Rig rig;
  rig.screen->OpenDialog(Offering());
  rig.term->Keys({Key::Char('a')});
  EXPECT_EQ(rig.screen->ShowMessagePaused("Preparing for Version 1.05", std::chrono::seconds(1)), PauseEnd::kKey);
  EXPECT_EQ(rig.screen->ShowMessagePaused("Preparing for Version 1.05a", std::chrono::seconds(1)),
            PauseEnd::kTimeout);
  // A resize redraws and goes on waiting.
  rig.term->script.push_back({TerminalIo::Wait::kResize, {}});
  rig.term->Keys({Key::Of(Key::Kind::kEscape)});
  EXPECT_EQ(rig.screen->ShowMessagePaused("Preparing for Version 1.05b", std::chrono::seconds(1)), PauseEnd::kKey);
  EXPECT_EQ(rig.term->waits_with_deadline, 4u);
}

TEST(TerminalScreenTest, KeysTypedDuringAPressDoNotReachTheLogic) {
  Rig rig;
  rig.screen->OpenDialog(Offering());
  Target t(rig.screen.get());
  // During the run: Esc, x and q lie waiting; the pause takes one of them,
  // the rest are read by nobody until the run's end ends the loop.
  t.during = [&] {
    rig.screen->EnableButton(Control::kUpgrade, false);
    rig.screen->EnableButton(Control::kExit, false);
    rig.term->Keys({Key::Of(Key::Kind::kEscape), Key::Char('x'), Key::Char('q')});
    EXPECT_EQ(rig.screen->ShowMessagePaused("Preparing for Version 1.05", std::chrono::seconds(1)), PauseEnd::kKey);
    rig.screen->ShowMessage("Upgrading to Version 1.05.  Please Wait.");
  };
  rig.term->Keys({Key::Char('u')});
  rig.screen->RunEventLoop(t);
  EXPECT_EQ(t.got, std::vector<std::string>{"Command1"});
}

TEST(TerminalScreenTest, AFailureInARunMayStopItElsewhereOnlyBeRead) {
  Failure f{2, "table ap_items is in use by another program", "v105a", 12, "1.05a"};
  Rig rig;
  rig.screen->OpenDialog(Offering());
  // Outside a press: s is nobody's key; Enter goes on.
  rig.term->Keys({Key::Char('s'), Key::Of(Key::Kind::kEnter)});
  EXPECT_EQ(rig.screen->ShowFailure(f), AfterFailure::kGoOn);
  EXPECT_TRUE(rig.term->script.empty());

  Target t(rig.screen.get());
  std::vector<AfterFailure> answers;
  t.during = [&] {
    rig.term->Keys({Key::Of(Key::Kind::kEnter)});
    answers.push_back(rig.screen->ShowFailure(f));
    rig.term->Keys({Key::Char('z'), Key::Char('s')});
    answers.push_back(rig.screen->ShowFailure(f));
    answers.push_back(rig.screen->ShowFailure(f));  // the input is gone: go on
  };
  rig.term->Keys({Key::Char('u')});
  rig.screen->RunEventLoop(t);
  EXPECT_EQ(answers, (std::vector<AfterFailure>{AfterFailure::kGoOn, AfterFailure::kStop, AfterFailure::kGoOn}));
}

// The box asks once; a count that grew later draws nothing and reads no
// key (the run's end lists it), but is a line when nothing is drawn.
TEST(TerminalScreenTest, AFailureThatCameAgainAsksNoMore) {
  Failure f{11, "seek: no table is open under the alias ub_account", "v430", 214, "4.30"};
  Rig rig;
  rig.screen->OpenDialog(Offering());
  rig.term->Keys({Key::Of(Key::Kind::kEnter), Key::Char('u')});
  const size_t before = rig.term->frames.size();
  EXPECT_EQ(rig.screen->ShowFailure(f), AfterFailure::kGoOn);
  const size_t after_box = rig.term->frames.size();
  EXPECT_GT(after_box, before);
  f.count = 26214;
  f.per_record = true;
  rig.screen->ShowFailureCount(f);
  EXPECT_EQ(rig.term->frames.size(), after_box);
  EXPECT_EQ(rig.term->script.size(), 1u);  // the u is still there
  EXPECT_EQ(rig.term->plain, "");

  rig.screen->ReleaseDialog();
  rig.screen->ShowFailureCount(f);
  EXPECT_EQ(rig.term->plain, DescribeFailure(f) + "\n");
  EXPECT_NE(rig.term->plain.find("(for 26,214 records)"), std::string::npos);
}

TEST(TerminalScreenTest, TheRunsEndKeepsItsKeyLineOnTheScreenHoweverManyFailed) {
  Rig rig;
  rig.screen->OpenDialog(Offering());
  RunReport report;
  report.steps_run = 1015;
  for (int i = 1; i <= 40; ++i) report.failures.push_back({2, "failure " + std::to_string(i), "vv1420", i, "vv14.20"});
  rig.term->Keys({Key::Of(Key::Kind::kEnter)});
  const size_t before = rig.term->frames.size();
  rig.screen->ShowRunEnd(report);
  ASSERT_GE(rig.term->frames.size(), before + 2);  // the box, then the screen without it
  const std::string& box = rig.term->frames[rig.term->frames.size() - 2];
  EXPECT_NE(box.find("Enter: go on"), std::string::npos);
  EXPECT_NE(box.find("failure 1 "), std::string::npos);
  EXPECT_NE(box.find(" more"), std::string::npos);
  EXPECT_EQ(box.find("failure 40"), std::string::npos);
  EXPECT_TRUE(rig.term->script.empty());  // Enter ended it
}

TEST(TerminalScreenTest, FullScreenFromTheMainWindowToTheDialogsRelease) {
  Rig rig;
  EXPECT_EQ(rig.term->enters, 1);
  rig.screen->OpenDialog(Offering());
  rig.screen->ShowMessage("Upgrades Complete.  Restarting Program.");
  EXPECT_EQ(rig.term->plain, "");
  rig.screen->ReleaseDialog();
  EXPECT_EQ(rig.term->leaves, 1);
  RunReport report;
  report.steps_run = 2;
  report.failures = {{2, "no such file", "vv1455", 3, "vv14.55"}};
  rig.screen->ShowRunEnd(report);
  rig.screen->ShowNote("kel.exe is not started (--no-start).");
  // The last message and the run's end stay on the terminal to be read.
  EXPECT_EQ(rig.term->plain,
            "Upgrades Complete.  Restarting Program.\n"
            "Steps run: 2 (with work of their own: 0)\n"
            "Failed operations: 1\n"
            "  Error 2 in vv1455, line 3 (step vv14.55): no such file\n"
            "kel.exe is not started (--no-start).\n");
  rig.screen->SetMainWindow(632, 410, true);  // no way back into full-screen
  EXPECT_EQ(rig.term->enters, 1);
}

// Step 11.12 sends a message per payment: a frame each would cost more
// than the step. Messages and progress draw at most every 50 ms, the
// latest text winning.
TEST(TerminalScreenTest, AStreamOfMessagesDrawsAtMostTwentyTimesASecond) {
  Rig rig;
  rig.screen->OpenDialog(Offering());
  const size_t before = rig.term->frames.size();
  for (int n = 1000; n > 0; --n) rig.screen->ShowMessage("Processing On Line Payments..." + std::to_string(n));
  rig.screen->ShowProgress({1, 3, std::chrono::seconds(2)});
  ASSERT_EQ(rig.term->frames.size(), before + 1);  // the first at once, the others held
  EXPECT_NE(rig.term->frames.back().find("Processing On Line Payments...1000"), std::string::npos);
  rig.now += std::chrono::milliseconds(49);
  rig.screen->ShowMessage("Processing On Line Payments...0");
  EXPECT_EQ(rig.term->frames.size(), before + 1);
  rig.now += std::chrono::milliseconds(1);
  rig.screen->ShowMessage("Loading Pass Database");
  ASSERT_EQ(rig.term->frames.size(), before + 2);
  EXPECT_NE(rig.term->frames.back().find("Loading Pass Database"), std::string::npos);
  EXPECT_NE(rig.term->frames.back().find("Step 2 of 3, about 2 s left"), std::string::npos);
}

// What is held shows the moment the screen does anything else: the clock
// stands still throughout.
TEST(TerminalScreenTest, WhatIsHeldShowsBeforeAPauseABoxAWaitOrTheEnd) {
  const Failure f{2, "table ap_items is in use by another program", "v105a", 12, "1.05a"};
  const struct {
    const char* what;
    std::function<void(Rig&)> act;
    std::vector<std::string> shown;  // in the next frame
    const char* plain;               // written as lines after it
  } cases[] = {
      {"a pause", [](Rig& r) { r.screen->ShowMessagePaused("Preparing for Version 1.06", std::chrono::seconds(1)); },
       {"Preparing for Version 1.06", "Step 2 of 3"}, ""},
      {"a clear", [](Rig& r) { r.screen->ClearMessage(); }, {"Step 2 of 3"}, ""},
      {"a failure box",
       [&](Rig& r) {
         r.term->Keys({Key::Of(Key::Kind::kEnter)});
         r.screen->ShowFailure(f);
       },
       {"Processing...5", "Step 2 of 3", "table ap_items"}, ""},
      {"the event loop's wait",
       [](Rig& r) {
         Target t(r.screen.get());
         r.screen->RunEventLoop(t);  // the input has ended: a quit
       },
       {"Processing...5", "Step 2 of 3"}, ""},
      {"the dialog's release", [](Rig& r) { r.screen->ReleaseDialog(); }, {}, "Processing...5\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.screen->OpenDialog(Offering());
    rig.screen->ShowMessage("Upgrading to Version 1.05a.  Please Wait.");
    rig.screen->ShowProgress({1, 3, std::chrono::seconds(2)});
    rig.screen->ShowMessage("Processing...5");
    const size_t before = rig.term->frames.size();
    c.act(rig);
    if (!c.shown.empty()) {
      ASSERT_GT(rig.term->frames.size(), before);
      for (const std::string& text : c.shown)
        EXPECT_NE(rig.term->frames[before].find(text), std::string::npos) << text;
    }
    EXPECT_EQ(rig.term->plain, c.plain);
  }
}

// A step frame: a pause, then two messages at once. The pause's end and the
// messages are held as one change; when the next pause comes first (a step
// with nothing to do) they are never drawn, and they are drawn at a Refresh
// (a step with work) or once the interval has passed.
TEST(TerminalScreenTest, WhatFollowsAPauseAtOnceIsHeldWithItsEnd) {
  const struct {
    const char* what;
    std::function<void(Rig&)> next;
    const char* drawn;  // in the one frame after the messages; null: none
  } cases[] = {
      {"the next pause",
       [](Rig& r) { r.screen->ShowMessagePaused("Preparing for Version 1.06", std::chrono::seconds(1)); },
       "Preparing for Version 1.06"},
      {"a refresh", [](Rig& r) { r.screen->Refresh(); }, "Loading Pass Database"},
      {"a message after the interval",
       [](Rig& r) {
         r.now += std::chrono::milliseconds(50);
         r.screen->ShowMessage("Processing...5");
       },
       "Processing...5"},
      {"a message within it",
       [](Rig& r) {
         r.now += std::chrono::milliseconds(49);
         r.screen->ShowMessage("Processing...5");
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.screen->OpenDialog(Offering());
    rig.screen->ShowMessagePaused("Preparing for Version 1.05", std::chrono::seconds(1));
    const size_t paused = rig.term->frames.size();
    ASSERT_NE(rig.term->frames.back().find("Preparing for Version 1.05"), std::string::npos);
    rig.screen->ShowMessage("Upgrading to Version 1.05.  Please Wait.");
    rig.screen->ShowMessage("Loading Pass Database");
    EXPECT_EQ(rig.term->frames.size(), paused);
    c.next(rig);
    if (c.drawn == nullptr) {
      EXPECT_EQ(rig.term->frames.size(), paused);
      continue;
    }
    ASSERT_EQ(rig.term->frames.size(), paused + 1);
    EXPECT_NE(rig.term->frames.back().find(c.drawn), std::string::npos);
    EXPECT_EQ(rig.term->frames.back().find("Upgrading to Version"), std::string::npos);  // replaced unseen
  }
}

// A message changes a row; a resize, or a terminal back from a stop, gets
// the whole screen again.
TEST(TerminalScreenTest, AChangeRedrawsItsRowsAndAResizeTheWholeScreen) {
  Rig rig;
  rig.screen->OpenDialog(Offering());
  rig.screen->ShowMessage("Loading Pass Database");
  EXPECT_EQ(rig.term->frames.back().find("\x1b[1;1H"), std::string::npos);
  EXPECT_NE(rig.term->frames.back().find("\x1b[3;1H"), std::string::npos);  // the message window's row
  rig.term->script.push_back({TerminalIo::Wait::kResize, {}});
  rig.screen->ShowMessagePaused("Preparing for Version 1.05a", std::chrono::seconds(1));
  ASSERT_GE(rig.term->frames.size(), 3u);
  EXPECT_NE(rig.term->frames.back().find("\x1b[1;1H"), std::string::npos);
  rig.term->redraw = true;  // taken by the next draw
  rig.screen->ShowMessage("Upgrading to Version 1.05a.  Please Wait.");
  rig.screen->Refresh();
  EXPECT_NE(rig.term->frames.back().find("\x1b[1;1H"), std::string::npos);
  EXPECT_FALSE(rig.term->redraw);
}

TEST(TerminalScreenTest, TheTerminalIsLeftWhenTheScreenGoesWithoutARelease) {
  bool raw = false;
  auto t = std::make_unique<FakeTerminal>();
  t->raw_after = &raw;
  {
    TerminalScreen s(std::move(t));
    s.SetMainWindow(632, 410, true);
    s.OpenDialog(Offering());
    EXPECT_TRUE(raw);
  }
  EXPECT_FALSE(raw);
}

}  // namespace
}  // namespace ui
