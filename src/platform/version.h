// The version of the suite's programs (upgradeit, dbftool, makeinstall,
// cleanup): one number, printed by each program's --version.
#pragma once

namespace platform {

inline constexpr const char* kVersion = "1.0.0";

}  // namespace platform
