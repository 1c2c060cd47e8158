// Registration of the built-in public key with the payment service: the inside of the
// GENERATE_KEYID export. Never throws; every failure ends as false with its message.
#ifndef QVPA_SATISPAY_GENERATE_KEYID_H_
#define QVPA_SATISPAY_GENERATE_KEYID_H_

#include <string>

namespace qvpa {

// aParameters: "token=<activation token>|staging=<true or anything else>[|key=own]" (the
// names are ignored, only the positions count; staging only for exactly "true"). With "own"
// in the third field, or when the library carries no built-in private key, a new key pair is
// made on this computer, its public half registered and its private half sealed into the key
// store under the key id (satispay/key_store.h); otherwise the built-in public key is
// registered. True with the service's key identifier in aKeyId; false with aKeyId empty and
// the reason in aError.
bool GenerateKeyId(const std::u16string& aParameters, std::u16string& aKeyId, std::u16string& aError);

}  // namespace qvpa

#endif  // QVPA_SATISPAY_GENERATE_KEYID_H_
