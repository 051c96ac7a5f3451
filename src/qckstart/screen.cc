#include "qckstart/screen.h"

#include <algorithm>

namespace qckstart {

const char* ControlName(Control c) {
  switch (c) {
    case Control::kCurrentVersionCaption: return "Label1";
    case Control::kOldversion: return "Oldversion";
    case Control::kUpgradeVersionCaption: return "Label3";
    case Control::kNewversion: return "Newversion";
    case Control::kInstruction: return "Label2";
    case Control::kUpgrade: return "Command1";
    case Control::kExit: return "Command2";
  }
  return "?";
}

namespace {

template <class D>
auto FindById(D& items, Control c) -> decltype(&items[0]) {
  for (auto& item : items)
    if (item.id == c) return &item;
  return nullptr;
}

}  // namespace

const LabelDesc* FindLabel(const DialogDesc& d, Control c) { return FindById(d.labels, c); }
LabelDesc* FindLabel(DialogDesc& d, Control c) { return FindById(d.labels, c); }
const ButtonDesc* FindButton(const DialogDesc& d, Control c) { return FindById(d.buttons, c); }
ButtonDesc* FindButton(DialogDesc& d, Control c) { return FindById(d.buttons, c); }

std::string DescribeFailure(const Failure& f) {
  std::string out = "Error " + std::to_string(f.number);
  if (!f.routine.empty()) out += " in " + f.routine;
  if (f.line > 0) out += ", line " + std::to_string(f.line);
  if (!f.label.empty()) out += " (step " + f.label + ")";
  out += ": " + f.message;
  if (f.count > 1)
    out += f.per_record ? " (for " + WithThousands(f.count) + " records)" : " (" + WithThousands(f.count) + " times)";
  return out;
}

std::string WithThousands(size_t n) {
  std::string digits = std::to_string(n);
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

std::string DescribeDuration(std::chrono::seconds s) {
  const long long n = std::max<long long>(0, s.count());
  if (n < 60) return std::to_string(n) + " s";
  if (n < 600) return std::to_string(n / 60) + " min " + std::to_string(n % 60) + " s";
  // Past ten minutes a minute more or less says nothing: rounded.
  const long long minutes = (n + 30) / 60;
  if (minutes < 60) return std::to_string(minutes) + " min";
  return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

std::string DescribeProgress(const Progress& p) {
  if (p.done >= p.total) return "All " + std::to_string(p.total) + " steps done";
  return "Step " + std::to_string(p.done + 1) + " of " + std::to_string(p.total) + ", about " +
         DescribeDuration(p.left) + " left";
}

std::vector<std::string> DescribeRunEnd(const RunReport& report, size_t most_failures) {
  std::vector<std::string> lines;
  lines.push_back("Steps run: " + std::to_string(report.steps_run) +
                  " (with work of their own: " + std::to_string(report.steps_with_work) + ")");
  if (report.stopped)
    lines.push_back("Stopped at a failure: version " + report.stopped_at + " is not recorded and runs again next time.");
  if (report.already_done > 0)
    lines.push_back("Already done before an interruption: " + std::to_string(report.already_done));
  size_t failed = 0;
  for (const Failure& f : report.failures) failed += f.count;
  lines.push_back("Failed operations: " + WithThousands(failed));
  const size_t shown = std::min(report.failures.size(), most_failures);
  for (size_t i = 0; i < shown; ++i) lines.push_back("  " + DescribeFailure(report.failures[i]));
  if (shown < report.failures.size())
    lines.push_back("  ... and " + std::to_string(report.failures.size() - shown) + " more");
  return lines;
}

}  // namespace qckstart
