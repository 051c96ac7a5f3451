#include "upgradeit/printed.h"

#include <cerrno>
#include <cstring>

namespace upgradeit {

bool Print(std::FILE* f, const std::string& text) {
  errno = 0;
  std::fwrite(text.data(), 1, text.size(), f);
  const bool written = std::fflush(f) == 0 && !std::ferror(f);
  std::clearerr(f);
  return written;
}

std::string WhyNotWritten() { return errno != 0 ? std::strerror(errno) : "the output refused it"; }

bool PrintOrSay(std::FILE* out, std::FILE* err, const std::string& text) {
  if (Print(out, text)) return true;
  Print(err, "upgradeit: cannot write to standard output (" + WhyNotWritten() + ")\n");
  return false;
}

}  // namespace upgradeit
