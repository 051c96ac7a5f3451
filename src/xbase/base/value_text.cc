/*
 * Turns numbers, dates and times into the texts of fields and expressions, and reads such texts
 * back. Number output runs through FormatFixed, which rounds decimal digits instead of the binary
 * value; FormatNumberField and Str then fit its result to a width. Dates travel as Julian day
 * numbers, with JulianDay and CivilFromJulian as the two directions between them and the calendar.
 * The readers of fields, dates and times return nullopt for malformed text but zero for blank
 * text, so callers can tell the two apart; Val instead reads whatever number the text begins with.
 */
#include "xbase/base/value_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"

namespace xbase {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Shortest decimal digits that read back as v: digits "d1d2..." and the
// position of the decimal point relative to d1 (value = 0.d1d2... x 10^point).
void ShortestDigits(double v, std::string* digits, int* point) {
  char buf[40];
  // No string shorter than the shortest round-trip form reads back as v,
  // so the search may start at its length.
  auto shortest = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  int first = 0;
  for (const char* p = buf; p < shortest.ptr && *p != 'e'; ++p) first += IsDigit(*p) ? 1 : 0;
  // A failed conversion or an odd digit count only costs time: the search then starts at one digit
  // and works upwards.
  if (shortest.ec != std::errc() || first < 1 || first > 17) first = 1;
  // Seventeen significant digits identify any double, so the loop can stop there without reading
  // the text back. For 0.1 the first try, 1e-01, already reads back.
  for (int prec = first; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*e", prec - 1, v);
    if (prec == 17 || std::strtod(buf, nullptr) == v) break;
  }
  // buf: "d.ddde+XX" (v > 0 here)
  digits->clear();
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (IsDigit(*p)) digits->push_back(*p);
  // The scientific form has one digit before the point, hence exponent plus one: 2.675 is
  // 2.675e+00, giving digits 2675 and point 1; 0.05 is 5e-02, giving digits 5 and point -1.
  int exp = std::atoi(p + 1);
  *point = exp + 1;
}

// A whole number below 1e15 in `buf`, its sign and digits as str() and a
// field write it (no sign for a zero); the length, or 0 when `v` is not
// such a number.
size_t WholeNumberText(double v, char (&buf)[24]) {
  const double a = std::fabs(v);
  // Written as a negated test so that NaN, for which comparisons are false, is turned away along
  // with infinity. Below 1e15 the cast to uint64_t cannot overflow, and a sign with 15 digits fits
  // the buffer.
  if (!(a < 1e15 && a == std::trunc(a))) return 0;
  char* p = buf;
  if (std::signbit(v) && v != 0.0) *p++ = '-';
  p = std::to_chars(p, buf + sizeof buf, static_cast<uint64_t>(a)).ptr;
  return static_cast<size_t>(p - buf);
}

}  // namespace

std::string_view TrimNumberText(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string FormatFixed(double v, int decimals) {
  if (decimals < 0) decimals = 0;
  bool negative = std::signbit(v) && v != 0.0;
  double a = std::fabs(v);
  // Whole numbers (str() of every N field without decimals) are exact.
  char buf[24];
  if (const size_t n = WholeNumberText(v, buf)) {
    std::string out(buf, n);
    if (decimals > 0) {
      out += '.';
      out.append(static_cast<size_t>(decimals), '0');
    }
    return out;
  }
  std::string digits;
  int point = 1;
  if (a == 0.0) {
    digits = "0";
  } else {
    ShortestDigits(a, &digits, &point);
  }
  // Make the integer part explicit: pad with zeros on either side.
  if (point <= 0) {
    // 0.05 arrives as digits 5 and point -1: two zeros go in front, giving 005 with point 1, so 0
    // stands before the point and 05 after it.
    digits.insert(0, static_cast<size_t>(-point) + 1, '0');
    point = 1;
  }
  // keep is the number of digits that survive. At two decimals 2.675 keeps three of 2675; the next
  // digit is 5, so 267 becomes 268 and prints 2.68. The digits carry no sign, so -2.675 gives
  // -2.68.
  size_t keep = static_cast<size_t>(point + decimals);
  if (digits.size() < keep) digits.append(keep - digits.size(), '0');
  bool round_up = digits.size() > keep && digits[keep] >= '5';
  digits.resize(keep);
  if (round_up) {
    // The carry runs left over nines. When it leaves the front, a new leading 1 lengthens the
    // integer part: 9.995 at two decimals goes from 999 to 000 to 1000, and with point 2 prints
    // 10.00.
    int i = static_cast<int>(keep) - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits.insert(0, 1, '1');
      ++point;
    }
  }
  std::string whole = digits.substr(0, point);
  size_t nz = whole.find_first_not_of('0');
  whole = nz == std::string::npos ? "0" : whole.substr(nz);
  std::string frac = digits.substr(point);
  // The sign has to wait for the rounded digits: -0.004 at two decimals is 0.00, not -0.00.
  bool zero = whole == "0" && frac.find_first_not_of('0') == std::string::npos;
  std::string out = (negative && !zero) ? "-" : "";
  out += whole;
  if (decimals > 0) out += "." + frac;
  return out;
}

