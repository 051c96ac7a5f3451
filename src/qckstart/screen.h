// Screen: the upgrade window's port, everything the upgrade tool's logic
// knows of windows, with the values it passes (the dialog's controls, a
// failure, the report of a run).
//
// The launcher, the application shell and the upgrade window reach the user
// only through this interface; a front-end in ui/ draws it (ui/batch.h for
// runs without a window, ui/terminal.h, ui/win32_screen.h for the Windows
// dialog, ui/scripted.h for tests). What the upgrade dialog holds is
// dialog.h.
//
// Events: the user's actions reach the logic only from RunEventLoop, never
// from inside another call. A key press or a click during a paused message
// ends the pause and does nothing else, so nothing can interrupt an upgrade
// run between two of its statements.
//
// Thread safety: one thread, the tool's only one.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qckstart {

// The controls of the upgrade window, top to bottom: the caption
// "Current Version:" with the version `pass` holds beside it, "Upgrade
// Version:" with the version offered, the line saying what Upgrade does,
// and the buttons Upgrade and Exit.
enum class Control {
  kCurrentVersionCaption,
  kOldversion,
  kUpgradeVersionCaption,
  kNewversion,
  kInstruction,
  kUpgrade,
  kExit
};
// The name the window's form gives the control (Label1, Oldversion,
// Command1...), as logs and test scripts show it.
const char* ControlName(Control c);

struct LabelDesc {
  Control id;
  std::string text;
};

struct ButtonDesc {
  Control id;
  std::string caption;
  char access_key = 0;  // ALT+key presses the button while it is enabled
  bool enabled = true;
  bool cancel = false;  // Esc presses it
};

struct DialogDesc {
  std::string caption;
  bool control_box = false;   // close box and window menu in the title bar
  bool always_on_top = true;
  bool centred = true;        // in the main window
  std::vector<LabelDesc> labels;    // in tab order
  std::vector<ButtonDesc> buttons;  // one group, in order
};

// The label or button of `d` with that id, or null.
const LabelDesc* FindLabel(const DialogDesc& d, Control c);
LabelDesc* FindLabel(DialogDesc& d, Control c);
const ButtonDesc* FindButton(const DialogDesc& d, Control c);
ButtonDesc* FindButton(DialogDesc& d, Control c);

struct MenuPad {
  std::string prompt;
  char access_key = 0;
  bool show_key_label = false;
};

// A menu bar that replaces the main window's; the platform shows and
// adjusts it by itself.
struct MenuBar {
  std::vector<MenuPad> pads;
};

// How a paused message ended.
enum class PauseEnd { kTimeout, kKey, kClick };

// One failed operation, as the error handler received it: the same
// failure at the same place, again and again, is one Failure with a count.
struct Failure {
  int number = 0;        // platform::ErrorCode
  std::string message;
  std::string routine;   // the routine that was running ("v105a", "Init")
  int line = 0;          // its source line
  std::string label;     // the version label of the running step; "" outside a step
  size_t count = 1;      // how often it happened
  bool per_record = false;  // inside a record loop: each time was a record
};
// "Error 2 in v105a, line 14 (step 1.05a): ..." on one line, and with a
// count above 1 " (for 26,214 records)" or " (12 times)" after it.
std::string DescribeFailure(const Failure& f);
// 26214 as "26,214".
std::string WithThousands(size_t n);

// What an upgrade run did, shown at its end before the suite's program starts.
struct RunReport {
  size_t steps_run = 0;
  size_t steps_with_work = 0;
  bool stopped = false;       // ended at a failure before recording stopped_at
  std::string stopped_at;     // the label of the step that was not recorded
  std::vector<Failure> failures;
  // Changes of a step cut short last time that were found made already
  // when it ran again, so not made or counted as failures again.
  size_t already_done = 0;
};

// The end of a run as lines of text: the count of steps, where it stopped,
// how many operations failed (each time counted) and the failures again:
// at most `most_failures` of them, then a line saying how many more there
// were.
std::vector<std::string> DescribeRunEnd(const RunReport& report, size_t most_failures = SIZE_MAX);

// How far an upgrade run is: the steps done of the steps it runs, and a
// guess at the time still to go.
struct Progress {
  size_t done = 0;
  size_t total = 0;
  std::chrono::seconds left{0};
  bool operator==(const Progress&) const = default;
};
// "Step 4 of 1015, about 16 min left" (the step running is done + 1);
// "All 1015 steps done" once done reaches total.
std::string DescribeProgress(const Progress& p);
// A time to go, roughly: "45 s", "3 min 20 s", "17 min", "1 h 5 min".
std::string DescribeDuration(std::chrono::seconds s);

// What a front-end asks after showing a failure.
enum class AfterFailure { kGoOn, kStop };

// Where RunEventLoop delivers the user's actions.
class EventTarget {
 public:
  virtual ~EventTarget() = default;
  // A button of the dialog was pressed (a click, its access key, or Esc for
  // the cancel button). Front-ends deliver only enabled buttons.
  virtual void OnButton(Control button) = 0;
  // The user asked to end the program: the menu's Quit pad, ALT+Q, closing
  // the main window.
  virtual void OnQuit() = 0;
};

class Screen {
 public:
  virtual ~Screen() = default;

  // The main window.
  virtual void SetMainWindow(int width, int height, bool centred) = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetCapsLock(bool on) = 0;

  // The menu bar: a stack of saved bars, and the one shown.
  virtual void PushMenuBar() = 0;
  virtual void PopMenuBar() = 0;
  virtual void SetMenuBar(const MenuBar& bar) = 0;

  // The upgrade window.
  virtual void OpenDialog(const DialogDesc& dialog) = 0;
  virtual void SetLabel(Control label, const std::string& text) = 0;
  virtual void EnableButton(Control button, bool enabled) = 0;
  // Makes changed texts show now (a front-end may otherwise wait).
  virtual void Refresh() = 0;
  virtual void ReleaseDialog() = 0;

  // The message window. A paused message waits until the time-out, a key
  // press or a click; the others stay until replaced or cleared.
  virtual PauseEnd ShowMessagePaused(const std::string& text, std::chrono::milliseconds timeout) = 0;
  // A front-end may draw a message without a pause later than told (at
  // most a few hundredths of a second, the latest text in place of those
  // between), but always before it pauses, clears, asks or ends.
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void ClearMessage() = 0;

  // A failure, as it happens; the answer says whether the user wants the
  // run to end here. Only its first time is shown: the error handler counts
  // the later ones.
  virtual AfterFailure ShowFailure(const Failure& failure) = 0;
  // A failure shown before happened again: `failure.count` is how often in
  // all. Told once its record loop or step is over, when the count grew; a
  // front-end that shows no running log leaves it to the run's end.
  virtual void ShowFailureCount(const Failure&) {}
  // How far the run is, told as each step begins and once all are done.
  // A front-end may show it later than told, but before it pauses, asks
  // or ends.
  virtual void ShowProgress(const Progress& progress) = 0;
  // The end of an upgrade run, with every failure listed again.
  virtual void ShowRunEnd(const RunReport& report) = 0;
  // A line of information that is neither a message nor a failure.
  virtual void ShowNote(const std::string& text) = 0;

  // Runs until EndEventLoop is called (by a handler it delivered to).
  virtual void RunEventLoop(EventTarget& target) = 0;
  virtual void EndEventLoop() = 0;
};

}  // namespace qckstart
