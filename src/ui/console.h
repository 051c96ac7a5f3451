// ProgramStreams: where a program's printed output goes.
//
// On POSIX: standard output and error. On Windows upgradeit is a window
// program, so it has no console of its own: output goes to the handles it
// was started with (a pipe or a file, as tests and scripts give it), else
// to the console of the program that started it (cmd.exe; which does not
// wait for a window program unless told to, `start /wait`), else it is kept
// and shown in a message box when the object goes, so that nothing printed
// is lost when the tool was started from Explorer.
//
// Thread safety: make one, in main, before anything prints.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace ui {

class ProgramStreams {
 public:
  ProgramStreams();
  ~ProgramStreams();
  ProgramStreams(const ProgramStreams&) = delete;
  ProgramStreams& operator=(const ProgramStreams&) = delete;

  std::FILE* out() const { return out_; }
  std::FILE* err() const { return err_; }

 private:
  std::FILE* out_;
  std::FILE* err_;
  bool kept_out_ = false;  // a file of our own, shown at the end
  bool kept_err_ = false;
};

// Writes text to f and flushes it; whether it all went out. When not, *why
// says why in the system's words, and the stream is left to take the next
// text.
bool WriteOut(std::FILE* f, std::string_view text, std::string* why);

// Someone there to answer at standard input: a terminal on POSIX, a
// console on Windows (the null device counts as a character device there,
// so the C library's test would say yes to it).
bool InputIsTerminal();

}  // namespace ui
