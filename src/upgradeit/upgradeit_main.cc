// upgradeit: brings a workstation of the suite up to the version in the
// shared data directory. See program.h.
#include <cstdio>

#include "upgradeit/program.h"

int main(int argc, char** argv) { return upgradeit::RunUpgradeit(argc, argv, stdout, stderr); }
