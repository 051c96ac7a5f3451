// Parser and type checker of expressions: the grammar's precedence levels,
// the fields, and the typing of every operator. Tokens come from lexer.cc,
// the functions' checks from their entries in functions.cc. Each node is
// checked as it is built, so that evaluation never meets a type it does
// not expect; a node whose operands are all constants is folded on the
// spot.
#include <algorithm>
#include <string>

#include "platform/env.h"
#include "xbase/base/codepage.h"
#include "xbase/expr/expr_node.h"
#include "xbase/expr/functions.h"
#include "xbase/expr/lexer.h"

namespace xbase::expr_internal {

// Two types match when they are equal or both numeric, so a number may meet a currency value,
// while a date against a datetime is refused. A wrong pair is kInvalidArgument; ordering logical
// values is kUnsupported.
Status Comparable(const Compilation& c, ValueType a, ValueType b, bool order,
                  const std::string& op, size_t pos) {
  bool same = a == b || (IsNumeric(a) && IsNumeric(b));
  if (!same) return c.Invalid("operator " + op + " cannot compare " + TypePair(a, b), pos);
  // Testing a alone is enough: the only unequal pair let through above is number with currency, so
  // a logical a means a logical b.
  if (order && a == ValueType::kLogical)
    return c.Unsupported("operator " + op + " does not order logical values", pos);
  return Status::OK();
}

namespace {

using platform::EqualsIgnoreCase;
using NodeResult = Result<std::unique_ptr<Node>>;

// Bounds the parser's recursion through parentheses, calls, .NOT. and unary signs. Operators of
// one level are taken in a loop and do not count.
constexpr int kMaxDepth = 64;

bool IsOr(Tok k) { return k == Tok::kOr; }
bool IsAnd(Tok k) { return k == Tok::kAnd; }
bool IsAdditive(Tok k) { return k == Tok::kPlus || k == Tok::kMinus; }
bool IsMultiplicative(Tok k) { return k == Tok::kStar || k == Tok::kSlash || k == Tok::kPercent; }

// On false *cmp is left as it was, so callers must test the result or already know that the token
// is a comparison.
bool ComparisonOf(Tok k, Cmp* cmp) {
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
// $ shares the precedence level of the comparisons but has no Cmp value; Relation() gives it an
// operation of its own.
bool IsRelation(Tok k) {
  Cmp unused;
  return k == Tok::kDollar || ComparisonOf(k, &unused);
}

// -1 means "decided by the data" and must survive any sum: 10 and 5 give 15, but 10 and -1 give
// -1, not 9.
int SumWidths(int a, int b) { return (a < 0 || b < 0) ? -1 : a + b; }

std::unique_ptr<Node> Const(Value v) {
  auto n = MakeNode(Op::kConst, v.type);
  // The width has to be read before the next line moves the text out of v.
  if (v.type == ValueType::kChar) n->width = static_cast<int>(v.text.size());
  n->constant = std::move(v);
  return n;
}

// Checks nothing: the caller has already settled the operand types and the result type. kids[0] is
// the left operand and kids[1] the right, an order that matters for subtraction and the like.
std::unique_ptr<Node> Binary(Op op, ValueType type, std::unique_ptr<Node> a,
                             std::unique_ptr<Node> b) {
  auto n = MakeNode(op, type);
  n->kids.push_back(std::move(a));
  n->kids.push_back(std::move(b));
  return n;
}

std::unique_ptr<Node> Unary(Op op, ValueType type, std::unique_ptr<Node> a) {
  auto n = MakeNode(op, type);
  n->kids.push_back(std::move(a));
  return n;
}

// Numbers a node before its kids and leaves the node count in *next when started from 0. For a * b
// the root gets 0, a gets 1, b gets 2, and *next ends at 3, the scratch size needed.
void NumberSlots(Node* n, int* next) {
  n->slot = (*next)++;
  for (auto& k : n->kids) NumberSlots(k.get(), next);
}

// Recursive descent with one token of lookahead, tok_. Each grammar method starts with tok_ on the
// first token of its construct and leaves it on the first token it did not take. Nodes are typed
// by the operator methods as soon as their operands are parsed, then offered to Fold(). An error
// returns at once without restoring depth_ or tok_, so a Parser serves for one Run().
class Parser {
 public:
  Parser(std::string_view text, const DbfHeader& schema, std::string_view alias)
      : lex_(text), schema_(schema), alias_(alias) {
    cx_.text = text;
    cx_.codepage = CodePageFromMark(schema.codepage);
  }

  Result<Program> Run() {
    // Loads the first token; the grammar methods all expect tok_ to be filled.
    RETURN_IF_ERROR(Advance());
    if (tok_.kind == Tok::kEnd) return Syntax("the expression is empty");
    ASSIGN_OR_RETURN(std::unique_ptr<Node> root, ParseOr());
    // ParseOr() simply stops at a token it cannot use, so leftovers must be refused here: in "a b"
    // it returns the field a and leaves b in tok_.
    if (tok_.kind != Tok::kEnd) return Syntax("unexpected '" + std::string(tok_.text) + "'");
    Program p;
    p.root = std::move(root);
    // Slots are given out only now, because joining texts and folding still replace nodes during
    // the parse.
    NumberSlots(p.root.get(), &p.slots);
    p.inexact_cause = std::move(cx_.inexact_cause);
    return p;
  }

 private:
  using Combine = NodeResult (Parser::*)(const Token& op, std::unique_ptr<Node> a,
                                         std::unique_ptr<Node> b);

  // --- grammar, loosest level first -----------------------------------
  //   or      := and { .OR. and }
  //   and     := not { .AND. not }
  //   not     := (.NOT. | !) not | rel
  //   rel     := add { (= | == | <> | # | != | < | > | <= | >= | $) add }
  //   add     := mul { (+ | -) mul }
  //   mul     := unary { (* | / | %) unary }
  //   unary   := (- | +) unary | primary
  //   primary := number | text | date | .T. | .F. | ( or )
  //            | name ( [ or { , or } ] ) | [ alias (. | ->) ] field

  NodeResult ParseOr() { return Level(&Parser::ParseAnd, IsOr, &Parser::Logical); }
  // The operand is ParseNot(), so .NOT. may follow .AND. directly, as in a .AND. .NOT. b.
  NodeResult ParseAnd() { return Level(&Parser::ParseNot, IsAnd, &Parser::Logical); }

  // The operand reaches down to a whole relation, so .NOT. a = b negates the comparison, not a.
  // The method calls itself to allow .NOT. .NOT. a.
  NodeResult ParseNot() {
    if (tok_.kind != Tok::kNot) return ParseRel();
    const Token op = tok_;
    RETURN_IF_ERROR(Advance());
    RETURN_IF_ERROR(Deeper());
    ASSIGN_OR_RETURN(auto operand, ParseNot());
    --depth_;
    return Not(op, std::move(operand));
  }

  // Relations chain to the left as well: 1 = 1 = .T. first gives .T. for 1 = 1 and then compares
  // that with .T.
  NodeResult ParseRel() { return Level(&Parser::ParseAdd, IsRelation, &Parser::Relation); }
  // Plus and minus share one level and go left to right, so 10 - 3 + 2 is 9, not 5.
  NodeResult ParseAdd() { return Level(&Parser::ParseMul, IsAdditive, &Parser::Additive); }
  NodeResult ParseMul() { return Level(&Parser::ParseUnary, IsMultiplicative, &Parser::Multiply); }

  NodeResult ParseUnary() {
    if (tok_.kind != Tok::kMinus && tok_.kind != Tok::kPlus) return ParsePrimary();
    // A copy, since Advance() overwrites tok_ while Sign() still needs the operator's kind and
    // position.
    const Token op = tok_;
    RETURN_IF_ERROR(Advance());
    RETURN_IF_ERROR(Deeper());
    ASSIGN_OR_RETURN(auto operand, ParseUnary());
    --depth_;
    return Sign(op, std::move(operand));
  }

  NodeResult ParsePrimary() {
    // Copied because the cases below advance before they use the token's value.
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
        // A date token still has to be converted, and that can fail, in which case the error is
        // returned before the next token is read.
        ASSIGN_OR_RETURN(Value v, lex_.DateValue(t));
        RETURN_IF_ERROR(Advance());
        return Const(std::move(v));
      }
      case Tok::kLParen: {
        RETURN_IF_ERROR(Advance());
        RETURN_IF_ERROR(Deeper());
        ASSIGN_OR_RETURN(auto inner, ParseOr());
        --depth_;
        RETURN_IF_ERROR(Expect(Tok::kRParen, "')'"));
        return inner;  // no node of its own: "(x)" is still the field x
      }
      case Tok::kName:
        return ParseName();
      case Tok::kEnd:
        return Syntax("the expression ends where a value is expected");
      default:
        return Syntax("expected a value before '" + std::string(t.text) + "'");
    }
  }

