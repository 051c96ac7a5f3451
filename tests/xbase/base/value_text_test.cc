/*
 * Checks the conversions between values and their text: numbers in fixed-width fields, dates as
 * Julian day numbers, and datetimes as a day plus milliseconds. Most tests compare calls with
 * literal results, while the date tests also go from day to text and back, so that the two
 * directions must agree. Day 0 is the empty date throughout: blank text parses to 0, whereas text
 * that is no date gives nullopt. The tests share no state and can run in any order.
 */
#include "xbase/base/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace xbase {
namespace {

TEST(ConvertTest, NumberFieldsAreRightAlignedWithFixedDecimals) {
  struct Case {
    double v;
    int width, dec;
    const char* want;
  } cases[] = {
      {1234.5, 10, 2, "   1234.50"}, {-5, 10, 2, "     -5.00"},  {12.5, 7, 2, "  12.50"},
      {-3, 7, 2, "  -3.00"},         {1000, 7, 2, "1000.00"},    {0, 12, 3, "       0.000"},
      {0, 10, 6, "  0.000000"},      {0.5, 5, 2, " 0.50"},       {-0.5, 5, 2, "-0.50"},
      {99999999.99, 10, 2, "**********"}, {12345, 4, 0, "****"}, {-0.0, 5, 1, "  0.0"},
      {-0.004, 6, 2, "  0.00"},      {2.675, 6, 2, "  2.68"},    {0.125, 5, 2, " 0.13"},
      {1e21, 20, 0, "********************"}, {123456789012345678.0, 20, 0, "  123456789012345680"},
      {7, 2, 0, " 7"},               {-12, 3, 0, "-12"},         {-123, 3, 0, "***"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatNumberField(c.v, c.width, c.dec), c.want) << c.v << " N(" << c.width << "," << c.dec << ")";
  }
  EXPECT_EQ(FormatNumberField(std::nan(""), 5, 0), "*****");
}

TEST(ConvertTest, StrDefaultsToTenWholeDigitsAndCutsDecimalsBeforeOverflow) {
  EXPECT_EQ(Str(3), "         3");
  EXPECT_EQ(Str(2026), "      2026");
  EXPECT_EQ(Str(12.5), "        13");  // rounded, half away from zero
  EXPECT_EQ(Str(-12.5), "       -13");
  EXPECT_EQ(Str(3, 4), "   3");
  EXPECT_EQ(Str(3.14159, 8, 2), "    3.14");
  // 1234.56 needs seven characters, so one decimal is given up and the rest rounded to fit six.
  // The next value has no decimals to give up and turns to asterisks.
  EXPECT_EQ(Str(1234.56, 6, 2), "1234.6");
  EXPECT_EQ(Str(123456, 5), "*****");
  EXPECT_EQ(Str(12345678901.0), "**********");
  // Width 0 gives an empty string, not an overflow mark.
  EXPECT_EQ(Str(5, 0), "");
  // Whole numbers, written on their own short way, at the edges of it.
  EXPECT_EQ(Str(0), "         0");
  EXPECT_EQ(Str(-0.0), "         0");
  EXPECT_EQ(Str(-7, 2), "-7");
  EXPECT_EQ(Str(-77, 2), "**");
  EXPECT_EQ(Str(1234567890), "1234567890");
  // Fifteen nines fill their width exactly; 1e15 is one more and has sixteen digits, leaving one
  // blank in 17.
  EXPECT_EQ(Str(999999999999999.0, 15), "999999999999999");
  EXPECT_EQ(Str(1e15, 17), " 1000000000000000");
  EXPECT_EQ(Str(42, 6, 2), " 42.00");
}

TEST(ConvertTest, ParsesFieldNumbersLeniently) {
  bool blank = false;
  EXPECT_EQ(ParseNumberField("  12.50", &blank).value(), 12.5);
  EXPECT_FALSE(blank);
  // Blank text reads as 0, so the flag is the only way to tell it from a stored zero.
  EXPECT_EQ(ParseNumberField("       ", &blank).value(), 0.0);
  EXPECT_TRUE(blank);
  // The overflow mark that FormatNumberField writes reads back as 0 instead of failing.
  EXPECT_EQ(ParseNumberField("*****").value(), 0.0);
  EXPECT_EQ(ParseNumberField(" -3.00 ").value(), -3.0);
  EXPECT_EQ(ParseNumberField("5.").value(), 5.0);
  EXPECT_EQ(ParseNumberField(".5").value(), 0.5);
  EXPECT_FALSE(ParseNumberField("12a").has_value());
  // Whole numbers, read on their own short way up to 15 digits, read as the
  // general way reads them: the sign of a zero kept, a sign before blanks.
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  // Sixteen digits still fit a double exactly here, but 98765432109876543 is above 2^53, so the
  // nearest double is expected.
  for (const Case& c : std::vector<Case>{{"0", 0.0},
                                         {"-0", -0.0},
                                         {"+7", 7.0},
                                         {"  42 \t", 42.0},
                                         {"00012", 12.0},
                                         {"999999999999999", 999999999999999.0},
                                         {"-123456789012345", -123456789012345.0},
                                         {"1234567890123456", 1234567890123456.0},
                                         {"98765432109876543", 98765432109876543.0},
                                         {"- 5", -5.0},
                                         {"-", std::nullopt},
                                         {"+", std::nullopt},
                                         {"1 2", std::nullopt},
                                         {"12-", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    const std::optional<double> got = ParseNumberField(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(*got, *c.want);
    // -0.0 == 0.0 holds, so the comparison above can't see a lost sign.
    EXPECT_EQ(std::signbit(*got), std::signbit(*c.want));
  }
  int dec = 0;
  // Val takes the number at the front and stops at the first character that can't continue it,
  // where ParseNumberField refuses "12a"; dec receives the count of decimals read.
  EXPECT_EQ(Val("  12.345abc", &dec), 12.345);
  EXPECT_EQ(dec, 3);
  EXPECT_EQ(Val("abc"), 0.0);
  EXPECT_EQ(Val("-7"), -7.0);
  EXPECT_EQ(Val("1e3"), 1000.0);
}

TEST(ConvertTest, JulianDaysMatchTheFileFormat) {
  EXPECT_EQ(JulianDay(2000, 1, 1), 2451545);
  EXPECT_EQ(JulianDay(1899, 12, 30), 2415019);
  EXPECT_EQ(JulianDay(1995, 1, 2), 2449720);
  EXPECT_EQ(JulianDay(2024, 1, 31), 2460341);
  // Day to date and back must return the same day, so the two functions are held to be inverses.
  for (int32_t j : {2415019, 2451545, 2460341, 2299161, 1721426}) {
    int y, m, d;
    CivilFromJulian(j, &y, &m, &d);
    EXPECT_EQ(JulianDay(y, m, d), j);
  }
}

// Every day from the first of the calendar to past year 9999 reads as
// month, day and year, each zero-padded, and back as the same day.
TEST(ConvertTest, EveryDayReadsAsItsMonthDayAndYear) {
  const int32_t first = 1, last = JulianDay(10000, 3, 1);
  // The conditional applies to the whole or-expression: the step is one day between 1700000 and
  // 1800000 and in the last 400 days, and 13 days elsewhere to keep the loop short. The first
  // window takes in year 100, where reading back begins, and the second the turn from 9999 to
  // 10000.
  for (int32_t j = first; j <= last; j += (j > 1700000 && j < 1800000) || j > last - 400 ? 1 : 13) {
    int y, m, d;
    CivilFromJulian(j, &y, &m, &d);
    // Room for three ints of up to 11 characters, two slashes and the terminator, 36 in all; %04d
    // is only a minimum, and year 10000 takes five digits.
    char want[40];
    std::snprintf(want, sizeof want, "%02d/%02d/%04d", m, d, y);
    ASSERT_EQ(Dtoc(j), want) << j;
    // Reading back is limited to years of three or four digits; a two-digit year is taken as 19xx,
    // as 01/01/24 is in the next test.
    if (y >= 100 && y <= 9999) {
      ASSERT_EQ(Ctod(want), j) << want;
    }
  }
}

TEST(ConvertTest, DatesAsMonthDayYearWithFourDigitYears) {
  int32_t d = JulianDay(2024, 3, 7);
  EXPECT_EQ(Dtoc(d), "03/07/2024");
  EXPECT_EQ(Dtos(d), "20240307");
  EXPECT_EQ(Dtoc(0), "  /  /    ");
  EXPECT_EQ(Dtos(0), "        ");
  EXPECT_EQ(Ctod("03/07/2024"), d);
  EXPECT_EQ(Ctod("3/7/2024"), d);
  EXPECT_EQ(Ctod("  /  /    "), 0);
  EXPECT_EQ(Ctod(""), 0);
  // 2023 is no leap year, so the day is checked against its month and refused, not carried over to
  // March 1.
  EXPECT_EQ(Ctod("02/29/2023"), std::nullopt);
  EXPECT_EQ(Ctod("13/01/2024"), std::nullopt);
  EXPECT_EQ(Ctod("01/01/24"), JulianDay(1924, 1, 1));
  EXPECT_EQ(ParseDtos("20240307"), d);
  EXPECT_EQ(ParseDtos("        "), 0);
  EXPECT_EQ(ParseDtos("2024030x"), std::nullopt);
}

// With AM or PM the hour runs to 12, and 12 AM is hour 0: 12:30 AM is 1800000 ms, while 12:30:00pm
// stays at hour 12 and is 45000000. An hour of 13 with PM is refused, and a date alone means
// midnight.
TEST(ConvertTest, ReadsTheTimeFormsPaymentProgramsStore) {
  int32_t day = JulianDay(2024, 3, 7);
  struct Case {
    const char* text;
    int32_t ms;  // -1: not a datetime
  } cases[] = {
      {"03/07/2024 13:05:09", (13 * 3600 + 5 * 60 + 9) * 1000},
      {"03/07/2024 13:05", (13 * 3600 + 5 * 60) * 1000},
      {"03/07/2024 01:05:09 PM", (13 * 3600 + 5 * 60 + 9) * 1000},
      {"03/07/2024 1:05 PM", (13 * 3600 + 5 * 60) * 1000},
      {"03/07/2024 12:30 AM", 30 * 60 * 1000},
      {"03/07/2024 12:30:00pm", (12 * 3600 + 30 * 60) * 1000},
      {"03/07/2024", 0},
      {"03/07/2024 25:00", -1},
      {"03/07/2024 noon", -1},
      {"03/07/2024 13:05 PM", -1},
  };
  for (const Case& c : cases) {
    auto v = Ctot(c.text);
    if (c.ms < 0) {
      EXPECT_FALSE(v.has_value()) << c.text;
    } else {
      ASSERT_TRUE(v.has_value()) << c.text;
      EXPECT_EQ(v->day, day) << c.text;
      EXPECT_EQ(v->ms, c.ms) << c.text;
    }
  }
  // No date: the empty datetime, whatever the time says.
  auto blank = Ctot("  /  /     13:05:09");
  ASSERT_TRUE(blank.has_value());
  EXPECT_EQ(blank->day, 0);
  EXPECT_EQ(Ttoc(day, (13 * 3600 + 5 * 60 + 9) * 1000), "03/07/2024 01:05:09 PM");
  EXPECT_EQ(Ttoc(day, 0), "03/07/2024 12:00:00 AM");
  EXPECT_EQ(Ttoc(0, 0), "");
  // 3723000 ms is 1 hour, 2 minutes and 3 seconds, written as 010203 after the date.
  EXPECT_EQ(TtocSortable(day, 3723000), "20240307010203");
}

}  // namespace
}  // namespace xbase
