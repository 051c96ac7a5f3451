// The desktop front-end: the window the tool shows when it is started
// without --batch or --plan: the Win32 dialog on Windows (win32_screen.h),
// the terminal elsewhere (terminal.h). Each platform builds its own
// desktop_*.cc.
#pragma once

#include <memory>
#include <string>

#include "ui/screen.h"

namespace ui {

// The desktop screen, or null with *why_not saying why this build has none.
std::unique_ptr<Screen> CreateDesktopScreen(std::string* why_not);

}  // namespace ui