// Unlike Str, this does not give up decimals to fit: 123.456 in width 5 with 2 decimals is 123.46,
// six characters, so the field becomes five asterisks. For a positive width the result has exactly
// that many bytes.
std::string FormatNumberField(double v, int width, int decimals) {
  if (width <= 0) return "";
  if (!std::isfinite(v)) return std::string(width, '*');
  std::string s = FormatFixed(v, decimals);
  if (static_cast<int>(s.size()) > width) return std::string(width, '*');
  return std::string(width - s.size(), ' ') + s;
}

std::string Str(double v, int len, int dec) {
  if (len <= 0) return "";
  if (len > 255) len = 255;
  if (dec < 0) dec = 0;
  if (!std::isfinite(v)) return std::string(len, '*');
  if (dec == 0) {
    // A whole number (a count, a suffix, a cycle) as FormatFixed writes it,
    // padded in the one string: str() of a field in a key or a message of
    // every record.
    char buf[24];
    const size_t n = WholeNumberText(v, buf);
    if (n > 0 && n <= static_cast<size_t>(len)) {
      std::string out(static_cast<size_t>(len) - n, ' ');
      out.append(buf, n);
      return out;
    }
  }
  // Each shorter form is rounded from v again, not from the previous text, so rounding errors do
  // not pile up: Str(123.456, 5, 3) tries 123.456 and 123.46 before 123.5 fits.
  for (int d = dec; d >= 0; --d) {
    std::string s = FormatFixed(v, d);
    if (static_cast<int>(s.size()) <= len) return std::string(len - s.size(), ' ') + s;
  }
  return std::string(len, '*');
}

std::optional<double> ParseNumberField(std::string_view text, bool* blank) {
  std::string_view t = TrimNumberText(text);
  if (blank) *blank = t.empty();
  // The blank flag is already set here, so a caller can tell an empty field from a stored 0. A
  // field of asterisks also gives 0 but is not reported as blank.
  if (t.empty()) return 0.0;
  {
    // A whole number of up to 15 digits, most fields' text, is exact as
    // it adds up and needs no general parse.
    const bool minus = t.front() == '-';
    const size_t first = minus || t.front() == '+' ? 1 : 0;
    const size_t digits = t.size() - first;
    // Fifteen digits stay below 2^53, so the sum converts to double without rounding. A point, an
    // exponent or any other character stops the loop early and leaves the text to the general
    // parse.
    if (digits >= 1 && digits <= 15) {
      uint64_t n = 0;
      size_t i = first;
      for (; i < t.size() && IsDigit(t[i]); ++i) n = n * 10 + static_cast<uint64_t>(t[i] - '0');
      if (i == t.size()) return minus ? -static_cast<double>(n) : static_cast<double>(n);
    }
  }
  if (t.find_first_not_of('*') == std::string_view::npos) return 0.0;
  bool negative = false;
  // from_chars does not accept a leading plus, so the sign is taken off here and applied to the
  // result. Blanks between the sign and the digits are allowed.
  if (t.front() == '+' || t.front() == '-') {
    negative = t.front() == '-';
    t.remove_prefix(1);
    t = TrimNumberText(t);
  }
  if (t.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The parse must use up the whole text: 12abc is refused here, while Val takes the 12.
  if (ec != std::errc() || end != t.data() + t.size()) {
    // "5." and ".5" are numbers in a field; from_chars takes ".5" but not "5.".
    if (t.back() == '.' && t.size() > 1) {
      auto [e2, ec2] = std::from_chars(t.data(), t.data() + t.size() - 1, v);
      if (ec2 == std::errc() && e2 == t.data() + t.size() - 1) return negative ? -v : v;
    }
    return std::nullopt;
  }
  return negative ? -v : v;
}

// Finds the end of the number by hand and gives strtod only that piece, so strtod cannot accept
// more than is meant: 0x10 stops at the x and gives 0.
double Val(std::string_view text, int* decimals) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits_start = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  int dec = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) {
      ++i;
      ++dec;
    }
  }
  // No digits, or a lone point, means no number; .5 passes because a digit follows the point.
  if (i == digits_start || (i == digits_start + 1 && text[digits_start] == '.')) {
    if (decimals) *decimals = 0;
    return 0.0;
  }
  size_t end = i;
  // The exponent counts only when a digit follows it: 12e5 gives 1200000, 12em gives 12. The
  // decimals come from the part before it, so 1.25e2 reports 2.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && IsDigit(text[j])) {
      while (j < text.size() && IsDigit(text[j])) ++j;
      end = j;
    }
  }
  std::string s(text.substr(start, end - start));
  if (decimals) *decimals = dec;
  return std::strtod(s.c_str(), nullptr);
}