  // The token after the name decides: '(' makes it a call, '.' or '->' makes it an alias, and
  // anything else makes it a plain field.
  NodeResult ParseName() {
    const Token name = tok_;
    RETURN_IF_ERROR(Advance());
    if (tok_.kind == Tok::kLParen) return ParseCall(name);
    std::string_view field = name.text;
    size_t field_pos = name.pos;
    if (tok_.kind == Tok::kDot || tok_.kind == Tok::kArrow) {
      RETURN_IF_ERROR(Advance());
      if (tok_.kind != Tok::kName) return Syntax("expected a field name after the alias");
      // With an empty alias every qualified name is refused. Otherwise the alias must match,
      // ignoring case.
      if (alias_.empty() || !EqualsIgnoreCase(name.text, alias_))
        return cx_.Invalid("unknown alias " + std::string(name.text), name.pos);
      field = tok_.text;
      // Moves the error position from the alias to the field: an unknown field in "cust.nme" is
      // reported at character 6, not 1.
      field_pos = tok_.pos;
      RETURN_IF_ERROR(Advance());
    }
    return Field(field, field_pos);
  }

  // Arguments are parsed before the name is looked up, so a mistake inside them is reported ahead
  // of an unknown function. args and arg_pos run in parallel, one position for each argument.
  NodeResult ParseCall(const Token& name) {
    const size_t pos = name.pos;
    RETURN_IF_ERROR(Advance());  // '('
    RETURN_IF_ERROR(Deeper());
    std::vector<std::unique_ptr<Node>> args;
    std::vector<size_t> arg_pos;
    // An empty list is legal only directly before ')'. After a comma a value must follow, so f(1,)
    // fails in ParsePrimary() at the ')'.
    if (tok_.kind != Tok::kRParen) {
      while (true) {
        // Must be noted before ParseOr(), which moves tok_ past the argument.
        arg_pos.push_back(tok_.pos);
        ASSIGN_OR_RETURN(auto a, ParseOr());
        args.push_back(std::move(a));
        if (tok_.kind != Tok::kComma) break;
        RETURN_IF_ERROR(Advance());
      }
    }
    RETURN_IF_ERROR(Expect(Tok::kRParen, "')'"));
    --depth_;

    // Handled ahead of the function table because it has a node kind of its own. It depends on the
    // record, so it is returned without folding.
    if (NameMatches(name.text, "deleted")) {
      if (!args.empty()) return cx_.Invalid("deleted() of another work area is not supported", pos);
      return MakeNode(Op::kDeleted, ValueType::kLogical);
    }
    const Function* f = FindFunction(name.text);
    if (f == nullptr)
      return cx_.Unsupported("unknown function " + std::string(name.text) + "()", pos);
    // The function's own check takes over the argument nodes and builds the call. It gets cx_ by
    // pointer, so it can report errors at an argument's position or record an inexact cause.
    ASSIGN_OR_RETURN(auto n, CompileCall(*f, std::move(args), std::move(arg_pos), pos, &cx_));
    return Fold(std::move(n), pos);
  }

