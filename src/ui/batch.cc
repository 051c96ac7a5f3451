#include "ui/batch.h"

namespace ui {

BatchScreen::~BatchScreen() { std::fflush(out_); }

void BatchScreen::Line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fputc('\n', out_);
}

void BatchScreen::OpenDialog(const DialogDesc& dialog) {
  for (const LabelDesc& l : dialog.labels) labels_[l.id] = l.text;
  for (const ButtonDesc& b : dialog.buttons) enabled_[b.id] = b.enabled;
}

void BatchScreen::SetLabel(Control label, const std::string& text) { labels_[label] = text; }

void BatchScreen::EnableButton(Control button, bool enabled) { enabled_[button] = enabled; }

PauseEnd BatchScreen::ShowMessagePaused(const std::string& text, std::chrono::milliseconds) {
  Line(text);
  return PauseEnd::kTimeout;
}

void BatchScreen::ShowMessage(const std::string& text) { Line(text); }

AfterFailure BatchScreen::ShowFailure(const Failure& failure) {
  ++failures_;
  Line(DescribeFailure(failure));
  std::fflush(out_);
  return AfterFailure::kGoOn;
}

void BatchScreen::ShowFailureCount(const Failure& failure) {
  Line(DescribeFailure(failure));
  std::fflush(out_);
}

void BatchScreen::ShowRunEnd(const RunReport& report) {
  for (const std::string& l : DescribeRunEnd(report)) Line(l);
  std::fflush(out_);
}

void BatchScreen::ShowNote(const std::string& text) { Line(text); }

void BatchScreen::RunEventLoop(EventTarget& target) {
  running_ = true;
  Line(labels_[Control::kLabel1] + " " + labels_[Control::kOldversion]);
  Line(labels_[Control::kLabel3] + " " + labels_[Control::kNewversion]);
  if (!enabled_[Control::kCommand1]) {
    Line("Upgrade is not offered for this workstation's version.");
  } else if (failures_ > 0) {
    Line("Upgrade is not started: loading the control tables failed.");
  } else {
    pressed_upgrade_ = true;
    target.OnButton(Control::kCommand1);
  }
  if (running_ && enabled_[Control::kCommand2]) target.OnButton(Control::kCommand2);
  running_ = false;
  std::fflush(out_);
}

}  // namespace ui
