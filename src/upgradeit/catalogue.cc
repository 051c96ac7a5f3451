#include "upgradeit/catalogue.h"

#if __has_include("steps/catalogue.h")
#include "steps/catalogue.h"
#define UPGRADEIT_HAVE_STEPS 1
#endif

namespace upgradeit {

platform::Status RegisterCatalogue(qckstart::StepRegistry* registry) {
#ifdef UPGRADEIT_HAVE_STEPS
  return steps::RegisterSteps(registry);
#else
  (void)registry;
  return platform::Status::OK();
#endif
}

}  // namespace upgradeit
