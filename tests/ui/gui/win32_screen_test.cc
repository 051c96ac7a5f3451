// The Win32 front-end in this process, with real windows: run under Wine
// with a display (cmake/wine-gui-run.sh), where the test posts the
// messages a user's keys and clicks would send. Without a display every
// test is skipped, saying so.
#include "ui/win32_screen.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/text_win32.h"
#include "qckstart/dialog.h"

namespace ui {
namespace {

// As the tool opens it: the versions are set once it is open.
DialogDesc Qckstart(bool upgrade_enabled = true) { return qckstart::UpgradeDialog("", "", upgrade_enabled); }

// The menu bar of the application shell: one pad, Quit (ALT+Q).
MenuBar QuitMenu() {
  MenuBar m;
  m.pads.push_back({"Quit", 'Q', false});
  return m;
}

std::string TextOf(HWND h) {
  wchar_t buf[512] = {};
  ::GetWindowTextW(h, buf, 512);
  return platform::win32::Narrow(buf);
}

RECT ScreenRect(HWND h) {
  RECT r = {};
  ::GetWindowRect(h, &r);
  return r;
}

// Records what reaches the logic; Exit and quits end the loop as the tool
// does, Upgrade runs `during` (the test's run) and then ends it.
class Target : public EventTarget {
 public:
  explicit Target(Screen* s) : s_(s) {}
  void OnButton(Control b) override {
    got.push_back(ControlName(b));
    if (b == Control::kUpgrade && during) during();
    if (end_loop) s_->EndEventLoop();
  }
  void OnQuit() override {
    got.push_back("quit");
    s_->EndEventLoop();
  }
  std::vector<std::string> got;
  std::function<void()> during;
  bool end_loop = true;

 private:
  Screen* s_;
};

class Win32ScreenTest : public ::testing::Test {
 public:
  // A key as Windows queues it; ALT held for system keys.
  void PostKey(HWND h, UINT vk, bool alt = false) {
    ::PostMessageW(h, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, 1 | (alt ? (1 << 29) : 0));
  }

 protected:
  void SetUp() override {
    std::string why;
    screen_ = Win32Screen::Create(&why);
    if (!screen_) GTEST_SKIP() << "no windows here: " << why;
    screen_->SetMainWindow(632, 410, true);
    screen_->SetCaption("KEL Workstation Upgrade");
    screen_->PushMenuBar();
    screen_->SetMenuBar(QuitMenu());
  }

  HWND Button(Control c) { return screen_->control(c); }

