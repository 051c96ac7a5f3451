// Placeholder until the compound index lands: tables with an index open for
// reading; any change to them is refused so no index is left stale.
#include "xbase/index_set.h"

namespace xbase {
namespace {

class ReadOnlyIndex final : public IndexSet {
 public:
  const std::vector<TagInfo>& tags() const override { return tags_; }
  Status OnAppend(const RecordView&) override { return Refuse(); }
  Status OnChange(const RecordView&, const RecordView&) override { return Refuse(); }
  Status Flush() override { return Status::OK(); }
  Result<std::unique_ptr<OrderCursor>> OpenOrder(std::string_view) override { return Refuse(); }

 private:
  static Status Refuse() { return platform::Unsupported("index maintenance is not available yet"); }
  std::vector<TagInfo> tags_;
};

}  // namespace

Result<std::unique_ptr<IndexSet>> OpenStructuralIndex(platform::Env*, Table*, const std::string&) {
  return std::unique_ptr<IndexSet>(new ReadOnlyIndex());
}

}  // namespace xbase
