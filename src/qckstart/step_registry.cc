#include "qckstart/step_registry.h"

#include "qckstart/ladder.h"

namespace qckstart {

platform::Status StepRegistry::Register(std::string_view step, StepBody body) {
  if (!body) return platform::InvalidArgument("step " + std::string(step) + ": the body is empty");
  bool known = false;
  for (const Rung& r : Ladder::Get().rungs()) {
    if (r.step == step) {
      known = true;
      break;
    }
  }
  if (!known) return platform::InvalidArgument(std::string(step) + " is not a step of the version ladder");
  if (!bodies_.emplace(std::string(step), std::move(body)).second)
    return platform::AlreadyExists("step " + std::string(step) + " has a body already");
  return platform::Status::OK();
}

const StepBody* StepRegistry::Find(std::string_view step) const {
  auto it = bodies_.find(step);
  return it == bodies_.end() ? nullptr : &it->second;
}

}  // namespace qckstart
