// The program `upgradeit` from its command line to its exit code, apart
// from main() so tests can run it in-process.
#pragma once

#include <cstdio>

#include "platform/env.h"
#include "qckstart/screen.h"
#include "qckstart/window.h"

namespace upgradeit {

// What a test may put in place of the real thing; unset members keep it.
struct ProgramHooks {
  platform::Env* env = nullptr;              // the host's file system
  qckstart::ProgramStarter start_program;    // start kel.exe detached
  qckstart::Screen* desktop = nullptr;       // the desktop front-end
};

int RunUpgradeit(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                 const ProgramHooks& hooks = {});

}  // namespace upgradeit
