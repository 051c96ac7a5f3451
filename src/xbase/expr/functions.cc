/*
 * Supplies the built-in functions of expressions, each as a pair of steps joined by a table entry.
 * When an expression is compiled, CompileCall tests the argument count, packs the arguments into a
 * Call and runs the entry's check, which tests types, settles the width of a text result and moves
 * the arguments into a node. When it is evaluated, EvalCall wraps that node in an Args, reads
 * arguments into a scratch vector that nested calls share, and runs the entry's evaluation. The
 * two steps must agree: a fixed width given by the check describes the text the evaluation later
 * makes.
 */
#include "xbase/expr/functions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "platform/env.h"
#include "xbase/base/codepage.h"
#include "xbase/base/value_text.h"

namespace xbase::expr_internal {
namespace {

using platform::InvalidArgument;
using NodeResult = Result<std::unique_ptr<Node>>;

constexpr int kMaxWidth = 255;  // str() stops there
constexpr int kManyArgs = 255;  // inlist(): "at least" its minimum

struct Call;
class Args;

// Which arguments the evaluator reads before the function sees them.
enum class Reads : uint8_t {
  kAll,        // all, in order; a null one makes the result null
  kAllOrNull,  // all, in order; the function answers a null one itself
  kOwn,        // none: the function reads what it needs when it needs it
};

}  // namespace

// One entry of the table (kFunctions, below the functions).
struct Function {
  // Lower case and in full: NameMatches compares a possibly shortened name with it, and messages
  // print it followed by "()".
  const char* name;
  int min_args;
  int max_args;
  // Tells EvalCall whether to fill the scratch values first. An entry with kOwn has to call
  // Args::Read before it uses an argument.
  Reads reads;
  // Checks the types of the arguments (their number is right) and builds
  // the node: its type, and for a text its width or why it has none.
  NodeResult (*check)(Call& c);
  // Under kAll it runs only when no argument is null, so such an evaluation needs no null test of
  // its own.
  Status (*eval)(Args& a, Value* out);
};

namespace {

// Clamps before the cast, because converting a double outside the range of int is undefined. With
// bounds 0 and 255, 300.7 gives 255, -3 gives 0 and 12.9 gives 12.
int TruncToInt(double d, int lo, int hi) {
  // NaN compares false with both bounds and would otherwise reach the cast.
  if (std::isnan(d)) return lo;
  d = std::trunc(d);
  if (d < lo) return lo;
  if (d > hi) return hi;
  return static_cast<int>(d);
}

// --- what a check sees ---------------------------------------------------

struct Call {
  // Plain() stores the address of this entry in the node, so it must outlive the node; the entries
  // of the static table do.
  const Function& f;
  // Owned here until Plain() moves them into the node. A check must take widths and causes from
  // them before that.
  std::vector<std::unique_ptr<Node>> args;
  // Runs parallel to args, so that an error can point at the argument at fault; pos serves errors
  // about the call as a whole.
  std::vector<size_t> arg_pos;
  size_t pos;
  Compilation* cx;

  // Counts arguments from 1 in the message: a failed test of index 1 in left() reads "argument 2
  // of left() must be a number", followed by the type found.
  Status Want(size_t i, bool ok, const char* what) const {
    if (ok) return Status::OK();
    return cx->Invalid(std::string("argument ") + std::to_string(i + 1) + " of " + f.name +
                           "() must be " + what + ", not a " + TypeName(args[i]->type) + " value",
                       arg_pos[i]);
  }
  Status Text(size_t i) const { return Want(i, args[i]->type == ValueType::kChar, "a text"); }
  Status Number(size_t i) const { return Want(i, IsNumeric(args[i]->type), "a number"); }
  Status DateOrTime(size_t i) const {
    return Want(i, IsDateLike(args[i]->type), "a date or a datetime");
  }
  // The value of a constant count argument, or nullopt.
  std::optional<int> ConstInt(size_t i, int lo, int hi) const {
    // Gives nullopt for an argument left out as well as for one that is not constant, so a caller
    // that must tell them apart tests args.size(), as CheckSubstr does. The callers check that the
    // argument is a number first.
    if (i >= args.size() || args[i]->op != Op::kConst) return std::nullopt;
    return TruncToInt(args[i]->constant.AsDouble(), lo, hi);
  }
  // Lets a check hand on an argument's own reason for having no fixed width, so the reason
  // survives nested calls.
  const char* KidCause(size_t i) const { return args[i]->width_cause; }

