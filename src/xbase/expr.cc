/*
 * Compiles expression text into a tree of nodes and runs that tree against records. Compile parses
 * once, copies the result type and the field numbers out of the tree, then moves it into a shared
 * pointer to const that copies of an Expr share. Evaluate walks the tree using a per-thread set of
 * scratch values, and Test puts a type check in front of it. An Expr that was never compiled has
 * no program, so evaluating it fails while the queries return neutral answers.
 */
#include "xbase/expr/expr.h"

#include <algorithm>

#include "xbase/expr/expr_node.h"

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
  // The vector only grows, so expressions with different slot counts can take turns on it. Growing
  // may move the values, which would break pointers held by an evaluation still running.
  if (scratch.size() < static_cast<size_t>(slots)) scratch.resize(static_cast<size_t>(slots));
  return scratch;
}

const std::string kEmpty;

}  // namespace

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
  std::sort(e.fields_.begin(), e.fields_.end());
  // unique drops only neighbouring repeats, hence the sort first: fields 3, 1, 3 become 1, 3, 3
  // and then 1, 3.
  e.fields_.erase(std::unique(e.fields_.begin(), e.fields_.end()), e.fields_.end());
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
  // Kept per thread so that a filter loop reuses the text buffer.
  thread_local Value v;
  RETURN_IF_ERROR(Evaluate(rec, &v));
  // A null result has type kNull here and so counts as false.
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

}  // namespace xbase
