#include "ui/console.h"

namespace ui {

ProgramStreams::ProgramStreams() : out_(stdout), err_(stderr) {}

ProgramStreams::~ProgramStreams() {
  std::fflush(out_);
  std::fflush(err_);
}

}  // namespace ui