  // The node, taking the arguments.
  std::unique_ptr<Node> Plain(ValueType type) {
    // Can be called once per Call: it empties args, and fn is what EvalCall later uses to find the
    // evaluation.
    auto n = MakeNode(Op::kCall, type);
    n->fn = &f;
    n->kids = std::move(args);
    return n;
  }
  // A text result whose width is `w` (or -1 for "decided by the data").
  std::unique_ptr<Node> TextNode(int w, const char* cause) {
    auto n = Plain(ValueType::kChar);
    n->width = w;
    // Drops the cause when the width is known, so a check may pass one without testing the width
    // first, as CheckStr and CheckIif do.
    n->width_cause = w < 0 ? cause : "";
    return n;
  }
};

// --- what an evaluation sees ---------------------------------------------

class Args {
 public:
  // Only references are kept, so an Args is good for the one EvalCall that makes it.
  Args(const Node& n, const RecordView& rec, std::vector<Value>& scratch)
      : n_(n), rec_(rec), s_(scratch) {}

  const Node& node() const { return n_; }
  // The number of arguments written in the call; evaluations use it to see whether an optional one
  // was given.
  size_t size() const { return n_.kids.size(); }
  // An argument read already.
  const Value& operator[](size_t i) const { return s_[Slot(i)]; }
  double Num(size_t i) const { return (*this)[i].AsDouble(); }
  // Reads argument i into its own scratch value.
  Status Read(size_t i, const Value** v) {
    // The pointer handed back leads into the scratch vector. EvalInlist holds on to x while it
    // reads candidates, so evaluating one argument must neither resize the vector nor write
    // another argument's slot.
    Value* into = &s_[Slot(i)];
    *v = into;
    return Eval(*n_.kids[i], rec_, s_, into);
  }
  // Reads argument i into *out: the result of iif().
  Status ReadInto(size_t i, Value* out) { return Eval(*n_.kids[i], rec_, s_, out); }

 private:
  // Nothing in the checks sets the slot; it has to be assigned before the first evaluation.
  size_t Slot(size_t i) const { return static_cast<size_t>(n_.kids[i]->slot); }