  // One left-associative level: operand { operator operand }.
  NodeResult Level(NodeResult (Parser::*operand)(), bool (*takes)(Tok), Combine combine) {
    // What has been combined so far becomes the next left operand: 10 - 4 - 3 becomes 6 - 3 and
    // then 3. Type errors surface as soon as an operator's right operand has been parsed.
    ASSIGN_OR_RETURN(auto left, (this->*operand)());
    while (takes(tok_.kind)) {
      const Token op = tok_;
      RETURN_IF_ERROR(Advance());
      ASSIGN_OR_RETURN(auto right, (this->*operand)());
      ASSIGN_OR_RETURN(left, (this->*combine)(op, std::move(left), std::move(right)));
    }
    return left;
  }

  // --- operators: what they take and what they give --------------------

  NodeResult Logical(const Token& op, std::unique_ptr<Node> a, std::unique_ptr<Node> b) {
    const bool is_or = op.kind == Tok::kOr;
    if (a->type != ValueType::kLogical || b->type != ValueType::kLogical)
      return cx_.Invalid(std::string(is_or ? ".OR." : ".AND.") + " needs logical values, not " +
                             TypePair(a->type, b->type),
                         op.pos);
    // Folding needs both sides constant, so .T. .OR. x stays a tree although its left side is
    // known.
    return Fold(Binary(is_or ? Op::kOr : Op::kAnd, ValueType::kLogical, std::move(a), std::move(b)),
                op.pos);
  }

