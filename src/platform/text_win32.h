// Text at the Win32 boundary: the tool's strings are UTF-8, the system's
// wide calls take UTF-16. Windows builds only.
#pragma once
#ifdef _WIN32

#include <string>

namespace platform {
namespace win32 {

// UTF-8 to UTF-16; false on bytes that are not UTF-8.
bool Widen(const std::string& s, std::wstring* out);
// Text for the user to read: UTF-8 to UTF-16, or, when it is not UTF-8,
// its bytes taken as Latin-1 rather than nothing shown.
std::wstring WidenForDisplay(const std::string& s);
// UTF-16 (NUL-terminated) to UTF-8.
std::string Narrow(const wchar_t* w);
// The system's description of an error number (GetLastError), one line.
std::string SystemMessage(unsigned long err);

}  // namespace win32
}  // namespace platform

#endif  // _WIN32
