// The version ladder: every version label the tool knows, in the order the
// upgrade run walks them, each with the upgrade step that lifts a
// workstation to it.
//
// Labels are compared as plain text by character codes, never as numbers:
// "1.05" < "1.05a" < "1.06", every "vv" label is above every label that
// begins with a digit, and a plain "10.00" lands between "1.99" and "2.00".
// That order is what installations in the field have recorded, so it must
// not be "improved".
//
// The ladder is built once, on first use, and is immutable afterwards;
// reading it from several threads is safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "xbase/base/value_text.h"

namespace qckstart {

// The ranges the ladder is made of, in ladder order.
enum class Range {
  kEarly,       // 1.05 1.05a 1.05b 1.06 1.07 1.09 1.10
  k113a,        // 1.13a (step v113)
  k113b,        // 1.13b
  k132To580,    // every hundredth 1.32 .. 5.80
  k900To999,    // every hundredth 9.00 .. 9.99
  k999a,        // 9.99a
  kVv1000To1456 // every hundredth vv10.00 .. vv14.56
};

struct Rung {
  std::string label;  // as recorded in pass.version: "1.05a", "vv10.24"
  std::string step;   // the step's name: "v105a", "v113" for 1.13a, "vv1024"
  std::string shown;  // as messages show it: the label without "vv"
  Range range;
};

// Label order: true when `stored` (blanks removed from both of its ends) is
// below `label`: it differs first by a lower character code, or it is a
// proper beginning of `label` (the empty text included).
bool LabelBelow(std::string_view stored, std::string_view label);

using xbase::TrimBlanks;

class Ladder {
 public:
  // The tool's ladder of 1016 rungs.
  static const Ladder& Get();

  size_t size() const { return rungs_.size(); }
  const Rung& operator[](size_t i) const { return rungs_[i]; }
  const std::vector<Rung>& rungs() const { return rungs_; }

  // Index of the first rung whose label is above the stored label; size()
  // when none is (the workstation is up to date).
  size_t FirstAbove(std::string_view stored) const;

  // Verifies the ladder against the counts it must have per range and that
  // its labels and step names are strictly ascending and unique. A failure
  // is a fault of the tool (kInternal).
  platform::Status Check() const { return CheckRungs(rungs_); }
  static platform::Status CheckRungs(const std::vector<Rung>& rungs);

  // Builds a ladder from its ranges; Get() holds the one the tool uses.
  static Ladder Build();

 private:
  explicit Ladder(std::vector<Rung> rungs) : rungs_(std::move(rungs)) {}
  std::vector<Rung> rungs_;
};

}  // namespace qckstart
