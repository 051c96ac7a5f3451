#include "ui/console.h"

#include <unistd.h>

namespace ui {

ProgramStreams::ProgramStreams() : out_(stdout), err_(stderr) {}

ProgramStreams::~ProgramStreams() {
  std::fflush(out_);
  std::fflush(err_);
}

bool InputIsTerminal() { return ::isatty(0) != 0; }

}  // namespace ui