  std::unique_ptr<Win32Screen> screen_;
};

TEST_F(Win32ScreenTest, TheWindowsAreAsTheToolDescribesThem) {
  HWND main = screen_->main_window();
  const RECT m = ScreenRect(main);
  EXPECT_EQ(m.right - m.left, 632);
  EXPECT_EQ(m.bottom - m.top, 410);
  RECT work = {};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_LE(std::abs((m.left + m.right) / 2 - (work.left + work.right) / 2), 1);
  EXPECT_LE(std::abs((m.top + m.bottom) / 2 - (work.top + work.bottom) / 2), 1);
  EXPECT_EQ(TextOf(main), "KEL Workstation Upgrade");
  HMENU bar = ::GetMenu(main);
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(::GetMenuItemCount(bar), 1);
  wchar_t pad[64] = {};
  ::GetMenuStringW(bar, 0, pad, 64, MF_BYPOSITION);
  EXPECT_EQ(platform::win32::Narrow(pad), "&Quit");  // no key label beside it

  screen_->OpenDialog(Qckstart());
  screen_->SetLabel(Control::kOldversion, "1.05");
  screen_->SetLabel(Control::kNewversion, "vv14.56");
  HWND d = screen_->dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(TextOf(d), "Upgrade Workstation Version");
  EXPECT_EQ(::GetWindow(d, GW_OWNER), main);
  EXPECT_FALSE(::GetWindowLongPtrW(d, GWL_STYLE) & WS_SYSMENU);  // no control box
  EXPECT_TRUE(::GetWindowLongPtrW(d, GWL_EXSTYLE) & WS_EX_TOPMOST);
  // Centred over the main window's client area.
  RECT client = {};
  ::GetClientRect(main, &client);
  ::MapWindowPoints(main, nullptr, reinterpret_cast<POINT*>(&client), 2);
  const RECT dr = ScreenRect(d);
  EXPECT_LE(std::abs((dr.left + dr.right) - (client.left + client.right)), 2);
  EXPECT_LE(std::abs((dr.top + dr.bottom) - (client.top + client.bottom)), 2);

  struct Want {
    Control c;
    const char* text;
  };
  const Want want[] = {{Control::kCurrentVersionCaption, "Current Version:"},
                       {Control::kOldversion, "1.05"},
                       {Control::kUpgradeVersionCaption, "Upgrade Version:"},
                       {Control::kNewversion, "vv14.56"},
                       {Control::kInstruction, "To upgrade to this version, press the Upgrade button."},
                       {Control::kUpgrade, "&Upgrade"},
                       {Control::kExit, "E&xit"}};
  for (const Want& w : want) {
    HWND c = screen_->control(w.c);
    ASSERT_NE(c, nullptr) << ControlName(w.c);
    EXPECT_EQ(TextOf(c), w.text);
    EXPECT_EQ(::GetDlgItem(d, ControlId(w.c)), c);
    // Not cut: the text, in the control's own font, fits its width.
    HDC dc = ::GetDC(c);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(c, WM_GETFONT, 0, 0)));
    std::wstring t;
    platform::win32::Widen(w.text, &t);
    RECT need = {0, 0, 0, 0};
    ::DrawTextW(dc, t.c_str(), -1, &need, DT_CALCRECT | DT_SINGLELINE);
    ::SelectObject(dc, old);
    ::ReleaseDC(c, dc);
    RECT have = {};
    ::GetClientRect(c, &have);
    EXPECT_LE(need.right, have.right) << ControlName(w.c);
    EXPECT_LE(need.bottom, have.bottom) << ControlName(w.c);
  }
  // The versions stand beside their captions.
  const RECT l1 = ScreenRect(Button(Control::kCurrentVersionCaption)), ov = ScreenRect(Button(Control::kOldversion));
  EXPECT_EQ(ov.top, l1.top);
  EXPECT_GE(ov.left, l1.right);
  EXPECT_TRUE(::IsWindowEnabled(Button(Control::kUpgrade)));

  screen_->ReleaseDialog();
  EXPECT_EQ(screen_->dialog(), nullptr);
  EXPECT_FALSE(::IsWindow(d));
  screen_->PopMenuBar();
  EXPECT_EQ(::GetMenu(main), nullptr);
}

TEST_F(Win32ScreenTest, KeysAndClicksReachTheLogicFromTheLoop) {
  struct Case {
    const char* what;
    bool upgrade_enabled;
    std::function<void(Win32ScreenTest*, Win32Screen*)> act;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"Esc presses Exit", true, [](Win32ScreenTest* t, Win32Screen* s) { t->PostKey(s->dialog(), VK_ESCAPE); },
       {"Command2"}},
      {"ALT+U presses Upgrade", true, [](Win32ScreenTest* t, Win32Screen* s) { t->PostKey(s->dialog(), 'U', true); },
       {"Command1"}},
      {"ALT+X from the main window", true,
       [](Win32ScreenTest* t, Win32Screen* s) { t->PostKey(s->main_window(), 'X', true); }, {"Command2"}},
      {"ALT+Q asks to quit", true,
       [](Win32ScreenTest* t, Win32Screen* s) { t->PostKey(s->dialog(), 'Q', true); }, {"quit"}},
      {"a click on Upgrade", true,
       [](Win32ScreenTest*, Win32Screen* s) { ::PostMessageW(s->control(Control::kUpgrade), BM_CLICK, 0, 0); },
       {"Command1"}},
      {"the Quit pad", true,
       [](Win32ScreenTest*, Win32Screen* s) { ::PostMessageW(s->main_window(), WM_COMMAND, 40000, 0); }, {"quit"}},
      {"closing the main window", true,
       [](Win32ScreenTest*, Win32Screen* s) { ::PostMessageW(s->main_window(), WM_CLOSE, 0, 0); }, {"quit"}},
      {"ALT+U while Upgrade is disabled does nothing", false,
       [](Win32ScreenTest* t, Win32Screen* s) {
         t->PostKey(s->dialog(), 'U', true);
         t->PostKey(s->dialog(), VK_ESCAPE);
       },
       {"Command2"}},
  };
  for (const Case& c : cases) {
    screen_->OpenDialog(Qckstart(c.upgrade_enabled));
    Target t(screen_.get());
    c.act(this, screen_.get());
    screen_->RunEventLoop(t);
    EXPECT_EQ(t.got, c.want) << c.what;
    screen_->ReleaseDialog();
  }
}

