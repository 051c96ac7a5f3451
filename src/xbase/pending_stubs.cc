// Stand-ins for the expression and key engine until it lands on this
// branch; every call fails, so nothing silently depends on them.
#include "xbase/codepage.h"
#include "xbase/key.h"

namespace xbase {

int CodePageFromMark(uint8_t mark) { return mark == 0x03 ? 1252 : mark == 0x01 ? 437 : mark == 0x02 ? 850 : 0; }
std::string ToUtf8(const std::string& s, int) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}
Status EncodeSearchKey(const KeyFormat&, const Value&, bool, std::string*) {
  return platform::Unsupported("keys are not available yet");
}

}  // namespace xbase

#include "xbase/index_rewrite.h"

namespace xbase {
namespace expr_internal {
struct Node {};
}  // namespace expr_internal
Expr::Expr() = default;
Expr::~Expr() = default;
Expr::Expr(const Expr&) = default;
Expr& Expr::operator=(const Expr&) = default;
Expr::Expr(Expr&&) noexcept = default;
Expr& Expr::operator=(Expr&&) noexcept = default;
Result<Expr> Expr::Compile(std::string_view, const DbfHeader&, std::string_view) {
  return platform::Unsupported("expressions are not available yet");
}
const std::vector<int>& Expr::fields() const { return fields_; }

Status WriteIndexFile(platform::Env*, const std::string&, const std::string&, const std::vector<TagSource>&,
                      const std::string&, const DbfHeader&, MemoReader*) {
  return platform::Unsupported("index rebuilding is not available yet");
}
}  // namespace xbase

#include "xbase/tag_ops.h"

namespace xbase {
Status AddTag(std::unique_ptr<Table>*, const TagDefinition&) {
  return platform::Unsupported("index tags are not available yet");
}
Status DropAllTags(std::unique_ptr<Table>*) { return platform::Unsupported("index tags are not available yet"); }
Status Reindex(std::unique_ptr<Table>*, ReindexReport*) {
  return platform::Unsupported("index tags are not available yet");
}
Status CheckIndex(Table*, CheckReport*) { return platform::Unsupported("index tags are not available yet"); }
}  // namespace xbase
