// The built-in functions of expressions. Each has one entry in one table:
// its name, how many arguments it takes, its type check (which also fixes
// the width of a text result) and its evaluation. The parser and the
// evaluator reach the table only through the calls below. Private to the
// expression files.
//
// deleted() is not in the table: it reads the record rather than values
// and compiles to an operation of its own.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "xbase/expr/expr_node.h"

namespace xbase::expr_internal {

// The run time accepts a function name cut to four letters or more.
bool NameMatches(std::string_view written, std::string_view full);

// The function a name (as written, maybe cut) stands for; nullptr if none.
const Function* FindFunction(std::string_view name);

// Checks a call of `f`, the number of its arguments and their types, and
// builds its node, not folded. arg_pos[i] is where argument i starts in
// the text, `pos` where the function's name does.
Result<std::unique_ptr<Node>> CompileCall(const Function& f,
                                          std::vector<std::unique_ptr<Node>> args,
                                          std::vector<size_t> arg_pos, size_t pos,
                                          Compilation* c);

// The full name of `f`, in lower case.
std::string_view FunctionName(const Function& f);

// Evaluates a kCall node into *out.
Status EvalCall(const Node& n, const RecordView& rec, std::vector<Value>& scratch, Value* out);

}  // namespace xbase::expr_internal
