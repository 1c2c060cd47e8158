// What the device log shows of the service's answers: customers' ids and names masked as the
// activation token is (all but the last two characters), the shop's own ids left whole.
#ifndef QVPA_SATISPAY_CUSTOMER_MASKING_H_
#define QVPA_SATISPAY_CUSTOMER_MASKING_H_

#include <string>

namespace qvpa {

// All but the last two characters of aSecret as '*'.
std::u16string MaskSecret(const std::u16string& aSecret);

// aAnswer with the "id" and "name" of every object whose "type" is "CONSUMER" masked (a
// payment's sender, a refund's receiver, at any depth, listings included); returned unchanged
// when it holds no customer or is not JSON.
std::u16string MaskCustomers(const std::u16string& aAnswer);

}  // namespace qvpa

#endif  // QVPA_SATISPAY_CUSTOMER_MASKING_H_
