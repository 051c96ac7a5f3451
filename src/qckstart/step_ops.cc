#include "qckstart/step_ops.h"

namespace qckstart {

std::string FieldType::ToString() const {
  std::string out;
  out.push_back(type);
  if (width > 0) {
    out.push_back('(');
    out.append(std::to_string(width));
    if (decimals > 0) {
      out.push_back(',');
      out.append(std::to_string(decimals));
    }
    out.push_back(')');
  }
  return out;
}

}  // namespace qckstart