  NodeResult Not(const Token& op, std::unique_ptr<Node> a) {
    if (a->type != ValueType::kLogical)
      return cx_.Invalid(std::string(".NOT. needs a logical value, not a ") + TypeName(a->type) +
                             " one",
                         op.pos);
    return Fold(Unary(Op::kNot, ValueType::kLogical, std::move(a)), op.pos);
  }

  NodeResult Relation(const Token& op, std::unique_ptr<Node> a, std::unique_ptr<Node> b) {
    if (op.kind == Tok::kDollar) {
      if (a->type != ValueType::kChar || b->type != ValueType::kChar)
        return cx_.Invalid("operator $ needs two texts, not " + TypePair(a->type, b->type), op.pos);
      return Fold(Binary(Op::kContains, ValueType::kLogical, std::move(a), std::move(b)), op.pos);
    }
    Cmp cmp = Cmp::kEq;
    // The result can be ignored: IsRelation() lets in only $ and the comparison tokens, and $ has
    // returned above.
    ComparisonOf(op.kind, &cmp);
    // The equality operators do not order, which is why logical values may be compared with = but
    // not with <.
    bool order = cmp == Cmp::kLt || cmp == Cmp::kGt || cmp == Cmp::kLe || cmp == Cmp::kGe;
    RETURN_IF_ERROR(Comparable(cx_, a->type, b->type, order, std::string(op.text), op.pos));
    auto n = Binary(Op::kCompare, ValueType::kLogical, std::move(a), std::move(b));
    n->cmp = cmp;
    return Fold(std::move(n), op.pos);
  }

  NodeResult Additive(const Token& op, std::unique_ptr<Node> a, std::unique_ptr<Node> b) {
    return op.kind == Tok::kPlus ? Add(std::move(a), std::move(b), op.pos)
                                 : Subtract(std::move(a), std::move(b), op.pos);
  }

  // Currency counts as numeric in IsNumeric(), so it passes the callers' type tests and has to be
  // turned away separately. Comparisons do not call this and still accept it.
  Status NoCurrency(const Node& a, const Node& b, const std::string& op, size_t pos) const {
    if (a.type == ValueType::kCurrency || b.type == ValueType::kCurrency)
      return cx_.Unsupported("arithmetic (" + op + ") on currency values is not supported", pos);
    return Status::OK();
  }

