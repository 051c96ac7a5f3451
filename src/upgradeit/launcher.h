// The launcher `upgradeit`: prepares the run-time settings, creates the
// application object `goapp`, lets it show the menu and the upgrade window
// and run the event loop, then puts back what it saved.
//
// Put back at the end: talk, the search path, the class libraries, the
// menu bar, the handlers (removed), and the shell hook. Left as set: the
// working folder, four-digit years, Caps Lock, shared opening and the main
// window's size.
#pragma once

#include "upgradeit/runtime.h"

namespace upgradeit {

inline constexpr const char* kAppCaption = "KEL Workstation Upgrade";
inline constexpr const char* kClassLibrary = "upgradeit";
inline constexpr int kMainWidth = 632;
inline constexpr int kMainHeight = 410;

void RunLauncher(Runtime* rt);

}  // namespace upgradeit
