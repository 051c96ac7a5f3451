#include "xbase/base/codepage.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace xbase {
namespace {

TEST(CodePageTest, MarksNameTheirCodePages) {
  const std::pair<uint8_t, int> cases[] = {
      {0x01, 437}, {0x02, 850}, {0x03, 1252}, {0x64, 852}, {0xC8, 1250},
      {0xC9, 1251}, {0x7B, 932}, {0x00, 0},   {0xFF, 0},   {0x05, 0},
  };
  for (const auto& [mark, cp] : cases) EXPECT_EQ(CodePageFromMark(mark), cp) << int(mark);
}

// Every byte of a code page: the listed lower->upper pairs map both ways,
// ASCII letters map, and every other byte stays as it is.
void ExpectCaseTable(int cp, const std::map<int, int>& pairs) {
  std::map<int, int> up = pairs, down;
  for (int c = 'a'; c <= 'z'; ++c) up[c] = c - 32;
  for (const auto& [lo, hi] : up) down[hi] = lo;
  for (int c = 0; c < 256; ++c) {
    int want_up = up.count(c) ? up[c] : c;
    int want_down = down.count(c) ? down[c] : c;
    EXPECT_EQ(ToUpper(static_cast<unsigned char>(c), cp), want_up) << "cp " << cp << " upper of 0x" << std::hex << c;
    EXPECT_EQ(ToLower(static_cast<unsigned char>(c), cp), want_down) << "cp " << cp << " lower of 0x" << std::hex << c;
  }
}

TEST(CodePageTest, Windows1252CaseTable) {
  std::map<int, int> pairs = {{0x9A, 0x8A}, {0x9C, 0x8C}, {0x9E, 0x8E}, {0xFF, 0x9F}};
  for (int c = 0xE0; c <= 0xFE; ++c)
    if (c != 0xF7) pairs[c] = c - 0x20;  // a grave .. thorn; the division sign has no case
  ExpectCaseTable(1252, pairs);          // so micro (B5), sharp s (DF), f hook (83) stay
}

TEST(CodePageTest, Dos850CaseTable) {
  ExpectCaseTable(850, {
      {0x81, 0x9A}, {0x82, 0x90}, {0x83, 0xB6}, {0x84, 0x8E}, {0x85, 0xB7}, {0x86, 0x8F},
      {0x87, 0x80}, {0x88, 0xD2}, {0x89, 0xD3}, {0x8A, 0xD4}, {0x8B, 0xD8}, {0x8C, 0xD7},
      {0x8D, 0xDE}, {0x91, 0x92}, {0x93, 0xE2}, {0x94, 0x99}, {0x95, 0xE3}, {0x96, 0xEA},
      {0x97, 0xEB}, {0x9B, 0x9D}, {0xA0, 0xB5}, {0xA1, 0xD6}, {0xA2, 0xE0}, {0xA3, 0xE9},
      {0xA4, 0xA5}, {0xC6, 0xC7}, {0xD0, 0xD1}, {0xE4, 0xE5}, {0xE7, 0xE8}, {0xEC, 0xED},
  });  // y diaeresis (98) has no capital in 850; dotless i (D5) stays too
}

TEST(CodePageTest, Dos437CaseTable) {
  // Only these accented letters have capitals in 437; a circumflex (83),
  // e grave (8A), a acute (A0) and the Greek letters stay as they are.
  ExpectCaseTable(437, {{0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F},
                        {0x87, 0x80}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}});
}

TEST(CodePageTest, OtherCodePagesMapOnlyAscii) {
  EXPECT_FALSE(HasCaseTables(852));
  EXPECT_FALSE(HasCaseTables(0));
  ExpectCaseTable(852, {});
  ExpectCaseTable(0, {});
}

TEST(CodePageTest, UpperAndLowerText) {
  // "Müller-Lüdenscheidt, François Œuvre ÿ" in 1252.
  std::string text = "M\xFCller-L\xFC" "denscheidt, Fran\xE7ois \x9C" "uvre \xFF \xDF";
  EXPECT_EQ(UpperText(text, 1252),
            "M\xDCLLER-L\xDC" "DENSCHEIDT, FRAN\xC7OIS \x8C" "UVRE \x9F \xDF");
  EXPECT_EQ(LowerText(UpperText(text, 1252), 1252), LowerText(text, 1252));
  EXPECT_EQ(LowerText(text, 1252).substr(0, 3), "m\xFCl");
  EXPECT_EQ(UpperText("caf\x82 \x83", 437), "CAF\x90 \x83");
  EXPECT_EQ(UpperText("caf\x82 \x83", 850), "CAF\x90 \xB6");
  EXPECT_EQ(UpperText("", 1252), "");
}

TEST(CodePageTest, Utf8) {
  const struct {
    int cp;
    std::string in, out;
  } cases[] = {
      {1252, "abc", "abc"},
      {1252, "\x80", "\xE2\x82\xAC"},          // euro sign
      {1252, "\xE9\xFF", "\xC3\xA9\xC3\xBF"},  // e acute, y diaeresis
      {1252, "\x81", "\xC2\x81"},              // unassigned: the C1 control
      {1252, "\x9F", "\xC5\xB8"},              // Y diaeresis
      {437, "\x82", "\xC3\xA9"},
      {437, "\xB3\xE1", "\xE2\x94\x82\xC3\x9F"},  // box line, sharp s
      {850, "\xD5\x9B", "\xC4\xB1\xC3\xB8"},      // dotless i, o slash
      {852, "\xE9", "\xC3\xA9"},                  // unknown here: read as 1252
      {0, std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(ToUtf8(c.in, c.cp), c.out) << c.cp << " " << c.in;
}

}  // namespace
}  // namespace xbase
