/*
 * Converts between UTF-8 and UTF-16 with the system's converters, calling each twice: first to
 * learn the length, then to fill a buffer of that size. System error descriptions go through the
 * same narrowing before their ends are trimmed.
 */
#ifdef _WIN32

#include "platform/text_win32.h"

#include <windows.h>

namespace platform {
namespace win32 {

bool Widen(const std::string& s, std::wstring* out) {
  out->clear();
  // The converter fails on a length of zero, so empty text must succeed here.
  if (s.empty()) return true;
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                                nullptr, 0);
  if (n <= 0) return false;
  out->assign(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                        out->data(), n);
  return true;
}

std::wstring WidenForDisplay(const std::string& s) {
  std::wstring w;
  if (!Widen(s, &w)) {
    w.clear();
    for (unsigned char c : s) w += static_cast<wchar_t>(c);
  }
  return w;
}

std::string Narrow(const wchar_t* w) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  // The count includes the closing NUL: "abc" gives n = 4 and a string of 3.
  std::string s(static_cast<size_t>(n - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

std::string SystemMessage(unsigned long err) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string msg;
  if (n > 0 && buf != nullptr) msg = Narrow(buf);
  // FormatMessageW allocated this buffer, so LocalFree has to release it.
  if (buf != nullptr) ::LocalFree(buf);
  // "Access is denied.\r\n" becomes "Access is denied", ready to stand inside a longer message.
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ' || msg.back() == '.'))
    msg.pop_back();
  if (msg.empty()) msg = "system error " + std::to_string(err);
  return msg;
}

}  // namespace win32
}  // namespace platform

#endif  // _WIN32
