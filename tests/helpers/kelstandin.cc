// Test helper (Windows builds): stands in for the suite's main program
// kel.exe where the tests need one that Windows can start. It appends
// "kel.exe (stand-in) started in <working folder>" to kel.started in the
// folder it lies in, as the generated installations' own stand-in (a shell
// script) does, and ends. A window program, as kel.exe is.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
  wchar_t self[MAX_PATH + 1] = {};
  wchar_t cwd[MAX_PATH + 1] = {};
  if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0 || ::GetCurrentDirectoryW(MAX_PATH, cwd) == 0) return 1;
  std::wstring mark = self;
  mark = mark.substr(0, mark.find_last_of(L"\\/") + 1) + L"kel.started";
  std::FILE* f = ::_wfopen(mark.c_str(), L"ab");
  if (f == nullptr) return 1;
  char line[3 * MAX_PATH + 64];
  char dir[3 * MAX_PATH + 1] = {};
  ::WideCharToMultiByte(CP_UTF8, 0, cwd, -1, dir, sizeof dir, nullptr, nullptr);
  std::snprintf(line, sizeof line, "kel.exe (stand-in) started in %s\n", dir);
  std::fputs(line, f);
  return std::fclose(f) == 0 ? 0 : 1;
}
