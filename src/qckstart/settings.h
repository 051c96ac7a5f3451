// Settings: the run-time settings that the launcher prepares before the
// upgrade window opens and puts back after it closes, with the handlers it
// installs. The tool's own object; the session takes its default opening
// mode from `exclusive` and a front-end applies `caps_lock`, each when the
// launcher changes them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qckstart {

class ErrorHandler;

struct Settings {
  bool talk = true;                          // the echo of command results
  std::string search_path;
  std::vector<std::string> class_libraries;  // loaded, in order
  bool four_digit_years = false;
  bool caps_lock = false;
  bool exclusive = true;                     // opening without a mode is exclusive
  bool overwrite_prompt = true;              // asking before replacing a file, tag or table
  bool multi_locks = false;                  // multiple-record locking (table buffering needs it)
  std::string working_folder;                // as the tool names it: "\\kelmodules\\upgradeit\\"
  ErrorHandler* error_handler = nullptr;
  std::function<bool()> shutdown_handler;    // its result answers the request to end
  // Run when control would return to the run time's interactive level.
  // The tool never has one, so nothing calls it; the launcher sets it as
  // the program always has and puts the earlier one back at the end.
  std::function<void()> shell_hook;
};

}  // namespace qckstart
