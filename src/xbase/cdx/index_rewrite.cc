// Writing a whole structural index for a rewritten table: its tags kept
// page for page from the old index or built anew from the records.
#include "xbase/cdx/index_rewrite.h"

#include "xbase/cdx/cdx_build.h"
#include "xbase/cdx/cdx_index.h"
#include "xbase/dbf/swap.h"

namespace xbase {

using platform::InvalidArgument;

namespace {

// The alias of a table whose file may carry the staged suffix.
std::string AliasOf(const std::string& dbf_path) {
  return platform::AsciiLower(platform::StripExtension(UnstagedPath(platform::BaseName(dbf_path))));
}

}  // namespace

Status WriteIndexFile(platform::Env* env, const std::string& out_path, IndexSet* old_index,
                      const std::vector<TagSource>& tags, platform::File* dbf, const DbfHeader& header,
                      MemoReader* memo) {
  CdxIndex* old = dynamic_cast<CdxIndex*>(old_index);
  const std::string alias = old ? old->alias() : AliasOf(dbf->path());
  std::vector<CdxTagJob> jobs(tags.size());
  for (size_t i = 0; i < tags.size(); ++i) {
    const TagInfo& t = tags[i].info;
    if (tags[i].copy) {
      if (!old) return InvalidArgument("tag " + t.name + " is to be kept, but there is no old index to keep it from");
      jobs[i].copy_from = old->file()->FindTag(t.name);
      if (jobs[i].copy_from < 0) return platform::NotFound(old->path() + ": no tag " + t.name + " to keep");
      continue;
    }
    ASSIGN_OR_RETURN(jobs[i].build, PlanBuild(t, header, alias));
  }
  ASSIGN_OR_RETURN(auto records, FileRecords(dbf, header, memo));
  return WriteCdxFile(env, out_path, old ? old->file() : nullptr, jobs, records.get());
}

}  // namespace xbase
