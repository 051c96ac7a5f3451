// Offer: whether the upgrade window offers Upgrade for the label a
// workstation has recorded, and why not when it does not. Init and the
// plan of a run (`--plan`) decide it the same way, from the same facts.
//
// Upgrade is offered when `upgrades` lists the stored label. It is also
// offered for a label of the tool's own ladder that lies below the newest
// version offered: a run that stopped between two listed labels (a kill,
// a power cut, a stop at a failure) must be able to go on from there. At
// the ladder's last label it is offered when only the suite's program is
// still to be copied. Anything else is not offered.
//
// Thread safety: plain values and a pure function, but LookAtMainProgram,
// which reads two files.
#pragma once

#include <optional>
#include <string>

#include "platform/status.h"
#include "store/workstation.h"

namespace qckstart {

enum class OfferKind {
  kListed,           // `upgrades` lists the stored label
  kResume,           // a label of the ladder below the newest version
  kMainProgramOnly,  // at the ladder's last label; the server's kel.exe differs from the local one
  kAtNewest,         // nothing to do: the stored label is the newest version, or past it
  kNotListed,        // neither listed nor a label of the ladder below the newest
  kNoVersion,        // pass has no record 1 to read the label from, or it is marked deleted
  kUnreadable,       // a control table could not be read
};

struct Offer {
  OfferKind kind = OfferKind::kUnreadable;
  std::string oldversion;  // what the window shows as the current version
  std::string newversion;  // and as the newest; "" when not offered
  std::string why;         // for a kind that offers nothing: one line saying why
  bool offered() const {
    return kind == OfferKind::kListed || kind == OfferKind::kResume || kind == OfferKind::kMainProgramOnly;
  }
};

struct OfferFacts {
  std::string stored;                 // pass.version, blanks removed
  std::optional<std::string> listed;  // prevvers of the row the lookup found, blanks removed
  std::optional<std::string> newest;  // version of the last row in prevvers order; none without rows
  bool main_program_differs = false;  // the server's kel.exe is there and the local one is not the same
};

Offer DecideOffer(const OfferFacts& facts);

// The suite's program on the workstation and the newest one in the payload.
inline constexpr const char* kMainProgram = "kel.exe";
inline constexpr const char* kNewMainProgram = "upgradeit\\newexe\\kel.exe";

// Sets facts->main_program_differs where it counts (a label not listed,
// the ladder's last): whether the payload holds a kel.exe and the
// workstation's is not the same. Reads both files; writes nothing.
platform::Status LookAtMainProgram(const store::Workstation& ws, OfferFacts* facts);

}  // namespace qckstart
