// The upgrade dialog and the menu bar as the tool describes them to a
// front-end, for the front-ends' tests (the tool builds its own in the
// upgrade window and the application shell).
#pragma once

#include <string>

#include "ui/screen.h"

namespace ui {

inline DialogDesc UpgradeDialog(bool upgrade_enabled = true, const std::string& current = "1.05",
                                const std::string& upgrade = "vv14.56") {
  DialogDesc d;
  d.caption = "Upgrade Workstation Version";
  d.labels = {{Control::kLabel1, "Current Version:"},
              {Control::kOldversion, current},
              {Control::kLabel3, "Upgrade Version:"},
              {Control::kNewversion, upgrade},
              {Control::kLabel2, "To upgrade to this version, press the Upgrade button."}};
  d.buttons = {{Control::kCommand1, "Upgrade", 'U', upgrade_enabled, false},
               {Control::kCommand2, "Exit", 'x', true, true}};
  return d;
}

inline MenuBar QuitMenu() {
  MenuBar m;
  m.pads.push_back({"Quit", 'Q', false});
  return m;
}

}  // namespace ui
