// The upgrade dialog as the window opens it: its caption, its labels and
// buttons with their texts and keys, and which caption stands beside which
// version. The window (window.h) opens it; front-ends lay it out from it
// and their tests draw it.
#pragma once

#include <string>

#include "qckstart/screen.h"

namespace qckstart {

inline constexpr const char* kWindowCaption = "Upgrade Workstation Version";

// The dialog showing these version texts, Upgrade enabled or not. The
// window opens it with neither version and fills them in from Init.
DialogDesc UpgradeDialog(const std::string& current = "", const std::string& upgrade = "",
                         bool upgrade_enabled = true);

// The rows of a caption and its version text, top to bottom, and the
// characters a version text has room for (pass.version holds ten).
struct VersionRow {
  Control caption;
  Control value;
};
inline constexpr VersionRow kVersionRows[] = {{Control::kCurrentVersionCaption, Control::kOldversion},
                                              {Control::kUpgradeVersionCaption, Control::kNewversion}};
inline constexpr int kVersionChars = 10;

}  // namespace qckstart
