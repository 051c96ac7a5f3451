/*
 * Stands in for a real window: calls made through the Screen interface are written to log_ in
 * order, and those that carry state also store it for the accessors to read back. RunEventLoop
 * plays the script against the EventTarget, whose handlers may call back into this same object, so
 * one press can disable the button of the next, and EndEventLoop can stop the play. The script and
 * the answer to failures have to be set before the calls that use them.
 */
#include "ui/scripted.h"

namespace ui {

// Uses find rather than operator[], so asking for a control that was never set gives an empty text
// and adds no entry.
std::string ScriptedScreen::label(Control c) const {
  auto it = labels_.find(c);
  return it == labels_.end() ? std::string() : it->second;
}

// A control that no dialog or EnableButton call has mentioned counts as disabled, so a press on it
// is refused.
bool ScriptedScreen::enabled(Control c) const {
  auto it = enabled_.find(c);
  return it != enabled_.end() && it->second;
}

void ScriptedScreen::SetMainWindow(int width, int height, bool centred) {
  log_.push_back("main window: " + std::to_string(width) + "x" + std::to_string(height) +
                 (centred ? " centred" : ""));
}

void ScriptedScreen::SetCaption(const std::string& caption) {
  caption_ = caption;
  log_.push_back("caption: " + caption);
}

void ScriptedScreen::SetCapsLock(bool on) { log_.push_back(std::string("caps lock: ") + (on ? "on" : "off")); }

void ScriptedScreen::PushMenuBar() {
  // Saves a copy and leaves menu_bar_ in force until SetMenuBar replaces it.
  menu_stack_.push_back(menu_bar_);
  log_.push_back("push menu bar");
}

void ScriptedScreen::PopMenuBar() {
  log_.push_back("pop menu bar");
  // A pop without a push keeps the current bar and adds a second log line for the one call.
  if (menu_stack_.empty()) {
    log_.push_back("pop menu bar: the stack is empty");
    return;
  }
  menu_bar_ = menu_stack_.back();
  menu_stack_.pop_back();
}

void ScriptedScreen::SetMenuBar(const MenuBar& bar) {
  menu_bar_ = bar;
  std::string pads;
  for (const MenuPad& p : bar.pads) pads += " " + p.prompt;
  log_.push_back("menu bar:" + pads);
}

// Merges into labels_ and enabled_ without clearing them, so controls the new dialog lacks keep
// their earlier entries. dialog_ keeps the description as opened; later changes show only through
// label and enabled.
void ScriptedScreen::OpenDialog(const DialogDesc& dialog) {
  dialog_ = dialog;
  dialog_open_ = true;
  for (const LabelDesc& l : dialog.labels) labels_[l.id] = l.text;
  for (const ButtonDesc& b : dialog.buttons) enabled_[b.id] = b.enabled;
  log_.push_back("open dialog: " + dialog.caption);
}

void ScriptedScreen::SetLabel(Control label, const std::string& text) {
  labels_[label] = text;
  log_.push_back(std::string("label ") + ControlName(label) + ": " + text);
}

void ScriptedScreen::EnableButton(Control button, bool enabled) {
  enabled_[button] = enabled;
  log_.push_back(std::string("enable ") + ControlName(button) + ": " + (enabled ? "on" : "off"));
}

void ScriptedScreen::Refresh() { log_.push_back("refresh"); }

// Only the flag changes, so label, enabled and dialog still answer after the release.
void ScriptedScreen::ReleaseDialog() {
  dialog_open_ = false;
  log_.push_back("release dialog");
}

// Returns at once as though the pause had run its full time; the timeout is logged but not waited
// for.
PauseEnd ScriptedScreen::ShowMessagePaused(const std::string& text, std::chrono::milliseconds timeout) {
  messages_.push_back(text);
  log_.push_back("pause " + std::to_string(timeout.count()) + "ms: " + text);
  return PauseEnd::kTimeout;
}

void ScriptedScreen::ShowMessage(const std::string& text) {
  messages_.push_back(text);
  log_.push_back("message: " + text);
}

void ScriptedScreen::ClearMessage() { log_.push_back("clear"); }

AfterFailure ScriptedScreen::ShowFailure(const Failure& failure) {
  failures_.push_back(failure);
  log_.push_back("failure: " + DescribeFailure(failure));
  return after_failure_;
}

// Goes to the log only, so failures_ holds one entry per ShowFailure call and none for a count.
void ScriptedScreen::ShowFailureCount(const Failure& failure) {
  log_.push_back("failure count: " + DescribeFailure(failure));
}

void ScriptedScreen::ShowProgress(const Progress& progress) {
  progress_.push_back(progress);
  log_.push_back("progress: " + DescribeProgress(progress));
}

void ScriptedScreen::ShowRunEnd(const RunReport& report) {
  run_ends_.push_back(report);
  log_.push_back("run end: " + std::to_string(report.steps_run) + " steps, " +
                 std::to_string(report.failures.size()) + " failures");
}

void ScriptedScreen::ShowNote(const std::string& text) { log_.push_back("note: " + text); }

void ScriptedScreen::RunEventLoop(EventTarget& target) {
  running_ = true;
  log_.push_back("loop begins");
  // running_ is tested before each action, so a handler that calls EndEventLoop still finishes and
  // the remaining actions are skipped. Another run starts again from the first action.
  for (size_t i = 0; i < script_.size() && running_; ++i) {
    // This refers into script_, so a kCall action must not replace the script while it runs.
    const Action& a = script_[i];
    switch (a.kind) {
      case Action::Kind::kPress:
        // The state is read at the moment of the press, after the earlier actions have had their
        // effect. A refused press is used up, not tried again.
        if (!enabled(a.button)) {
          ++refused_;
          log_.push_back(std::string("press refused: ") + ControlName(a.button) + " is disabled");
          break;
        }
        log_.push_back(std::string("press ") + ControlName(a.button));
        target.OnButton(a.button);
        break;
      case Action::Kind::kQuit:
        log_.push_back("quit");
        target.OnQuit();
        break;
      case Action::Kind::kCall:
        a.call();
        break;
    }
  }
  // Still set here means nothing called EndEventLoop, and the extra line lets a test tell that
  // from a loop the target ended.
  if (running_) log_.push_back("loop left: the script ran out");
  running_ = false;
}

void ScriptedScreen::EndEventLoop() {
  running_ = false;
  log_.push_back("end loop");
}

}  // namespace ui