// Counts in years that start in March, so the leap day comes last and one formula covers the month
// lengths; January and February belong to the year before. For 2000-01-01, a=1, y=6799 and m=10,
// and 1 + 306 + 2481635 + 1699 - 67 + 16 - 32045 = 2451545. Arguments are not checked here;
// ParseDtos and Ctod call ValidDate first.
int32_t JulianDay(int year, int month, int day) {
  int a = (14 - month) / 12;
  int64_t y = static_cast<int64_t>(year) + 4800 - a;
  int64_t m = month + 12 * a - 3;
  return static_cast<int32_t>(day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045);
}

// Undoes JulianDay by peeling off centuries, years and months, again in years that start in March.
// For 2451545, b=67, c=36465, d=99, e=306 and m=10, which gives day 1, month 1, year 2000.
void CivilFromJulian(int32_t jdn, int* year, int* month, int* day) {
  int64_t a = static_cast<int64_t>(jdn) + 32044;
  int64_t b = (4 * a + 3) / 146097;
  int64_t c = a - 146097 * b / 4;
  int64_t d = (4 * c + 3) / 1461;
  int64_t e = c - 1461 * d / 4;
  int64_t m = (5 * e + 2) / 153;
  *day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  *month = static_cast<int>(m + 3 - 12 * (m / 10));
  *year = static_cast<int>(100 * b + d - 4800 + m / 10);
}

bool ValidDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int dim = kDays[month - 1];
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && leap) dim = 29;
  return day <= dim;
}

std::string Dtos(int32_t jdn) {
  // Eight blanks keep the width of a real date and, compared as bytes, sort before one.
  if (jdn <= 0) return std::string(8, ' ');
  int y, m, d;
  CivilFromJulian(jdn, &y, &m, &d);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
  return buf;
}

std::optional<int32_t> ParseDtos(std::string_view text) {
  std::string_view t = TrimNumberText(text);
  if (t.empty()) return 0;
  if (t.size() != 8) return std::nullopt;
  for (char c : t)
    if (!IsDigit(c)) return std::nullopt;
  int y = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
  int m = (t[4] - '0') * 10 + (t[5] - '0');
  int d = (t[6] - '0') * 10 + (t[7] - '0');
  // Eight digits alone do not make a date: without this test 20230229 would turn into the day
  // number of 1 March.
  if (!ValidDate(y, m, d)) return std::nullopt;
  return JulianDay(y, m, d);
}

