#include "upgradeit/printed.h"

#include "ui/console.h"

namespace upgradeit {

bool Print(std::FILE* f, const std::string& text, std::string* why) {
  std::string ignored;
  return ui::WriteOut(f, text, why != nullptr ? why : &ignored);
}

bool PrintOrSay(std::FILE* out, std::FILE* err, const std::string& text) {
  std::string why;
  if (Print(out, text, &why)) return true;
  Print(err, "upgradeit: cannot write to standard output (" + why + ")\n");
  return false;
}

}  // namespace upgradeit
