// The plan of a run (`upgradeit --plan`): the recorded and the newest
// version, then every step a run would execute, in order, with the
// operations of its body in words. Nothing is opened in the engine,
// changed or locked: the control tables are read from their files as they
// lie (store/peek.h) and the bodies run against DescribeOps.
//
// The lookup in `upgrades` is done by the text of `prevvers` (a run uses
// its tag `prevvers`, whose key is that field), which gives the same rows
// without reading the index.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "qckstart/offer.h"
#include "qckstart/step_registry.h"
#include "store/workstation.h"

namespace qckstart {

// One step a run would execute, with the operations of its body in words
// (those inside a loop or a condition indented two blanks a level).
struct PlannedStep {
  std::string label;
  std::string step;
  bool work = false;  // false: no body of its own, the label is only recorded
  bool repeat = false;  // the last run was cut short inside it
  std::vector<std::string> operations;
};

struct Plan {
  std::vector<std::string> lines;
  std::vector<platform::Status> problems;  // what could not be read
  bool upgrade_offered = false;
  bool at_newest = false;  // not offered because there is nothing to do
  size_t steps = 0;
  size_t steps_with_work = 0;
  // What the lines say, apart, for scripts (--plan --json).
  std::string ddir;
  std::optional<std::string> recorded;  // unset when it cannot be read
  std::optional<std::string> newest;
  std::optional<OfferKind> offer;       // unset when the control tables cannot be read
  std::string not_run;                  // why a run would not start or do nothing; "" when it would
  std::vector<PlannedStep> planned;
  std::string then;                     // what a run does after the steps
};

// Sets ws's ddir from data\ddirpath as Init would.
Plan MakePlan(store::Workstation* ws, const StepRegistry& steps);

}  // namespace qckstart
