#include "testutil/holder.h"

#include <cstdio>
#include <vector>

#include "testutil/testutil.h"

namespace testutil {

Holder::Holder(const std::string& path, const std::string& mode, const std::string& release, int recno)
    : release_(release) {
  std::vector<std::string> args = {BuiltProgram("lockholder"), path, mode, release};
  if (recno) args.push_back(std::to_string(recno));
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (pipe_) ClosePipe(pipe_);
    pipe_ = OpenPipe(Command(args));
    char line[512] = {0};
    if (pipe_ && std::fgets(line, sizeof line, pipe_)) ready_ = std::string(line).rfind("ready", 0) == 0;
    first_line_ = line;
#ifdef _WIN32
    // Under Wine at many tests at once a start now and then fails for no
    // reason of the holder's own; nothing ran, so it is started again.
    if (ready_ || (!first_line_.empty() && !NotStarted(first_line_))) break;
    std::fprintf(stderr, "testutil::Holder: lockholder did not start (%s); again\n", first_line_.c_str());
#else
    break;
#endif
  }
}

Holder::~Holder() {
  WriteFile(release_, "");
  if (pipe_) ClosePipe(pipe_);
  std::remove(release_.c_str());
}

}  // namespace testutil
