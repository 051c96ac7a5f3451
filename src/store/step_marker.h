// The step an upgrade run is in, kept in the tool's own folder below the
// local root (upgradeit\) from the start of a step's body until its label
// is stamped in pass. A run that finds it knows that the step it is about
// to run was cut short last time, part of its work possibly done.
//
// The marker names the step's label and the label pass held when the step
// began: it speaks for the next run only while pass still holds that label.
// It is written to a synced temporary file renamed into place, so it is
// there whole or not at all.
//
// Thread safety: as the Workstation's Env.
#pragma once

#include <optional>
#include <string>

#include "platform/status.h"
#include "store/workstation.h"

namespace store {

// The marker's name, as the tool writes it.
inline constexpr const char* kStepMarker = "upgradeit\\step.run";

struct StepMarker {
  std::string label;  // the step's ("1.07", "vv11.12")
  std::string from;   // pass.version when the step began, trimmed
  bool operator==(const StepMarker&) const = default;
};

// The marker left by the last run; nullopt when there is none. A text that
// is not a marker (two lines, the first not empty) counts as none, since
// the next step's marker replaces it.
platform::Result<std::optional<StepMarker>> ReadStepMarker(const Workstation& ws);
platform::Status WriteStepMarker(const Workstation& ws, const StepMarker& marker);
// OK when there is none.
platform::Status RemoveStepMarker(const Workstation& ws);

}  // namespace store
