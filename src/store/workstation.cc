#include "store/workstation.h"

namespace store {

platform::Result<std::string> Workstation::HostPath(std::string_view path) const {
  return resolver().Resolve(path);
}

platform::Result<std::string> Workstation::HostTable(std::string_view table) const {
  auto host = resolver().Resolve(TableFile(table));
  if (!host.ok()) return host.status().WithContext("table " + std::string(table));
  return host;
}

}  // namespace store
