// Value: one typed value of the engine, as fields hold them and expressions
// compute them. Text is bytes in the table's code page, never transcoded.
#pragma once

#include <cstdint>
#include <string>

namespace xbase {

enum class ValueType : uint8_t {
  kNull,      // a nullable field whose null flag is set
  kChar,      // C, V, M (memo text), and binary Q/G/W bytes
  kNumber,    // N, F, B, I and every numeric expression
  kCurrency,  // Y: value x 10000, exact
  kDate,      // D: Julian day number, 0 = empty date
  kDateTime,  // T: Julian day and milliseconds; day 0 = empty
  kLogical,   // L
};

struct Value {
  ValueType type = ValueType::kNull;
  std::string text;        // kChar
  double number = 0;       // kNumber
  int64_t currency = 0;    // kCurrency, scaled by 10000
  int32_t day = 0;         // kDate, kDateTime
  int32_t ms = 0;          // kDateTime
  bool logical = false;    // kLogical
  // The field held only blanks (N, F, L, D, C): reads as 0 / false / empty,
  // but a conversion may keep it blank.
  bool blank = false;
  // Decimals of a number read from an N/F field (display hint for str/val).
  int decimals = 0;

  static Value Null() { return Value{}; }
  static Value Char(std::string s) {
    Value v;
    v.type = ValueType::kChar;
    v.text = std::move(s);
    return v;
  }
  static Value Number(double d, int decimals = 0) {
    Value v;
    v.type = ValueType::kNumber;
    v.number = d;
    v.decimals = decimals;
    return v;
  }
  static Value Currency(int64_t scaled) {
    Value v;
    v.type = ValueType::kCurrency;
    v.currency = scaled;
    return v;
  }
  static Value Date(int32_t jdn) {
    Value v;
    v.type = ValueType::kDate;
    v.day = jdn;
    return v;
  }
  static Value DateTime(int32_t jdn, int32_t ms) {
    Value v;
    v.type = ValueType::kDateTime;
    v.day = jdn;
    v.ms = jdn == 0 ? 0 : ms;
    return v;
  }
  static Value Logical(bool b) {
    Value v;
    v.type = ValueType::kLogical;
    v.logical = b;
    return v;
  }

  bool is_null() const { return type == ValueType::kNull; }
  // Numbers of every kind as a double (currency scaled back).
  double AsDouble() const {
    if (type == ValueType::kCurrency) return static_cast<double>(currency) / 10000.0;
    return number;
  }
};

const char* TypeName(ValueType t);

}  // namespace xbase
