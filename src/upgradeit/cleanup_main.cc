// cleanup: closes all tables, ends the event loop and quits. Nothing in
// the tool calls it; as a program of its own it has no tables or loop of
// its own to end, and so ends at once.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "platform/env.h"
#include "platform/version.h"
#include "store/paths.h"
#include "ui/batch.h"
#include "upgradeit/application.h"
#include "upgradeit/runtime.h"

int main(int argc, char** argv) {
  CLI::App app("Closes all tables, ends the event loop and quits.", "cleanup");
  app.set_version_flag("--version", std::string("cleanup ") + platform::kVersion);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 64;
  }
  ui::BatchScreen screen(stdout);
  upgradeit::Runtime rt(platform::Env::Default(), store::DriveMap(), &screen, qckstart::OnError::kContinue);
  upgradeit::Cleanup(&rt);
  return rt.errors.failures().empty() ? 0 : 1;
}
