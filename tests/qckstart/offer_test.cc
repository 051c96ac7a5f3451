// Whether Upgrade is offered for a stored label: listed in upgrades, a
// label of the ladder a stopped run left below the newest version, the
// ladder's last label with only kel.exe still to copy, or nothing to do.
#include "qckstart/offer.h"

#include <gtest/gtest.h>

namespace qckstart {
namespace {

TEST(OfferTest, DecidesFromTheStoredLabelTheListingAndTheNewestVersion) {
  struct Case {
    const char* stored;
    const char* listed;  // nullptr: upgrades does not list it
    const char* newest;  // nullptr: upgrades has no row
    bool kel_differs;
    OfferKind kind;
    const char* oldversion;
  };
  const Case cases[] = {
      {"1.05", "1.05", "vv14.56", false, OfferKind::kListed, "1.05"},
      {"1.13", "1.13a", "vv14.56", false, OfferKind::kListed, "1.13a"},
      // A run stopped between two listed labels goes on from where it stopped.
      {"1.76", nullptr, "vv14.56", false, OfferKind::kResume, "1.76"},
      {"9.99a", nullptr, "vv14.56", false, OfferKind::kResume, "9.99a"},
      {"vv14.55", nullptr, "vv14.56", true, OfferKind::kResume, "vv14.55"},
      // At the ladder's last label only a kel.exe still to copy is offered.
      {"vv14.56", nullptr, "vv14.56", true, OfferKind::kMainProgramOnly, "vv14.56"},
      {"vv14.56", nullptr, "vv14.56", false, OfferKind::kAtNewest, ""},
      {"vv14.56", nullptr, "vv14.20", false, OfferKind::kAtNewest, ""},
      {"vv14.20", nullptr, "vv14.20", true, OfferKind::kAtNewest, ""},  // kel.exe counts only at the end
      {"vv14.30", nullptr, "vv14.20", false, OfferKind::kAtNewest, ""},
      {"vv15.01", nullptr, "vv15.01", false, OfferKind::kAtNewest, ""},  // a newer tool's label
      // Neither listed nor a label of the ladder: refused, as always.
      {"0.99", nullptr, "vv14.56", false, OfferKind::kNotListed, ""},
      {"1.08", nullptr, "vv14.56", false, OfferKind::kNotListed, ""},
      {"10.00", nullptr, "vv14.56", false, OfferKind::kNotListed, ""},
      {"vv15.01", nullptr, "vv14.56", false, OfferKind::kNotListed, ""},
      {"1.76", nullptr, nullptr, false, OfferKind::kNotListed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    OfferFacts f;
    f.stored = c.stored;
    if (c.listed) f.listed = c.listed;
    if (c.newest) f.newest = c.newest;
    f.main_program_differs = c.kel_differs;
    const Offer o = DecideOffer(f);
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.oldversion, c.oldversion);
    EXPECT_EQ(o.newversion.empty(), !o.offered());
    EXPECT_EQ(o.why.empty(), o.offered());
  }
}

TEST(OfferTest, SaysWhyNothingIsOffered) {
  OfferFacts f;
  f.stored = "vv14.56";
  f.newest = "vv14.56";
  EXPECT_EQ(DecideOffer(f).why, "This workstation is already at version vv14.56: there is nothing to upgrade.");
  f.stored = "0.99";
  EXPECT_EQ(DecideOffer(f).why,
            "Upgrade is not offered: upgrades does not list version \"0.99\", and it is no version this tool can "
            "upgrade from.");
}

}  // namespace
}  // namespace qckstart
