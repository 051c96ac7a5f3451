// upgradeit: brings a workstation of the suite up to the version in the
// shared data directory. See program.h; ui/console.h says where the
// printed output of the Windows build goes.
#include "ui/console.h"
#include "upgradeit/program.h"

int main(int argc, char** argv) {
  ui::ProgramStreams streams;
  return upgradeit::RunUpgradeit(argc, argv, streams.out(), streams.err());
}
