/*
 * Hands the step bodies of three catalogue ranges to the registry, range by range, and stops at
 * the first one it refuses.
 */
#include "steps/catalogue.h"

namespace steps {

platform::Status RegisterSteps(qckstart::StepRegistry* registry) {
  for (Range range : {Steps105To580(), Steps900To1299(), Steps1300To1456()}) {
    for (const Entry& e : range) {
      platform::Status st = registry->Register(e.step, e.body);
      if (!st.ok()) return platform::Status::Error(platform::ErrorCode::kInternal, st.message());
    }
  }
  return platform::Status::OK();
}

}  // namespace steps
