// Test helper: a program for the process tests to start.
//   procprobe args GO OUT [ARGS...]  waits until the file GO exists, then
//                                    writes "ARG|ARG|...|<working folder>"
//                                    to OUT (through a rename, so OUT
//                                    appears whole)
//   procprobe instance FOLDER NAME   takes the instance lock NAME in FOLDER,
//                                    prints "ready <process id>" (or
//                                    "error ..."), then waits to be killed
// Every wait ends after a minute, so a failed test leaves nothing running.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

void Nap() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

std::string Utf8(const std::filesystem::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

std::filesystem::path FromUtf8(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

// The arguments exactly as the starter passed them, as UTF-8 (Windows
// hands main() its own code page's rendering of them).
std::vector<std::string> Arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argv;
  std::vector<std::string> out;
  int n = 0;
  wchar_t** w = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  for (int i = 0; w && i < n && i < argc; ++i) out.push_back(Utf8(std::filesystem::path(w[i])));
  if (w) ::LocalFree(w);
  return out;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

int Args(int argc, char** argv) {
  std::vector<std::string> args = Arguments(argc, argv);
  const std::filesystem::path go = FromUtf8(args[2]);
  const std::filesystem::path out = FromUtf8(args[3]);
  for (int i = 0; i < 6000 && !std::filesystem::exists(go); ++i) Nap();
  std::string text;
  for (size_t i = 4; i < args.size(); ++i) text += args[i] + "|";
  text += Utf8(std::filesystem::current_path());
  std::filesystem::path part = out;
  part += ".part";
  {
    std::ofstream f(part, std::ios::binary);
    f << text;
  }
  std::error_code ec;
  std::filesystem::rename(part, out, ec);
  return ec ? 1 : 0;
}

int Instance(const std::string& folder, const std::string& name) {
  platform::Result<platform::InstanceLock> lock = platform::InstanceLock::Acquire(folder, name);
  if (!lock.ok()) {
    std::printf("error %s\n", lock.status().ToString().c_str());
    return 1;
  }
  std::printf("ready %d\n", static_cast<int>(getpid()));
  std::fflush(stdout);
  for (int i = 0; i < 6000; ++i) Nap();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "args" && argc >= 4) return Args(argc, argv);
  if (mode == "instance" && argc == 4) return Instance(argv[2], argv[3]);
  std::fprintf(stderr, "usage: procprobe args GO OUT [ARGS...] | instance FOLDER NAME\n");
  return 64;
}
