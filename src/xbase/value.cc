/*
 * Names each value type with a constant string, which the caller must not free.
 */
#include "xbase/base/value.h"

namespace xbase {

const char* TypeName(ValueType t) {
  switch (t) {
    case ValueType::kNull: return "null";
    case ValueType::kChar: return "character";
    case ValueType::kNumber: return "numeric";
    case ValueType::kCurrency: return "currency";
    case ValueType::kDate: return "date";
    case ValueType::kDateTime: return "datetime";
    case ValueType::kLogical: return "logical";
  }
  // Reached only when t matches no case above.
  return "unknown";
}

}  // namespace xbase
