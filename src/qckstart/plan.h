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

#include <string>
#include <vector>

#include "platform/status.h"
#include "qckstart/step_registry.h"
#include "store/workstation.h"

namespace qckstart {

struct Plan {
  std::vector<std::string> lines;
  std::vector<platform::Status> problems;  // what could not be read
  bool upgrade_offered = false;
  bool at_newest = false;  // not offered because there is nothing to do
  size_t steps = 0;
  size_t steps_with_work = 0;
};

// Sets ws's ddir from data\ddirpath as Init would.
Plan MakePlan(store::Workstation* ws, const StepRegistry& steps);

}  // namespace qckstart
