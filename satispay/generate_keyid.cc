/*
 * Registers a public key with the payment service and returns the key id the service gives for it.
 * It reads three positional fields from the parameter string, builds a payment device from a fixed
 * request text, and selects staging or production. The device then registers either the library's
 * built-in key, or a key pair made here whose private half is kept under the new key id. Every
 * exception is caught and ends as false, with aKeyId empty and the message in aError.
 */
#include "satispay/generate_keyid.h"

#include <exception>

#include "base/error.h"
#include "base/text.h"
#include "base/text_helpers.h"
#include "request/payment_handler.h"
#include "satispay/key_store.h"
#include "satispay/module_resources.h"
#include "satispay/payment_satispay.h"
#include "satispay/signing_key.h"

namespace qvpa {

bool GenerateKeyId(const std::u16string& aParameters, std::u16string& aKeyId, std::u16string& aError) {
  aKeyId.clear();
  aError.clear();
  try {
    // Only the field positions count. For example, "token=T1|staging=true|key=own" gives token
    // "T1", staging "true" and key_kind "own"; a missing third field gives an empty key_kind,
    // which selects the built-in key when there is one.
    const std::u16string token = GetField(GetField(aParameters, 1, u'|', false), 2, u'=', false);
    const std::u16string staging = GetField(GetField(aParameters, 2, u'|', false), 2, u'=', false);
    const std::u16string key_kind = GetField(GetField(aParameters, 3, u'|', false), 2, u'=', false);
    // The registration logs to a file of its own name: <driver>_GenerateKeyID_<date>.log.
    kPaymentHandler handler;
    handler.Deserialize(u"<Request><Driver>QVPA_SATISPAY_10</Driver><LogId>GenerateKeyID</LogId>"
                        u"<Connection><Type>http</Type></Connection></Request>");
    kPayment_SATISPAY device(handler);
    // Only the exact text "true" selects staging; "True" or "1" selects production.
    device.SetStaging(staging == u"true");
    std::u16string key_id;
    // The till's own key when asked for, and always when the library carries no built-in one.
    if (key_kind != u"own" && HasBuiltInKey()) {
      if (!device.AuthenticationKeys(token, key_id)) return false;
      aKeyId = key_id;
      return true;
    }
    const TRSAPrivateKey key = NewTillKey();
    const std::u16string description = u"till's own key, made on this computer and kept in " + TillKeyFolder() +
                                       u", public key SHA-256 " + FromUtf8(PublicKeyFingerprint(key));
    // The key id exists only once the service has answered, so the private key can be kept only
    // after registration succeeds.
    if (!device.AuthenticationKeys(token, key_id, ResourceText(key.PublicKeyPem()), description)) return false;
    try {
      KeepTillKey(key_id, key);
    } catch (const EQVError& failure) {
      throw EQVError(u"Registered as KeyID " + key_id + u", but this computer cannot keep its key (" +
                     failure.Message() + u"): that key id can sign nothing; register again with a new"
                     u" activation token once the key store can be written");
    }
    aKeyId = key_id;
    return true;
  } catch (const EQVError& failure) {
    aError = failure.Message();
  } catch (const std::exception& failure) {
    aError = FromUtf8(failure.what());
  }
  // A false return always comes with an empty key id, even after a throw from inside the
  // registration.
  aKeyId.clear();
  return false;
}

}  // namespace qvpa
