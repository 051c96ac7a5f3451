/*
 * Generates the rungs range by range and finds where a recorded label stands among them. Build has
 * to append them in ascending label order, because FirstAbove searches by halving. CheckRungs
 * tests that order, the counts and the step names; Build does not call it, so a ladder is verified
 * only when Check or CheckRungs is run.
 */
#include "qckstart/ladder.h"

#include <algorithm>
#include <array>
#include <set>

namespace qckstart {
namespace {

// "1.32" from 132, "vv10.24" from 1024.
std::string Hundredths(int n, bool vv) {
  // 905 gives "9" and "5"; the zero put in front of the "5" makes "9.05", without which the text
  // order of the labels would break.
  std::string whole = std::to_string(n / 100);
  std::string frac = std::to_string(n % 100);
  if (frac.size() < 2) frac.insert(0, "0");
  std::string out = vv ? "vv" : "";
  out.append(whole).append(".").append(frac);
  return out;
}

// The naming rule: "v" and the label without its full stop below 10.00,
// the label without its full stop from "vv10.00" on.
std::string StepName(const std::string& label) {
  std::string name = label;
  name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
  if (name.rfind("vv", 0) != 0) name.insert(0, "v");
  return name;
}

Rung MakeRung(std::string label, Range range) {
  Rung r;
  r.step = StepName(label);
  r.shown = label.rfind("vv", 0) == 0 ? label.substr(2) : label;
  // Moved last, since step and shown are both worked out from it.
  r.label = std::move(label);
  r.range = range;
  return r;
}

struct RangeCount {
  Range range;
  size_t count;
  const char* what;
};

// The counts include both ends of a range: 580 - 132 + 1 = 449 and 1456 - 1000 + 1 = 457. A range
// changed in Build needs its count here and kTotal changed with it.
constexpr std::array<RangeCount, 7> kExpected = {{
    {Range::kEarly, 7, "1.05 to 1.10"},
    {Range::k113a, 1, "1.13a"},
    {Range::k113b, 1, "1.13b"},
    {Range::k132To580, 449, "1.32 to 5.80"},
    {Range::k900To999, 100, "9.00 to 9.99"},
    {Range::k999a, 1, "9.99a"},
    {Range::kVv1000To1456, 457, "vv10.00 to vv14.56"},
}};
constexpr size_t kTotal = 1016;

}  // namespace

// Only `stored` is trimmed. Bytes compare as unsigned, so codes above 127 sort after ASCII. Equal
// labels give false, which keeps a step already recorded from being chosen again.
bool LabelBelow(std::string_view stored, std::string_view label) {
  stored = TrimBlanks(stored);
  size_t n = std::min(stored.size(), label.size());
  for (size_t i = 0; i < n; ++i) {
    auto a = static_cast<unsigned char>(stored[i]);
    auto b = static_cast<unsigned char>(label[i]);
    if (a != b) return a < b;
  }
  return stored.size() < label.size();
}

Ladder Ladder::Build() {
  std::vector<Rung> rungs;
  rungs.reserve(kTotal);
  for (const char* l : {"1.05", "1.05a", "1.05b", "1.06", "1.07", "1.09", "1.10"})
    rungs.push_back(MakeRung(l, Range::kEarly));
  rungs.push_back(MakeRung("1.13a", Range::k113a));
  rungs.back().step = "v113";  // the one step named against the rule
  rungs.push_back(MakeRung("1.13b", Range::k113b));
  for (int n = 132; n <= 580; ++n) rungs.push_back(MakeRung(Hundredths(n, false), Range::k132To580));
  for (int n = 900; n <= 999; ++n) rungs.push_back(MakeRung(Hundredths(n, false), Range::k900To999));
  rungs.push_back(MakeRung("9.99a", Range::k999a));
  for (int n = 1000; n <= 1456; ++n)
    rungs.push_back(MakeRung(Hundredths(n, true), Range::kVv1000To1456));
  return Ladder(std::move(rungs));
}

const Ladder& Ladder::Get() {
  static const Ladder ladder = Build();
  return ladder;
}

// A stored label need not be on the ladder: "6.00" gives 458, the rung "9.00", after 7 + 1 + 1 +
// 449 rungs. An empty label gives 0.
size_t Ladder::FirstAbove(std::string_view stored) const {
  // The labels ascend strictly, so "stored is below the label" is false for
  // a prefix of the ladder and true for the rest.
  auto it = std::partition_point(rungs_.begin(), rungs_.end(), [&](const Rung& r) {
    return !LabelBelow(stored, r.label);
  });
  return static_cast<size_t>(it - rungs_.begin());
}

platform::Status Ladder::CheckRungs(const std::vector<Rung>& rungs) {
  auto fault = [](const std::string& m) {
    return platform::Status::Error(platform::ErrorCode::kInternal, "version ladder: " + m);
  };
  for (const RangeCount& e : kExpected) {
    size_t n = static_cast<size_t>(std::count_if(
        rungs.begin(), rungs.end(), [&](const Rung& r) { return r.range == e.range; }));
    if (n != e.count)
      return fault(std::to_string(n) + " labels for " + e.what + ", expected " +
                   std::to_string(e.count));
  }
  // The range counts add up to kTotal, so this catches rungs whose range is not in kExpected.
  if (rungs.size() != kTotal)
    return fault(std::to_string(rungs.size()) + " labels, expected " + std::to_string(kTotal));
  std::set<std::string> steps;
  for (size_t i = 0; i < rungs.size(); ++i) {
    const Rung& r = rungs[i];
    // "vv14.56" fills all 7 characters.
    if (r.label.empty() || r.label.size() > 7)
      return fault("label \"" + r.label + "\" does not fit the 7 characters of a stored label");
    if (TrimBlanks(r.label) != r.label)
      return fault("label \"" + r.label + "\" has blanks at an end");
    // Comparing neighbours is enough for the whole order, and it rules out equal labels too.
    if (i > 0 && !LabelBelow(rungs[i - 1].label, r.label))
      return fault("\"" + rungs[i - 1].label + "\" is not below \"" + r.label + "\"");
    // Different labels can still give one step name: "1.13" and "11.3" both become "v113".
    if (!steps.insert(r.step).second) return fault("step " + r.step + " appears twice");
  }
  return platform::Status::OK();
}

}  // namespace qckstart
