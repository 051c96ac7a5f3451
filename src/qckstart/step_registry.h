// StepRegistry: which upgrade steps have a body of their own. A step that
// is not registered is bare: its frame shows its messages and records its
// label, nothing more.
//
// The bodies live in src/steps/; the launcher fills the registry from
// there at start (steps::RegisterSteps, called by upgradeit/program.cc).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "qckstart/step_ops.h"

namespace qckstart {

using StepBody = std::function<void(StepOps&)>;

class StepRegistry {
 public:
  // Binds `body` to the step named `step` ("v105a", "v113", "vv1362").
  // kInvalidArgument for a name that is no step of the ladder, or an empty
  // body; kAlreadyExists when the step has a body already.
  platform::Status Register(std::string_view step, StepBody body);

  // The body of a step, or null when it is bare.
  const StepBody* Find(std::string_view step) const;
  size_t size() const { return bodies_.size(); }

 private:
  std::map<std::string, StepBody, std::less<>> bodies_;
};

}  // namespace qckstart
