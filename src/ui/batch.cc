#include "ui/batch.h"

#include <algorithm>
#include <cmath>

#include "ui/console.h"

namespace ui {

namespace {

// "3.4 s", "17 min 2 s", "1 h 0 min 12 s".
std::string DescribeElapsed(std::chrono::steady_clock::duration d) {
  const double seconds = std::chrono::duration<double>(d).count();
  char text[48];
  if (seconds < 59.95) {
    std::snprintf(text, sizeof text, "%.1f s", std::max(0.0, seconds));
  } else {
    const long long n = std::llround(seconds);
    if (n < 3600)
      std::snprintf(text, sizeof text, "%lld min %lld s", n / 60, n % 60);
    else
      std::snprintf(text, sizeof text, "%lld h %lld min %lld s", n / 3600, n / 60 % 60, n % 60);
  }
  return text;
}

}  // namespace

BatchScreen::~BatchScreen() { Flush(); }

// Lines go out whole: an empty buffer takes them in one piece and the flush
// hands them on in one write. A write that fails (the reader has gone)
// loses those lines alone, and leaves nothing behind to garble the next.
void BatchScreen::Flush() {
  if (held_.empty()) return;
  std::string why;
  if (!WriteOut(out_, held_, &why)) {
    if (lost_lines_ == 0) lost_why_ = why;
    lost_lines_ += static_cast<size_t>(std::count(held_.begin(), held_.end(), '\n'));
  }
  held_.clear();
}

// Any line but a message shows everything held before it, and itself.
void BatchScreen::Line(const std::string& text) {
  held_ += text;
  held_ += '\n';
  Flush();
  throttle_.Shown();
}

void BatchScreen::OpenDialog(const DialogDesc& dialog) {
  dialog_open_ = true;
  for (const LabelDesc& l : dialog.labels) labels_[l.id] = l.text;
  for (const ButtonDesc& b : dialog.buttons) enabled_[b.id] = b.enabled;
}

void BatchScreen::SetLabel(Control label, const std::string& text) { labels_[label] = text; }

void BatchScreen::EnableButton(Control button, bool enabled) { enabled_[button] = enabled; }

// A run's pauses are its steps' first lines.
PauseEnd BatchScreen::ShowMessagePaused(const std::string& text, std::chrono::milliseconds) {
  Line(text + step_place_);
  step_place_.clear();
  return PauseEnd::kTimeout;
}

void BatchScreen::ShowProgress(const Progress& p) {
  step_place_ = p.done < p.total ? " [" + std::to_string(p.done + 1) + "/" + std::to_string(p.total) + "]" : "";
}

// A message held back waits for the next line out, but never long and never
// much: writing a line per record would cost more than the records.
void BatchScreen::ShowMessage(const std::string& text) {
  constexpr size_t kMostHeld = 64 << 10;
  const bool now = throttle_.Admit();
  held_ += text;
  held_ += '\n';
  if (now || held_.size() >= kMostHeld) Flush();
}

AfterFailure BatchScreen::ShowFailure(const Failure& failure) {
  ++failures_;
  Line(DescribeFailure(failure));
  return AfterFailure::kGoOn;
}

void BatchScreen::ShowFailureCount(const Failure& failure) { Line(DescribeFailure(failure)); }

void BatchScreen::ShowRunEnd(const RunReport& report) {
  std::vector<std::string> lines = DescribeRunEnd(report);
  if (pressed_upgrade_) lines.front() += " in " + DescribeElapsed(now_() - pressed_at_);
  for (const std::string& l : lines) Line(l);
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
    pressed_at_ = now_();
    target.OnButton(Control::kUpgrade);
  }
  if (running_ && enabled_[Control::kExit]) target.OnButton(Control::kExit);
  running_ = false;
}

}  // namespace ui
