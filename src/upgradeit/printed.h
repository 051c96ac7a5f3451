// What upgradeit's commands print, and what they do when it cannot be
// written (a full disk, a reader gone).
#pragma once

#include <cstdio>
#include <string>

namespace upgradeit {

// Writes text and flushes it; whether it went out (*why, when given, says
// why not).
bool Print(std::FILE* f, const std::string& text, std::string* why = nullptr);

// Print to out, and when that fails says so on err (the caller's exit
// status stands: it is the answer, or the work is done).
bool PrintOrSay(std::FILE* out, std::FILE* err, const std::string& text);

}  // namespace upgradeit
