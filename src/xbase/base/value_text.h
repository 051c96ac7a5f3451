// Conversions between values and the texts the engine reads and writes:
// numbers in N fields and str(), dates as month/day/year, datetimes.
//
// Rounding: a number is rounded at the wanted decimals half away from zero,
// working on its shortest decimal form (2.675 rounds to 2.68, as a person
// reading the value expects, not to 2.67 as its binary form would).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xbase {

// `s` without the blanks at either end, as a padded character field reads.
std::string_view TrimBlanks(std::string_view s);
// `s` as a number field's bytes are read: without blanks and tabs at
// either end and NULs at its end.
std::string_view TrimNumberText(std::string_view s);

// The value as fixed-point text with `decimals` digits after the point,
// no padding: "-3.00", "0.50", "1234". Negative zero prints as zero.
std::string FormatFixed(double v, int decimals);

// The text an N or F field of this width and decimals stores for v:
// right-aligned, blank-padded; the whole field filled with '*' when the
// value does not fit.
std::string FormatNumberField(double v, int width, int decimals);

// str(v, len, dec): right-aligned in len (default 10), rounded to dec
// decimals (default 0). When the decimals do not fit they are cut back
// (rounding again); when the whole part does not fit, len asterisks.
std::string Str(double v, int len = 10, int dec = 0);

// Reads a number the lenient way fields are read: blanks around it
// allowed; blank or all '*' (overflow) reads as 0. Sets *blank for an
// all-blank text. Returns nullopt for text that is not a number.
std::optional<double> ParseNumberField(std::string_view text, bool* blank = nullptr);

// val(text): the number at the start of the text after leading blanks
// ("12abc" -> 12, "abc" -> 0). Sets *decimals to the digits after the point.
double Val(std::string_view text, int* decimals = nullptr);

// Julian day numbers (2000-01-01 = 2451545), proleptic Gregorian.
int32_t JulianDay(int year, int month, int day);
void CivilFromJulian(int32_t jdn, int* year, int* month, int* day);
bool ValidDate(int year, int month, int day);

// "YYYYMMDD" <-> Julian day; blank text is day 0 (empty date).
std::string Dtos(int32_t jdn);
// Empty when the text is not a date (and not blank).
std::optional<int32_t> ParseDtos(std::string_view text);

// Month/day/year with four-digit years: "03/07/2024"; empty date
// "  /  /    ".
std::string Dtoc(int32_t jdn);
// Reads m/d/y text (one or two digits for month and day; a two-digit year
// is taken as 19yy). Blank or "  /  /    " reads as day 0. nullopt when
// the text is not a date.
std::optional<int32_t> Ctod(std::string_view text);

// Datetime text with a 12-hour clock: "03/07/2024 01:05:09 PM"; the empty
// datetime gives an empty text.
std::string Ttoc(int32_t jdn, int32_t ms);
// ttoc(t, 1): "YYYYMMDDhhmmss"; the empty datetime gives 14 zeros.
std::string TtocSortable(int32_t jdn, int32_t ms);
struct DateTimeValue {
  int32_t day = 0;
  int32_t ms = 0;
};
// Reads "m/d/yyyy[ hh[:mm[:ss[.fff]]][ AM|PM]]", the time forms payment
// programs store ("13:05:09", "1:05 PM", "01:05:09PM"). A blank text reads
// as the empty datetime; nullopt when the text is not a datetime.
std::optional<DateTimeValue> Ctot(std::string_view text);
// Reads a time of day alone: "hh:mm[:ss[.fff]][ AM|PM]"; ms since midnight.
std::optional<int32_t> ParseTimeOfDay(std::string_view text);

}  // namespace xbase
