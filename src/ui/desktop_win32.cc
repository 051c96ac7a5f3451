#include "ui/desktop.h"

namespace ui {

// The Windows dialog replaces this body.
std::unique_ptr<Screen> CreateDesktopScreen(std::string* why_not) {
  *why_not = "the window front-end is not part of this build yet; use --batch or --plan";
  return nullptr;
}

}  // namespace ui
