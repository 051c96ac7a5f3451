#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include "platform/text_win32.h"
#endif

namespace platform {
namespace {

#ifdef _WIN32
// A message the user reads keeps every character: text that is not UTF-8
// (a table's own code page, say) shows its bytes as Latin-1, none lost or
// turned into other characters.
TEST(TextWin32Test, DisplayTextKeepsEveryCharacter) {
  struct Case {
    std::string bytes;
    std::wstring shown;
  };
  const Case cases[] = {
      {"", L""},
      {"Upgrade", L"Upgrade"},
      {"caf\xc3\xa9 \xe2\x82\xac", L"caf\u00e9 \u20ac"},  // UTF-8
      {"caf\xe9 \xff", L"caf\u00e9 \u00ff"},              // not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(win32::WidenForDisplay(c.bytes), c.shown) << c.bytes;
}
#else
TEST(TextWin32Test, DisplayTextKeepsEveryCharacter) {
  GTEST_SKIP() << "the UTF-16 text of the Windows front-end exists only in Windows builds";
}
#endif

}  // namespace
}  // namespace platform
