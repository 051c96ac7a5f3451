/*
 * Cuts the text of an expression into tokens, one for each call of Next, which skips white space
 * and then chooses by the first character. Names and operators are taken on the spot, while
 * Number, Dot and Literal read the longer forms. They share the cursor pos_, which moves past a
 * token only once it is accepted. Date literals take two steps: Literal cuts out the contents
 * unchecked, and DateValue later turns such a token into a value without touching the cursor.
 */
#include "xbase/expr/lexer.h"

#include <charconv>
#include <string>

#include "platform/env.h"
#include "xbase/base/value_text.h"
#include "xbase/expr/expr_node.h"

namespace xbase::expr_internal {
namespace {

using platform::EqualsIgnoreCase;

// Compares ranges rather than asking the locale, so bytes above 127 do not start a name and end as
// unexpected characters in Next.
bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }

}  // namespace

// For text that is not valid; UnsupportedAt is for syntax that is recognized but not offered, such
// as ^ or macros. Both add the expression and the position.
Status Lexer::InvalidAt(const std::string& what, size_t pos) const {
  return ErrorAt(platform::ErrorCode::kInvalidArgument, text_, what, pos);
}
Status Lexer::UnsupportedAt(const std::string& what, size_t pos) const {
  return ErrorAt(platform::ErrorCode::kUnsupported, text_, what, pos);
}

Status Lexer::Next(Token* tok) {
  while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                 text_[pos_] == '\r' || text_[pos_] == '\n'))
    ++pos_;
  *tok = Token{};
  tok->pos = pos_;
  // The end of the text is no error: the token keeps its default values.
  if (pos_ >= text_.size()) return Status::OK();
  const char c = text_[pos_];
  // Takes the next len characters as the token and moves on; it also serves names and
  // two-character operators.
  auto single = [&](Tok k, size_t len) {
    tok->kind = k;
    tok->text = text_.substr(pos_, len);
    pos_ += len;
    return Status::OK();
  };
  auto next_is = [&](char n) { return pos_ + 1 < text_.size() && text_[pos_ + 1] == n; };

  if (IsNameStart(c)) {
    size_t end = pos_;
    while (end < text_.size() && IsNameChar(text_[end])) ++end;
    return single(Tok::kName, end - pos_);
  }
  // Has to come before the test for a lone dot, so that ".5" is read as a number.
  if (IsDigit(c) || (c == '.' && pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1])))
    return Number(tok);
  if (c == '.') return Dot(tok);
  switch (c) {
    case '\'': case '"': return Literal(Tok::kString, c, "text", tok);
    // A square bracket opens a text, so brackets are not available for anything else.
    case '[': return Literal(Tok::kString, ']', "text", tok);
    case '{': return Literal(Tok::kDate, '}', "date", tok);
    case '(': return single(Tok::kLParen, 1);
    case ')': return single(Tok::kRParen, 1);
    case ',': return single(Tok::kComma, 1);
    case '+': return single(Tok::kPlus, 1);
    // "->" is taken as one token whenever the two characters touch.
    case '-': return next_is('>') ? single(Tok::kArrow, 2) : single(Tok::kMinus, 1);
    case '*':
      // Refused here, as "**" would otherwise come out as two separate stars.
      if (next_is('*')) return UnsupportedAt("the operator ** is not supported", pos_);
      return single(Tok::kStar, 1);
    case '^': return UnsupportedAt("the operator ^ is not supported", pos_);
    case '&': return UnsupportedAt("macro substitution (&) is not supported", pos_);
    case '/': return single(Tok::kSlash, 1);
    case '%': return single(Tok::kPercent, 1);
    case '$': return single(Tok::kDollar, 1);
    case '#': return single(Tok::kNe, 1);
    case '=': return next_is('=') ? single(Tok::kExactEq, 2) : single(Tok::kEq, 1);
    case '!': return next_is('=') ? single(Tok::kNe, 2) : single(Tok::kNot, 1);
    case '<':
      if (next_is('>')) return single(Tok::kNe, 2);
      return next_is('=') ? single(Tok::kLe, 2) : single(Tok::kLt, 1);
    case '>': return next_is('=') ? single(Tok::kGe, 2) : single(Tok::kGt, 1);
    default:
      return InvalidAt("unexpected character '" + std::string(1, c) + "'", pos_);
  }
}

