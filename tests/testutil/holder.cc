#include "testutil/holder.h"

#include <vector>

#include "testutil/testutil.h"

namespace testutil {

Holder::Holder(const std::string& path, const std::string& mode, const std::string& release, int recno)
    : release_(release) {
  std::vector<std::string> args = {BuiltProgram("lockholder"), path, mode, release};
  if (recno) args.push_back(std::to_string(recno));
  pipe_ = OpenPipe(Command(args));
  char line[512] = {0};
  if (pipe_ && std::fgets(line, sizeof line, pipe_)) ready_ = std::string(line).rfind("ready", 0) == 0;
  first_line_ = line;
}

Holder::~Holder() {
  WriteFile(release_, "");
  if (pipe_) ClosePipe(pipe_);
  std::remove(release_.c_str());
}

}  // namespace testutil
