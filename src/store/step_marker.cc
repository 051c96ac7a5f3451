#include "store/step_marker.h"

namespace store {

using platform::Result;
using platform::Status;

namespace {

Result<std::string> MarkerHost(const Workstation& ws) { return ws.HostPath(ws.Local(kStepMarker)); }

std::string Shown(const Workstation& ws) { return ws.Local(kStepMarker); }

}  // namespace

Result<std::optional<StepMarker>> ReadStepMarker(const Workstation& ws) {
  ASSIGN_OR_RETURN(std::string host, MarkerHost(ws));
  if (!ws.env()->FileExists(host)) return std::optional<StepMarker>();
  std::string text;
  Status st = platform::ReadFileToString(ws.env(), host, &text);
  if (!st.ok()) return st.WithContext("cannot read " + Shown(ws));
  const size_t first = text.find('\n');
  const size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
  if (first == 0 || second == std::string::npos || second + 1 != text.size()) return std::optional<StepMarker>();
  return std::optional<StepMarker>(StepMarker{text.substr(0, first), text.substr(first + 1, second - first - 1)});
}

Status WriteStepMarker(const Workstation& ws, const StepMarker& marker) {
  ASSIGN_OR_RETURN(std::string host, MarkerHost(ws));
  return platform::WriteFileAtomically(ws.env(), host, marker.label + "\n" + marker.from + "\n")
      .WithContext("cannot write " + Shown(ws));
}

Status RemoveStepMarker(const Workstation& ws) {
  ASSIGN_OR_RETURN(std::string host, MarkerHost(ws));
  if (!ws.env()->FileExists(host)) return Status::OK();
  return ws.env()->RemoveFile(host).WithContext("cannot remove " + Shown(ws));
}

}  // namespace store
