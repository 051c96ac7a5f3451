// Lexer, parser and type checker of expressions. Every operator and
// function checks the types and number of its arguments here, so that
// evaluation never meets a type it does not expect; trees whose arguments
// are all constants are folded on the spot.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "xbase/base/codepage.h"
#include "xbase/base/value_text.h"
#include "xbase/expr/expr_node.h"

namespace xbase::expr_internal {
namespace {

using platform::ErrorCode;

constexpr int kMaxDepth = 64;
constexpr int kMaxWidth = 255;  // str() stops there

enum class Tok : uint8_t {
  kEnd, kName, kNumber, kString, kDate,
  kTrue, kFalse, kAnd, kOr, kNot,
  kLParen, kRParen, kComma, kDot, kArrow,
  kPlus, kMinus, kStar, kSlash, kPercent,
  kEq, kExactEq, kNe, kLt, kGt, kLe, kGe, kDollar,
};

struct Token {
  Tok kind = Tok::kEnd;
  size_t pos = 0;        // offset in the text
  std::string_view text; // name, literal contents, operator spelling
  double number = 0;
  int decimals = 0;
};

bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool IsNumeric(ValueType t) { return t == ValueType::kNumber || t == ValueType::kCurrency; }
bool IsDateLike(ValueType t) { return t == ValueType::kDate || t == ValueType::kDateTime; }

struct FnInfo {
  const char* name;
  Fn fn;
  int min_args;
  int max_args;
};

// deleted() is not here: it compiles to its own operation.
constexpr FnInfo kFunctions[] = {
    {"str", Fn::kStr, 1, 3},         {"upper", Fn::kUpper, 1, 1},
    {"lower", Fn::kLower, 1, 1},     {"left", Fn::kLeft, 2, 2},
    {"right", Fn::kRight, 2, 2},     {"substr", Fn::kSubstr, 2, 3},
    {"alltrim", Fn::kAlltrim, 1, 1}, {"ltrim", Fn::kLtrim, 1, 1},
    {"rtrim", Fn::kRtrim, 1, 1},     {"trim", Fn::kRtrim, 1, 1},
    {"padl", Fn::kPadl, 2, 3},       {"padr", Fn::kPadr, 2, 3},
    {"padc", Fn::kPadc, 2, 3},       {"space", Fn::kSpace, 1, 1},
    {"replicate", Fn::kReplicate, 2, 2}, {"len", Fn::kLen, 1, 1},
    {"at", Fn::kAt, 2, 2},           {"dtos", Fn::kDtos, 1, 1},
    {"dtoc", Fn::kDtoc, 1, 2},       {"ttoc", Fn::kTtoc, 1, 2},
    {"iif", Fn::kIif, 3, 3},         {"empty", Fn::kEmpty, 1, 1},
    {"val", Fn::kVal, 1, 1},         {"int", Fn::kInt, 1, 1},
    {"round", Fn::kRound, 2, 2},     {"abs", Fn::kAbs, 1, 1},
    {"year", Fn::kYear, 1, 1},       {"month", Fn::kMonth, 1, 1},
    {"day", Fn::kDay, 1, 1},         {"chr", Fn::kChr, 1, 1},
    {"asc", Fn::kAsc, 1, 1},         {"between", Fn::kBetween, 3, 3},
    {"inlist", Fn::kInlist, 2, 255},
};

// The run time accepts a function name cut to four letters or more.
bool NameMatches(std::string_view written, std::string_view full) {
  if (written.size() > full.size()) return false;
  if (written.size() < full.size() && written.size() < 4) return false;
  return EqualsIgnoreCase(written, full.substr(0, written.size()));
}

const FnInfo* FindFunction(std::string_view name) {
  for (const FnInfo& f : kFunctions)
    if (NameMatches(name, f.name)) return &f;
  return nullptr;
}

int TruncToInt(double d, int lo, int hi) {
  if (std::isnan(d)) return lo;
  d = std::trunc(d);
  if (d < lo) return lo;
  if (d > hi) return hi;
  return static_cast<int>(d);
}

int SumWidths(int a, int b) { return (a < 0 || b < 0) ? -1 : a + b; }

class Parser {
 public:
  Parser(std::string_view text, const DbfHeader& schema, std::string_view alias)
      : text_(text), schema_(schema), alias_(alias),
        codepage_(CodePageFromMark(schema.codepage)) {}

  Result<Program> Run() {
    RETURN_IF_ERROR(Advance());
    if (tok_.kind == Tok::kEnd) return Syntax("the expression is empty");
    ASSIGN_OR_RETURN(std::unique_ptr<Node> root, ParseOr());
    if (tok_.kind != Tok::kEnd) return Syntax("unexpected '" + std::string(tok_.text) + "'");
    Program p;
    p.root = std::move(root);
    NumberSlots(p.root.get(), &p.slots);
    p.inexact_cause = inexact_;
    return p;
  }

 private:
  using NodeResult = Result<std::unique_ptr<Node>>;

  // --- errors ---------------------------------------------------------