// Next calls this only at a digit or at a dot followed by one, so there is at least one digit to
// read.
Status Lexer::Number(Token* tok) {
  size_t start = pos_, end = pos_;
  while (end < text_.size() && IsDigit(text_[end])) ++end;
  int decimals = 0;
  // "1.and." is 1 followed by .and.; "1.5" and "1." are numbers.
  if (end < text_.size() && text_[end] == '.' &&
      !(end + 1 < text_.size() && IsNameStart(text_[end + 1]))) {
    ++end;
    while (end < text_.size() && IsDigit(text_[end])) {
      ++end;
      ++decimals;
    }
  }
  // Refuses "12abc" rather than splitting it into a number and a name. Forms with an exponent,
  // such as "1e5", end here too.
  if (end < text_.size() && IsNameChar(text_[end])) return InvalidAt("malformed number", start);
  std::string digits(text_.substr(start, end - start));
  // Brings "1." to "1" and, below, ".5" to "0.5" for the conversion; the token's text stays as
  // written.
  if (digits.back() == '.') digits.pop_back();
  if (digits.front() == '.') digits.insert(0, "0");
  double v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // A number too large for a double also fails here, with the same message.
  if (ec != std::errc() || p != digits.data() + digits.size())
    return InvalidAt("malformed number", start);
  tok->kind = Tok::kNumber;
  tok->text = text_.substr(start, end - start);
  tok->number = v;
  // Counts the digits as written: "1.50" has 2 and "1." has 0.
  tok->decimals = decimals;
  pos_ = end;
  return Status::OK();
}

Status Lexer::Dot(Token* tok) {
  // .T. .F. .AND. .OR. .NOT.; otherwise the dot of alias.field.
  size_t end = pos_ + 1;
  while (end < text_.size() && IsNameStart(text_[end])) ++end;
  std::string_view word = text_.substr(pos_ + 1, end - pos_ - 1);
  if (end < text_.size() && text_[end] == '.' && !word.empty()) {
    // Stands for "no such word": an unknown word between dots falls through and is treated as a
    // dot before a name.
    Tok k = Tok::kEnd;
    if (EqualsIgnoreCase(word, "t")) k = Tok::kTrue;
    else if (EqualsIgnoreCase(word, "f")) k = Tok::kFalse;
    else if (EqualsIgnoreCase(word, "and")) k = Tok::kAnd;
    else if (EqualsIgnoreCase(word, "or")) k = Tok::kOr;
    else if (EqualsIgnoreCase(word, "not")) k = Tok::kNot;
    else if (EqualsIgnoreCase(word, "null"))
      return UnsupportedAt(".NULL. is not supported", pos_);
    if (k != Tok::kEnd) {
      tok->kind = k;
      tok->text = text_.substr(pos_, end + 1 - pos_);
      pos_ = end + 1;
      return Status::OK();
    }
  }
  if (word.empty()) return InvalidAt("unexpected '.'", pos_);
  tok->kind = Tok::kDot;
  tok->text = text_.substr(pos_, 1);
  // Consumes only the dot; the name after it becomes the next token.
  ++pos_;
  return Status::OK();
}

// A literal's contents run to the first `close`; there is no escape.
Status Lexer::Literal(Tok kind, char close, const char* what, Token* tok) {
  // A text can hold the other kinds of quote, but not its own closing character.
  size_t end = text_.find(close, pos_ + 1);
  if (end == std::string_view::npos)
    return InvalidAt(std::string(what) + " literal is not closed", pos_);
  tok->kind = kind;
  tok->text = text_.substr(pos_ + 1, end - pos_ - 1);
  pos_ = end + 1;
  return Status::OK();
}

Result<Value> Lexer::DateValue(const Token& t) const {
  std::string_view s = t.text;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // Quotes the literal as written, with the blanks that were trimmed from s.
  auto bad = [&]() { return InvalidAt("'{" + std::string(t.text) + "}' is not a date", t.pos); };
  if (s.empty()) return Value::Date(0);
  if (s == ":" || s == "/:") return Value::DateTime(0, 0);
  if (s.front() == '^') {
    // {^yyyy-mm-dd[ hh:mm[:ss][ AM|PM]]}
    s.remove_prefix(1);
    int part[3] = {0, 0, 0};
    size_t i = 0;
    for (int k = 0; k < 3; ++k) {
      size_t start = i;
      // At most four digits are taken per part, so the sum cannot overflow. A year written as 24
      // is passed on as 24, with no century added.
      while (i < s.size() && IsDigit(s[i]) && i - start < 4)
        part[k] = part[k] * 10 + (s[i++] - '0');
      if (i == start) return bad();
      if (k < 2) {
        // Each separator is tested on its own, so 2024-01/05 is accepted.
        if (i >= s.size() || !(s[i] == '-' || s[i] == '/' || s[i] == '.')) return bad();
        ++i;
      }
    }
    if (!ValidDate(part[0], part[1], part[2])) return bad();
    int32_t day = JulianDay(part[0], part[1], part[2]);
    if (i == s.size()) return Value::Date(day);
    // One separator is skipped, and the rest must be a time that ParseTimeOfDay accepts.
    if (!(s[i] == ' ' || s[i] == ',' || s[i] == 'T' || s[i] == 't')) return bad();
    auto ms = ParseTimeOfDay(s.substr(i + 1));
    if (!ms) return bad();
    return Value::DateTime(day, *ms);
  }
  // Without the ^ form, a colon is what tells a datetime from a date.
  if (s.find(':') != std::string_view::npos) {
    auto dt = Ctot(s);
    if (!dt) return bad();
    return Value::DateTime(dt->day, dt->ms);
  }
  auto day = Ctod(s);
  if (!day) return bad();
  return Value::Date(*day);
}

}  // namespace xbase::expr_internal
