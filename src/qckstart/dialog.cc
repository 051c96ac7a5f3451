/*
 * Builds the full description of the upgrade dialog in one call: fixed captions, the two version
 * texts as handed in, and the Upgrade and Exit buttons, of which Upgrade alone can start out
 * disabled, as upgrade_enabled says.
 */
#include "qckstart/dialog.h"

namespace qckstart {

DialogDesc UpgradeDialog(const std::string& current, const std::string& upgrade, bool upgrade_enabled) {
  DialogDesc d;
  d.caption = kWindowCaption;
  d.control_box = false;
  d.always_on_top = true;
  d.centred = true;
  d.labels = {{Control::kCurrentVersionCaption, "Current Version:"},
              {Control::kOldversion, current},
              {Control::kUpgradeVersionCaption, "Upgrade Version:"},
              {Control::kNewversion, upgrade},
              {Control::kInstruction, "To upgrade to this version, press the Upgrade button."}};
  d.buttons = {{Control::kUpgrade, "Upgrade", 'U', upgrade_enabled, false},
               {Control::kExit, "Exit", 'x', true, true}};
  return d;
}

}  // namespace qckstart
