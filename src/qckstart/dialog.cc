#include "qckstart/dialog.h"

namespace qckstart {

DialogDesc UpgradeDialog(const std::string& current, const std::string& upgrade, bool upgrade_enabled) {
  DialogDesc d;
  d.caption = kWindowCaption;
  d.control_box = false;
  d.always_on_top = true;
  d.centred = true;
  d.labels = {{Control::kLabel1, "Current Version:"},
              {Control::kOldversion, current},
              {Control::kLabel3, "Upgrade Version:"},
              {Control::kNewversion, upgrade},
              {Control::kLabel2, "To upgrade to this version, press the Upgrade button."}};
  d.buttons = {{Control::kCommand1, "Upgrade", 'U', upgrade_enabled, false},
               {Control::kCommand2, "Exit", 'x', true, true}};
  return d;
}

}  // namespace qckstart
