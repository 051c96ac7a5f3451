// The platform's run-time library files, which step 9.13 copies from the
// payload's upgradeit\newdbf\ to the local root, upgradeit\ and
// upgradeserver\ under the names they have there. They are the files the
// built suite needs, so the list is a setting of the build:
// UPG_RUNTIME_LIBRARIES (cmake -DUPG_RUNTIME_LIBRARIES="a.dll;b.dll").
// The sample installation writes its payload with the same names.
//
// Default: kelrun.dll (the run-time library), kelrunmt.dll (its
// multithreaded form), kelrunen.dll (its English resources).
#pragma once

#include <array>

#include "store/runtime_list.h"

namespace store {

inline constexpr std::array kRuntimeLibraryFiles = {UPG_RUNTIME_LIBRARY_LIST};

// Windows' GDI+ library, copied beside them.
inline constexpr const char* kGdiPlusFile = "gdiplus.dll";

}  // namespace store