TEST_F(Win32ScreenTest, NothingTheUserDoesLandsInTheMiddleOfARun) {
  screen_->OpenDialog(Qckstart());
  Target t(screen_.get());
  t.end_loop = false;
  std::vector<std::string> seen_during;
  t.during = [&] {
    screen_->EnableButton(Control::kUpgrade, false);
    // Clicks, Esc and a close request while the run works: the run's own
    // calls keep the windows painted, and none of these reaches it.
    ::PostMessageW(screen_->control(Control::kExit), BM_CLICK, 0, 0);
    PostKey(screen_->dialog(), VK_ESCAPE);
    PostKey(screen_->dialog(), 'X', true);
    ::PostMessageW(screen_->main_window(), WM_CLOSE, 0, 0);
    screen_->ShowMessage("Upgrading to Version 1.05.  Please Wait.");
    screen_->Refresh();
    seen_during = t.got;
  };
  PostKey(screen_->dialog(), 'U', true);
  screen_->RunEventLoop(t);
  EXPECT_EQ(seen_during, std::vector<std::string>{"Command1"});
  // The close request waited for the run and came after it.
  EXPECT_EQ(t.got, (std::vector<std::string>{"Command1", "quit"}));
}

TEST_F(Win32ScreenTest, TheMessageWindowShowsOneTextInFront) {
  // Messages a while apart, each shown as it comes (see below for a stream).
  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  screen_->set_clock([&] { return now += std::chrono::milliseconds(50); });
  screen_->OpenDialog(Qckstart());
  screen_->ShowMessage("Loading Pass Database");
  HWND m = screen_->message_window();
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(::IsWindowVisible(m));
  EXPECT_EQ(TextOf(m), "Loading Pass Database");
  EXPECT_TRUE(::GetWindowLongPtrW(m, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_NE(::GetActiveWindow(), m);
  // At the top right of the main window's client area, inside it.
  RECT client = {};
  ::GetClientRect(screen_->main_window(), &client);
  ::MapWindowPoints(screen_->main_window(), nullptr, reinterpret_cast<POINT*>(&client), 2);
  const RECT r = ScreenRect(m);
  EXPECT_GE(r.left, client.left);
  EXPECT_LE(r.right, client.right);
  EXPECT_GE(r.top, client.top);
  EXPECT_LT(r.top, (client.top + client.bottom) / 2);
  EXPECT_GT(r.left, (client.left + client.right) / 2);

  screen_->ShowMessage("Loading Company Database");  // replaces, one window
  EXPECT_EQ(screen_->message_window(), m);
  EXPECT_EQ(TextOf(m), "Loading Company Database");
  screen_->ClearMessage();
  EXPECT_FALSE(::IsWindowVisible(m));
}

// Step 11.12 sends a message per payment: the message window shows at most
// one every 50 ms, the latest winning, and what is held shows before
// anything else the screen does. The clock stands still unless moved.
TEST_F(Win32ScreenTest, AStreamOfMessagesShowsAtMostTwentyTimesASecond) {
  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  screen_->set_clock([&] { return now; });
  screen_->OpenDialog(Qckstart());
  screen_->ShowMessage("Processing On Line Payments...1000");
  HWND m = screen_->message_window();
  ASSERT_NE(m, nullptr);
  for (int n = 999; n > 0; --n) screen_->ShowMessage("Processing On Line Payments..." + std::to_string(n));
  EXPECT_EQ(TextOf(m), "Processing On Line Payments...1000");
  now += std::chrono::milliseconds(50);
  screen_->ShowMessage("Processing On Line Payments...0");
  EXPECT_EQ(TextOf(m), "Processing On Line Payments...0");

  // Held, then a box: it shows first.
  std::vector<std::string> behind_box;
  screen_->set_message_box([&](const std::wstring&, unsigned) {
    behind_box.push_back(TextOf(m));
    return IDOK;
  });
  screen_->ShowMessage("Loading Pass Database");
  EXPECT_EQ(TextOf(m), "Processing On Line Payments...0");
  screen_->ShowFailure({2, "table ap_items is in use by another program", "v105a", 12, "1.05a"});
  EXPECT_EQ(behind_box, std::vector<std::string>{"Loading Pass Database"});
  // Held, then the event loop's wait.
  screen_->ShowMessage("Upgrading to Version 1.05a.  Please Wait.");
  screen_->ShowMessage("Loading Company Database");
  Target t(screen_.get());
  std::string in_loop;
  t.during = [&] { in_loop = TextOf(m); };
  PostKey(screen_->dialog(), 'U', true);
  screen_->RunEventLoop(t);
  EXPECT_EQ(in_loop, "Loading Company Database");
  // Held, then the dialog's release at the end of the run.
  screen_->ShowMessage("Copying Executable File.  Please Wait.");
  screen_->ShowMessage("Upgrades Complete.  Restarting Program.");
  screen_->ReleaseDialog();
  EXPECT_EQ(TextOf(m), "Upgrades Complete.  Restarting Program.");
  EXPECT_TRUE(::IsWindowVisible(m));
}

// A pause's text goes with whatever the screen shows or waits for next; a
// message right after it takes its place in the window still in view. What
// comes within 50 ms of the pause's end is held with it: a step with nothing
// to do is over before its message could be read, and the next pause comes.
TEST_F(Win32ScreenTest, APausesTextGoesWithTheNextThingShown) {
  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  screen_->set_clock([&] { return now; });
  screen_->set_message_box([](const std::wstring&, unsigned) { return IDOK; });
  screen_->OpenDialog(Qckstart());
  struct Case {
    const char* what;
    std::function<void()> next;
    bool visible;
    const char* text;
  };
  const Case cases[] = {
      {"a message and a refresh",
       [&] {
         screen_->ShowMessage("Upgrading to Version 1.05.  Please Wait.");
         screen_->Refresh();
       },
       true, "Upgrading to Version 1.05.  Please Wait."},
      {"a message within 50 ms: held", [&] { screen_->ShowMessage("Upgrading to Version 1.05.  Please Wait."); },
       true, "Preparing for Version 1.05"},
      {"a message 50 ms on",
       [&] {
         now += std::chrono::milliseconds(50);
         screen_->ShowMessage("Upgrading to Version 1.05.  Please Wait.");
       },
       true, "Upgrading to Version 1.05.  Please Wait."},
      {"the progress 50 ms on",
       [&] {
         now += std::chrono::milliseconds(50);
         screen_->ShowProgress({1, 3, std::chrono::seconds(2)});
       },
       false, ""},
      {"a clear", [&] { screen_->ClearMessage(); }, false, ""},
      {"a box", [&] { screen_->ShowNote("Step 1.05 took 0.010 s"); }, false, ""},
      {"another pause", [&] { screen_->ShowMessagePaused("Preparing for Version 1.06", std::chrono::milliseconds(0)); },
       true, "Preparing for Version 1.06"},
  };
  for (const Case& c : cases) {
    screen_->ClearMessage();
    EXPECT_EQ(screen_->ShowMessagePaused("Preparing for Version 1.05", std::chrono::milliseconds(0)),
              PauseEnd::kTimeout);
    HWND m = screen_->message_window();
    ASSERT_NE(m, nullptr);
    c.next();
    EXPECT_EQ(::IsWindowVisible(m) != FALSE, c.visible) << c.what;
    if (c.visible) {
      EXPECT_EQ(TextOf(m), c.text) << c.what;
    }
  }
  // The event loop's wait.
  screen_->ShowMessagePaused("Preparing for Version 1.07", std::chrono::milliseconds(0));
  Target t(screen_.get());
  bool shown_in_loop = true;
  t.during = [&] { shown_in_loop = ::IsWindowVisible(screen_->message_window()) != FALSE; };
  PostKey(screen_->dialog(), 'U', true);
  screen_->RunEventLoop(t);
  EXPECT_FALSE(shown_in_loop);
}

// The message after a pause is longer: the window grows where it stands,
// and what it shows is painted whole, frame and text ground, not left to
// what lay there before.
TEST_F(Win32ScreenTest, AMessageWindowThatGrowsIsPaintedWhole) {
  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  screen_->set_clock([&] { return now; });
  screen_->OpenDialog(Qckstart());
  screen_->ShowMessagePaused("Preparing for Version 1.05", std::chrono::milliseconds(0));
  HWND m = screen_->message_window();
  ASSERT_NE(m, nullptr);
  const RECT before = ScreenRect(m);
  screen_->ShowMessage("Upgrading to Version 1.05.  Please Wait.");
  screen_->Refresh();  // as before a step's work
  const RECT after = ScreenRect(m);
  ASSERT_LT(after.left, before.left);
  EXPECT_EQ(after.right, before.right);
  HDC dc = ::GetWindowDC(m);
  ASSERT_NE(dc, nullptr);
  const int w = after.right - after.left, h = after.bottom - after.top;
  const COLORREF frame = ::GetPixel(dc, 0, h / 2), ground = ::GetPixel(dc, 2, 2);
  const COLORREF new_part = ::GetPixel(dc, (before.left - after.left) / 2, 2);
  const COLORREF old_part = ::GetPixel(dc, w - 3, 2);
  ::ReleaseDC(m, dc);
  EXPECT_EQ(ground, ::GetSysColor(COLOR_INFOBK));
  EXPECT_EQ(new_part, ::GetSysColor(COLOR_INFOBK));
  EXPECT_EQ(old_part, ::GetSysColor(COLOR_INFOBK));
  EXPECT_NE(frame, ground);
}

// The progress: a bar of the system's own under the buttons, and its line;
// the dialog grows by them and keeps everything else where it was.
TEST_F(Win32ScreenTest, TheProgressIsABarAndALineUnderTheButtons) {
  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  screen_->set_clock([&] { return now; });
  screen_->OpenDialog(Qckstart());
  HWND d = screen_->dialog();
  EXPECT_EQ(screen_->progress_bar(), nullptr);
  auto client_rect = [&](HWND c) {
    RECT r = ScreenRect(c);
    ::MapWindowPoints(nullptr, d, reinterpret_cast<POINT*>(&r), 2);
    return r;
  };
  const RECT upgrade_before = client_rect(Button(Control::kUpgrade));
  const RECT dialog_before = ScreenRect(d);

  screen_->ShowProgress({4, 16, std::chrono::seconds(12)});
  HWND bar = screen_->progress_bar();
  HWND line = screen_->progress_text();
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(line, nullptr);
  wchar_t cls[64] = {};
  ::GetClassNameW(bar, cls, 64);
  EXPECT_EQ(std::wstring(cls), std::wstring(PROGRESS_CLASSW));
  EXPECT_EQ(::GetDlgCtrlID(bar), kProgressBarId);
  EXPECT_EQ(::GetDlgCtrlID(line), kProgressTextId);
  EXPECT_EQ(::GetParent(bar), d);
  EXPECT_TRUE(::IsWindowVisible(bar));
  PBRANGE range = {};
  ::SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 16);
  EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), 4);
  EXPECT_EQ(TextOf(line), "Step 5 of 16, about 12 s left");

  const RECT upgrade = client_rect(Button(Control::kUpgrade)), b = client_rect(bar), l = client_rect(line);
  EXPECT_EQ(upgrade.top, upgrade_before.top);
  EXPECT_EQ(upgrade.left, upgrade_before.left);
  EXPECT_GT(b.top, upgrade.bottom);
  EXPECT_GE(l.top, b.bottom);
  RECT client = {};
  ::GetClientRect(d, &client);
  EXPECT_LE(l.bottom, client.bottom);
  const RECT dialog_after = ScreenRect(d);
  EXPECT_GT(dialog_after.bottom - dialog_after.top, dialog_before.bottom - dialog_before.top);
  // Still centred over the main window.
  EXPECT_LE(std::abs((dialog_after.top + dialog_after.bottom) - (dialog_before.top + dialog_before.bottom)), 2);

  // Held within 50 ms; shown once the clock moves on, or by a pause.
  screen_->ShowMessage("Upgrading to Version 14.45.  Please Wait.");
  screen_->ShowProgress({5, 16, std::chrono::seconds(11)});
  EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), 4);
  EXPECT_EQ(screen_->ShowMessagePaused("Preparing for Version 14.46", std::chrono::milliseconds(0)),
            PauseEnd::kTimeout);
  EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), 5);
  EXPECT_EQ(TextOf(line), "Step 6 of 16, about 11 s left");
  screen_->ShowMessage("Loading Pass Database");  // at once: the pause showed everything
  screen_->ShowProgress({16, 16, std::chrono::seconds(0)});
  EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), 5);
  now += std::chrono::milliseconds(50);
  screen_->ShowMessage("Copying Executable File.  Please Wait.");
  EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), 16);
  EXPECT_EQ(TextOf(line), "All 16 steps done");

  screen_->ReleaseDialog();
  EXPECT_EQ(screen_->progress_bar(), nullptr);
  EXPECT_FALSE(::IsWindow(bar));
}

