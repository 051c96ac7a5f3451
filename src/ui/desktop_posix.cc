#include "ui/desktop.h"
#include "ui/terminal.h"

namespace ui {

std::unique_ptr<Screen> CreateDesktopScreen(std::string* why_not) {
  std::unique_ptr<TerminalIo> io = OpenTerminal(why_not);
  if (!io) return nullptr;
  return std::make_unique<TerminalScreen>(std::move(io));
}

}  // namespace ui
