// Stand-ins for the compound index until it lands on this branch; every
// call fails, so nothing silently depends on them.
#include "xbase/index_rewrite.h"
#include "xbase/tag_ops.h"

namespace xbase {

Status WriteIndexFile(platform::Env*, const std::string&, const std::string&, const std::vector<TagSource>&,
                      const std::string&, const DbfHeader&, MemoReader*) {
  return platform::Unsupported("index rebuilding is not available yet");
}
Status AddTag(std::unique_ptr<Table>*, const TagDefinition&) {
  return platform::Unsupported("index tags are not available yet");
}
Status DropAllTags(std::unique_ptr<Table>*) { return platform::Unsupported("index tags are not available yet"); }
Status Reindex(std::unique_ptr<Table>*, ReindexReport*) {
  return platform::Unsupported("index tags are not available yet");
}
Status CheckIndex(Table*, CheckReport*) { return platform::Unsupported("index tags are not available yet"); }

}  // namespace xbase
