// The device log's view of the service's answers: customers masked, the shop whole.
#include "satispay/customer_masking.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace qvpa {
namespace {

// Worked cases: "Mario Rossi" has 11 characters and becomes nine stars plus "si". Shop objects are
// left whole in every case. A customer with neither id nor name comes back byte for byte, spaces
// included, because nothing was masked and the original text is returned. Non-JSON text that
// contains the word is returned as it is.
TEST(CustomerMasking, CustomersIdsAndNamesAreMaskedTheShopsAreNot) {
  const struct {
    const char* what;
    const char16_t* answer;
    const char16_t* logged;
  } cases[] = {
      {"accepted payment",
       uR"({"id":"p1","sender":{"type":"CONSUMER","id":"c-12345","name":"Mario Rossi"},"receiver":{"id":"shop-1","type":"SHOP"}})",
       uR"({"id":"p1","sender":{"type":"CONSUMER","id":"*****45","name":"*********si"},"receiver":{"id":"shop-1","type":"SHOP"}})"},
      {"refund",
       uR"({"id":"r1","sender":{"type":"SHOP","id":"shop-1"},"receiver":{"id":"c-12345","type":"CONSUMER"}})",
       uR"({"id":"r1","sender":{"type":"SHOP","id":"shop-1"},"receiver":{"id":"*****45","type":"CONSUMER"}})"},
      {"listing",
       uR"({"has_more":false,"data":[{"sender":{"type":"CONSUMER","id":"ab"}},{"sender":{"type":"CONSUMER","id":"xyz1"}}]})",
       uR"({"has_more":false,"data":[{"sender":{"type":"CONSUMER","id":"**"}},{"sender":{"type":"CONSUMER","id":"**z1"}}]})"},
      {"pending payment, no customer known yet", uR"({"id":"p2", "sender": {"type": "CONSUMER"}})",
       uR"({"id":"p2", "sender": {"type": "CONSUMER"}})"},
      {"closure", uR"({"shop_daily_closure": {"id": "20261212__shop-1", "type": "SHOP"}})",
       uR"({"shop_daily_closure": {"id": "20261212__shop-1", "type": "SHOP"}})"},
      {"not JSON", u"<html>CONSUMER</html>", u"<html>CONSUMER</html>"},
  };
  // Both sides are compared as UTF-8 so that a failure prints readable text.
  for (const auto& c : cases) EXPECT_EQ(ToUtf8(MaskCustomers(c.answer)), ToUtf8(c.logged)) << c.what;
}

}  // namespace
}  // namespace qvpa
