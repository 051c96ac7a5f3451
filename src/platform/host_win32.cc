/*
 * Reads the computer and user names as wide strings and passes them through win32::Narrow, with an
 * empty string when Windows gives no name.
 */
#include <windows.h>

#include "platform/host.h"
#include "platform/text_win32.h"

namespace platform {

std::string ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(name, &n)) return "";
  return win32::Narrow(name);
}

std::string UserName() {
  // UNLEN (256) and its NUL, without lmcons.h.
  wchar_t name[257];
  DWORD n = 257;
  if (::GetUserNameW(name, &n)) return win32::Narrow(name);
  n = ::GetEnvironmentVariableW(L"USERNAME", name, 257);
  // A value too long for the buffer returns the size it needs.
  if (n == 0 || n >= 257) return "";
  return win32::Narrow(name);
}

}  // namespace platform
