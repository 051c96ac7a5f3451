// `upgradeit --set-version LABEL`: the repair of the recorded version. It
// records a label of the ladder in pass.version the way a step's stamp
// does (store::StampLabel), after showing the label recorded now and
// asking, and leaves a record of kind "set-version" in the history.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "platform/env.h"
#include "store/paths.h"

namespace upgradeit {

// Shows `prompt` and reads the answer; nullopt when nobody is there to
// answer (no terminal).
using Asker = std::function<std::optional<std::string>(const std::string& prompt)>;

// REQUIRES: the caller holds the run lock and `label` is a label of the
// ladder. `yes`: record it without asking. The exit status: 0 recorded (or
// held already), 1 not recorded (declined, or the write failed), 2 pass
// unusable, 64 nobody to ask and no `yes`.
int RunSetVersion(platform::Env* env, const store::DriveMap& drives, const std::string& label, bool yes,
                  const Asker& ask, std::FILE* out, std::FILE* err);

}  // namespace upgradeit
