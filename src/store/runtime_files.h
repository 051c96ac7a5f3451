// The platform's three run-time library files, which step 9.13 copies from
// the payload's upgradeit\newdbf\ to the local root, upgradeit\ and
// upgradeserver\ under the names they have there. They are the files the
// built suite needs, so they are a setting of the build: change this list
// (and only this list) when packaging for another run time. The sample
// installation writes its payload with the same names.
//
// Default: kelrun.dll (the run-time library), kelrunmt.dll (its
// multithreaded form), kelrunen.dll (its English resources).
#pragma once

#include <array>

namespace store {

inline constexpr std::array<const char*, 3> kRuntimeLibraryFiles = {"kelrun.dll", "kelrunmt.dll", "kelrunen.dll"};

// Windows' GDI+ library, copied beside them.
inline constexpr const char* kGdiPlusFile = "gdiplus.dll";

}  // namespace store