  Status Error(ErrorCode code, const std::string& what, size_t pos) const {
    return Status::Error(code, "expression '" + std::string(text_) + "': " + what +
                                   " (at character " + std::to_string(pos + 1) + ")");
  }
  Status Syntax(const std::string& what) const {
    return Error(ErrorCode::kInvalidArgument, what, tok_.pos);
  }
  Status SyntaxAt(const std::string& what, size_t pos) const {
    return Error(ErrorCode::kInvalidArgument, what, pos);
  }
  Status UnsupportedAt(const std::string& what, size_t pos) const {
    return Error(ErrorCode::kUnsupported, what, pos);
  }
  static std::string Types(ValueType a, ValueType b) {
    return std::string("a ") + TypeName(a) + " and a " + TypeName(b) + " value";
  }

  // --- lexer ----------------------------------------------------------

  Status Advance() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\n'))
      ++pos_;
    tok_ = Token{};
    tok_.pos = pos_;
    if (pos_ >= text_.size()) return Status::OK();
    const char c = text_[pos_];
    auto single = [&](Tok k, size_t len) {
      tok_.kind = k;
      tok_.text = text_.substr(pos_, len);
      pos_ += len;
      return Status::OK();
    };
    auto next_is = [&](char n) { return pos_ + 1 < text_.size() && text_[pos_ + 1] == n; };

