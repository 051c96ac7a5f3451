#include "qckstart/step_ops.h"

namespace qckstart {

std::string FieldType::ToString() const {
  std::string out(1, type);
  if (width > 0) {
    out += "(" + std::to_string(width);
    if (decimals > 0) out += "," + std::to_string(decimals);
    out += ")";
  }
  return out;
}

}  // namespace qckstart
