// Lexer: the tokens of the expression language (names, numbers, texts,
// dates, operators, the dotted words .T. .F. .AND. .OR. .NOT.), read one at
// a time. Private to the expression files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/status.h"
#include "xbase/base/value.h"

namespace xbase::expr_internal {

using platform::Result;
using platform::Status;

enum class Tok : uint8_t {
  kEnd, kName, kNumber, kString, kDate,
  kTrue, kFalse, kAnd, kOr, kNot,
  kLParen, kRParen, kComma, kDot, kArrow,
  kPlus, kMinus, kStar, kSlash, kPercent,
  kEq, kExactEq, kNe, kLt, kGt, kLe, kGe, kDollar,
};

struct Token {
  Tok kind = Tok::kEnd;
  size_t pos = 0;         // offset in the text
  std::string_view text;  // name, literal contents, operator spelling
  double number = 0;      // kNumber
  int decimals = 0;       // kNumber: digits written after the point
};

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // Reads the token after the previous one into *tok; kEnd at the end of
  // the text. Fails on a character or literal the language does not have.
  Status Next(Token* tok);

  // The value of a kDate token: a date, a datetime, or the empty one of
  // either. Decoded when the grammar takes the token rather than when it is
  // read, so that an error in front of it is the one reported.
  Result<Value> DateValue(const Token& t) const;

 private:
  Status Number(Token* tok);
  Status Dot(Token* tok);
  Status Literal(Tok kind, char close, const char* what, Token* tok);
  Status InvalidAt(const std::string& what, size_t pos) const;
  Status UnsupportedAt(const std::string& what, size_t pos) const;

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace xbase::expr_internal
