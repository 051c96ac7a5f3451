#include <windows.h>

#include "platform/text_win32.h"
#include "ui/console.h"

namespace ui {

namespace {

bool Usable(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// A file in the temporary folder that goes away when closed.
std::FILE* KeepFile() {
  wchar_t dir[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH, dir);
  if (n == 0 || n > MAX_PATH || ::GetTempFileNameW(dir, L"upg", 0, name) == 0) return nullptr;
  return ::_wfopen(name, L"w+bD");
}

std::string Drain(std::FILE* f) {
  std::string text;
  std::fflush(f);
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

}  // namespace

ProgramStreams::ProgramStreams() : out_(stdout), err_(stderr) {
  // Each stream that has nowhere to go yet: the parent's console if there
  // is one, else a kept file shown when the program ends.
  bool out_lost = !Usable(STD_OUTPUT_HANDLE);
  bool err_lost = !Usable(STD_ERROR_HANDLE);
  if (!out_lost && !err_lost) return;
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
    if (out_lost && std::freopen("CONOUT$", "w", stdout) != nullptr) out_lost = false;
    if (err_lost && std::freopen("CONOUT$", "w", stderr) != nullptr) err_lost = false;
  }
  if (out_lost) {
    std::FILE* f = KeepFile();
    out_ = f != nullptr ? f : stdout;
    kept_out_ = f != nullptr;
  }
  if (err_lost) {
    std::FILE* f = KeepFile();
    err_ = f != nullptr ? f : stderr;
    kept_err_ = f != nullptr;
  }
}

ProgramStreams::~ProgramStreams() {
  const std::string err = kept_err_ ? Drain(err_) : std::string();
  const std::string out = kept_out_ ? Drain(out_) : std::string();
  if (!kept_err_) std::fflush(err_);
  if (!kept_out_) std::fflush(out_);
  const std::string text = err + out;
  if (text.empty()) return;
  const std::wstring w = platform::win32::WidenForDisplay(text);
  ::MessageBoxW(nullptr, w.c_str(), L"upgradeit", MB_OK | MB_SETFOREGROUND | (err.empty() ? MB_ICONINFORMATION : MB_ICONWARNING));
}

bool InputIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

}  // namespace ui
