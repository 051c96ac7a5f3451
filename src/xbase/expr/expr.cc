/*
 * Compiles expression text into a shared, immutable program, evaluates it per record and answers
 * questions about its shape. Compile does all the analysis up front: the fields read, the result
 * type and, for simple key expressions, a flat list of parts that lets a caller build the text
 * without walking the tree. Everything derived is stored before the program becomes const.
 * Evaluate and Test then need only the record and the thread's scratch values.
 */
#include "xbase/expr/expr.h"

#include <algorithm>

#include "xbase/expr/expr_node.h"
#include "xbase/expr/functions.h"

namespace xbase {

using expr_internal::Node;
using expr_internal::Op;
using expr_internal::Program;

namespace {

void CollectFields(const Node& n, std::vector<int>* out) {
  if (n.op == Op::kField) out->push_back(n.field);
  for (const auto& k : n.kids) CollectFields(*k, out);
}

// Scratch values of the nodes. One set per thread keeps a shared Expr
// usable from several threads and spares the allocations of a fresh set
// per record; an evaluation never runs inside another.
std::vector<Value>& Scratch(int slots) {
  thread_local std::vector<Value> scratch;
  // Slots are never given back. A resize can move the values, so it must happen before an
  // evaluation takes pointers to them.
  if (scratch.size() < static_cast<size_t>(slots)) scratch.resize(static_cast<size_t>(slots));
  return scratch;
}

const std::string kEmpty;

// The parts of a text joined by '+' (see TextPart), appended in order;
// false for any other shape.
bool Parts(const Node& n, const DbfHeader& schema, std::vector<TextPart>* out) {
  // Nested joins flatten from left to right, so (a + b) + c gives a, b, c. A failure part-way
  // leaves the parts found so far in the list, and the caller has to clear it.
  if (n.op == Op::kConcat) {
    for (const auto& k : n.kids)
      if (!Parts(*k, schema, out)) return false;
    return true;
  }
  const Node* field = n.op == Op::kField ? &n : nullptr;
  // Only a call whose single argument is a bare field qualifies; upper(a + b) or a call with a
  // second argument falls through to false.
  if (n.op == Op::kCall && n.kids.size() == 1 && n.kids[0]->op == Op::kField) field = n.kids[0].get();
  if (field == nullptr || field->field < 0 || field->field >= static_cast<int>(schema.fields.size())) return false;
  const FieldDesc& f = schema.fields[static_cast<size_t>(field->field)];
  TextPart p;
  p.field = field->field;
  if (n.op == Op::kField) {
    if (f.type != 'C') return false;
    p.kind = TextPart::Kind::kField;
  } else {
    const std::string_view name = expr_internal::FunctionName(*n.fn);
    // Decimals must be 0 for an N field, so str() of an amount with two decimals is refused and
    // the whole expression goes without parts.
    if (name == "str" && ((f.type == 'N' && f.decimals == 0) || f.type == 'I')) {
      p.kind = TextPart::Kind::kStr;
    } else if (name == "upper" && f.type == 'C') {
      p.kind = TextPart::Kind::kUpper;
      p.codepage = n.codepage;
    } else if (name == "dtos" && f.type == 'D') {
      p.kind = TextPart::Kind::kDtos;
    } else {
      return false;
    }
  }
  out->push_back(p);
  return true;
}

}  // namespace

// Copies share the program and duplicate only the text and field list. A moved-from Expr has no
// program left and fails in Evaluate like an empty one.
Expr::Expr() = default;
Expr::~Expr() = default;
Expr::Expr(const Expr&) = default;
Expr& Expr::operator=(const Expr&) = default;
Expr::Expr(Expr&&) noexcept = default;
Expr& Expr::operator=(Expr&&) noexcept = default;

Result<Expr> Expr::Compile(std::string_view text, const DbfHeader& schema, std::string_view alias) {
  ASSIGN_OR_RETURN(Program p, expr_internal::Parse(text, schema, alias));
  Expr e;
  e.text_ = std::string(text);
  e.type_ = p.root->type;
  CollectFields(*p.root, &e.fields_);
  p.has_parts = p.root->type == ValueType::kChar && Parts(*p.root, schema, &p.parts);
  // For a field joined to an unsupported call, the field was already pushed when the call was
  // refused; the leftover must not stay behind.
  if (!p.has_parts) p.parts.clear();
  std::sort(e.fields_.begin(), e.fields_.end());
  e.fields_.erase(std::unique(e.fields_.begin(), e.fields_.end()), e.fields_.end());
  // The last use of p: the root, the parts and the flag are all read or set before the move.
  e.program_ = std::make_shared<const Program>(std::move(p));
  return e;
}

Status Expr::Evaluate(const RecordView& rec, Value* out) const {
  if (!program_) return platform::InvalidArgument("no expression compiled");
  Status st = expr_internal::Eval(*program_->root, rec, Scratch(program_->slots), out);
  if (!st.ok()) return st.WithContext("expression '" + text_ + "' on record " + std::to_string(rec.recno));
  return st;
}

Result<Value> Expr::Evaluate(const RecordView& rec) const {
  Value v;
  RETURN_IF_ERROR(Evaluate(rec, &v));
  return v;
}

Result<bool> Expr::Test(const RecordView& rec) const {
  if (type_ != ValueType::kLogical)
    return platform::InvalidArgument("expression '" + text_ + "' is " + TypeName(type_) +
                                     ", not logical");
  thread_local Value v;
  RETURN_IF_ERROR(Evaluate(rec, &v));
  return v.type == ValueType::kLogical && v.logical;
}

const std::string& Expr::text() const { return text_; }
ValueType Expr::type() const { return type_; }
const std::vector<int>& Expr::fields() const { return fields_; }

bool Expr::IsSingleField(int* index) const {
  if (!program_ || program_->root->op != Op::kField) return false;
  if (index) *index = program_->root->field;
  return true;
}

int Expr::width() const {
  // The stored width counts only for text; other types answer -1 even when compiled.
  if (!program_ || type_ != ValueType::kChar) return -1;
  return program_->root->width;
}

std::string Expr::width_cause() const {
  if (!program_ || type_ != ValueType::kChar || program_->root->width >= 0) return "";
  return program_->root->width_cause;
}

const std::string& Expr::inexact_cause() const {
  return program_ ? program_->inexact_cause : kEmpty;
}

const std::vector<TextPart>* Expr::text_parts() const {
  // The pointer leads into the shared program, so it stays valid only while some Expr still holds
  // that program.
  return program_ && program_->has_parts ? &program_->parts : nullptr;
}

}  // namespace xbase
