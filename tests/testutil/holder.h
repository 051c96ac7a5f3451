// A second process that holds a table or a file open until released, so
// tests can check what the tool does while another program of the suite
// has it (the process is tests/helpers/lockholder).
#pragma once

#include <cstdio>
#include <string>

namespace testutil {

class Holder {
 public:
  // mode "shared" or "exclusive": opens the table through the engine in
  // that mode and, with recno > 0, locks that record. Mode "file": opens
  // just the file `path`, shared, as a program that knows nothing of the
  // engine (nor of its rewrite journal) would.
  // The process keeps it until the file `release` appears (the destructor
  // writes it), or for half a minute at most.
  Holder(const std::string& path, const std::string& mode, const std::string& release, int recno = 0);
  // Releases the process and waits for it to end.
  ~Holder();
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // True once the process holds what it was told to.
  bool ready() const { return ready_; }
  // What it printed first: "ready", or the error that stopped it.
  const std::string& first_line() const { return first_line_; }

 private:
  std::string release_;
  std::FILE* pipe_ = nullptr;
  bool ready_ = false;
  std::string first_line_;
};

}  // namespace testutil
