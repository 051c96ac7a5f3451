#include "ui/desktop.h"

namespace ui {

std::unique_ptr<Screen> CreateDesktopScreen(std::string* why_not) {
  *why_not = "this system has no window front-end; use --batch or --plan";
  return nullptr;
}

}  // namespace ui
