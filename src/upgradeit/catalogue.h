// The seam to the step bodies of src/steps/. When that folder provides
// "steps/catalogue.h" declaring
//   namespace steps { platform::Status RegisterSteps(qckstart::StepRegistry* registry); }
// the launcher binds its bodies at start; until then every step is bare.
#pragma once

#include "platform/status.h"
#include "qckstart/step_registry.h"

namespace upgradeit {

platform::Status RegisterCatalogue(qckstart::StepRegistry* registry);

}  // namespace upgradeit
