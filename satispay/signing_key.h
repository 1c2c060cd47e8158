// Which key signs a device's requests: the till's own key for its KeyID when this computer's
// key store holds one, else the key built into the library. Also makes and keeps the till's
// own keys for a registration. Any thread may call these.
#ifndef QVPA_SATISPAY_SIGNING_KEY_H_
#define QVPA_SATISPAY_SIGNING_KEY_H_

#include <memory>
#include <string>
#include <string_view>

#include "satispay/rsa.h"

namespace qvpa {

// Size of a till's own key pair, as the built-in one.
inline constexpr unsigned kTillKeyBits = 4096;

struct SigningKey {
  std::shared_ptr<const TRSAPrivateKey> key;
  bool own = false;  // the till's own key, not the built-in one
};

// The key for aKeyId's requests. A key found in the store is unsealed once and kept for the
// process. Throws EQVError when the store holds a key for aKeyId that does not open here, and
// when it holds none and the library carries no built-in private key.
SigningKey SigningKeyFor(std::u16string_view aKeyId);

// Whether the library carries a built-in private key (a kit may be built without one).
bool HasBuiltInKey();

// A new key pair for a registration, made on this computer.
TRSAPrivateKey NewTillKey();
// Seals aKey's private half into the store as aKeyId's key, and signs aKeyId's requests with it
// from now on. Throws EQVError when the store cannot keep it.
void KeepTillKey(std::u16string_view aKeyId, const TRSAPrivateKey& aKey);

// SHA-256 of the public key's DER (SubjectPublicKeyInfo) in lower-case hex.
std::string PublicKeyFingerprint(const TRSAPrivateKey& aKey);

// What the device log says when aKeyId was refused ("Unauthorized") and this computer holds
// no key of its own for it; empty when it holds one.
std::u16string NoOwnKeyHint(std::u16string_view aKeyId);

}  // namespace qvpa

#endif  // QVPA_SATISPAY_SIGNING_KEY_H_
