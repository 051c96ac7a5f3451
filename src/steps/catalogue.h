// The upgrade steps that have work of their own: one body each, one file per
// catalogue range (steps_105_580.cc, steps_900_1299.cc, steps_1300_1456.cc),
// each a function named after its step (v105a, v113b, vv1362) that reaches
// the workstation only through qckstart::StepOps. Every other step of the
// ladder is bare.
//
// Records marked deleted: the bodies rely on the engine's one default,
// navigation passing over them, so the loops, appends and record copies
// of 1.13b, 4.30, 5.02, 11.12 and 13.62 visit live records only.
#pragma once

#include "platform/status.h"
#include "qckstart/step_registry.h"

namespace steps {

// Binds every body to its step name. Fails (kInternal) when a name is not a
// step of the ladder or is bound twice: a fault of this catalogue.
platform::Status RegisterSteps(qckstart::StepRegistry* registry);

// The steps of each range with a body, in ladder order ("v105a", ...).
struct Entry {
  const char* step;
  void (*body)(qckstart::StepOps&);
};
// The entry of a body, under the step name the body is named after: no
// body can be bound under another step's name.
#define STEP_ENTRY(body) ::steps::Entry{#body, body}
struct Range {
  const Entry* entries;
  size_t size;
  const Entry* begin() const { return entries; }
  const Entry* end() const { return entries + size; }
};
Range Steps105To580();
Range Steps900To1299();
Range Steps1300To1456();

}  // namespace steps