std::string Dtoc(int32_t jdn) {
  if (jdn <= 0) return "  /  /    ";
  int y, m, d;
  CivilFromJulian(jdn, &y, &m, &d);
  // Outside these ranges the character arithmetic below would not give digits; the snprintf path
  // lets a longer year widen the text.
  if (y >= 0 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= 31) {
    // A text per record in some loops: written out directly.
    char t[10] = {static_cast<char>('0' + m / 10), static_cast<char>('0' + m % 10), '/',
                  static_cast<char>('0' + d / 10), static_cast<char>('0' + d % 10), '/',
                  static_cast<char>('0' + y / 1000), static_cast<char>('0' + y / 100 % 10),
                  static_cast<char>('0' + y / 10 % 10), static_cast<char>('0' + y % 10)};
    return std::string(t, sizeof t);
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", m, d, y);
  return buf;
}

namespace {

// Reads up to `max` digits at s[*i]; false when there is none.
bool ReadNumber(std::string_view s, size_t* i, int max, int* out, int* count = nullptr) {
  int n = 0, v = 0;
  // Digits beyond max are left unread at *i, so the caller must check what follows. The cap also
  // keeps v within an int.
  while (*i < s.size() && IsDigit(s[*i]) && n < max) {
    v = v * 10 + (s[*i] - '0');
    ++*i;
    ++n;
  }
  if (count) *count = n;
  *out = v;
  return n > 0;
}

bool IsDateSep(char c) { return c == '/' || c == '-' || c == '.'; }

bool BlankDate(std::string_view t) {
  for (char c : t)
    if (c != ' ' && !IsDateSep(c)) return false;
  return true;
}

}  // namespace

std::optional<int32_t> Ctod(std::string_view text) {
  std::string_view t = TrimNumberText(text);
  if (BlankDate(t)) return 0;
  size_t i = 0;
  int m, d, y, ydigits = 0;
  // The increment inside the condition steps over the separator. Separators may differ within one
  // text, as in 3-7/2024, but blanks between the parts are refused.
  if (!ReadNumber(t, &i, 2, &m) || i >= t.size() || !IsDateSep(t[i++])) return std::nullopt;
  if (!ReadNumber(t, &i, 2, &d) || i >= t.size() || !IsDateSep(t[i++])) return std::nullopt;
  if (!ReadNumber(t, &i, 4, &y, &ydigits) || i != t.size()) return std::nullopt;
  // The number of digits decides, not the value: 24 becomes 1924, while 0024 stays year 24.
  if (ydigits <= 2) y += 1900;
  if (!ValidDate(y, m, d)) return std::nullopt;
  return JulianDay(y, m, d);
}

std::string Ttoc(int32_t jdn, int32_t ms) {
  if (jdn <= 0) return "";
  int h = ms / 3600000, mi = (ms / 60000) % 60, s = (ms / 1000) % 60;
  const char* ampm = h < 12 ? "AM" : "PM";
  // Hours 0 and 12 both show as 12: 0 ms prints 12:00:00 AM, and 47109000 ms prints 01:05:09 PM.
  // The fraction of a second is dropped.
  int h12 = h % 12 == 0 ? 12 : h % 12;
  char buf[40];
  std::snprintf(buf, sizeof buf, " %02d:%02d:%02d ", h12, mi, s);
  return Dtoc(jdn) + buf + ampm;
}

std::string TtocSortable(int32_t jdn, int32_t ms) {
  if (jdn <= 0) return std::string(14, '0');
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d", ms / 3600000, (ms / 60000) % 60, (ms / 1000) % 60);
  return Dtos(jdn) + buf;
}

std::optional<int32_t> ParseTimeOfDay(std::string_view text) {
  std::string_view t = TrimNumberText(text);
  if (t.empty()) return 0;
  size_t i = 0;
  int h = 0, m = 0, s = 0, frac = 0, fdigits = 0;
  // Only the hour is required, so 10 PM alone reads as 22:00.
  if (!ReadNumber(t, &i, 2, &h)) return std::nullopt;
  if (i < t.size() && t[i] == ':') {
    ++i;
    if (!ReadNumber(t, &i, 2, &m)) return std::nullopt;
    if (i < t.size() && t[i] == ':') {
      ++i;
      if (!ReadNumber(t, &i, 2, &s)) return std::nullopt;
      if (i < t.size() && t[i] == '.') {
        ++i;
        ReadNumber(t, &i, 3, &frac, &fdigits);
        // Scales the fraction to milliseconds: .5 becomes 500. A fourth digit stays unread and
        // fails the suffix check below.
        for (int k = fdigits; k < 3; ++k) frac *= 10;
      }
    }
  }
  while (i < t.size() && t[i] == ' ') ++i;
  std::string_view rest = t.substr(i);
  std::string suffix = platform::AsciiUpper(rest);
  bool am = suffix == "AM" || suffix == "A";
  bool pm = suffix == "PM" || suffix == "P";
  if (!am && !pm && !suffix.empty()) return std::nullopt;
  if (am || pm) {
    // With a suffix the hour must be on the 12-hour clock, so 13:05 PM is refused. 12:30 AM
    // becomes hour 0, and 12:30 PM stays 12.
    if (h < 1 || h > 12) return std::nullopt;
    if (am && h == 12) h = 0;
    if (pm && h != 12) h += 12;
  }
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  return ((h * 60 + m) * 60 + s) * 1000 + frac;
}

std::optional<DateTimeValue> Ctot(std::string_view text) {
  std::string_view t = TrimNumberText(text);
  DateTimeValue out;
  if (t.empty()) return out;
  // The time begins with the word that holds the first ':'; without one,
  // after the first blank that follows a digit of the year.
  size_t split = t.size();
  size_t colon = t.find(':');
  if (colon != std::string_view::npos) {
    // In 03/07/2024 01:05:09 PM the first colon is at 13 and the blank before it at 10, so the
    // time part starts with that blank, which ParseTimeOfDay trims. Without a blank the whole text
    // is the time and the date part is empty.
    size_t sp = t.rfind(' ', colon);
    split = sp == std::string_view::npos ? 0 : sp;
  } else {
    for (size_t i = 1; i < t.size(); ++i) {
      if (t[i] == ' ' && IsDigit(t[i - 1])) {
        split = i;
        break;
      }
    }
  }
  std::string_view date_part = t.substr(0, split);
  std::string_view time_part = split < t.size() ? t.substr(split) : std::string_view();
  if (BlankDate(date_part)) {
    // A datetime without a date is empty, whatever time it names.
    if (!ParseTimeOfDay(time_part)) return std::nullopt;
    return out;
  }
  auto day = Ctod(date_part);
  if (!day) return std::nullopt;
  // A text with only a date has an empty time part, which reads as midnight.
  auto ms = ParseTimeOfDay(time_part);
  if (!ms) return std::nullopt;
  out.day = *day;
  out.ms = *ms;
  return out;
}

}  // namespace xbase