TEST_F(Win32ScreenTest, APauseEndsAtItsTimeOutAKeyOrAClick) {
  screen_->OpenDialog(Qckstart());
  HWND d = screen_->dialog();
  struct Case {
    const char* what;
    std::function<void()> before;
    std::chrono::milliseconds timeout;
    PauseEnd want;
  };
  const Case cases[] = {
      {"nothing: the time-out", [] {}, std::chrono::milliseconds(30), PauseEnd::kTimeout},
      {"a key", [&] { PostKey(d, 'A'); }, std::chrono::hours(1), PauseEnd::kKey},
      {"Esc is a key like any", [&] { PostKey(d, VK_ESCAPE); }, std::chrono::hours(1), PauseEnd::kKey},
      {"a click", [&] { ::PostMessageW(d, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5)); }, std::chrono::hours(1),
       PauseEnd::kClick},
      {"Shift and Caps Lock alone are no key press",
       [&] {
         PostKey(d, VK_SHIFT);
         PostKey(d, VK_CAPITAL);
       },
       std::chrono::milliseconds(20), PauseEnd::kTimeout},
  };
  for (const Case& c : cases) {
    c.before();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(screen_->ShowMessagePaused("Preparing for Version 1.05", c.timeout), c.want) << c.what;
    // A pause that times out lasts its time, though it wakes before the end.
    if (c.want == PauseEnd::kTimeout) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, c.timeout) << c.what;
    }
    // Its text goes with the next thing the screen does.
    screen_->Refresh();
    EXPECT_FALSE(::IsWindowVisible(screen_->message_window())) << c.what;
  }
  // The keys that ended the pauses do nothing else: no Esc is left to
  // press Exit before Upgrade's ALT+U.
  Target t(screen_.get());
  PostKey(d, 'U', true);
  screen_->RunEventLoop(t);
  EXPECT_EQ(t.got, std::vector<std::string>{"Command1"});
}

