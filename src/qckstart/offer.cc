/*
 * Sorts a workstation's stored label into one kind of offer by testing the cases in a fixed order,
 * where the first that fits wins. The ladder tells whether the label is one the tool knows and
 * whether it is the last. LookAtMainProgram has to run before DecideOffer, since the case of a
 * differing program rests on the flag it sets.
 */
#include "qckstart/offer.h"

#include "qckstart/ladder.h"

namespace qckstart {

namespace {

bool OnLadder(const std::string& label) {
  const Ladder& ladder = Ladder::Get();
  const size_t i = ladder.FirstAbove(label);
  // FirstAbove passes over the label itself, so a label of the ladder is
  // the rung just before the first one above it.
  return i > 0 && ladder[i - 1].label == label;
}

bool AtLadderEnd(const std::string& stored) {
  const Ladder& ladder = Ladder::Get();
  // The size is tested first because size() - 1 would wrap around on an empty ladder.
  return ladder.size() > 0 && ladder[ladder.size() - 1].label == stored;
}

}  // namespace

platform::Status LookAtMainProgram(const store::Workstation& ws, OfferFacts* facts) {
  // In the other cases DecideOffer does not depend on the flag, so the files are not compared.
  if (facts->listed || !AtLadderEnd(facts->stored)) return platform::Status::OK();
  ASSIGN_OR_RETURN(facts->main_program_differs,
                   ws.files().CopyWouldChange(ws.Shared(kNewMainProgram), ws.Local(kMainProgram)));
  return platform::Status::OK();
}

Offer DecideOffer(const OfferFacts& f) {
  Offer o;
  if (f.listed) {
    o.kind = OfferKind::kListed;
    o.oldversion = *f.listed;
    o.newversion = f.newest.value_or("");
    return o;
  }
  const bool on_ladder = OnLadder(f.stored);
  if (on_ladder && f.newest && LabelBelow(f.stored, *f.newest)) {
    o.kind = OfferKind::kResume;
    o.oldversion = f.stored;
    o.newversion = *f.newest;
    return o;
  }
  // Has to come before the test for the newest version, which would otherwise take this label and
  // hide the differing program.
  if (AtLadderEnd(f.stored) && f.main_program_differs) {
    o.kind = OfferKind::kMainProgramOnly;
    o.oldversion = f.stored;
    o.newversion = f.newest.value_or(f.stored);
    return o;
  }
  if (f.newest && (f.stored == *f.newest || (on_ladder && !LabelBelow(f.stored, *f.newest)))) {
    o.kind = OfferKind::kAtNewest;
    o.why = "This workstation is already at version " + f.stored + ": there is nothing to upgrade.";
    return o;
  }
  o.kind = OfferKind::kNotListed;
  if (!f.newest) {
    o.why = "Upgrade is not offered: upgrades lists no version.";
  } else {
    o.why = "Upgrade is not offered: upgrades does not list version \"" + f.stored +
            "\", and it is no version this tool can upgrade from.";
  }
  return o;
}

}  // namespace qckstart