    if (IsNameStart(c)) {
      size_t end = pos_;
      while (end < text_.size() && IsNameChar(text_[end])) ++end;
      return single(Tok::kName, end - pos_);
    }
    if (IsDigit(c) || (c == '.' && pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1])))
      return LexNumber();
    if (c == '.') return LexDot();
    switch (c) {
      case '\'': case '"': return LexString(c);
      case '[': return LexString(']');
      case '{': return LexDate();
      case '(': return single(Tok::kLParen, 1);
      case ')': return single(Tok::kRParen, 1);
      case ',': return single(Tok::kComma, 1);
      case '+': return single(Tok::kPlus, 1);
      case '-': return next_is('>') ? single(Tok::kArrow, 2) : single(Tok::kMinus, 1);
      case '*':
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
        return SyntaxAt("unexpected character '" + std::string(1, c) + "'", pos_);
    }
  }

  Status LexNumber() {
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
    if (end < text_.size() && IsNameChar(text_[end]))
      return SyntaxAt("malformed number", start);
    std::string digits(text_.substr(start, end - start));
    if (digits.back() == '.') digits.pop_back();
    if (digits.front() == '.') digits.insert(0, "0");
    double v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || p != digits.data() + digits.size())
      return SyntaxAt("malformed number", start);
    tok_.kind = Tok::kNumber;
    tok_.text = text_.substr(start, end - start);
    tok_.number = v;
    tok_.decimals = decimals;
    pos_ = end;
    return Status::OK();
  }

  Status LexDot() {
    // .T. .F. .AND. .OR. .NOT.; otherwise the dot of alias.field.
    size_t end = pos_ + 1;
    while (end < text_.size() && IsNameStart(text_[end])) ++end;
    std::string_view word = text_.substr(pos_ + 1, end - pos_ - 1);
    if (end < text_.size() && text_[end] == '.' && !word.empty()) {
      Tok k = Tok::kEnd;
      if (EqualsIgnoreCase(word, "t")) k = Tok::kTrue;
      else if (EqualsIgnoreCase(word, "f")) k = Tok::kFalse;
      else if (EqualsIgnoreCase(word, "and")) k = Tok::kAnd;
      else if (EqualsIgnoreCase(word, "or")) k = Tok::kOr;
      else if (EqualsIgnoreCase(word, "not")) k = Tok::kNot;
      else if (EqualsIgnoreCase(word, "null"))
        return UnsupportedAt(".NULL. is not supported", pos_);
      if (k != Tok::kEnd) {
        tok_.kind = k;
        tok_.text = text_.substr(pos_, end + 1 - pos_);
        pos_ = end + 1;
        return Status::OK();
      }
    }
    if (word.empty()) return SyntaxAt("unexpected '.'", pos_);
    tok_.kind = Tok::kDot;
    tok_.text = text_.substr(pos_, 1);
    ++pos_;
    return Status::OK();
  }

  Status LexString(char close) {
    size_t end = text_.find(close, pos_ + 1);
    if (end == std::string_view::npos) return SyntaxAt("text literal is not closed", pos_);
    tok_.kind = Tok::kString;
    tok_.text = text_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    return Status::OK();
  }

  Status LexDate() {
    size_t end = text_.find('}', pos_ + 1);
    if (end == std::string_view::npos) return SyntaxAt("date literal is not closed", pos_);
    tok_.kind = Tok::kDate;
    tok_.text = text_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    return Status::OK();
  }

  Status Expect(Tok k, const char* what) {
    if (tok_.kind != k) {
      if (tok_.kind == Tok::kEnd) return Syntax(std::string("expected ") + what + " at the end");
      return Syntax(std::string("expected ") + what + " before '" + std::string(tok_.text) + "'");
    }
    return Advance();
  }

  // --- node building --------------------------------------------------

  static std::unique_ptr<Node> Make(Op op, ValueType type) {
    auto n = std::make_unique<Node>();
    n->op = op;
    n->type = type;
    return n;
  }
  static std::unique_ptr<Node> Const(Value v) {
    auto n = Make(Op::kConst, v.type);
    if (v.type == ValueType::kChar) n->width = static_cast<int>(v.text.size());
    n->constant = std::move(v);
    return n;
  }
  static std::unique_ptr<Node> Binary(Op op, ValueType type, std::unique_ptr<Node> a,
                                      std::unique_ptr<Node> b) {
    auto n = Make(op, type);
    n->kids.push_back(std::move(a));
    n->kids.push_back(std::move(b));
    return n;
  }

  static void NumberSlots(Node* n, int* next) {
    n->slot = (*next)++;
    for (auto& k : n->kids) NumberSlots(k.get(), next);
  }

  // Replaces a tree whose leaves are all constants by its value.
  NodeResult Fold(std::unique_ptr<Node> n, size_t pos) {
    if (n->op == Op::kConst || n->op == Op::kField || n->op == Op::kDeleted) return n;
    for (auto& k : n->kids)
      if (k->op != Op::kConst) return n;
    int slots = 0;
    NumberSlots(n.get(), &slots);
    std::vector<Value> scratch(static_cast<size_t>(slots));
    Value v;
    RecordView none;
    Status st = Eval(*n, none, scratch, &v);
    if (!st.ok()) return Error(st.code(), st.message(), pos);
    return Const(std::move(v));
  }

  Status CheckDepth() {
    if (depth_ > kMaxDepth) return Syntax("the expression is nested too deeply");
    return Status::OK();
  }

  // --- grammar --------------------------------------------------------
  //   or   := and { .OR. and }
  //   and  := not { .AND. not }
  //   not  := (.NOT. | !) not | rel
  //   rel  := add { relop add }
  //   add  := mul { (+ | -) mul }
  //   mul  := unary { (* | / | %) unary }
  //   unary:= (- | +) unary | primary

  NodeResult ParseOr() {
    ASSIGN_OR_RETURN(auto left, ParseAnd());
    while (tok_.kind == Tok::kOr) {
      size_t pos = tok_.pos;
      RETURN_IF_ERROR(Advance());
      ASSIGN_OR_RETURN(auto right, ParseAnd());
      ASSIGN_OR_RETURN(left, Logical(Op::kOr, std::move(left), std::move(right), ".OR.", pos));
    }
    return left;
  }

  NodeResult ParseAnd() {
    ASSIGN_OR_RETURN(auto left, ParseNot());
    while (tok_.kind == Tok::kAnd) {
      size_t pos = tok_.pos;
      RETURN_IF_ERROR(Advance());
      ASSIGN_OR_RETURN(auto right, ParseNot());
      ASSIGN_OR_RETURN(left, Logical(Op::kAnd, std::move(left), std::move(right), ".AND.", pos));
    }
    return left;
  }

  NodeResult Logical(Op op, std::unique_ptr<Node> a, std::unique_ptr<Node> b, const char* name,
                     size_t pos) {
    if (a->type != ValueType::kLogical || b->type != ValueType::kLogical)
      return SyntaxAt(std::string(name) + " needs logical values, not " + Types(a->type, b->type),
                      pos);
    return Fold(Binary(op, ValueType::kLogical, std::move(a), std::move(b)), pos);
  }

  NodeResult ParseNot() {
    if (tok_.kind == Tok::kNot) {
      size_t pos = tok_.pos;
      RETURN_IF_ERROR(Advance());
      ++depth_;
      RETURN_IF_ERROR(CheckDepth());
      ASSIGN_OR_RETURN(auto operand, ParseNot());
      --depth_;
      if (operand->type != ValueType::kLogical)
        return SyntaxAt(std::string(".NOT. needs a logical value, not a ") +
                            TypeName(operand->type) + " one",
                        pos);
      auto n = Make(Op::kNot, ValueType::kLogical);
      n->kids.push_back(std::move(operand));
      return Fold(std::move(n), pos);
    }
    return ParseRel();
  }

  static bool RelOp(Tok k, Cmp* cmp) {
    switch (k) {
      case Tok::kEq: *cmp = Cmp::kEq; return true;
      case Tok::kExactEq: *cmp = Cmp::kExactEq; return true;
      case Tok::kNe: *cmp = Cmp::kNe; return true;
      case Tok::kLt: *cmp = Cmp::kLt; return true;
      case Tok::kGt: *cmp = Cmp::kGt; return true;
      case Tok::kLe: *cmp = Cmp::kLe; return true;
      case Tok::kGe: *cmp = Cmp::kGe; return true;
      default: return false;
    }
  }

  // Whether values of these types may be compared (ordered when `order`).
  Status Comparable(ValueType a, ValueType b, bool order, const std::string& op,
                    size_t pos) const {
    bool same = a == b || (IsNumeric(a) && IsNumeric(b));
    if (!same) return SyntaxAt("operator " + op + " cannot compare " + Types(a, b), pos);
    if (order && a == ValueType::kLogical)
      return UnsupportedAt("operator " + op + " does not order logical values", pos);
    return Status::OK();
  }

  NodeResult ParseRel() {
    ASSIGN_OR_RETURN(auto left, ParseAdd());
    while (true) {
      Cmp cmp = Cmp::kEq;
      bool contains = tok_.kind == Tok::kDollar;
      if (!contains && !RelOp(tok_.kind, &cmp)) return left;
      std::string op(tok_.text);
      size_t pos = tok_.pos;
      RETURN_IF_ERROR(Advance());
      ASSIGN_OR_RETURN(auto right, ParseAdd());
      if (contains) {
        if (left->type != ValueType::kChar || right->type != ValueType::kChar)
          return SyntaxAt("operator $ needs two texts, not " + Types(left->type, right->type),
                          pos);
        ASSIGN_OR_RETURN(left, Fold(Binary(Op::kContains, ValueType::kLogical, std::move(left),
                                           std::move(right)),
                                    pos));
        continue;
      }
      bool order = cmp == Cmp::kLt || cmp == Cmp::kGt || cmp == Cmp::kLe || cmp == Cmp::kGe;
      RETURN_IF_ERROR(Comparable(left->type, right->type, order, op, pos));
      auto n = Binary(Op::kCompare, ValueType::kLogical, std::move(left), std::move(right));
      n->cmp = cmp;
      ASSIGN_OR_RETURN(left, Fold(std::move(n), pos));
    }
  }

  NodeResult ParseAdd() {
    ASSIGN_OR_RETURN(auto left, ParseMul());
    while (tok_.kind == Tok::kPlus || tok_.kind == Tok::kMinus) {
      bool plus = tok_.kind == Tok::kPlus;
      size_t pos = tok_.pos;
      RETURN_IF_ERROR(Advance());
      ASSIGN_OR_RETURN(auto right, ParseMul());
      ASSIGN_OR_RETURN(left, plus ? Add(std::move(left), std::move(right), pos)
                                  : Subtract(std::move(left), std::move(right), pos));
    }
    return left;
  }

  Status NoCurrency(const Node& a, const Node& b, const char* op, size_t pos) const {
    if (a.type == ValueType::kCurrency || b.type == ValueType::kCurrency)
      return UnsupportedAt(std::string("arithmetic (") + op + ") on currency values is not supported",
                           pos);
    return Status::OK();
  }

  NodeResult Add(std::unique_ptr<Node> a, std::unique_ptr<Node> b, size_t pos) {
    ValueType ta = a->type, tb = b->type;
    if (ta == ValueType::kChar && tb == ValueType::kChar) {
      // a + b + c is one join of three texts, not two joins.
      std::unique_ptr<Node> n;
      if (a->op == Op::kConcat) {
        n = std::move(a);
      } else {
        n = Make(Op::kConcat, ValueType::kChar);
        n->width = a->width;
        n->width_cause = a->width_cause;
        n->kids.push_back(std::move(a));
      }
      std::vector<std::unique_ptr<Node>> more;
      if (b->op == Op::kConcat) more = std::move(b->kids);
      else more.push_back(std::move(b));
      for (auto& k : more) {
        if (k->width < 0 && n->width >= 0) n->width_cause = k->width_cause;
        n->width = SumWidths(n->width, k->width);
        n->kids.push_back(std::move(k));
      }
      return Fold(std::move(n), pos);
    }
    if (IsNumeric(ta) && IsNumeric(tb)) {
      RETURN_IF_ERROR(NoCurrency(*a, *b, "+", pos));
      return Fold(Binary(Op::kAddNum, ValueType::kNumber, std::move(a), std::move(b)), pos);
    }
    if (IsDateLike(tb) && ta == ValueType::kNumber) std::swap(a, b), std::swap(ta, tb);
    if (IsDateLike(ta) && tb == ValueType::kNumber) {
      Op op = ta == ValueType::kDate ? Op::kDateAdd : Op::kTimeAdd;
      return Fold(Binary(op, ta, std::move(a), std::move(b)), pos);
    }
    return SyntaxAt("operator + cannot join " + Types(ta, tb), pos);
  }

  NodeResult Subtract(std::unique_ptr<Node> a, std::unique_ptr<Node> b, size_t pos) {
    ValueType ta = a->type, tb = b->type;
    if (ta == ValueType::kChar && tb == ValueType::kChar) {
      auto n = Binary(Op::kConcatMove, ValueType::kChar, std::move(a), std::move(b));
      n->width = SumWidths(n->kids[0]->width, n->kids[1]->width);
      if (n->width < 0)
        n->width_cause = n->kids[0]->width < 0 ? n->kids[0]->width_cause : n->kids[1]->width_cause;
      return Fold(std::move(n), pos);
    }
    if (IsNumeric(ta) && IsNumeric(tb)) {
      RETURN_IF_ERROR(NoCurrency(*a, *b, "-", pos));
      return Fold(Binary(Op::kSubNum, ValueType::kNumber, std::move(a), std::move(b)), pos);
    }
    if (ta == ValueType::kDate && tb == ValueType::kNumber)
      return Fold(Binary(Op::kDateSub, ValueType::kDate, std::move(a), std::move(b)), pos);
    if (ta == ValueType::kDate && tb == ValueType::kDate)
      return Fold(Binary(Op::kDateDiff, ValueType::kNumber, std::move(a), std::move(b)), pos);
    if (ta == ValueType::kDateTime && tb == ValueType::kNumber)
      return Fold(Binary(Op::kTimeSub, ValueType::kDateTime, std::move(a), std::move(b)), pos);
    if (ta == ValueType::kDateTime && tb == ValueType::kDateTime)
      return Fold(Binary(Op::kTimeDiff, ValueType::kNumber, std::move(a), std::move(b)), pos);
    return SyntaxAt("operator - cannot take " + Types(ta, tb), pos);
  }

  NodeResult ParseMul() {
    ASSIGN_OR_RETURN(auto left, ParseUnary());
    while (tok_.kind == Tok::kStar || tok_.kind == Tok::kSlash || tok_.kind == Tok::kPercent) {
      Op op = tok_.kind == Tok::kStar ? Op::kMul : tok_.kind == Tok::kSlash ? Op::kDiv : Op::kMod;
      std::string name(tok_.text);
      size_t pos = tok_.pos;
      RETURN_IF_ERROR(Advance());
      ASSIGN_OR_RETURN(auto right, ParseUnary());
      if (!IsNumeric(left->type) || !IsNumeric(right->type))
        return SyntaxAt("operator " + name + " needs numbers, not " +
                            Types(left->type, right->type),
                        pos);
      RETURN_IF_ERROR(NoCurrency(*left, *right, name.c_str(), pos));
      ASSIGN_OR_RETURN(left,
                       Fold(Binary(op, ValueType::kNumber, std::move(left), std::move(right)), pos));
    }
    return left;
  }

  NodeResult ParseUnary() {
    if (tok_.kind == Tok::kMinus || tok_.kind == Tok::kPlus) {
      bool minus = tok_.kind == Tok::kMinus;
      size_t pos = tok_.pos;
      RETURN_IF_ERROR(Advance());
      ++depth_;
      RETURN_IF_ERROR(CheckDepth());
      ASSIGN_OR_RETURN(auto operand, ParseUnary());
      --depth_;
      if (!IsNumeric(operand->type))
        return SyntaxAt(std::string("unary ") + (minus ? "-" : "+") + " needs a number, not a " +
                            TypeName(operand->type) + " value",
                        pos);
      if (operand->type == ValueType::kCurrency)
        return UnsupportedAt("arithmetic on currency values is not supported", pos);
      auto n = Make(minus ? Op::kNeg : Op::kPlus, ValueType::kNumber);
      n->kids.push_back(std::move(operand));
      return Fold(std::move(n), pos);
    }
    return ParsePrimary();
  }

  NodeResult ParsePrimary() {
    const Token t = tok_;
    switch (t.kind) {
      case Tok::kNumber:
        RETURN_IF_ERROR(Advance());
        return Const(Value::Number(t.number, t.decimals));
      case Tok::kString:
        RETURN_IF_ERROR(Advance());
        return Const(Value::Char(std::string(t.text)));
      case Tok::kTrue: case Tok::kFalse:
        RETURN_IF_ERROR(Advance());
        return Const(Value::Logical(t.kind == Tok::kTrue));
      case Tok::kDate: {
        ASSIGN_OR_RETURN(Value v, DateLiteral(t));
        RETURN_IF_ERROR(Advance());
        return Const(std::move(v));
      }
      case Tok::kLParen: {
        RETURN_IF_ERROR(Advance());
        ++depth_;
        RETURN_IF_ERROR(CheckDepth());
        ASSIGN_OR_RETURN(auto inner, ParseOr());
        --depth_;
        RETURN_IF_ERROR(Expect(Tok::kRParen, "')'"));
        return inner;
      }
      case Tok::kName:
        return ParseName();
      case Tok::kEnd:
        return Syntax("the expression ends where a value is expected");
      default:
        return Syntax("expected a value before '" + std::string(t.text) + "'");
    }
  }

  Result<Value> DateLiteral(const Token& t) const {
    std::string_view s = t.text;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    auto bad = [&]() { return SyntaxAt("'{" + std::string(t.text) + "}' is not a date", t.pos); };
    if (s.empty()) return Value::Date(0);
    if (s == ":" || s == "/:") return Value::DateTime(0, 0);
    if (s.front() == '^') {
      // {^yyyy-mm-dd[ hh:mm[:ss][ AM|PM]]}
      s.remove_prefix(1);
      int part[3] = {0, 0, 0};
      size_t i = 0;
      for (int k = 0; k < 3; ++k) {
        size_t start = i;
        while (i < s.size() && IsDigit(s[i]) && i - start < 4) part[k] = part[k] * 10 + (s[i++] - '0');
        if (i == start) return bad();
        if (k < 2) {
          if (i >= s.size() || !(s[i] == '-' || s[i] == '/' || s[i] == '.')) return bad();
          ++i;
        }
      }
      if (!ValidDate(part[0], part[1], part[2])) return bad();
      int32_t day = JulianDay(part[0], part[1], part[2]);
      if (i == s.size()) return Value::Date(day);
      if (!(s[i] == ' ' || s[i] == ',' || s[i] == 'T' || s[i] == 't')) return bad();
      auto ms = ParseTimeOfDay(s.substr(i + 1));
      if (!ms) return bad();
      return Value::DateTime(day, *ms);
    }
    if (s.find(':') != std::string_view::npos) {
      auto dt = Ctot(s);
      if (!dt) return bad();
      return Value::DateTime(dt->day, dt->ms);
    }
    auto day = Ctod(s);
    if (!day) return bad();
    return Value::Date(*day);
  }

  NodeResult ParseName() {
    const Token name = tok_;
    RETURN_IF_ERROR(Advance());
    if (tok_.kind == Tok::kLParen) return ParseCall(name);
    std::string_view field = name.text;
    size_t field_pos = name.pos;
    if (tok_.kind == Tok::kDot || tok_.kind == Tok::kArrow) {
      RETURN_IF_ERROR(Advance());
      if (tok_.kind != Tok::kName) return Syntax("expected a field name after the alias");
      if (alias_.empty() || !EqualsIgnoreCase(name.text, alias_))
        return SyntaxAt("unknown alias " + std::string(name.text), name.pos);
      field = tok_.text;
      field_pos = tok_.pos;
      RETURN_IF_ERROR(Advance());
    }
    return Field(field, field_pos);
  }

  NodeResult Field(std::string_view name, size_t pos) {
    int index = schema_.FieldIndex(name);
    if (index < 0) return SyntaxAt("unknown field " + std::string(name), pos);
    const FieldDesc& f = schema_.fields[static_cast<size_t>(index)];
    if (inexact_.empty()) {
      if (const FieldDesc* other = LongNameRival(f)) {
        inexact_ = "in database container " + schema_.container() + " the name " +
                   std::string(name) + " may stand for field " + other->name + ", not " + f.name;
      }
    }
    auto n = Make(Op::kField, ValueType::kChar);
    n->field = index;
    auto refuse = [&]() {
      return UnsupportedAt("field " + f.name + " of type " + std::string(1, f.type) +
                               " cannot be used in an expression",
                           pos);
    };
    if (f.is_memo()) {
      if (f.type != 'M') return refuse();
      n->width_cause = "a memo field";
      return n;
    }
    switch (f.type) {
      case 'C': n->width = f.length; break;
      case 'V': n->width_cause = "a varchar field"; break;
      case 'N': case 'F': case 'B': case 'I': n->type = ValueType::kNumber; break;
      case 'Y': n->type = ValueType::kCurrency; break;
      case 'D': n->type = ValueType::kDate; break;
      case 'T': n->type = ValueType::kDateTime; break;
      case 'L': n->type = ValueType::kLogical; break;
      default: return refuse();
    }
    return n;
  }

  // A container keeps the long field names of its tables; the table stores
  // each cut to ten letters, and where two cuts collide the later one ends
  // in a number instead (long "instructorid" -> INSTRUCTOR, long
  // "instructor" -> INSTRUCTO2). So in a container's table an expression
  // naming a ten-letter field may mean such a numbered one.
  const FieldDesc* LongNameRival(const FieldDesc& f) const {
    if (f.name.size() != 10) return nullptr;
    for (const FieldDesc& g : schema_.fields) {
      if (&g == &f || g.is_system() || g.name.size() != 10) continue;
      size_t stem = g.name.size();
      while (stem > 0 && IsDigit(g.name[stem - 1])) --stem;
      if (stem == g.name.size() || stem == 0) continue;
      if (EqualsIgnoreCase(std::string_view(g.name).substr(0, stem),
                           std::string_view(f.name).substr(0, stem)) &&
          !schema_.container().empty())
        return &g;
    }
    return nullptr;
  }

  // --- functions ------------------------------------------------------

  NodeResult ParseCall(const Token& name) {
    size_t pos = name.pos;
    RETURN_IF_ERROR(Advance());  // '('
    ++depth_;
    RETURN_IF_ERROR(CheckDepth());
    std::vector<std::unique_ptr<Node>> args;
    std::vector<size_t> arg_pos;
    if (tok_.kind != Tok::kRParen) {
      while (true) {
        arg_pos.push_back(tok_.pos);
        ASSIGN_OR_RETURN(auto a, ParseOr());
        args.push_back(std::move(a));
        if (tok_.kind != Tok::kComma) break;
        RETURN_IF_ERROR(Advance());
      }
    }
    RETURN_IF_ERROR(Expect(Tok::kRParen, "')'"));
    --depth_;

    std::string fname(name.text);
    if (NameMatches(name.text, "deleted")) {
      if (!args.empty())
        return SyntaxAt("deleted() of another work area is not supported", pos);
      return Make(Op::kDeleted, ValueType::kLogical);
    }
    const FnInfo* info = FindFunction(name.text);
    if (info == nullptr) return UnsupportedAt("unknown function " + fname + "()", pos);
    int n_args = static_cast<int>(args.size());
    if (n_args < info->min_args || n_args > info->max_args) {
      std::string want = info->min_args == info->max_args
                             ? std::to_string(info->min_args)
                             : std::to_string(info->min_args) + " to " +
                                   std::to_string(info->max_args);
      if (info->max_args == 255) want = "at least " + std::to_string(info->min_args);
      return SyntaxAt(std::string(info->name) + "() takes " + want + " argument" +
                          (want == "1" ? "" : "s") + ", not " + std::to_string(n_args),
                      pos);
    }
    Call call{this, info, std::move(args), std::move(arg_pos), pos};
    ASSIGN_OR_RETURN(auto n, call.Build());
    return Fold(std::move(n), pos);
  }

  // Type checks and static width of one function call.
  struct Call {
    Parser* p;
    const FnInfo* info;
    std::vector<std::unique_ptr<Node>> args;
    std::vector<size_t> arg_pos;
    size_t pos;

    Status Want(size_t i, bool ok, const char* what) const {
      if (ok) return Status::OK();
      return p->SyntaxAt(std::string("argument ") + std::to_string(i + 1) + " of " + info->name +
                             "() must be " + what + ", not a " + TypeName(args[i]->type) +
                             " value",
                         arg_pos[i]);
    }
    Status Text(size_t i) const { return Want(i, args[i]->type == ValueType::kChar, "a text"); }
    Status Number(size_t i) const { return Want(i, IsNumeric(args[i]->type), "a number"); }
    Status DateOrTime(size_t i) const {
      return Want(i, IsDateLike(args[i]->type), "a date or a datetime");
    }
    // The value of a constant count argument, or nullopt.
    std::optional<int> ConstInt(size_t i, int lo, int hi) const {
      if (i >= args.size() || args[i]->op != Op::kConst) return std::nullopt;
      return TruncToInt(args[i]->constant.AsDouble(), lo, hi);
    }
    std::unique_ptr<expr_internal::Node> Plain(ValueType type) {
      auto n = Make(Op::kCall, type);
      n->fn = info->fn;
      n->kids = std::move(args);
      return n;
    }
    // A text result whose width is `w` (or -1 for "decided by the data").
    std::unique_ptr<expr_internal::Node> TextNode(int w, const char* cause) {
      auto n = Plain(ValueType::kChar);
      n->width = w;
      n->width_cause = w < 0 ? cause : "";
      return n;
    }
    const char* KidCause(size_t i) const { return args[i]->width_cause; }

    NodeResult Build() {
      switch (info->fn) {
        case Fn::kStr: {
          RETURN_IF_ERROR(Number(0));
          for (size_t i = 1; i < args.size(); ++i) RETURN_IF_ERROR(Number(i));
          if (args.size() == 1) return TextNode(10, "");
          auto len = ConstInt(1, 0, kMaxWidth);
          return TextNode(len ? *len : -1, "str() with a length read from the data");
        }
        case Fn::kUpper: case Fn::kLower: {
          RETURN_IF_ERROR(Text(0));
          int w = args[0]->width;
          const char* cause = KidCause(0);
          if (!HasCaseTables(p->codepage_) && p->inexact_.empty())
            p->inexact_ = std::string(info->name) + "() in code page " +
                          (p->codepage_ ? std::to_string(p->codepage_) : "(unknown)") +
                          " maps only the letters A to Z";
          auto n = TextNode(w, cause);
          n->codepage = p->codepage_;
          return n;
        }
        case Fn::kLeft: case Fn::kRight: {
          RETURN_IF_ERROR(Text(0));
          RETURN_IF_ERROR(Number(1));
          auto cnt = ConstInt(1, 0, 1 << 30);
          int w = args[0]->width;
          if (!cnt) return TextNode(-1, "a length read from the data");
          if (*cnt == 0) return TextNode(0, "");
          return TextNode(w < 0 ? -1 : std::min(*cnt, w), KidCause(0));
        }
        case Fn::kSubstr: {
          RETURN_IF_ERROR(Text(0));
          RETURN_IF_ERROR(Number(1));
          if (args.size() == 3) RETURN_IF_ERROR(Number(2));
          auto start = ConstInt(1, -(1 << 30), 1 << 30);
          if (start && *start < 1)
            return p->UnsupportedAt("substr() from a position before the first character",
                                    arg_pos[1]);
          int w = args[0]->width;
          std::optional<int> cnt = args.size() == 3 ? ConstInt(2, 0, 1 << 30) : std::optional<int>(1 << 30);
          if (!start || !cnt) return TextNode(-1, "a position or length read from the data");
          if (w < 0) return TextNode(-1, KidCause(0));
          int rest = std::max(0, w - *start + 1);
          return TextNode(std::min(rest, *cnt), "");
        }
        case Fn::kAlltrim: case Fn::kLtrim: case Fn::kRtrim:
          RETURN_IF_ERROR(Text(0));
          return TextNode(-1, info->fn == Fn::kAlltrim ? "alltrim()"
                              : info->fn == Fn::kLtrim ? "ltrim()"
                                                       : "trim()");
        case Fn::kPadl: case Fn::kPadr: case Fn::kPadc: {
          RETURN_IF_ERROR(Text(0));
          RETURN_IF_ERROR(Number(1));
          if (args.size() == 3) RETURN_IF_ERROR(Text(2));
          auto len = ConstInt(1, 0, kMaxText);
          return TextNode(len ? *len : -1, "a length read from the data");
        }
        case Fn::kSpace: {
          RETURN_IF_ERROR(Number(0));
          auto len = ConstInt(0, 0, kMaxText);
          return TextNode(len ? *len : -1, "a length read from the data");
        }
        case Fn::kReplicate: {
          RETURN_IF_ERROR(Text(0));
          RETURN_IF_ERROR(Number(1));
          auto cnt = ConstInt(1, 0, kMaxText);
          int w = args[0]->width;
          if (!cnt) return TextNode(-1, "a count read from the data");
          if (w < 0) return TextNode(-1, KidCause(0));
          int64_t total = static_cast<int64_t>(w) * *cnt;
          if (total > kMaxText)
            return p->SyntaxAt("replicate() would make a text longer than " +
                                   std::to_string(kMaxText) + " characters",
                               pos);
          return TextNode(static_cast<int>(total), "");
        }
        case Fn::kLen:
          RETURN_IF_ERROR(Text(0));
          return Plain(ValueType::kNumber);
        case Fn::kAt:
          RETURN_IF_ERROR(Text(0));
          RETURN_IF_ERROR(Text(1));
          return Plain(ValueType::kNumber);
        case Fn::kDtos:
          RETURN_IF_ERROR(DateOrTime(0));
          return TextNode(8, "");
        case Fn::kDtoc: case Fn::kTtoc: {
          RETURN_IF_ERROR(DateOrTime(0));
          bool dtoc = info->fn == Fn::kDtoc;
          bool sortable = false;
          if (args.size() == 2) {
            if (args[1]->op != Op::kConst || args[1]->type != ValueType::kNumber ||
                args[1]->constant.number != 1)
              return p->UnsupportedAt(std::string(info->name) +
                                          "() takes only the constant 1 as its second argument",
                                      arg_pos[1]);
            sortable = true;
          } else if (p->inexact_.empty()) {
            p->inexact_ = std::string(info->name) +
                          "() without 1 follows the session's date and time settings";
          }
          std::unique_ptr<expr_internal::Node> n;
          if (dtoc) n = TextNode(sortable ? 8 : 10, "");
          else n = TextNode(sortable ? 14 : -1, "ttoc() of an empty datetime");
          n->sortable = sortable;
          return n;
        }
        case Fn::kIif: {
          RETURN_IF_ERROR(Want(0, args[0]->type == ValueType::kLogical, "a logical value"));
          if (args[1]->type != args[2]->type)
            return p->SyntaxAt("the two results of iif() are " +
                                   Types(args[1]->type, args[2]->type),
                               arg_pos[2]);
          ValueType t = args[1]->type;
          if (t != ValueType::kChar) return Plain(t);
          int w1 = args[1]->width, w2 = args[2]->width;
          const char* cause = w1 < 0 ? KidCause(1) : w2 < 0 ? KidCause(2) : "iif() results of different lengths";
          return TextNode(w1 == w2 ? w1 : -1, cause);
        }
        case Fn::kEmpty:
          return Plain(ValueType::kLogical);
        case Fn::kVal:
          RETURN_IF_ERROR(Text(0));
          return Plain(ValueType::kNumber);
        case Fn::kInt: case Fn::kAbs:
          RETURN_IF_ERROR(Number(0));
          return Plain(ValueType::kNumber);
        case Fn::kRound:
          RETURN_IF_ERROR(Number(0));
          RETURN_IF_ERROR(Number(1));
          return Plain(ValueType::kNumber);
        case Fn::kYear: case Fn::kMonth: case Fn::kDay:
          RETURN_IF_ERROR(DateOrTime(0));
          return Plain(ValueType::kNumber);
        case Fn::kChr:
          RETURN_IF_ERROR(Number(0));
          return TextNode(1, "");
        case Fn::kAsc:
          RETURN_IF_ERROR(Text(0));
          return Plain(ValueType::kNumber);
        case Fn::kBetween:
          for (size_t i = 1; i < 3; ++i)
            RETURN_IF_ERROR(p->Comparable(args[0]->type, args[i]->type, true, "between()",
                                          arg_pos[i]));
          return Plain(ValueType::kLogical);
        case Fn::kInlist:
          for (size_t i = 1; i < args.size(); ++i)
            RETURN_IF_ERROR(p->Comparable(args[0]->type, args[i]->type, false, "inlist()",
                                          arg_pos[i]));
          return Plain(ValueType::kLogical);
      }
      return p->UnsupportedAt("unknown function", pos);
    }
  };

  std::string_view text_;
  const DbfHeader& schema_;
  std::string_view alias_;
  int codepage_ = 0;
  size_t pos_ = 0;
  Token tok_;
  int depth_ = 0;
  std::string inexact_;
};

}  // namespace

Result<Program> Parse(std::string_view text, const DbfHeader& schema, std::string_view alias) {
  return Parser(text, schema, alias).Run();
}

}  // namespace xbase::expr_internal