TEST_F(Win32ScreenTest, FailuresAskInARunAndOnlyTellOutsideIt) {
  struct Shown {
    std::string text;
    unsigned type;
  };
  std::vector<Shown> shown;
  int answer = IDNO;
  screen_->set_message_box([&](const std::wstring& text, unsigned type) {
    shown.push_back({platform::win32::Narrow(text.c_str()), type});
    return answer;
  });
  const Failure f{2, "table ap_items is in use by another program", "v105a", 12, "1.05a"};
  screen_->OpenDialog(Qckstart());
  EXPECT_EQ(screen_->ShowFailure(f), AfterFailure::kGoOn);  // Init: nothing to stop
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].type & 0xf, static_cast<unsigned>(MB_OK));
  EXPECT_NE(shown[0].text.find("Error 2 in v105a, line 12 (step 1.05a): table ap_items"), std::string::npos);

  std::vector<AfterFailure> answers;
  Target t(screen_.get());
  t.during = [&] {
    answers.push_back(screen_->ShowFailure(f));  // No: stop
    answer = IDYES;
    answers.push_back(screen_->ShowFailure(f));
  };
  PostKey(screen_->dialog(), 'U', true);
  screen_->RunEventLoop(t);
  EXPECT_EQ(answers, (std::vector<AfterFailure>{AfterFailure::kStop, AfterFailure::kGoOn}));
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[1].type & 0xf, static_cast<unsigned>(MB_YESNO));
  EXPECT_EQ(shown[1].type & 0xf00, static_cast<unsigned>(MB_DEFBUTTON1));  // going on is the default

  // The end of a run: nothing to say when nothing failed; else the
  // failures, the first dozen of them.
  RunReport clean;
  clean.steps_run = 1015;
  screen_->ShowRunEnd(clean);
  EXPECT_EQ(shown.size(), 3u);
  RunReport bad;
  bad.steps_run = 1015;
  for (int i = 0; i < 20; ++i) bad.failures.push_back({2, "failure " + std::to_string(i), "v105", i + 1, "1.05"});
  screen_->ShowRunEnd(bad);
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_NE(shown[3].text.find("Failed operations: 20"), std::string::npos);
  EXPECT_NE(shown[3].text.find("failure 11\n"), std::string::npos);
  EXPECT_EQ(shown[3].text.find("failure 12\n"), std::string::npos);
  EXPECT_NE(shown[3].text.find("and 8 more"), std::string::npos);
}

}  // namespace
}  // namespace ui
