// upgradeit: brings a workstation of the suite up to the version in the
// shared data directory. See program.h; ui/console.h says where the
// printed output of the Windows build goes.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>
#include <string>

#include "ui/console.h"
#include "upgradeit/command_line.h"
#include "upgradeit/program.h"
#include "xbase/dbf/swap.h"

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // Large buffers (a rewrite's chunks, a sort's runs) go back to the system
  // when freed. Left to adapt, the allocator keeps them once one was freed,
  // in each thread's own pool, and two rewrites side by side leave two sets.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
#ifndef _WIN32
  // A reader that has gone (`| head`, a dropped session) costs the lines it
  // would have read, never the run: a write then fails with EPIPE instead
  // of ending the program half-way up the ladder.
  ::signal(SIGPIPE, SIG_IGN);
  // Nor may a closed standard stream lend its number to the first file
  // opened, or the output would be written into the lock or a table.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF && ::open("/dev/null", O_RDWR) != fd)
      return upgradeit::kExitInternal;
  }
#endif
  ui::ProgramStreams streams;
  std::FILE* err = streams.err();
  xbase::SetRecoveryObserver([err](const std::string& table, bool finished) {
    std::fprintf(err, "upgradeit: %s\n", xbase::DescribeRecovery(table, finished).c_str());
  });
  return upgradeit::RunUpgradeit(argc, argv, streams.out(), streams.err());
}