  NodeResult Add(std::unique_ptr<Node> a, std::unique_ptr<Node> b, size_t pos) {
    ValueType ta = a->type, tb = b->type;
    if (ta == ValueType::kChar && tb == ValueType::kChar) {
      // a + b + c is one join of three texts, not two joins.
      std::unique_ptr<Node> n;
      // Reuses the left join instead of nesting it. With c1 and c2 of width 5, c1 + "-" + c2 grows
      // one node from width 6 to 11, with three kids.
      if (a->op == Op::kConcat) {
        n = std::move(a);
      } else {
        n = MakeNode(Op::kConcat, ValueType::kChar);
        n->width = a->width;
        n->width_cause = a->width_cause;
        n->kids.push_back(std::move(a));
      }
      std::vector<std::unique_ptr<Node>> more;
      // A join on the right, as in a + (b + c), gives up its kids too; the order of the texts, and
      // so the result, stays the same.
      if (b->op == Op::kConcat) more = std::move(b->kids);
      else more.push_back(std::move(b));
      for (auto& k : more) {
        // Must come before the sum, which turns the width to -1. The cause kept is that of the
        // first text of unknown width.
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
    // Puts the date first, as kDateAdd and kTimeAdd expect. Nodes and types are swapped together.
    // After a swap the next test always holds, so the error at the end names the operands in the
    // order written.
    if (IsDateLike(tb) && ta == ValueType::kNumber) std::swap(a, b), std::swap(ta, tb);
    if (IsDateLike(ta) && tb == ValueType::kNumber) {
      Op op = ta == ValueType::kDate ? Op::kDateAdd : Op::kTimeAdd;
      return Fold(Binary(op, ta, std::move(a), std::move(b)), pos);
    }
    return cx_.Invalid("operator + cannot join " + TypePair(ta, tb), pos);
  }

  // Unlike Add() this swaps nothing: date - n is allowed, n - date is an error, and so is a date
  // minus a datetime.
  NodeResult Subtract(std::unique_ptr<Node> a, std::unique_ptr<Node> b, size_t pos) {
    ValueType ta = a->type, tb = b->type;
    if (ta == ValueType::kChar && tb == ValueType::kChar) {
      auto n = Binary(Op::kConcatMove, ValueType::kChar, std::move(a), std::move(b));
      // Blanks are moved, not dropped, so widths still add up: "ab  " - "cd" gives "abcd  ", 4 + 2
      // = 6. The widths are read through n because a and b have been moved from.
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
    return cx_.Invalid("operator - cannot take " + TypePair(ta, tb), pos);
  }

  NodeResult Multiply(const Token& op, std::unique_ptr<Node> a, std::unique_ptr<Node> b) {
    const std::string name(op.text);
    if (!IsNumeric(a->type) || !IsNumeric(b->type))
      return cx_.Invalid("operator " + name + " needs numbers, not " + TypePair(a->type, b->type),
                         op.pos);
    RETURN_IF_ERROR(NoCurrency(*a, *b, name, op.pos));
    // IsMultiplicative() admits just three tokens, so what is neither * nor / is %.
    Op kind = op.kind == Tok::kStar ? Op::kMul : op.kind == Tok::kSlash ? Op::kDiv : Op::kMod;
    return Fold(Binary(kind, ValueType::kNumber, std::move(a), std::move(b)), op.pos);
  }

  // Unary - and +.
  NodeResult Sign(const Token& op, std::unique_ptr<Node> a) {
    const bool minus = op.kind == Tok::kMinus;
    if (!IsNumeric(a->type))
      return cx_.Invalid(std::string("unary ") + (minus ? "-" : "+") + " needs a number, not a " +
                             TypeName(a->type) + " value",
                         op.pos);
    // Needed after the numeric test, which currency passes.
    if (a->type == ValueType::kCurrency)
      return cx_.Unsupported("arithmetic on currency values is not supported", op.pos);
    return Fold(Unary(minus ? Op::kNeg : Op::kPlus, ValueType::kNumber, std::move(a)), op.pos);
  }

  // --- fields ------------------------------------------------------------

  NodeResult Field(std::string_view name, size_t pos) {
    int index = schema_.FieldIndex(name);
    if (index < 0) return cx_.Invalid("unknown field " + std::string(name), pos);
    const FieldDesc& f = schema_.fields[static_cast<size_t>(index)];
    // A rival only records a doubt; compiling goes on with the field found by name, and Inexact()
    // keeps the first cause.
    if (const FieldDesc* other = LongNameRival(f)) {
      cx_.Inexact("in database container " + schema_.container() + " the name " +
                  std::string(name) + " may stand for field " + other->name + ", not " + f.name);
    }
    // Starts as text of unknown width. The switch below changes the type for other fields, whose
    // width stays -1.
    auto n = MakeNode(Op::kField, ValueType::kChar);
    n->field = index;
    auto refuse = [&]() {
      return cx_.Unsupported("field " + f.name + " of type " + std::string(1, f.type) +
                                 " cannot be used in an expression",
                             pos);
    };
    // Comes before the switch because type M has no case there. Memo kinds other than M are
    // refused, and M has no fixed width.
    if (f.is_memo()) {
      if (f.type != 'M') return refuse();
      n->width_cause = "a memo field";
      return n;
    }
    switch (f.type) {
      // The one field type with a known width: the declared length of the field.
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
    // Only a name of exactly ten letters can be the result of a cut.
    if (f.name.size() != 10) return nullptr;
    for (const FieldDesc& g : schema_.fields) {
      // A field is told from itself by address, so f must be an element of schema_.fields, not a
      // copy.
      if (&g == &f || g.is_system() || g.name.size() != 10) continue;
      size_t stem = g.name.size();
      while (stem > 0 && IsDigit(g.name[stem - 1])) --stem;
      // Skips names without a trailing number and names made of digits only. INSTRUCTO2 has stem
      // 9, and its first nine letters match those of INSTRUCTOR, which makes it a rival.
      if (stem == g.name.size() || stem == 0) continue;
      if (EqualsIgnoreCase(std::string_view(g.name).substr(0, stem),
                           std::string_view(f.name).substr(0, stem)) &&
          !schema_.container().empty())
        return &g;
    }
    return nullptr;
  }

  // --- tokens, depth, folding ----------------------------------------------

  Status Advance() { return lex_.Next(&tok_); }

  Status Expect(Tok k, const char* what) {
    if (tok_.kind != k) {
      // At the end there is no token text to quote, hence the separate message.
      if (tok_.kind == Tok::kEnd) return Syntax(std::string("expected ") + what + " at the end");
      return Syntax(std::string("expected ") + what + " before '" + std::string(tok_.text) + "'");
    }
    return Advance();
  }

  // An error at the current token.
  Status Syntax(const std::string& what) const { return cx_.Invalid(what, tok_.pos); }

  // One level of nesting more; the caller takes it back when done.
  Status Deeper() {
    // The 64th level still passes and the 65th fails. On failure the count stays raised, which
    // does no harm because the parse ends there.
    if (++depth_ > kMaxDepth) return Syntax("the expression is nested too deeply");
    return Status::OK();
  }

  // Replaces a node whose operands are all constants by its value.
  NodeResult Fold(std::unique_ptr<Node> n, size_t pos) {
    // These kinds have no kids, so the loop below would take them for all constant. Any new kind
    // of leaf that reads the record must be listed here as well.
    if (n->op == Op::kConst || n->op == Op::kField || n->op == Op::kDeleted) return n;
    for (auto& k : n->kids)
      if (k->op != Op::kConst) return n;
    int slots = 0;
    // New nodes all carry slot 0, so they need distinct slots before Eval() runs: 2 + 3 gets 0, 1
    // and 2, and a scratch of three values.
    NumberSlots(n.get(), &slots);
    std::vector<Value> scratch(static_cast<size_t>(slots));
    Value v;
    RecordView none;
    Status st = Eval(*n, none, scratch, &v);
    // A failure in evaluating constants thus becomes a compile error, with its code kept and the
    // operator's or call's position added.
    if (!st.ok()) return cx_.Error(st.code(), st.message(), pos);
    // Const() takes the width from the finished text, so "ab" + "c" becomes a constant of width 3.
    return Const(std::move(v));
  }

  Lexer lex_;
  // Held by reference, like the views of the text and the alias, so the caller's objects must
  // outlive the parser.
  const DbfHeader& schema_;
  std::string_view alias_;
  Compilation cx_;
  Token tok_;
  int depth_ = 0;
};

}  // namespace

// Builds a fresh parser for each call. Field nodes hold indexes into schema.fields, so the program
// fits only records laid out by that schema.
Result<Program> Parse(std::string_view text, const DbfHeader& schema, std::string_view alias) {
  return Parser(text, schema, alias).Run();
}

}  // namespace xbase::expr_internal
