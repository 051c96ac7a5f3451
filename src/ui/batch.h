// BatchScreen: the front-end of `upgradeit --batch`. No window, no pauses:
// every message-window text and every failure is one line of output, in
// the order they happen, each written whole. Lines go out as they happen,
// except a stream of messages without a pause (a step may send one per
// record): after the first, they go out together about 20 times a second,
// and before any other line. Lines that cannot be written (the reader has
// gone, the disk is full) are dropped and counted; the run and its count
// of failures go on. A failure
// that happened again (in a record loop, say) has one line more, with its
// count, once the loop or step is over.
//
// Its event loop presses Upgrade when Init left it enabled and nothing
// failed before the loop began (nobody is there to read such a failure
// before the run starts), and Exit otherwise.
//
// Progress: each step's first line ("Preparing for Version 1.05a") ends
// with the step's place in the run, " [1/1015]", and the run's end line
// with the time since Upgrade was pressed.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ui/draw_throttle.h"
#include "ui/screen.h"

namespace ui {

class BatchScreen final : public Screen {
 public:
  // REQUIRES: out stays open while the screen is used.
  explicit BatchScreen(std::FILE* out) : out_(out) {}
  ~BatchScreen() override;

  // After the loop: whether Upgrade was pressed.
  bool pressed_upgrade() const { return pressed_upgrade_; }
  // Writes out what is held back.
  void Flush();
  // The lines that could not be written so far, and why the first of them
  // was not (the system's words).
  size_t lost_lines() const { return lost_lines_; }
  const std::string& lost_why() const { return lost_why_; }
  // The clock the run's time is read from (tests give one of their own).
  void set_clock(NowFn now) {
    now_ = now;
    throttle_.set_clock(std::move(now));
  }

  void SetMainWindow(int, int, bool) override {}
  void SetCaption(const std::string&) override {}
  void SetCapsLock(bool) override {}
  void PushMenuBar() override {}
  void PopMenuBar() override {}
  void SetMenuBar(const MenuBar&) override {}
  void OpenDialog(const DialogDesc& dialog) override;
  void SetLabel(Control label, const std::string& text) override;
  void EnableButton(Control button, bool enabled) override;
  void Refresh() override {}
  void ReleaseDialog() override {}
  PauseEnd ShowMessagePaused(const std::string& text, std::chrono::milliseconds timeout) override;
  void ShowMessage(const std::string& text) override;
  void ClearMessage() override {}
  AfterFailure ShowFailure(const Failure& failure) override;
  void ShowFailureCount(const Failure& failure) override;
  void ShowProgress(const Progress& progress) override;
  void ShowRunEnd(const RunReport& report) override;
  void ShowNote(const std::string& text) override;
  void RunEventLoop(EventTarget& target) override;
  void EndEventLoop() override { running_ = false; }

 private:
  void Line(const std::string& text);

  std::FILE* out_;
  std::map<Control, std::string> labels_;
  std::map<Control, bool> enabled_;
  size_t failures_ = 0;
  bool dialog_open_ = false;
  std::vector<std::string> held_notes_;  // shown before the loop, printed in it
  bool running_ = false;
  bool pressed_upgrade_ = false;
  NowFn now_ = SteadyNow;
  std::chrono::steady_clock::time_point pressed_at_;
  std::string step_place_;  // " [N/M]" for the next step's first line
  size_t lost_lines_ = 0;
  std::string lost_why_;
  DrawThrottle throttle_;
  std::string held_;  // message lines not yet written, each with its newline
};

}  // namespace ui
