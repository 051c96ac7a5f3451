// Writing a whole buffer to a descriptor on POSIX systems, with nothing but
// write(2): safe in a forked child and in a signal handler. A failure ends
// the attempt quietly, since neither place has anyone to tell.
#pragma once
#ifndef _WIN32

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace platform {

inline void WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace platform

#endif
