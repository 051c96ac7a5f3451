#include "ui/batch.h"

namespace ui {

BatchScreen::~BatchScreen() = default;

// A line goes out whole the moment it happens: an empty buffer takes it in
// one piece and the flush hands it on in one write. A write that fails (the
// reader has gone) loses that line alone, and leaves nothing behind to
// garble the next.
void BatchScreen::Line(const std::string& text) {
  std::string line = text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), out_);
  if (std::fflush(out_) != 0) std::clearerr(out_);
}

void BatchScreen::OpenDialog(const DialogDesc& dialog) {
  dialog_open_ = true;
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
  return AfterFailure::kGoOn;
}

void BatchScreen::ShowFailureCount(const Failure& failure) { Line(DescribeFailure(failure)); }

void BatchScreen::ShowRunEnd(const RunReport& report) {
  for (const std::string& l : DescribeRunEnd(report)) Line(l);
}

// A note before the loop is the window's word on why it offers nothing:
// it reads best after the versions it is about.
void BatchScreen::ShowNote(const std::string& text) {
  if (dialog_open_ && !running_) {
    held_notes_.push_back(text);
    return;
  }
  Line(text);
}

void BatchScreen::RunEventLoop(EventTarget& target) {
  running_ = true;
  Line(labels_[Control::kCurrentVersionCaption] + " " + labels_[Control::kOldversion]);
  Line(labels_[Control::kUpgradeVersionCaption] + " " + labels_[Control::kNewversion]);
  for (const std::string& n : held_notes_) Line(n);
  const bool explained = !held_notes_.empty();
  held_notes_.clear();
  if (failures_ > 0) {
    Line("Upgrade is not started: the control tables could not be used (see the failures above).");
  } else if (!enabled_[Control::kUpgrade]) {
    if (!explained) Line("Upgrade is not offered for this workstation's version.");
  } else {
    pressed_upgrade_ = true;
    target.OnButton(Control::kUpgrade);
  }
  if (running_ && enabled_[Control::kExit]) target.OnButton(Control::kExit);
  running_ = false;
}

}  // namespace ui
