// Test helper: holds a table open (and optionally a record lock) in a
// process of its own until a release file appears, so tests can check
// what other programs see. Prints "ready" once it holds what it was told.
//   lockholder TABLE shared|exclusive RELEASE_FILE [RECNO|all]   (all: the whole-table lock)
//   lockholder FILE file RELEASE_FILE     (the one file, shared, raw)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/env.h"
#include "xbase/dbf/table.h"

namespace {

int Hold(platform::Env* env, const char* release) {
  std::printf("ready\n");
  std::fflush(stdout);
  for (int i = 0; i < 3000 && !env->FileExists(release); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: lockholder TABLE shared|exclusive|file RELEASE_FILE [RECNO|all]\n");
    return 64;
  }
  platform::Env* env = platform::Env::Default();
  std::unique_ptr<platform::File> file;
  if (std::string(argv[2]) == "file") {
    // Just the one file, as a program that knows nothing of the engine.
    platform::Status st = env->OpenFile(argv[1], platform::Access::kReadWrite, platform::Share::kShared, &file);
    if (!st.ok()) {
      std::printf("error %s\n", st.ToString().c_str());
      return 1;
    }
    return Hold(env, argv[3]);
  }
  xbase::OpenOptions o;
  o.mode = std::string(argv[2]) == "exclusive" ? xbase::OpenMode::kExclusive : xbase::OpenMode::kShared;
  auto t = xbase::Table::Open(env, argv[1], o);
  if (!t.ok()) {
    std::printf("error %s\n", t.status().ToString().c_str());
    return 1;
  }
  if (argc > 4) {
    platform::Status st = std::string(argv[4]) == "all" ? (*t)->LockAll()
                                                        : (*t)->Lock(static_cast<uint32_t>(std::atoi(argv[4])));
    if (!st.ok()) {
      std::printf("error %s\n", st.ToString().c_str());
      return 1;
    }
  }
  return Hold(env, argv[3]);
}
