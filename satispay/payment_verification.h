// Verification of a payment by its reference (VERIFYTRAN) for kPayment_SATISPAY: the
// journal's record of the BEGIN, the search of the service's payment listings, the reading
// of candidates by id, and the refunds of a payment found paid. payment_verification.cc
// defines those members of the device; this header declares the page walk that the listing
// search and the refunds lookup share.
#ifndef QVPA_SATISPAY_PAYMENT_VERIFICATION_H_
#define QVPA_SATISPAY_PAYMENT_VERIFICATION_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/date_time.h"

namespace qvpa {

// How a walk over one listing ended.
enum class ListingWalkEnd {
  kLastPage,           // the service had no more pages
  kStopped,            // the visitor ended it
  kPageBudgetSpent,    // the service had more pages than the walk may read
  kEmptyPageWithMore,  // a page came empty yet announced more: the rest cannot be reached
  kUnreadable,         // a page could not be read; the channel holds the error
};

// Reads the listing page for a query ("?limit=20&status=PENDING"); empty when the request
// failed.
using ListingReader = std::function<std::optional<nlohmann::json>(const std::u16string& aQuery)>;
// Sees one item of a listing with its id; false ends the walk.
using ListingVisitor = std::function<bool(const nlohmann::json& aItem, const std::u16string& aId)>;

// Walks one listing of the service's payments page by page, 20 items a page: the first page
// with aFirstQuery, each later one from the last item of the page before, every query ending
// in aFilter. Reads at most aPageBudget pages. Throws what aRead and aVisit throw.
ListingWalkEnd WalkListing(const std::u16string& aFirstQuery, std::u16string_view aFilter,
                           int aPageBudget, const ListingReader& aRead, const ListingVisitor& aVisit);

// The order of a listing as its items are read: the service lists newest first, but a
// listing that runs oldest first is followed to its end, its first items being older than
// any window by nature.
class ListingOrder {
 public:
  // Takes the next item's insert time. True when the listing, newest first so far, has
  // passed the window: the item is older than it (aBeforeWindow), and an item came before
  // it or aFirstMayEnd.
  bool PassedWindow(TDateTime aInserted, bool aBeforeWindow, bool aFirstMayEnd);

 private:
  TDateTime previous_ = 0;
  bool have_previous_ = false;
  bool oldest_first_ = false;
};

}  // namespace qvpa

#endif  // QVPA_SATISPAY_PAYMENT_VERIFICATION_H_
