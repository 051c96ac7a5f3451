// installdiff: two installations on disk compared table by table and
// record by record (testutil/installation_diff.h), for scripts/kill_test.sh.
//
//   installdiff [--ignore PATTERN]... EXPECTED ACTUAL
//   installdiff [--ignore PATTERN]... --check DIR
//
// Prints one line per difference or problem. Exit 0: none; 1: some; 64: a
// bad command line.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/env.h"
#include "testutil/installation_diff.h"

int main(int argc, char** argv) {
  testutil::DiffOptions o;
  std::vector<std::string> dirs;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--ignore" && i + 1 < argc) {
      o.ignore.push_back(argv[++i]);
    } else if (a == "--check") {
      check = true;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "installdiff: unknown option %s\n", a.c_str());
      return 64;
    } else {
      dirs.push_back(a);
    }
  }
  if (dirs.size() != (check ? 1u : 2u)) {
    std::fprintf(stderr,
                 "usage: installdiff [--ignore PATTERN]... EXPECTED ACTUAL\n"
                 "       installdiff [--ignore PATTERN]... --check DIR\n");
    return 64;
  }
  platform::Env* env = platform::Env::Default();
  const std::vector<std::string> found = check ? testutil::CheckInstallation(env, dirs[0], o)
                                               : testutil::DiffInstallations(env, dirs[0], env, dirs[1], o);
  for (const std::string& line : found) std::printf("%s\n", line.c_str());
  return found.empty() ? 0 : 1;
}
