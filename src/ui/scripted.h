// ScriptedScreen: a front-end for tests. It records every call in order
// and plays a script of user actions in its event loop.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/screen.h"

namespace ui {

class ScriptedScreen final : public Screen {
 public:
  // One user action of the event loop.
  struct Action {
    enum class Kind { kPress, kQuit, kCall } kind = Kind::kPress;
    Control button = Control::kExit;
    std::function<void()> call;  // kCall: runs inside the loop (a test's probe)

    static Action Press(Control b) { return {Kind::kPress, b, {}}; }
    static Action Quit() { return {Kind::kQuit, Control::kExit, {}}; }
    static Action Call(std::function<void()> f) { return {Kind::kCall, Control::kExit, std::move(f)}; }
  };

  void set_script(std::vector<Action> script) { script_ = std::move(script); }
  // What ShowFailure answers (kGoOn unless told).
  void set_after_failure(AfterFailure a) { after_failure_ = a; }

  // Everything that happened, one text per call, e.g. "message: Loading
  // Pass Database", "pause: Preparing for Version 1.05a", "clear",
  // "enable Command1: off", "failure: Error 1 ...", "failure count: Error
  // 1 ... (for 3 records)".
  const std::vector<std::string>& log() const { return log_; }
  // The texts of the message window, paused and not, in order.
  const std::vector<std::string>& messages() const { return messages_; }
  const std::vector<Failure>& failures() const { return failures_; }
  const std::vector<RunReport>& run_ends() const { return run_ends_; }
  // Every progress told, in order (logged as "progress: Step 2 of 5, about
  // 4 s left").
  const std::vector<Progress>& progress() const { return progress_; }
  std::string label(Control c) const;
  bool enabled(Control c) const;
  bool dialog_open() const { return dialog_open_; }
  const DialogDesc& dialog() const { return dialog_; }
  const std::string& caption() const { return caption_; }
  const std::vector<MenuBar>& menu_stack() const { return menu_stack_; }
  const MenuBar& menu_bar() const { return menu_bar_; }
  bool loop_running() const { return running_; }
  // Actions delivered while a button was disabled are refused, not delivered.
  size_t refused_presses() const { return refused_; }

  void SetMainWindow(int width, int height, bool centred) override;
  void SetCaption(const std::string& caption) override;
  void SetCapsLock(bool on) override;
  void PushMenuBar() override;
  void PopMenuBar() override;
  void SetMenuBar(const MenuBar& bar) override;
  void OpenDialog(const DialogDesc& dialog) override;
  void SetLabel(Control label, const std::string& text) override;
  void EnableButton(Control button, bool enabled) override;
  void Refresh() override;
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
  void EndEventLoop() override;

 private:
  std::vector<Action> script_;
  AfterFailure after_failure_ = AfterFailure::kGoOn;
  std::vector<std::string> log_;
  std::vector<std::string> messages_;
  std::vector<Failure> failures_;
  std::vector<RunReport> run_ends_;
  std::vector<Progress> progress_;
  std::map<Control, std::string> labels_;
  std::map<Control, bool> enabled_;
  DialogDesc dialog_;
  bool dialog_open_ = false;
  std::string caption_;
  std::vector<MenuBar> menu_stack_;
  MenuBar menu_bar_;
  bool running_ = false;
  size_t refused_ = 0;
};

}  // namespace ui
