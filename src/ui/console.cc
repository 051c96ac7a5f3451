#include "ui/console.h"

#include <cerrno>
#include <cstring>

namespace ui {

bool WriteOut(std::FILE* f, std::string_view text, std::string* why) {
  errno = 0;
  std::fwrite(text.data(), 1, text.size(), f);
  if (std::fflush(f) == 0 && !std::ferror(f)) return true;
  *why = errno != 0 ? std::strerror(errno) : "the output refused it";
  std::clearerr(f);
  return false;
}

}  // namespace ui