  const Node& n_;
  const RecordView& rec_;
  std::vector<Value>& s_;
};

// --- the functions ---------------------------------------------------------
// Each has its check and its evaluation side by side, the table follows.

// str(n [, length [, decimals]])
NodeResult CheckStr(Call& c) {
  for (size_t i = 0; i < c.args.size(); ++i) RETURN_IF_ERROR(c.Number(i));
  // The 10 here and the default length in EvalStr must stay the same.
  if (c.args.size() == 1) return c.TextNode(10, "");
  // Uses the same bounds as EvalStr, so str(n, 300) has width 255 in the check and length 255 in
  // the evaluation.
  auto len = c.ConstInt(1, 0, kMaxWidth);
  return c.TextNode(len ? *len : -1, "str() with a length read from the data");
}
Status EvalStr(Args& a, Value* out) {
  int len = a.size() > 1 ? TruncToInt(a.Num(1), 0, kMaxWidth) : 10;
  int dec = a.size() > 2 ? TruncToInt(a.Num(2), 0, kMaxWidth) : 0;
  SetText(out) = Str(a.Num(0), len, dec);
  return Status::OK();
}

// upper(text), lower(text): by the table's code page.
NodeResult CheckCase(Call& c) {
  RETURN_IF_ERROR(c.Text(0));
  int w = c.args[0]->width;
  const char* cause = c.KidCause(0);
  const int cp = c.cx->codepage;
  // A code page without tables does not stop the compilation; it only records that the result is
  // inexact.
  if (!HasCaseTables(cp))
    c.cx->Inexact(std::string(c.f.name) + "() in code page " +
                  (cp ? std::to_string(cp) : "(unknown)") + " maps only the letters A to Z");
  auto n = c.TextNode(w, cause);
  // The evaluation has no Compilation to ask, so the code page travels in the node.
  n->codepage = cp;
  return n;
}
// Replaces one byte by one byte, which is why CheckCase can keep the width of the argument. The
// cast to unsigned char keeps bytes from 128 up from becoming negative indexes where char is
// signed.
Status MapBytes(const unsigned char* map, const Value& a, Value* out) {
  std::string& t = SetText(out);
  t.resize(a.text.size());
  for (size_t i = 0; i < t.size(); ++i)
    t[i] = static_cast<char>(map[static_cast<unsigned char>(a.text[i])]);
  return Status::OK();
}
Status EvalUpper(Args& a, Value* out) { return MapBytes(UpperMap(a.node().codepage), a[0], out); }
Status EvalLower(Args& a, Value* out) { return MapBytes(LowerMap(a.node().codepage), a[0], out); }

// left(text, count), right(text, count)
NodeResult CheckLeftRight(Call& c) {
  RETURN_IF_ERROR(c.Text(0));
  RETURN_IF_ERROR(c.Number(1));
  auto cnt = c.ConstInt(1, 0, 1 << 30);
  int w = c.args[0]->width;
  const char* cause = c.KidCause(0);
  // Comes before the text's own cause: with an unknown count the width is open even for a text of
  // fixed width.
  if (!cnt) return c.TextNode(-1, "a length read from the data");
  // A count of zero fixes the width at 0 even if the text has no fixed width.
  if (*cnt == 0) return c.TextNode(0, "");
  // For a text of width 5, a count of 3 gives 3 and a count of 8 gives 5. If the text's width is
  // open the result's is too, since the text may turn out shorter than the count.
  return c.TextNode(w < 0 ? -1 : std::min(*cnt, w), cause);
}
Status Cut(Args& a, bool left, Value* out) {
  const std::string& s = a[0].text;
  size_t cnt = static_cast<size_t>(TruncToInt(a.Num(1), 0, kMaxText));
  // Must precede the subtraction below, which would wrap for a count above the size. The last 2 of
  // "abcde" start at offset 5 - 2 = 3, giving "de".
  cnt = std::min(cnt, s.size());
  SetText(out).assign(s, left ? 0 : s.size() - cnt, cnt);
  return Status::OK();
}
Status EvalLeft(Args& a, Value* out) { return Cut(a, true, out); }
Status EvalRight(Args& a, Value* out) { return Cut(a, false, out); }

// substr(text, start [, count])
NodeResult CheckSubstr(Call& c) {
  RETURN_IF_ERROR(c.Text(0));
  RETURN_IF_ERROR(c.Number(1));
  if (c.args.size() == 3) RETURN_IF_ERROR(c.Number(2));
  // The lower bound is negative so that a start of 0 or less stays visible to the next test rather
  // than being clamped to a valid position.
  auto start = c.ConstInt(1, -(1 << 30), 1 << 30);
  if (start && *start < 1)
    return c.cx->Unsupported("substr() from a position before the first character", c.arg_pos[1]);
  int w = c.args[0]->width;
  const char* cause = c.KidCause(0);
  // A count left out becomes a huge constant, which then drops out of the minimum below.
  std::optional<int> cnt =
      c.args.size() == 3 ? c.ConstInt(2, 0, 1 << 30) : std::optional<int>(1 << 30);
  if (!start || !cnt) return c.TextNode(-1, "a position or length read from the data");
  if (w < 0) return c.TextNode(-1, cause);
  // Width 10 from position 4 leaves 10 - 4 + 1 = 7 characters, and a count of 3 cuts that to 3.
  // From position 12 the sum is -1, which becomes 0.
  int rest = std::max(0, w - *start + 1);
  return c.TextNode(std::min(rest, *cnt), "");
}
Status EvalSubstr(Args& a, Value* out) {
  const std::string& s = a[0].text;
  // Clamps to -1, not to 1, so that a bad start read from the data is still refused here. NaN
  // becomes -1 and is refused too.
  int start = TruncToInt(a.Num(1), -1, kMaxText);
  if (start < 1)
    return platform::Unsupported("substr() from a position before the first character");
  size_t cnt = a.size() > 2 ? static_cast<size_t>(TruncToInt(a.Num(2), 0, kMaxText))
                            : std::string::npos;
  std::string& t = SetText(out);
  // A start past the end leaves the result empty. The test also keeps assign() from throwing on an
  // offset beyond the text; a count that runs over the end is simply cut short.
  if (static_cast<size_t>(start) <= s.size()) t.assign(s, start - 1, cnt);
  return Status::OK();
}

// alltrim(text), ltrim(text), rtrim(text) alias trim(text): blanks only.
NodeResult CheckAlltrim(Call& c) {
  RETURN_IF_ERROR(c.Text(0));
  // The width stays open even for a text of fixed width, because the number of blanks removed
  // depends on the data. The same holds for ltrim() and rtrim().
  return c.TextNode(-1, "alltrim()");
}
NodeResult CheckLtrim(Call& c) {
  RETURN_IF_ERROR(c.Text(0));
  return c.TextNode(-1, "ltrim()");
}
NodeResult CheckRtrim(Call& c) {
  RETURN_IF_ERROR(c.Text(0));
  return c.TextNode(-1, "trim()");
}
// Narrows a view from either end and copies once at the end. Tabs and line ends stay, unlike in
// IsBlankText, which counts them as blank.
Status Trim(const Value& a, bool front, bool back, Value* out) {
  std::string_view s = a.text;
  if (front) {
    size_t f = s.find_first_not_of(' ');
    // When only blanks are found the whole text goes; the back step then sees an empty view and
    // keeps it empty.
    s.remove_prefix(f == std::string_view::npos ? s.size() : f);
  }
  if (back) {
    size_t l = s.find_last_not_of(' ');
    s = s.substr(0, l == std::string_view::npos ? 0 : l + 1);
  }
  SetText(out).assign(s.data(), s.size());
  return Status::OK();
}
Status EvalAlltrim(Args& a, Value* out) { return Trim(a[0], true, true, out); }
Status EvalLtrim(Args& a, Value* out) { return Trim(a[0], true, false, out); }
Status EvalRtrim(Args& a, Value* out) { return Trim(a[0], false, true, out); }

// padl(text, length [, fill]), padr(...), padc(...)
NodeResult CheckPad(Call& c) {
  RETURN_IF_ERROR(c.Text(0));
  RETURN_IF_ERROR(c.Number(1));
  if (c.args.size() == 3) RETURN_IF_ERROR(c.Text(2));
  auto len = c.ConstInt(1, 0, kMaxText);
  // The text's own width does not matter, since Pad either cuts or fills to exactly the length
  // asked for.
  return c.TextNode(len ? *len : -1, "a length read from the data");
}
enum class Side : uint8_t { kLeft, kRight, kBoth };
Status Pad(Args& a, Side side, Value* out) {
  const std::string& s = a[0].text;
  double want = a.Num(1);
  // Tested on the double before clamping; afterwards an excessive length would look like a valid
  // kMaxText.
  if (want > kMaxText) return InvalidArgument("text is too long");
  size_t len = static_cast<size_t>(TruncToInt(want, 0, kMaxText));
  // Only the first byte of the fill text is used, and an empty fill text counts as a blank.
  char fill = a.size() > 2 && !a[2].text.empty() ? a[2].text[0] : ' ';
  std::string& t = SetText(out);
  if (s.size() >= len) {
    // Keeps the start of a text that is too long whichever side is padded: padl("abcdef", 4) gives
    // "abcd".
    t.assign(s, 0, len);
    return Status::OK();
  }
  size_t pad = len - s.size();
  // With an odd remainder padc() puts the extra character on the right: "abc" to length 8 needs 5,
  // so 2 go before and 3 after.
  size_t before = side == Side::kLeft ? pad : side == Side::kBoth ? pad / 2 : 0;
  t.reserve(len);
  t.append(before, fill);
  t.append(s);
  t.append(pad - before, fill);
  return Status::OK();
}
Status EvalPadl(Args& a, Value* out) { return Pad(a, Side::kLeft, out); }
Status EvalPadr(Args& a, Value* out) { return Pad(a, Side::kRight, out); }
Status EvalPadc(Args& a, Value* out) { return Pad(a, Side::kBoth, out); }

// space(count)
NodeResult CheckSpace(Call& c) {
  RETURN_IF_ERROR(c.Number(0));
  auto len = c.ConstInt(0, 0, kMaxText);
  return c.TextNode(len ? *len : -1, "a length read from the data");
}
Status EvalSpace(Args& a, Value* out) {
  double want = a.Num(0);
  if (want > kMaxText) return InvalidArgument("text is too long");
  // The clamp turns a negative or NaN count into an empty text; only a count that is too large is
  // an error.
  SetText(out).assign(static_cast<size_t>(TruncToInt(want, 0, kMaxText)), ' ');
  return Status::OK();
}

// replicate(text, count)
NodeResult CheckReplicate(Call& c) {
  RETURN_IF_ERROR(c.Text(0));
  RETURN_IF_ERROR(c.Number(1));
  auto cnt = c.ConstInt(1, 0, kMaxText);
  int w = c.args[0]->width;
  const char* cause = c.KidCause(0);
  if (!cnt) return c.TextNode(-1, "a count read from the data");
  if (w < 0) return c.TextNode(-1, cause);
  // Multiplied in 64 bits, since the product of two int values may not fit an int.
  int64_t total = static_cast<int64_t>(w) * *cnt;
  if (total > kMaxText)
    return c.cx->Invalid("replicate() would make a text longer than " +
                             std::to_string(kMaxText) + " characters",
                         c.pos);
  return c.TextNode(static_cast<int>(total), "");
}
Status EvalReplicate(Args& a, Value* out) {
  const std::string& s = a[0].text;
  double cnt = std::trunc(a.Num(1));
  // Written as a negation so that NaN also ends here. An empty text has to leave early as well:
  // its product with the count would pass the size test and the loop could run for a huge count
  // without adding anything.
  if (!(cnt > 0) || s.empty()) {
    SetText(out);
    return Status::OK();
  }
  // Compared as doubles before the count is cast, so a count too large for int64_t, or infinite,
  // is refused rather than converted.
  if (cnt * static_cast<double>(s.size()) > kMaxText) return InvalidArgument("text is too long");
  std::string& t = SetText(out);
  for (int64_t i = 0; i < static_cast<int64_t>(cnt); ++i) t.append(s);
  return Status::OK();
}

// len(text)
NodeResult CheckLen(Call& c) {
  RETURN_IF_ERROR(c.Text(0));
  return c.Plain(ValueType::kNumber);
}
Status EvalLen(Args& a, Value* out) {
  // Counts bytes, trailing blanks included.
  SetNumber(out, static_cast<double>(a[0].text.size()));
  return Status::OK();
}

// at(needle, text): 1-based, 0 when absent or the needle is empty.
NodeResult CheckAt(Call& c) {
  RETURN_IF_ERROR(c.Text(0));
  RETURN_IF_ERROR(c.Text(1));
  return c.Plain(ValueType::kNumber);
}
Status EvalAt(Args& a, Value* out) {
  const std::string& needle = a[0].text;
  // The empty needle needs its own case because find() would report it at offset 0, which would
  // become position 1.
  size_t p = needle.empty() ? std::string::npos : a[1].text.find(needle);
  SetNumber(out, p == std::string::npos ? 0.0 : static_cast<double>(p + 1));
  return Status::OK();
}

// dtos(date or datetime)
NodeResult CheckDtos(Call& c) {
  RETURN_IF_ERROR(c.DateOrTime(0));
  return c.TextNode(8, "");
}
Status EvalDtos(Args& a, Value* out) {
  // Uses the day alone, so the time of a datetime has no effect.
  SetText(out) = Dtos(a[0].day);
  return Status::OK();
}

// dtoc(d [, 1]), ttoc(t [, 1]): with 1 the sortable form, without it the
// session's settings decide.
NodeResult CheckToText(Call& c, bool dtoc) {
  RETURN_IF_ERROR(c.DateOrTime(0));
  bool sortable = false;
  if (c.args.size() == 2) {
    const Node& k = *c.args[1];
    // The form must be known at compile time because it decides the width. A currency constant is
    // refused as well, since the type has to be kNumber.
    if (k.op != Op::kConst || k.type != ValueType::kNumber || k.constant.number != 1)
      return c.cx->Unsupported(std::string(c.f.name) +
                                   "() takes only the constant 1 as its second argument",
                               c.arg_pos[1]);
    sortable = true;
  } else {
    c.cx->Inexact(std::string(c.f.name) +
                  "() without 1 follows the session's date and time settings");
  }
  std::unique_ptr<Node> n;
  if (dtoc) n = c.TextNode(sortable ? 8 : 10, "");
  else n = c.TextNode(sortable ? 14 : -1, "ttoc() of an empty datetime");
  // EvalDtoc and EvalTtoc choose the form by this flag and do not look at the second argument
  // again.
  n->sortable = sortable;
  return n;
}
NodeResult CheckDtoc(Call& c) { return CheckToText(c, true); }
NodeResult CheckTtoc(Call& c) { return CheckToText(c, false); }
Status EvalDtoc(Args& a, Value* out) {
  SetText(out) = a.node().sortable ? Dtos(a[0].day) : Dtoc(a[0].day);
  return Status::OK();
}
Status EvalTtoc(Args& a, Value* out) {
  const Value& t = a[0];
  // A date carries no time of day, so it is written as midnight.
  int32_t ms = t.type == ValueType::kDateTime ? t.ms : 0;
  SetText(out) = a.node().sortable ? TtocSortable(t.day, ms) : Ttoc(t.day, ms);
  return Status::OK();
}

// iif(condition, yes, no): reads the one result it gives; a null
// condition gives `no`.
NodeResult CheckIif(Call& c) {
  RETURN_IF_ERROR(c.Want(0, c.args[0]->type == ValueType::kLogical, "a logical value"));
  const Node& yes = *c.args[1];
  const Node& no = *c.args[2];
  // Types must be equal, not just comparable: a number and a currency do not go together here, as
  // the node has one type for both results.
  if (yes.type != no.type)
    return c.cx->Invalid("the two results of iif() are " + TypePair(yes.type, no.type),
                         c.arg_pos[2]);
  ValueType t = yes.type;
  if (t != ValueType::kChar) return c.Plain(t);
  int w1 = yes.width, w2 = no.width;
  // The reason of the first open result wins; the last text applies only when both widths are
  // known but differ. Widths 5 and 5 give 5, while 5 and 8 leave the width open.
  const char* cause = w1 < 0   ? yes.width_cause
                      : w2 < 0 ? no.width_cause
                               : "iif() results of different lengths";
  return c.TextNode(w1 == w2 ? w1 : -1, cause);
}
Status EvalIif(Args& a, Value* out) {
  const Value* cond;
  RETURN_IF_ERROR(a.Read(0, &cond));
  bool yes = !cond->is_null() && cond->logical;
  // The result not chosen is not evaluated, so an error in it, such as chr() out of range, does
  // not fail the call.
  return a.ReadInto(yes ? 1 : 2, out);
}

// empty(any): .F. for null.
bool IsBlankText(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}
bool IsEmpty(const Value& v) {
  switch (v.type) {
    case ValueType::kChar: return IsBlankText(v.text);
    case ValueType::kNumber: return v.number == 0;
    case ValueType::kCurrency: return v.currency == 0;
    // Day 0 marks the empty date; a datetime with day 0 is empty whatever its time says.
    case ValueType::kDate: case ValueType::kDateTime: return v.day == 0;
    case ValueType::kLogical: return !v.logical;
    // Reached because the entry is kAllOrNull; under kAll EvalCall would answer null instead.
    case ValueType::kNull: return false;
  }
  return false;
}
NodeResult CheckEmpty(Call& c) { return c.Plain(ValueType::kLogical); }
Status EvalEmpty(Args& a, Value* out) {
  SetLogical(out, IsEmpty(a[0]));
  return Status::OK();
}

// val(text): as many decimals as written.
NodeResult CheckVal(Call& c) {
  RETURN_IF_ERROR(c.Text(0));
  return c.Plain(ValueType::kNumber);
}
Status EvalVal(Args& a, Value* out) {
  int dec = 0;
  // Val() also reports the decimals it found, and they go into the result with the number.
  double v = Val(a[0].text, &dec);
  SetNumber(out, v, dec);
  return Status::OK();
}

// int(n), abs(n)
NodeResult CheckNumberOfNumber(Call& c) {
  RETURN_IF_ERROR(c.Number(0));
  return c.Plain(ValueType::kNumber);
}
Status EvalInt(Args& a, Value* out) {
  // Cuts towards zero, so int(-2.7) is -2, not -3.
  SetNumber(out, std::trunc(a.Num(0)));
  return Status::OK();
}
Status EvalAbs(Args& a, Value* out) {
  // Hands on the argument's decimals, which a change of sign does not affect.
  SetNumber(out, std::fabs(a.Num(0)), a[0].decimals);
  return Status::OK();
}

// round(n, decimals): half away from zero on the number's shortest decimal
// form, as str() rounds.
double RoundTo(double v, int decimals) {
  // Infinity and NaN have no digits to round and pass through unchanged.
  if (!std::isfinite(v)) return v;
  double scale = 1;
  if (decimals < 0) {
    // Negative decimals round to tens, hundreds and so on by shifting the point first: 1250 to -2
    // becomes 12.5, rounds to 13 and is scaled back to 1300.
    scale = std::pow(10.0, -decimals);
    v /= scale;
    decimals = 0;
  }
  std::string s = FormatFixed(v, decimals);
  double r = 0;
  // Reads the rounded digits back as a number; from_chars does not depend on the locale.
  std::from_chars(s.data(), s.data() + s.size(), r);
  return decimals == 0 && scale != 1 ? r * scale : r;
}
NodeResult CheckRound(Call& c) {
  RETURN_IF_ERROR(c.Number(0));
  RETURN_IF_ERROR(c.Number(1));
  return c.Plain(ValueType::kNumber);
}
Status EvalRound(Args& a, Value* out) {
  int dec = TruncToInt(a.Num(1), -20, 20);
  // The result is never marked with negative decimals: rounding to hundreds gives a number with
  // none.
  SetNumber(out, RoundTo(a.Num(0), dec), std::max(dec, 0));
  return Status::OK();
}

// year(d), month(d), day(d): 0 for the empty date.
NodeResult CheckDatePart(Call& c) {
  RETURN_IF_ERROR(c.DateOrTime(0));
  return c.Plain(ValueType::kNumber);
}
enum class Part : uint8_t { kYear, kMonth, kDay };
Status DatePart(const Value& a, Part part, Value* out) {
  int y = 0, m = 0, d = 0;
  // The empty date skips the conversion and keeps the zeros set above.
  if (a.day > 0) CivilFromJulian(a.day, &y, &m, &d);
  SetNumber(out, part == Part::kYear ? y : part == Part::kMonth ? m : d);
  return Status::OK();
}
Status EvalYear(Args& a, Value* out) { return DatePart(a[0], Part::kYear, out); }
Status EvalMonth(Args& a, Value* out) { return DatePart(a[0], Part::kMonth, out); }
Status EvalDay(Args& a, Value* out) { return DatePart(a[0], Part::kDay, out); }

// chr(code)
NodeResult CheckChr(Call& c) {
  RETURN_IF_ERROR(c.Number(0));
  return c.TextNode(1, "");
}
Status EvalChr(Args& a, Value* out) {
  double c = std::trunc(a.Num(0));
  // The negated test refuses NaN too, and makes the cast to unsigned char below well defined. The
  // fraction is gone by now, so 255.9 is accepted as 255.
  if (!(c >= 0 && c <= 255))
    return InvalidArgument("chr() of " + FormatFixed(c, 0) + " is out of range 0 to 255");
  SetText(out).assign(1, static_cast<char>(static_cast<unsigned char>(c)));
  return Status::OK();
}

// asc(text): the first byte, 0 for an empty text.
NodeResult CheckAsc(Call& c) {
  RETURN_IF_ERROR(c.Text(0));
  return c.Plain(ValueType::kNumber);
}
Status EvalAsc(Args& a, Value* out) {
  const std::string& s = a[0].text;
  // Without the cast, bytes from 128 up would come out negative where char is signed.
  SetNumber(out, s.empty() ? 0.0 : static_cast<unsigned char>(s[0]));
  return Status::OK();
}

// between(x, low, high)
NodeResult CheckBetween(Call& c) {
  // Both bounds are checked against x, not against each other.
  for (size_t i = 1; i < 3; ++i)
    RETURN_IF_ERROR(
        Comparable(*c.cx, c.args[0]->type, c.args[i]->type, true, "between()", c.arg_pos[i]));
  return c.Plain(ValueType::kLogical);
}
Status EvalBetween(Args& a, Value* out) {
  // Both ends belong to the range. A null in any of the three makes the result null before this
  // runs, even if the other bound alone would rule x out.
  SetLogical(out, CompareValues(a[0], a[1]) >= 0 && CompareValues(a[0], a[2]) <= 0);
  return Status::OK();
}

// inlist(x, candidate...): null for a null x; stops at the first match, as
// the run time does, and passes over null candidates.
NodeResult CheckInlist(Call& c) {
  // Checks all candidates against x at compile time, including those an early match would skip at
  // run time.
  for (size_t i = 1; i < c.args.size(); ++i)
    RETURN_IF_ERROR(
        Comparable(*c.cx, c.args[0]->type, c.args[i]->type, false, "inlist()", c.arg_pos[i]));
  return c.Plain(ValueType::kLogical);
}
Status EvalInlist(Args& a, Value* out) {
  const Value* x;
  RETURN_IF_ERROR(a.Read(0, &x));
  if (x->is_null()) {
    SetNull(out);
    return Status::OK();
  }
  for (size_t i = 1; i < a.size(); ++i) {
    const Value* v;
    // Read one at a time, so candidates after a match are not evaluated and cannot cause an error.
    RETURN_IF_ERROR(a.Read(i, &v));
    if (v->is_null()) continue;
    if (CompareValues(*x, *v) == 0) {
      SetLogical(out, true);
      return Status::OK();
    }
  }
  SetLogical(out, false);
  return Status::OK();
}

// A name cut to four letters takes the first entry it begins.
constexpr Function kFunctions[] = {
    {"str", 1, 3, Reads::kAll, CheckStr, EvalStr},
    {"upper", 1, 1, Reads::kAll, CheckCase, EvalUpper},
    {"lower", 1, 1, Reads::kAll, CheckCase, EvalLower},
    {"left", 2, 2, Reads::kAll, CheckLeftRight, EvalLeft},
    {"right", 2, 2, Reads::kAll, CheckLeftRight, EvalRight},
    {"substr", 2, 3, Reads::kAll, CheckSubstr, EvalSubstr},
    {"alltrim", 1, 1, Reads::kAll, CheckAlltrim, EvalAlltrim},
    {"ltrim", 1, 1, Reads::kAll, CheckLtrim, EvalLtrim},
    {"rtrim", 1, 1, Reads::kAll, CheckRtrim, EvalRtrim},
    {"trim", 1, 1, Reads::kAll, CheckRtrim, EvalRtrim},
    {"padl", 2, 3, Reads::kAll, CheckPad, EvalPadl},
    {"padr", 2, 3, Reads::kAll, CheckPad, EvalPadr},
    {"padc", 2, 3, Reads::kAll, CheckPad, EvalPadc},
    {"space", 1, 1, Reads::kAll, CheckSpace, EvalSpace},
    {"replicate", 2, 2, Reads::kAll, CheckReplicate, EvalReplicate},
    {"len", 1, 1, Reads::kAll, CheckLen, EvalLen},
    {"at", 2, 2, Reads::kAll, CheckAt, EvalAt},
    {"dtos", 1, 1, Reads::kAll, CheckDtos, EvalDtos},
    {"dtoc", 1, 2, Reads::kAll, CheckDtoc, EvalDtoc},
    {"ttoc", 1, 2, Reads::kAll, CheckTtoc, EvalTtoc},
    {"iif", 3, 3, Reads::kOwn, CheckIif, EvalIif},
    {"empty", 1, 1, Reads::kAllOrNull, CheckEmpty, EvalEmpty},
    {"val", 1, 1, Reads::kAll, CheckVal, EvalVal},
    {"int", 1, 1, Reads::kAll, CheckNumberOfNumber, EvalInt},
    {"round", 2, 2, Reads::kAll, CheckRound, EvalRound},
    {"abs", 1, 1, Reads::kAll, CheckNumberOfNumber, EvalAbs},
    {"year", 1, 1, Reads::kAll, CheckDatePart, EvalYear},
    {"month", 1, 1, Reads::kAll, CheckDatePart, EvalMonth},
    {"day", 1, 1, Reads::kAll, CheckDatePart, EvalDay},
    {"chr", 1, 1, Reads::kAll, CheckChr, EvalChr},
    {"asc", 1, 1, Reads::kAll, CheckAsc, EvalAsc},
    {"between", 3, 3, Reads::kAll, CheckBetween, EvalBetween},
    {"inlist", 2, kManyArgs, Reads::kOwn, CheckInlist, EvalInlist},
};

}  // namespace

bool NameMatches(std::string_view written, std::string_view full) {
  if (written.size() > full.size()) return false;
  // The full name matches at any length, a shortened one from four letters: "uppe" stands for
  // upper, "upp" for nothing, and "at" only for itself.
  if (written.size() < full.size() && written.size() < 4) return false;
  return platform::EqualsIgnoreCase(written, full.substr(0, written.size()));
}

std::string_view FunctionName(const Function& f) { return f.name; }

// Takes the first match in table order. No two entries share their first four letters, so order
// does not matter yet; it would for a new entry that shares them. The pointer leads into the
// static table and stays valid.
const Function* FindFunction(std::string_view name) {
  for (const Function& f : kFunctions)
    if (NameMatches(name, f.name)) return &f;
  return nullptr;
}

Result<std::unique_ptr<Node>> CompileCall(const Function& f,
                                          std::vector<std::unique_ptr<Node>> args,
                                          std::vector<size_t> arg_pos, size_t pos,
                                          Compilation* c) {
  int n_args = static_cast<int>(args.size());
  // Must come before the check, which indexes the required arguments without testing how many
  // there are.
  if (n_args < f.min_args || n_args > f.max_args) {
    std::string want = f.min_args == f.max_args
                           ? std::to_string(f.min_args)
                           : std::to_string(f.min_args) + " to " + std::to_string(f.max_args);
    if (f.max_args == kManyArgs) want = "at least " + std::to_string(f.min_args);
    // Drops the plural only for exactly one: "takes 1 argument", but "takes 1 to 3 arguments" and
    // "takes at least 2 arguments".
    return c->Invalid(std::string(f.name) + "() takes " + want + " argument" +
                          (want == "1" ? "" : "s") + ", not " + std::to_string(n_args),
                      pos);
  }
  // Takes over the arguments; if the check fails they are destroyed with the Call.
  Call call{f, std::move(args), std::move(arg_pos), pos, c};
  return f.check(call);
}

Status EvalCall(const Node& n, const RecordView& rec, std::vector<Value>& scratch, Value* out) {
  const Function& f = *n.fn;
  Args args(n, rec, scratch);
  if (f.reads != Reads::kOwn) {
    bool any_null = false;
    for (size_t i = 0; i < args.size(); ++i) {
      const Value* v;
      RETURN_IF_ERROR(args.Read(i, &v));
      // Goes on reading after a null, so an error in a later argument is still reported rather
      // than hidden by a null result.
      any_null = any_null || v->is_null();
    }
    if (any_null && f.reads == Reads::kAll) {
      SetNull(out);
      return Status::OK();
    }
  }
  return f.eval(args, out);
}

}  // namespace xbase::expr_internal
