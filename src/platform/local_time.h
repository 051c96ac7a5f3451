// The local calendar time now, the way each system's thread-safe call
// gives it.
#pragma once

#include <ctime>

namespace platform {

inline std::tm LocalTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  return tm;
}

}  // namespace platform
