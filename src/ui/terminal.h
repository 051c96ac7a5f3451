// TerminalScreen: the upgrade window drawn in a terminal, for systems
// without the Windows dialog. The terminal is the main window: its top line
// is the caption, the next the menu bar; the dialog is a box in the middle
// with its labels and buttons (enabled: "[ Upgrade ]", disabled: plain and
// dim); the message window is a line at the top right in reverse video.
//
// Keys in the event loop: Esc or x presses Exit, u presses Upgrade (each
// while enabled), Alt+Q (ESC q) or q asks to quit, Tab and the arrows move
// between the buttons, Enter or space presses the one shown in reverse.
// A paused message ends at its time-out or at any key; keys are read only
// in the loop, in pauses and when a failure asks, so none reaches the logic
// from inside another call. Ctrl+C and Ctrl+Z keep their usual meaning (the
// terminal is given back first); a step cut short that way runs again on
// the next run.
//
// A run's progress is a line under the dialog: a bar of the steps done and
// "Step N of M, about T left". Messages without a pause and progress are
// drawn at most about 20 times a second (draw_throttle.h); whatever waits
// is drawn before the screen pauses, asks, waits for a key or goes. A draw
// writes only the rows that changed since the last.
//
// The screen is full-screen (raw keys, the alternate screen) from
// SetMainWindow until ReleaseDialog; after that, and before, it writes
// plain lines as the batch front-end does, so the end of a run stays on
// the terminal to be read.
//
// Thread safety: one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/draw_throttle.h"
#include "ui/keys.h"
#include "ui/screen.h"

namespace ui {

// What the front-end needs of a terminal: OpenTerminal below gives the real
// one, tests a terminal of their own.
class TerminalIo {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Wait { kKey, kResize, kTimeout, kClosed };

  virtual ~TerminalIo() = default;
  // Full-screen mode on and off; each is a no-op when already so.
  virtual void Enter() = 0;
  virtual void Leave() = 0;
  virtual void Write(const std::string& bytes) = 0;
  virtual void Size(int* cols, int* rows) = 0;
  // The next key, or kResize when the terminal changed size (or came back
  // from a stop) and wants drawing again, or kTimeout at `deadline`.
  // kClosed: the input has ended; with a deadline the call still waits
  // for it first and answers kTimeout.
  virtual Wait ReadKey(const std::optional<Clock::time_point>& deadline, Key* key) = 0;
  // True once when the terminal changed size or came back from a stop
  // since the last ReadKey or call (what it shows is then unknown); taken
  // here, ReadKey does not tell it again.
  virtual bool TakeRedraw() { return false; }
};

// The terminal of standard input and output (POSIX builds only: see
// terminal_posix.cc), or null with *why_not saying why there is none.
// Full-screen mode restores the terminal on every way out of the program:
// a normal return, exit(), and the signals that end or stop it.
std::unique_ptr<TerminalIo> OpenTerminal(std::string* why_not);

// Cell attributes.
inline constexpr uint8_t kBold = 1, kUnderline = 2, kReverse = 4, kDim = 8;

// A screenful of cells, each one character (UTF-8) with attributes.
class Canvas {
 public:
  Canvas(int cols, int rows);
  int cols() const { return cols_; }
  int rows() const { return rows_; }
  // Writes `text` from (row, col) on, cut at the right edge.
  void Put(int row, int col, const std::string& text, uint8_t attr = 0);
  // A row's text, trailing blanks removed.
  std::string Row(int row) const;
  uint8_t AttrAt(int row, int col) const;
  // The escape sequences that draw the whole canvas over what was there,
  // or, given what the terminal shows (a canvas of the same size), only
  // the rows that differ from it ("" when none does).
  std::string Encode(const Canvas* shown = nullptr) const;

 private:
  struct Cell {
    std::string ch = " ";
    uint8_t attr = 0;
  };
  int cols_, rows_;
  std::vector<Cell> cells_;
};

// Everything the terminal shows at one moment.
struct TerminalView {
  std::string caption;           // the main window's
  const MenuBar* menu = nullptr;
  const DialogDesc* dialog = nullptr;  // open dialog with current texts and states, or null
  int focus = -1;                      // index of the focused button, -1: none
  std::string message;                 // the message window; "" hidden
  std::vector<std::string> failure;    // a failure asking, its lines; empty: none
  const Progress* progress = nullptr;  // the run's, under the dialog; null: none
};
Canvas DrawTerminal(const TerminalView& view, int cols, int rows);
// The progress line: "[#####---------------]  Step 6 of 24, about 20 s left".
std::string ProgressLine(const Progress& p);
// Lines of at most `width` characters, broken at blanks where possible.
std::vector<std::string> WrapText(const std::string& text, int width);

class TerminalScreen final : public Screen {
 public:
  // `now`: the clock the drawing of messages is paced by.
  explicit TerminalScreen(std::unique_ptr<TerminalIo> io, NowFn now = SteadyNow);
  ~TerminalScreen() override;

  void SetMainWindow(int width, int height, bool centred) override;
  void SetCaption(const std::string& caption) override;
  void SetCapsLock(bool) override {}  // a terminal cannot
  void PushMenuBar() override;
  void PopMenuBar() override;
  void SetMenuBar(const MenuBar& bar) override;
  void OpenDialog(const DialogDesc& dialog) override;
  void SetLabel(Control label, const std::string& text) override;
  void EnableButton(Control button, bool enabled) override;
  void Refresh() override { Draw(); }
  void ReleaseDialog() override;
  PauseEnd ShowMessagePaused(const std::string& text, std::chrono::milliseconds timeout) override;
  void ShowMessage(const std::string& text) override;
  void ClearMessage() override;
  AfterFailure ShowFailure(const Failure& failure) override;
  void ShowFailureCount(const Failure& failure) override;
  void ShowProgress(const Progress& progress) override;
  void ShowRunEnd(const RunReport& report) override;
  void ShowNote(const std::string& text) override;
  void RunEventLoop(EventTarget& target) override;
  void EndEventLoop() override { running_ = false; }

 private:
  // Everything as it is now, what was held included.
  void Draw();
  void Paint();
  // A message or progress: drawn now, or held for a while.
  void Update();
  TerminalIo::Wait ReadKeyRedrawing(const std::optional<TerminalIo::Clock::time_point>& deadline, Key* k);
  void Line(const std::string& text);
  bool FullScreen() const { return shown_ && !released_; }
  // The first enabled button from `from` on, `step` at a time, wrapping
  // round; -1 when none is.
  int NextEnabled(int from, int step) const;
  void FixFocus();
  void MoveFocus(int step);
  void Deliver(EventTarget& target, const KeyAction& a);
  void HandleKey(EventTarget& target, const Key& k);

  std::unique_ptr<TerminalIo> io_;
  bool shown_ = false;     // the main window shows: full-screen
  bool released_ = false;  // the dialog has gone: plain lines again
  std::string caption_;
  std::optional<MenuBar> menu_;
  std::vector<std::optional<MenuBar>> menu_stack_;
  bool dialog_open_ = false;
  DialogDesc dialog_;
  int focus_ = -1;
  std::string message_;
  std::vector<std::string> failure_;
  std::optional<Progress> progress_;
  DrawThrottle throttle_;
  std::optional<Canvas> shown_frame_;  // what the terminal shows; none: unknown
  bool running_ = false;
  bool in_handler_ = false;  // a press or quit is being handled (a run may stop)
};

}  // namespace ui
